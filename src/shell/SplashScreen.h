#pragma once
// The borderless panel shown while the application loads, centred on the primary screen; the
// delegate fades it out.
#include <QWidget>

namespace tbv::shell {

class SplashScreen : public QWidget {
public:
    SplashScreen();
};

} // namespace tbv::shell
