/*
 * Makes one temporary home for the process and points HOME and the XDG variables at it. A
 * function-local static owns the folder: kInstalled builds it during static initialization, and
 * its destructor removes it at exit.
 */
#include "support/TempHome.h"

#include <QDir>
#include <atomic>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

struct TempHome {
    QString path;
    TempHome()
    {
        std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp"))
                              + "/tbv-test-XXXXXX";
        // mkdtemp writes the chosen name over the X's in pattern, so the paths below must be built
        // after it.
        if (!mkdtemp(pattern.data()))
            std::abort();
        path = QString::fromStdString(pattern);
        for (const char *sub : {"config", "data", "cache"})
            QDir(path).mkpath(QString::fromLatin1(sub));
        setenv("HOME", pattern.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (pattern + "/cache").c_str(), 1);
    }
    ~TempHome() { QDir(path).removeRecursively(); }
};

TempHome &home()
{
    static TempHome h;
    return h;
}

// Set the environment before main() runs, ahead of any code that reads it.
const bool kInstalled = (home(), true);

} // namespace

namespace tbvtest {

const QString &tempHome()
{
    return home().path;
}

QString freshDatabasePath(const char *name)
{
    // One counter serves every name: "a" and then "b" give a-1.db and b-2.db. No file is created
    // here.
    static std::atomic<int> counter{0};
    return QStringLiteral("%1/%2-%3.db").arg(tempHome()).arg(QLatin1String(name)).arg(++counter);
}

} // namespace tbvtest
