// A command that changes settings (tags, signatures) on a disk that is full says so with the reason,
// exits 1, tells nothing as done and never sets the store aside; once there is room again the next
// change takes the next id, and the file holds only what was stored. Runs on a small tmpfs in a private mount namespace.
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QSet>
#include <QTemporaryDir>

namespace {

struct Step {
    int status = -1;
    QString text;
};

// Each step's output and exit status, ended by its marker line "== NAME STATUS".
QMap<QString, Step> steps(const QString &out)
{
    QMap<QString, Step> found;
    QString text;
    for (const QString &line : out.split(u'\n')) {
        if (line.startsWith(QLatin1String("== "))) {
            found.insert(line.section(u' ', 1, 1), {line.section(u' ', 2, 2).toInt(), text});
            text.clear();
        } else {
            text += line + u'\n';
        }
    }
    return found;
}

TEST(ToolSettingsWrites, AFullDiskFailsTheChangeWithItsReasonAndNoIdIsReused)
{
    QTemporaryDir mount;
    // $0 the mount point, $1 the tool. The data folder is made with room, then the disk is filled.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=4m tmpfs \"$0\" || exit 99; T=\"$1\"; D=\"$0/data\"; echo '<p>Regards</p>' >\"$0/sig.html\"; "
        "run() { n=$1; shift; \"$T\" \"$@\" --data \"$D\" 2>&1; echo \"== $n $?\"; }; "
        "run first tags add First; "
        "run sig1 signatures add --name One --html \"$0/sig.html\"; "
        "dd if=/dev/zero of=\"$0/filler\" bs=4k 2>/dev/null; "
        "run second tags add Second; "
        "run sig2 signatures add --name Two --html \"$0/sig.html\"; "
        "rm -f \"$0/filler\"; "
        "run third tags add Third; "
        "run sig3 signatures add --name Three --html \"$0/sig.html\"; "
        "run tags tags list; run sigs signatures list; exit 0");
    const ToolRun r = runShellOnSmallDisk(script, mount.path(), {tbv::test::tbvtoolPath()});
    if (r.status == tbvtest::kNoSmallDisk)
        GTEST_SKIP() << "no tmpfs could be mounted: " << r.err.toStdString();
    ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    const QMap<QString, Step> s = steps(r.out);
    for (const char *done : {"first", "sig1", "third", "sig3", "tags", "sigs"})
        EXPECT_EQ(s.value(QLatin1String(done)).status, 0) << done << ": " << s.value(QLatin1String(done)).text.toStdString();
    EXPECT_TRUE(s.value("first").text.contains(QLatin1String("First")));
    EXPECT_TRUE(s.value("third").text.contains(QLatin1String("Third")));
    for (const char *failed : {"second", "sig2"}) {
        SCOPED_TRACE(failed);
        const Step step = s.value(QLatin1String(failed));
        EXPECT_EQ(step.status, 1) << step.text.toStdString();
        // The store, which writes ahead, may already fail to open for want of room: either reason is
        // the truth.
        EXPECT_TRUE((step.text.contains(QLatin1String("the settings were not saved")) && step.text.contains(QLatin1String("defaults.plist")))
                    || step.text.contains(QLatin1String("no space left on the disk")))
            << step.text.toStdString();
        EXPECT_FALSE(step.text.contains(QLatin1String("A new database will be created"))) << step.text.toStdString();
        EXPECT_FALSE(step.text.contains(QLatin1String("Second")) || step.text.contains(QLatin1String("Two")))
            << "told as done: " << step.text.toStdString();
    }
    // What the file holds: the first and the third, each with its own id.
    const QString tags = s.value("tags").text, signatures = s.value("sigs").text;
    EXPECT_TRUE(tags.contains(QLatin1String("First")) && tags.contains(QLatin1String("Third")) && !tags.contains(QLatin1String("Second")))
        << tags.toStdString();
    EXPECT_TRUE(signatures.contains(QLatin1String("One")) && signatures.contains(QLatin1String("Three")) && !signatures.contains(QLatin1String("Two")))
        << signatures.toStdString();
    QStringList ids;
    for (const QString &line : tags.split(u'\n', Qt::SkipEmptyParts))
        ids << line.section(u'\t', 0, 0);
    EXPECT_EQ(ids.size(), QSet<QString>(ids.cbegin(), ids.cend()).size()) << tags.toStdString();
}

} // namespace
