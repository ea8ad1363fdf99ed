/*
 * Draws one row of the folder pane: an icon at the left, an unread badge at the right and the name
 * in what is left between them. The contents come from the model's roles, while fonts and sizes
 * are read from the preferences on each call. sizeHint gets its height from rowHeight, and
 * nameRect works out the name's space without painting. paint does the same arithmetic itself, so
 * a change to a margin, the badge padding or the 20 pixel minimum must be made in both.
 */
#include "views/folders/FolderPaneCell.h"

#include "core/TBVPrefs.h"
#include "views/folders/FolderTreeModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace tbv {

namespace {

constexpr int kIconSize = 16;

QColor grey(double v)
{
    return QColor::fromRgbF(float(v), float(v), float(v));
}

// An unset, non-numeric, zero or negative preference gives the fallback, so the result is positive
// as long as the fallback is.
int prefInt(const char *key, int fallback)
{
    const QVariant v = TBVPrefs::objectForKey(QString::fromLatin1(key));
    const int n = v.toInt();
    return n > 0 ? n : fallback;
}

// Group rows count as having no icon even if the model supplies one. Painting, sizing and the
// editor share this test, which keeps their left edges together.
bool hasIcon(const QModelIndex &index)
{
    return !index.data(FolderTreeModel::GroupRowRole).toBool() && index.data(Qt::DecorationRole).isValid();
}

} // namespace

QFont FolderPaneCell::badgeFont()
{
    QFont f(QStringLiteral("Helvetica"));
    f.setBold(true);
    f.setPixelSize(prefInt("MessageCountFontSize", 11));
    return f;
}

// Group and account rows use the application font in bold at 12 pixels and ignore the mailbox
// preferences, which apply to the other rows.
QFont FolderPaneCell::nameFont(bool groupOrAccount)
{
    QFont f = QApplication::font();
    if (groupOrAccount) {
        f.setBold(true);
        f.setPixelSize(12);
        return f;
    }
    const QString family = TBVPrefs::stringForKey(QStringLiteral("MailboxFont"));
    if (!family.isEmpty())
        f.setFamily(family);
    f.setPixelSize(prefInt("MailboxFontSize", 11));
    return f;
}

// The larger of the text and icon needs wins. Font size 11 with a 16 pixel icon gives max(15, 20)
// = 20; without an icon it is max(15, 4) = 15. Icons of 32 pixels or more get no margin.
int FolderPaneCell::rowHeight(bool groupRow, bool firstRow, int fontSize, int iconHeight)
{
    if (groupRow)
        return firstRow ? 20 : 24;
    const int text = fontSize + 4;
    int icon;
    if (iconHeight <= 0)
        icon = 4;
    else if (iconHeight < 16)
        icon = 20;
    else if (iconHeight < 32)
        icon = iconHeight + 4;
    else
        icon = iconHeight;
    return std::max(text, icon);
}

// The 17 pixels of padding are repeated in paint and must match there. Zero means no badge and
// takes no space.
int FolderPaneCell::badgeWidth(int count, const QFont &font)
{
    if (count == 0)
        return 0;
    return QFontMetrics(font).horizontalAdvance(QString::number(count)) + 17;
}

QSize FolderPaneCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool group = index.data(FolderTreeModel::GroupRowRole).toBool();
    // Only a group in the very first top-level row gets the shorter height of 20; other groups get
    // 24.
    const bool first = group && !index.parent().isValid() && index.row() == 0;
    const int h = rowHeight(group, first, prefInt("MailboxFontSize", 11), hasIcon(index) ? kIconSize : 0);
    return {std::max(option.rect.width(), 60), h};
}

// An empty rectangle means there is no room for a name. Example: 200 pixels less 20 for the icon
// leave 180; a badge with a 14 pixel number is 31 wide, and 180 - 31 - 6 leaves 143.
QRect FolderPaneCell::nameRect(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    QRect r = option.rect;
    if (hasIcon(index))
        r.adjust(4 + kIconSize, 0, 0, 0);
    const int count = index.data(FolderTreeModel::UnreadCountRole).toInt();
    const int w = badgeWidth(count, badgeFont());
    if (w > 0) {
        if (w >= r.width())
            return {};
        r.setWidth(r.width() - w - 6);
    }
    if (r.width() <= 20)
        return {};
    return r;
}

void FolderPaneCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool group = index.data(FolderTreeModel::GroupRowRole).toBool();
    const bool account = index.data(FolderTreeModel::AccountRowRole).toBool();
    // Group rows are never drawn as selected.
    const bool selected = (option.state & QStyle::State_Selected) && !group;
    QRectF r = option.rect;

    if (hasIcon(index)) {
        r.adjust(4, 0, 0, 0);
        const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
        const QRect iconRect(int(r.x()), int(r.center().y() - kIconSize / 2.0 + 0.5), kIconSize, kIconSize);
        // QIcon picks the pixmap for the screen's scale.
        icon.paint(painter, iconRect);
        r.adjust(kIconSize, 0, 0, 0);
    }

    const int count = index.data(FolderTreeModel::UnreadCountRole).toInt();
    if (count != 0) {
        const QFont font = badgeFont();
        const QFontMetricsF fm(font);
        const QString text = QString::number(count);
        const QSizeF s(fm.horizontalAdvance(text), fm.height());
        const qreal w = s.width() + 17;
        if (w >= r.width()) {
            // A badge that does not fit is dropped, and the zero width also suppresses the name
            // below.
            r.setWidth(0);
        } else {
            const bool alert = index.data(FolderTreeModel::AlertBadgeRole).toBool();
            const QPointF origin(r.right() - w - 6, r.center().y() - s.height() / 2);
            const QRectF inner(origin, QSizeF(w, s.height()));
            // The border is a filled shape one pixel larger on each side, painted first so that
            // the fill leaves just a ring of it. The alert colours win over the selected ones.
            const QRectF outer = inner.adjusted(-1, -1, 1, 1);
            const QColor border = alert ? QColor::fromRgbF(1.0f, 0.502f, 0.502f)
                                  : selected ? QColor::fromRgbF(0.4667f, 0.4667f, 0.6667f)
                                             : QColor::fromRgbF(0.6667f, 0.6667f, 0.8f);
            const QColor fill = alert ? QColor::fromRgbF(1.0f, 0.7529f, 0.7529f) : QColor::fromRgbF(0.8471f, 0.9412f, 0.9882f);
            QPainterPath outerPath, innerPath;
            outerPath.addRoundedRect(outer, 0.45 * (s.height() + 1), 0.45 * (s.height() + 1));
            innerPath.addRoundedRect(inner, 0.45 * s.height(), 0.45 * s.height());
            painter->fillPath(outerPath, border);
            painter->fillPath(innerPath, fill);
            painter->setFont(font);
            painter->setPen(alert ? grey(0.1882) : QColor::fromRgbF(0.3333f, 0.4f, 0.5333f));
            painter->drawText(inner.adjusted(1, 0, 1, 0), Qt::AlignCenter, text);
            r.setWidth(r.width() - w - 6);
        }
    }

    const QString name = index.data(Qt::DisplayRole).toString();
    if (!name.isEmpty() && r.width() > 20) {
        const bool heading = group || account;
        const QFont font = nameFont(heading);
        painter->setFont(font);
        // The 2 pixels held back leave room for the shadow, which is drawn one pixel to the right.
        const QString shown = QFontMetrics(font).elidedText(name, Qt::ElideRight, int(r.width()) - 2);
        const QColor text = heading ? QColor::fromRgbF(0.3451f, 0.4078f, 0.5333f) : selected ? Qt::white : Qt::black;
        const QColor shadow = heading ? Qt::white : selected ? Qt::black : Qt::white;
        QRectF textRect = r;
        if (group)
            textRect.adjust(0, 4, 0, 0);
        // The shadow goes first so that the text lies on top of it.
        painter->setPen(shadow);
        painter->drawText(textRect.translated(1, 1), Qt::AlignLeft | Qt::AlignVCenter, shown);
        painter->setPen(text);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    painter->restore();
}

void FolderPaneCell::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    // The editor runs to the row's right edge and so covers the badge as well; it uses the
    // ordinary mailbox font for any row.
    QRect r = option.rect;
    if (hasIcon(index))
        r.adjust(4 + kIconSize, 0, 0, 0);
    editor->setGeometry(r);
    editor->setFont(nameFont(false));
}

} // namespace tbv
