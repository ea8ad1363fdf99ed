// tbvtool rsrc and tbvtool kerrowpost as a person runs them, over fixtures written from the published
// layouts.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "support/TestPaths.h"

namespace {

struct ToolRun {
    int status;
    QByteArray out, err;
};

ToolRun tbvtool(const QStringList &args)
{
    QProcess p;
    p.start(tbv::test::tbvtoolPath(), args);
    // The process must have ended first: the exit code and the complete output exist only then.
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

// The folder belongs to this object and is deleted with it, so it must outlive the tool runs that
// use its paths. The forks sit in a subfolder, which leaves room for a home folder beside them.
struct Fixtures {
    QTemporaryDir dir;
    Fixtures()
    {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {tbv::test::forkFixturesScript(), dir.path() + QStringLiteral("/forks")});
        p.waitForFinished(60000);
    }
    QString path(const char *rel) const { return dir.path() + QLatin1Char('/') + QLatin1String(rel); }
};

// Gives one hash for names and contents below the root. The paths are sorted because a directory
// is listed in no fixed order, and hidden entries count because AppleDouble files start with a
// dot. Folders enter by path alone, so a new empty folder changes the hash too; times and
// permissions do not.
QByteArray treeHash(const QString &root)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList entries;
    while (it.hasNext())
        entries << it.next();
    entries.sort();
    for (const QString &e : entries) {
        hash.addData(e.toUtf8());
        QFile f(e);
        if (f.open(QIODevice::ReadOnly))
            hash.addData(f.readAll());
    }
    return hash.result();
}

} // namespace

TEST(ImportersTool, ListsAndPrintsResources)
{
    Fixtures fx;
    ToolRun r = tbvtool({QStringLiteral("rsrc"), fx.path("forks/double/note.txt")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("carrier: appledouble")) << r.out.toStdString();
    // Columns are separated by tabs: type, number, then the name in quotes, or a bare hyphen for a
    // resource without one.
    EXPECT_TRUE(r.out.contains("STR#\t128\t\"Names\"\t")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("PREF\t129\t-\t")) << r.out.toStdString();

    r = tbvtool({QStringLiteral("rsrc"), fx.path("forks/sidecar/prefs"), QStringLiteral("STR#"), QStringLiteral("128")});
    ASSERT_EQ(r.status, 0);
    // With a type and a number the tool writes the raw data. The length is given because the first
    // byte is zero, which would end a C string: a count of 3, then the length 3 and "one".
    EXPECT_EQ(r.out.left(6), QByteArray("\x00\x03\x03one", 6));

    r = tbvtool({QStringLiteral("rsrc"), fx.path("forks/damaged/bad-length")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("no readable resource fork"));
    // A number that does not parse is a usage error with status 2, unlike a file that cannot be
    // read, which gives 1.
    r = tbvtool({QStringLiteral("rsrc"), fx.path("forks/double/note.txt"), QStringLiteral("PREF"), QStringLiteral("x")});
    EXPECT_EQ(r.status, 2);
    // A file that is not there is named as such, not as one without a resource fork.
    r = tbvtool({QStringLiteral("rsrc"), fx.path("forks/no-such-file")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("no-such-file: no such file")) << r.err.toStdString();
}

TEST(ImportersTool, UsersAndPreferencesReadOnly)
{
    Fixtures fx;
    const QString home = fx.path("home");
    const QString support = home + QStringLiteral("/Library/Application Support/Quennick/Kerrowpost Internet");
    QDir().mkpath(support + QStringLiteral("/Users/Ann/Preferences"));
    QDir().mkpath(support + QStringLiteral("/Users/~Old"));
    QDir().mkpath(home + QStringLiteral("/Documents/Kerrowpost Pro Data/Bob"));
    // The preferences file itself stays empty; its resources come from the AppleDouble copied
    // beside it under the same name with "._" in front.
    QFile(support + QStringLiteral("/Users/Ann/Preferences/KR Pro Client Prefs")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::copy(fx.path("forks/double/._note.txt"),
                            support + QStringLiteral("/Users/Ann/Preferences/._KR Pro Client Prefs")));
    // Taken after the set-up and compared at the end, so that a command which writes anything
    // below the home folder fails the test.
    const QByteArray before = treeHash(home);

    ToolRun r = tbvtool({QStringLiteral("kerrowpost"), QStringLiteral("users"), QStringLiteral("--home"), home});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Paths are shown with colons from a root called Home, whatever the folder's real name.
    EXPECT_TRUE(r.out.contains("Ann\tlocation 0\tHome:Library:Application Support:Quennick:Kerrowpost Internet:Users:Ann\n"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Bob\tlocation 1\tHome:Documents:Kerrowpost Pro Data:Bob\n")) << r.out.toStdString();
    // A folder starting with a tilde is not listed as a user.
    EXPECT_FALSE(r.out.contains("~Old"));

    r = tbvtool({QStringLiteral("kerrowpost"), QStringLiteral("prefs"), QStringLiteral("--home"), home,
                 QStringLiteral("--user"), QStringLiteral("Ann")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("target 2: Home:")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("128 \"Application Settings\": reco{name:TEXT/436166" "8E/,port:long/8F000000/}"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("129 \"\": list[shor/0200/]")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("(no preference resources)")); // the other targets are absent

    // A user of the documents folder is found by the name `users` shows, as by its stored form.
    for (const char *bob : {"Bob", "Bob#"}) {
        r = tbvtool({QStringLiteral("kerrowpost"), QStringLiteral("prefs"), QStringLiteral("--home"), home,
                     QStringLiteral("--user"), QLatin1String(bob)});
        EXPECT_EQ(r.status, 0) << bob << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.contains("Home:Documents:Kerrowpost Pro Data:Bob")) << bob << ": " << r.out.toStdString();
    }

    // An unknown user is a failure at run time (1), a target number out of range a usage error
    // (2).
    r = tbvtool({QStringLiteral("kerrowpost"), QStringLiteral("prefs"), QStringLiteral("--home"), home,
                 QStringLiteral("--user"), QStringLiteral("Nobody"), QStringLiteral("--target"), QStringLiteral("1")});
    EXPECT_EQ(r.status, 1);
    r = tbvtool({QStringLiteral("kerrowpost"), QStringLiteral("prefs"), QStringLiteral("--home"), home,
                 QStringLiteral("--target"), QStringLiteral("7")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(treeHash(home), before);
}
