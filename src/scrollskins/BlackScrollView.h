#pragma once
// A scroll area with the dark theme's scrollers.

#include "scrollskins/ThemedScrollView.h"

namespace tbv {

class BlackScrollView : public ThemedScrollView
{
    Q_OBJECT

public:
    explicit BlackScrollView(QWidget *parent = nullptr);
};

} // namespace tbv
