/*
 * Turns contacts into table rows, one per e-mail address, serves them as a two-column model and
 * paints the cells. entriesFromContacts copies what a row needs into a map, setAbEntries installs
 * the maps under a model reset, and data() answers a cell from its row's map. The rows are
 * therefore a snapshot: a later change in the store shows once new entries are set. The delegate
 * reads the same values back through the model and varies the drawing with the row's selected
 * state.
 */
#include "compose/AutoCompletionController.h"

#include <QPainter>
#include <QPainterPath>

#include <optional>

namespace tbv::compose {

namespace {

// Used both to fill the maps and to read them in data(); the two sides must agree or cells come
// out empty.
const QString kImage = QStringLiteral("image");
const QString kText = QStringLiteral("text");

} // namespace

AutoCompletionController::AutoCompletionController(QObject *parent) : QAbstractTableModel(parent) {}

QImage AutoCompletionController::defaultPersonImage()
{
    // Drawn on the first call; the copies handed out share its pixels until one of them is
    // changed.
    static const QImage image = [] {
        QImage person(32, 32, QImage::Format_ARGB32_Premultiplied);
        person.fill(Qt::transparent);
        QPainter painter(&person);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(200, 200, 205));
        // The head spans x 10 to 22 and the shoulders 5 to 27, so both are centred on 16, the
        // middle of the 32 wide image.
        painter.drawEllipse(QRectF(10, 4, 12, 12));
        QPainterPath shoulders;
        shoulders.addRoundedRect(QRectF(5, 18, 22, 14), 8, 8);
        painter.drawPath(shoulders);
        return person;
    }();
    return image;
}

QList<QVariantMap> AutoCompletionController::entriesFromContacts(const ContactsStore &contacts)
{
    QList<QVariantMap> entries;
    for (const ContactRecord &person : contacts.people()) {
        QImage picture;
        if (!person.photo.isEmpty())
            picture.loadFromData(person.photo);
        // Also catches photo data that cannot be decoded, since a failed load leaves the image
        // null.
        if (picture.isNull())
            picture = defaultPersonImage();
        for (const ContactRecord::Email &email : person.emails) {
            if (email.address.isEmpty())
                continue;
            // The three-argument arg() fills the places in one pass, so a "%3" inside a name stays
            // as it is. With an empty last name both spaces remain: "First  <address>".
            entries << QVariantMap{
                {kImage, picture},
                {kText, QStringLiteral("%1 %2 <%3>").arg(person.firstName, person.lastName, email.address)},
                {QStringLiteral("firstName"), person.firstName},
                {QStringLiteral("lastName"), person.lastName},
                {QStringLiteral("address"), email.address}};
        }
    }
    return entries;
}

void AutoCompletionController::setAbEntries(const QList<QVariantMap> &entries)
{
    // The list may change only between these two calls; attached views then drop their old indexes
    // and selection.
    beginResetModel();
    m_abEntries = entries;
    endResetModel();
}

int AutoCompletionController::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(m_abEntries.size());
}

int AutoCompletionController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant AutoCompletionController::data(const QModelIndex &index, int role) const
{
    // The picture too is given under DisplayRole, which is where paint() looks for it.
    if (!index.isValid() || index.row() >= m_abEntries.size() || role != Qt::DisplayRole)
        return {};
    return m_abEntries[index.row()].value(index.column() == kImageColumn ? kImage : kText);
}

QSize AutoCompletionTableViewDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight);
}

QFont AutoCompletionTableViewDelegate::textFont(bool selected, const QFont &firstCellFont)
{
    static const QFont normal = firstCellFont;
    static const QFont large = [] {
        // A font sized in points reports a pixel size of -1, so the growth goes to whichever unit
        // is in use: 12 pixels become 18, 13 points become 19.
        QFont f = normal;
        if (f.pixelSize() > 0)
            f.setPixelSize(f.pixelSize() + kSelectedFontGrowth);
        else
            f.setPointSizeF(f.pointSizeF() + kSelectedFontGrowth);
        return f;
    }();
    return selected ? large : normal;
}

// A row 30 high leaves a cell 20 high. Across, 5 / 2 rounds down, so 2 pixels go on each side.
void AutoCompletionTableViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    // The cell lies inside the spacing between cells; the table draws the selection itself.
    const QRect cell = option.rect.adjusted(kIntercellWidth / 2, kIntercellHeight / 2, -(kIntercellWidth / 2),
                                            -(kIntercellHeight / 2));
    const bool selected = option.state & QStyle::State_Selected;
    const QVariant value = index.data(Qt::DisplayRole);
    painter->save();
    if (index.column() == AutoCompletionController::kImageColumn) {
        const QImage image = value.value<QImage>();
        if (selected && !image.isNull()) {
            // Fits the picture into the box in its own proportions, enlarging small ones: in a
            // cell 31 by 20, a 32 by 32 picture is drawn 20 by 20.
            const QSize size = image.size().scaled(qMin(cell.width(), kImageMaximumWidth), cell.height(), Qt::KeepAspectRatio);
            QRect target(QPoint(), size);
            target.moveCenter(cell.center());
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(target, image);
        }
    } else {
        const QFont font = textFont(selected, option.font);
        painter->setFont(font);
        painter->setPen(Qt::white);
        // Measured with the font it is drawn in; the larger font of a selected row cuts the text
        // earlier.
        const QString text = QFontMetrics(font).elidedText(value.toString(), Qt::ElideRight, cell.width());
        painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    painter->restore();
}

} // namespace tbv::compose
