// A mistake on the command line is refused with what was wrong, the same way by every command, and
// leaves nothing behind: no folder made for a command that only reads, no record stored for a URL
// that was refused, nothing stored that is not a message. Runs confined: the paths lead into
// folders that a fault would create or change.
#include "support/ConfinedRun.h"
#include "support/FileBytes.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>


TEST(ToolMistakes, AreRefusedAlikeWithTheirReasonAndLeaveNothingBehind)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const QString missing = root + QStringLiteral("/no/such");
    const QString data = root + QStringLiteral("/data");
    const QString file = root + QStringLiteral("/plain-file");
    const QString noise = root + QStringLiteral("/noise.eml");
    const QString message = root + QStringLiteral("/m.eml");
    ASSERT_TRUE(writeFileBytes(file, "not a folder\n"));
    ASSERT_TRUE(writeFileBytes(message, "From: a@example.org\nSubject: kept out\n\nbody\n"));
    ASSERT_TRUE(writeFileBytes(noise, QByteArray("\x8f\x01\xfe binary \x00 noise \xff", 20)));
    QDir().mkpath(data);

    const struct {
        QStringList args;
        int status;
        const char *says;
    } cases[] = {
        // A folder that is not there is no empty folder.
        {{"junk", "train", "--good", missing, "--file", root + "/t.dat"}, 2, "no such file or folder"},
        {{"osb", "train", "--dir", root + "/store", "--corpus", "work=" + missing}, 2, "no such file or folder"},
        // What only reads makes no data folder, and a file is no data folder.
        {{"rules", "list", "--data", file}, 1, "is not a folder"},
        {{"rules", "list", "--data", missing}, 1, "there is no data folder"},
        {{"local", "scan", "--data", missing}, 2, "there is no data folder"},
        {{"local", "rename", "--data", missing, "A", "B"}, 2, "there is no data folder"},
        {{"redirect", "--smtp", "smtp://u@127.0.0.1:1/", "--data", missing, "--uid", "1", "--to", "x@example.org"}, 2,
         "there is no data folder"},
        {{"pipeline", "status", "--data", missing}, 2, "there is no data folder"},
        {{"sync", "--pop", "pop://u@example.org/", "--data", missing}, 2, "there is no data folder"},
        {{"tags", "list", "--data", missing}, 1, "there is no data folder"},
        {{"messages", "summary", "1", "--data", missing}, 1, "there is no data folder"},
        {{"defer", "--data", missing, "--seconds", "60", "1"}, 1, "there is no data folder"},
        {{"move", "--data", file, "--to", "local://Local%20Folders/A", "--messages", "1"}, 1, "is not a folder"},
        // A port outside 1 to 65535 is refused by every command, never replaced by a default.
        {{"send", "--smtp", "smtp://u@127.0.0.1:0/", "--data", data, "--from", "u@example.org", "--to", "x@example.org",
          "--text", "x"},
         2, "is not one from 1 to 65535"},
        {{"send", "--smtp", "smtp://u@127.0.0.1:99999/", "--data", data, "--from", "u@example.org", "--to",
          "x@example.org", "--text", "x"},
         2, "is not one from 1 to 65535"},
        {{"send", "--smtp", "smtp://u@127.0.0.1:25/", "--data", data, "--sent", "imaps://u@127.0.0.1:0/Sent", "--from",
          "u@example.org", "--to", "x@example.org", "--text", "x"},
         2, "is not one from 1 to 65535"},
        {{"sync", "--pop", "pop3s://u@127.0.0.1:0/", "--data", missing}, 2, "is not one from 1 to 65535"},
        {{"sync", "--imap", "imaps://u@127.0.0.1:0/", "--data", missing}, 2, "is not one from 1 to 65535"},
        // Bytes that are no message are not stored.
        {{"local", "import", "--data", data, "--folder", "In", noise}, 2, "not a message"},
        // Local folder names that would climb or stand still, and folders that are not there.
        {{"local", "mkdir", "--data", data, "../../x/new"}, 2, "is not a folder name"},
        {{"local", "mkdir", "--data", data, "A/../../../x/new"}, 2, "is not a folder name"},
        {{"local", "mkdir", "--data", data, ".hidden"}, 2, "starts with \".\""},
        {{"local", "mkdir", "--data", data, "a//b"}, 2, "holds an empty name"},
        {{"local", "mkdir", "--data", data, "a%2Fb"}, 2, "holds an escaped \"/\""},
        {{"local", "import", "--data", data, "--folder", "../new", message}, 2, "is not a folder name"},
        {{"rsrc", "--bogus"}, 2, "unknown option --bogus"},
        // A closed port and an unknown host say why in words.
        {{"testconnection", "--data", root + "/probe", "--imap", "127.0.0.1:1"}, 1,
         "cannot reach 127.0.0.1 port 1: Connection refused"},
        {{"testconnection", "--data", root + "/probe", "--smtp", "no-such-host.invalid"}, 1, "cannot be resolved"},
    };
    for (const auto &c : cases) {
        const ToolRun r = runTbvtool(c.args, QStringLiteral("secret"));
        const std::string what = c.args.join(u' ').toStdString();
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << what << "\n" << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QRegularExpression(QStringLiteral("\\(-\\d+\\):")))) << "a number before the words: "
                                                                                          << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(missing)) << "a command that refused made its folder";
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/store/work"))) << "a refused training made its corpus";
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/defaults.plist"))) << "a refused server URL was stored";
    // Nothing named "..", "x" or ".hidden" was made inside the local folders.
    const QString local = data + QStringLiteral("/LOCAL_Local%20Folders");
    EXPECT_TRUE(QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString();

    // No password anywhere: whose, for which server, and why the keychain gave none, in words.
    const ToolRun noPassword = runTbvtool({"send", "--smtp", "smtp://u@127.0.0.1:1/", "--data", data, "--from", "u@example.org",
                                           "--to", "x@example.org", "--text", "x"},
                                          QString(), 60000, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus"}});
    EXPECT_EQ(noPassword.status, 2);
    EXPECT_TRUE(noPassword.err.contains(QLatin1String("no password for u at 127.0.0.1 (the keychain cannot be read: ")))
        << noPassword.err.toStdString();
    EXPECT_FALSE(noPassword.err.contains(QLatin1String("()"))) << noPassword.err.toStdString();
}

// Renames of folders that are not there, under any name, say so instead of succeeding silently; a
// sound rename and the refused ones leave the folders as they were.
TEST(ToolMistakes, LocalRenamesOfFoldersThatAreNotThereAreRefused)
{
    TBV_CONFINED();
    const QString data = tbvtest::confinedRoot() + QStringLiteral("/data");
    auto local = [&](const QStringList &args) {
        return runTbvtool(QStringList{"local", args.first(), "--data", data} + args.mid(1));
    };
    ASSERT_EQ(local({"mkdir", "Canary"}).status, 0);
    for (const char *old : {"NoSuchFolder", "..", ".", "./", "Canary/..", "%2F"}) {
        const ToolRun r = local({"rename", old, "X"});
        EXPECT_EQ(r.status, 2) << old << "\n" << r.out.toStdString();
        // What failed (the name as given, also one holding "%2") and why, in words: the internal
        // code is for the log.
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("tbvtool local: rename ") + QLatin1String(old) + QStringLiteral(": ")))
            << old << "\n" << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QLatin1String("(-9987)"))) << old << "\n" << r.err.toStdString();
    }
    EXPECT_TRUE(local({"rename", "NoSuchFolder", "X"}).err.contains(QLatin1String("There is no folder \"NoSuchFolder\"")));
    EXPECT_TRUE(local({"rename", "%2F", "X"}).err.contains(QLatin1String("\"%2F\" holds an escaped \"/\"")));
    EXPECT_EQ(local({"scan"}).out, QStringLiteral("Canary\t0\n"));
    ASSERT_EQ(local({"rename", "Canary", "Bird"}).status, 0);
    EXPECT_EQ(local({"scan"}).out, QStringLiteral("Bird\t0\n"));
}

// Commands that only read make no folder: info names the data folder without making it.
TEST(ToolMistakes, InfoOnlyReads)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const ToolRun r = runTbvtool({"info"}, QString(), 60000,
                                 {{"XDG_DATA_HOME", root + "/share"}, {"XDG_CONFIG_HOME", root + "/config"}});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Application support folder: %1/share/Tamblevor Mail (not made yet)").arg(root)))
        << r.out.toStdString();
    EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString();
}

// A password in a server's URL is refused by every command before anything is opened, and is not
// printed back; a first command that fails (server down, a refused import, a refused probe) leaves
// no data folder behind, also the application's own when none was given.
TEST(ToolMistakes, PasswordsInURLsAndFailedFirstRunsLeaveNothing)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const QString noise = root + QStringLiteral("/noise.eml");
    ASSERT_TRUE(writeFileBytes(noise, QByteArray("\x8f\x01\xfe binary \x00 noise \xff", 20)));
    const QMap<QString, QString> env{{"XDG_DATA_HOME", root + "/share"}, {"XDG_CONFIG_HOME", root + "/config"}};
    const struct {
        QStringList args;
        int status;
        const char *says;
    } cases[] = {
        {{"sync", "--imap", "imaps://u:s3cr3t@127.0.0.1/", "--data", root + "/a"}, 2, "holds a password"},
        {{"sync", "--pop", "pop3s://u:s3cr3t@127.0.0.1/", "--data", root + "/a"}, 2, "holds a password"},
        {{"send", "--smtp", "smtp://u:s3cr3t@127.0.0.1:1/", "--from", "u@example.org", "--to", "x@example.org", "--text", "x"},
         2, "holds a password"},
        {{"messages", "summary", "1", "--account", "imap://u:s3cr3t@127.0.0.1/"}, 2, "holds a password"},
        {{"move", "--to", "imaps://u:s3cr3t@127.0.0.1/Archive", "--messages", "1"}, 2, "holds a password"},
        {{"compose", "--mailto", "mailto:x@example.org", "--print-record", "--to", "http://u:s3cr3t@example.org/"}, 2,
         "holds a password"},
        // The server is down: nothing was stored, so the folder made for it goes again.
        {{"sync", "--imap", "imaps://u@127.0.0.1:1/", "--data", root + "/b/c"}, 2, "127.0.0.1"},
        {{"sync", "--imap", "imaps://u@127.0.0.1:1/"}, 2, "127.0.0.1"},
        {{"testconnection", "--data", root + "/probe", "--imap", "127.0.0.1:1"}, 1, "Connection refused"},
        {{"local", "import", "--data", root + "/d", "--folder", "In", noise}, 2, "not a message"},
    };
    for (const auto &c : cases) {
        const ToolRun r = runTbvtool(c.args, QStringLiteral("secret"), 120000, env);
        const std::string what = c.args.join(u' ').toStdString();
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << what << "\n" << r.err.toStdString();
        EXPECT_FALSE((r.out + r.err).contains(QLatin1String("s3cr3t"))) << what << "\n" << r.err.toStdString();
    }
    // The browser engine's runtime folder aside (Qt makes one in the temporary folder).
    const QStringList left = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(left.filter(QRegularExpression(QStringLiteral("^(?!runtime-)"))), QStringList{QStringLiteral("noise.eml")})
        << left.join(u' ').toStdString();
}

namespace {

// Every entry under the folder with its bytes (folders as themselves).
QMap<QString, QByteArray> folderBytes(const QString &folder)
{
    QMap<QString, QByteArray> entries;
    const QDir dir(folder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QFile file(info.filePath());
        entries.insert(info.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    return entries;
}

} // namespace

// A listing reads its file and nothing else: over a damaged file or one it may not read it names
// the file and why, fails, and leaves the folder byte for byte (nothing set aside, no store made,
// no settings written).
TEST(ToolMistakes, ListingsNameADamagedFileAndLeaveTheFolderAsItIs)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const QByteArray valid = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict><key>id</key><integer>7"
                             "</integer><key>name</key><string>Thanks</string></dict></array></plist>";
    const QByteArray validDefaults = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>signatures</key><array>"
                                     "<dict><key>id</key><integer>3</integer><key>name</key><string>Work</string></dict>"
                                     "</array></dict></plist>";
    const QByteArray damagedDefaults = "<plist><dict><key>signatures";
    const QByteArray notADatabase("garbage\0\xff{{{", 12);
    const struct {
        const char *command, *verb, *file;
        QByteArray bytes;
        bool readable;
        int status;
        const char *says;
    } cases[] = {
        {"templates", "list", "templates.plist", "<plist><array><dict><key>id", true, 1, "templates.plist: "},
        {"templates", "list", "templates.plist", valid, false, 1, "templates.plist: cannot be read"},
        {"templates", "list", "templates.plist", valid, true, 0, "7\tThanks\t-"},
        {"signatures", "list", "defaults.plist", damagedDefaults, true, 1, "defaults.plist: "},
        {"signatures", "list", "defaults.plist", validDefaults, false, 1, "defaults.plist: cannot be read"},
        {"signatures", "list", "defaults.plist", validDefaults, true, 0, "3\tWork\t-"},
        {"tags", "list", "defaults.plist", damagedDefaults, true, 1, "defaults.plist: "},
        {"tags", "list", "defaults.plist", validDefaults, false, 1, "defaults.plist: cannot be read"},
        {"tags", "list", "defaults.plist", validDefaults, true, 0, "Work related messages"},
        {"accounts", nullptr, "defaults.plist", damagedDefaults, true, 1, "defaults.plist: "},
        {"accounts", nullptr, "defaults.plist", validDefaults, false, 1, "defaults.plist: cannot be read"},
        {"accounts", nullptr, "defaults.plist", validDefaults, true, 0, "Local Folders"},
        {"pipeline", "status", "messages.db", notADatabase, true, 2, "messages.db cannot be read"},
        {"pipeline", "status", "messages.db", notADatabase, false, 2, "messages.db cannot be read"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(n));
        const QString data = root + QStringLiteral("/data%1").arg(n++);
        ASSERT_TRUE(QDir().mkpath(data));
        const QString path = data + u'/' + QLatin1String(c.file);
        ASSERT_TRUE(writeFileBytes(path, c.bytes));
        if (!c.readable)
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
        const QMap<QString, QByteArray> before = folderBytes(data);
        QStringList arguments{QString::fromLatin1(c.command)};
        if (c.verb)
            arguments << QString::fromLatin1(c.verb);
        const ToolRun r = runTbvtool(arguments + QStringList{"--data", data});
        EXPECT_EQ(r.status, c.status) << r.err.toStdString();
        EXPECT_TRUE((c.status ? r.err : r.out).contains(QString::fromUtf8(c.says))) << r.out.toStdString() << r.err.toStdString();
        if (c.status)
            EXPECT_TRUE(r.err.contains(path)) << r.err.toStdString();
        EXPECT_EQ(folderBytes(data), before);
    }
}

// A command that writes the file sets the damaged one aside, says where, and writes anew.
TEST(ToolMistakes, AWritingCommandSetsADamagedFileAsideAndSaysWhere)
{
    TBV_CONFINED();
    const QString data = tbvtest::confinedRoot() + QStringLiteral("/data");
    ASSERT_TRUE(QDir().mkpath(data));
    const QByteArray damaged = "<plist><array><dict><key>id";
    ASSERT_TRUE(writeFileBytes(data + QStringLiteral("/templates.plist"), damaged));
    const QString html = tbvtest::confinedRoot() + QStringLiteral("/thanks.html");
    ASSERT_TRUE(writeFileBytes(html, "<p>Thanks</p>"));
    const ToolRun r = runTbvtool({"templates", "add", "--name", "Thanks", "--html", html, "--data", data});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList aside = QDir(data).entryList({QStringLiteral("templates.plist.*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << QDir(data).entryList().join(u' ').toStdString();
    EXPECT_TRUE(r.err.contains(data + u'/' + aside.first())) << r.err.toStdString();
    EXPECT_EQ(readFileBytes(data + u'/' + aside.first()), damaged);
    const ToolRun listed = runTbvtool({"templates", "list", "--data", data});
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains(QStringLiteral("\tThanks\t"))) << listed.out.toStdString();
}
