// Rule actions against the test servers: a move through the action stage on dovecot, answers that
// reach the SMTP sink (threading headers, reply to all, what gets no answer), the shared outgoing
// pool and a refused recipient's text in the status line.
#include "support/EventLoop.h"
#include "support/PipelineFakes.h"
#include "support/Peers.h"

#include "app/CompositionRoot.h"
#include "core/SessionCommands.h"
#include "core/Task.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "mailmanager/ActionPerformer.h"
#include "mailmanager/RuleReplies.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"
#include "sessions/AccountSession.h"
#include "sessions/CClientSMTPSession.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace tbv;
using namespace tbv::sessions;
using namespace std::chrono_literals;
namespace peers = tbv::peers;

namespace {

QByteArray mail(const QByteArray &headers, const QByteArray &id)
{
    return headers + "Message-ID: <" + id + "@example.org>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nHello " + id + "\r\n";
}

// Looks only above the first blank line, so quoted text in a body cannot pass for a header. The
// first match wins, and a value folded over several lines comes back without its continuation
// lines.
QByteArray headerOf(const QByteArray &data, const QByteArray &name)
{
    // Splitting at LF leaves the CR at the end of each line; trimmed() below takes it off. The
    // colon is part of the comparison so that "To" does not match a longer name beginning with the
    // same letters.
    for (const QByteArray &line : data.left(data.indexOf("\r\n\r\n")).split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    // A header that is absent and one that is present but blank both answer an empty array.
    return {};
}

// One data folder, account and outgoing server for the suite (messages.db opens once per process).
class ActionPeers : public ::testing::Test {
protected:
    // The root is started before the account is made and registered. The account's port comes from
    // s_layout, so a derived suite has to set s_layout before it calls this.
    static void SetUpTestSuite()
    {
        s_data = new QTemporaryDir;
        s_defaults = new UserDefaults(s_data->filePath(QStringLiteral("defaults.plist")));
        app::RootOptions options;
        options.dataFolder = s_data->path();
        options.defaults = s_defaults;
        options.extraCAFile = peers::caFile();
        options.lastLayer = app::Layer::Content; // the test runs its own pipeline
        options.overrides.passwords = std::make_shared<FixedPasswordStore>(QString::fromLatin1(peers::kPassword));
        s_root = new app::CompositionRoot(options);
        if (!s_root->start())
            ADD_FAILURE() << s_root->error().toStdString();
        s_server = SMTPServer::smtpServerWithUsername(peers::kUser, std::nullopt, peers::kHost, peers::ports().smtp, 101,
                                                      true, 7, true);
        s_account = MailAccount::mailAccountWithDictionary(
            {{"name", "Test"}, {"accountType", 101}, {"serverAddress", peers::kHost}, {"username", peers::kUser},
             {"serverPort", peers::imapsPort(s_layout)}, {"secureConnectionType", 102}, {"objectID", 42},
             {"smtpServerID", 7}, {"emailAddress", "tbvtest@localhost"}, {"fullName", "Test User"}});
        MailAccountsController::sharedController()->addObject(s_account, false);
        s_account->setSMTPServer(s_server);
        // run() finds the session by the account's URL, so the session has to be registered here
        // before the first test.
        s_account->setSession(AccountSessionProvider::shared()->addSessionForAccount(*s_account));
    }
    // Runs the set-up backwards. The root goes before the defaults, which it was given as a plain
    // pointer, and the temporary folder goes last because deleting it removes the files on disk.
    static void TearDownTestSuite()
    {
        s_account.reset();
        s_server.reset();
        s_root->stop();
        releaseSharedControllers();
        delete s_root;
        delete s_defaults;
        delete s_data;
    }
    // A fatal failure here keeps the test body from running. Clearing the sink lets each test
    // count its outgoing messages from zero.
    void SetUp() override
    {
        ASSERT_NE(peers::ports().imaps, 0) << "the test servers are not running";
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
        peers::clearSink();
        // Brings the local rows in line with the mailbox just reset on the server. deliver()
        // answers all rows of the Inbox, so rows left from an earlier test would upset the counts.
        sync(QStringLiteral("INBOX"));
    }

    // The two parts are joined without a separator, so the path is given without a leading slash,
    // as in "INBOX".
    static QString url(const QString &path) { return s_account->urlString() + path; }
    // Queues the command on the account's session and turns the event loop until it completes.
    // Running past 60 seconds is recorded as a failure but does not stop the test; the caller
    // checks error() on the returned command where it matters.
    static TaskCommandRef run(const QString &name, const QVariantMap &parameters = {})
    {
        AccountSession::Ptr session = AccountSession::sessionForURL(url(QStringLiteral("INBOX")));
        EXPECT_TRUE(session);
        TaskCommandRef c = TaskCommand::createWithCommand(name, parameters);
        session->pushCommand(c, kPriorityDefault, false);
        EXPECT_TRUE(test::pumpUntil([&] { return c->completed(); }, 60s)) << name.toStdString();
        return c;
    }
    // The folder list is fetched first, so that a folder just created on the server with doveadm
    // is known by the time its messages are asked for.
    static void sync(const QString &path)
    {
        run(kCommandUpdateMailboxes);
        run(kCommandUpdateMessages, {{kKeyMailbox, path}});
    }
    // Delivers the messages to the Inbox and answers its rows, oldest first.
    static QList<qint64> deliver(const QList<QByteArray> &messages)
    {
        for (const QByteArray &m : messages)
            EXPECT_TRUE(peers::deliver(peers::kUser, m).ok);
        sync(QStringLiteral("INBOX"));
        // These are all the rows of the Inbox, not only the ones for the messages just delivered.
        // A test that delivers several times without a reset must take the last row.
        return rowsIn(url(QStringLiteral("INBOX")));
    }
    // Reads the local database and not the server, so the folder must have been synced or changed
    // by a command first. An unknown mailbox gives an empty list.
    static QList<qint64> rowsIn(const QString &mailboxURL)
    {
        SQLDatabase *db = openDB(MessagesDB);
        tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getMailboxForURL(UrlString(mailboxURL), db);
        QList<qint64> rows = mailbox ? SQLMessage::getMessageIDsForMailbox(mailbox->uid(), db) : QList<qint64>();
        closeDB(db, false);
        // Ascending row ids stand for order of arrival; tests rely on this when they pair rows[i]
        // with the i-th message delivered.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Runs one rule action of answer on a message row, as the action stage does.
    TaskCommandRef answer(qint64 row, const QVariantMap &action)
    {
        SQLDatabase *db = openDB(MessagesDB);
        tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(row, db);
        tbv::Ref<SQLMailbox> mailbox = message ? SQLMailbox::getObjectWithUID(message->mailbox(), db) : nullptr;
        // EXPECT and not ASSERT, since ASSERT can only be used in a function returning void. The
        // condition below then keeps a null message or mailbox away from perform().
        EXPECT_TRUE(message && mailbox);
        TaskCommandRef command;
        if (message && mailbox) {
            RuleReplies::Context context;
            context.services = services.get();
            context.sharedServices = services;
            context.sharedPool = pool;
            context.db = db;
            // The clock reads the member at each call, so a test can move time forward simply by
            // adding to now.
            context.clock = [this] { return now; };
            command = RuleReplies::perform(action, message.get(), mailbox.get(), context);
        }
        closeDB(db, false);
        if (command) {
            // Completion alone is not enough: the session must also have gone back to the pool.
            // After this wait the next answer starts with an empty pool, and the sink receives
            // successive answers in the order of the calls.
            EXPECT_TRUE(test::pumpUntil([&] { return command->completed() && pool->sessionCount(s_server->urlString()) == 0; }, 60s));
        }
        // Null means that the rule decided to send nothing; the tests for refused answers check
        // exactly this.
        return command;
    }

    // A pipeline whose action stage runs on the account's sessions; `after` records what leaves it.
    std::shared_ptr<MailManager> startActionStage(const std::shared_ptr<test::RecordingStage> &after)
    {
        MailManager::Options options;
        options.sessions = std::make_shared<AccountPipelineSessions>();
        // Slot 3 follows the action stage in slot 2. Tests add their messages at 2, so a message
        // seen by the recorder has been through its actions.
        options.stages[3] = after;
        ActionPerformer::Options actions;
        actions.services = services;
        options.stages[2] = std::make_shared<ActionPerformer>(actions);
        options.startDelayUnitMs = 0;
        auto manager = std::make_shared<MailManager>(options);
        manager->start();
        return manager;
    }

    std::shared_ptr<ActionServices> services = makeAccountActionServices();
    // gtest builds a new fixture object for each test, so every test begins with its own empty
    // pool, unlike the static members below.
    std::shared_ptr<SmtpSessionPool> pool = std::make_shared<SmtpSessionPool>();
    // Taken once and then held still, so "the same day" cannot change in the middle of a test,
    // even around midnight.
    qint64 now = QDateTime::currentSecsSinceEpoch();

    // The derived fixtures use these same variables and not copies of their own. That works
    // because gtest runs suites one after another, and each one's teardown comes before the next
    // one's set-up.
    static inline QTemporaryDir *s_data = nullptr;
    static inline UserDefaults *s_defaults = nullptr;
    static inline app::CompositionRoot *s_root = nullptr;
    static inline SMTPServerPtr s_server;
    static inline MailAccountPtr s_account;
    static inline peers::Layout s_layout = peers::kFlat; // the server of the suite's account
};

// Builds the map that describes one rule action: action("moveTo", {destination: "Invoices"}) gives
// {action: "moveTo", destination: "Invoices"}. The name is inserted last, so it replaces any
// "action" key in the extra values.
QVariantMap action(const QString &name, const QVariantMap &more = {})
{
    QVariantMap a = more;
    a.insert(QStringLiteral("action"), name);
    return a;
}

} // namespace

TEST_F(ActionPeers, MoveToInvoicesThroughTheActionStage)
{
    ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-u", peers::kUser, "Invoices"}).ok);
    const QList<qint64> rows = deliver({mail("From: Shop <shop@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Invoice 12\r\n", "inv12")});
    sync(QStringLiteral("Invoices"));
    ASSERT_EQ(rows.size(), 1);

    auto analyser = std::make_shared<test::RecordingStage>();
    auto manager = startActionStage(analyser);
    manager->addMessage(rows.first(), 2,
                        {{MailQueueKey::actionsToPerform,
                          QVariantList{action(QStringLiteral("moveTo"), {{QStringLiteral("destination"), QStringLiteral("Invoices")}})}}});
    // The message leaves the stage only once the server has moved it.
    ASSERT_TRUE(test::pumpUntil([&] { return !analyser->snapshot().empty(); }, 60s));
    // Asks the server itself, which shows that the move took place there and not only in the local
    // database. The search prints a line for each match, so empty output means an empty Inbox.
    EXPECT_EQ(peers::doveadm({"search", "-u", peers::kUser, "mailbox", "INBOX", "all"}).output.trimmed(), QByteArray());
    EXPECT_FALSE(peers::doveadm({"search", "-u", peers::kUser, "mailbox", "Invoices", "all"}).output.trimmed().isEmpty());
    // The row ids are compared, not just their number: the moved message keeps its row, and only
    // the mailbox it belongs to changes. No sync is run before this check.
    EXPECT_EQ(rowsIn(url(QStringLiteral("Invoices"))), rows);
    EXPECT_EQ(analyser->snapshot().front().rowQueue, 20);
    manager->shutdown();
}

// A move into a folder that cannot be made names the folder as the user knows the account (the
// secure scheme and the port) and says why: a name too long to be held, a refusal in the server's
// words (a parent where the user may not make folders).
TEST_F(ActionPeers, AMoveIntoAFolderThatCannotBeMadeSaysWhy)
{
    ASSERT_TRUE(peers::doveadm({"mailbox", "create", "-u", peers::kUser, "Locked"}).ok);
    // The rights granted do not include creating folders, so the server refuses to make
    // "Locked/Inner".
    ASSERT_TRUE(peers::doveadm({"acl", "set", "-u", peers::kUser, "Locked", "user=tbvtest", "lookup", "read", "insert"}).ok);
    // Used as a scope guard: the deleter removes the access rule however the test ends, also after
    // a failed ASSERT. The pointer must not be null, or the deleter would not run; the string
    // literal itself is not freed.
    const std::unique_ptr<const char, void (*)(const char *)> unlocked(
        "Locked", [](const char *) { peers::doveadm({"acl", "delete", "-u", peers::kUser, "Locked", "user=tbvtest"}); });
    const struct {
        QString destination;
        const char *why;
    } cases[] = {{QString(300, u'x'), "Mailbox name too long"}, {QStringLiteral("Locked/Inner"), "[NOPERM] Permission denied"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const QList<qint64> rows = deliver({mail("From: Shop <shop@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Far\r\n", "far")});
        ASSERT_FALSE(rows.isEmpty());
        std::vector<QVariantMap> reports;
        // Registered before the message is added, so that an early report is not lost. It fills a
        // vector local to this round, and being declared after that vector it is destroyed before
        // it.
        ScopedObserver observer(ActionPerformer::kFailedNotification, nullptr,
                                [&](const Notification &n) { reports.push_back(n.userInfo); });
        auto analyser = std::make_shared<test::RecordingStage>();
        auto manager = startActionStage(analyser);
        // The first round's message is still in the Inbox, because its move failed, so the second
        // round sees two rows and must take the newest.
        manager->addMessage(rows.last(), 2,
                            {{MailQueueKey::actionsToPerform,
                              QVariantList{action(QStringLiteral("moveTo"), {{QStringLiteral("destination"), c.destination}})}}});
        ASSERT_TRUE(test::pumpUntil([&] { return !reports.empty(); }, 60s));
        manager->shutdown();
        const QString failure = reports.front().value(QStringLiteral("failure")).toString();
        EXPECT_TRUE(failure.startsWith(QStringLiteral("move to imaps://tbvtest@localhost:%1/%2: ").arg(peers::ports().imaps).arg(c.destination)))
            << qPrintable(failure);
        EXPECT_TRUE(failure.contains(QLatin1String(c.why))) << qPrintable(failure);
        // The text must not end in a bare error number in brackets: "(-5)" and "(-5)." would both
        // fail here.
        EXPECT_FALSE(QRegularExpression(QStringLiteral("\\(-?\\d+\\)\\.?$")).match(failure).hasMatch()) << qPrintable(failure);
    }
}

TEST_F(ActionPeers, ReplyAndReplyAllCarryThreadingAndAutoSubmitted)
{
    // Bob stands in both To and Cc, and the account's own address appears in both as well, once in
    // capitals. Reply to all must therefore drop duplicates and compare addresses without regard
    // to case.
    const QList<qint64> rows = deliver({mail("From: Ann <ann@example.org>\r\nTo: Test User <tbvtest@localhost>, bob@example.org\r\n"
                                             "Cc: carol@example.org, TBVTEST@localhost, bob@example.org\r\n"
                                             "References: <r0@example.org>\r\nSubject: Question\r\n", "q1")});
    ASSERT_EQ(rows.size(), 1);
    const TaskCommandRef reply = answer(rows.first(), action(QStringLiteral("reply"), {{QStringLiteral("body"), QStringLiteral("<b>Thanks</b>, noted.")}, {QStringLiteral("ruleID"), QStringLiteral("r1")}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error(), 0) << reply->errorMessage().toStdString();
    // Uses another rule id than the reply above. Rule r1 has already answered this message, and
    // the last check of the test shows that the same rule gets no second turn.
    const TaskCommandRef all = answer(rows.first(), action(QStringLiteral("replyAll"), {{QStringLiteral("body"), QStringLiteral("To all")}, {QStringLiteral("ruleID"), QStringLiteral("r2")}}));
    ASSERT_TRUE(all);
    const auto sink = peers::waitForSinkMessages(2);
    ASSERT_EQ(sink.size(), 2);
    const QByteArray &first = sink[0].data;
    EXPECT_EQ(sink[0].rcptTos, QStringList{QStringLiteral("ann@example.org")});
    EXPECT_EQ(headerOf(first, "In-Reply-To"), "<q1@example.org>");
    // The original's References followed by its own Message-ID: <r0> from the headers, then <q1>
    // from mail().
    EXPECT_EQ(headerOf(first, "References"), "<r0@example.org> <q1@example.org>");
    EXPECT_EQ(headerOf(first, "Subject"), "Re: Question");
    EXPECT_EQ(headerOf(first, "Auto-Submitted"), "auto-replied");
    EXPECT_TRUE(first.contains("Thanks")) << first.constData();
    EXPECT_TRUE(first.contains("Hello q1")) << "the message is quoted";
    // To all: the sender, then the other recipients once each, never the account's own address.
    EXPECT_EQ(sink[1].rcptTos, (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org"),
                                            QStringLiteral("carol@example.org")}));
    EXPECT_FALSE(sink[1].data.toLower().contains("tbvtest@localhost\r\n")) << sink[1].data.constData();
    // Counts addresses by their @ sign: Bob and Carol make two, while Ann, as the sender, is not
    // in Cc.
    EXPECT_EQ(headerOf(sink[1].data, "Cc").count('@'), 2) << sink[1].data.constData();

    // The same rule again: already answered (recorded on the message), nothing goes out.
    EXPECT_FALSE(answer(rows.first(), action(QStringLiteral("reply"), {{QStringLiteral("body"), QStringLiteral("<b>Thanks</b>, noted.")}, {QStringLiteral("ruleID"), QStringLiteral("r1")}})));
}

TEST_F(ActionPeers, NoAutomaticAnswerToListsAutomaticMailOrOneself)
{
    const QByteArray to = "To: tbvtest@localhost\r\nSubject: Hi\r\n";
    // One reason for silence each: p1 and p2 come from lists, p3 is itself automatic, p4 is from
    // the account, p5 has no usable sender address, p6 has an empty return path, p7 comes from a
    // mailer daemon, p8 was resent by the account and p9 does not name the account as a recipient.
    const QList<QByteArray> refused{
        mail("From: list@example.org\r\nPrecedence: list\r\n" + to, "p1"),
        mail("From: list2@example.org\r\nList-Id: <news.example.org>\r\n" + to, "p2"),
        mail("From: bot@example.org\r\nAuto-Submitted: auto-replied\r\n" + to, "p3"),
        mail("From: Test User <tbvtest@localhost>\r\n" + to, "p4"),
        mail("From: nobody\r\n" + to, "p5"),
        mail("Return-Path: <>\r\nFrom: bounce@example.org\r\n" + to, "p6"),
        mail("Return-Path: <MAILER-DAEMON@example.org>\r\nFrom: daemon@example.org\r\n" + to, "p7"),
        mail("From: friend@example.org\r\nResent-From: tbvtest@localhost\r\n" + to, "p8"),
        mail("From: lonely@example.org\r\nSubject: Hi\r\n", "p9"),
    };
    // "Auto-Submitted: no" is the standard's value for mail written by a person, so the mere
    // presence of the header must not prevent an answer.
    const QList<QByteArray> answered{mail("From: dave@example.org\r\nAuto-Submitted: no\r\n" + to, "a1"),
                                     mail("From: dave@example.org\r\n" + to, "a2")};
    // The order of delivery fixes the indexes used below: rows 0 to 8 are p1 to p9, row 9 is a1
    // and row 10 is a2.
    const QList<qint64> rows = deliver(refused + answered);
    ASSERT_EQ(rows.size(), refused.size() + answered.size());
    // One rule id serves for all the messages, since the limit of one answer a day is kept by
    // sender and rule together.
    const QVariantMap reply = action(QStringLiteral("reply"), {{QStringLiteral("body"), QStringLiteral("Away")}, {QStringLiteral("ruleID"), QStringLiteral("away")}});
    for (int i = 0; i < refused.size(); ++i)
        EXPECT_FALSE(answer(rows[i], reply)) << refused[i].constData();
    // The first of dave's messages is answered; the second is the same sender and rule the same day.
    EXPECT_TRUE(answer(rows[refused.size()], reply));
    EXPECT_FALSE(answer(rows[refused.size() + 1], reply));
    // 86400 seconds is one day, so the limit set by the answer to a1 no longer holds. The message
    // a2 has itself not been answered yet, so it can be now.
    now += 86400;
    EXPECT_TRUE(answer(rows[refused.size() + 1], reply));
    // A forward of list mail goes, marked as generated.
    EXPECT_TRUE(answer(rows[1], action(QStringLiteral("forward"), {{QStringLiteral("recipients"), QStringLiteral("archive@example.org")}})));
    // The three are the answers to a1 and a2 and then the forward, which is why the forward is
    // sink[2]. An answer wrongly sent to one of the others would shift these places.
    const auto sink = peers::waitForSinkMessages(3);
    ASSERT_EQ(sink.size(), 3);
    EXPECT_EQ(headerOf(sink[2].data, "Auto-Submitted"), "auto-generated");
    EXPECT_EQ(headerOf(sink[2].data, "Subject"), "Fwd: Hi");
    EXPECT_EQ(sink[2].rcptTos, QStringList{QStringLiteral("archive@example.org")});
}

TEST_F(ActionPeers, FourthSendSharesTheLeastUsedSession)
{
    std::atomic<int> made{0};
    // These sessions send nothing. The first half of the test looks only at which object the pool
    // hands out and how often it asks for a new one.
    SmtpSessionPool fakes([&](const QString &, const QString &) {
        ++made;
        return std::make_shared<CClientSMTPSession>(QStringLiteral("smtp://x@h/"), QString());
    });
    const QString server = QStringLiteral("smtp://u@host/");
    auto a = fakes.smtpSessionForServer(server, {});
    auto b = fakes.smtpSessionForServer(server, {});
    auto c = fakes.smtpSessionForServer(server, {});
    // After three calls a, b and c have one customer each. This call makes a's two and the next
    // makes b's two, which leaves c with the fewest.
    EXPECT_EQ(fakes.smtpSessionForServer(server, {}), a); // a tie: the first
    EXPECT_EQ(fakes.smtpSessionForServer(server, {}), b);
    fakes.releaseSMTPSession(a);
    fakes.releaseSMTPSession(c); // c ends: one customer
    // Releasing a takes it from two customers to one, so it stays; c falls from one to none and
    // leaves the pool. That leaves a with one customer and b with two.
    EXPECT_EQ(fakes.sessionCount(server), 2);
    auto d = fakes.smtpSessionForServer(server, {}); // fewer than three again: a new one
    EXPECT_NE(d, a);
    EXPECT_NE(d, b);
    EXPECT_EQ(fakes.smtpSessionForServer(server, {}), a); // a and d have one customer each: a comes first
    // The factory ran for a, b, c and d; the other three requests were given a session already in
    // the pool.
    EXPECT_EQ(made.load(), 4);

    // Four answers at once through the real pool: three sessions, all four delivered, pool empty after.
    const QList<qint64> rows = deliver({mail("From: s1@example.org\r\nTo: tbvtest@localhost\r\nSubject: 1\r\n", "f1"),
                                        mail("From: s2@example.org\r\nTo: tbvtest@localhost\r\nSubject: 2\r\n", "f2"),
                                        mail("From: s3@example.org\r\nTo: tbvtest@localhost\r\nSubject: 3\r\n", "f3"),
                                        mail("From: s4@example.org\r\nTo: tbvtest@localhost\r\nSubject: 4\r\n", "f4")});
    ASSERT_EQ(rows.size(), 4);
    QList<TaskCommandRef> sends;
    SQLDatabase *db = openDB(MessagesDB);
    int most = 0;
    // Calls perform() directly and not answer(), which would wait for each message to be sent. The
    // event loop is not turned between the calls, so the sends overlap and have to share sessions.
    for (qint64 row : rows) {
        tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(row, db);
        tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getObjectWithUID(message->mailbox(), db);
        RuleReplies::Context context{services.get(), services, pool, db, [this] { return now; }};
        sends << RuleReplies::perform(action(QStringLiteral("reply"), {{QStringLiteral("body"), QStringLiteral("ok")}}),
                                      message.get(), mailbox.get(), context);
        // Measured after each start, so the highest number is caught even if a session ends before
        // the loop does.
        most = std::max(most, pool->sessionCount(s_server->urlString()));
    }
    closeDB(db, false);
    EXPECT_LE(most, 3);
    // A null command keeps this condition false, so an answer that was refused shows up as a
    // timeout. The pool is checked too because every session must be handed back once its sends
    // are done.
    ASSERT_TRUE(test::pumpUntil([&] {
        for (const TaskCommandRef &s : sends)
            if (!s || !s->completed())
                return false;
        return pool->sessionCount(s_server->urlString()) == 0;
    }, 60s));
    EXPECT_EQ(peers::waitForSinkMessages(4).size(), 4);
}

TEST_F(ActionPeers, RefusedRecipientShowsTheServersTextInTheStatusLine)
{
    const QList<qint64> rows = deliver({mail("From: ann@example.org\r\nTo: tbvtest@localhost\r\nSubject: Fwd me\r\n", "r1")});
    const TaskCommandRef send = answer(rows.first(), action(QStringLiteral("forward"), {{QStringLiteral("recipients"), QStringLiteral("reject-me@example.org")}}));
    ASSERT_TRUE(send);
    EXPECT_EQ(send->error(), kErrorServerRefused);
    bool shown = false;
    QStringList labels;
    // The failure is looked for among the task manager's tasks, whose labels make up the status
    // text. All labels are collected so that a failed check can print what was there instead.
    for (const tbv::Ref<Task> &task : TaskManager::defaultTaskManager().tasks()) {
        labels << task->label();
        // An exact comparison: with the reply expected below, the label reads "Failed to Send
        // Email 550 5.1.1 Recipient rejected".
        if (task->label() == QStringLiteral("Failed to Send Email ") + send->errorMessage())
            shown = true;
    }
    EXPECT_TRUE(shown) << labels.join(u'|').toStdString() << " / " << send->errorMessage().toStdString();
    // The server's own refusal line, not a summary of ours.
    EXPECT_EQ(send->errorMessage(), QStringLiteral("550 5.1.1 Recipient rejected"));
    // No wait is needed, as answer() returns only after the command has completed or its wait has
    // run out.
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

// The rule's redirect goes out through the shared outgoing pool: the message as it came, to the
// rule's recipients only, with Resent- lines naming the account; the pool is empty afterwards.
TEST_F(ActionPeers, RedirectSendsTheMessageUnchangedWithResentLinesThroughThePool)
{
    const QByteArray original = mail("From: Ann <ann@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Pass it on\r\n", "redir1");
    const QList<qint64> rows = deliver({original});
    ASSERT_EQ(rows.size(), 1);
    const TaskCommandRef send = answer(rows.first(), action(QStringLiteral("redirect"), {{QStringLiteral("recipients"), QStringLiteral("desk@example.org")}}));
    ASSERT_TRUE(send);
    EXPECT_EQ(send->error(), 0) << send->errorMessage().toStdString();
    EXPECT_EQ(pool->sessionCount(s_server->urlString()), 0);
    const auto sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    // The envelope holds the rule's recipient alone, although the To header of the message still
    // names the account.
    EXPECT_EQ(sink[0].rcptTos, QStringList{QStringLiteral("desk@example.org")});
    const QByteArray &data = sink[0].data;
    EXPECT_EQ(headerOf(data, "Resent-To"), "desk@example.org");
    EXPECT_EQ(headerOf(data, "Resent-From"), "Test User <tbvtest@localhost>");
    EXPECT_FALSE(headerOf(data, "Resent-Date").isEmpty());
    // From, Subject and Message-ID stay those of the original; the account appears only in the
    // Resent- lines. A forward, by contrast, puts "Fwd: " before the subject.
    EXPECT_EQ(headerOf(data, "From"), "Ann <ann@example.org>");
    EXPECT_EQ(headerOf(data, "Subject"), "Pass it on");
    EXPECT_EQ(headerOf(data, "Message-ID"), "<redir1@example.org>");
    EXPECT_TRUE(data.contains("\r\n\r\nHello redir1")) << data.constData();
    // A redirect without recipients sends nothing.
    EXPECT_FALSE(answer(rows.first(), action(QStringLiteral("redirect"), {{QStringLiteral("recipients"), QString()}})));
}

// Both servers: a rule's move names a folder below the top level ("Invoices/Paid", which the
// namespace server keeps as "INBOX.Invoices.Paid") and its copy goes to another one; the server
// shows both. The suite's account is on the server of the layout.
class ActionLayouts : public ActionPeers, public ::testing::WithParamInterface<peers::Layout> {
protected:
    MailAccountPtr account() { return s_account; }
    // The body of the test lives in the fixture so that the TEST_P of both suites can run it. It
    // returns void, which the ASSERT macros need.
    void RuleMovesAndCopiesReachFoldersBelowTheTopLevel();
    // Gives the subjects of all messages in a folder as the server holds them. The folder is
    // passed as a list of levels, and serverName() turns it into the layout's own spelling.
    QByteArray onServer(const QStringList &folder)
    {
        return peers::doveadm(GetParam(), {"fetch", "-u", peers::kUser, "hdr.subject", "mailbox",
                                           peers::serverName(GetParam(), folder), "all"})
            .output;
    }
};

void ActionLayouts::RuleMovesAndCopiesReachFoldersBelowTheTopLevel()
{
    const peers::Layout layout = GetParam();
    // The reset in SetUp() is called without a layout; this one names the server that is being
    // tested.
    ASSERT_TRUE(peers::resetMailboxes(layout, QString::fromLatin1(peers::kUser)).ok);
    const QStringList paid{QStringLiteral("Invoices"), QStringLiteral("Paid")}, archive{QStringLiteral("Archive")};
    for (const QStringList &folder : {paid, archive})
        ASSERT_TRUE(peers::doveadm(layout, {"mailbox", "create", "-u", peers::kUser, peers::serverName(layout, folder)}).ok);
    // The subject is turned into hex for the Message-ID because it contains a space: "Paid 7"
    // becomes 506169642037. Delivery in this order makes rows[0] "Paid 7" and rows[1] "Kept 8".
    for (const char *subject : {"Paid 7", "Kept 8"})
        ASSERT_TRUE(peers::deliver(layout, QString::fromLatin1(peers::kUser),
                                   mail("From: Shop <shop@example.org>\r\nTo: tbvtest@localhost\r\nSubject: " + QByteArray(subject) + "\r\n",
                                        QByteArray(subject).toHex()))
                        .ok);
    ASSERT_EQ(run(kCommandUpdateMailboxes)->error(), 0);
    // Here the folders go by the path the account uses, from folderPath(), while the doveadm calls
    // take the name from serverName(). Syncing the targets as well makes them known locally before
    // the rules run.
    for (const QStringList &folder : {QStringList{QStringLiteral("INBOX")}, paid, archive})
        ASSERT_EQ(run(kCommandUpdateMessages, {{kKeyMailbox, peers::folderPath(layout, folder)}})->error(), 0);
    const QList<qint64> rows = rowsIn(account()->urlString() + QStringLiteral("INBOX"));
    ASSERT_EQ(rows.size(), 2);

    auto analyser = std::make_shared<test::RecordingStage>();
    auto manager = startActionStage(analyser);
    // The move names the folder as a rule does; the copy gives its URL.
    manager->addMessage(rows[0], 2, {{MailQueueKey::actionsToPerform,
                                      QVariantList{action(QStringLiteral("moveTo"), {{QStringLiteral("destination"), QStringLiteral("Invoices/Paid")}})}}});
    manager->addMessage(rows[1], 2, {{MailQueueKey::actionsToPerform,
                                      QVariantList{action(QStringLiteral("copyTo"),
                                                          {{QStringLiteral("destination"),
                                                            account()->urlString() + peers::folderPath(layout, archive)}})}}});
    // Waits for both messages and does not depend on which one leaves the stage first.
    ASSERT_TRUE(test::pumpUntil([&] { return analyser->snapshot().size() == 2; }, 60s));
    manager->shutdown();
    EXPECT_TRUE(onServer(paid).contains("Paid 7")) << onServer(paid).constData();
    EXPECT_FALSE(onServer({QStringLiteral("INBOX")}).contains("Paid 7"));
    EXPECT_TRUE(onServer(archive).contains("Kept 8")) << onServer(archive).constData();
    EXPECT_TRUE(onServer({QStringLiteral("INBOX")}).contains("Kept 8")) << "a copy leaves the original";
}

// This suite leaves s_layout at kFlat, so it may only be instantiated with kFlat. With another
// layout the messages would be delivered to one server while the account looked at the other.
TEST_P(ActionLayouts, RuleMovesAndCopiesReachFoldersBelowTheTopLevel)
{
    RuleMovesAndCopiesReachFoldersBelowTheTopLevel();
}

// The same on the namespace server, whose suite keeps its account there.
class ActionLayoutsOnNamespace : public ActionLayouts {
protected:
    // Hides the inherited function, and gtest calls this one for the suite. The layout must be set
    // first, because the inherited set-up reads the account's port from it.
    static void SetUpTestSuite()
    {
        s_layout = peers::kNamespace;
        ActionLayouts::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ActionLayouts::TearDownTestSuite();
        // Put back only after the teardown, so that a suite run later starts with the default
        // layout again.
        s_layout = peers::kFlat;
    }
};

TEST_P(ActionLayoutsOnNamespace, RuleMovesAndCopiesReachFoldersBelowTheTopLevel)
{
    RuleMovesAndCopiesReachFoldersBelowTheTopLevel();
}

// The layout's name becomes part of the test's name, so it has to consist of characters that gtest
// accepts there: letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(FlatServer, ActionLayouts, ::testing::Values(peers::kFlat),
                         [](const ::testing::TestParamInfo<peers::Layout> &info) { return std::string(info.param.name); });
// The value must be the layout that the suite's own set-up puts into s_layout, so that GetParam()
// and the account mean the same server.
INSTANTIATE_TEST_SUITE_P(NamespaceServer, ActionLayoutsOnNamespace, ::testing::Values(peers::kNamespace),
                         [](const ::testing::TestParamInfo<peers::Layout> &info) { return std::string(info.param.name); });
