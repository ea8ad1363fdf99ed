#pragma once
// A scroll area that uses themed scrollers of one kind for both directions. Each view installs its
// own, so themed views nested in one another all keep their themes.

#include <QScrollArea>
#include <functional>

class QScrollBar;

namespace tbv {

class ThemedScrollView : public QScrollArea
{
    Q_OBJECT

protected:
    using ScrollerMaker = std::function<QScrollBar *(Qt::Orientation)>;
    ThemedScrollView(const ScrollerMaker &makeScroller, QWidget *parent);
};

} // namespace tbv
