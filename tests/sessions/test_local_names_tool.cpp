// tbvtool local mkdir over names a person may type by mistake: a name with a control character and
// an absolute path are refused with the reason, and nothing is made (run confined: the tool is
// handed paths that point outside its data folder).
#include "support/ConfinedRun.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

TEST(LocalTool, ControlCharactersAndAbsolutePathsAreRefusedWithTheReason)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const QString data = root + QStringLiteral("/data");
    const QString outside = root + QStringLiteral("/outside");
    struct Case {
        QString path;
        const char *reason;
    };
    const Case cases[] = {
        {QStringLiteral("two\nlines"), "control character"},
        {QStringLiteral("tab\there"), "control character"},
        {QStringLiteral("Work/bell\a"), "control character"},
        {QStringLiteral("/abs"), "absolute"},
        {outside, "absolute"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const ToolRun r = runTbvtool({QStringLiteral("local"), QStringLiteral("mkdir"), QStringLiteral("--data"), data, c.path});
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.reason))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(u'\n'), 1) << "the reason is one line: " << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_FALSE(QFileInfo::exists(data)) << "a refused first command leaves no data folder behind";
    // A plain name still works.
    EXPECT_EQ(runTbvtool({QStringLiteral("local"), QStringLiteral("mkdir"), QStringLiteral("--data"), data,
                          QStringLiteral("Plain")}).status, 0);
}
