// Folders named on both test dovecots: one keeps a user's folders at the top level, the other under
// the personal namespace "INBOX." (as many hosted servers do). Marks, copies and moves made with
// tbvtool right after a sync reach the server in folders below the top level, both ways, and a copy
// into a folder that does not exist yet creates it where the server keeps folders.
#include "support/Peers.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace peers = tbv::peers;
using peers::Layout;

namespace {

QByteArray message(const QString &subject)
{
    return QStringLiteral("From: a@example.com\r\nTo: tbvtest@localhost\r\nSubject: %1\r\nMessage-ID: <%1@layouts.example>\r\n"
                          "\r\nbody of %1\r\n")
        .arg(subject)
        .toUtf8();
}

struct Row {
    qint64 id = 0;
    qint64 flags = 0;
    QString mailboxURL;
};

// The stored row of the message with this subject.
Row rowOf(const QString &data, const QString &subject)
{
    Row row;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(data + QStringLiteral("/messages.db")).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        const char *sql = "select m.ROWID, m.flags, b.url from messages m join subjects s on s.ROWID = m.subject_id "
                          "join mailboxes b on b.ROWID = m.mailbox_id where s.subject = ?";
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK) {
            const QByteArray text = subject.toUtf8();
            sqlite3_bind_text(s, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(s) == SQLITE_ROW)
                row = {sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1),
                       QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 2)))};
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return row;
}

class FolderLayouts : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override
    {
        layout = GetParam();
        ASSERT_NE(peers::imapsPort(layout), 0) << "the test servers are not running";
        ASSERT_TRUE(peers::resetMailboxes(layout, user).ok);
        url = QStringLiteral("imaps://%1@localhost:%2/").arg(user).arg(peers::imapsPort(layout));
    }

    QString serverName(const QStringList &levels) const { return peers::serverName(layout, levels); }
    QString mailboxURL(const QStringList &levels) const { return url + peers::folderPath(layout, levels); }
    // The subjects the server holds in a mailbox, with their flags ("Subject \Seen ...").
    QString onServer(const QStringList &levels) const
    {
        const auto r = peers::doveadm(layout, {"fetch", "-u", user, "hdr.subject flags", "mailbox", serverName(levels), "all"});
        return QString::fromUtf8(r.output);
    }
    ToolRun tool(const QStringList &args) const
    {
        return runTbvtool(args + QStringList{"--data", data.path(), "--ca", peers::caFile()},
                          QString::fromLatin1(peers::kPassword), 120000);
    }
    QString id(const QString &subject) const { return QString::number(rowOf(data.path(), subject).id); }

    Layout layout = peers::kFlat;
    const QString user = QString::fromLatin1(peers::kUser);
    QString url;
    QTemporaryDir data;
};

TEST_P(FolderLayouts, MarksCopiesAndMovesReachTheServerBelowTheTopLevel)
{
    const QStringList work{"Work", "Projects"};
    const QStringList archive{"Archive"};
    for (const char *subject : {"First", "Second"})
        ASSERT_TRUE(peers::deliver(layout, user, message(QString::fromLatin1(subject)), serverName(work)).ok);
    ASSERT_TRUE(peers::deliver(layout, user, message(QStringLiteral("Third"))).ok);
    ASSERT_TRUE(peers::deliver(layout, user, message(QStringLiteral("Kept")), serverName(archive)).ok);
    const ToolRun synced = tool({"sync", "--imap", url});
    ASSERT_EQ(synced.status, 0) << synced.err.toStdString();
    const QString stored = rowOf(data.path(), QStringLiteral("First")).mailboxURL;
    ASSERT_TRUE(stored.endsWith(u'/' + peers::folderPath(layout, work))) << stored.toStdString();

    // Marks: the first command of the run names a folder two levels down.
    ToolRun r = tool({"messages", "mark", "--read", id("First"), "--account", url});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    r = tool({"messages", "mark", "--answered", id("First"), "--account", url});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(onServer(work).contains(QRegularExpression(QStringLiteral("First\\s+flags: (\\\\Answered \\\\Seen|\\\\Seen \\\\Answered)"))))
        << onServer(work).toStdString();

    // Copy out of the deep folder, move into it, move out of it, copy into a folder not there yet.
    const struct {
        const char *command;
        const char *subject;
        QStringList to;
    } steps[] = {
        {"copy", "Second", archive},
        {"move", "Third", work},
        {"move", "First", {"INBOX"}},
        {"copy", "Kept", {"Fresh", "Folder"}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.command) + " " + step.subject);
        r = tool({step.command, "--to", mailboxURL(step.to), "--messages", id(QString::fromLatin1(step.subject)), "--account", url});
        EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("done 1 failed 0\n")) << r.err.toStdString();
    }
    EXPECT_TRUE(onServer(archive).contains(QLatin1String("Second"))) << onServer(archive).toStdString();
    EXPECT_TRUE(onServer(work).contains(QLatin1String("Second"))) << "a copy leaves the original";
    EXPECT_TRUE(onServer(work).contains(QLatin1String("Third"))) << onServer(work).toStdString();
    EXPECT_FALSE(onServer({"INBOX"}).contains(QLatin1String("Third"))) << onServer({"INBOX"}).toStdString();
    EXPECT_TRUE(onServer({"INBOX"}).contains(QLatin1String("First"))) << onServer({"INBOX"}).toStdString();
    EXPECT_FALSE(onServer(work).contains(QLatin1String("First"))) << onServer(work).toStdString();
    EXPECT_TRUE(onServer({"Fresh", "Folder"}).contains(QLatin1String("Kept")))
        << peers::doveadm(layout, {"mailbox", "list", "-u", user}).output.toStdString();
}

// A mark, copy or move the server refuses (its folder was deleted by another client meanwhile) is
// not reported as done: the tool fails naming the message and the server's words, and the row
// keeps its marks.
TEST_P(FolderLayouts, ARefusedMarkIsReportedWithTheServersTextAndTheRowIsKept)
{
    const QStringList gone{"Gone", "Soon"};
    ASSERT_TRUE(peers::deliver(layout, user, message(QStringLiteral("Orphan")), serverName(gone)).ok);
    const ToolRun synced = tool({"sync", "--imap", url});
    ASSERT_EQ(synced.status, 0) << synced.err.toStdString();
    const Row before = rowOf(data.path(), QStringLiteral("Orphan"));
    ASSERT_GT(before.id, 0);
    ASSERT_TRUE(peers::doveadm(layout, {"mailbox", "delete", "-u", user, serverName(gone)}).ok);

    const ToolRun r = tool({"messages", "mark", "--read", QString::number(before.id), "--account", url});
    EXPECT_EQ(r.status, 1) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("message %1 was not marked: ").arg(before.id))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("Mailbox doesn't exist")) || r.err.contains(QLatin1String("Mailbox was deleted under us")))
        << "the server's words: " << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("%1\tunread\t-\n").arg(before.id));
    EXPECT_EQ(rowOf(data.path(), QStringLiteral("Orphan")).flags, before.flags);

    // A copy out of the deleted folder names the message and the server's words (the run's folder
    // listing then drops the row, as the server no longer has the folder).
    const ToolRun refused = tool({"copy", "--to", mailboxURL({"INBOX"}), "--messages", QString::number(before.id), "--account", url});
    EXPECT_EQ(refused.status, 1) << refused.out.toStdString();
    EXPECT_EQ(refused.out, QStringLiteral("done 0 failed 1\n"));
    EXPECT_TRUE(refused.err.contains(QStringLiteral("message %1 was not copied: ").arg(before.id))) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QLatin1String("Mailbox doesn't exist"))
                || refused.err.contains(QLatin1String("Mailbox was deleted under us")))
        << refused.err.toStdString();
    EXPECT_FALSE(refused.err.contains(QLatin1String("1 of 1 failed"))) << refused.err.toStdString();
    EXPECT_FALSE(onServer({"INBOX"}).contains(QLatin1String("Orphan")));

    // A refused login names the account as the command line gave it, scheme and port included.
    const ToolRun login = runTbvtool({"sync", "--imap", url, "--data", data.path(), "--ca", peers::caFile()},
                                     QStringLiteral("not the password"), 120000);
    EXPECT_NE(login.status, 0);
    EXPECT_TRUE(login.err.contains(url)) << login.err.toStdString();
    EXPECT_FALSE(login.err.contains(QStringLiteral("imap://%1@localhost/").arg(user))) << login.err.toStdString();
}

// A copy or move into a folder the server refuses: one the user may not put messages in (the
// server's rights list says so), and one whose name the server calls invalid. The tool fails naming
// each message with the server's words, and the messages stay where they were, on the server and
// in their rows.
TEST_P(FolderLayouts, ARefusedCopyOrMoveNamesEachMessageWithTheServersWords)
{
    const QStringList locked{"Locked"};
    ASSERT_TRUE(peers::doveadm(layout, {"mailbox", "create", "-s", "-u", user, serverName(locked)}).ok);
    // Every right but the one to put messages in.
    const peers::RunResult rights = peers::doveadm(layout, {"acl", "set", "-u", user, serverName(locked), "owner", "lookup", "read",
                                                            "write", "write-seen", "write-deleted", "expunge", "create", "delete", "admin"});
    ASSERT_TRUE(rights.ok) << rights.error.toStdString();
    const QStringList subjects{"Stays", "Stays too"};
    for (const QString &subject : subjects)
        ASSERT_TRUE(peers::deliver(layout, user, message(subject)).ok);
    const ToolRun synced = tool({"sync", "--imap", url});
    ASSERT_EQ(synced.status, 0) << synced.err.toStdString();
    const QString inboxURL = rowOf(data.path(), subjects[0]).mailboxURL;
    const QStringList ids{id(subjects[0]), id(subjects[1])};

    const struct {
        const char *command;
        QStringList to;
        const char *verb;
        const char *serverWords;
    } cases[] = {
        {"move", locked, "moved", "Permission denied"},
        {"copy", locked, "copied", "Permission denied"},
        {"move", {"~Refused"}, "moved", "Invalid mailbox name"},
        {"copy", {"~Refused"}, "copied", "Invalid mailbox name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " to " + c.to.join('/').toStdString());
        const ToolRun r = tool(QStringList{c.command, "--to", mailboxURL(c.to), "--messages"} + ids + QStringList{"--account", url});
        EXPECT_EQ(r.status, 1) << r.out.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("done 0 failed 2\n"));
        for (const QString &row : ids)
            EXPECT_TRUE(r.err.contains(QStringLiteral("message %1 was not %2: ").arg(row, QLatin1String(c.verb)))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1String(c.serverWords)), 2) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QLatin1String(" failed (-99"))) << r.err.toStdString();
        // A folder out of reach is named in the account as the command line named it.
        EXPECT_FALSE(r.err.contains(QStringLiteral("imap://%1@localhost/").arg(user))) << r.err.toStdString();
        for (const QString &subject : subjects)
            EXPECT_EQ(rowOf(data.path(), subject).mailboxURL, inboxURL);
    }
    EXPECT_EQ(onServer({"INBOX"}).count(QLatin1String("Stays")), 2) << onServer({"INBOX"}).toStdString();
    EXPECT_FALSE(onServer(locked).contains(QLatin1String("Stays"))) << onServer(locked).toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothServers, FolderLayouts, ::testing::Values(peers::kFlat, peers::kNamespace),
                         [](const ::testing::TestParamInfo<Layout> &info) { return std::string(info.param.name); });

} // namespace
