#pragma once
// The application as the in-process tests run it: one data folder for the test program (the main
// thread keeps its database connection between tests), the test's defaults, no splash and no
// single-instance socket.
#include "app/DesktopApplication.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>

namespace tbv::test {

inline app::DesktopApplication::Options shellTestOptions(UserDefaults &defaults)
{
    static QTemporaryDir data;
    app::DesktopApplication::Options options;
    options.shell.dataFolder = data.filePath(QStringLiteral("Mail"));
    options.shell.defaults = &defaults;
    options.shell.showSplash = false;
    options.shell.singleInstance = false;
    return options;
}

} // namespace tbv::test
