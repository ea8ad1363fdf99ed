#pragma once
// The dark theme's scroller.

#include "scrollskins/ThemedScroller.h"

namespace tbv {

class BlackScroller : public ThemedScroller
{
    Q_OBJECT

public:
    explicit BlackScroller(Qt::Orientation orientation = Qt::Vertical, QWidget *parent = nullptr);
};

} // namespace tbv
