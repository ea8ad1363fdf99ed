// Quick reply and redirect in the running application on the test servers, used as a person uses
// them: a quick reply sent by Ctrl+Return reaches the SMTP sink addressed by the Reply-To rule, with
// Cc for reply-all, the threading headers, "Re:", the body in the order of "CursorPlacement" and its
// copy in Sent; an empty answer cannot be sent; Cancel during a slow send is reported as aborted and
// keeps the window; a template's hostile subject and sender name arrive as text and load nothing.
// Redirect sends three messages over one connection, unchanged but for their Resent- lines, counting
// down; a group expands, a quoted comma stays in its name, and a refused recipient stops the rest.
#include "compose/QuickReplyManager.h"
#include "compose/QuickReplyWindow.h"
#include "compose/RedirectManager.h"
#include "compose/SendProgressArea.h"
#include "compose/SnippetManager.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "compose/TokenTextView.h"
#include "core/ContactsStore.h"
#include "core/TBVPrefs.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "models/SignatureStore.h"
#include "platform/MainThread.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/DocumentController.h"
#include "app/DesktopApplication.h"
#include "support/CertificateQuestion.h"
#include "support/EventLoop.h"
#include "support/LoggingHttpServer.h"
#include "support/PeerSessionHelpers.h"
#include "support/ShellTestOptions.h"
#include "support/ToolRun.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>
#include "support/TestPaths.h"

using namespace tbv;
using namespace std::chrono_literals;
namespace peers = tbv::peers;
using compose::QuickReplyManager;
using compose::RedirectManager;

namespace {

// Runs the reply and redirect windows of an application started inside the test process against a
// test mail server and an SMTP sink. SetUp empties mailbox and sink, starts the application and
// adds an account; a test then delivers raw messages, syncs them into model objects, opens a
// window on them and works its controls. What was sent is read from the sink, what was filed or
// flagged from the server through doveadm. Alerts go to a handler that records them and returns
// alertAnswer, so a test sets that before the step that asks. The parameterized tests repeat this
// on two server layouts.
int countOnServer(const QString &mailbox, const QString &subject)
{
    const peers::RunResult r = peers::doveadm({QStringLiteral("search"), QStringLiteral("-u"), QString::fromLatin1(peers::kUser),
                                               QStringLiteral("mailbox"), mailbox, QStringLiteral("subject"), subject});
    // The search prints one line for each hit, so the lines are counted. A failed command gives
    // -1, which no expected count equals, and a caller that polls simply tries again.
    return r.ok ? int(QString::fromUtf8(r.output).split(u'\n', Qt::SkipEmptyParts).size()) : -1;
}

// The message text with quoted-printable soft breaks and escapes undone (enough to find words).
QByteArray readable(const QByteArray &data)
{
    QByteArray text = data;
    // Soft breaks go first, so that a word folded as "ORIG=\r\nMARK" is whole again before the
    // escapes are read.
    text.replace("=\r\n", "");
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An equals sign without two hex digits after it is copied as it stands. The cast to uchar
        // is needed because isxdigit is undefined for negative values, which bytes above 127 can
        // be.
        if (text[i] == '=' && i + 2 < text.size() && std::isxdigit(uchar(text[i + 1])) && std::isxdigit(uchar(text[i + 2]))) {
            out += char(text.mid(i + 1, 2).toInt(nullptr, 16));
            // Together with the loop's own step this passes all three characters, so "=3D41"
            // becomes "=41" and the result is not decoded a second time.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

QByteArray headerBlock(const QByteArray &data)
{
    // Adding 2 keeps the line end of the last header, so a check may include "\r\n" for whichever
    // header it looks at. Without a blank line indexOf gives -1 and just one byte is returned,
    // which makes the header checks fail.
    return data.left(data.indexOf("\r\n\r\n") + 2);
}

QByteArray normalized(QByteArray data)
{
    // The parameter is a copy, so the caller's bytes keep their line ends.
    return data.replace("\r\n", "\n");
}

class QuickReplyPeers : public ::testing::Test {
protected:
    // The server the account is on.
    virtual peers::Layout layout() const { return peers::kFlat; }
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp early, and GoogleTest still calls TearDown. That is why
        // TearDown tests the account and the application before it uses them.
        ASSERT_NE(peers::imapsPort(layout()), 0) << "the test servers are not running";
        ASSERT_TRUE(peers::resetMailboxes(layout(), QString::fromLatin1(peers::kUser)).ok);
        peers::doveadm(layout(), {"mailbox", "create", "-s", "-u", peers::kUser, peers::serverName(layout(), {"Sent"})});
        // Tests compare absolute numbers of sink messages, so the count has to begin at zero.
        peers::clearSink();
        // Done before the application starts and again once it is gone, so that the shutdown of
        // one test does not reach into the next.
        resetShutdownForTesting();
        // The handler holds this fixture and reads alertAnswer at the moment of each alert, so a
        // test may change the answer between two steps. TearDown has to take the handler out
        // before the fixture goes.
        shell::Alerts::setHandlerForTesting([this](const shell::AlertRequest &r) {
            // Title and explanation are joined by a bar, which is why expected alerts are written
            // as "title|text".
            alerts << r.messageText + u'|' + r.informativeText;
            return alertAnswer;
        });
        app::DesktopApplication::Options options = test::shellTestOptions(defaults);
        // Kept for the test that runs the command line tool on the same data.
        dataFolder = options.shell.dataFolder;
        options.shell.extraCAFile = peers::caFile();
        // Screenshots starts a second copy of this program while the first still has its
        // application running.
        options.shell.singleInstance = false;
        options.overrides.passwords = std::make_shared<test::PeerPasswords>();
        app = std::make_unique<app::DesktopApplication>(options);
        ASSERT_EQ(app->start(), shell::ShellApplication::Start::Running) << app->error().toStdString();
        peer = test::addPeerAccountWithSmtp(layout());
        ASSERT_TRUE(peer.account && peer.server && peer.account->session());
        // The mailbox list has to be in the database before deliver can find the folder by its
        // URL.
        ASSERT_TRUE(test::waitForSession([&](SessionCompletion done) { peer.account->session()->updateMailboxes(done); }));
    }
    void TearDown() override
    {
        // Deleting one window may take others with it; the guarded pointers turn null then and the
        // loop below passes over them.
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            windows << w;
        // Just the two window kinds under test are deleted here, and before their account is
        // removed; the other top-level widgets are left to the application.
        for (const QPointer<QWidget> &w : windows)
            if (w && (qobject_cast<compose::QuickReplyWindow *>(w) || qobject_cast<compose::RedirectWindow *>(w)))
                delete w.data();
        if (peer.account)
            MailAccountsController::sharedController()->removeObject(peer.account, false);
        if (app)
            app->terminate();
        app.reset();
        shell::Alerts::setHandlerForTesting({});
        resetShutdownForTesting();
    }

    // Delivers the messages to INBOX (or the folder of these levels) and returns the model's objects
    // for them, oldest first.
    QList<TBVMessagePtr> deliver(const QList<QByteArray> &messages, const QStringList &folder = {QStringLiteral("INBOX")})
    {
        for (const QByteArray &m : messages)
            EXPECT_TRUE(peers::deliver(layout(), QString::fromLatin1(peers::kUser), m, peers::serverName(layout(), folder)).ok);
        // The messages are now on the server but not yet in the model. From here the folder is
        // synced and its rows are read back from the database.
        const QString path = peers::folderPath(layout(), folder);
        // SetUp listed the mailboxes before anything was delivered to this folder, so the list is
        // refreshed before its messages are asked for.
        if (folder != QStringList{QStringLiteral("INBOX")})
            EXPECT_TRUE(test::waitForSession([&](SessionCompletion done) { peer.account->session()->updateMailboxes(done); }));
        EXPECT_TRUE(test::waitForSession(
            [&](SessionCompletion done) { peer.account->session()->updateMessages(path, done); }));
        SQLDatabase *db = openDB(MessagesDB);
        const tbv::Ref<SQLMailbox> box = SQLMailbox::getMailboxForURL(UrlString(peer.account->urlString() + path), db);
        // An unknown mailbox gives an empty list, which the callers' size checks report. A known
        // one gives all its rows, not just those of this call, so tests that deliver repeatedly
        // take the last element.
        QList<qint64> rows = box.get() ? SQLMessage::getMessageIDsForMailbox(box->uid(), db) : QList<qint64>();
        closeDB(db, false);
        // Row numbers grow as messages are stored, so ascending order is oldest first.
        std::sort(rows.begin(), rows.end());
        QList<TBVMessagePtr> out;
        for (qint64 row : rows)
            out << ModelManager::messageForRowID(row);
        return out;
    }
    static QByteArray message(const char *from, const char *subject, const char *body, const char *extra = "")
    {
        // The Message-ID is the subject in hex, cut to 20 digits: "Plans" gives 506c616e73 in
        // full, while longer subjects count with their first ten bytes and share an id if those
        // are equal. The extra headers must end in a line break of their own, because the blank
        // line that closes the header block follows them directly.
        return QByteArray("From: ") + from + "\r\nTo: Test User <tbvtest@localhost>\r\nSubject: " + subject
            + "\r\nMessage-ID: <" + QByteArray(subject).toHex().left(20) + "@example.org>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
            + extra + "\r\n" + body + "\r\n";
    }
    // Sends the typed answer by Ctrl+Return (or the modifier given) pressed where the keyboard is
    // (the text when nothing is given) and waits for the outcome.
    int sendByKey(QuickReplyManager *manager, QWidget *focus = nullptr, Qt::KeyboardModifier modifier = Qt::ControlModifier)
    {
        int error = -1;
        bool fired = false;
        // Connected before the key is pressed, so that an outcome reported during the key event is
        // not missed.
        QObject::connect(manager, &QuickReplyManager::sendFinished, manager, [&](int e) {
            error = e;
            fired = true;
        });
        QTest::keyClick(focus ? focus : manager->window()->text(), Qt::Key_Return, modifier);
        test::pumpUntil([&] { return fired; }, 60s);
        // -1 means that no outcome came within the 60 seconds; it is not 0, so a test that expects
        // success fails on it.
        return fired ? error : -1;
    }

    UserDefaults defaults{QTemporaryDir().filePath(QStringLiteral("defaults.plist"))};
    QString dataFolder;
    std::unique_ptr<app::DesktopApplication> app;
    test::PeerAccount peer;
    QStringList alerts;
    int alertAnswer = shell::AlertDefaultReturn;
};

TEST_F(QuickReplyPeers, AnAnswerSentByCtrlReturnIsAddressedThreadedOrderedAndCopiedToSent)
{
    const int signature = SignatureStore::signatureManager()->addNewSignature("<p>SIGMARK</p>", QStringLiteral("Sig"), false);
    peer.account->setSignatureID(signature);
    // The Reply-To address differs from the sender, so the recipients show which of the two the
    // answer followed.
    const QList<TBVMessagePtr> messages =
        deliver({message("Ann <ann@example.org>", "Plans", "ORIGMARK body",
                         "Reply-To: List <list@example.org>\r\nCc: carl@example.org\r\n")});
    ASSERT_EQ(messages.size(), 1);

    // The rows cover placements with and without a quote, and both key combinations that send,
    // pressed in the text, on a check box and on the template button.
    struct Case {
        int placement;
        bool quote;
        bool replyAll;
        const char *order; // the marks in the order they must appear
        const char *sentFrom;        // the control that has the keyboard when the keys are pressed
        Qt::KeyboardModifier modifier;
    } cases[] = {
        {100, true, true, "ANSWER SIGMARK ORIGMARK", "text", Qt::ControlModifier},
        {101, true, false, "ANSWER ORIGMARK SIGMARK", "replyAll", Qt::ControlModifier},
        {102, true, false, "ANSWER ORIGMARK SIGMARK", "snippetsButton", Qt::AltModifier},
        {100, false, false, "ANSWER SIGMARK", "quoteOriginalText", Qt::AltModifier},
        {101, false, false, "ANSWER SIGMARK", "text", Qt::AltModifier},
    };
    // The sink is not emptied between the cases, so this counts on and the newest message is the
    // last one.
    int sent = 0;
    for (const Case &c : cases) {
        // Set before the window opens, because its check boxes take their state from these
        // defaults at that time.
        TBVPrefs::setObject(c.placement, QStringLiteral("CursorPlacement"));
        TBVPrefs::setObject(c.quote, QStringLiteral("QuickReplyQuoteOriginalText"));
        TBVPrefs::setObject(c.replyAll, QStringLiteral("QuickReplyCopyAllRecipients"));
        QPointer<QuickReplyManager> manager = QuickReplyManager::showReplyDialogForMessage(messages.first());
        ASSERT_TRUE(manager);
        compose::QuickReplyWindow *w = manager->window();
        EXPECT_EQ(w->quoteOriginalText()->isChecked(), c.quote) << "the check boxes start from the defaults";
        EXPECT_EQ(w->replyAll()->isChecked(), c.replyAll);
        EXPECT_FALSE(w->sendButton()->isEnabled()) << "an empty answer cannot be sent";
        // The shortcut has to respect the empty answer just as the disabled button does.
        QTest::keyClick(w->text(), Qt::Key_Return, Qt::ControlModifier);
        EXPECT_FALSE(manager->isSending());
        QTest::keyClicks(w->text(), QStringLiteral("ANSWER first line"));
        QTest::keyClick(w->text(), Qt::Key_Return);
        QTest::keyClicks(w->text(), QStringLiteral("second line"));
        EXPECT_EQ(w->text()->toPlainText(), QStringLiteral("ANSWER first line\nsecond line")) << "Return is a new line";
        // The window is watched through its own pointer, since it is expected to be destroyed
        // after the send.
        QPointer<compose::QuickReplyWindow> window(w);
        // The control is looked up by its object name, so renaming a widget breaks this table.
        auto *from = w->findChild<QWidget *>(QLatin1String(c.sentFrom));
        ASSERT_TRUE(from) << c.sentFrom;
        ASSERT_EQ(sendByKey(manager, from, c.modifier), 0) << c.sentFrom << alerts.join(u'\n').toStdString();
        EXPECT_TRUE(test::pumpUntil([&] { return !window; }, 5s)) << "the window closes once the server took it";

        const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(++sent);
        ASSERT_EQ(sink.size(), sent);
        const peers::SinkMessage &m = sink.last();
        const QByteArray text = readable(m.data);
        // The answer goes to the list and not to Ann, who is left out even with reply-all. The
        // account's own address stays among the copied recipients.
        QStringList expectedRecipients{QStringLiteral("list@example.org")};
        if (c.replyAll)
            expectedRecipients << QStringLiteral("tbvtest@localhost") << QStringLiteral("carl@example.org");
        // Compared as sets, since the order of the recipients does not matter here.
        EXPECT_EQ(QSet<QString>(m.rcptTos.begin(), m.rcptTos.end()),
                  QSet<QString>(expectedRecipients.begin(), expectedRecipients.end()));
        EXPECT_TRUE(headerBlock(m.data).contains("Subject: Re: Plans")) << m.data.constData();
        // Five letters make ten hex digits, below the cut in message(), so the id can be rebuilt
        // here without shortening.
        EXPECT_TRUE(headerBlock(m.data).contains("In-Reply-To: <" + QByteArray("Plans").toHex() + "@example.org>"));
        EXPECT_TRUE(headerBlock(m.data).contains("References: <" + QByteArray("Plans").toHex() + "@example.org>"));
        // The HTML part holds the marks in order; the text part the answer and the quote marked as one.
        const qsizetype html = text.toLower().indexOf("text/html");
        ASSERT_GT(html, 0) << text.constData();
        // The search starts at the HTML part, since the text part before it holds the answer as
        // well.
        qsizetype at = html;
        for (const QByteArray &mark : QByteArray(c.order).split(' ')) {
            const qsizetype found = text.indexOf(mark, at);
            EXPECT_GT(found, at) << mark.constData() << " in placement " << c.placement;
            // A mark that is not found gives -1; keeping the larger position lets the remaining
            // marks still be checked from the last good place.
            at = std::max(at, found);
        }
        // Looks at the whole message, so the original must be missing from both parts.
        if (!c.quote)
            EXPECT_FALSE(text.contains("ORIGMARK"));
        const qsizetype textPart = text.toLower().indexOf("text/plain");
        // Cuts out the text part, which lies before the HTML part, and evens out its line ends so
        // that whole lines can be compared.
        const QByteArray plain = normalized(text.mid(textPart, html - textPart));
        EXPECT_TRUE(plain.contains("ANSWER first line\nsecond line\n")) << text.constData();
        EXPECT_FALSE(plain.contains("SIGMARK"));
        // Both ways in one check: with the quote the original's line carries the "> " mark, and
        // without it no such line may exist.
        EXPECT_EQ(plain.contains("\n> ORIGMARK body\n"), c.quote) << plain.constData();
    }
    // The copy may reach the server after the send is reported, so the count is polled until it
    // equals the number of answers sent.
    EXPECT_TRUE(test::pumpUntil([&] { return countOnServer(QStringLiteral("Sent"), QStringLiteral("Re: Plans")) == sent; }, 20s));
}

TEST_F(QuickReplyPeers, CancelDuringASlowSendSaysAbortedAndKeepsTheWindowAndItsAnswer)
{
    const QList<TBVMessagePtr> messages = deliver({message("slow@example.org", "Slow one", "body")});
    ASSERT_EQ(messages.size(), 1);
    QPointer<QuickReplyManager> manager = QuickReplyManager::showReplyDialogForMessage(messages.first());
    ASSERT_TRUE(manager);
    QTest::keyClicks(manager->window()->text(), QStringLiteral("kept answer"));
    // Starts at a value other than success; finished tells whether the signal came, so a leftover
    // value is not taken for a result.
    int error = 1;
    bool finished = false;
    QObject::connect(manager, &QuickReplyManager::sendFinished, manager, [&](int e) {
        error = e;
        finished = true;
    });
    manager->window()->sendButton()->click();
    // Cancel means something else while nothing is being sent, so the test waits for the send to
    // begin before it presses the button.
    ASSERT_TRUE(test::pumpUntil([&] { return manager->isSending(); }, 10s));
    EXPECT_TRUE(manager->window()->progressArea()->isVisible());
    EXPECT_FALSE(manager->window()->sendButton()->isEnabled());
    QTest::qWait(1500); // the recipient is being waited for
    manager->window()->cancelButton()->click();
    // The click merely asks for the stop; the outcome arrives later through the event loop.
    ASSERT_TRUE(test::pumpUntil([&] { return finished; }, 20s));
    EXPECT_NE(error, 0);
    // The guarded pointer would be null if the failed send had closed the window and taken the
    // manager along.
    ASSERT_TRUE(manager) << "the window stays";
    EXPECT_TRUE(alerts.contains(QStringLiteral("Failed to Send Email|The operation has been aborted."))) << alerts.join(u'\n').toStdString();
    EXPECT_EQ(manager->window()->text()->toPlainText(), QStringLiteral("kept answer"));
    EXPECT_FALSE(manager->window()->progressArea()->isVisible());
    EXPECT_TRUE(manager->window()->sendButton()->isEnabled()) << "ready for another try";
    // The cancelled message must not have been accepted by the server behind the user's back.
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

// The window leaves the others usable (the advice of "No Outgoing Server" can be followed), and
// Escape, Cancel or closing it asks before a typed answer is thrown away: the default keeps it.
TEST_F(QuickReplyPeers, CancelAsksBeforeATypedAnswerIsLostAndTheOtherWindowsStayUsable)
{
    const QList<TBVMessagePtr> messages = deliver({message("ann@example.org", "Ask first", "body")});
    ASSERT_EQ(messages.size(), 1);
    // Three ways of leaving with a typed answer must ask first; the same key with nothing typed
    // must not.
    const struct {
        const char *name;
        const char *typed;
        std::function<void(compose::QuickReplyWindow *)> cancel;
        bool asked;
    } cases[] = {
        {"Escape", "half an answer", [](compose::QuickReplyWindow *w) { QTest::keyClick(w->text(), Qt::Key_Escape); }, true},
        {"Cancel", "half an answer", [](compose::QuickReplyWindow *w) { w->cancelButton()->click(); }, true},
        {"close", "half an answer", [](compose::QuickReplyWindow *w) { w->close(); }, true},
        {"nothing typed", "", [](compose::QuickReplyWindow *w) { QTest::keyClick(w->text(), Qt::Key_Escape); }, false},
    };
    // Closed from the test's own calls, the window goes with the deletions they leave behind.
    const auto closed = [](const QPointer<compose::QuickReplyWindow> &w) {
        return test::pumpUntil([&] {
            // Qt holds back a deleteLater until control returns to the event loop level it was
            // called from. The calls here come straight from the test, so the pending deletions
            // are sent explicitly on each round of polling.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !w;
        }, 5s);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QuickReplyManager> manager = QuickReplyManager::showReplyDialogForMessage(messages.first());
        ASSERT_TRUE(manager);
        QPointer<compose::QuickReplyWindow> w = manager->window();
        // The checks on modality and the key events below need a window that is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        EXPECT_EQ(w->windowModality(), Qt::NonModal);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the main window takes clicks and keys";
        QTest::keyClicks(w->text(), QString::fromLatin1(c.typed));
        // The number of alerts is compared exactly, so those of the previous case have to go.
        alerts.clear();
        alertAnswer = shell::AlertDefaultReturn; // Cancel: keep writing
        c.cancel(w);
        // Leaves time for an alert or a deletion that does not happen inside the call itself.
        test::pumpFor(100ms);
        EXPECT_EQ(alerts.size(), c.asked ? 1 : 0) << alerts.join(u'\n').toStdString();
        if (!c.asked) {
            EXPECT_TRUE(closed(w)) << "nothing typed, nothing to ask";
            continue;
        }
        // value(0) gives an empty string when no alert came, so the check fails without reading
        // past the end of the list.
        EXPECT_TRUE(alerts.value(0).startsWith(QStringLiteral("Do you want to discard this reply?|")));
        ASSERT_TRUE(w && w->isVisible()) << "the answer is kept";
        EXPECT_EQ(w->text()->toPlainText(), QString::fromLatin1(c.typed));
        alertAnswer = shell::AlertAlternateReturn; // Discard
        // The same way out a second time, now answered with Discard, must close the window.
        c.cancel(w);
        EXPECT_TRUE(closed(w));
    }
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

// A send that fails keeps the window and the typed answer for another try, with the reason: the
// recipient refused by the server, and the server not answering at all.
TEST_F(QuickReplyPeers, AFailedSendKeepsTheWindowAndItsAnswer)
{
    QTcpServer closed;
    // Listening without a port number lets the system pick a free one. After the close nobody
    // listens there, so a connection to it is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int closedPort = closed.serverPort();
    closed.close();
    const struct {
        const char *name;
        const char *from;
        // The changed port is not put back, so the case that needs a working server has to stand
        // first.
        std::function<void(test::PeerAccount &)> breakIt;
        // Left empty where the wording depends on the system; the check on the reason is then
        // passed over.
        QString reason;
    } cases[] = {
        {"refused recipient", "Ann <reject@example.org>", [](test::PeerAccount &) {}, QStringLiteral("550")},
        {"server down", "Bob <bob@example.org>", [&](test::PeerAccount &p) { p.server->setServerPort(closedPort); }, QString()},
    };
    alertAnswer = shell::AlertAlternateReturn; // Cancel rather than Try Again
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        const QList<TBVMessagePtr> messages = deliver({message(c.from, c.name, "body")});
        ASSERT_FALSE(messages.isEmpty());
        c.breakIt(peer);
        // The inbox still holds the message of the case before, so the new one is the last.
        QPointer<QuickReplyManager> manager = QuickReplyManager::showReplyDialogForMessage(messages.last());
        ASSERT_TRUE(manager);
        QTest::keyClicks(manager->window()->text(), QStringLiteral("kept answer"));
        EXPECT_NE(sendByKey(manager), 0);
        ASSERT_TRUE(test::pumpUntil([&] { return !alerts.isEmpty(); }, 30s));
        // A window that closed shortly after the alert would be gone by the end of this wait,
        // which makes the next check meaningful.
        test::pumpFor(300ms);
        ASSERT_TRUE(manager) << "the window stays";
        EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Failed to Send Email|"))) << alerts.join(u'\n').toStdString();
        if (!c.reason.isEmpty())
            EXPECT_TRUE(alerts.first().contains(c.reason)) << alerts.first().toStdString();
        EXPECT_TRUE(manager->window()->isVisible());
        EXPECT_EQ(manager->window()->text()->toPlainText(), QStringLiteral("kept answer"));
        EXPECT_TRUE(manager->window()->sendButton()->isEnabled()) << "ready for another try";
        EXPECT_TRUE(peers::sinkMessages().isEmpty());
        // Deleted rather than closed, because closing with a typed answer would ask whether to
        // discard it.
        delete manager->window();
    }
}

TEST_F(QuickReplyPeers, ATemplatesHostileSubjectAndSenderArriveAsTextAndLoadNothing)
{
    // The web server runs on this machine and logs what it is asked for, so a load caused by the
    // markup would show in its log.
    test::LoggingHttpServer web;
    // The source is written without quotation marks, because the whole tag is placed inside a
    // quoted display name in the From header.
    const QByteArray picture = "<img src=http://127.0.0.1:" + QByteArray::number(web.port()) + "/x>";
    const QList<TBVMessagePtr> messages =
        deliver({message(QByteArray("\"" + picture + "\" <ann@example.org>").constData(),
                         QByteArray("<object data=\"http://127.0.0.1:" + QByteArray::number(web.port()) + "/o\"></object>").constData(),
                         "body")});
    ASSERT_EQ(messages.size(), 1);
    std::shared_ptr<compose::TBVSnippetManager> store = compose::TBVSnippetManager::snippetManager();
    const int tag = store->addNewSnippet("<p>Dear {{SENDER_FULL_NAME}}, about {{SUBJECT}}</p>", QStringLiteral("Hostile"), true);
    // Without the quote, the sender's name and the subject can reach the HTML part just through
    // the template.
    TBVPrefs::setObject(false, QStringLiteral("QuickReplyQuoteOriginalText"));

    QPointer<QuickReplyManager> manager = QuickReplyManager::showReplyDialogForMessage(messages.first());
    ASSERT_TRUE(manager);
    compose::QuickReplyWindow *w = manager->window();
    QAction *item = nullptr;
    // Menu entries carry the template's tag as their data, so the entry is found by tag and not by
    // its title.
    for (QAction *a : w->snippetsMenu()->actions())
        if (a->data().toInt() == tag)
            item = a;
    ASSERT_TRUE(item) << "the pull-down lists the template";
    item->trigger();
    // The tag must be readable as characters in the editor; had it been taken as HTML, the plain
    // text would not contain it.
    EXPECT_TRUE(w->text()->toPlainText().contains(QString::fromUtf8(picture))) << w->text()->toPlainText().toStdString();
    EXPECT_TRUE(w->text()->toPlainText().contains(QStringLiteral("<object data=")));
    ASSERT_EQ(sendByKey(manager), 0) << alerts.join(u'\n').toStdString();

    const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    // The answer's HTML part: the text part holds the same words as they were typed.
    const QByteArray all = readable(sink.first().data);
    // If there is no HTML part, indexOf gives -1 and mid returns the whole message; the next check
    // reports that case.
    const QByteArray text = all.mid(all.toLower().indexOf("text/html"));
    EXPECT_TRUE(all.toLower().contains("text/html")) << all.constData();
    // Escaped brackets must be present and the raw tags absent. Either check alone would also pass
    // for a message that holds both forms, or neither.
    EXPECT_TRUE(text.contains("&lt;img src=")) << text.constData();
    EXPECT_TRUE(text.contains("&lt;object data=")) << text.constData();
    EXPECT_FALSE(text.contains("<img src=http")) << text.constData();
    EXPECT_FALSE(text.contains("<object data=\"http")) << text.constData();
    // A request would be made in the background, so it gets half a second to show up before the
    // log is read.
    QTest::qWait(500);
    EXPECT_TRUE(web.requests().isEmpty()) << web.requests().constData();
}

TEST_F(QuickReplyPeers, ThreeMessagesAreRedirectedUnchangedOverOneConnectionCountingDown)
{
    // The first body has two lines, so a change to line breaks inside a body would be noticed.
    const QList<TBVMessagePtr> messages = deliver({message("Ann <ann@example.org>", "First", "one\r\nline two"),
                                                   message("Bob <bob@example.org>", "Second", "two"),
                                                   message("Carl <carl@example.org>", "Third", "three")});
    ASSERT_EQ(messages.size(), 3);
    std::shared_ptr<ContactsStore> contacts = ContactsStore::shared();
    ASSERT_TRUE(contacts);
    ContactRecord member;
    member.firstName = QStringLiteral("Gail");
    member.lastName = QStringLiteral("Member");
    member.formattedName = QStringLiteral("Gail Member");
    member.emails << ContactRecord::Email{QStringLiteral("gail@example.org"), QStringLiteral("work")};
    ContactRecord group;
    group.isGroup = true;
    group.formattedName = QStringLiteral("Friends");
    // A group refers to its members by their ids, so the member is staged first and the id it
    // returns is put into the group.
    group.memberUids << contacts->stage(member);
    contacts->stage(group);

    QPointer<RedirectManager> manager = RedirectManager::showRedirectDialogForMessages(messages);
    ASSERT_TRUE(manager);
    compose::RedirectWindow *w = manager->window();
    EXPECT_EQ(w->recipientsLabel()->text(), QStringLiteral("Redirect 3 messages to:"));
    EXPECT_FALSE(w->sendButton()->isEnabled()) << "nothing to send to yet";
    QTest::keyClick(w->tokenField(), Qt::Key_Return);
    EXPECT_TRUE(peers::sinkMessages().isEmpty()) << "Return in an empty field sends nothing";
    // The comma inside the quotation marks must not split this into two recipients.
    w->tokenField()->addAddressArray({QStringLiteral("\"Doe, John\" <john@example.org>")}, false);
    EXPECT_TRUE(w->sendButton()->isEnabled());
    QStringList labels;
    // The label is read at the moment each message is done: 2 left after the first, 1 after the
    // second, and after the third it keeps the singular text.
    QObject::connect(manager, &RedirectManager::messageFinished, manager, [&](int) { labels << w->recipientsLabel()->text(); });
    bool closed = false;
    QObject::connect(manager, &RedirectManager::closed, manager, [&] { closed = true; });
    // The last recipient typed and Return: the field's action sends, as Send does.
    w->tokenField()->setFocus();
    w->tokenField()->moveCursor(QTextCursor::End);
    // The name is left as plain text, with no token made of it, so Return has to resolve the group
    // as well as start the send.
    QTest::keyClicks(w->tokenField(), QStringLiteral("Friends"));
    QTest::keyClick(w->tokenField(), Qt::Key_Return);
    ASSERT_TRUE(test::pumpUntil([&] { return closed; }, 60s)) << alerts.join(u'\n').toStdString();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Redirect 2 messages to:"), QStringLiteral("Redirect message to:"),
                                   QStringLiteral("Redirect message to:")}));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();

    const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(3);
    ASSERT_EQ(sink.size(), 3);
    QSet<int> connections;
    const char *subjects[] = {"First", "Second", "Third"};
    for (int i = 0; i < 3; ++i) {
        const peers::SinkMessage &m = sink.at(i);
        // The sink notes the peer of each delivery; a set that ends with one entry means that all
        // three came over the same connection.
        connections << m.peer;
        // The order counts here: the address entered first, then the member the group was expanded
        // to.
        EXPECT_EQ(m.rcptTos, (QStringList{QStringLiteral("john@example.org"), QStringLiteral("gail@example.org")}))
            << "the quoted comma stays in the name; the group gives its member";
        EXPECT_EQ(m.mailFrom, QStringLiteral("tbvtest@localhost"));
        const QByteArray headers = headerBlock(m.data);
        EXPECT_TRUE(headers.contains("Subject: " + QByteArray(subjects[i])));
        // The name with the comma gets its quotation marks back in the header, while the plain
        // name goes without.
        EXPECT_TRUE(headers.contains("Resent-To: \"Doe, John\" <john@example.org>, Gail Member <gail@example.org>"))
            << headers.constData();
        EXPECT_TRUE(headers.contains("Resent-From: Test User <tbvtest@localhost>\r\n"));
        EXPECT_TRUE(headers.contains("Resent-Date: "));
        // Built again with the same arguments as at the delivery, so the body sent can be compared
        // with the one received.
        const QByteArray original = message(i == 0 ? "Ann <ann@example.org>" : i == 1 ? "Bob <bob@example.org>" : "Carl <carl@example.org>",
                                            subjects[i], i == 0 ? "one\r\nline two" : i == 1 ? "two" : "three");
        // Adding 4 steps over the two line ends that close the header block.
        const QByteArray body = m.data.mid(m.data.indexOf("\r\n\r\n") + 4);
        EXPECT_EQ(normalized(body), normalized(original.mid(original.indexOf("\r\n\r\n") + 4)));
    }
    EXPECT_EQ(connections.size(), 1) << "one connection for the three";
}

TEST_F(QuickReplyPeers, ARefusedRecipientStopsTheRedirectWithTheServersReason)
{
    const QList<TBVMessagePtr> messages = deliver({message("Ann <ann@example.org>", "One", "1"),
                                                   message("Bob <bob@example.org>", "Two", "2")});
    ASSERT_EQ(messages.size(), 2);
    QPointer<RedirectManager> manager = RedirectManager::showRedirectDialogForMessages(messages);
    ASSERT_TRUE(manager);
    manager->window()->tokenField()->addAddressArray({QStringLiteral("reject@example.org")}, false);
    alertAnswer = shell::AlertAlternateReturn; // Cancel rather than Try Again
    manager->window()->sendButton()->click();
    // Unlike a quick reply, the redirect window goes away when the user declines another try, and
    // the manager with it.
    ASSERT_TRUE(test::pumpUntil([&] { return !manager; }, 60s)) << "the window closes after the failure";
    // Exactly one alert: had the second message been tried too, its refusal would have added
    // another.
    ASSERT_EQ(alerts.size(), 1) << alerts.join(u'\n').toStdString();
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Failed to Send Email|"))) << alerts.first().toStdString();
    EXPECT_TRUE(alerts.first().contains(QStringLiteral("550"))) << alerts.first().toStdString();
    EXPECT_TRUE(peers::sinkMessages().isEmpty()) << "the second message is not sent";
}

// A quick reply or a redirect refused on the outgoing server's certificate shows that question
// alone, in front: Trust sends the message with no failure alert; Cancel, then Try Again, asks
// about the certificate again and Trust then sends.
TEST_F(QuickReplyPeers, ARefusedServerCertificateIsAskedAloneAndTrustSendsTheMessage)
{
    // Trust given here must not reach later tests. A scope guard also runs when an ASSERT leaves
    // the test early.
    const auto unpin = qScopeGuard(&test::forgetCertificateTrust);
    for (const bool redirect : {false, true}) {
        for (const bool cancelFirst : {false, true}) {
            // Each round has its own subject, by which its message can be told from those of the
            // other rounds.
            const QString subject = QStringLiteral("%1 %2").arg(redirect ? QStringLiteral("Redirected") : QStringLiteral("Answered"),
                                                                cancelFirst ? QStringLiteral("second time") : QStringLiteral("at once"));
            SCOPED_TRACE(subject.toStdString());
            // Delivered and synced before the certificate is switched, so only the sending meets
            // the wrong host name.
            const QList<TBVMessagePtr> messages = deliver({message("Ann <ann@example.org>", qPrintable(subject), "body")});
            ASSERT_FALSE(messages.isEmpty());
            // Lives for one round of the loop, so that the next round delivers its message before
            // the switch is made again.
            peers::CertificateScope wrongHost(QString::fromLatin1(peers::kCertWrongHost));
            ASSERT_TRUE(wrongHost.result().ok) << wrongHost.result().error.toStdString();
            QStringList shown;
            // Arranged before the send starts, because the question can come up while the test is
            // already waiting.
            test::answerCertificateQuestion(shown, cancelFirst);
            // Holds either kind of manager, so one condition can wait for both windows to go.
            QPointer<QObject> manager;
            if (redirect) {
                RedirectManager *r = RedirectManager::showRedirectDialogForMessages({messages.last()});
                ASSERT_TRUE(r);
                manager = r;
                r->window()->tokenField()->addAddressArray({QStringLiteral("reader@example.org")}, false);
                r->window()->sendButton()->click();
            } else {
                QuickReplyManager *q = QuickReplyManager::showReplyDialogForMessage(messages.last());
                ASSERT_TRUE(q);
                manager = q;
                QTest::keyClicks(q->window()->text(), QStringLiteral("Through the trusted server."));
                QTest::keyClick(q->window()->text(), Qt::Key_Return, Qt::ControlModifier);
            }
            // A fatal failure inside a helper returns from the helper alone; this macro makes it
            // end the test too.
            ASSERT_NO_FATAL_FAILURE(
                test::expectSentAfterTheQuestion([&] { return !manager; }, shown, cancelFirst, subject));
        }
    }
}

TEST_F(QuickReplyPeers, WithoutAnOutgoingServerRedirectSaysSoAndTheWindowStays)
{
    const QList<TBVMessagePtr> messages = deliver({message("Ann <ann@example.org>", "Nowhere", "1")});
    ASSERT_EQ(messages.size(), 1);
    // The account's link is cleared and the server taken off the list, so the send finds neither
    // its own server nor another one to offer.
    peer.account->setSMTPServer(nullptr);
    SMTPServersController::sharedController()->removeObject(peer.server, false);
    QPointer<RedirectManager> manager = RedirectManager::showRedirectDialogForMessages(messages);
    ASSERT_TRUE(manager);
    manager->window()->tokenField()->addAddressArray({QStringLiteral("someone@example.org")}, false);
    manager->window()->sendButton()->click();
    QTest::qWait(200);
    ASSERT_TRUE(manager);
    // Comparing the whole list also proves that the alert came once and alone.
    EXPECT_EQ(alerts, QStringList{QStringLiteral("No Outgoing Server|Tamblevor Mail cannot send messages. Please create an "
                                                 "Outgoing Account in the Preferences panel.")});
    EXPECT_TRUE(manager->window()->isVisible());
    EXPECT_FALSE(manager->isRedirecting());

    // Quick reply alike: the window stays with the answer typed, and so when the user declines
    // another server.
    delete manager->window();
    alerts.clear();
    QPointer<QuickReplyManager> reply = QuickReplyManager::showReplyDialogForMessage(messages.first());
    ASSERT_TRUE(reply);
    QTest::keyClicks(reply->window()->text(), QStringLiteral("not to be lost"));
    reply->window()->sendButton()->click();
    ASSERT_TRUE(test::pumpUntil([&] { return !alerts.isEmpty(); }, 30s));
    // Gives the window time to close after the alert, in case the failure were to take it down.
    test::pumpFor(300ms);
    ASSERT_TRUE(reply) << "the window stays";
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("No Outgoing Server|"))) << alerts.join(u'\n').toStdString();
    EXPECT_TRUE(reply->window()->isVisible());
    EXPECT_EQ(reply->window()->text()->toPlainText(), QStringLiteral("not to be lost"));
    EXPECT_TRUE(reply->window()->sendButton()->isEnabled());
    EXPECT_TRUE(peers::sinkMessages().isEmpty());
}

// tbvtool quick-reply runs the same window offscreen on the application's data folder, with the
// account records it keeps: the answer goes out to everyone, without the quote.
TEST_F(QuickReplyPeers, TheToolAnswersAStoredMessageThroughTheWindow)
{
    const QList<TBVMessagePtr> messages =
        deliver({message("Ann <ann@example.org>", "Tool reply", "ORIGMARK", "Cc: carl@example.org\r\n")});
    ASSERT_EQ(messages.size(), 1);
    // The tool names a message by its row number in the database, not by the server's numbering.
    const QString uid = QString::number(messages.first()->sqlMessage()->uid());
    // The tool is a separate run that reads its settings from the data folder, so the accounts
    // held in memory here are written there under the keys the controllers use.
    UserDefaults toolDefaults(QDir(dataFolder).filePath(QStringLiteral("defaults.plist")));
    toolDefaults.setObject(MailAccountsController::sharedController()->defaultsKey(),
                           MailAccountsController::sharedController()->save());
    toolDefaults.setObject(SMTPServersController::sharedController()->defaultsKey(),
                           SMTPServersController::sharedController()->save());
    // The records must be on disk before the tool starts.
    ASSERT_TRUE(toolDefaults.synchronize());

    const QStringList common{QStringLiteral("quick-reply"), QStringLiteral("--data"), dataFolder, QStringLiteral("--ca"),
                             peers::caFile()};
    ToolRun r = runTbvtool(common + QStringList{"--message", uid, "--text", "TOOLANSWER", "--reply-all", "--no-quote"},
                           QString::fromLatin1(peers::kPassword), 120000);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    // This message has no Reply-To, so the sender is answered, and reply-all adds the account's
    // own address and the Cc.
    EXPECT_EQ(QSet<QString>(sink.first().rcptTos.begin(), sink.first().rcptTos.end()),
              (QSet<QString>{QStringLiteral("ann@example.org"), QStringLiteral("tbvtest@localhost"), QStringLiteral("carl@example.org")}));
    EXPECT_TRUE(headerBlock(sink.first().data).contains("Subject: Re: Tool reply"));
    EXPECT_TRUE(readable(sink.first().data).contains("TOOLANSWER"));
    EXPECT_FALSE(readable(sink.first().data).contains("ORIGMARK"));

    // A well-formed number without a row: the tool must name it in its error output and end with
    // status 2.
    r = runTbvtool(common + QStringList{"--message", "999999", "--text", "x"}, QString::fromLatin1(peers::kPassword));
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no message 999999"))) << r.err.toStdString();
    EXPECT_EQ(runTbvtool(common + QStringList{"--message", uid}).status, 2) << "no text and no template";
    // A word in place of the number is refused with the same status.
    EXPECT_EQ(runTbvtool(common + QStringList{"--message", "first", "--text", "x"}).status, 2);
    // Still the one message of the first run, so none of the three refused runs has sent anything.
    EXPECT_EQ(peers::sinkMessages().size(), 1);
}

// Both windows as a person sees them, at scale 1 and (in a second process, as the scale is fixed at
// start-up) at scale 2: an answer with the check boxes, and three messages with two recipients.
TEST_F(QuickReplyPeers, Screenshots)
{
    // An unset or empty variable counts as scale 1, which makes this the first of the two
    // processes.
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR").isEmpty() ? QByteArray("1") : qgetenv("QT_SCALE_FACTOR");
    const QList<TBVMessagePtr> messages = deliver({message("Ann <ann@example.org>", "Plans", "1"),
                                                   message("Bob <bob@example.org>", "Budget", "2"),
                                                   message("Carl <carl@example.org>", "Trip", "3")});
    ASSERT_EQ(messages.size(), 3);
    QDir().mkpath(tbv::test::artifactPath());
    auto save = [&](QWidget *window, const char *name) {
        // Lets layout and painting settle before the window is captured.
        test::pumpFor(300ms);
        const QImage shot = window->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(tbv::test::artifactPath(u"/%1@%2x.png").arg(QLatin1String(name), QLatin1String(scale))));
        // The width of the image is in device pixels, so it doubles with the scale while the
        // window's own size stays the same.
        return shot.width();
    };

    TBVPrefs::setObject(true, QStringLiteral("QuickReplyQuoteOriginalText"));
    QPointer<QuickReplyManager> reply = QuickReplyManager::showReplyDialogForMessage(messages.first());
    ASSERT_TRUE(reply);
    QTest::keyClicks(reply->window()->text(), QStringLiteral("Thanks Ann, Thursday works for me."));
    const int replyWidth = save(reply->window(), "quick-reply");
    // The answer is not empty, so this asks, and the default reply keeps the window; TearDown
    // deletes it.
    reply->window()->cancelButton()->click();

    QPointer<RedirectManager> redirect = RedirectManager::showRedirectDialogForMessages(messages);
    ASSERT_TRUE(redirect);
    redirect->window()->tokenField()->addAddressArray(
        {QStringLiteral("\"Doe, John\" <john@example.org>"), QStringLiteral("Gail Member <gail@example.org>")}, false);
    const int redirectWidth = save(redirect->window(), "redirect");
    redirect->window()->cancelButton()->click();

    // Just the process at scale 1 starts another one. The second sees scale 2 and passes over this
    // block, so the chain ends there.
    if (scale == "1") {
        QProcess twice;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        twice.setProcessEnvironment(env);
        // The second process runs the whole fixture again and empties the same mailbox, so the
        // checks after it look at picture files alone.
        twice.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=QuickReplyPeers.Screenshots")});
        ASSERT_TRUE(twice.waitForFinished(180000));
        // On failure the end of its output is shown, where GoogleTest lists the failed tests.
        EXPECT_EQ(twice.exitCode(), 0) << twice.readAllStandardOutput().right(2000).toStdString();
        // Reads the file the second process wrote and compares it with the width measured in this
        // one.
        EXPECT_EQ(QImage(tbv::test::artifactPath(u"/quick-reply@2x.png")).width(), replyWidth * 2);
        EXPECT_EQ(QImage(tbv::test::artifactPath(u"/redirect@2x.png")).width(), redirectWidth * 2);
    }
}

// Both servers, on a message in a folder below the top level ("Work.Deep", "INBOX.Work.Deep"): the
// answer's Sent copy lands in the server's own Sent, the answered mark reaches the message's folder,
// and a redirect of it sends it whole.
class QuickReplyLayouts : public QuickReplyPeers, public ::testing::WithParamInterface<peers::Layout> {
protected:
    // SetUp, deliver and TearDown belong to the base class and ask for the layout through this
    // virtual method. They run after construction, so the override is already in effect and the
    // whole fixture moves to the server of the parameter.
    peers::Layout layout() const override { return GetParam(); }
    // The flags the server holds for the message of this subject in the folder of these levels.
    QByteArray serverFlags(const QStringList &folder, const char *subject) const
    {
        // The raw output is returned; callers search it for a flag name. It is empty when the
        // message is not found, and such a search then fails.
        return peers::doveadm(layout(), {"fetch", "-u", peers::kUser, "flags", "mailbox", peers::serverName(layout(), folder),
                                         "subject", subject})
            .output;
    }
    int sendAnswer(const TBVMessagePtr &original)
    {
        QPointer<QuickReplyManager> manager = QuickReplyManager::showReplyDialogForMessage(original);
        // Gives the same value as a send without an outcome, so the caller's comparison with 0
        // covers both.
        if (!manager)
            return -1;
        QTest::keyClicks(manager->window()->text(), QStringLiteral("Noted."));
        return sendByKey(manager);
    }
};

TEST_P(QuickReplyLayouts, AnAnswerBelowTheTopLevelIsFiledAndMarkedAndARedirectSendsTheMessage)
{
    // Given as levels rather than a path, because separator and prefix differ between the two
    // servers; serverName and folderPath put them together.
    const QStringList deep{QStringLiteral("Work"), QStringLiteral("Deep")};
    const QList<TBVMessagePtr> messages = deliver({message("Ann <ann@example.org>", "Deep plans", "DEEPMARK")}, deep);
    ASSERT_EQ(messages.size(), 1);
    ASSERT_EQ(sendAnswer(messages.first()), 0) << alerts.join(u'\n').toStdString();
    EXPECT_EQ(peers::waitForSinkMessages(1).size(), 1);
    // Filing the copy is a step of its own after the send, and so is the answered mark below; both
    // are polled on the server.
    EXPECT_TRUE(test::pumpUntil([&] {
        const peers::RunResult r = peers::doveadm(layout(), {"search", "-u", peers::kUser, "mailbox",
                                                             peers::serverName(layout(), {"Sent"}), "subject", "Re: Deep plans"});
        return r.ok && !r.output.trimmed().isEmpty();
    }, 20s));
    EXPECT_TRUE(test::pumpUntil([&] { return serverFlags(deep, "Deep plans").contains("\\Answered"); }, 20s))
        << serverFlags(deep, "Deep plans").constData();
    // Checked after both steps, so a failure in the filing or the marking would show here as an
    // alert.
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();

    QPointer<RedirectManager> redirect = RedirectManager::showRedirectDialogForMessages(messages);
    ASSERT_TRUE(redirect);
    redirect->window()->tokenField()->addAddressArray({QStringLiteral("john@example.org")}, false);
    bool closed = false;
    // Connected before the click, so that a close that follows at once is seen.
    QObject::connect(redirect, &RedirectManager::closed, redirect, [&] { closed = true; });
    redirect->window()->sendButton()->click();
    ASSERT_TRUE(test::pumpUntil([&] { return closed; }, 60s)) << alerts.join(u'\n').toStdString();
    // Two messages in all: the answer sent above and this redirect, which is the last.
    const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(2);
    ASSERT_EQ(sink.size(), 2);
    EXPECT_TRUE(sink.last().data.contains("DEEPMARK")) << sink.last().data.constData();
    EXPECT_EQ(sink.last().rcptTos, QStringList{QStringLiteral("john@example.org")});
}

// The answered mark set after the answer went goes the way of a mark made in the window: refused
// (its folder was deleted by another client meanwhile), it is taken off the row again and the user
// reads the server's words.
TEST_P(QuickReplyLayouts, ARefusedAnsweredMarkIsTakenOffWithTheServersWords)
{
    const QStringList gone{QStringLiteral("Gone")};
    const QList<TBVMessagePtr> messages = deliver({message("Ann <ann@example.org>", "Doomed", "body")}, gone);
    ASSERT_EQ(messages.size(), 1);
    // What the answer needs of the original is read before its folder goes; no quote is asked for.
    TBVPrefs::setObject(false, QStringLiteral("QuickReplyQuoteOriginalText"));
    // The headers may still have to be fetched from the server, so this polls until they are
    // there; once the folder is gone they could not be.
    ASSERT_TRUE(test::pumpUntil([&] { return messages.first()->extractHeaders().has_value(); }, 30s));
    // Deleted directly on the server, so the application does not know of it when the answer is
    // sent.
    ASSERT_TRUE(peers::doveadm(layout(), {"mailbox", "delete", "-u", peers::kUser, peers::serverName(layout(), gone)}).ok);
    // The send itself must report success, since the failed mark comes after it and is told
    // separately.
    ASSERT_EQ(sendAnswer(messages.first()), 0) << alerts.join(u'\n').toStdString();
    EXPECT_EQ(peers::waitForSinkMessages(1).size(), 1) << "the answer itself went";
    ASSERT_TRUE(test::pumpUntil([&] { return !alerts.isEmpty(); }, 30s));
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Marks not changed|"))) << alerts.first().toStdString();
    EXPECT_TRUE(alerts.first().contains(QStringLiteral("Doomed"))) << alerts.first().toStdString();
    // The server words this in one of two ways, and either is accepted.
    EXPECT_TRUE(alerts.first().contains(QLatin1String("Mailbox doesn't exist"))
                || alerts.first().contains(QLatin1String("Mailbox was deleted under us")))
        << "the server's words: " << alerts.first().toStdString();
    const qint64 row = messages.first()->uid();
    EXPECT_TRUE(test::pumpUntil([&] {
        // The message is looked up again by its row on each round, so the check sees the stored
        // state. An empty result counts as not yet done.
        const TBVMessagePtr now = ModelManager::messageForRowID(row);
        return now && !now->isAnswered();
    }, 10s));
}

// Each test runs once for each layout, and the layout's name becomes part of the test name, so it
// has to consist of characters GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(BothServers, QuickReplyLayouts, ::testing::Values(peers::kFlat, peers::kNamespace),
                         [](const ::testing::TestParamInfo<peers::Layout> &info) { return std::string(info.param.name); });

} // namespace
