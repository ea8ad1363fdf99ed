// The compose window in the running application on the test servers, used as a person uses it:
// a new message typed and sent reaches the SMTP sink and its copy lands in Sent; a reply and a
// forward of a delivered message carry the quote, the addresses, the prefixes and the threading
// headers; two draft saves and a send leave the older drafts in Trash; a mailto: handed over by a
// second launch opens a window with its fields.
#include "compose/AttachPanel.h"
#include "compose/ComposeDocument.h"
#include "compose/ComposeObjectMarkup.h"
#include "core/ComposeOpener.h"
#include "compose/ComposeWebView.h"
#include "compose/ComposeWindow.h"
#include "compose/AddStoreSheets.h"
#include "compose/SnippetManager.h"
#include "compose/TokenTextView.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "models/MessageRowReader.h"
#include "models/ModelManager.h"
#include "models/ModelOperations.h"
#include "models/SignatureStore.h"
#include "shell/ActionRouter.h"
#include "shell/CustomizableToolbar.h"
#include "shell/AppDelegate.h"
#include "shell/MainMenu.h"
#include "shell/MessagePrinter.h"
#include "shell/ViewerWindowManager.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"
#include "views/main/FolderPane.h"
#include "views/message/MessageViewerManager.h"
#include "views/message/MessagePaneManager.h"
#include "views/message/MessageView.h"
#include "views/prefs/MailtoHandler.h"
#include "views/prefs/PreferencePanes.h"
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
#include "app/WebComponents.h"
#include "support/CertificateQuestion.h"
#include "app/WebMessageRenderer.h"
#include "core/AccountTypes.h"
#include "support/EventLoop.h"
#include "support/LoggingHttpServer.h"
#include "support/PeerSessionHelpers.h"
#include "support/ScriptedSmtpServer.h"
#include "support/ShellTestOptions.h"
#include "support/SmallDisk.h"
#include "support/WebTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QWebEngineSettings>

#include <gtest/gtest.h>
#include "support/AccountPictures.h"
#include "support/TestPaths.h"

using namespace tbv;
using namespace std::chrono_literals;
namespace peers = tbv::peers;
using compose::ComposeDocument;
using shell::DocumentController;

namespace {

// The query in doveadm's terms, kept as four separate entries so that a subject with spaces stays
// one argument. The server matches a subject that contains the text, so each test needs wording
// that its other messages do not share.
QStringList bySubject(const QString &mailbox, const QString &subject)
{
    return {QStringLiteral("mailbox"), mailbox, QStringLiteral("subject"), subject};
}

// How many messages of that subject the server holds in the mailbox.
int countOnServer(const QString &mailbox, const QString &subject)
{
    // The search prints one line for each message it finds, so the number of lines is the number
    // of messages.
    const peers::RunResult r = peers::doveadm(QStringList{QStringLiteral("search"), QStringLiteral("-u"),
                                                          QString::fromLatin1(peers::kUser)}
                                              + bySubject(mailbox, subject));
    // Empty output has no lines and gives 0. A command that failed gives -1, so that a check for
    // an empty mailbox does not pass just because the server could not be asked.
    return r.ok ? int(QString::fromUtf8(r.output).split(u'\n', Qt::SkipEmptyParts).size()) : -1;
}

// Runs a complete application against the test servers for each test. open() makes a window from a
// compose URL, type() or real key events fill it, awaitSignal() waits for a save or send, and the
// results are read from the SMTP sink, from the server with countOnServer() and from the collected
// alerts. The documents, the accounts and the alert handler are shared by the whole process, so
// TearDown() has to put them back for the next test.
class ComposePeers : public ::testing::Test {
protected:
    // The servers are emptied before the application starts, so that it never sees mail of an
    // earlier test. The alert handler is also in place before the start, because a real alert
    // would wait for a person.
    void SetUp() override
    {
        ASSERT_NE(peers::ports().imaps, 0) << "the test servers are not running";
        ASSERT_TRUE(peers::resetMailboxes(QString::fromLatin1(peers::kUser)).ok);
        // The folders that the tests count in, made anew after the reset. The -s option also
        // subscribes the user to them.
        for (const char *box : {"Sent", "Drafts", "Trash"})
            peers::doveadm({"mailbox", "create", "-s", "-u", peers::kUser, box});
        peers::clearSink();
        resetShutdownForTesting();
        // Each alert is kept as its message and its explanation with a bar between them, the form
        // the tests compare with. The answer is read when the alert comes up, so a test sets
        // alertAnswer just before the step that raises it.
        shell::Alerts::setHandlerForTesting([this](const shell::AlertRequest &r) {
            alerts << r.messageText + u'|' + r.informativeText;
            return alertAnswer;
        });
        app::DesktopApplication::Options options = test::shellTestOptions(defaults);
        if (!dataFolder.isEmpty())
            options.shell.dataFolder = dataFolder;
        options.shell.extraCAFile = peers::caFile();
        // A test without an instance folder runs as an ordinary separate process. Only a test that
        // sets the folder before SetUp() makes the application listen for a second launch.
        options.shell.singleInstance = !instanceFolder.isEmpty();
        options.shell.instanceFolder = instanceFolder;
        options.overrides.passwords = std::make_shared<test::PeerPasswords>();
        app = std::make_unique<app::DesktopApplication>(options);
        ASSERT_EQ(app->start(), shell::ShellApplication::Start::Running) << app->error().toStdString();
        peer = test::addPeerAccountWithSmtp();
        ASSERT_TRUE(peer.account && peer.server && peer.account->session());
        // Fetches the account's list of folders once. The messages of a folder are fetched later,
        // by sync(), when a test needs them.
        ASSERT_TRUE(test::waitForSession([&](SessionCompletion done) { peer.account->session()->updateMailboxes(done); }));
    }
    // The documents go first, while their account and the application still exist, and the alert
    // handler goes after the application, so that an alert raised while closing is still answered.
    // The checks for null are needed because this also runs when SetUp() stopped halfway.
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

    // Brings the messages of one folder from the server into the local database, where rowsOf()
    // finds them. A failed assertion leaves only this method, so the callers check the number of
    // rows themselves.
    void sync(const QString &mailbox)
    {
        ASSERT_TRUE(test::waitForSession(
            [&](SessionCompletion done) { peer.account->session()->updateMessages(mailbox, done); }));
    }
    // Answers the local row numbers, not the server's message numbers. A folder the database does
    // not know gives an empty list, the same as a folder without messages.
    QList<qint64> rowsOf(const QString &mailbox)
    {
        SQLDatabase *db = openDB(MessagesDB);
        const tbv::Ref<SQLMailbox> box = SQLMailbox::getMailboxForURL(UrlString(peer.account->urlString() + mailbox), db);
        QList<qint64> rows = box.get() ? SQLMessage::getMessageIDsForMailbox(box->uid(), db) : QList<qint64>();
        closeDB(db, false);
        return rows;
    }
    // The compose URL of a reply, forward or draft of the row (as the main window makes it).
    QString urlFor(int type, qint64 uid, const QString &quoted = QString(), int replyAsTemplate = -1)
    {
        // The URL names the message twice, by its local row and by the server's number, and the
        // second is looked up here. A row that is not found gives 0. The last number, -1 unless
        // the caller passes one, is the template to answer with.
        SQLDatabase *db = openDB(MessagesDB);
        const tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(uid, db);
        const quint32 remote = row.get() ? row->remoteID() : 0;
        closeDB(db, false);
        return shell::composeURL(type, 42, uid, remote, 0, replyAsTemplate, quoted);
    }
    // The page answers later, so the event loop runs until it has. After ten seconds without an
    // answer the text is empty, and a check for some content then fails instead of hanging.
    static QString html(ComposeDocument *document)
    {
        QString out;
        bool done = false;
        document->composeWindow()->webView()->getHTMLSourceCleanOfTBVTags(false, [&](const QString &h) {
            out = h;
            done = true;
        });
        test::pumpUntil([&] { return done; }, 10s);
        return out;
    }
    // What a script of ours answers in the editor's page.
    static QVariant pageValue(ComposeDocument *document, const QString &script)
    {
        // Stays invalid when no answer comes in time, which reads as 0, as an empty string or as
        // an empty list, depending on what the caller converts it to.
        QVariant out;
        bool done = false;
        document->composeWindow()->webView()->runWhenReady(script, [&](const QVariant &v) {
            out = v;
            done = true;
        });
        test::pumpUntil([&] { return done; }, 10s);
        return out;
    }
    // The recipients of a field as one line, names and addresses separated by commas, so that a
    // test can compare the whole field with one string.
    static QString header(compose::TBVVerticallyExpandingTokenField *field)
    {
        return field->getNormalizedAddressesForHost(QStringLiteral("localhost"));
    }
    // Returns null when the URL did not give a compose document. Otherwise it waits until the
    // editor's body is ready, since typing and scripts need the page. The subject and the
    // recipients of a reply may be filled in later still, so tests of replies wait for the subject
    // as well.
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
        // The text becomes a script literal in single quotes, so quotes inside it get a backslash.
        // Line breaks and backslashes are not converted, so the text must be one line without
        // them; newMessageTyped() presses the real keys for several lines.
        bool done = false;
        document->composeWindow()->webView()->runWhenReady(
            QStringLiteral("document.body.focus(); document.execCommand('insertText', false, %1); true")
                .arg(QStringLiteral("'") + QString(text).replace(u'\'', QStringLiteral("\\'")) + u'\''),
            [&](const QVariant &) { done = true; });
        test::pumpUntil([&] { return done; }, 10s);
    }
    // The window as the screen shows it (with a popup open over it), into build/artifacts at the
    // screen's scale (run with QT_SCALE_FACTOR=2 for the second).
    static void saveShot(QWidget *window, const QString &name, QWidget *popup = nullptr)
    {
        // Gives the page half a second to paint before the picture is taken.
        test::pumpFor(500ms);
        QImage shot = window->grab().toImage();
        if (popup) {
            QPainter painter(&shot);
            // An open menu is a window of its own and is missing from the picture of the first
            // one. It is drawn on top, at the distance between the two windows' corners on the
            // screen.
            painter.drawImage(popup->mapToGlobal(QPoint()) - window->mapToGlobal(QPoint()), popup->grab().toImage());
        }
        QDir().mkpath(tbv::test::artifactPath());
        EXPECT_TRUE(shot.save(tbv::test::artifactPath(u"/%1@%2x.png").arg(name).arg(qRound(window->devicePixelRatioF()))));
    }
    // A new message to reader@example.org, its window active, the text typed into the editor with the
    // keyboard (lines apart at each newline); null when it could not be set up.
    ComposeDocument *newMessageTyped(const QString &subject, const QString &text)
    {
        // Unlike type(), this goes through real key events, so the caret, the line breaks and the
        // undo history are what a person would get. That needs an active window and a fixed size,
        // so that the click at 20, 20 lands in the editor.
        ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
        if (!document)
            return nullptr;
        compose::ComposeWindow *w = document->composeWindow();
        w->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
        w->subjectField()->setText(subject);
        w->resize(1000, 700);
        w->activateWindow();
        // Key and mouse events have to go to the widget inside the web view that takes the focus,
        // not to the view itself.
        QWidget *proxy = w->webView()->focusProxy();
        if (!QTest::qWaitForWindowActive(w) || !proxy)
            return nullptr;
        QTest::mouseClick(proxy, Qt::LeftButton, {}, QPoint(20, 20));
        const QStringList lines = text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(proxy, Qt::Key_Return);
            QTest::keyClicks(proxy, lines[i]);
        }
        // The keys reach the page some time after they are sent. Finding the last line in the page
        // means that the ones before it have arrived too, since they were sent in order.
        return test::pumpUntil([&] { return html(document).contains(lines.last()); }) ? document : nullptr;
    }
    // Sends the message and answers what the SMTP sink received (empty when nothing came), after
    // the earlier messages the test sent.
    QByteArray sendAndReceive(ComposeDocument *document, int earlier = 0)
    {
        // The sink keeps what it received since SetUp(), so the caller says how many messages came
        // before. With earlier at 2, three messages are waited for and the third is returned.
        int error = -1;
        document->send();
        if (!awaitSignal(document, &ComposeDocument::sendFinished, &error) || error != 0) {
            // The method returns a value, so an assertion that leaves it cannot be used here. The
            // failure is recorded and the empty result makes the caller's own checks fail.
            ADD_FAILURE() << "send: " << error << " " << alerts.join(u'\n').toStdString();
            return {};
        }
        const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(earlier + 1);
        return sink.size() == earlier + 1 ? sink.last().data : QByteArray();
    }
    // Callers start the save or send first and connect here afterwards, so this relies on the
    // signal coming from a later turn of the event loop. The result is true when the signal came
    // in time, and error then holds its number. After a successful send the window closes, so the
    // document must not be used any more.
    static bool awaitSignal(ComposeDocument *document, void (ComposeDocument::*signal)(int), int *error,
                            std::chrono::milliseconds timeout = 60s)
    {
        bool fired = false;
        const QMetaObject::Connection c = QObject::connect(document, signal, document, [&](int e) {
            fired = true;
            *error = e;
        });
        test::pumpUntil([&] { return fired; }, timeout);
        // The function connected above writes to variables of this call, so it must not stay
        // connected when the call ends.
        QObject::disconnect(c);
        return fired;
    }

    // Empty for most tests. It has to be set before SetUp() reads it, which is why the
    // second-launch class does so in its constructor.
    QString instanceFolder;
    QString dataFolder; // empty: the test program's own
    UserDefaults defaults{QTemporaryDir().filePath(QStringLiteral("defaults.plist"))};
    std::unique_ptr<app::DesktopApplication> app;
    test::PeerAccount peer;
    // What the handler collected, in order. Tests check its size as well, so that a second,
    // unexpected alert is noticed.
    QStringList alerts;
    // The answer given to the next alert. The default is the first button: Save when closing an
    // edited window, and Try Again after a failed send, so tests of failures set another one.
    int alertAnswer = shell::AlertDefaultReturn;
};

TEST_F(ComposePeers, ANewMessageTypedAndSentReachesTheServerAndItsCopyLandsInSent)
{
    // The number 42 in these URLs is the account that SetUp() added. The zeros after it say that
    // there is no original message and no template.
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
    // Triggered as a click on the toolbar would, and not by calling send(), so that the item's
    // connection to the document is tested too.
    w->toolbarItem(QStringLiteral("send"))->trigger();
    EXPECT_TRUE(test::pumpUntil([&] { return w->progressDialogMode(); }, 10s));
    EXPECT_FALSE(document->okToClose()) << "the window stays while the message goes out";
    // Becomes null when the window is deleted, which is how the test can see it close without
    // touching a window that is gone.
    QPointer<compose::ComposeWindow> window(w);
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::sendFinished, &error));
    EXPECT_EQ(error, 0) << alerts.join(u'\n').toStdString();
    EXPECT_TRUE(test::pumpUntil([&] { return !window; }, 5s)) << "the window closes";

    const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    // The envelope holds the bare address although the field was given a name with it; the name
    // belongs in the header alone.
    EXPECT_EQ(sink.first().rcptTos, QStringList{QStringLiteral("reader@example.org")});
    EXPECT_EQ(sink.first().mailFrom, QStringLiteral("tbvtest@localhost"));
    EXPECT_TRUE(sink.first().data.contains("Subject: Typed and sent")) << sink.first().data.constData();
    EXPECT_TRUE(sink.first().data.contains("Hello from the compose window.")) << sink.first().data.constData();
    EXPECT_FALSE(sink.first().data.contains("In-Reply-To:"));
    // The copy in Sent may reach the server after the signal, so its arrival is polled for.
    EXPECT_TRUE(test::pumpUntil([] { return countOnServer(QStringLiteral("Sent"), QStringLiteral("Typed and sent")) == 1; }, 20s));
}

// Addresses typed bare go out as links, in an HTML part beside the text; a draft keeps them as typed.
// The send is the Message menu's Send, which the document allows once there is a recipient.
TEST_F(ComposePeers, TypedWebAndMailAddressesGoOutAsLinksFromTheMenusSend)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    compose::ComposeWindow *w = document->composeWindow();
    // Looked up in the compose window's own menu bar by its action. The router then asks the
    // document whether the item is allowed, so the same item changes from refused to allowed
    // without being replaced.
    QAction *send = shell::findItemWithAction(w->menuBar(), QStringLiteral("send:"));
    ASSERT_TRUE(send) << "the Message menu holds Send";
    EXPECT_FALSE(shell::ActionRouter::shared().validate(send)) << "no recipient yet";
    w->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
    w->subjectField()->setText(QStringLiteral("Links typed"));
    type(document, QStringLiteral("See www.example.org and mail carol@example.org today."));
    ASSERT_TRUE(shell::ActionRouter::shared().validate(send));

    int error = -1;
    ASSERT_TRUE(shell::ActionRouter::shared().trigger(send));
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::sendFinished, &error));
    EXPECT_EQ(error, 0) << alerts.join(u'\n').toStdString();
    const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    // Quoted-printable's soft breaks and "=" undone: enough to read the links.
    const QByteArray data = QByteArray(sink.first().data).replace("=\r\n", "").replace("=3D", "=");
    // The search runs on a copy in lower case. Changing the case keeps the length, so the position
    // found also holds in the original data.
    const qsizetype html = data.toLower().indexOf("content-type: text/html");
    ASSERT_GT(html, 0) << "no HTML part: " << data.constData();
    // Runs from the header of the HTML part to the end of the message, so a link written into the
    // plain text before it would not count.
    const QByteArray htmlPart = data.mid(html);
    EXPECT_TRUE(htmlPart.contains("<a href=\"http://www.example.org\">www.example.org</a>")) << htmlPart.constData();
    EXPECT_TRUE(htmlPart.contains("<a href=\"mailto:carol@example.org\">carol@example.org</a>")) << htmlPart.constData();
    // In the HTML part the sentence is cut up by the link tags, so the whole sentence can be found
    // only in the text part.
    EXPECT_TRUE(data.contains("See www.example.org and mail carol@example.org today.")) << "the text part reads as typed";
}

// The From pop-up shows each account with the picture kept for its mail domain.
TEST_F(ComposePeers, TheFromPopUpShowsTheAccountsPicture)
{
    // Stored under the domain of the test account's address, before the window opens and fills its
    // pop-up.
    ASSERT_TRUE(test::keepAccountPicture(modelDefaults(), QStringLiteral("localhost"), QColor(20, 160, 90)));
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    QComboBox *from = document->composeWindow()->identityPicker();
    ASSERT_EQ(from->currentText(), QStringLiteral("Test User <tbvtest@localhost>"));
    const QImage shown = from->itemIcon(from->currentIndex()).pixmap(16, 16).toImage();
    ASSERT_FALSE(shown.isNull());
    // The middle of a 16 by 16 picture, away from edges that scaling or rounded corners could
    // tint.
    EXPECT_EQ(shown.pixelColor(8, 8), QColor(20, 160, 90));
    // These defaults are not the test's own, so the picture is taken out again for the tests that
    // follow.
    modelDefaults().remove(QStringLiteral("icon.localhost"));
}

// The menu items of the editing commands follow the document: Add Link and Paste as Quotation only
// while the editor has the keyboard.
TEST_F(ComposePeers, AddLinkAndQuotationInTheMenusFollowTheEditorsFocus)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    compose::ComposeWindow *w = document->composeWindow();
    w->show();
    w->activateWindow();
    // A widget reports the keyboard focus only in an active window, so the checks below would mean
    // nothing before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QAction *addLink = shell::findItemWithAction(w->menuBar(), QStringLiteral("addHyperlink:"));
    QAction *quotation = shell::findItemWithAction(w->menuBar(), QStringLiteral("pasteAsQuotation:"));
    ASSERT_TRUE(addLink && quotation);
    w->subjectField()->setFocus();
    ASSERT_TRUE(test::pumpUntil([&] { return w->subjectField()->hasFocus(); }, 5s));
    EXPECT_FALSE(shell::ActionRouter::shared().validate(addLink)) << "the subject has the keyboard";
    EXPECT_FALSE(shell::ActionRouter::shared().validate(quotation));
    w->webView()->setFocus();
    // The focus moves in a later turn of the event loop. Asking the router at once could still get
    // the answer for the subject field.
    ASSERT_TRUE(test::pumpUntil([&] { return w->webView()->hasFocus(); }, 5s));
    EXPECT_TRUE(shell::ActionRouter::shared().validate(addLink));
    EXPECT_TRUE(shell::ActionRouter::shared().validate(quotation));
    // Put on the clipboard only now, so the word can reach the page by no other way than the
    // command.
    QApplication::clipboard()->setText(QStringLiteral("QUOTEDMARK"));
    ASSERT_TRUE(shell::ActionRouter::shared().trigger(quotation));
    EXPECT_TRUE(test::pumpUntil([&] { return html(document).contains(QStringLiteral("QUOTEDMARK")); }, 10s));
    // Proves that the text came in as a quotation and not as plain text. The tag is accepted in
    // either case.
    EXPECT_TRUE(html(document).contains(QStringLiteral("<blockquote")) || html(document).contains(QStringLiteral("<BLOCKQUOTE")))
        << html(document).toStdString();
}

TEST_F(ComposePeers, ARecipientThatIsNoAddressIsNamedAndNothingIsSent)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    // A mailbox without its domain is no address.
    document->composeWindow()->toField()->addAddressArray({QStringLiteral("reader@example.org"), QStringLiteral("writer@")}, false);
    // The addresses are checked when sending starts, and one bad address stops the whole message:
    // the valid recipient beside it gets nothing either.
    document->send();
    test::pumpUntil([&] { return !alerts.isEmpty(); }, 5s);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().contains(QStringLiteral("writer@"))) << alerts.first().toStdString();
    EXPECT_TRUE(document->isSendEnabled()) << "Send is enabled again";
    EXPECT_TRUE(document->okToClose());
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

// A recipient typed or pasted with a line break would become another header line and another
// recipient: it is refused with the reason, in sending and in saving a draft.
TEST_F(ComposePeers, ARecipientWithALineBreakIsRefusedAndNothingIsSent)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    // Without the check this one recipient would end the To line early and begin a Bcc line of its
    // own in the header.
    document->composeWindow()->toField()->addAddressArray({QStringLiteral("a@example.org\r\nBcc: evil5@example.net")}, true);
    document->composeWindow()->subjectField()->setText(QStringLiteral("Line break"));
    document->send();
    test::pumpUntil([&] { return !alerts.isEmpty(); }, 5s);
    ASSERT_EQ(alerts.size(), 1);
    // The break is shown as the visible characters \r\n, so the user can see where it is. The text
    // before the last address is taken as that recipient's name, which is why it stands in
    // quotation marks.
    EXPECT_EQ(alerts.first(), QStringLiteral("Failed to Send Email|These recipients hold control characters, such as a "
                                             "line break: \"a@example.org\\r\\nBcc:\" <evil5@example.net>"));
    EXPECT_TRUE(document->isSendEnabled());
    // Saving goes through the same check, so the broken header does not reach a stored draft
    // either.
    document->saveAsDraft();
    test::pumpUntil([&] { return alerts.size() > 1; }, 5s);
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_TRUE(alerts.last().contains(QStringLiteral("control characters"))) << alerts.last().toStdString();
    // Gives a send or save that was started by mistake a second to reach the servers. Without the
    // wait, the two checks for nothing would pass too early.
    test::pumpFor(1s);
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("Line break")), 0);
}

TEST_F(ComposePeers, TwoDraftSavesThenSendLeaveTheOlderDraftsInTrash)
{
    // The copies move as follows: after the first save Drafts holds 1 and Trash 0, after the
    // second Drafts 1 and Trash 1, and after the send Drafts 0 and Trash 2.
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    compose::ComposeWindow *w = document->composeWindow();
    w->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
    w->subjectField()->setText(QStringLiteral("Draft then send"));
    type(document, QStringLiteral("First words."));
    EXPECT_TRUE(document->isDocumentEdited());

    int error = -1;
    document->saveAsDraft();
    // Checked before the event loop runs again, so the save is still under way. A second save in
    // that time would not yet know which draft it has to replace.
    EXPECT_FALSE(document->isSaveEnabled()) << "one save at a time";
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::saveFinished, &error));
    ASSERT_EQ(error, 0) << alerts.join(u'\n').toStdString();
    EXPECT_FALSE(document->isDocumentEdited()) << "a stored draft clears the edited mark";
    // The number of the stored draft. Each save stores a new message, so the number changes, and
    // the older one is the copy to be moved to Trash.
    const qint64 first = document->draftUid();
    EXPECT_NE(first, 0);
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("Draft then send")), 1);

    type(document, QStringLiteral(" More words."));
    EXPECT_TRUE(document->isDocumentEdited()) << "typing after a save is an edit again";
    document->saveAsDraft();
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::saveFinished, &error));
    ASSERT_EQ(error, 0);
    EXPECT_NE(document->draftUid(), first);
    // The older copy is moved after the new one is stored, and possibly after the signal, so the
    // move is polled for. The order matters: a failure between the two steps leaves two drafts and
    // not none.
    EXPECT_TRUE(test::pumpUntil([] { return countOnServer(QStringLiteral("Trash"), QStringLiteral("Draft then send")) == 1; }, 20s));
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("Draft then send")), 1);

    document->send();
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::sendFinished, &error));
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(test::pumpUntil([] { return countOnServer(QStringLiteral("Trash"), QStringLiteral("Draft then send")) == 2; }, 20s));
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("Draft then send")), 0);
    const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    // The second text was typed with a leading space, so the two pieces join into one sentence
    // line. That shows that the message sent holds the text from before and after the save.
    EXPECT_TRUE(sink.first().data.contains("First words. More words.")) << sink.first().data.constData();
}

// A draft saved while the data folder's disk is full (a small tmpfs in a private mount namespace):
// the server takes the copy, this computer cannot store it, and the window says so; once there is
// room the next save replaces that server copy (moved to Trash by its UID), so one draft remains.
class ComposePeersOnAFullDisk : public ComposePeers {
protected:
    void SetUp() override {} // in the child, over its small disk
};

TEST_F(ComposePeersOnAFullDisk, TheNextSaveReplacesADraftOnlyTheServerHolds)
{
    // The mount needs a process with its own mount table, so what follows runs in a child. That is
    // why this class leaves SetUp() empty and the test calls the real one itself.
    TBV_IN_PRIVATE_MOUNTS();
    QTemporaryDir home;
    const tbvtest::SmallDisk disk(home.filePath(QStringLiteral("disk")), "16m");
    ASSERT_TRUE(disk.mounted());
    // Has to be set before SetUp(), which copies it into the application's options.
    dataFolder = home.filePath(QStringLiteral("disk/Mail"));
    ComposePeers::SetUp();
    // An assertion that fails inside SetUp() leaves only that method. Without this check the test
    // would go on without an application.
    if (HasFatalFailure())
        return;
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    document->composeWindow()->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
    document->composeWindow()->subjectField()->setText(QStringLiteral("Saved on a full disk"));
    type(document, QStringLiteral("First words."));

    // The disk is filled only now, because starting the application and adding the account write
    // to the data folder as well.
    const QString filler = tbvtest::fillDisk(home.filePath(QStringLiteral("disk")));
    // Starts at 0 because a failure is expected: if the signal brought no error, the check for a
    // number other than 0 fails.
    int error = 0;
    document->saveAsDraft();
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::saveFinished, &error));
    EXPECT_NE(error, 0);
    EXPECT_TRUE(alerts.join(u'\n').contains(QLatin1String("The draft is on the server, but this computer could not store it.")))
        << alerts.join(u'\n').toStdString();
    // The copy is on the server although the save reported an error. The document has to remember
    // it, or the next save would add a second draft beside it.
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("Saved on a full disk")), 1);
    EXPECT_TRUE(document->isSaveEnabled()) << "the user can save again";

    ASSERT_TRUE(QFile::remove(filler));
    type(document, QStringLiteral(" More words."));
    document->saveAsDraft();
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::saveFinished, &error));
    EXPECT_EQ(error, 0) << alerts.join(u'\n').toStdString();
    // With room on the disk the draft has a local row again. The copy from the failed save is the
    // one that turns up in Trash.
    EXPECT_NE(document->draftUid(), 0);
    EXPECT_TRUE(test::pumpUntil([] { return countOnServer(QStringLiteral("Trash"), QStringLiteral("Saved on a full disk")) == 1; }, 20s));
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("Saved on a full disk")), 1);
    ComposePeers::TearDown(); // before the small disk goes
}

// The blind recipients of a draft survive Save Draft, closing and opening it again: sent, the
// message reaches them in the envelope, and no header names them.
TEST_F(ComposePeers, ADraftKeepsItsBccThroughSaveCloseReopenAndSend)
{
    // The second round has no visible recipient at all, where the message needs a placeholder in
    // its To line.
    for (const bool withTo : {true, false}) {
        SCOPED_TRACE(withTo ? "with To" : "Bcc alone");
        const QString subject = withTo ? QStringLiteral("Blind copy kept") : QStringLiteral("Blind copy only");
        ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
        ASSERT_TRUE(document);
        QPointer<compose::ComposeWindow> w = document->composeWindow();
        if (withTo)
            w->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
        w->bccField()->addAddressArray({QStringLiteral("Hidden Reader <hidden@example.org>")}, false);
        w->subjectField()->setText(subject);
        type(document, QStringLiteral("Words for two."));
        int error = -1;
        document->saveAsDraft();
        ASSERT_TRUE(awaitSignal(document, &ComposeDocument::saveFinished, &error));
        ASSERT_EQ(error, 0) << alerts.join(u'\n').toStdString();
        // Saving cleared the edited mark, so this close raises no question and the window goes by
        // itself.
        w->close();
        ASSERT_TRUE(test::pumpUntil([&] { return !w; }, 30s));

        sync(QStringLiteral("Drafts"));
        const QList<qint64> drafts = rowsOf(QStringLiteral("Drafts"));
        // Exactly one draft is expected in the second round too, because the first round waited at
        // its end until its own draft had left the folder.
        ASSERT_EQ(drafts.size(), 1);
        ComposeDocument *reopened = open(urlFor(shell::ComposeTypeMessageAsDraft, drafts.first()));
        ASSERT_TRUE(reopened);
        compose::ComposeWindow *again = reopened->composeWindow();
        // The body can be ready before the fields are filled from the stored draft, so the subject
        // is waited for before the recipients are read.
        ASSERT_TRUE(test::pumpUntil([&] { return again->subjectField()->text() == subject; }, 30s));
        EXPECT_EQ(header(again->bccField()), QStringLiteral("Hidden Reader <hidden@example.org>"));
        EXPECT_EQ(header(again->toField()), withTo ? QStringLiteral("reader@example.org") : QString());

        reopened->send();
        ASSERT_TRUE(awaitSignal(reopened, &ComposeDocument::sendFinished, &error));
        ASSERT_EQ(error, 0) << alerts.join(u'\n').toStdString();
        // The sink is not emptied between the rounds, so the second one waits for two messages and
        // looks at the last.
        const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(withTo ? 1 : 2);
        ASSERT_EQ(sink.size(), withTo ? 1 : 2);
        const peers::SinkMessage &out = sink.last();
        EXPECT_TRUE(out.rcptTos.contains(QStringLiteral("hidden@example.org"))) << out.rcptTos.join(u' ').toStdString();
        // The visible recipient must be in the envelope in the first round and must be missing
        // from it in the second.
        EXPECT_EQ(out.rcptTos.contains(QStringLiteral("reader@example.org")), withTo);
        EXPECT_FALSE(out.data.contains("hidden@example.org")) << out.data.constData();
        // The line break before the word restricts the search to the start of a line, so the
        // letters inside another header would not count.
        EXPECT_FALSE(out.data.toLower().contains("\r\nbcc:")) << out.data.constData();
        EXPECT_EQ(out.data.contains("To: undisclosed recipients: ;"), !withTo) << out.data.constData();
        // Also needed by the next round, which expects to find its own draft alone in the folder.
        EXPECT_TRUE(test::pumpUntil([&] { return countOnServer(QStringLiteral("Drafts"), subject) == 0; }, 20s));
    }
}

TEST_F(ComposePeers, ClosingAnEditedWindowOffersADraftAndCancelKeepsIt)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    QPointer<compose::ComposeWindow> w = document->composeWindow();
    w->subjectField()->setText(QStringLiteral("Kept on close"));
    type(document, QStringLiteral("Not to be lost."));
    alertAnswer = shell::AlertAlternateReturn; // Cancel
    // close() returns false when the window refuses, which is what Cancel has to cause. The text
    // would be lost if the window went anyway.
    EXPECT_FALSE(w->close());
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(w && w->isVisible());

    alertAnswer = shell::AlertDefaultReturn; // Save
    // The result is not checked, because the window stays open until the draft is stored and
    // closes by itself after that.
    w->close();
    EXPECT_TRUE(test::pumpUntil([&] { return !w; }, 60s)) << "closes once the draft is stored";
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("Kept on close")), 1);
}

// A new message the user has not typed in is not edited, even with the account's signature put in
// at load: no mark in the title, and closing asks nothing.
TEST_F(ComposePeers, AnUntouchedNewMessageWithItsSignatureClosesWithoutAsking)
{
    const int signature = SignatureStore::signatureManager()->addNewSignatureWithString(
        QStringLiteral("--\nTest User"), QStringLiteral("Plain"));
    // Set before the first window opens, since the signature is put in while the page loads.
    peer.account->setSignatureID(signature);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
        ASSERT_TRUE(document);
        QPointer<compose::ComposeWindow> w = document->composeWindow();
        EXPECT_TRUE(test::pumpUntil([&] { return html(document).contains(QStringLiteral("Test User")); }));
        // An edit is reported by the page through the event loop, so a mark caused by the
        // signature could come late. The extra second gives it time to show.
        test::pumpFor(1s);
        EXPECT_FALSE(document->isDocumentEdited());
        EXPECT_FALSE(w->isWindowModified());
        w->close();
        EXPECT_TRUE(test::pumpUntil([&] { return !w; }));
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    }
}

TEST_F(ComposePeers, WithoutAnOutgoingServerADraftIsSavedAndSendSaysWhy)
{
    // Takes the account's outgoing server away and leaves its mailboxes alone, so storing a draft
    // on the server must still work.
    peer.account->setSMTPServer(nullptr);
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    document->composeWindow()->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
    document->composeWindow()->subjectField()->setText(QStringLiteral("No server needed"));
    int error = -1;
    document->saveAsDraft();
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::saveFinished, &error));
    EXPECT_EQ(error, 0) << alerts.join(u'\n').toStdString();
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("No server needed")), 1);

    // Another outgoing server exists: the user is asked whether to use it, and declines.
    alertAnswer = shell::AlertAlternateReturn;
    document->send();
    // Checked directly after send() without running the event loop: the question is asked inside
    // the call.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("No Outgoing Server|No SMTP server is associated with the mail account \"Test\"")))
        << alerts.first().toStdString();
    EXPECT_TRUE(document->isSendEnabled());
    EXPECT_TRUE(document->okToClose());
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

// A send that fails (nothing listens on port 9; the scripted server refuses the sender and would take
// the rest) is reported with the server's words where it gave any, and the window keeps its text.
TEST_F(ComposePeers, ASendThatFailsIsReportedWithTheServersWordsAndTheWindowKeepsItsText)
{
    // Answers the sender command with a refusal. Giving an error text that no other server would
    // send makes the exact comparison below possible.
    test::ScriptedSmtpServer scripted(test::ScriptedSmtpServer::Step::Mail, "550 5.7.1 Sender refused");
    const struct {
        const char *name;
        QString host;
        int port, security;
        QString alert; // empty: any failure
    } cases[] = {
        {"nothing listens", QString::fromLatin1(peers::kHost), 9, kSecurityStartTLS, QString()},
        {"sender refused", QStringLiteral("127.0.0.1"), scripted.port(), kSecurityNone,
         QStringLiteral("Failed to Send Email|550 5.7.1 Sender refused")},
    };
    // Each case gets a server with a number of its own, so the second does not run into settings
    // kept for the first.
    int id = 8;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        peer.account->setSMTPServer(SMTPServer::smtpServerWithUsername(QString::fromLatin1(peers::kUser), std::nullopt,
                                                                       c.host, c.port, c.security, true, id++, true));
        ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
        ASSERT_TRUE(document);
        compose::ComposeWindow *w = document->composeWindow();
        w->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
        w->subjectField()->setText(QStringLiteral("Not yet"));
        type(document, QStringLiteral("Kept."));
        // The default answer would send again, fail again and raise a second alert, so the count
        // of one alert below would not hold.
        alertAnswer = shell::AlertAlternateReturn; // Cancel, not Try Again
        int error = 0;
        document->send();
        ASSERT_TRUE(awaitSignal(document, &ComposeDocument::sendFinished, &error));
        EXPECT_NE(error, 0);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Failed to Send Email|"))) << alerts.first().toStdString();
        // The text for a port where nobody listens depends on the system, so only its beginning is
        // checked. The scripted refusal must be passed on word for word.
        if (!c.alert.isEmpty())
            EXPECT_EQ(alerts.first(), c.alert);
        EXPECT_FALSE(w->progressDialogMode());
        EXPECT_TRUE(document->isSendEnabled() && document->isSaveEnabled() && document->okToClose());
        EXPECT_TRUE(document->isDocumentEdited()) << "nothing was stored";
        EXPECT_TRUE(w->isVisible());
        // The window is still edited. Closing the documents this way asks nothing, and the next
        // case starts without an open window.
        DocumentController::shared().closeAllDocuments();
    }
    // The scripted server would have accepted a message after the refused command, so 0 means that
    // the application stopped at the refusal.
    EXPECT_EQ(scripted.messagesTaken(), 0);
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

// A send refused on the outgoing server's certificate shows that question alone: Trust sends the
// message with no failure alert; Cancel, then Try Again, asks about the certificate again.
TEST_F(ComposePeers, ARefusedServerCertificateIsAskedAloneAndTrustSendsTheMessage)
{
    // The servers show a certificate made out for another host while this object lives, and go
    // back to their usual one at the end of the test.
    peers::CertificateScope wrongHost(QString::fromLatin1(peers::kCertWrongHost));
    ASSERT_TRUE(wrongHost.result().ok) << wrongHost.result().error.toStdString();
    // Runs however the test ends, also when an assertion leaves it early. A trust decision that
    // stayed would keep later tests from being asked.
    const auto unpin = qScopeGuard(&test::forgetCertificateTrust);
    for (const bool cancelFirst : {false, true}) {
        SCOPED_TRACE(cancelFirst ? "Cancel, Try Again, Trust" : "Trust");
        const QString subject = cancelFirst ? QStringLiteral("Trusted the second time") : QStringLiteral("Trusted at once");
        QStringList shown;
        // Has to be prepared before the send, because the question is raised while the connection
        // is being made.
        test::answerCertificateQuestion(shown, cancelFirst);
        ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
        ASSERT_TRUE(document);
        QPointer<compose::ComposeWindow> w = document->composeWindow();
        w->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
        w->subjectField()->setText(subject);
        type(document, QStringLiteral("Through the trusted server."));
        document->send();
        // The helper contains assertions of its own, and a failure there leaves only the helper.
        // This stops the test as well, before the next round builds on it.
        ASSERT_NO_FATAL_FAILURE(
            test::expectSentAfterTheQuestion([&] { return !w; }, shown, cancelFirst, subject));
    }
}

TEST_F(ComposePeers, AMailtoLinkClickedInAMessageOpensAComposeWindow)
{
    ASSERT_TRUE(openComposeForMailto(QUrl(QStringLiteral("mailto:list@example.org?subject=From%20a%20link"))));
    // The document exists as soon as the call returns; only its page loads later. The recipient
    // and the subject are plain fields and can be read at once.
    ASSERT_EQ(DocumentController::shared().documents().size(), 1u);
    auto *document = qobject_cast<ComposeDocument *>(DocumentController::shared().documents().front());
    ASSERT_TRUE(document);
    EXPECT_EQ(header(document->composeWindow()->toField()), QStringLiteral("list@example.org"));
    EXPECT_EQ(document->composeWindow()->subjectField()->text(), QStringLiteral("From a link"));
}

// Made for the rules of replying to all. Carol is in To and in Cc with different capitals and must
// remain once, and the user's own address stands in both lines and must go, which leaves Carol and
// Bob. The References line checks that a thread is continued and not begun anew.
const char *const kOriginal = "From: Alice Example <alice@example.org>\r\n"
                              "To: tbvtest@localhost, Carol <CAROL@example.org>\r\n"
                              "Cc: Bob <bob@example.org>, carol@example.org, Test User <tbvtest@localhost>\r\n"
                              "Subject: Plans\r\nMessage-ID: <plans@example.org>\r\n"
                              "References: <earlier@example.org>\r\n"
                              "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nLet us meet on Monday.\r\n";

TEST_F(ComposePeers, RepliesAndForwardsCarryTheQuoteTheAddressesThePrefixesAndTheThread)
{
    ASSERT_TRUE(peers::deliver(peers::kUser, kOriginal).ok);
    sync(QStringLiteral("INBOX"));
    const QList<qint64> rows = rowsOf(QStringLiteral("INBOX"));
    ASSERT_EQ(rows.size(), 1);

    struct Case {
        int type;
        const char *subject, *to, *cc;
        const char *inReplyTo; // nullptr: none
    } cases[] = {
        {shell::ComposeTypeReply, "Re: Plans", "Alice Example <alice@example.org>", "", "<plans@example.org>"},
        {shell::ComposeTypeReplyAll, "Re: Plans", "Alice Example <alice@example.org>",
         "Carol <CAROL@example.org>, Bob <bob@example.org>", "<plans@example.org>"},
        {shell::ComposeTypeForward, "Fwd: Plans", "", "", nullptr},
        // A reply with a template is still a reply: it joins the thread.
        {shell::ComposeTypeReplyWithTemplate, "Re: Plans", "Alice Example <alice@example.org>", "", nullptr},
        {shell::ComposeTypeReplyAllWithTemplate, "Re: Plans", "Alice Example <alice@example.org>",
         "Carol <CAROL@example.org>, Bob <bob@example.org>", nullptr},
    };
    const std::shared_ptr<compose::TBVSnippetManager> templates = compose::TBVSnippetManager::snippetManager();
    // The templates are shared by the whole process, so the list is emptied first and again at the
    // end.
    templates->setSnippets({});
    const int thanks = templates->addNewSnippet(QByteArrayLiteral("<p>Thanks, {{SENDER_FULL_NAME}}.</p>"), QStringLiteral("Thanks"), true);
    int sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subject + std::string(" type ") + std::to_string(c.type));
        const bool templated = c.type == shell::ComposeTypeReplyWithTemplate || c.type == shell::ComposeTypeReplyAllWithTemplate;
        // The template's number goes into the URL for the two templated types. The others pass -1,
        // so the same template must not show up in them.
        ComposeDocument *document = open(urlFor(c.type, rows.first(), QString(), templated ? thanks : -1));
        ASSERT_TRUE(document);
        compose::ComposeWindow *w = document->composeWindow();
        // The fields are filled from the original message, which may finish after the page is
        // ready. A subject that is no longer empty shows that it has.
        ASSERT_TRUE(test::pumpUntil([&] { return !w->subjectField()->text().isEmpty(); }, 30s));
        EXPECT_EQ(w->subjectField()->text(), QString::fromUtf8(c.subject));
        EXPECT_EQ(header(w->toField()), QString::fromUtf8(c.to));
        EXPECT_EQ(header(w->ccField()), QString::fromUtf8(c.cc));
        EXPECT_TRUE(html(document).contains(QStringLiteral("Let us meet on Monday."))) << "the quote";
        EXPECT_FALSE(document->isDocumentEdited()) << "what the original brought is no edit";
        // A forward starts without a recipient and could not be sent. The replies have theirs from
        // the original.
        if (c.type == shell::ComposeTypeForward)
            w->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
        type(document, QStringLiteral("My answer."));
        int error = -1;
        document->send();
        ASSERT_TRUE(awaitSignal(document, &ComposeDocument::sendFinished, &error));
        ASSERT_EQ(error, 0) << alerts.join(u'\n').toStdString();
        const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(++sent);
        ASSERT_EQ(sink.size(), sent);
        const QByteArray text = sink.last().data;
        EXPECT_TRUE(text.contains("Subject: " + QByteArray(c.subject))) << text.constData();
        // Expected for all five types, the forward included: the original's own reference comes
        // first and then its message number, so the thread stays in order.
        EXPECT_TRUE(text.contains("References: <earlier@example.org> <plans@example.org>")) << text.constData();
        // Of inReplyTo only null or not null counts here. The number itself is the same in each
        // case that has one.
        EXPECT_EQ(text.contains("In-Reply-To: <plans@example.org>"), c.inReplyTo != nullptr) << text.constData();
        EXPECT_TRUE(text.contains("Let us meet on Monday.")) << text.constData();
        EXPECT_TRUE(text.contains("My answer.")) << text.constData();
        // The name comes from the original's sender, so finding it shows that the template was
        // inserted and its token filled. In the other types the sentence must be missing.
        EXPECT_EQ(text.contains("Thanks, Alice Example."), templated) << text.constData();
    }
    templates->setSnippets({});
}

// A reply to a message no list has read gets its original's row off the window's thread, and a
// draft of it saved twice, the window closing right after the second save, leaves one draft: the
// older copy goes to Trash after the window went.
TEST_F(ComposePeers, AReplyToAMessageNoListReadWaitsForNoRowAndItsDraftSavedTwiceOnClosingLeavesOne)
{
    ASSERT_TRUE(MessageRowReader::isRunning() && ModelOperations::isRunning());
    ASSERT_TRUE(peers::deliver(peers::kUser, kOriginal).ok);
    sync(QStringLiteral("INBOX"));
    const QList<qint64> rows = rowsOf(QStringLiteral("INBOX"));
    ASSERT_EQ(rows.size(), 1);
    // The test is about a message that was never shown. If its row were already held, opening the
    // reply would have nothing to fetch and the check at the end would prove nothing.
    ASSERT_FALSE(MessageRowReader::heldRow(rows.first()));
    // A running count of the times the window's thread had to wait for a row. It is compared at
    // the end, so earlier waits do not matter.
    const quint64 waits = MessageRowReader::mainThreadWaits();

    ComposeDocument *document = open(urlFor(shell::ComposeTypeReply, rows.first()));
    ASSERT_TRUE(document);
    QPointer<compose::ComposeWindow> w = document->composeWindow();
    ASSERT_TRUE(test::pumpUntil([&] { return !w->subjectField()->text().isEmpty(); }, 30s));
    EXPECT_EQ(w->subjectField()->text(), QStringLiteral("Re: Plans"));
    EXPECT_EQ(header(w->toField()), QStringLiteral("Alice Example <alice@example.org>"));

    type(document, QStringLiteral("First draft."));
    int error = -1;
    document->saveAsDraft();
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::saveFinished, &error));
    ASSERT_EQ(error, 0) << alerts.join(u'\n').toStdString();
    type(document, QStringLiteral(" Second draft."));
    alertAnswer = shell::AlertDefaultReturn; // Save
    // The second draft is stored by the close itself, through the Save answer. The older copy must
    // still be moved to Trash although the window and its document are gone by then.
    w->close();
    ASSERT_TRUE(test::pumpUntil([&] { return !w; }, 60s)) << "closes once the draft is stored";
    EXPECT_TRUE(test::pumpUntil([] { return countOnServer(QStringLiteral("Trash"), QStringLiteral("Re: Plans")) == 1; }, 20s));
    EXPECT_EQ(countOnServer(QStringLiteral("Drafts"), QStringLiteral("Re: Plans")), 1);
    EXPECT_EQ(MessageRowReader::mainThreadWaits(), waits);
}

// A reply or forward shows the original's remote pictures exactly where the user lets them load for
// that message: while a viewer shows it with them (its banner's button), or always by the viewing
// preference; otherwise they are left out and never asked for.
TEST_F(ComposePeers, RepliesAndForwardsShowRemotePicturesWhereTheUserLetThemLoad)
{
    // Keeps a log of what is asked of it, so the test can tell a picture that was left out from
    // one that was fetched and not shown.
    test::LoggingHttpServer web;
    const QString picture = web.url("remote.png");
    const QByteArray original = "From: Alice Example <alice@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Pictures\r\n"
                                "Message-ID: <pictures@example.org>\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: text/html; charset=utf-8\r\n\r\n<p>Our new office:</p><img src=\""
                                + picture.toUtf8() + "\">\r\n";
    ASSERT_TRUE(peers::deliver(peers::kUser, original).ok);
    sync(QStringLiteral("INBOX"));
    const QList<qint64> rows = rowsOf(QStringLiteral("INBOX"));
    ASSERT_EQ(rows.size(), 1);
    // Turned off explicitly, so that the first checks do not depend on what the preference was
    // before.
    UserDefaults::standard().setObject(QStringLiteral("DisplayRemoteImagesInHTMLEnabled"), false);
    // Opens the message as the given type and returns the editor's HTML. It checks for the text
    // around the picture as well, because an empty page would also be without the picture.
    const auto bodyOf = [&](int type, const QString &what) {
        ComposeDocument *document = open(urlFor(type, rows.first()));
        EXPECT_TRUE(document) << what.toStdString();
        if (!document)
            return QString();
        const QString body = html(document);
        EXPECT_TRUE(body.contains(QStringLiteral("Our new office:"))) << what.toStdString() << body.toStdString();
        return body;
    };

    EXPECT_FALSE(bodyOf(shell::ComposeTypeReply, QStringLiteral("not allowed")).contains(picture));
    std::unique_ptr<views::MessageViewerManager> viewer(
        views::MessageViewerManager::openMessagerViewerWithMessage(ModelManager::messageForRowID(rows.first()), &defaults));
    ASSERT_TRUE(viewer);
    views::MessageView *view = viewer->messagePaneManager()->messageView();
    // The viewer offers the banner once it has found remote pictures in the message. Showing the
    // message is not yet permission to load them.
    ASSERT_TRUE(test::pumpUntil([&] { return view->remoteImagesViewShown(); }));
    EXPECT_FALSE(bodyOf(shell::ComposeTypeForward, QStringLiteral("shown, not allowed")).contains(picture));
    EXPECT_EQ(web.requests(), QByteArray()) << "nothing asked for the picture yet";

    view->remoteImagesButton()->click();
    // Waits for the request itself, since the click only allows the loading. After this the viewer
    // shows the message with its picture.
    ASSERT_TRUE(test::pumpUntil([&] { return web.requests().contains("remote.png"); }));
    EXPECT_TRUE(bodyOf(shell::ComposeTypeReply, QStringLiteral("allowed in the viewer")).contains(picture));
    EXPECT_TRUE(bodyOf(shell::ComposeTypeForward, QStringLiteral("allowed in the viewer")).contains(picture));
    viewer.reset();
    test::pumpFor(200ms); // the viewer's page goes with the event loop's next turns
    // The permission given by the button belongs to the open viewer. With the viewer closed, a
    // reply to the same message leaves the picture out again.
    EXPECT_FALSE(bodyOf(shell::ComposeTypeReply, QStringLiteral("viewer closed")).contains(picture));

    UserDefaults::standard().setObject(QStringLiteral("DisplayRemoteImagesInHTMLEnabled"), true);
    EXPECT_TRUE(bodyOf(shell::ComposeTypeForward, QStringLiteral("allowed always")).contains(picture));
    UserDefaults::standard().remove(QStringLiteral("DisplayRemoteImagesInHTMLEnabled"));
}

// The attachments of a sent message as the receiving side decodes them: file name -> bytes; the
// decoded HTML text goes under the empty name.
QMap<QString, QByteArray> attachmentsOf(const QByteArray &message)
{
    // Uses Python's mail parser, so that the application's own code does not judge what it wrote.
    // The contents travel as base64 because JSON cannot hold arbitrary bytes. Two attachments of
    // one name would become one entry, so the tests give each file its own.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, email, json, base64\n"
                                 "m = email.message_from_bytes(sys.stdin.buffer.read())\n"
                                 "out = {p.get_filename(): base64.b64encode(p.get_payload(decode=True) or b'').decode()"
                                 " for p in m.walk() if p.get_filename()}\n"
                                 "out.update({'': base64.b64encode(p.get_payload(decode=True)).decode()"
                                 " for p in m.walk() if p.get_content_type() == 'text/html' and not p.get_filename()})\n"
                                 "print(json.dumps(out))\n")});
    python.write(message);
    // The script reads until its input ends, so without this it would wait for more.
    python.closeWriteChannel();
    python.waitForFinished(30000);
    QMap<QString, QByteArray> files;
    const QJsonObject object = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        files.insert(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
    return files;
}

// A picture pasted into the text and Return right after it: the picture is in the message once,
// and what is typed next stands below it.
TEST_F(ComposePeers, APastedPictureAndReturnAfterItAreSentAsOnePictureWithTheTextBelow)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    compose::ComposeWindow *w = document->composeWindow();
    ASSERT_TRUE(test::pumpUntil([&] { return w->webView()->isBodyReady(); }, 30s));
    w->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
    w->subjectField()->setText(QStringLiteral("A picture"));
    QWidget *proxy = w->webView()->focusProxy();
    ASSERT_TRUE(proxy);
    QTest::mouseClick(proxy, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::keyClicks(proxy, QStringLiteral("Look:"));
    ASSERT_TRUE(test::pumpUntil([&] { return html(document).contains(QStringLiteral("Look:")); }));
    // The size of 64 by 48 is the mark by which the picture is found again among the parts of the
    // sent message, whatever name it was given.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QApplication::clipboard()->setImage(picture);
    QTest::keyClick(proxy, Qt::Key_V, Qt::ControlModifier);
    const auto boxes = [&] { return pageValue(document, QStringLiteral("document.querySelectorAll('.tbv-attachment').length")).toInt(); };
    // The box has to be there before Return is pressed. Otherwise the line break could come before
    // the picture and the order tested below would be another.
    ASSERT_TRUE(test::pumpUntil([&] { return boxes() == 1; })) << html(document).toStdString();
    QTest::keyClick(proxy, Qt::Key_Return);
    QTest::keyClicks(proxy, QStringLiteral("below it"));
    ASSERT_TRUE(test::pumpUntil([&] { return html(document).contains(QStringLiteral("below it")); })) << html(document).toStdString();
    // Checked again after typing, because Return right after the box might split it or make a
    // copy.
    EXPECT_EQ(boxes(), 1);

    int error = -1;
    document->send();
    ASSERT_TRUE(awaitSignal(document, &ComposeDocument::sendFinished, &error));
    ASSERT_EQ(error, 0) << alerts.join(u'\n').toStdString();
    const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    const QMap<QString, QByteArray> parts = attachmentsOf(sink.last().data);
    QStringList pictures;
    for (auto it = parts.begin(); it != parts.end(); ++it)
        if (QImage::fromData(it.value()).size() == picture.size())
            pictures << it.key();
    EXPECT_EQ(pictures.size(), 1) << parts.keys().join(u' ').toStdString() << sink.last().data.constData();
    const QByteArray text = parts.value(QString());
    // One reference in the HTML together with one picture part means that the picture is neither
    // sent twice nor shown twice.
    EXPECT_EQ(text.count("cid:"), 1) << text.constData();
    EXPECT_LT(text.indexOf("Look:"), text.indexOf("cid:")) << text.constData();
    EXPECT_LT(text.indexOf("cid:"), text.indexOf("below it")) << text.constData();
}

// The names of a sent message's attachments, in the order the message carries them.
QStringList attachmentNamesInOrder(const QByteArray &message)
{
    // The map of attachmentsOf() sorts by name and so loses the order. This prints the names as
    // the parser walks through the message from its beginning.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import sys, email\n"
                                                       "m = email.message_from_bytes(sys.stdin.buffer.read())\n"
                                                       "print('\\n'.join(p.get_filename() for p in m.walk() if p.get_filename()))\n")});
    python.write(message);
    python.closeWriteChannel();
    python.waitForFinished(30000);
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Files chosen in the Attach panel (opened with its keys from the editor) go in where the caret
// was, in the panel's order, whatever the page's selection became while the panel had the
// keyboard; the sent message carries them so.
TEST_F(ComposePeers, FilesFromTheAttachPanelGoInAtTheCaretInOrderAndAreSentInThatOrder)
{
    QTemporaryDir folder;
    QStringList files;
    for (const char *name : {"a-first.txt", "b-second.txt", "c-third.txt"}) {
        QFile f(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("contents of ") + name);
        files << f.fileName();
    }
    ComposeDocument *document = newMessageTyped(QStringLiteral("Three files"), QStringLiteral("First line\nSecond line"));
    ASSERT_TRUE(document);
    compose::ComposeWindow *w = document->composeWindow();
    QWidget *proxy = w->webView()->focusProxy();
    // The caret at the end of the first line.
    QTest::keyClick(proxy, Qt::Key_Up);
    // Up goes from the second line to the first and End to its last character, so the files belong
    // between the two lines.
    QTest::keyClick(proxy, Qt::Key_End);
    // Returns the text of the caret's own text node up to the caret, or nothing while something is
    // selected.
    const QString caretText = QStringLiteral("(function(){var s=getSelection();return s.rangeCount&&s.isCollapsed?"
                                             "s.anchorNode.textContent.substring(0,s.anchorOffset):''})()");
    // The two keys are handled in the page later on. Opening the panel before the caret has
    // arrived would test another position.
    ASSERT_TRUE(test::pumpUntil([&] { return pageValue(document, caretText).toString() == QStringLiteral("First line"); }))
        << pageValue(document, caretText).toString().toStdString();

    // While the panel has the keyboard the page's selection goes, and comes back at the top, as a
    // window manager's focus changes can leave it before the files go in.
    compose::AttachPanel::setHandlerForTesting([&](QFileDialog *dialog) {
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        // Drops the selection and sets a new one before the first line. Files inserted at the
        // page's present selection would then land above the text, so the position must have been
        // kept from before the panel opened.
        pageValue(document, QStringLiteral("(function(){getSelection().removeAllRanges();var r=document.createRange();"
                                           "r.setStart(document.body,0);getSelection().addRange(r);return true})()"));
        // Answers for the panel with the three files, as if they had been chosen and confirmed.
        return std::optional<QStringList>(files);
    });
    // The handler refers to variables of this test, so it is removed on every way out.
    const auto resetPanel = qScopeGuard([] { compose::AttachPanel::setHandlerForTesting({}); });
    // Attach's keys, pressed in the editor as the window system hands them in (to the window,
    // whose focus is the editor's; the engine's own binding for them is Deselect).
    ASSERT_TRUE(proxy->hasFocus());
    QTest::keyClick(w->windowHandle(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    // Walks through the page in order and notes the name of each attached object and each piece of
    // text outside the boxes, joined with bars. Text inside a box is skipped because it repeats
    // the file's name.
    const QString order = QStringLiteral(
        "(function(){var out=[];var w=document.createTreeWalker(document.body,NodeFilter.SHOW_ALL);"
        "for(var n=w.nextNode();n;n=w.nextNode()){if(n.nodeName==='OBJECT')out.push(decodeURIComponent(n.getAttribute('name')));"
        "else if(n.nodeType===3&&n.textContent.trim()&&!n.parentNode.closest('.tbv-attachment'))out.push(n.textContent.trim());}"
        "return out.join('|')})()");
    // (The signature follows.)
    const QString expected = QStringLiteral("First line|a-first.txt|b-second.txt|c-third.txt|Second line|");
    EXPECT_TRUE(test::pumpUntil([&] { return pageValue(document, order).toString().startsWith(expected); }, 10s))
        << pageValue(document, order).toString().toStdString();

    // And the window shows them so: each box's name stands in the line of "First line", not above it.
    ASSERT_TRUE(test::pumpUntil([&] { return pageValue(document, QStringLiteral("document.querySelectorAll('.tbv-attachment').length")).toInt() == 3; }));
    // Compares rectangles on the screen: a name counts as standing in the line when the two
    // overlap by more than 2 pixels, so boxes that merely touch the line from above or below do
    // not.
    const QString namesOnTheLine = QStringLiteral(
        "(function(){var t=document.createTreeWalker(document.body,NodeFilter.SHOW_TEXT);var n;"
        "while((n=t.nextNode())&&n.textContent.indexOf('First line')<0);var r=document.createRange();r.selectNodeContents(n);"
        "var line=r.getBoundingClientRect();return Array.prototype.map.call(document.querySelectorAll('.tbv-attachment span'),"
        "function(s){var b=s.getBoundingClientRect();return b.bottom>line.top+2&&b.top<line.bottom-2;}).join(',')})()");
    EXPECT_EQ(pageValue(document, namesOnTheLine).toString(), QStringLiteral("true,true,true")) << html(document).toStdString();
    saveShot(w, QStringLiteral("compose-attached-at-the-caret"));

    const QByteArray sent = sendAndReceive(document);
    EXPECT_EQ(attachmentNamesInOrder(sent),
              QStringList({QStringLiteral("a-first.txt"), QStringLiteral("b-second.txt"), QStringLiteral("c-third.txt")}))
        << sent.constData();
}

// An attachment selected with a click and taken out with Delete comes back with Undo (Ctrl+Z) and
// goes out with the message: alone after the text, and beside another one on a line a line break
// ends (where the editor's own delete would take the break or the other file with it).
TEST_F(ComposePeers, AnAttachmentClickedAndDeletedComesBackWithUndoAndIsSent)
{
    QTemporaryDir folder;
    QStringList files;
    for (const char *name : {"notes.txt", "plan.txt"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("the ") + name);
        files << file.fileName();
    }
    // Covers a file alone at the end of the text, the second and the first of two files with a
    // line below, and two files on an otherwise empty line. The number of the box counts from 0,
    // so 1 is plan.txt.
    const struct {
        const char *text;
        int attached;
        int clicked; // which box, in the document's order
    } cases[] = {{"See the notes:", 1, 0}, {"See the notes:\nBelow them", 2, 1}, {"See the notes:\nBelow them", 2, 0},
                 {"\nBelow them", 2, 1}}; // (the files on a line of their own)
    int sentBefore = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << ", " << c.attached << " files, box " << c.clicked);
        ComposeDocument *document = newMessageTyped(QStringLiteral("Undone removal"), QString::fromLatin1(c.text));
        ASSERT_TRUE(document);
        compose::ComposeWindow *w = document->composeWindow();
        QWidget *proxy = w->webView()->focusProxy();
        // The files go in at the end of the first line.
        QTest::keyClick(proxy, Qt::Key_Up);
        QTest::keyClick(proxy, Qt::Key_End);
        // The part before the first line break. For the last case it is empty, so the caret is
        // expected at the very beginning.
        const QString firstLine = QString::fromLatin1(c.text).section(u'\n', 0, 0);
        const QString textBeforeCaret = QStringLiteral("(function(){var s=getSelection(),r=document.createRange();"
                                                       "r.setStart(document.body,0);r.setEnd(s.anchorNode,s.anchorOffset);return r.toString()})()");
        ASSERT_TRUE(test::pumpUntil([&] { return pageValue(document, textBeforeCaret).toString() == firstLine; }))
            << pageValue(document, textBeforeCaret).toString().toStdString();
        // Takes the first files of the list, so box 0 is always notes.txt and box 1, where there
        // is one, plan.txt.
        w->webView()->attachFiles(files.mid(0, c.attached));
        const auto count = [&](const char *selector) {
            return pageValue(document, QStringLiteral("document.querySelectorAll('%1').length").arg(QLatin1String(selector))).toInt();
        };
        ASSERT_TRUE(test::pumpUntil([&] { return count(".tbv-attachment") == c.attached; })) << html(document).toStdString();
        // The text and the files in the document's order, lines apart.
        const QString layout = QStringLiteral(
            "(function(){var out='';var w=document.createTreeWalker(document.body,NodeFilter.SHOW_ALL);"
            "for(var n=w.nextNode();n;n=w.nextNode()){if(n.nodeName==='OBJECT')out+='['+decodeURIComponent(n.getAttribute('name'))+']';"
            "else if(n.closest&&n.closest('.tbv-attachment')||n.parentNode.closest('.tbv-attachment'))continue;"
            "else if(n.nodeName==='BR'||(n.nodeName==='DIV'&&out))out+='|';"
            "else if(n.nodeType===3)out+=n.textContent;}"
            "return out})()");
        // Taken before the file is removed. Undo has to bring back exactly this, with the file at
        // its old place and no break lost.
        const QString before = pageValue(document, layout).toString();

        // The middle of the box, measured in the page, is used as the position of the click in the
        // widget.
        const QVariantList centre = pageValue(document, QStringLiteral(
            "(function(){var r=document.querySelectorAll('.tbv-attachment')[%1].getBoundingClientRect();"
            "return [r.left+r.width/2,r.top+r.height/2]})()").arg(c.clicked)).toList();
        ASSERT_EQ(centre.size(), 2);
        QTest::mouseClick(proxy, Qt::LeftButton, {}, QPoint(centre[0].toInt(), centre[1].toInt()));
        // The click must have marked the box before Delete is pressed, or the key would act on the
        // text at the caret.
        ASSERT_TRUE(test::pumpUntil([&] { return count(".tbv-picked") == 1; }));
        QTest::keyClick(proxy, Qt::Key_Delete);
        const QString removed = QFileInfo(files[c.clicked]).fileName();
        // Both are counted because a box and the object inside it are separate elements. An object
        // that stayed behind would still be sent.
        ASSERT_TRUE(test::pumpUntil([&] { return count(".tbv-attachment") == c.attached - 1 && count("object") == c.attached - 1; }))
            << html(document).toStdString();
        // What the page should look like is worked out from the earlier line by cutting out the
        // one name in brackets. The bars stay, so a line break that went with the file makes the
        // comparison fail.
        const QString expected = QString(before).remove(u'[' + removed + u']');
        EXPECT_EQ(pageValue(document, layout).toString(), expected) << "only the file is taken out";

        QTest::keyClick(proxy, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(test::pumpUntil([&] { return count(".tbv-attachment") == c.attached && count("object") == c.attached; }))
            << html(document).toStdString();
        EXPECT_EQ(pageValue(document, layout).toString(), before);

        // The count goes up after its use: the first case expects no earlier message, the second
        // one, and so on.
        const QByteArray sent = sendAndReceive(document, sentBefore++);
        const QMap<QString, QByteArray> parts = attachmentsOf(sent);
        for (int i = 0; i < c.attached; ++i) {
            const QString name = QFileInfo(files[i]).fileName();
            // Each file was written with its own name in its text, so contents that changed places
            // are noticed as well.
            EXPECT_EQ(parts.value(name), "the " + name.toUtf8()) << sent.constData();
        }
    }
}

// Forwarding a message and opening it again as a draft carry each of its attachments out as an
// attachment, byte for byte: a UTF-8 text with bare line ends and a line that starts with a dot,
// binary bytes and a picture; one the user took out is not sent.
TEST_F(ComposePeers, ForwardAndAReopenedDraftSendEveryAttachmentByteForByte)
{
    const QByteArray text = "Gr\xc3\xbc\xc3\x9f\xc3\xa9 aus K\xc3\xb6ln\nline two\n.starts with a dot\n";
    // Some 20 KB: more than a message whose every part is fetched when it is shown, so the forward
    // starts with the binary part not downloaded, as on a real account.
    const QByteArray binary = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\n\r\x00\x7f", 22) + QByteArray(20000, '\xfe');
    // A picture attached to the message: the forward shows it in the quotation, not as a box, and
    // sends it all the same, so the size counts it too.
    QImage noise(96, 96, QImage::Format_RGB32);
    // A fixed start value gives the same picture in each run. Noise hardly compresses, so the 96
    // by 96 points of three bytes, 27648 in all, still give a file of more than 20000 bytes.
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate() | 0xff000000u);
    QByteArray picture;
    QBuffer pictureBuffer(&picture);
    pictureBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(noise.save(&pictureBuffer, "PNG"));
    ASSERT_GT(picture.size(), 20000);
    // The text file is sent as base64 so that its bare line ends and the line with the dot survive
    // the delivery unchanged. The file drop.txt is the one to be taken out later, so it can stay
    // plain.
    const QByteArray original = "From: Alice Example <alice@example.org>\r\nTo: tbvtest@localhost\r\n"
                                "Subject: Files\r\nMessage-ID: <files@example.org>\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                                "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHere are the files.\r\n"
                                "--b1\r\nContent-Type: text/plain; charset=utf-8; name=\"notes.txt\"\r\n"
                                "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\n" + text.toBase64() + "\r\n"
                                "--b1\r\nContent-Type: text/plain; name=\"drop.txt\"\r\n"
                                "Content-Disposition: attachment; filename=\"drop.txt\"\r\n\r\nnot wanted\r\n"
                                "--b1\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
                                "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\n" + binary.toBase64() + "\r\n"
                                "--b1\r\nContent-Type: image/png; name=\"photo.png\"\r\n"
                                "Content-Disposition: attachment; filename=\"photo.png\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\n" + picture.toBase64(QByteArray::Base64Encoding) + "\r\n--b1--\r\n";
    ASSERT_TRUE(peers::deliver(peers::kUser, original).ok);
    sync(QStringLiteral("INBOX"));
    const QList<qint64> rows = rowsOf(QStringLiteral("INBOX"));
    ASSERT_EQ(rows.size(), 1);

    // What the user takes out before sending, as a person does: drop.txt's box clicked, then Delete
    // or Backspace; or everything selected and deleted, which leaves nothing of the original to send.
    enum Removal { ClickDelete, ClickBackspace, SelectAllDelete };
    // The draft type reopens the same received message for editing, so both ways of carrying
    // attachments over are tested with one original.
    const struct {
        int type;
        Removal removal;
    } cases[] = {{shell::ComposeTypeForward, ClickDelete},
                 {shell::ComposeTypeMessageAsDraft, ClickBackspace},
                 {shell::ComposeTypeForward, SelectAllDelete}};
    int sent = 0;
    for (const auto &c : cases) {
        const int type = c.type;
        SCOPED_TRACE(testing::Message() << "type " << type << " removal " << c.removal);
        ComposeDocument *document = open(urlFor(type, rows.first()));
        ASSERT_TRUE(document);
        compose::ComposeWindow *w = document->composeWindow();
        ASSERT_TRUE(test::pumpUntil([&] { return !w->subjectField()->text().isEmpty(); }, 30s));
        // Three are certain to be there as attachments: notes.txt, drop.txt and data.bin. The
        // picture may be part of the quotation and is not waited for.
        ASSERT_TRUE(test::pumpUntil([&] { return w->webView()->attachments().size() >= 3; }, 30s))
            << w->webView()->attachments().join(u' ').toStdString() << html(document).toStdString();
        // The user sees each of them as an attachment in the text, and the size counts them.
        const auto shown = [&] {
            return pageValue(document, QStringLiteral("Array.prototype.map.call(document.querySelectorAll('.tbv-attachment'),"
                                                     " function (b) { return b.textContent; }).join('|')"))
                .toString();
        };
        ASSERT_TRUE(test::pumpUntil([&] { return shown().contains(QStringLiteral("notes.txt")) && shown().contains(QStringLiteral("data.bin")); }))
            << shown().toStdString();
        // The window shows at least the binary part and the picture in base64, and keeps showing it.
        const int leastKB = int(compose::estimatedEncodedSize(binary.size() + picture.size()) / 1024);
        // Reads the number out of the field, so "53 KB" gives 53. A hidden field or one in another
        // form gives -1, which differs from a shown size of 0.
        const auto shownKB = [&] {
            const QString text = w->messageSizeField()->text();
            return w->messageSizeField()->isVisible() && text.endsWith(QStringLiteral(" KB")) ? text.chopped(3).toInt() : -1;
        };
        EXPECT_TRUE(test::pumpUntil([&] { return shownKB() >= leastKB; }, 30s))
            << w->messageSizeField()->text().toStdString() << " of at least " << leastKB;
        test::pumpFor(500ms);
        // Read a second time after half a second, because a later recount that forgets the parts
        // not yet downloaded would bring the number down again.
        EXPECT_GE(shownKB(), leastKB) << w->messageSizeField()->text().toStdString();
        QWidget *proxy = w->webView()->focusProxy();
        ASSERT_TRUE(proxy);
        if (c.removal == SelectAllDelete) {
            QTest::mouseClick(proxy, Qt::LeftButton, {}, QPoint(20, 20));
            QTest::keyClick(proxy, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(proxy, Qt::Key_Delete);
            ASSERT_TRUE(test::pumpUntil([&] { return shown().isEmpty(); })) << shown().toStdString();
            // With the whole text gone the window has to count nothing, the picture from the
            // quotation included.
            EXPECT_TRUE(test::pumpUntil([&] { return shownKB() == 0; })) << w->messageSizeField()->text().toStdString();
        } else {
            // Finds the box by its name and scrolls to it before measuring, since a click can
            // reach only what is in view.
            const QVariantList box = pageValue(document, QStringLiteral(
                "(function(){var b=Array.prototype.filter.call(document.querySelectorAll('.tbv-attachment'),"
                "function(b){return b.textContent.indexOf('drop.txt')>=0;})[0];b.scrollIntoView();"
                "var r=b.getBoundingClientRect();return [r.left+r.width/2, r.top+r.height/2];})()")).toList();
            ASSERT_EQ(box.size(), 2);
            QTest::mouseClick(proxy, Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
            QTest::keyClick(proxy, c.removal == ClickDelete ? Qt::Key_Delete : Qt::Key_Backspace);
            ASSERT_TRUE(test::pumpUntil([&] { return !shown().contains(QStringLiteral("drop.txt")); })) << shown().toStdString();
            // The neighbours have to stay. Removing a box with the editor's own deletion could
            // take more than the one that was clicked.
            EXPECT_TRUE(shown().contains(QStringLiteral("notes.txt")) && shown().contains(QStringLiteral("data.bin"))) << shown().toStdString();
        }
        // The reopened message already has the recipient of the original. A forward has none, so
        // one is added for the send.
        if (header(w->toField()).isEmpty())
            w->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
        int error = -1;
        document->send();
        ASSERT_TRUE(awaitSignal(document, &ComposeDocument::sendFinished, &error));
        ASSERT_EQ(error, 0) << alerts.join(u'\n').toStdString();
        const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(++sent);
        ASSERT_EQ(sink.size(), sent);
        QMap<QString, QByteArray> files = attachmentsOf(sink.last().data);
        // The HTML text is listed under the empty name and is no attachment, so it is taken out
        // before the names are compared.
        files.remove(QString()); // the text
        if (c.removal == SelectAllDelete) {
            EXPECT_TRUE(files.isEmpty()) << sink.last().data.constData();
            continue;
        }
        // The map returns its names sorted, so the list is in alphabetical order. The missing
        // drop.txt is the point of the check.
        EXPECT_EQ(files.keys(), (QStringList{"data.bin", "notes.txt", "photo.png"})) << sink.last().data.constData();
        EXPECT_EQ(files.value(QStringLiteral("notes.txt")), text) << sink.last().data.constData();
        EXPECT_EQ(files.value(QStringLiteral("data.bin")), binary) << sink.last().data.constData();
        EXPECT_EQ(files.value(QStringLiteral("photo.png")), picture) << sink.last().data.constData();
        EXPECT_FALSE(sink.last().data.contains("X-UNKNOWN")) << sink.last().data.constData();
        // A forward quotes the original as it was shown; a draft taken up again holds only what was written.
        if (type == shell::ComposeTypeMessageAsDraft) {
            // The sentence exists only inside the attached notes.txt, which is base64 in the
            // message. Finding it readable would mean that the attachment had been copied into the
            // body.
            EXPECT_FALSE(sink.last().data.contains("starts with a dot")) << "the attached text is no body text";
        }
    }
}

// Forward as Attachment, from the main window's menu, sends the original whole as a message/rfc822
// part, its 8-bit text byte for byte, with nothing quoted.
TEST_F(ComposePeers, ForwardAsAttachmentSendsTheOriginalWhole)
{
    // Uses single bytes of ISO 8859-1 for the accented letters. They are not valid UTF-8, so a
    // conversion on the way would change them.
    const QByteArray original = "From: Alice Example <alice@example.org>\r\nTo: tbvtest@localhost\r\n"
                                "Subject: Minutes\r\nMessage-ID: <minutes@example.org>\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                                "Caf\xe9 at ten, r\xe9sum\xe9 after.\r\n";
    ASSERT_TRUE(peers::deliver(peers::kUser, original).ok);
    sync(QStringLiteral("INBOX"));
    const QList<qint64> rows = rowsOf(QStringLiteral("INBOX"));
    ASSERT_EQ(rows.size(), 1);
    // Searches the raw message without decoding it, so it succeeds only when the original went in
    // as it was, with its header and its 8-bit text.
    auto attachedWhole = [](const QByteArray &sent) {
        return sent.toLower().contains("content-type: message/rfc822") && sent.contains("Message-ID: <minutes@example.org>")
               && sent.contains("Caf\xe9 at ten, r\xe9sum\xe9 after.");
    };
    auto shownBoxes = [&](ComposeDocument *document) {
        return pageValue(document, QStringLiteral("Array.prototype.map.call(document.querySelectorAll('.tbv-attachment'),"
                                                  " function (b) { return b.textContent; }).join('|')"))
            .toString();
    };

    shell::ViewerWindowManager *viewer = app->delegate()->newViewerWindow();
    ASSERT_TRUE(viewer);
    QAction *item = shell::findItemWithAction(static_cast<QMainWindow *>(viewer->window())->menuBar(),
                                              QStringLiteral("forwardAsAttachment:"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+J")));
    // Describes the selection by hand, so the test needs no message list. The account and the row
    // are what the command uses to find the message.
    shell::SelectedMessage selected;
    selected.accountID = peer.account->accountID();
    selected.uid = rows.first();
    // The selection as the menus count it comes from the selection given here.
    app->delegate()->setSelectionSummarySource({});
    app->delegate()->setSelectionSource([] { return shell::Selection(); });
    // With the same item and an empty selection the router has to refuse. This shows that the
    // later permission comes from the selection.
    EXPECT_FALSE(shell::ActionRouter::shared().validate(item)) << "nothing selected";
    app->delegate()->setSelectionSource([&] { return shell::Selection{{selected}}; });
    ASSERT_TRUE(shell::ActionRouter::shared().validate(item));
    ASSERT_TRUE(shell::ActionRouter::shared().trigger(item));
    // The source refers to a variable of this test and is needed only while the command runs, so
    // it is removed directly afterwards.
    app->delegate()->setSelectionSource({});
    ASSERT_EQ(DocumentController::shared().documents().size(), 1u);
    auto *forward = qobject_cast<ComposeDocument *>(DocumentController::shared().documents().back());
    ASSERT_TRUE(forward);
    ASSERT_TRUE(test::pumpUntil([&] { return forward->composeWindow()->webView()->isBodyReady(); }, 30s));
    compose::ComposeWindow *w = forward->composeWindow();
    ASSERT_TRUE(test::pumpUntil([&] { return w->subjectField()->text() == QStringLiteral("Fwd: Minutes"); }, 30s))
        << w->subjectField()->text().toStdString();
    EXPECT_EQ(w->webView()->attachments().size(), 1) << w->webView()->attachments().join(u' ').toStdString();
    // The attached message is named after the original's subject, with .eml added.
    EXPECT_TRUE(test::pumpUntil([&] { return shownBoxes(forward).contains(QStringLiteral("Minutes.eml")); }))
        << shownBoxes(forward).toStdString();
    EXPECT_FALSE(html(forward).contains(QStringLiteral("Caf"))) << "nothing of it is quoted";
    w->toField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
    int error = -1;
    forward->send();
    ASSERT_TRUE(awaitSignal(forward, &ComposeDocument::sendFinished, &error));
    ASSERT_EQ(error, 0) << alerts.join(u'\n').toStdString();
    QList<peers::SinkMessage> sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    EXPECT_TRUE(sink.last().data.contains("Subject: Fwd: Minutes")) << sink.last().data.constData();
    EXPECT_TRUE(attachedWhole(sink.last().data)) << sink.last().data.constData();
}

TEST_F(ComposePeers, AReplyQuotesTheSelectionAlone)
{
    ASSERT_TRUE(peers::deliver(peers::kUser, kOriginal).ok);
    sync(QStringLiteral("INBOX"));
    const QList<qint64> rows = rowsOf(QStringLiteral("INBOX"));
    ASSERT_EQ(rows.size(), 1);
    // The third value is the text selected in the message. It is a piece from the middle of the
    // sentence, so the words before it show whether the whole text was quoted after all.
    ComposeDocument *document = open(urlFor(shell::ComposeTypeReply, rows.first(), QStringLiteral("on Monday")));
    ASSERT_TRUE(document);
    const QString body = html(document);
    EXPECT_TRUE(body.contains(QStringLiteral("on Monday"))) << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("Let us meet"))) << body.toStdString();
}

TEST_F(ComposePeers, AnAutosavedWindowComesBackAfterARestartAndItsFileGoesWhenClosed)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    compose::ComposeWindow *w = document->composeWindow();
    w->toField()->addAddressArray({QStringLiteral("Reader <reader@example.org>")}, false);
    w->subjectField()->setText(QStringLiteral("Survives a restart"));
    type(document, QStringLiteral("Words worth keeping."));
    bool written = false;
    document->autoSave([&] { written = true; });
    // The text has to be fetched from the page, so the file is written later, and the callback
    // tells when.
    ASSERT_TRUE(test::pumpUntil([&] { return written; }, 10s));
    const QString file = document->autosaveFile();
    ASSERT_TRUE(QFileInfo(file).isFile());
    // In Qt's flags the last two hexadecimal digits stand for the group and for others. The mask
    // 0x0077 therefore covers reading, writing and running for both.
    EXPECT_EQ(QFileInfo(file).permissions() & 0x0077, 0) << "the owner's alone";

    // Quitting keeps the file; the next start brings the window back.
    type(document, QStringLiteral(" And these, typed after the last tick."));
    // No further autosave is called for after the second text, yet the restored window has to show
    // it. So quitting must write the file once more.
    DocumentController::shared().closeAllDocuments();
    app->terminate();
    app.reset();
    ASSERT_TRUE(QFileInfo(file).isFile());
    // The same process starts the application a second time, so the mark left by terminate() has
    // to be cleared first.
    resetShutdownForTesting();
    app::DesktopApplication::Options options = test::shellTestOptions(defaults);
    options.shell.extraCAFile = peers::caFile();
    options.overrides.passwords = std::make_shared<test::PeerPasswords>();
    app = std::make_unique<app::DesktopApplication>(options);
    ASSERT_EQ(app->start(), shell::ShellApplication::Start::Running);
    // The restored window is there as soon as the start is done, and it is the only document.
    ASSERT_EQ(DocumentController::shared().documents().size(), 1u);
    auto *restored = qobject_cast<ComposeDocument *>(DocumentController::shared().documents().front());
    ASSERT_TRUE(restored);
    ASSERT_TRUE(test::pumpUntil([&] { return restored->composeWindow()->webView()->isBodyReady(); }, 30s));
    EXPECT_EQ(restored->composeType(), shell::ComposeTypeAutosave);
    // If the restored window wrote to a new file, the old one would remain and bring the same
    // message back at each start.
    EXPECT_EQ(restored->autosaveFile(), file) << "it goes on writing the same file";
    EXPECT_EQ(restored->composeWindow()->subjectField()->text(), QStringLiteral("Survives a restart"));
    EXPECT_EQ(header(restored->composeWindow()->toField()), QStringLiteral("Reader <reader@example.org>"));
    const QString body = html(restored);
    EXPECT_TRUE(body.contains(QStringLiteral("Words worth keeping. And these, typed after the last tick.")))
        << body.toStdString();

    // A main window the window manager brings to the front late (as it maps it) does not cover the
    // restored window; once the user has acted, the window they pick comes to the front.
    compose::ComposeWindow *restoredWindow = restored->composeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(restoredWindow));
    shell::WindowController *main = app->delegate()->mainWindowController();
    ASSERT_TRUE(main);
    main->window()->activateWindow();
    EXPECT_TRUE(test::pumpUntil([&] { return QApplication::activeWindow() == restoredWindow; }, 5s));
    // A key without any effect on the contents, pressed so that the application sees the user act.
    // From then on the main window may come to the front.
    QTest::keyClick(main->window(), Qt::Key_Shift);
    main->window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(main->window()));
    // Time for a late return of the compose window, which would undo the user's choice.
    test::pumpFor(300ms);
    EXPECT_EQ(QApplication::activeWindow(), main->window()) << "the user's choice holds";

    alertAnswer = shell::AlertOtherReturn; // Don't Save
    QPointer<compose::ComposeWindow> window = restored->composeWindow();
    // Closing by the user ends the message, so its file goes. Quitting above had to keep it.
    window->close();
    EXPECT_TRUE(test::pumpUntil([&] { return !window; }, 5s));
    EXPECT_TRUE(test::pumpUntil([&] { return !QFileInfo::exists(file); }, 5s)) << "closing deletes its file";
}

// New writes from the account of what the window shows: the selected mailbox of the main window,
// the message of a viewer; with no account shown (the unified Inbox, another program's mailto: link)
// from the account that can send. The local folders come first in the From pop-up, so a window that
// took the first entry would write from them.
TEST_F(ComposePeers, NewFromTheMainWindowAndFromAViewerWritesFromTheShownAccount)
{
    const QString identity = QStringLiteral("Test User <tbvtest@localhost>");
    ASSERT_TRUE(peers::deliver(peers::kUser, kOriginal).ok);
    sync(QStringLiteral("INBOX"));
    const QList<qint64> rows = rowsOf(QStringLiteral("INBOX"));
    ASSERT_EQ(rows.size(), 1);

    // The main window's New, as its menu item sends it, for what its folder pane and list select.
    shell::ViewerWindowManager *viewer = app->delegate()->newViewerWindow();
    ASSERT_TRUE(viewer);
    QAction *newItem = shell::findItemWithAction(static_cast<QMainWindow *>(viewer->window())->menuBar(),
                                                 QStringLiteral("newMessage:"));
    ASSERT_TRUE(newItem);
    shell::SelectedMessage selected;
    selected.accountID = 42;
    selected.uid = rows.first();
    // Each case gives what the main window would report as its selection. The last one lists two
    // accounts and is unified, so no single account follows from the folder.
    const struct {
        const char *what;
        shell::Selection selection;
        bool fromPeer;
    } selections[] = {
        {"the account's Inbox, no message", {{}, 1, false, false, {42}, false}, true},
        {"a message of the account", {{selected}, 0, false, false, {}, false}, true},
        {"the unified Inbox", {{selected}, 1, true, false, {42, 0}, true}, true},
    };
    for (const auto &c : selections) {
        SCOPED_TRACE(c.what);
        app->delegate()->setSelectionSource([&c] { return c.selection; });
        // The windows of earlier cases stay open, so the new one is the last of one more than
        // before.
        const size_t before = DocumentController::shared().documents().size();
        ASSERT_TRUE(shell::ActionRouter::shared().validate(newItem));
        ASSERT_TRUE(shell::ActionRouter::shared().trigger(newItem));
        ASSERT_EQ(DocumentController::shared().documents().size(), before + 1);
        auto *document = qobject_cast<ComposeDocument *>(DocumentController::shared().documents().back());
        ASSERT_TRUE(document);
        QComboBox *picker = document->composeWindow()->identityPicker();
        ASSERT_GE(picker->count(), 2);
        // Makes sure that the check after it means something: if the expected account came first
        // anyway, a window that simply took the first entry would pass.
        EXPECT_NE(picker->itemText(0), identity) << "another account comes first";
        EXPECT_EQ(picker->currentText() == identity, c.fromPeer) << picker->currentText().toStdString();
        // One picture is enough, so it is taken in the first case alone.
        if (c.fromPeer && before == 0) {
            test::pumpUntil([&] { return document->composeWindow()->webView()->isBodyReady(); }, 30s);
            document->composeWindow()->resize(820, 620);
            saveShot(document->composeWindow(), QStringLiteral("compose-new-from-mailbox"));
        }
    }
    app->delegate()->setSelectionSource({});
    auto *fromLink = qobject_cast<ComposeDocument *>(
        DocumentController::shared().openDocumentWithContentsOfURL(QStringLiteral("mailto:someone@example.org?subject=hi")));
    ASSERT_TRUE(fromLink);
    EXPECT_EQ(fromLink->composeWindow()->identityPicker()->currentText(), identity);

    std::unique_ptr<views::MessageViewerManager> messageViewer(
        views::MessageViewerManager::openMessagerViewerWithMessage(ModelManager::messageForRowID(rows.first()), &defaults));
    ASSERT_TRUE(messageViewer);
    messageViewer->openComposeWindow(shell::ComposeTypeNew);
    // Three windows from the main window's New, one from the mailto link and this one make five.
    ASSERT_EQ(DocumentController::shared().documents().size(), 5u);
    auto *fromViewer = qobject_cast<ComposeDocument *>(DocumentController::shared().documents().back());
    ASSERT_TRUE(fromViewer);
    EXPECT_EQ(fromViewer->composeWindow()->identityPicker()->currentText(), identity);
    // The viewer has a message open, but New must not take it as its original or as a draft to
    // replace.
    EXPECT_EQ(fromViewer->draftUid(), 0);
    EXPECT_TRUE(fromViewer->originalHeaders().isEmpty()) << "a new message answers nothing";
}

// The template pull-down lists the store's templates; choosing one inserts it with its tokens
// filled from the message answered; a template added while the window is open joins its list and
// its text.
TEST_F(ComposePeers, TheTemplatePullDownInsertsTheStoresTemplatesWithTheirTokensFilled)
{
    const std::shared_ptr<compose::TBVSnippetManager> store = compose::TBVSnippetManager::snippetManager();
    store->setSnippets({});
    ComposeDocument *empty = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(empty);
    QList<QAction *> items = empty->composeWindow()->snippetsMenu()->actions();
    // The first entry belongs to the pull-down itself, and the list begins at 1. With no templates
    // that place holds a disabled line of text.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(empty->composeWindow()->snippetsButton()->text(), QStringLiteral("Templates"));
    EXPECT_EQ(items.at(1)->text(), QStringLiteral("(No templates available)"));
    EXPECT_FALSE(items.at(1)->isEnabled());

    const int greeting = store->addNewSnippet(QByteArrayLiteral("<p>Dear {{SENDER_FULL_NAME}}, about {{SUBJECT}}:</p>"),
                                              QStringLiteral("Greeting"), true);
    // The open window heard of it: listed, and its text inserted (no message: the tokens stay).
    ASSERT_TRUE(test::pumpUntil([&] { return empty->composeWindow()->snippetsMenu()->actions().value(1)->text() == QStringLiteral("Greeting"); }, 5s));
    items = empty->composeWindow()->snippetsMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(1)->text(), QStringLiteral("Greeting"));
    // The key follows the position in the list, so the first template gets the 1.
    EXPECT_EQ(items.at(1)->shortcut(), QKeySequence(QStringLiteral("Ctrl+1")));
    // This window answers no message, so there is nothing to fill the tokens with and they have to
    // remain readable as they are.
    EXPECT_TRUE(test::pumpUntil([&] { return html(empty).contains(QStringLiteral("Dear {{SENDER_FULL_NAME}}")); }, 10s))
        << html(empty).toStdString();

    ASSERT_TRUE(peers::deliver(peers::kUser, kOriginal).ok);
    sync(QStringLiteral("INBOX"));
    const QList<qint64> rows = rowsOf(QStringLiteral("INBOX"));
    ASSERT_EQ(rows.size(), 1);
    ComposeDocument *reply = open(urlFor(shell::ComposeTypeReply, rows.first()));
    ASSERT_TRUE(reply);
    bool inserted = false;
    // Connected before the entry is triggered, so that the signal cannot be missed. The number is
    // compared as well, so another template would not count.
    QObject::connect(reply, &ComposeDocument::snippetInserted, reply, [&](int tag) { inserted = tag == greeting; });
    reply->composeWindow()->snippetsMenu()->actions().at(1)->trigger();
    ASSERT_TRUE(test::pumpUntil([&] { return inserted; }, 10s));
    const QString body = html(reply);
    // Both tokens come from the original: the name of its sender and its subject, without the
    // prefix that the reply adds.
    EXPECT_TRUE(body.contains(QStringLiteral("Dear Alice Example, about Plans:"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Let us meet on Monday."))) << "the quote stays";
    compose::ComposeWindow *w = reply->composeWindow();
    w->resize(820, 620);
    saveShot(w, QStringLiteral("compose-reply-with-identity"));
    // Opened directly below its button, as a click would show it, so that the picture shows the
    // usual place.
    w->snippetsMenu()->popup(w->snippetsButton()->mapToGlobal(QPoint(0, w->snippetsButton()->height())));
    saveShot(w, QStringLiteral("compose-template-pulldown"), w->snippetsMenu());
    w->snippetsMenu()->hide();
    store->setSnippets({});
}

// "Add a signature..." opens the sheet over the store and keeps the pop-up on what is shown; what
// the sheet adds reaches every open window's pop-up and body.
TEST_F(ComposePeers, AddASignatureOpensTheSheetAndTheNewSignatureReachesOpenWindows)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    QComboBox *signatures = document->composeWindow()->signaturesButton();
    // The last entry is a command and no signature, marked with -1. The signatures in the store
    // have numbers of their own.
    ASSERT_EQ(signatures->itemData(signatures->count() - 1).toInt(), -1);
    EXPECT_EQ(signatures->itemText(signatures->count() - 1), QStringLiteral("Add a signature..."));
    const QString before = signatures->currentText();
    document->selectSignatureWithTag(-1);
    // If the pop-up stayed on the command, the window would show a signature that does not exist,
    // for instance after the sheet was cancelled.
    EXPECT_EQ(signatures->currentText(), before) << "the pop-up stays on the signature shown";
    compose::AddSignatureSheet *sheet = document->composeWindow()->findChild<compose::AddSignatureSheet *>();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(test::pumpUntil([&] { return sheet->isVisible(); }, 5s));
    sheet->nameField()->setText(QStringLiteral("Sheet signature"));
    sheet->signatureView()->setPlainText(QStringLiteral("Written in the sheet"));
    sheet->accept();
    // A number other than 0 means that the sheet stored the signature. The window then finds it
    // under this number.
    ASSERT_NE(sheet->addedID(), 0);
    const int id = sheet->addedID();
    EXPECT_TRUE(test::pumpUntil([&] { return signatures->currentData().toInt() == id; }, 5s));
    EXPECT_EQ(signatures->currentText(), QStringLiteral("Sheet signature"));
    EXPECT_TRUE(test::pumpUntil([&] { return html(document).contains(QStringLiteral("Written in the sheet")); }, 10s))
        << html(document).toStdString();
}

// An open window follows the Fonts & Colors and Compose panes: the message font size and family,
// the style sheet that colours quotations, and spell checking as you type.
TEST_F(ComposePeers, AnOpenWindowFollowsTheFontsAndComposePanes)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    compose::ComposeWebView *editor = document->composeWindow()->webView();
    // Returns the page's answer as text, so that numbers and truth values can be compared with
    // strings. No answer gives an empty string.
    auto evaluate = [&](const QString &script) {
        QVariant out;
        bool done = false;
        editor->runWhenReady(script, [&](const QVariant &v) {
            out = v;
            done = true;
        });
        test::pumpUntil([&] { return done; }, 10s);
        return out.toString();
    };
    auto choose = [](QComboBox *box, const QString &text) {
        // Chooses by the visible text, so a change in the order of the entries does not matter. A
        // text that is missing stops here and not with a puzzling result later on.
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
    };

    views::TBVFontsColorsPreferences fonts;
    fonts.fill();
    QComboBox *size = fonts.sizeComboBox(QStringLiteral("MessageFontSize"));
    choose(size, QStringLiteral("24"));
    // Choosing an entry in code does not count as an action of the user, so the pane's own handler
    // is called by hand after each change.
    fonts.controlAction(size);
    EXPECT_TRUE(test::pumpUntil([&] { return evaluate(QStringLiteral("getComputedStyle(document.body).fontSize")) == "24px"; }, 10s))
        << evaluate(QStringLiteral("getComputedStyle(document.body).fontSize")).toStdString();
    QComboBox *family = fonts.fontPopup(QStringLiteral("MessageFont"));
    ASSERT_GE(family->count(), 2);
    // Takes whichever of the first two families is not selected, since choosing the same one again
    // would change nothing.
    family->setCurrentIndex(family->currentIndex() == 0 ? 1 : 0);
    fonts.controlAction(family);
    EXPECT_EQ(editor->page()->settings()->fontFamily(QWebEngineSettings::StandardFont), family->currentText());

    const QString sheet = QStringLiteral("document.getElementById('x-tbv-style').getAttribute('href')");
    QCheckBox *colour = fonts.colorQuotedTextCheckButton();
    // Both values are read before the loop starts, so the first round switches the setting over
    // and the second puts it back as it was.
    for (const bool on : {!colour->isChecked(), colour->isChecked()}) {
        colour->setChecked(on);
        fonts.controlAction(colour);
        const QString wanted = on ? QStringLiteral("rsrc://messageComposeColor.css") : QStringLiteral("rsrc://messageCompose.css");
        EXPECT_TRUE(test::pumpUntil([&] { return evaluate(sheet) == wanted; }, 10s)) << evaluate(sheet).toStdString();
    }

    // Reports that no program is set for mailto links, so that the pane can be filled without
    // asking the desktop.
    struct NoHandler : views::MailtoHandler {
        Handler current() override { return {}; }
    } handler;
    views::TBVComposePreferences composePane(nullptr, &handler);
    composePane.fill();
    QCheckBox *spelling = composePane.spellCheckButton();
    for (const bool on : {!spelling->isChecked(), spelling->isChecked()}) {
        spelling->setChecked(on);
        composePane.controlAction(spelling);
        EXPECT_EQ(editor->continuousSpellChecking(), on);
        const QString wanted = on ? QStringLiteral("true") : QStringLiteral("false");
        EXPECT_TRUE(test::pumpUntil([&] { return evaluate(QStringLiteral("String(document.body.spellcheck)")) == wanted; }, 10s));
    }
    // What the editor shows is not the message: the sent HTML has neither its sheet nor its checking.
    const QString sent = html(document);
    EXPECT_FALSE(sent.contains(QStringLiteral("spellcheck"))) << sent.toStdString();
    EXPECT_FALSE(sent.contains(QStringLiteral("x-tbv-style"))) << sent.toStdString();
}

// The application's menu in a compose window: its items go to the compose document first (Save is
// Save Draft) and to the application, whose Print and Save As render the message being written.
// View > Customize Toolbar arranges the compose window's toolbar: an item taken out leaves the
// toolbar (its key still acts), the choice holds for the next compose window, Cancel changes
// nothing, and an item put back has its label and picture again.
TEST_F(ComposePeers, CustomizeToolbarArrangesTheToolbarOfEveryComposeWindow)
{
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    compose::ComposeWindow *w = document->composeWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w, test::kWindowWaitMs));
    QAction *print = w->toolbarItem(QStringLiteral("print"));
    ASSERT_TRUE(print);
    // Kept from before the changes, to be compared with the label of the item that is put back at
    // the end.
    const QString printLabel = print->text();
    ASSERT_TRUE(w->toolbar()->actions().contains(print));

    // Runs the dialog that Customize Toolbar opens over window: edit, then OK or Cancel.
    auto customize = [](compose::ComposeWindow *window, const std::function<void(QDialog *)> &edit, bool ok) {
        QAction *item = shell::findItemWithAction(window->menuBar(), QStringLiteral("customizeToolbar:"));
        ASSERT_TRUE(item);
        ASSERT_TRUE(shell::ActionRouter::shared().validate(item));
        ASSERT_TRUE(shell::ActionRouter::shared().trigger(item));
        QDialog *dialog = nullptr;
        // The dialog is found by its object name and has to be visible, because its lists are used
        // right away.
        ASSERT_TRUE(test::pumpUntil([&] {
            dialog = window->findChild<QDialog *>(QStringLiteral("customizeToolbarDialog"));
            return dialog && dialog->isVisible();
        }));
        edit(dialog);
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        // Waits until the dialog is deleted and not just hidden. Otherwise the next call could
        // find the old one and edit that.
        ASSERT_TRUE(test::pumpUntil([&] { return !window->findChild<QDialog *>(QStringLiteral("customizeToolbarDialog")); }));
    };
    // Selects a row by the identifier stored with it, so the test does not depend on labels or on
    // the order. If no row has it, the two checks report which one is missing.
    auto choose = [](QDialog *dialog, const char *list, const char *id) {
        auto *rows = dialog->findChild<QListWidget *>(QLatin1String(list));
        for (int i = 0; i < rows->count(); ++i)
            if (rows->item(i)->data(Qt::UserRole).toString() == QLatin1String(id))
                rows->setCurrentRow(i);
        ASSERT_TRUE(rows->currentItem()) << list << " has no " << id;
        EXPECT_EQ(rows->currentItem()->data(Qt::UserRole).toString(), QLatin1String(id));
    };
    auto click = [](QDialog *dialog, const char *button) { dialog->findChild<QPushButton *>(QLatin1String(button))->click(); };

    customize(w, [&](QDialog *d) {
        choose(d, "currentToolbarItems", "print");
        click(d, "removeToolbarItem");
    }, true);
    EXPECT_FALSE(w->toolbar()->actions().contains(print));
    // Removing the item from the toolbar leaves the action with the window, and the window is what
    // makes its key work.
    EXPECT_TRUE(w->actions().contains(print)) << "Ctrl+P still prints";
    EXPECT_FALSE(w->toolbarItems()->itemIdentifiers().contains(QStringLiteral("print")));
    // What was stored has to equal what the window shows, because the next compose window builds
    // its toolbar from the stored list.
    QStringList saved;
    for (const QVariant &id : UserDefaults::standard().array(QLatin1String(compose::ComposeWindow::kToolbarIdentifier)))
        saved << id.toString();
    EXPECT_EQ(saved, w->toolbarItems()->itemIdentifiers());

    ComposeDocument *second = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(second);
    compose::ComposeWindow *w2 = second->composeWindow();
    w2->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w2, test::kWindowWaitMs));
    EXPECT_EQ(w2->toolbarItems()->itemIdentifiers(), saved);
    EXPECT_FALSE(w2->toolbar()->actions().contains(w2->toolbarItem(QStringLiteral("print"))));

    // Makes a real change in the dialog and then cancels, so the edit must have been made on a
    // copy and not on the toolbar itself.
    customize(w2, [&](QDialog *d) {
        choose(d, "currentToolbarItems", "send");
        click(d, "removeToolbarItem");
    }, false);
    EXPECT_TRUE(w2->toolbar()->actions().contains(w2->toolbarItem(QStringLiteral("send")))) << "Cancel keeps Send";

    customize(w2, [&](QDialog *d) {
        choose(d, "availableToolbarItems", "print");
        click(d, "addToolbarItem");
    }, true);
    QAction *back = w2->toolbarItem(QStringLiteral("print"));
    ASSERT_TRUE(w2->toolbar()->actions().contains(back));
    EXPECT_EQ(back->text(), printLabel);
    // The comparison is with the first window's action. It is no longer in that window's toolbar,
    // but it kept its picture.
    EXPECT_EQ(back->icon().pixmap(24).toImage(), print->icon().pixmap(24).toImage());
}

TEST_F(ComposePeers, TheApplicationsMenuPrintsAndSavesTheMessageBeingWritten)
{
    // The application's own renderer, which hands the work to the web components.
    app->delegate()->setRenderer(std::make_shared<app::WebComponentsRenderer>());
    ComposeDocument *document = open(shell::composeURL(shell::ComposeTypeNew, 42, 0, 0, 0, 0, QString()));
    ASSERT_TRUE(document);
    compose::ComposeWindow *w = document->composeWindow();
    w->toField()->addAddressArray({QStringLiteral("Reader <reader@example.org>")}, false);
    w->subjectField()->setText(QStringLiteral("Printed while written"));
    type(document, QStringLiteral("A body worth keeping."));
    // Looks the item up anew each time it is used, in the menu bar of the compose window and not
    // of the main window.
    auto item = [w](const char *action) { return shell::findItemWithAction(w->menuBar(), QString::fromLatin1(action)); };
    for (const char *action : {"printMessageView:", "saveAction:", "save:", "performClose:"}) {
        SCOPED_TRACE(action);
        ASSERT_TRUE(item(action));
        EXPECT_TRUE(shell::ActionRouter::shared().validate(item(action)));
    }
    // The mailbox list's view settings mean nothing here: the View menu leaves them out.
    QAction *columns = nullptr;
    // A submenu has no action name to search for, so it is recognised by its tag.
    for (QAction *a : w->menuBar()->findChildren<QAction *>())
        if (a->menu() && shell::ActionRouter::tagOf(a) == shell::kColumnsMenuTag)
            columns = a;
    for (QAction *listSetting : {item("useSmallMailboxIcons:"), item("useGraphsForMessageSizes:"), columns}) {
        ASSERT_TRUE(listSetting);
        EXPECT_FALSE(listSetting->isVisible()) << listSetting->text().toStdString();
    }
    EXPECT_TRUE(item("showHideToolbar:")->isVisible());
    EXPECT_TRUE(item("save:")->shortcut().isEmpty()) << "Ctrl+S stays the window's Save Draft";
    EXPECT_FALSE(item("saveAction:")->shortcut().isEmpty());

    // View > Hide Toolbar hides the window's toolbar and then offers to show it again.
    ASSERT_TRUE(item("showHideToolbar:"));
    // Asking whether the item is allowed also brings its title up to date, so this has to come
    // before the text is read, here and again after the toolbar is hidden.
    ASSERT_TRUE(shell::ActionRouter::shared().validate(item("showHideToolbar:")));
    EXPECT_EQ(item("showHideToolbar:")->text(), QStringLiteral("Hide Toolbar"));
    w->show();
    ASSERT_TRUE(shell::ActionRouter::shared().trigger(item("showHideToolbar:")));
    EXPECT_FALSE(w->toolbar()->isVisible());
    ASSERT_TRUE(shell::ActionRouter::shared().validate(item("showHideToolbar:")));
    EXPECT_EQ(item("showHideToolbar:")->text(), QStringLiteral("Show Toolbar"));
    ASSERT_TRUE(shell::ActionRouter::shared().trigger(item("showHideToolbar:")));
    EXPECT_TRUE(w->toolbar()->isVisible());

    // The toolbar's Print prints the message as a reader would: header texts and text, no editor.
    QTemporaryDir printed;
    const QString pdf = printed.filePath(QStringLiteral("written.pdf"));
    // Takes the place of the print dialog: it directs the output into a file and returns true for
    // Print.
    app->delegate()->printer()->setPrintPanel([&](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    QAction *print = w->toolbarItem(QStringLiteral("print"));
    ASSERT_TRUE(print);
    ASSERT_TRUE(shell::ActionRouter::shared().validate(print));
    // Ctrl+P in the editor, as a person prints.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->webView()->setFocus();
    // Waits until some widget inside the compose window has the keyboard, because the key event is
    // sent to that widget.
    ASSERT_TRUE(test::pumpUntil([&] { return QApplication::focusWidget() && w->isAncestorOf(QApplication::focusWidget()); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::ControlModifier);
    // The pages are made outside this call, so the file appears later. It has to hold something
    // before the test goes on.
    ASSERT_TRUE(test::pumpUntil([&] { return QFileInfo(pdf).size() > 0; }, 60s));
    // Then closing the window still asks about what was written (Cancel keeps it).
    alerts.clear();
    alertAnswer = shell::AlertAlternateReturn;
    // Printing must leave the edited mark alone. If it cleared the mark, this close would ask
    // nothing and the text would be gone.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(test::pumpUntil([&] { return !alerts.isEmpty(); }, 10s));
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Do you want to save this message as a draft?"))) << alerts.first().toStdString();
    EXPECT_TRUE(w->isVisible());
    // Turns the pages back into text on its standard output, so that the words of the header and
    // the body can be searched for.
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(120000));
    const QString pdfText = QString::fromUtf8(pdftotext.readAllStandardOutput());
    for (const char *shown : {"Printed while written", "reader@example.org", "tbvtest@localhost", "A body worth keeping."})
        EXPECT_TRUE(pdfText.contains(QLatin1String(shown))) << shown << "\n" << pdfText.toStdString();

    QVariantMap content;
    bool done = false;
    // Gives the same fields that printing uses, and they are handed on to Save As below. The body
    // has to come from the page, so the answer arrives through a callback.
    document->contentForPrinting([&](const QVariantMap &c) {
        content = c;
        done = true;
    });
    ASSERT_TRUE(test::pumpUntil([&] { return done; }, 10s));
    EXPECT_EQ(content.value(QStringLiteral("SUBJECT")).toString(), QStringLiteral("Printed while written"));
    EXPECT_EQ(content.value(QStringLiteral("TO")).toString(), QStringLiteral("Reader <reader@example.org>"));
    EXPECT_EQ(content.value(QStringLiteral("FROM")).toString(), QStringLiteral("Test User <tbvtest@localhost>"));
    // Only the presence of the field is checked, as a mark that this content is a message still
    // being written.
    EXPECT_TRUE(content.contains(QStringLiteral("DRAFT")));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("written.rtf"));
    bool saved = false;
    QString error;
    ASSERT_TRUE(app->delegate()->printer());
    // The variable done is still true from the step before and is used the other way round here:
    // the callback sets it to false, and the wait ends when it is.
    app->delegate()->printer()->saveContent(content, path, [&](bool ok, const QString &why) {
        saved = ok;
        error = why;
        done = false;
    });
    ASSERT_TRUE(test::pumpUntil([&] { return !done; }, 30s));
    ASSERT_TRUE(saved) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray rtf = file.readAll();
    // The opening characters of an RTF document, so the file is not just plain text under that
    // name.
    EXPECT_TRUE(rtf.startsWith("{\\rtf"));
    EXPECT_TRUE(rtf.contains("Printed while written")) << rtf.constData();
    EXPECT_TRUE(rtf.contains("A body worth keeping.")) << rtf.constData();
}

// The running instance listens where a second launch looks (the runtime folder's).
class ComposeSecondLaunch : public ComposePeers {
protected:
    // The folder has to be known before SetUp() starts the application, and the constructor runs
    // earlier. This one setting is what makes the application listen for another launch.
    ComposeSecondLaunch() { instanceFolder = runtime.filePath(QStringLiteral("tamblevor-mail")); }
    QTemporaryDir runtime;
};

TEST_F(ComposeSecondLaunch, AMailtoHandedOverBySecondLaunchOpensAWindowWithItsFields)
{
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the new process to the test's own runtime folder. It looks there for a running
    // instance and so finds this one, and not a program the person at the computer has open.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    second.setProcessEnvironment(env);
    // Starts the real program with the link as its argument. In the link %20 is a space and %0A a
    // line break.
    second.start(tbv::test::appPath(),
                 {QStringLiteral("mailto:reader@example.org?cc=copy@example.org&subject=Hand%20over&body=Line%201%0ALine%202")});
    ASSERT_TRUE(second.waitForStarted());
    // Running the event loop here is also what lets this application take the request that the
    // other process sends.
    ASSERT_TRUE(test::pumpUntil([] { return !DocumentController::shared().documents().empty(); }, 60s));
    EXPECT_TRUE(test::pumpUntil([&] { return second.state() == QProcess::NotRunning; }, 30s));
    // The second process must hand over the link and end without an error. If it stayed, it would
    // have become a second application.
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    auto *document = qobject_cast<ComposeDocument *>(DocumentController::shared().documents().front());
    ASSERT_TRUE(document);
    ASSERT_TRUE(test::pumpUntil([&] { return document->composeWindow()->webView()->isBodyReady(); }, 30s));
    compose::ComposeWindow *w = document->composeWindow();
    EXPECT_EQ(header(w->toField()), QStringLiteral("reader@example.org"));
    EXPECT_EQ(header(w->ccField()), QStringLiteral("copy@example.org"));
    EXPECT_EQ(w->subjectField()->text(), QStringLiteral("Hand over"));
    // The window title holds Qt's placeholder [*], which is shown as a star only while the window
    // is marked as modified.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Hand over[*]"));
    ASSERT_TRUE(test::pumpUntil([&] { return html(document).contains(QStringLiteral("Line 2")); }, 10s));
    // The line break of the link has to become a break in the HTML, because a bare one would be
    // shown as a space.
    EXPECT_TRUE(html(document).contains(QStringLiteral("Line 1<br>Line 2"))) << html(document).toStdString();
    EXPECT_FALSE(document->isDocumentEdited()) << "what the request brought is no edit";
}

} // namespace
