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
    if (isolated) {
        for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const std::string dir = std::string(home) + "/" + var;
            std::filesystem::create_directories(dir);
            setenv(var, dir.c_str(), 1);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc;
    {
        TestApp app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    if (isolated) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return rc;
}
