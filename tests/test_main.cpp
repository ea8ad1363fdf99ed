// Runs GoogleTest inside a Qt application object, so that queued main-thread work can be pumped.
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#ifdef TBV_TEST_GUI
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // Tests never touch the real home folder: the XDG folders point into a fresh temporary folder.
    char home[] = "/tmp/tbv-test-home.XXXXXX";
    const bool isolated = mkdtemp(home) != nullptr;
    std::error_code ec;
    if (isolated) {
        for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const std::string dir = std::string(home) + "/" + var;
            std::filesystem::create_directories(dir);
            setenv(var, dir.c_str(), 1);
        }
        // Temporary folders that fixtures keep for the whole process (their databases stay open
        // to the end) go with the home folder, instead of piling up in /tmp run after run. A
        // confined child keeps the root it was given; the unprivileged user it runs as must be
        // able to pass through to a root made here.
        if (!std::getenv("TMPDIR")) {
            const std::string tmp = std::string(home) + "/tmp";
            std::filesystem::create_directories(tmp);
            std::filesystem::permissions(home, std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                                         std::filesystem::perm_options::add, ec);
            setenv("TMPDIR", tmp.c_str(), 1);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc;
    {
        TestApp app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    if (isolated)
        std::filesystem::remove_all(home, ec);
    return rc;
}
