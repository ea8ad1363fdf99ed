/*
 * Sets up a table that gives out drags but takes no drops, and builds toolbar and label pieces for
 * address windows. The table does not know its addresses' text: when a drag starts it calls
 * dragData for the payload, so without that callback nothing can be dragged.
 */
#include "views/addresses/AddressTableView.h"

#include "platform/Localized.h"
#include "shell/ToolbarIcons.h"
#include "views/list/SummaryTableView.h"

#include <QDrag>
#include <QHeaderView>
#include <QLineEdit>
#include <QToolBar>

namespace tbv::views {

AddressTableView::AddressTableView(QWidget *parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setAlternatingRowColors(true);
    setShowGrid(false);
    verticalHeader()->hide();
    // Row height follows the font, with 4 pixels to spare.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
}

QImage AddressTableView::dragImageForCount(int count, qreal scale, QPoint *offset)
{
    QIcon card = shell::toolbarIcon(QStringLiteral("contact-new"), QPalette());
    if (card.isNull())
        card = QIcon::fromTheme(QStringLiteral("x-office-address-book"));
    QPointF at(16, 16);
    const QImage image = SummaryTableView::dragImage(card, count, scale, &at);
    if (offset)
        *offset = at.toPoint();
    return image;
}

// The offered actions are ignored because a drag here only ever copies; the source rows are never
// moved out.
void AddressTableView::startDrag(Qt::DropActions supportedActions)
{
    Q_UNUSED(supportedActions);
    const int count = int(selectionModel() ? selectionModel()->selectedRows().size() : 0);
    if (!dragData || count == 0)
        return;
    std::unique_ptr<QMimeData> data = dragData();
    if (!data)
        return;
    auto *drag = new QDrag(this);
    // QDrag takes ownership of the payload, hence the release().
    drag->setMimeData(data.release());
    QPoint hotSpot;
    drag->setPixmap(QPixmap::fromImage(dragImageForCount(count, devicePixelRatioF(), &hotSpot)));
    drag->setHotSpot(hotSpot);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// The expanding width takes up the spare room, pushing whatever is added afterwards to the far end
// of the toolbar.
void addFlexibleSpace(QToolBar *toolbar)
{
    auto *spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
}

QLineEdit *addSearchField(QToolBar *toolbar)
{
    auto *field = new QLineEdit(toolbar);
    field->setObjectName(QStringLiteral("searchField"));
    field->setPlaceholderText(L("searchFieldLabel", "Search"));
    field->setToolTip(L("searchFieldToolTip", "Search Addresses"));
    field->setClearButtonEnabled(true);
    field->setMinimumWidth(140);
    toolbar->addWidget(field);
    return field;
}

QString addressCountText(int count)
{
    if (count == 1)
        return L("localizedOneAddressString", "1 address");
    // The format comes from the localized text, so every translation must keep exactly one %d for
    // the int. Zero also takes this path.
    return QString::asprintf(L("localizedNumberOfAddressesFormatString", "%d addresses").toUtf8().constData(), count);
}

} // namespace tbv::views
