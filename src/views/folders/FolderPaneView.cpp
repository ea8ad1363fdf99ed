/*
 * Shows the folder outline and decides what the mouse, the keyboard and a reload may do to its
 * selection, expansion and open rename editor. Two pieces of state outlive single events: the keys
 * of expanded rows, which let a reload open the same folders again, and a persistent index of the
 * row being renamed, which keeps model changes away from the text being typed. In painting, the
 * view lays down backgrounds, highlights and triangles, and the delegate draws the content over
 * them. A small button floating above the rows opens a settings panel, and the view's content is
 * restored when that panel closes.
 */
#include "views/folders/FolderPaneView.h"

#include "views/folders/FolderPaneCell.h"
#include "views/folders/FolderPaneConfigView.h"
#include "views/folders/FolderTreeModel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>

namespace tbv {

namespace {

// Channels run from 0 to 1, so 0.8941 comes out as 228 of 255.
QColor rgb(double r, double g, double b)
{
    return QColor::fromRgbF(float(r), float(g), float(b));
}

} // namespace

FolderPaneView::FolderPaneView(QWidget *parent) : QTreeView(parent)
{
    setHeaderHidden(true);
    // A view does not take ownership of its delegate; the parent passed here is what deletes it.
    setItemDelegate(new FolderPaneCell(this));
    // Each row is measured by the delegate. With uniform heights Qt would measure one row and use
    // that height for all.
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(true);
    // The editor opens on the platform's edit key or on a direct call to edit(), which leaves
    // clicks free for selecting and expanding.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    // mouseDoubleClickEvent toggles rows itself. With Qt's own toggling on, a Shift double click,
    // which is handed to the base class, would expand rows too.
    setExpandsOnDoubleClick(false);
    setAnimated(false);
    setIndentation(14);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(tr("Folders"));
    QPalette p = palette();
    // This colour fills the area below the last row. 0.894 here and 0.8941 in drawRow both round
    // to 228, so no edge shows between the two.
    p.setColor(QPalette::Base, rgb(0.894, 0.894, 0.894));
    setPalette(p);
    // Nothing is remembered until a key function is set. Rows expanded by reloadKeeping pass
    // through here as well. Collapsing a row drops only its own key, so expanded rows beneath it
    // are still known when it opens again.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &i) {
        if (m_rowKey)
            m_expandedKeys.insert(m_rowKey(i));
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &i) {
        if (m_rowKey)
            m_expandedKeys.remove(m_rowKey(i));
    });
    m_configButton = new QToolButton(this);
    m_configButton->setObjectName(QStringLiteral("folderPaneConfigButton"));
    m_configButton->setAutoRaise(true);
    m_configButton->setText(QStringLiteral("\u2699"));
    m_configButton->setFixedSize(16, 16);
    m_configButton->setAccessibleName(tr("Folder pane settings"));
    connect(m_configButton, &QToolButton::clicked, this, &FolderPaneView::openConfigWindow);
}

// Defined in the source file because the header only forward-declares the controller, and a
// unique_ptr needs the complete type to delete it.
FolderPaneView::~FolderPaneView()
{
    // Gone with its panel open: the window is not left dimmed.
    if (m_configWindowController && m_configWindowController->isOpen())
        configWindowClosed();
}

void FolderPaneView::setIsPrefsView(bool prefs)
{
    m_configButton->setVisible(!prefs);
}

void FolderPaneView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    // The button keeps 4 pixels from the right edge and 1 from the top: in a view 200 wide, the 16
    // pixel button lands at x = 180. openConfigWindow gives the panel the same 4 and 1, so the two
    // places have to change together.
    m_configButton->move(width() - m_configButton->width() - 4, 1);
    m_configButton->raise();
}

// The panel and its controller are built on the first request and reused afterwards, so callers
// get the same controller for as long as the view lives.
shell::ConfigWindowController *FolderPaneView::configWindowController()
{
    if (!m_configWindowController)
        m_configWindowController = std::make_unique<shell::ConfigWindowController>(
            new views::FolderPaneConfigView(std::make_shared<views::FolderPaneConfigViewController>()));
    return m_configWindowController.get();
}

void FolderPaneView::openConfigWindow()
{
    shell::ConfigWindowController *controller = configWindowController();
    if (controller->isOpen())
        return;
    // The panel's button sits over the outline's own, at its top right corner.
    controller->setConfigImageOffset(QSizeF(4, 1));
    // The anchor is the view's top right corner in screen coordinates. Both callbacks use the view
    // itself: one changes the content's alpha for each frame, the other restores the content on
    // closing.
    controller->openOverWindow(this, mapToGlobal(QPoint(width(), 0)), [this] { configWindowClosed(); },
                               [this](float alpha) { animateOneFrame(alpha); });
}

void FolderPaneView::animateOneFrame(float alpha)
{
    shell::ConfigWindowController::setDisabledContentAlpha(this, alpha);
}

// Reached from the panel's close callback and from the destructor. The check covers a call made
// before any controller exists.
void FolderPaneView::configWindowClosed()
{
    if (m_configWindowController)
        m_configWindowController->restoreWindowContent(this);
}

// A counter rather than a flag, so reloads can nest: after two calls with true and one with false
// it stands at 1 and isReloading() still holds. Each true needs its own false; one false too many
// ends the program.
void FolderPaneView::setIsReloading(bool reloading)
{
    m_isReloading += reloading ? 1 : -1;
    if (m_isReloading < 0) {
        std::fprintf(stderr, "FolderPaneView: m_isReloading should never go below 0, current value is %d\n",
                     m_isReloading);
        std::abort();
    }
}

// Takes a snapshot of expanded and selected keys, runs the reset, then walks the new rows and
// applies the snapshot. The key function is copied and runs on later expansions and collapses too,
// so what it captures must stay valid until it is replaced or the view is gone. Rows with equal
// keys are restored alike.
void FolderPaneView::reloadKeeping(const std::function<void()> &reset,
                                   const std::function<QString(const QModelIndex &)> &key)
{
    setIsReloading(true);
    // The tree may have changed under the rows already (the model rebuilds a folder list before it
    // says so), so a rebuilt row no longer reads as expanded: the rows the user expanded are
    // remembered by their keys too.
    m_rowKey = key;
    QSet<QString> expandedKeys = m_expandedKeys, selectedKeys;
    // Goes down only through expanded rows. Expanded rows hidden under a collapsed parent are not
    // met here; their keys come from m_expandedKeys.
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int row = 0, n = model()->rowCount(parent); row < n; ++row) {
            const QModelIndex i = model()->index(row, 0, parent);
            if (isExpanded(i)) {
                expandedKeys.insert(key(i));
                walk(i);
            }
        }
    };
    if (model()) {
        walk({});
        for (const QModelIndex &i : selectionModel()->selectedRows())
            selectedKeys.insert(key(i));
    }
    reset();
    if (model()) {
        QItemSelection selection;
        std::function<void(const QModelIndex &)> restore = [&](const QModelIndex &parent) {
            for (int row = 0, n = model()->rowCount(parent); row < n; ++row) {
                const QModelIndex i = model()->index(row, 0, parent);
                const QString k = key(i);
                if (selectedKeys.contains(k))
                    selection.select(i, i);
                if (expandedKeys.contains(k)) {
                    // The row is opened before its children are visited, and children of rows that
                    // stay closed are not visited.
                    expand(i);
                    restore(i);
                }
            }
        };
        restore({});
        // If rows were selected before but none of them came back, the empty selection still goes
        // through and clears what is there. If nothing was selected before, the selection is left
        // as the reset made it.
        if (!selection.isEmpty() || !selectedKeys.isEmpty())
            selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Lowered last, so the signals sent by expand() and select() above still find isReloading()
    // true.
    setIsReloading(false);
}

void FolderPaneView::setEmptyText(const QString &text)
{
    m_emptyText = text;
    viewport()->update();
}

// Builds the same kind of option the delegate gets when painting and lets the cell work out where
// the name lies in it.
QRect FolderPaneView::nameRect(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return FolderPaneCell::nameRect(option, index);
}

void FolderPaneView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex hit = indexAt(event->position().toPoint());
    // A right click does not reach the base class, so it starts no drag and leaves a selection of
    // several rows whole when one of them is hit. A click on empty space clears the selection; a
    // row that cannot be selected leaves it alone. The signal goes out last, so a menu sees the
    // final selection.
    if (event->button() == Qt::RightButton) {
        setFocus(Qt::MouseFocusReason);
        if (!hit.isValid())
            clearSelection();
        else if (!selectionModel()->isRowSelected(hit.row(), hit.parent()) && (hit.flags() & Qt::ItemIsSelectable))
            selectionModel()->select(hit, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        emit contextMenuWanted(event->globalPosition().toPoint());
        return;
    }
    QTreeView::mousePressEvent(event);
}

void FolderPaneView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Other buttons and Shift, which extends the selection, keep Qt's behaviour. A plain left
    // double click stops here, so the base class sends neither doubleClicked nor activated for it.
    if (event->button() != Qt::LeftButton || (event->modifiers() & Qt::ShiftModifier)) {
        QTreeView::mouseDoubleClickEvent(event);
        return;
    }
    const QModelIndex hit = indexAt(event->position().toPoint());
    if (!hit.isValid())
        return;
    if ((hit.flags() & Qt::ItemIsSelectable) && !selectionModel()->isRowSelected(hit.row(), hit.parent()))
        selectionModel()->select(hit, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Account and group rows are toggled too, although they cannot be selected.
    if (model()->hasChildren(hit))
        setExpanded(hit, !isExpanded(hit));
}

// Select All is refused before the shared helper is asked, since the helper answers for item views
// in general.
bool FolderPaneView::canPerformEditAction(const QString &action) const
{
    return action != QLatin1String("selectAll:") && shell::canPerformInItemView(action, this);
}

void FolderPaneView::performEditAction(const QString &action)
{
    shell::performInItemView(action, this);
}

void FolderPaneView::keyPressEvent(QKeyEvent *event)
{
    // An ignored key event travels on to the parent widget; the base class would have handled it
    // as a selection of all rows.
    if (event->matches(QKeySequence::SelectAll)) {
        event->ignore();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void FolderPaneView::startDrag(Qt::DropActions supportedActions)
{
    QTreeView::startDrag(supportedActions);
}

// The row is noted only when the base class accepts the edit. The index is persistent, so it
// follows the row when others are inserted, moved or removed around it.
bool FolderPaneView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    const bool editing = QTreeView::edit(index, trigger, event);
    if (editing)
        m_editedRow = index;
    return editing;
}

void FolderPaneView::setModel(QAbstractItemModel *model)
{
    QTreeView::setModel(model);
    if (!model)
        return;
    // Rows removed elsewhere in the tree leave the open editor open, but the view forgets it is
    // editing (it ends up in no state): it is put back, after the view's own handling.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (m_editedRow.isValid() && state() == NoState)
            setState(EditingState);
    });
}

void FolderPaneView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // The view would put the row's name back into the open editor, over what the user typed: the
    // rows around the edited one are passed on, the edited one only repainted.
    const QModelIndex edited = m_editedRow;
    if (!edited.isValid() || edited.parent() != topLeft.parent() || edited.row() < topLeft.row() ||
        edited.row() > bottomRight.row() || edited.column() < topLeft.column() || edited.column() > bottomRight.column()) {
        QTreeView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // For a change of rows 0 to 5 with row 2 being edited, the base class gets 0 to 1 and 3 to 5.
    // At either end of the range one of the two parts is empty and is left out.
    if (edited.row() > topLeft.row())
        QTreeView::dataChanged(topLeft, bottomRight.siblingAtRow(edited.row() - 1), roles);
    if (edited.row() < bottomRight.row())
        QTreeView::dataChanged(topLeft.siblingAtRow(edited.row() + 1), bottomRight, roles);
    update(edited);
}

void FolderPaneView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Forgotten first, so the rowsRemoved handler cannot put the view back into the editing state
    // for an editor that is closing.
    m_editedRow = QPersistentModelIndex();
    // Return, Tab and Escape end the edit here: editing never moves on to another row.
    QTreeView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    Q_UNUSED(hint);
    setFocus(Qt::OtherFocusReason);
}

void FolderPaneView::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool group = index.data(FolderTreeModel::GroupRowRole).toBool();
    // Starts at x = 0 and spans the viewport, so the colours also run under the indentation and
    // the triangle.
    const QRectF row(0, option.rect.y(), viewport()->width(), option.rect.height());
    painter->save();
    painter->fillRect(row, rgb(0.8941, 0.8941, 0.8941));
    // A dark line with a white one below it forms an engraved separator above a group. A group at
    // the very top of the viewport gets none. The half pixels centre each line on one pixel row.
    if (group && row.y() > 0) {
        painter->setPen(rgb(0.6706, 0.6706, 0.6706));
        painter->drawLine(QPointF(0, row.y() + 4.5), QPointF(row.width(), row.y() + 4.5));
        painter->setPen(Qt::white);
        painter->drawLine(QPointF(0, row.y() + 5.5), QPointF(row.width(), row.y() + 5.5));
    }
    if (index.data(FolderTreeModel::AccountRowRole).toBool() && index.row() > 0) {
        QPen pen(rgb(0.7216, 0.7216, 0.7216));
        // Dashes are counted in pen widths: two pixels drawn, one left out. The first account
        // among its siblings has no line above it.
        pen.setDashPattern({2, 1});
        painter->setPen(pen);
        painter->drawLine(QPointF(24, row.y() + 0.5), QPointF(row.width() - 8, row.y() + 0.5));
        pen.setColor(rgb(0.9412, 0.9412, 0.9412));
        painter->setPen(pen);
        painter->drawLine(QPointF(24, row.y() + 1.5), QPointF(row.width() - 8, row.y() + 1.5));
    }
    if (!group && selectionModel() && selectionModel()->isSelected(index)) {
        // The brighter blue needs both focus and an active window; otherwise the selection is
        // drawn in the duller pair of colours.
        const bool active = hasFocus() && window() && window()->isActiveWindow();
        const QColor lighter = active ? rgb(0.4, 0.6, 0.9333) : rgb(0.502, 0.6275, 0.8);
        const QColor darker = active ? rgb(0.2667, 0.5333, 0.8667) : rgb(0.4392, 0.5647, 0.7333);
        painter->fillRect(QRectF(row.x(), row.y(), row.width(), 1), darker);
        // The row's first pixel line is solid and the gradient starts below it. A row at y = 40
        // with height 20 has its solid line at 40 and fades from 41 to 60.
        QLinearGradient gradient(row.topLeft() + QPointF(0, 1), row.bottomLeft());
        gradient.setColorAt(0, lighter);
        gradient.setColorAt(1, darker);
        painter->fillRect(row.adjusted(0, 1, 0, 0), gradient);
    }
    painter->restore();
    QStyleOptionViewItem opt = option;
    // The row background and highlight are drawn above; the cell draws only its content.
    opt.state &= ~QStyle::State_HasFocus;
    QTreeView::drawRow(painter, opt, index);
}

void FolderPaneView::drawBranches(QPainter *painter, const QRect &rect, const QModelIndex &index) const
{
    if (!model()->hasChildren(index))
        return;
    // A small triangle: white on a selected row, grey elsewhere; lower in group rows.
    const bool selected = selectionModel() && selectionModel()->isSelected(index) && index.parent().isValid();
    const bool group = index.data(FolderTreeModel::GroupRowRole).toBool();
    // The triangle sits half an indentation left of the content: with an indentation of 14, 7
    // pixels from the right edge of the branch area. It points down when expanded and right when
    // collapsed.
    const QPointF c(rect.right() - indentation() / 2.0, rect.center().y() + (group ? 3 : 0));
    QPolygonF triangle;
    if (isExpanded(index))
        triangle << c + QPointF(-4, -2) << c + QPointF(4, -2) << c + QPointF(0, 3);
    else
        triangle << c + QPointF(-2, -4) << c + QPointF(-2, 4) << c + QPointF(3, 0);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(selected ? QColor(Qt::white) : rgb(0.45, 0.45, 0.45));
    painter->drawPolygon(triangle);
    painter->restore();
}

void FolderPaneView::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    if (!m_emptyText.isEmpty()) {
        QPainter painter(viewport());
        painter.setPen(rgb(0.3451, 0.4078, 0.5333));
        int top = 12;
        // With rows present, the text goes under the lowest open one, found by stepping into the
        // last child as long as that child is expanded. If that row ends at y = 99, the text
        // starts at 111.
        if (model() && model()->rowCount() > 0) {
            QModelIndex last = model()->index(model()->rowCount() - 1, 0);
            while (isExpanded(last) && model()->rowCount(last) > 0)
                last = model()->index(model()->rowCount(last) - 1, 0, last);
            top = visualRect(last).bottom() + 12;
        }
        // When the rows are scrolled up, the last one can end above the viewport; the maximum
        // keeps the text at least 12 pixels from the top.
        painter.drawText(QRect(12, std::max(top, 12), viewport()->width() - 24, viewport()->height()),
                         Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap, m_emptyText);
    }
}

} // namespace tbv
