#pragma once
// The light theme's scroller.

#include "scrollskins/ThemedScroller.h"

namespace tbv {

class WhiteScroller : public ThemedScroller
{
    Q_OBJECT

public:
    explicit WhiteScroller(Qt::Orientation orientation = Qt::Vertical, QWidget *parent = nullptr);
};

} // namespace tbv
