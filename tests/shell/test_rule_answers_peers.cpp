// With the application running on the test servers, a rule's answer with a template reaches the SMTP
// sink carrying the stored template filled in for the message it answers.
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "mailmanager/MailManager.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/SignatureStore.h"
#include "models/PasswordStore.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"
#include "app/DesktopApplication.h"
#include "support/EventLoop.h"
#include "support/PeerSessionHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::shell;
using namespace std::chrono_literals;
namespace peers = tbv::peers;

namespace {

// Runs the whole application against the live IMAP and SMTP test servers and checks what leaves
// it. A template is stored before the start and a signature after it; then one message is
// delivered and synchronised into the database, and its row id is handed to the mail manager with
// a reply action. The running application composes and sends the answer, so the test only polls
// the sink for it. The order matters: the row id can be looked up only once mailboxes and messages
// have been synchronised.
TEST(RuleAnswersPeers, AnAnswerWithATemplateCarriesTheFilledTemplate)
{
    ASSERT_NE(peers::ports().imaps, 0) << "the test servers are not running";
    ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
    // The wait below ends as soon as the sink holds something, and the first message is the one
    // examined, so mail left by an earlier test would be taken for the answer.
    peers::clearSink();
    resetShutdownForTesting();

    // Declared before the application, so the folder and the defaults it receives by address are
    // destroyed after it.
    QTemporaryDir home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.plist")));
    const QString data = home.filePath(QStringLiteral("Mail"));
    ASSERT_TRUE(QDir().mkpath(data));
    QFile templates(data + QStringLiteral("/templates.plist"));
    ASSERT_TRUE(templates.open(QIODevice::WriteOnly));
    // Id 7 is the templateID that the queued action names further down.
    templates.write(plist::toXml(QVariantList{QVariantMap{
        {"version", 1}, {"id", 7}, {"name", "Received"}, {"matchFont", true},
        {"template", QByteArray("<p>Hello {{SENDER_FIRST_NAME}}, we have your message about {{SUBJECT}}.</p>")}}}));
    // Closing flushes QFile's buffer, so the complete list is on disk before the application
    // starts.
    templates.close();

    app::DesktopApplication::Options options;
    options.shell.dataFolder = data;
    options.shell.defaults = &defaults;
    options.shell.extraCAFile = peers::caFile();
    options.shell.showSplash = false;
    options.shell.singleInstance = false;
    options.overrides.passwords = std::make_shared<test::PeerPasswords>();
    app::DesktopApplication shell(options);
    ASSERT_EQ(shell.start(), ShellApplication::Start::Running) << shell.error().toStdString();

    const test::PeerAccount peer = test::addPeerAccountWithSmtp();
    ASSERT_TRUE(peer.account && peer.server);
    const MailAccountPtr account = peer.account;
    ASSERT_TRUE(account->session());
    // The answer carries the account's signature from the signature store, by its id.
    const std::shared_ptr<SignatureStore> signatures = SignatureStore::signatureManager();
    ASSERT_TRUE(signatures);
    const int signatureID = signatures->addNewSignature("<p>Sig-Rx-42 <i>desk</i></p>", QStringLiteral("Desk"), false);
    account->setSignatureID(signatureID);
    // The two signatures can be told apart in the answer: the id leads to Sig-Rx-42 in the store,
    // while this text must not appear.
    account->setSignature(QStringLiteral("OLD-PLAIN-SIG"));

    // The template's tokens take their values from these headers: the display name Alice Example
    // gives Alice, the subject gives Order 5.
    ASSERT_TRUE(peers::deliver(peers::kUser, "From: Alice Example <alice@example.org>\r\nTo: tbvtest@localhost\r\n"
                                             "Subject: Order 5\r\nMessage-ID: <order5@example.org>\r\n"
                                             "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nWhere is it?\r\n")
                    .ok);
    // Mailboxes come first, so that INBOX is known when its messages are asked for.
    ASSERT_TRUE(test::waitForSession([&](SessionCompletion done) { account->session()->updateMailboxes(done); }));
    ASSERT_TRUE(test::waitForSession([&](SessionCompletion done) { account->session()->updateMessages(QStringLiteral("INBOX"), done); }));
    SQLDatabase *db = openDB(MessagesDB);
    const tbv::Ref<SQLMailbox> inbox =
        SQLMailbox::getMailboxForURL(UrlString(account->urlString() + QStringLiteral("INBOX")), db);
    ASSERT_TRUE(inbox);
    const QList<qint64> rows = SQLMessage::getMessageIDsForMailbox(inbox->uid(), db);
    closeDB(db, false);
    // The mailboxes were emptied at the start, so the delivered message must be the only row;
    // first() below then cannot pick another one.
    ASSERT_EQ(rows.size(), 1);

    // The running pipeline's action stage answers it as a rule would.
    MailManager::defaultMailManager()->addMessage(
        rows.first(), 2,
        {{MailQueueKey::actionsToPerform,
          QVariantList{QVariantMap{{"action", "replyWithTemplate"}, {"templateID", 7}, {"ruleID", "t1"}}}}});
    // The condition stores what each poll returns, so once it holds, the list already contains the
    // answer.
    QList<peers::SinkMessage> sink;
    ASSERT_TRUE(test::pumpUntil([&] { return !(sink = peers::sinkMessages()).isEmpty(); }, 90s));
    EXPECT_EQ(sink.first().rcptTos, QStringList{QStringLiteral("alice@example.org")});
    const QByteArray text = sink.first().data;
    EXPECT_TRUE(text.contains("Hello Alice, we have your message about Order 5.")) << text.constData();
    EXPECT_FALSE(text.contains("{{")) << "every token filled";
    // The HTML part is quoted-printable: its soft line breaks go before the search.
    EXPECT_TRUE(QByteArray(text).replace("=\r\n", "").replace("=\n", "").contains("Sig-Rx-42")) << "the store's signature";
    EXPECT_FALSE(text.contains("OLD-PLAIN-SIG")) << "not the account's earlier text";

    MailAccountsController::sharedController()->removeObject(account, false);
    shell.terminate();
    resetShutdownForTesting();
}

} // namespace
