/*
 * Turns a drag within the list into a request to its owner and leaves the rows themselves
 * untouched. startDrag notes the dragged row for as long as the base class runs the drag;
 * dropEvent pairs it with a target row and passes both to the callback from a zero timer.
 */
#include "compose/RowReorderList.h"

#include "core/Log.h"
#include "platform/ThreadChecks.h"

#include <QDropEvent>
#include <QPointer>
#include <QTimer>

namespace tbv::compose {

RowReorderList::RowReorderList(QWidget *parent, std::function<void(int from, int to)> moved)
    : QListWidget(parent), m_moved(std::move(moved))
{
    assertMainThread("widgets are made and used on the GUI thread");
    setDragDropMode(QAbstractItemView::InternalMove);
    setDragDropOverwriteMode(false);
    setDefaultDropAction(Qt::MoveAction);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
}

void RowReorderList::startDrag(Qt::DropActions actions)
{
    m_dragged = currentRow();
    TBVLog("writeRowsWithIndexes #%d", m_dragged);
    QListWidget::startDrag(actions);
    m_dragged = -1;
}

void RowReorderList::dragEnterEvent(QDragEnterEvent *event)
{
    // Rows of another list (or anything else) are not ours to take.
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QListWidget::dragEnterEvent(event);
}

void RowReorderList::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QListWidget::dragMoveEvent(event);
}

void RowReorderList::dropEvent(QDropEvent *event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    const QModelIndex over = indexAt(event->position().toPoint());
    int target;
    switch (dropIndicatorPosition()) {
    case AboveItem: target = over.row(); break;
    case BelowItem: target = over.row() + 1; break;
    case OnViewport: target = count(); break;
    // Targets count the rows before the move: row 0 dropped below row 2 gives moved(0, 3).
    default: target = -1; break; // onto a row: it would replace it
    }
    TBVLog("validateDrop #%d", target);
    // After a MoveAction the base class would remove the dragged row from the list itself;
    // IgnoreAction prevents that.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    // Copied now, since startDrag resets m_dragged when the drag ends.
    const int from = m_dragged;
    if (target >= 0 && from >= 0)
        QTimer::singleShot(0, this, [self = QPointer<RowReorderList>(this), from, target] {
            if (self && self->m_moved)
                self->m_moved(from, target);
        });
}

} // namespace tbv::compose
