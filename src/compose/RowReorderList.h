#pragma once
// A list of names whose rows the user reorders by dragging one between two others. Only drags that
// start in the list itself are taken. The list is not changed by the drop: the owner is told (after
// the drop has ended) which row moved to stand before which, moves its record and reloads.
//
// Threads: main thread only. Ownership: a child widget of its owner.
#include <QListWidget>

#include <functional>

namespace tbv::compose {

class RowReorderList : public QListWidget {
public:
    // moved(from, to): the dragged row is to stand before the row now at `to` (to = count: the end).
    RowReorderList(QWidget *parent, std::function<void(int from, int to)> moved);

protected:
    void startDrag(Qt::DropActions actions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    std::function<void(int, int)> m_moved;
    int m_dragged = -1;
};

} // namespace tbv::compose
