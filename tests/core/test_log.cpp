/*
 * Drives the log's process-wide state through its test hooks and reads back the lines it emits. A
 * line has to pass the on/off switch first and then the path filter, which enabling a module
 * creates. Because this state outlives a single test, the tests that change it hold a Capture,
 * which resets it on both sides.
 */
#include "core/Log.h"

#include <gtest/gtest.h>

using namespace tbv;

namespace {

// Collects emitted lines for the length of a scope. The reset comes before the sink is installed,
// so the scope starts from a known state.
struct Capture {
    QStringList lines;
    Capture()
    {
        Log::resetForTesting();
        Log::setSinkForTesting([this](const QString &l) { lines << l; });
    }
    ~Capture()
    {
        // The sink's lambda holds this object's address, so it must be gone before the list it
        // appends to is destroyed.
        Log::setSinkForTesting({});
        Log::resetForTesting();
    }
};

} // namespace

TEST(Log, EnvironmentSwitch)
{
    Capture cap;
    struct Case { const char *value; bool on; };
    for (const Case &c : {Case{nullptr, false}, Case{"yes", true}, Case{"YES", true}, Case{"NO", false},
                          Case{"1", false}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Without a reset for each case, the switch turned on by "YES" could still be on when "NO"
        // is tried.
        Log::resetForTesting();
        if (c.value)
            qputenv("TBVLogOn", c.value);
        else
            qunsetenv("TBVLogOn");
        Log::readEnvironment();
        EXPECT_EQ(Log::isOn(), c.on);
    }
    qunsetenv("TBVLogOn");
    Log::resetForTesting();
    TBVLog("silent %d", 1);
    EXPECT_TRUE(cap.lines.isEmpty());
}

TEST(Log, ModuleTable)
{
    const QList<QStringList> expected = {
        {}, {}, {},
        {"resourceProtocol", "tbvVerticallyExpandingTokenField", "composeDocument"},
        {"/mailManager/"},
        {"/database/"},
        {"/c-client/", "/cclient-ext/"},
        {"/New View Classes/", "/New Model/", "/models/", "/views/"},
        {"/bayesian/", "/bayesianFilter/"},
        {},
    };
    for (int m = 0; m < expected.size(); ++m)
        EXPECT_EQ(Log::moduleItems(m), expected[m]) << "module " << m;
}

TEST(Log, FilterSelectsSourcePaths)
{
    Capture cap;
    Log::setLogOn(true);
    // The printf form hands over the bare formatted text, whereas logFile below puts a time stamp
    // and process details in front.
    TBVLogPrintf("/src/anything/x.cpp", 1, "no filter: %s\n", "all pass");
    EXPECT_EQ(cap.lines, QStringList{QStringLiteral("no filter: all pass\n")});

    Log::enableModule(5);
    struct Case { const char *file; bool shown; };
    // Module 5 stands for "/database/". The match ignores case, so DATABASE passes, while the
    // mailmanager path belongs to module 4 and is held back. Paths containing ownershipDebug pass
    // whichever module is enabled.
    for (const Case &c : {Case{"/work/src/database/SQLDatabase.cpp", true},
                          Case{"/work/src/DATABASE/Upper.cpp", true},
                          Case{"/work/src/mailmanager/MailManager.cpp", false},
                          Case{"/work/src/models/ownershipDebugHelper.cpp", true}}) {
        cap.lines.clear();
        Log::logFile(c.file, 10, QStringLiteral("line"));
        EXPECT_EQ(cap.lines.size(), c.shown ? 1 : 0) << c.file;
        if (c.shown) {
            // A whole line: time stamp, process name and pid before the text, newline after.
            EXPECT_TRUE(cap.lines.first().endsWith(QStringLiteral("] line\n")));
        }
    }

    // A module without items still creates the filter, which then lets only ownershipDebug through.
    Log::resetForTesting();
    Log::setLogOn(true);
    Log::enableModule(1);
    EXPECT_TRUE(Log::hasFilter());
    EXPECT_FALSE(Log::passes("/src/database/a.cpp"));
    EXPECT_TRUE(Log::passes("/src/ownershipDebug.cpp"));
}

// Qt's own warnings (and the web engine's reports) go to the debug log: nothing unless it is on.
TEST(Log, QtMessagesGoToTheDebugLog)
{
    Capture cap;
    Log::captureQtMessages();
    qWarning("quiet %d", 1);
    EXPECT_TRUE(cap.lines.isEmpty());
    Log::setLogOn(true);
    qWarning("shown %d", 2);
    ASSERT_EQ(cap.lines.size(), 1);
    EXPECT_TRUE(cap.lines.first().endsWith(QStringLiteral("default: shown 2\n"))) << cap.lines.first().toStdString();
    // Null restores Qt's default handler; otherwise messages from later tests would still be
    // routed into the log.
    qInstallMessageHandler(nullptr);
}
