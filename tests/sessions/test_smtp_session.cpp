// The SMTP session against the test servers: a send over STARTTLS with a login and its copy in an
// IMAP Sent mailbox, a refused recipient, a message for nobody, and a redirect of a stored message;
// the same sends over the in-memory store.
#include "support/EventLoop.h"
#include "support/PeerSessionHelpers.h"
#include "support/MemoryStore.h"
#include "support/Peers.h"
#include "support/ScriptedSmtpServer.h"
#include "support/SmtpPeerRoot.h"

#include "app/CompositionRoot.h"
#include "cclient-ext/CClientConversions.h"
#include "cclient-ext/TlsTrust.h"
#include "core/AccountTypes.h"
#include "core/ApplicationServices.h"
#include "core/MailFlags.h"
#include "database/InitMailDBs.h"
#include "database/MessageCacheService.h"
#include "database/RecipientStore.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"
#include "sessions/AccountSessions.h"
#include "sessions/CClientSMTPSession.h"
#include "sessions/IMAPSession.h"
#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

using namespace tbv;
using namespace tbv::sessions;
namespace peers = tbv::peers;

namespace {

// Cache folders below one root, as the message cache lays them out for these tests.
class FolderCache : public MessageCacheService {
public:
    explicit FolderCache(QString root) : m_root(std::move(root)) {}
    // Nothing here needs a lock: the only state is the root path, which is set once in the
    // constructor.
    void lock() override {}
    void unlock() override {}
    QString cacheFolderPathForMailbox(const QString &url) override
    {
        // Hex turns the slashes and colons of a URL into a plain name of one path level, and
        // different URLs get different folders. "INBOX" alone would become 494e424f58. Tests that
        // place a message file ask this same method for the folder, so they and the session agree
        // on it.
        return m_root + u'/' + QString::fromLatin1(url.toUtf8().toHex());
    }
    // No file path is offered here; the redirect tests build the file name below the mailbox
    // folder themselves.
    QString cacheFileForMessage(qint64, const QString &, const QString &) override { return {}; }
    void deleteCacheFileForMessage(qint64, const QString &, const QString &) override {}

private:
    QString m_root;
};

// Each test gets its own peer root, account and running session. A test pushes commands into the
// session and then looks at the results from outside: what the sink received, what the IMAP
// mailboxes hold, and which rows and flags the database has. Tests that need another password,
// server or store end this session and put their own in its place.
class SmtpSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cache is replaced through the options callback, which reads peer.data for its path,
        // so the folder has to be known by the time start calls it.
        peer.start([this](app::RootOptions &options) {
            options.overrides.messageCache = std::make_shared<FolderCache>(peer.data.filePath("cache"));
        });
        // A fatal assertion inside start only returns from start itself. Without this check the
        // lines below would go on with a server that may never have been set.
        if (HasFatalFailure())
            return;
        server = peer.server;
        account = peer.account;
        session = std::make_shared<CClientSMTPSession>(server->urlString(), QString::fromLatin1(peers::kPassword));
        session->startSession();
    }

    void TearDown() override
    {
        // TearDown runs even when SetUp gave up early, and one test resets the session itself, so
        // the pointer can be null here.
        if (session)
            session->sessionWillTerminate(true);
        // The session is ended and released first, then the account and server, and the peer they
        // belong to is stopped last.
        session.reset();
        account.reset();
        server.reset();
        peer.stop();
    }

    QVariantMap message(const QString &to, const QString &bcc = QString()) const
    {
        // The subject is fixed because the tests search the mailboxes for "Greetings" to tell
        // whether a copy was made.
        return peer.message(to, QStringLiteral("Greetings"), bcc);
    }

    TaskCommandRef run(const QString &name, const QVariantMap &parameters)
    {
        TaskCommandRef command = TaskCommand::createWithCommand(name, parameters);
        session->pushCommand(command);
        // The wait pumps the event loop instead of blocking it. A timeout is recorded as a failure
        // but does not stop the test: the command is returned unfinished, and the caller's checks
        // then run on it as it is.
        EXPECT_TRUE(test::pumpUntil([&] { return command->completed(); }, std::chrono::seconds(90)));
        return command;
    }

    // Flags and text of every message in the user's mailbox.
    QByteArray mailboxContents(const QString &mailbox)
    {
        // The mailbox is read with the server's own tool, so the result does not depend on the
        // IMAP code of the program under test.
        return peers::doveadm({"fetch", "-u", peers::kUser, "flags text", "mailbox", mailbox, "all"}).output;
    }

    // Writes only a database row; the server has no such message. That is enough for a redirect,
    // which takes its text from a cache file, but a reply test needs serverMessage instead.
    // Returns 0 when no row was made.
    qint64 storedMessage(const QString &messageID)
    {
        SQLDatabase *db = openDB(MessagesDB);
        auto mailbox = SQLMailbox::createMailbox(UrlString(account->urlString() + "INBOX"), 42, 0, db);
        auto m = SQLMessage::initMessage({
            .messageID = tbvNSStringCClientAdditions::stringWithMessageID(messageID.toUtf8().constData()),
            .sender = "a@example.com", .subject = "Original", .to = "tbvtest@localhost",
            .dateSent = QDateTime::currentDateTimeUtc(), .dateReceived = QDateTime::currentDateTimeUtc(),
            .size = 100}, mailbox->uid(), QString(), QString(), db);
        closeDB(db, false);
        return m.get() ? m->uid() : 0;
    }

    // A message the server has, stored by a sync of the account's Inbox: a row the server lacks is
    // removed by the first sync the account makes, which a copy into Sent may start.
    qint64 serverMessage(const QString &messageID)
    {
        // The Message-ID line is the link between the delivered text and the row looked up at the
        // end of this method.
        const QByteArray text = "From: a@example.com\r\nTo: tbvtest@localhost\r\nSubject: Original\r\nMessage-ID: "
                                + messageID.toUtf8() + "\r\n\r\nHello\r\n";
        // Each step that fails returns 0, which no stored row has as its id, so callers stop at
        // their ASSERT_GT.
        if (!peers::deliver(QString::fromLatin1(peers::kUser), text).ok)
            return 0;
        // This takes the session already registered for the account and does not make a second
        // one. The cast gives null when there is none or it is of another type.
        const auto imap = std::dynamic_pointer_cast<IMAPSession>(AccountSession::sessionForURL(account->urlString()));
        if (!imap)
            return 0;
        // The two commands are waited for one after the other, so the mailbox list is complete
        // before INBOX is synced.
        const TaskCommandRef folders = imap->updateMailboxes();
        if (!test::pumpUntil([&] { return folders->completed(); }, std::chrono::seconds(90)))
            return 0;
        const TaskCommandRef inbox = imap->updateMessages(QStringLiteral("INBOX"), true);
        if (!test::pumpUntil([&] { return inbox->completed(); }, std::chrono::seconds(90)))
            return 0;
        SQLDatabase *db = openDB(MessagesDB);
        // The id goes through the same conversion that storedMessage uses for its rows, so the
        // query compares like with like and not the raw header text.
        const QList<tbv::Ref<SQLMessage>> found = SQLMessage::getMessagesMatchingQueryString(
            QStringLiteral("messages.message_id = ?"),
            {tbvNSStringCClientAdditions::stringWithMessageID(messageID.toUtf8().constData())}, QString(), 1, db);
        closeDB(db, false);
        return found.isEmpty() ? 0 : found.first()->uid();
    }

    // A row gone (a sync removed it) is a failure of the test, not a crash of the whole program.
    quint64 flagsOf(qint64 uid)
    {
        SQLDatabase *db = openDB(MessagesDB);
        const auto message = SQLMessage::getObjectWithUID(uid, db);
        closeDB(db, false);
        if (!message) {
            // The 0 returned next would satisfy a test that expects a flag to be clear, so the
            // missing row has to be recorded as a failure of its own.
            ADD_FAILURE() << "message row " << uid << " is gone";
            return 0;
        }
        return message->flags();
    }

    test::SmtpPeerRoot peer;
    SMTPServerPtr server;
    MailAccountPtr account;
    std::shared_ptr<CClientSMTPSession> session;
};

} // namespace

TEST_F(SmtpSessionTest, SendsOverStartTlsWithLoginAndCopiesToSentWithoutBcc)
{
    const qint64 original = serverMessage("<orig@example.com>");
    ASSERT_GT(original, 0);
    QVariantMap p = message("Friend <friend@example.org>", "hidden@example.net");
    p["inReplyTo"] = "<orig@example.com>";
    const TaskCommandRef send = run("send", p);
    EXPECT_EQ(send->error(), 0) << send->errorMessage().toStdString();
    EXPECT_TRUE(send->response().value("sendSuccessful").toBool());

    // Waits for the message, since the sink may list it a little later than the command completes.
    const auto sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    EXPECT_EQ(sink[0].authUser, peers::kUser);
    EXPECT_TRUE(sink[0].tls);
    EXPECT_EQ(sink[0].mailFrom, "tbvtest@localhost");
    // The envelope carries the bare addresses, without the display name, and includes the Bcc
    // recipient. The header must not name that recipient, which the next check covers.
    EXPECT_EQ(sink[0].rcptTos, (QStringList{"friend@example.org", "hidden@example.net"}));
    EXPECT_FALSE(sink[0].data.contains("hidden@"));
    // MIME type names do not depend on case, so either spelling is accepted.
    EXPECT_TRUE(sink[0].data.contains("Content-Type: multipart/alternative") || sink[0].data.contains("MULTIPART/ALTERNATIVE"))
        << sink[0].data.constData();

    const QByteArray sent = mailboxContents("Sent");
    // The copy is stored as already read, and like the sent text it does not reveal the Bcc
    // address.
    EXPECT_TRUE(sent.contains("\\Seen")) << sent.constData();
    EXPECT_TRUE(sent.contains("Subject: Greetings"));
    EXPECT_FALSE(sent.contains("hidden@"));

    // The reply names the original only by its Message-ID in inReplyTo; this shows that the row
    // was found from it and marked.
    EXPECT_TRUE(flagsOf(original) & 0x8);
    SQLDatabase *db = openDB(MessagesDB);
    auto recipient = RecipientStore::findRecipientWithAddress("hidden@example.net", "", db);
    closeDB(db, false);
    ASSERT_TRUE(recipient);
    // The Bcc address is recorded among the known recipients although neither the message nor its
    // copy shows it.
    EXPECT_TRUE(recipient->flags() & 0x02);

    // A second send through the same session opens a new connection.
    const TaskCommandRef again = run("send", message("friend@example.org"));
    EXPECT_EQ(again->error(), 0) << again->errorMessage().toStdString();
    EXPECT_EQ(peers::waitForSinkMessages(2).size(), 2);
}

// No one answers the password prompt here: the refused password is not sent a second time.
TEST_F(SmtpSessionTest, AWrongPasswordIsTriedOnceAndTheSendFails)
{
    // The password is given to the constructor, so trying another one takes a new session. The
    // fixture's session is ended before it is replaced.
    session->sessionWillTerminate(true);
    session = std::make_shared<CClientSMTPSession>(server->urlString(), QStringLiteral("not the password"));
    session->startSession();
    const TaskCommandRef c = run("send", message("ann@example.org"));
    EXPECT_NE(c->error(), 0);
    // Exactly one failure means that the login was tried, and that it was not repeated with the
    // same password.
    EXPECT_EQ(peers::sinkAuthFailures().size(), 1) << peers::sinkAuthFailures().join(u'|').toStdString();
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

TEST_F(SmtpSessionTest, RefusedRecipientLeavesNoCopyNoRecordsNoAnsweredMark)
{
    const qint64 original = serverMessage("<orig2@example.com>");
    ASSERT_GT(original, 0);
    QVariantMap p = message("reject-me@example.org");
    p["inReplyTo"] = "<orig2@example.com>";
    const TaskCommandRef send = run("send", p);
    EXPECT_EQ(send->error(), kErrorServerRefused);
    EXPECT_FALSE(send->response().value("sendSuccessful").toBool());
    EXPECT_EQ(send->errorMessage(), QStringLiteral("550 5.1.1 Recipient rejected")); // the server's own line
    // The mark on the original, the copy in Sent and the recipient record all belong to a send the
    // server accepted, so a refusal must leave none of them.
    EXPECT_FALSE(flagsOf(original) & 0x8);
    EXPECT_FALSE(mailboxContents("Sent").contains("Greetings"));
    SQLDatabase *db = openDB(MessagesDB);
    EXPECT_FALSE(RecipientStore::findRecipientWithAddress("reject-me@example.org", "", db));
    closeDB(db, false);
}

// A step of a send that the server refuses, for now (4xx) or for good (5xx), ends the send with the
// server's own words, and nothing goes on after it: the scripted server would take the message
// after a refused MAIL FROM, as lenient servers do.
TEST_F(SmtpSessionTest, ARefusalAtAnyStepIsNotSentWithTheServersWords)
{
    using Step = test::ScriptedSmtpServer::Step;
    // Each row holds one step of the SMTP dialogue with a temporary and a permanent refusal for
    // it. The texts differ from row to row, so an error message shows which refusal it came from.
    const struct {
        Step step;
        const char *temporary;
        const char *permanent;
    } steps[] = {
        {Step::Greeting, "421 4.3.2 Busy, come back later", "554 5.3.2 No service for you"},
        {Step::Ehlo, "421 4.3.0 Hello refused for now", "550 5.7.0 Hello refused"},
        {Step::Auth, "454 4.7.0 Logins are off for now", "535 5.7.8 Credentials refused"},
        {Step::Mail, "451 4.3.0 Sender deferred", "550 5.7.1 Sender refused"},
        {Step::Rcpt, "450 4.2.1 Mailbox busy", "553 5.1.3 No such mailbox"},
        {Step::Data, "451 4.3.0 No data for now", "554 5.5.0 No data here"},
        {Step::EndOfData, "452 4.3.1 Out of room", "554 5.7.1 Message refused"},
    };
    // The number is raised before each use, so the 7 steps with 2 refusals each get the ids 501 to
    // 514. The same id goes into the server and into the message, which ties each send to the
    // scripted server of its own round.
    int id = 500;
    for (const auto &step : steps) {
        for (const char *refusal : {step.temporary, step.permanent}) {
            SCOPED_TRACE(refusal);
            // A fresh server for each refusal starts with nothing received, so the counts below
            // belong to this one send.
            test::ScriptedSmtpServer scripted(step.step, refusal);
            const SMTPServerPtr outgoing = SMTPServer::smtpServerWithUsername(
                QString::fromLatin1(peers::kUser), std::nullopt, QStringLiteral("127.0.0.1"), scripted.port(),
                kSecurityNone, true, ++id, true);
            session->sessionWillTerminate(true);
            session = std::make_shared<CClientSMTPSession>(outgoing->urlString(), QString::fromLatin1(peers::kPassword));
            session->startSession();
            QVariantMap p = message("friend@example.org");
            p.insert(kKeySMTPServerID, id);
            const TaskCommandRef send = run("send", p);
            EXPECT_NE(send->error(), 0);
            EXPECT_FALSE(send->response().value("sendSuccessful").toBool());
            // Cuts the three-digit code and the space after it: "550 5.7.1 Sender refused" becomes
            // "5.7.1 Sender refused". The message may therefore word the code in its own way but
            // has to keep the server's text.
            const QString words = QString::fromLatin1(refusal).mid(4);
            EXPECT_TRUE(send->errorMessage().contains(words)) << send->errorMessage().toStdString();
            EXPECT_EQ(scripted.messagesTaken(), 0);
            // Only a refused MAIL FROM is checked for a DATA that follows it; for the other steps
            // the count of messages taken has to do.
            if (step.step == Step::Mail) {
                EXPECT_FALSE(scripted.received("DATA"));
            }
        }
    }
    EXPECT_FALSE(mailboxContents("Sent").contains("Greetings")) << "nothing sent is copied";
}

TEST_F(SmtpSessionTest, MessageForNobodyFailsBeforeConnecting)
{
    // The third value is valid address syntax, a group with no members. It is not blank and yet
    // yields no recipient, so a test for an empty string alone would miss it.
    for (const char *to : {"", "  ", "undisclosed:;"}) {
        const TaskCommandRef send = run("send", message(QString::fromLatin1(to)));
        EXPECT_EQ(send->error(), kErrorMissingParameter) << to;
    }
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
    // Here there is a recipient but no message content, so the send gets past the recipient check
    // and fails while the message is built.
    const TaskCommandRef noBody = run("send", {{"accountID", 42}, {"toAddrs", "a@example.org"}});
    EXPECT_EQ(noBody->error(), kErrorBuildFailed);
    const TaskCommandRef noServer = run("open", {{"accountID", 999}});
    EXPECT_EQ(noServer->error(), kErrorNoOutgoingServer);
    // The same command with the fixture's account succeeds, so the error above comes from the
    // unknown account 999.
    const TaskCommandRef open = run("open", {{"accountID", 42}});
    EXPECT_EQ(open->error(), 0) << open->errorMessage().toStdString();
}

TEST_F(SmtpSessionTest, ARecipientListOf200KilobytesReachesTheServer)
{
    QStringList recipients;
    int length = 0;
    // The 2 counts the ", " that join puts between entries. Entry 0 is 51 characters long and adds
    // 53; from entry 1000 on each adds 59. The sum passes 204800 with the 3509th entry, so the
    // last number is 3508.
    for (int i = 0; length < 200 * 1024; ++i) {
        recipients << QStringLiteral("Recipient Number %1 <recipient.number.%1@example.org>").arg(i);
        length += recipients.last().size() + 2;
    }
    const TaskCommandRef send = run("send", message(recipients.join(QStringLiteral(", "))));
    ASSERT_EQ(send->error(), 0) << send->errorMessage().toStdString();
    const auto sink = peers::waitForSinkMessages(1, 60000);
    ASSERT_EQ(sink.size(), 1);
    // A fatal check, because the next line takes the last element and expects it to match the last
    // recipient made.
    ASSERT_EQ(sink[0].rcptTos.size(), recipients.size());
    EXPECT_EQ(sink[0].rcptTos.last(), QStringLiteral("recipient.number.%1@example.org").arg(recipients.size() - 1));
    // Every address is in the To header; no line of it is longer than the 998 characters allowed.
    const QByteArray header = sink[0].data.left(sink[0].data.indexOf("\r\n\r\n"));
    // Splitting at the line feed leaves the carriage return on each line, so 998 characters of
    // text may measure 999 here.
    for (const QByteArray &line : header.split('\n'))
        EXPECT_LE(line.size(), 999);
    // Joins folded header lines again, so that an address is found wherever the line was broken.
    // The copy is needed because replace changes the array it is called on.
    const QByteArray unfolded = QByteArray(header).replace("\r\n ", " ").replace("\r\n\t", "\t");
    // The first, one in the middle and the last address, number 3508, show that the list was
    // neither cut short nor started late.
    for (const int i : {0, 1000, int(recipients.size()) - 1})
        EXPECT_TRUE(unfolded.contains(QStringLiteral("<recipient.number.%1@example.org>").arg(i).toUtf8())) << i;
    EXPECT_TRUE(mailboxContents("Sent").contains(QStringLiteral("recipient.number.%1@").arg(recipients.size() - 1).toUtf8()));
}

TEST_F(SmtpSessionTest, SaveAppendsWithoutSending)
{
    QVariantMap p = message("friend@example.org");
    // A save writes to the folder named here and contacts no recipient, so the sink stays empty.
    p["fccFolder"] = account->urlString() + "Drafts";
    const TaskCommandRef save = run("save", p);
    EXPECT_EQ(save->error(), 0) << save->errorMessage().toStdString();
    EXPECT_TRUE(mailboxContents("Drafts").contains("Subject: Greetings"));
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
    p.remove("fccFolder");
    // The same parameters without the folder are an error; the save does not pick a mailbox on its
    // own.
    EXPECT_EQ(run("save", p)->error(), kErrorNoCopyMailbox);
}

TEST_F(SmtpSessionTest, RedirectSendsTheStoredBytesWithResentLines)
{
    const qint64 uid = storedMessage("<stored@example.com>");
    ASSERT_GT(uid, 0);
    // The override set in SetUp answers this call, so the file is written where the session will
    // look for it.
    const QString folder = MessageCacheService::defaultMessageCache()->cacheFolderPathForMailbox(account->urlString() + "INBOX");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The file name is the row id followed by ".f.eml", so row 7 is read from "7.f.eml". The file
    // has to be in place before the send.
    QFile file(folder + QStringLiteral("/%1.f.eml").arg(uid));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The lines end in a bare line feed on purpose. SMTP needs CRLF, and the checks below show
    // that the conversion is made on the way out.
    file.write("From: a@example.com\nTo: tbvtest@localhost\nSubject: Original\n\nline one\nline two\n");
    file.close();

    const TaskCommandRef redirect = run("send", {{"messageAsRfc822Message", uid}, {"recipients", "next@example.org"},
                                                 {"accountID", 42}, {"copyToSentFolder", true}});
    EXPECT_EQ(redirect->error(), 0) << redirect->errorMessage().toStdString();
    const auto sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    EXPECT_EQ(sink[0].rcptTos, QStringList{"next@example.org"});
    EXPECT_EQ(sink[0].mailFrom, "<>"); // the empty path
    const QByteArray &data = sink[0].data;
    // Equal counts mean that each line feed has a carriage return before it.
    EXPECT_EQ(data.count('\n'), data.count("\r\n")) << data.constData();
    // The first blank line ends the header. The Resent lines belong above it and must not slip
    // into the body.
    const qsizetype blank = data.indexOf("\r\n\r\n");
    EXPECT_GT(data.indexOf("Resent-To: next@example.org\r\n"), 0);
    EXPECT_LT(data.indexOf("Resent-To: "), blank);
    EXPECT_LT(data.indexOf("Resent-From: Test User <tbvtest@localhost>\r\n"), blank);
    EXPECT_LT(data.indexOf("Resent-Date: "), blank);
    // The body arrives unchanged apart from its line ends, and nothing is added after it.
    EXPECT_TRUE(data.endsWith("\r\n\r\nline one\r\nline two\r\n")) << data.constData();
    EXPECT_TRUE(mailboxContents("Sent").contains("Resent-To: next@example.org"));

    const TaskCommandRef empty = run("send", {{"messageAsRfc822Message", uid}, {"recipients", ""}, {"accountID", 42}});
    EXPECT_EQ(empty->error(), kErrorMissingParameter);
    // Still the one message from the first redirect: the request without recipients sent nothing.
    EXPECT_EQ(peers::sinkMessages().size(), 1);
}

// The session over the in-memory store: a sent reply marks its original answered and records its
// recipients there, a refused one changes neither and says why; a redirect reads its row there.
TEST_F(SmtpSessionTest, OverTheInMemoryStoreARefusedReplyLeavesItsOriginalAsItWas)
{
    // The test keeps this pointer and the session's factory returns the same store, so whatever
    // the session writes can be read here directly.
    auto memory = std::make_shared<sessions::testing::MemoryStore>();
    // The original lies in a mailbox of another user and host than the sending account. The reply
    // has to find it by its Message-ID.
    const QString inboxURL = QStringLiteral("imap://elsewhere@mail.example.org/INBOX");
    const qint64 inbox = memory->createMailbox(inboxURL, 7, 0);
    const qint64 original = memory->addMessage(
        inbox, {.messageID = tbvNSStringCClientAdditions::stringWithMessageID("<mem@example.com>"), .subject = "Original"}, 0, 0, {});
    session->sessionWillTerminate(true);
    session = std::make_shared<CClientSMTPSession>(server->urlString(), QString::fromLatin1(peers::kPassword),
                                                   [memory] { return memory; });
    session->startSession();

    struct Case {
        const char *to;
        int error;
        bool answered;
        QStringList recorded; // address/type
    };
    // The order matters, because both cases reply to the same original and the store keeps its
    // recipients between them. After a successful reply the mark would already be set, and the
    // refused case could no longer show that it leaves the original alone.
    const Case cases[] = {
        {"reject-me@example.org", kErrorServerRefused, false, {}},
        {"Friend <friend@example.org>", 0, true, {"friend@example.org/0", "hidden@example.net/2"}},
    };
    for (const Case &c : cases) {
        // The Bcc address is given in both cases. In the refused one it must not be recorded
        // either, although the server rejects only the other address.
        QVariantMap p = message(c.to, "hidden@example.net");
        p["inReplyTo"] = "<mem@example.com>";
        const TaskCommandRef send = run("send", p);
        EXPECT_EQ(send->error(), c.error) << c.to << ": " << send->errorMessage().toStdString();
        EXPECT_EQ(send->response().value("sendSuccessful").toBool(), c.error == 0) << c.to;
        EXPECT_EQ(bool(memory->message(original, nullptr)->flags & kMessageAnswered), c.answered) << c.to;
        QStringList recorded;
        // Address and type are joined into one string, so a single comparison covers both, the
        // order, and any extra entry. The To address appears with type 0 and the Bcc address with
        // type 2.
        for (const SentRecipient &r : memory->sentRecipients)
            recorded << QStringLiteral("%1/%2").arg(r.address).arg(r.type);
        EXPECT_EQ(recorded, c.recorded) << c.to;
    }
    // Only the rows live in memory; the copy still goes to the real IMAP server. Two sends were
    // tried and one accepted, hence one copy.
    EXPECT_EQ(mailboxContents("Sent").count("Subject: Greetings"), 1) << "only the message sent is copied";

    // The folder comes from the URL of the in-memory mailbox, so the redirect finds the file only
    // if it took the row from that store.
    const QString folder = MessageCacheService::defaultMessageCache()->cacheFolderPathForMailbox(inboxURL);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/%1.f.eml").arg(original));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("From: a@example.com\nSubject: Original\n\nfrom memory\n");
    file.close();
    const TaskCommandRef redirect = run("send", {{"messageAsRfc822Message", original}, {"recipients", "next@example.org"},
                                                 {"accountID", 42}});
    EXPECT_EQ(redirect->error(), 0) << redirect->errorMessage().toStdString();
    // The refused reply never reached the sink, so the accepted reply is at index 0 and this
    // redirect at index 1.
    const auto sink = peers::waitForSinkMessages(2);
    ASSERT_EQ(sink.size(), 2);
    EXPECT_TRUE(sink[1].data.endsWith("\r\n\r\nfrom memory\r\n")) << sink[1].data.constData();
    // The store holds a single message, so an id 100 above it has no row.
    const TaskCommandRef unknown = run("send", {{"messageAsRfc822Message", original + 100}, {"recipients", "next@example.org"},
                                                {"accountID", 42}});
    EXPECT_EQ(unknown->error(), kErrorMissingParameter);
    EXPECT_EQ(unknown->errorMessage(), QStringLiteral("The message is not in the database."));
}

namespace {

// An account session whose appends never finish on their own: they end only when aborted.
class StuckSession : public AccountSession {
public:
    StuckSession() : AccountSession(nullptr, false) { setNumberOfSessionThreads(1); }
    // The worker calls the virtual dispatchCommand and uses members of this class, so it has to be
    // stopped here, while this part of the object still exists. The base destructor would be too
    // late.
    ~StuckSession() override { terminateForDestruction(); }
    // Atomic because the worker thread raises it while the test's thread reads it.
    std::atomic<int> started{0};

protected:
    bool dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &) override
    {
        ++started;
        // Looks for an abort every 50 ms, for 30 seconds at most, so the thread is not held
        // forever if no abort comes. The test waits only 10 seconds for the end, so running into
        // this limit cannot pass for an abort.
        for (int i = 0; i < 600 && !command->isAborting(); ++i)
            QThread::msleep(50);
        return true;
    }
};

} // namespace

TEST_F(SmtpSessionTest, WaitForTheCopyEndsWithAbortAndQuit)
{
    auto other = MailAccount::mailAccountWithDictionary(
        {{"name", "Stuck"}, {"accountType", 101}, {"serverAddress", "example.invalid"}, {"username", "stuck"},
         {"objectID", 43}});
    MailAccountsController::sharedController()->addObject(other, false);
    auto stuck = std::make_shared<StuckSession>(); // in place of the account's own session
    // Registered under the new account's URL, so that a copy into one of its mailboxes goes to
    // this session.
    AccountSession::addSession("imap://stuck@example.invalid/", stuck);
    QVariantMap p = message("friend@example.org");
    // The message itself still goes to the working test server; only the copy into this mailbox
    // gets stuck.
    p["fccFolder"] = "imap://stuck@example.invalid/Sent";

    // Quit has to come second: it ends the session, which could not take another send afterwards.
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "abort");
        // The count keeps rising over both rounds, so each compares with its own start: above 0 in
        // the first, above 1 in the second. With one worker, the second append can start only once
        // the first has ended, so the abort must have reached it too.
        const int before = stuck->started;
        TaskCommandRef send = TaskCommand::createWithCommand("send", p);
        // The command is pushed directly because run would wait for its completion, and the test
        // has to step in before that.
        session->pushCommand(send);
        ASSERT_TRUE(test::pumpUntil([&] { return stuck->started > before; }, std::chrono::seconds(60)))
            << send->error() << " " << send->errorMessage().toStdString();
        // The server has taken the message by now although the command is still running, so the
        // result is already reported while the copy hangs.
        EXPECT_TRUE(send->response().value("sendSuccessful").toBool());
        if (quit)
            session->sessionWillTerminate(true, std::chrono::seconds(10));
        else
            send->abort();
        ASSERT_TRUE(test::pumpUntil([&] { return send->completed(); }, std::chrono::seconds(10)));
        // The command ends as aborted in both rounds, although the message was sent.
        EXPECT_EQ(send->error(), kErrorAborted);
    }
    // Leaves the pointer null, so TearDown does not end the session a second time. The stuck
    // session is then taken from the account's URL, so that later tests do not come upon it.
    session.reset();
    AccountSession::removeSessionForAccountURI("imap://stuck@example.invalid/");
}
