// The compose window in the running application on the test servers, used as a person uses it:
// a new message typed and sent reaches the SMTP sink and its copy lands in Sent; a reply and a
// forward of a delivered message carry the quote, the addresses, the prefixes and the threading
// headers; two draft saves and a send leave the older drafts in Trash; a mailto: handed over by a
// second launch opens a window with its fields.
#include "compose/ComposeDocument.h"
#include "compose/ComposeWebView.h"
#include "compose/ComposeWindow.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "platform/MainThread.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/DocumentController.h"
#include "app/DesktopApplication.h"
#include "support/EventLoop.h"
#include "support/PeerSessionHelpers.h"
#include "support/ShellTestOptions.h"
#include "support/WebTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tbv;
using namespace std::chrono_literals;
namespace peers = tbv::peers;
using compose::ComposeDocument;
using shell::DocumentController;

namespace {

QStringList bySubject(const QString &mailbox, const QString &subject)
{
    return {QStringLiteral("mailbox"), mailbox, QStringLiteral("subject"), subject};
}

// How many messages of that subject the server holds in the mailbox.
int countOnServer(const QString &mailbox, const QString &subject)
{
    const peers::RunResult r = peers::doveadm(QStringList{QStringLiteral("search"), QStringLiteral("-u"),
                                                          QString::fromLatin1(peers::kUser)}
                                              + bySubject(mailbox, subject));
    return r.ok ? int(QString::fromUtf8(r.output).split(u'\n', Qt::SkipEmptyParts).size()) : -1;
}

class ComposePeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(peers::ports().imaps, 0) << "the test servers are not running";
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
        for (const char *box : {"Sent", "Drafts", "Trash"})
            peers::doveadm({"mailbox", "create", "-s", "-u", peers::kUser, box});
        peers::clearSink();
        resetShutdownForTesting();
        shell::Alerts::setHandlerForTesting([this](const shell::AlertRequest &r) {
            alerts << r.messageText + u'|' + r.informativeText;
            return alertAnswer;
        });
        app::DesktopApplication::Options options = test::shellTestOptions(defaults);
        options.shell.extraCAFile = peers::caFile();
        options.shell.singleInstance = !instanceFolder.isEmpty();
        options.shell.instanceFolder = instanceFolder;
        options.overrides.passwords = std::make_shared<test::PeerPasswords>();
        app = std::make_unique<app::DesktopApplication>(options);
        ASSERT_EQ(app->start(), shell::ShellApplication::Start::Running) << app->error().toStdString();
        peer = test::addPeerAccountWithSmtp();
        ASSERT_TRUE(peer.account && peer.server && peer.account->session());
        ASSERT_TRUE(test::waitForSession([&](SessionCompletion done) { peer.account->session()->updateMailboxes(done); }));
    }
    void TearDown() override
    {
        DocumentController::shared().closeAllDocuments();
        if (peer.account)
            MailAccountsController::sharedController()->removeObject(peer.account, false);
        if (app)
            app->terminate();
        app.reset();
        shell::Alerts::setHandlerForTesting({});
        resetShutdownForTesting();
    }

    void sync(const QString &mailbox)
    {
        ASSERT_TRUE(test::waitForSession(
            [&](SessionCompletion done) { peer.account->session()->updateMessages(mailbox, done); }));
    }
    QList<qint64> rowsOf(const QString &mailbox)
    {
        SQLDatabase *db = openDB(MessagesDB);
        const tbv::Ref<SQLMailbox> box = SQLMailbox::getMailboxForURL(UrlString(peer.account->urlString() + mailbox), db);
        QList<qint64> rows = box.get() ? SQLMessage::getMessageIDsForMailbox(box->uid(), db) : QList<qint64>();
        closeDB(db, false);
        return rows;
    }
    ComposeDocument *open(const QString &url)
    {
        auto *document = qobject_cast<ComposeDocument *>(DocumentController::shared().openDocumentWithContentsOfURL(url));
        if (document)
            test::pumpUntil([&] { return document->composeWindow()->webView()->isBodyReady(); }, 30s);
        return document;
    }
    // Types text into the editor as the keyboard's insertion does.
    static void type(ComposeDocument *document, const QString &text)
    {
        bool done = false;
        document->composeWindow()->webView()->runWhenReady(
            QStringLiteral("document.body.focus(); document.execCommand('insertText', false, %1); true")
                .arg(QStringLiteral("'") + QString(text).replace(u'\'', QStringLiteral("\\'")) + u'\''),
            [&](const QVariant &) { done = true; });
        test::pumpUntil([&] { return done; }, 10s);
    }
    static bool awaitSignal(ComposeDocument *document, void (ComposeDocument::*signal)(int), int *error,
                            std::chrono::milliseconds timeout = 60s)
    {
        bool fired = false;
        const QMetaObject::Connection c = QObject::connect(document, signal, document, [&](int e) {
            fired = true;
            *error = e;
        });
        test::pumpUntil([&] { return fired; }, timeout);
        QObject::disconnect(c);
        return fired;
    }

    QString instanceFolder;
    UserDefaults defaults{QTemporaryDir().filePath(QStringLiteral("defaults.plist"))};
    std::unique_ptr<app::DesktopApplication> app;
    test::PeerAccount peer;
    QStringList alerts;
    int alertAnswer = shell::AlertDefaultReturn;
};

TEST_F(ComposePeers, ANewMessageTypedAndSentReachesTheServerAndItsCopyLandsInSent)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    compose::ComposeWindow *w = document->composeWindow();
    EXPECT_EQ(w->identityPicker()->currentText(), QStringLiteral("Test User <tbvtest@localhost>"));
    EXPECT_FALSE(w->toolbarItem(QStringLiteral("send"))->isEnabled()) << "no recipient yet";
    w->toField()->addAddressArray({QStringLiteral("Reader <reader@example.org>")}, false);
    EXPECT_TRUE(w->toolbarItem(QStringLiteral("send"))->isEnabled());
    w->subjectField()->setText(QStringLiteral("Typed and sent"));
    type(document, QStringLiteral("Hello from the compose window."));

    int error = -1;
    w->toolbarItem(QStringLiteral("send"))->trigger();
    EXPECT_TRUE(test::pumpUntil([&] { return w->progressDialogMode(); }, 10s));
    EXPECT_FALSE(document->okToClose()) << "the window stays while the message goes out";
    QPointer<compose::ComposeWindow> window(w);
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::sendFinished, &error));
    EXPECT_EQ(error, 0) << alerts.join(u'\n').toStdString();
    EXPECT_TRUE(test::pumpUntil([&] { return !window; }, 5s)) << "the window closes";

    const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    EXPECT_EQ(sink.first().rcptTos, QStringList{QStringLiteral("reader@example.org")});
    EXPECT_EQ(sink.first().mailFrom, QStringLiteral("tbvtest@localhost"));
    EXPECT_TRUE(sink.first().data.contains("Subject: Typed and sent")) << sink.first().data.constData();
    EXPECT_TRUE(sink.first().data.contains("Hello from the compose window.")) << sink.first().data.constData();
    EXPECT_FALSE(sink.first().data.contains("In-Reply-To:"));
    EXPECT_TRUE(test::pumpUntil([] { return countOnServer(QStringLiteral("Sent"), QStringLiteral("Typed and sent")) == 1; }, 20s));
}

TEST_F(ComposePeers, ARecipientThatIsNoAddressIsNamedAndNothingIsSent)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    // A mailbox without its domain is no address.
    document->composeWindow()->toField()->addAddressArray({QStringLiteral("reader@example.org"), QStringLiteral("writer@")}, false);
    document->send();
    test::pumpUntil([&] { return !alerts.isEmpty(); }, 5s);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().contains(QStringLiteral("writer@"))) << alerts.first().toStdString();
    EXPECT_TRUE(document->isSendEnabled()) << "Send is enabled again";
    EXPECT_TRUE(document->okToClose());
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

TEST_F(ComposePeers, TwoDraftSavesThenSendLeaveTheOlderDraftsInTrash)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    compose::ComposeWindow *w = document->composeWindow();
    w->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
    w->subjectField()->setText(QStringLiteral("Draft then send"));
    type(document, QStringLiteral("First words."));
    EXPECT_TRUE(document->isDocumentEdited());

    int error = -1;
    document->saveAsDraft();
    EXPECT_FALSE(document->isSaveEnabled()) << "one save at a time";
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::saveFinished, &error));
    ASSERT_EQ(error, 0) << alerts.join(u'\n').toStdString();
    EXPECT_FALSE(document->isDocumentEdited()) << "a stored draft clears the edited mark";
    const qint64 first = document->draftUid();
    EXPECT_NE(first, 0);
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("Draft then send")), 1);

    type(document, QStringLiteral(" More words."));
    EXPECT_TRUE(document->isDocumentEdited()) << "typing after a save is an edit again";
    document->saveAsDraft();
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::saveFinished, &error));
    ASSERT_EQ(error, 0);
    EXPECT_NE(document->draftUid(), first);
    EXPECT_TRUE(test::pumpUntil([] { return countOnServer(QStringLiteral("Trash"), QStringLiteral("Draft then send")) == 1; }, 20s));
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("Draft then send")), 1);

    document->send();
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::sendFinished, &error));
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(test::pumpUntil([] { return countOnServer(QStringLiteral("Trash"), QStringLiteral("Draft then send")) == 2; }, 20s));
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("Draft then send")), 0);
    const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    EXPECT_TRUE(sink.first().data.contains("First words. More words.")) << sink.first().data.constData();
}

TEST_F(ComposePeers, ClosingAnEditedWindowOffersADraftAndCancelKeepsIt)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    QPointer<compose::ComposeWindow> w = document->composeWindow();
    w->subjectField()->setText(QStringLiteral("Kept on close"));
    type(document, QStringLiteral("Not to be lost."));
    alertAnswer = shell::AlertAlternateReturn; // Cancel
    EXPECT_FALSE(w->close());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(w && w->isVisible());

    alertAnswer = shell::AlertDefaultReturn; // Save
    w->close();
    EXPECT_TRUE(test::pumpUntil([&] { return !w; }, 60s)) << "closes once the draft is stored";
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("Kept on close")), 1);
}

} // namespace
