#pragma once
// A scroll area with the light theme's scrollers.

#include "scrollskins/ThemedScrollView.h"

namespace tbv {

class WhiteScrollView : public ThemedScrollView
{
    Q_OBJECT

public:
    explicit WhiteScrollView(QWidget *parent = nullptr);
};

} // namespace tbv
