#pragma once
// A table of addresses that drags its selection: the data comes from its owner, the picture is an
// address card at 60% opacity with, for two or more rows, the count badge of the message list
// beside it. Threads: main thread.
#include <QMimeData>
#include <QTableView>

#include <functional>
#include <memory>

class QLineEdit;
class QToolBar;

namespace tbv::views {

class AddressTableView : public QTableView {
    Q_OBJECT
public:
    explicit AddressTableView(QWidget *parent = nullptr);

    // What a drag of the selected rows carries; none: nothing is dragged.
    std::function<std::unique_ptr<QMimeData>()> dragData;

    // The drag picture for a number of rows; `offset` (the picture's hot spot) keeps the card under
    // the pointer.
    static QImage dragImageForCount(int count, qreal scale, QPoint *offset);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
};

// The address windows' toolbar parts: a space that pushes what follows to the right end, and the
// search field.
void addFlexibleSpace(QToolBar *toolbar);
QLineEdit *addSearchField(QToolBar *toolbar);
// "1 address", "%d addresses".
QString addressCountText(int count);

} // namespace tbv::views
