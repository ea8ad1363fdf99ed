// The pipeline with the test dovecot, as a person runs it: sync (an account given by URL with
// --pipeline, or an account stored in the data folder, which runs the pipeline as the application
// does), train with the user's marks, then new mail is rated, marked in the store and flagged
// $Junk/$NotJunk on the server.
#include "support/Peers.h"
#include "support/FileBytes.h"
#include "support/ToolRun.h"

#include "app/CompositionRoot.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace peers = tbv::peers;

namespace {

ToolRun tbvtool(const QStringList &arguments, const QString &config)
{
    return runTbvtool(arguments, QString::fromLatin1(peers::kPassword2), 200000,
                      {{QStringLiteral("XDG_CONFIG_HOME"), config}});
}

QByteArray spam(int i)
{
    return QStringLiteral("From: Prize Desk <prize%1@lottery.example>\r\nSubject: casino lottery winner %1\r\n"
                          "Message-ID: <s%1@lottery.example>\r\n\r\nClaim your casino jackpot now! Cheap pills, free "
                          "money, winner prize bonus %1 viagra.\r\n").arg(i).toUtf8();
}

QByteArray ham(int i)
{
    return QStringLiteral("From: Anna <anna@work.example>\r\nSubject: project meeting notes %1\r\n"
                          "Message-ID: <h%1@work.example>\r\n\r\nHello, the agenda and minutes of our quarterly project "
                          "meeting %1, please review the budget report.\r\n").arg(i).toUtf8();
}

qint64 flagsOf(const QString &db, qint64 row)
{
    sqlite3 *handle = nullptr;
    qint64 flags = -1;
    if (sqlite3_open_v2(db.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "select flags from messages where ROWID=?", -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(stmt, 1, row);
            if (sqlite3_step(stmt) == SQLITE_ROW)
                flags = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return flags;
}

// Stores the user's IMAP account in the data folder's account records, as the application would.
// With SMTP, its outgoing server (the sink) is stored with it.
void storeAccount(const QString &data, const QString &user, bool smtp = false)
{
    tbv::UserDefaults records(data + QStringLiteral("/defaults.plist"));
    tbv::app::RootOptions options;
    options.defaults = &records;
    options.openDatabases = false;
    options.lastLayer = tbv::app::Layer::Platform;
    tbv::app::CompositionRoot root(options);
    ASSERT_TRUE(root.start()) << root.error().toStdString();
    auto account = tbv::MailAccount::mailAccountWithDictionary(
        {{"name", "Stored"}, {"accountType", tbv::kAccountTypeIMAP}, {"serverAddress", peers::kHost},
         {"username", user}, {"serverPort", peers::ports().imaps}, {"secureConnectionType", tbv::kSecuritySSL},
         {"objectID", 42}, {"emailAddress", user + QStringLiteral("@localhost")}});
    ASSERT_TRUE(account);
    if (smtp) {
        auto server = tbv::SMTPServer::smtpServerWithUsername(user, std::nullopt, peers::kHost, peers::ports().smtp,
                                                              101, true, 7, true);
        ASSERT_TRUE(server);
        account->setSMTPServer(server);
    }
    ASSERT_TRUE(tbv::MailAccountsController::sharedController()->addObject(account, true));
}

// Six spam and six ham messages delivered, synchronised and marked by the user; rows are numbered in
// delivery order, spam odd.
void deliverSyncAndTrain(const QString &user, const QStringList &sync, const QString &data, const QString &config)
{
    for (int i = 1; i <= 6; ++i) {
        ASSERT_TRUE(peers::deliver(user, spam(i)).ok);
        ASSERT_TRUE(peers::deliver(user, ham(i)).ok);
    }
    ToolRun r = tbvtool(sync, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = tbvtool({QStringLiteral("pipeline"), QStringLiteral("status"), QStringLiteral("--data"), data}, config);
    EXPECT_TRUE(r.out.contains(QStringLiteral("40\t12\n"))) << r.out.toStdString(); // every row passed the pipeline
    QStringList junk{QStringLiteral("pipeline"), QStringLiteral("mark"), QStringLiteral("--junk")};
    QStringList good{QStringLiteral("pipeline"), QStringLiteral("mark"), QStringLiteral("--not-junk")};
    for (int row = 1; row <= 12; ++row)
        (row % 2 ? junk : good) << QString::number(row);
    ASSERT_EQ(tbvtool(junk + QStringList{QStringLiteral("--data"), data}, config).status, 0);
    ASSERT_EQ(tbvtool(good + QStringList{QStringLiteral("--data"), data}, config).status, 0);
}

// The junk filter in active mode; its settings live in the user's preferences, not the account records.
void activateJunkFilter(const QString &config)
{
    tbv::UserDefaults records(config + QStringLiteral("/tamblevor-mail/defaults.plist"));
    records.setObject(QStringLiteral("spamfilter"), QVariantMap{{QStringLiteral("enable"), true},
                                                                {QStringLiteral("mode"), 101}});
    ASSERT_TRUE(records.synchronize());
}

// After training (the junk filter then active or not), spam and ham number 50 delivered and synchronised.
void trainThenSyncTheFiftieth(const QString &user, const QStringList &sync, const QString &data, const QString &config,
                              bool active)
{
    deliverSyncAndTrain(user, sync, data, config);
    if (active)
        activateJunkFilter(config);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(peers::deliver(user, spam(50)).ok);
    ASSERT_TRUE(peers::deliver(user, ham(50)).ok);
    const ToolRun r = tbvtool(sync, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
}

QString subjectsIn(const QString &user, const QString &mailbox)
{
    const auto r = peers::doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), user, QStringLiteral("hdr.subject"),
                                   QStringLiteral("mailbox"), mailbox, QStringLiteral("all")});
    return QString::fromUtf8(r.output);
}

// The second test user with nothing but an empty Inbox, and a home of the run's own for its data and
// settings folders.
struct FreshUser {
    const QString user = QString::fromLatin1(peers::kUser2);
    const bool reset = peers::resetMailboxes(user).ok;
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString config = home.filePath(QStringLiteral("config"));
    const QString url = QStringLiteral("imaps://%1@localhost:%2/").arg(user).arg(peers::ports().imaps);
};

class PipelinePeers : public ::testing::TestWithParam<bool> {}; // true: the stored account

TEST_P(PipelinePeers, TrainedSpamAndHamAreFlaggedLocallyAndOnTheServer)
{
    ASSERT_NE(peers::ports().imaps, 0);
    const FreshUser fresh;
    ASSERT_TRUE(fresh.reset);
    const QString &user = fresh.user, &data = fresh.data, &config = fresh.config, &url = fresh.url;
    QStringList sync{QStringLiteral("sync"), QStringLiteral("--data"), data, QStringLiteral("--ca"), peers::caFile()};
    if (GetParam()) {
        storeAccount(data, user);
        sync << QStringLiteral("--account") << QStringLiteral("42");
    } else {
        sync << QStringLiteral("--imap") << url << QStringLiteral("--pipeline");
    }
    trainThenSyncTheFiftieth(user, sync, data, config, false);
    if (HasFatalFailure())
        return;
    const QString db = data + QStringLiteral("/messages.db");
    EXPECT_EQ(flagsOf(db, 13) & 0x180, 0x80);
    EXPECT_EQ(flagsOf(db, 14) & 0x180, 0x100);
    const auto server = peers::doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), user,
                                        QStringLiteral("flags hdr.subject"), QStringLiteral("mailbox"),
                                        QStringLiteral("INBOX"), QStringLiteral("subject"), QStringLiteral("50")});
    ASSERT_TRUE(server.ok);
    const QString text = QString::fromUtf8(server.output);
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("flags: [^\\n]*\\$Junk[^\\n]*\\nhdr.subject: casino lottery winner 50"))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("flags: [^\\n]*\\$NotJunk[^\\n]*\\nhdr.subject: project meeting notes 50"))))
        << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Account, PipelinePeers, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Stored" : "GivenByURL"; });

// Rules as sync runs them, after training and with the junk filter active: new spam goes to Junk
// through the default junk-mail rule, a rule added with `tbvtool rules add` files an invoice, and a
// reply rule's answer reaches the SMTP sink.
TEST(PipelinePeersRules, SyncRunsTheRules)
{
    ASSERT_NE(peers::ports().imaps, 0);
    const QString user = QString::fromLatin1(peers::kUser2);
    ASSERT_TRUE(peers::resetMailboxes(user).ok);
    peers::clearSink();
    for (const char *box : {"Junk", "Invoices"})
        ASSERT_TRUE(peers::doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"), user,
                                    QString::fromLatin1(box)}).ok);
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString config = home.filePath(QStringLiteral("config"));
    storeAccount(data, user, true);
    const QStringList sync{QStringLiteral("sync"), QStringLiteral("--data"), data, QStringLiteral("--ca"),
                           peers::caFile(), QStringLiteral("--account"), QStringLiteral("42")};
    deliverSyncAndTrain(user, sync, data, config);
    activateJunkFilter(config);
    if (HasFatalFailure())
        return;
    const QStringList rules{QStringLiteral("rules"), QStringLiteral("add"), QStringLiteral("--data"), data};
    ToolRun r = tbvtool(rules + QStringList{QStringLiteral("--name"), QStringLiteral("Invoices"), QStringLiteral("--when"),
                                    QStringLiteral("subject CONTAINS[cd] \"invoice\""), QStringLiteral("--action"),
                                    QStringLiteral("moveTo:destination=Invoices")},
                config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = tbvtool(rules + QStringList{QStringLiteral("--name"), QStringLiteral("Answer"), QStringLiteral("--when"),
                                    QStringLiteral("subject CONTAINS[cd] \"question\""), QStringLiteral("--action"),
                                    QStringLiteral("reply:body=<p>Thank you, we will answer soon.</p>")},
                config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    ASSERT_TRUE(peers::deliver(user, spam(50)).ok);
    ASSERT_TRUE(peers::deliver(user, "From: Billing <billing@shop.example>\r\nTo: " + user.toUtf8()
                                         + "@localhost\r\nSubject: Your INVOICE 7\r\nMessage-ID: <inv7@shop.example>\r\n\r\n"
                                           "Please find the amount due for your order of the meeting room.\r\n").ok);
    ASSERT_TRUE(peers::deliver(user, "From: Carl <carl@people.example>\r\nTo: " + user.toUtf8()
                                         + "@localhost\r\nSubject: A question\r\nMessage-ID: <q1@people.example>\r\n\r\n"
                                           "When is the project meeting with the budget report?\r\n").ok);
    r = tbvtool(sync, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    EXPECT_TRUE(subjectsIn(user, QStringLiteral("Junk")).contains(QStringLiteral("casino lottery winner 50")))
        << subjectsIn(user, QStringLiteral("Junk")).toStdString();
    EXPECT_TRUE(subjectsIn(user, QStringLiteral("Invoices")).contains(QStringLiteral("Your INVOICE 7")))
        << subjectsIn(user, QStringLiteral("Invoices")).toStdString();
    const QString inbox = subjectsIn(user, QStringLiteral("INBOX"));
    EXPECT_FALSE(inbox.contains(QStringLiteral("winner 50")) || inbox.contains(QStringLiteral("INVOICE"))) << inbox.toStdString();
    const auto sent = peers::waitForSinkMessages(1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].rcptTos, QStringList{QStringLiteral("carl@people.example")});
    EXPECT_TRUE(sent[0].data.contains("Subject: Re: A question")) << sent[0].data.constData();
    EXPECT_TRUE(sent[0].data.contains("Thank you, we will answer soon.")) << sent[0].data.constData();
}

// The mailbox URLs of the rows whose subject contains the text, one per row.
QStringList mailboxesOfRows(const QString &db, const QString &subject)
{
    QStringList urls;
    sqlite3 *handle = nullptr;
    if (sqlite3_open_v2(db.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "select b.url from messages m join subjects s on m.subject_id = s.ROWID "
                                       "join mailboxes b on m.mailbox_id = b.ROWID where instr(s.subject, ?) > 0",
                               -1, &stmt, nullptr) == SQLITE_OK) {
            const QByteArray text = subject.toUtf8();
            sqlite3_bind_text(stmt, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(stmt) == SQLITE_ROW)
                urls << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return urls;
}

// A rule's move into a mailbox the server does not have yet is a move, not a copy: after the run and
// a plain synchronisation the message is once in the new mailbox and no longer in the Inbox, on the
// server and in the store.
TEST(PipelinePeersRules, ARuleMoveIntoANewMailboxLeavesTheMessageOnceOnTheServerAndInTheStore)
{
    ASSERT_NE(peers::ports().imaps, 0);
    const FreshUser fresh;
    ASSERT_TRUE(fresh.reset);
    const QString &user = fresh.user, &data = fresh.data, &config = fresh.config;
    const QStringList sync{QStringLiteral("sync"), QStringLiteral("--data"), data, QStringLiteral("--ca"), peers::caFile(),
                           QStringLiteral("--imap"), fresh.url};
    ToolRun r = tbvtool({QStringLiteral("rules"), QStringLiteral("add"), QStringLiteral("--data"), data, QStringLiteral("--name"),
                         QStringLiteral("Reports"), QStringLiteral("--when"), QStringLiteral("subject CONTAINS[cd] \"report\""),
                         QStringLiteral("--action"), QStringLiteral("moveTo:destination=Reports")},
                        config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    for (int quarter = 1; quarter <= 3; ++quarter)
        ASSERT_TRUE(peers::deliver(user, QStringLiteral("From: Anna <anna@work.example>\r\nSubject: Quarterly Report %1\r\n"
                                                        "Message-ID: <rep%1@work.example>\r\n\r\nThe figures of quarter %1.\r\n")
                                             .arg(quarter)
                                             .toUtf8())
                        .ok);
    ASSERT_TRUE(peers::deliver(user, ham(1)).ok);
    r = tbvtool(sync + QStringList{QStringLiteral("--pipeline")}, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = tbvtool(sync, config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    const QString inbox = subjectsIn(user, QStringLiteral("INBOX"));
    EXPECT_FALSE(inbox.contains(QStringLiteral("Quarterly Report"))) << inbox.toStdString();
    EXPECT_TRUE(inbox.contains(QStringLiteral("project meeting notes 1"))) << inbox.toStdString();
    for (int quarter = 1; quarter <= 3; ++quarter) {
        const QString subject = QStringLiteral("Quarterly Report %1").arg(quarter);
        EXPECT_EQ(subjectsIn(user, QStringLiteral("Reports")).count(subject), 1)
            << subjectsIn(user, QStringLiteral("Reports")).toStdString();
        const QStringList rows = mailboxesOfRows(data + QStringLiteral("/messages.db"), subject);
        ASSERT_EQ(rows.size(), 1) << subject.toStdString() << ": " << rows.join(u' ').toStdString();
        EXPECT_TRUE(rows.first().endsWith(QStringLiteral("/Reports"))) << rows.first().toStdString();
    }
}

// A rule's move the server refuses (a mailbox name it will not make) names each message with the
// server's words and ends the run with status 1; the message is tried again by each of the next two
// runs and then given up, so a later run finds nothing left and ends with 0.
TEST(PipelinePeersRules, ARefusedRuleMoveIsNamedPerMessageAndTriedByThreeRunsAtMost)
{
    ASSERT_NE(peers::ports().imaps, 0);
    const FreshUser fresh;
    ASSERT_TRUE(fresh.reset);
    const QStringList sync{QStringLiteral("sync"), QStringLiteral("--data"), fresh.data, QStringLiteral("--ca"), peers::caFile(),
                           QStringLiteral("--imap"), fresh.url, QStringLiteral("--pipeline")};
    ToolRun r = tbvtool({QStringLiteral("rules"), QStringLiteral("add"), QStringLiteral("--data"), fresh.data, QStringLiteral("--name"),
                         QStringLiteral("Archive"), QStringLiteral("--when"), QStringLiteral("subject CONTAINS[cd] \"report\""),
                         QStringLiteral("--action"), QStringLiteral("moveTo:destination=~Archive")},
                        fresh.config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_TRUE(peers::deliver(fresh.user, QByteArray("From: Anna <anna@work.example>\r\nSubject: Quarterly Report\r\n"
                                                      "Message-ID: <refused@work.example>\r\n\r\nThe figures.\r\n"))
                    .ok);
    ASSERT_TRUE(peers::deliver(fresh.user, ham(1)).ok);
    for (const QString &outcome : {QStringLiteral("tried again by the next run (1 of 3)"),
                                   QStringLiteral("tried again by the next run (2 of 3)"), QStringLiteral("given up after 3 runs")}) {
        r = tbvtool(sync, fresh.config);
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QStringLiteral("a rule action failed")), 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("(\"Quarterly Report\"): a rule action failed: move to ")))
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Invalid mailbox name"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(outcome)) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("did not pass the pipeline"))) << r.err.toStdString();
    }
    r = tbvtool(sync, fresh.config);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("a rule action failed"))) << r.err.toStdString();
    EXPECT_TRUE(subjectsIn(fresh.user, QStringLiteral("INBOX")).contains(QStringLiteral("Quarterly Report")));
}

// An account given only by URL is listed for the run, so the junk-mail rule finds its junk action
// (move to Junk) as it does for a stored account.
TEST(PipelinePeersRules, SyncOfAnAccountGivenByURLMovesNewSpamToJunk)
{
    ASSERT_NE(peers::ports().imaps, 0);
    const QString user = QString::fromLatin1(peers::kUser2);
    ASSERT_TRUE(peers::resetMailboxes(user).ok);
    ASSERT_TRUE(peers::doveadm({QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"), user,
                                QStringLiteral("Junk")}).ok);
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString config = home.filePath(QStringLiteral("config"));
    const QStringList sync{QStringLiteral("sync"), QStringLiteral("--data"), data, QStringLiteral("--ca"), peers::caFile(),
                           QStringLiteral("--imap"),
                           QStringLiteral("imaps://%1@localhost:%2/").arg(user).arg(peers::ports().imaps),
                           QStringLiteral("--pipeline")};
    trainThenSyncTheFiftieth(user, sync, data, config, true);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(subjectsIn(user, QStringLiteral("Junk")).contains(QStringLiteral("casino lottery winner 50")))
        << subjectsIn(user, QStringLiteral("Junk")).toStdString();
    const QString inbox = subjectsIn(user, QStringLiteral("INBOX"));
    EXPECT_FALSE(inbox.contains(QStringLiteral("winner 50"))) << inbox.toStdString();
    EXPECT_TRUE(inbox.contains(QStringLiteral("project meeting notes 50"))) << inbox.toStdString();
    // Nothing of the run's account list reached the user's settings.
    EXPECT_FALSE(readFileBytes(config + QStringLiteral("/tamblevor-mail/defaults.plist")).contains("imap://"));
}

// A message with 200,000 distinct header lines, synchronised before twenty ordinary ones, passes
// every stage and holds none of them up: all 21 rows reach the end of the pipeline in one sync.
TEST(PipelinePeersHeaders, AMessageWithTwoHundredThousandHeaderLinesHoldsUpNoOther)
{
    ASSERT_NE(peers::ports().imaps, 0);
    const QString user = QString::fromLatin1(peers::kUser2);
    ASSERT_TRUE(peers::resetMailboxes(user).ok);
    QByteArray many = "From: Many <many@example.org>\r\nSubject: many headers\r\nMessage-ID: <many@example.org>\r\n";
    for (int i = 0; i < 200000; ++i)
        many += "X-Line-" + QByteArray::number(i) + ": value " + QByteArray::number(i) + "\r\n";
    ASSERT_TRUE(peers::deliver(user, many + "\r\nbody\r\n").ok);
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(peers::deliver(user, ham(i)).ok);
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString config = home.filePath(QStringLiteral("config"));
    ToolRun r = tbvtool({QStringLiteral("sync"), QStringLiteral("--data"), data, QStringLiteral("--ca"), peers::caFile(),
                         QStringLiteral("--imap"), QStringLiteral("imaps://%1@localhost:%2/").arg(user).arg(peers::ports().imaps),
                         QStringLiteral("--pipeline")},
                        config);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = tbvtool({QStringLiteral("pipeline"), QStringLiteral("status"), QStringLiteral("--data"), data}, config);
    EXPECT_TRUE(r.out.contains(QStringLiteral("40\t21\n"))) << r.out.toStdString();
}

} // namespace
