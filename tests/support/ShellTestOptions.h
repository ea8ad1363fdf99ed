#pragma once
// The application as the in-process tests run it: one data folder for the test program (the main
// thread keeps its database connection between tests), the test's defaults, no splash and no
// single-instance socket.
#include "platform/UserDefaults.h"
#include "shell/ShellApplication.h"

#include <QTemporaryDir>

namespace tbv::test {

inline shell::ShellApplication::Options shellTestOptions(UserDefaults &defaults)
{
    static QTemporaryDir data;
    shell::ShellApplication::Options options;
    options.dataFolder = data.filePath(QStringLiteral("Mail"));
    options.defaults = &defaults;
    options.showSplash = false;
    options.singleInstance = false;
    return options;
}

} // namespace tbv::test
