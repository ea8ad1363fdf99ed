// tbvtool compose against the test servers: the real compose document, offscreen, sends a new
// message with an attachment, answers a delivered message (shown as the record a send would hand
// over), saves a mailto: message as a draft, and refuses bad command lines before anything is made.
#include "app/CompositionRoot.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "models/Controllers.h"
#include "platform/MainThread.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"
#include "support/PeerSessionHelpers.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tbv;
using namespace std::chrono_literals;
namespace peers = tbv::peers;

namespace {

const char *const kOriginal = "From: Alice Example <alice@example.org>\r\n"
                              "To: tbvtest@localhost\r\n"
                              "Subject: Plans\r\nMessage-ID: <plans@example.org>\r\n"
                              "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nLet us meet on Monday.\r\n";

// How many messages of the top-level mailbox (as the layout names it) match ("all", or "subject"
// and a text).
int countOnServer(const char *mailbox, const char *subject = nullptr, const peers::Layout &layout = peers::kFlat)
{
    QStringList query{"search", "-u", peers::kUser, "mailbox", peers::serverName(layout, {QString::fromLatin1(mailbox)})};
    query << (subject ? QStringList{"subject", subject} : QStringList{"all"});
    const peers::RunResult r = peers::doveadm(layout, query);
    return r.ok ? int(QString::fromUtf8(r.output).split(u'\n', Qt::SkipEmptyParts).size()) : -1;
}

class ComposeTool : public ::testing::Test {
protected:
    // The server the account is on.
    virtual peers::Layout layout() const { return peers::kFlat; }
    // The account's settings before they are stored.
    virtual void configure(MailAccount &) {}
    void SetUp() override
    {
        ASSERT_NE(peers::imapsPort(layout()), 0) << "the test servers are not running";
        ASSERT_TRUE(peers::resetMailboxes(layout(), QString::fromLatin1(peers::kUser)).ok);
        for (const char *box : {"Sent", "Drafts", "Trash"})
            peers::doveadm(layout(), {"mailbox", "create", "-s", "-u", peers::kUser, peers::serverName(layout(), {box})});
        peers::clearSink();
        ASSERT_TRUE(peers::deliver(layout(), peers::kUser, kOriginal).ok);
        // The data folder as the application leaves it: the account stored, its Inbox read.
        resetShutdownForTesting();
        UserDefaults defaults(data.filePath(QStringLiteral("defaults.plist")));
        app::RootOptions options;
        options.dataFolder = data.path();
        options.defaults = &defaults;
        options.extraCAFile = peers::caFile();
        options.startStoredAccounts = false;
        options.overrides.passwords = std::make_shared<test::PeerPasswords>();
        app::CompositionRoot root(options);
        ASSERT_TRUE(root.start()) << root.error().toStdString();
        const test::PeerAccount peer = test::addPeerAccountWithSmtp(layout());
        ASSERT_TRUE(peer.account && peer.server);
        configure(*peer.account);
        SMTPServersController::sharedController()->save();
        MailAccountsController::sharedController()->save();
        peer.account->setSession(AccountSessionProvider::shared()->addSessionForAccount(*peer.account));
        ASSERT_TRUE(test::waitForSession([&](SessionCompletion done) { peer.account->session()->updateMailboxes(done); }));
        ASSERT_TRUE(test::waitForSession(
            [&](SessionCompletion done) { peer.account->session()->updateMessages(QStringLiteral("INBOX"), done); }));
        SQLDatabase *db = openDB(MessagesDB);
        const tbv::Ref<SQLMailbox> inbox = SQLMailbox::getMailboxForURL(UrlString(peer.account->urlString() + QStringLiteral("INBOX")), db);
        const QList<qint64> rows = inbox.get() ? SQLMessage::getMessageIDsForMailbox(inbox->uid(), db) : QList<qint64>();
        closeDB(db, true);
        ASSERT_EQ(rows.size(), 1);
        original = QString::number(rows.first());
        beginShutdown();
        root.stop();
        releaseSharedControllers();
        resetShutdownForTesting();
        attachment = data.filePath(QStringLiteral("figures.txt"));
        QFile f(attachment);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1 2 3\n");
    }
    ToolRun compose(const QStringList &arguments)
    {
        return runTbvtool(QStringList{QStringLiteral("compose"), QStringLiteral("--data"), data.path(),
                                      QStringLiteral("--ca"), peers::caFile()}
                              + arguments,
                          QString::fromLatin1(peers::kPassword), 180000);
    }
    QTemporaryDir data;
    QString original; // the delivered message's row in the data folder
    QString attachment;
};

TEST_F(ComposeTool, ANewMessageWithAnAttachmentIsSentAndCopiedToSent)
{
    const ToolRun r = compose({"--new", "--to", "Reader <reader@example.org>", "--cc", "copy@example.org", "--subject",
                               "From the tool", "--text", "Typed by the tool.", "--attach", attachment, "--send"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.trimmed(), QStringLiteral("sent"));
    const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    EXPECT_EQ(sink.first().mailFrom, QStringLiteral("tbvtest@localhost")) << "the account that can send";
    EXPECT_EQ(sink.first().rcptTos, (QStringList{"reader@example.org", "copy@example.org"}));
    const QByteArray &text = sink.first().data;
    EXPECT_TRUE(text.contains("Subject: From the tool")) << text.constData();
    EXPECT_TRUE(text.contains("Typed by the tool.")) << text.constData();
    EXPECT_TRUE(text.contains("figures.txt")) << text.constData();
    EXPECT_TRUE(test::pumpUntil([] { return countOnServer("Sent", "From the tool") == 1; }, 20s));
}

TEST_F(ComposeTool, AReplyShowsItsRecordWithTheAnswersAddressesAndThread)
{
    const ToolRun r = compose({"--reply", original, "--text", "Monday suits me.", "--print-record"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonObject record = QJsonDocument::fromJson(r.out.toUtf8()).object();
    ASSERT_FALSE(record.isEmpty()) << r.out.toStdString();
    EXPECT_EQ(record.value("subjectString").toString(), QStringLiteral("Re: Plans"));
    EXPECT_EQ(record.value("toAddrs").toString(), QStringLiteral("Alice Example <alice@example.org>"));
    EXPECT_EQ(record.value("inReplyTo").toString(), QStringLiteral("<plans@example.org>"));
    EXPECT_TRUE(record.value("bodyHTMLString").toString().contains(QStringLiteral("Monday suits me.")));
    EXPECT_TRUE(record.value("bodyHTMLString").toString().contains(QStringLiteral("Let us meet on Monday.")));
    EXPECT_TRUE(peers::sinkMessages().isEmpty()) << "nothing was sent";
}

TEST_F(ComposeTool, AMailtoMessageIsSavedAsADraftAndItsRowPrinted)
{
    const ToolRun r = compose({"--mailto", "mailto:list@example.org?subject=Drafted%20by%20the%20tool&body=Hello", "--save-draft"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    bool ok = false;
    EXPECT_GT(r.out.trimmed().toLongLong(&ok), 0) << r.out.toStdString();
    EXPECT_TRUE(ok);
    EXPECT_EQ(countOnServer("Drafts", "Drafted by the tool"), 1);
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

// A draft saved while the data folder's disk is full (a small tmpfs in a private mount namespace,
// filled up after the data folder was copied in): the server takes the copy, this computer cannot
// store it, and the tool says so with the disk's reason and fails; one copy is on the server. Where
// the store cannot be opened at all, the tool fails before saving anything.
TEST_F(ComposeTool, ADraftSavedOnAFullDiskIsReportedAndLeftOnceOnTheServer)
{
    QTemporaryDir mount;
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=8m tmpfs \"$0\" || exit 99; D=\"$1\"; shift; cp -a \"$D/.\" \"$0/data\" || exit 98; "
        "dd if=/dev/zero of=\"$0/filler\" bs=4k 2>/dev/null; \"$@\" --data \"$0/data\"; rc=$?; "
        "for f in \"$0\"/data/*.db; do echo \"size $(stat -c %s \"$f\") $f\"; done; exit $rc");
    const ToolRun r = runShellOnSmallDisk(
        script, mount.path(),
        {data.path(), tbv::test::tbvtoolPath(), QStringLiteral("compose"), QStringLiteral("--ca"), peers::caFile(),
         QStringLiteral("--new"), QStringLiteral("--subject"), QStringLiteral("Saved on a full disk"), QStringLiteral("--text"),
         QStringLiteral("Kept on the server."), QStringLiteral("--save-draft")},
        QString::fromLatin1(peers::kPassword));
    const QString &out = r.out, &err = r.err;
    if (r.status == tbvtest::kNoSmallDisk)
        GTEST_SKIP() << "no tmpfs could be mounted: " << err.toStdString();
    EXPECT_EQ(r.status, 2) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(err.contains(QLatin1String("no space left on the disk holding"))) << err.toStdString();
    EXPECT_FALSE(out.contains(QLatin1String("size 0 "))) << "a database was left empty: " << out.toStdString();
    EXPECT_FALSE(err.contains(QLatin1String("A new database will be created"))) << err.toStdString();
    if (err.contains(QLatin1String("cannot open the databases"))) {
        // A store that writes ahead cannot even be opened without room for its shared index: the
        // tool stops before it saves anything anywhere.
        EXPECT_EQ(countOnServer("Drafts", "Saved on a full disk"), 0);
        return;
    }
    EXPECT_TRUE(err.contains(QLatin1String("The draft is on the server, but this computer could not store it.")))
        << err.toStdString();
    EXPECT_EQ(countOnServer("Drafts", "Saved on a full disk"), 1);
}

// Both servers: the draft and the Sent copy land in the folders the server keeps them in
// ("INBOX.Drafts" and "INBOX.Sent" under a personal namespace), and nowhere else.
class ComposeToolLayouts : public ComposeTool, public ::testing::WithParamInterface<peers::Layout> {
protected:
    peers::Layout layout() const override { return GetParam(); }
};

TEST_P(ComposeToolLayouts, ADraftAndASentCopyLandInTheServersOwnFolders)
{
    ToolRun r = compose({"--new", "--to", "reader@example.org", "--subject", "Layout draft", "--text", "Kept.", "--save-draft"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(countOnServer("Drafts", "Layout draft", layout()), 1);
    r = compose({"--new", "--to", "reader@example.org", "--subject", "Layout sent", "--text", "Gone.", "--send"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(peers::waitForSinkMessages(1).size(), 1);
    EXPECT_TRUE(test::pumpUntil([this] { return countOnServer("Sent", "Layout sent", layout()) == 1; }, 20s));
    const QByteArray listed = peers::doveadm(layout(), {"mailbox", "list", "-u", peers::kUser}).output;
    EXPECT_EQ(listed.count('\n'), 4) << "INBOX, Drafts, Sent and Trash only:\n" << listed.constData();
}

// Drafts set by the user to a folder the server refuses (outside its personal namespace): the save
// fails naming that folder and what the server said, not an error number.
class ComposeToolRefusedSave : public ComposeTool {
protected:
    peers::Layout layout() const override { return peers::kNamespace; }
    void configure(MailAccount &account) override
    {
        account.setSpecialFolderAssignments({{QStringLiteral("Drafts"), account.urlString() + QStringLiteral("Outside")}});
    }
};

TEST_F(ComposeToolRefusedSave, TheRefusalNamesTheFolderAndTheServersWords)
{
    const ToolRun r = compose({"--new", "--to", "reader@example.org", "--subject", "Nowhere", "--text", "Lost?", "--save-draft"});
    EXPECT_EQ(r.status, 2) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("not saved: "))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QLatin1String("\"Outside\": "))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QLatin1String("(error: "))) << r.err.toStdString();
    EXPECT_EQ(countOnServer("Drafts", "Nowhere", layout()), 0);
}

INSTANTIATE_TEST_SUITE_P(BothServers, ComposeToolLayouts, ::testing::Values(peers::kFlat, peers::kNamespace),
                         [](const ::testing::TestParamInfo<peers::Layout> &info) { return std::string(info.param.name); });

TEST_F(ComposeTool, BadCommandLinesAreRefusedBeforeAnythingIsMade)
{
    const struct {
        QStringList arguments;
        const char *says;
    } cases[] = {
        {{"--send"}, "give one of --new"},
        {{"--new", "--reply", "1", "--send"}, "give one of --new"},
        {{"--new"}, "give one of --send"},
        {{"--new", "--send", "--save-draft"}, "give one of --send"},
        {{"--reply", "0", "--send"}, "--reply wants a message row id"},
        {{"--mailto", "http://example.org/", "--send"}, "--mailto wants a mailto: URL"},
        {{"--new", "--attach", "/nonexistent/file", "--send"}, "cannot read the attachment"},
        {{"--new", "--template", "x", "--send"}, "--template wants"},
        {{"--reply", "999999", "--print-record"}, "there is no message 999999"},
        {{"--new", "--template", "12345", "--print-record"}, "there is no template 12345"},
        {{"--new", "--send"}, "no recipient"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ToolRun r = compose(c.arguments);
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
    }
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
    EXPECT_EQ(countOnServer("Drafts"), 0);
}

} // namespace
