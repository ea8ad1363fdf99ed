/*
 * Runs one quick reply from the opened window to the sent message. Opening starts loading the
 * quote and, unless the message already holds them, the headers, while the user types. Send merely
 * marks the reply as pending: continueSend is called by the click and again as fetches finish, and
 * goes on once it has what it needs, composing the message and submitting it to OutgoingMail. The
 * completion arrives in sendMessage, which ends the dialog or shows a failure that keeps the
 * window and its text. m_sendPending and m_sending tell waiting from running; both block a second
 * send and change what Cancel does. The object deletes itself after endDialog.
 */
#include "compose/QuickReplyManager.h"

#include "compose/ComposeSendRecord.h"
#include "compose/QuickReplyBody.h"
#include "compose/QuickReplyWindow.h"
#include "compose/SendProgressArea.h"
#include "compose/SnippetManager.h"
#include "compose/SnippetMenu.h"
#include "compose/TemplateTokens.h"
#include "compose/TokenTextView.h"
#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "core/SessionCommands.h"
#include "core/TBVPrefs.h"
#include "core/Task.h"
#include "mailmanager/AccountAccess.h"
#include "mailmanager/OutgoingMail.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/SignatureStore.h"
#include "platform/Localized.h"
#include "platform/OneShotWork.h"
#include "platform/ThreadChecks.h"
#include "platform/NotificationCenter.h"
#include "shell/Alerts.h"
#include "shell/CertificateTrust.h"
#include "web/DataProvider.h"
#include "web/MessageProtocol.h"
#include "web/RichText.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

namespace tbv::compose {

namespace {

const QString kCopyAllRecipients = QStringLiteral("QuickReplyCopyAllRecipients");
const QString kQuoteOriginalText = QStringLiteral("QuickReplyQuoteOriginalText");

QString messageFont()
{
    return TBVPrefs::stringForKey(QStringLiteral("MessageFont"));
}

double messageFontSize()
{
    // A missing, zero or negative size becomes 13, because QFont::setPointSizeF needs a value
    // above zero.
    const double size = TBVPrefs::floatForKey(QStringLiteral("MessageFontSize"));
    return size > 0 ? size : 13.0;
}

// The answered message's values for the template tokens, from the row the model holds.
TokenValues tokenValuesFor(const TBVMessagePtr &message)
{
    // Without a row, hasMessage and the message's fields keep their defaults, but the clipboard is
    // still filled. It is read at each call, so a template gets what the clipboard holds when it
    // is inserted.
    TokenValues values;
    if (message && message->hasRow()) {
        values.hasMessage = true;
        values.subject = message->storedSubject();
        values.senderName = message->senderName();
        values.senderEmail = message->senderAddress();
        values.dateReceived = message->dateReceived();
    }
    values.clipboard = QGuiApplication::clipboard()->text();
    return values;
}

} // namespace

// The running send: its command and task.
struct QuickReplyManager::Sending {
    // Command and task stay null until submit has returned, although the Sending object exists
    // before that. Code that uses them has to test them.
    tbv::Ref<TaskCommand> command;
    tbv::Ref<Task> task;
    QString serverAddress;
    shell::CertificateTrust::Answers answersAtStart; // about the server's certificate, when the send began
};

// The manager returned deletes itself once its dialog ends, so a caller that keeps the pointer
// longer should hold it in a QPointer. A null message gives null and opens no window.
QuickReplyManager *QuickReplyManager::showReplyDialogForMessage(const TBVMessagePtr &message, QWidget *anchor)
{
    assertMainThread("the window and its task belong to the GUI thread");
    if (!message)
        return nullptr;
    auto *manager = new QuickReplyManager(message, anchor);
    manager->awakeFromNib();
    return manager;
}

QuickReplyManager::QuickReplyManager(const TBVMessagePtr &message, QWidget *anchor)
    : m_message(message), m_messageView(anchor)
{
}

// Also covers a manager destroyed without endDialog. The flag is the one given to the quote's
// reader, and finishSending ends a send still running. The window was created without a parent, so
// it is deleted here; the pointer is null if it has gone already.
QuickReplyManager::~QuickReplyManager()
{
    *m_cancelled = true;
    finishSending();
    delete m_window.data();
}

QuickReplyWindow *QuickReplyManager::window() const
{
    return m_window;
}

bool QuickReplyManager::isSending() const
{
    return m_sending != nullptr;
}

// Builds and shows the window; called once, straight after construction, since the other methods
// rely on m_window. The fetches can start before the controls are set up because continueSend does
// nothing while no send is pending.
void QuickReplyManager::awakeFromNib()
{
    m_window = new QuickReplyWindow;
    QuickReplyWindow *w = m_window;
    // The headers and the quote come while the user types.
    fetchOriginal();
    QFont font(messageFont());
    font.setPointSizeF(messageFontSize());
    w->text()->setFont(font);
    // The document's default font is set as well, since selectSnippetWithTag takes it over for the
    // templates it inserts.
    w->text()->document()->setDefaultFont(font);
    // Both boxes get their stored values before their toggled signals are connected below, so
    // loading the preferences does not write them back.
    w->replyAll()->setChecked(TBVPrefs::boolForKey(kCopyAllRecipients));
    w->quoteOriginalText()->setChecked(TBVPrefs::boolForKey(kQuoteOriginalText));
    m_snippets = TBVSnippetManager::snippetManager();
    updateSnippetsDropDownButton();
    setShowStatus(false);

    connect(w->sendButton(), &QPushButton::clicked, this, [this] { closeQuickReplySheet(m_window->sendButton()); });
    connect(w->cancelButton(), &QPushButton::clicked, this, [this] { closeQuickReplySheet(m_window->cancelButton()); });
    for (QCheckBox *box : {w->replyAll(), w->quoteOriginalText()})
        connect(box, &QCheckBox::toggled, this, [this, box] { setValueForSender(box); });
    connect(w->text(), &QTextEdit::textChanged, this, &QuickReplyManager::updateSendButton);
    connect(w->snippetsMenu(), &QMenu::triggered, this, [this](QAction *item) {
        // An item without a number as its data gives 0 and is ignored, as is a negative tag.
        if (const int tag = item->data().toInt(); tag > 0)
            selectSnippetWithTag(tag);
    });
    w->setCancelHandler([this] { closeQuickReplySheet(m_window->cancelButton()); });
    QPointer<QuickReplyManager> self(this);
    // invokeMethod on qApp runs the inner function on the GUI thread, at once if already there,
    // otherwise queued. The manager or its window may be gone by then, hence the QPointer and the
    // test. The menu is rebuilt first, then the new template is inserted into the answer.
    m_templateAdded = std::make_unique<ScopedObserver>(
        QString::fromLatin1(kTemplateManagerDidAddNewTemplate), nullptr, [self](const Notification &n) {
            const int id = n.userInfo.value(QStringLiteral("snippetDictionary")).toMap().value(QStringLiteral("id")).toInt();
            QMetaObject::invokeMethod(qApp, [self, id] {
                if (!self || !self->m_window)
                    return;
                self->updateSnippetsDropDownButton();
                self->selectSnippetWithTag(id);
            });
        });

    place();
    w->setFlat(true);
    // Not modal: the main window stays usable beside it (to set up an outgoing server, say).
    w->setWindowModality(Qt::NonModal);
    w->show();
    w->raise();
    w->activateWindow();
    w->text()->setFocus();
    updateSendButton();
}

void QuickReplyManager::place()
{
    centreWindowOver(m_window, m_messageView);
}

void QuickReplyManager::fetchOriginal()
{
    // Headers the message already holds spare the fetch further down. The quote is requested in
    // either case.
    if (const std::optional<QVariantMap> held = m_message->extractHeaders())
        m_headers = held;
    const std::optional<TBVMessage::Place> place = m_message->place();
    const bool hasRow = m_message->hasRow();
    const qint64 accountID = place ? place->account : 0;
    const quint32 remote = m_message->storedRemoteID();
    const qint64 uid = hasRow ? m_message->uid() : 0;

    // The prepared reply, for the quote; the provider may wait for the server, so a worker reads it.
    const QString url = QStringLiteral("%1://%2?composeType=1&message=%3&remote=%4")
                            .arg(QLatin1String(web::kMessageScheme))
                            .arg(accountID)
                            .arg(uid)
                            .arg(remote);
    // An empty text sets m_quote too. continueSend then stops waiting, and the reply goes out
    // without a quote.
    runOneShot(this, web::DataProvider::textOf(url, m_cancelled), [this](QString quote) {
        m_quote = std::move(quote);
        continueSend();
    });

    if (m_headers)
        return;
    const tbv::Ref<TaskCommand> command = TaskCommand::createWithCommand(
        kCommandFetchMessage,
        {{kKeyMessageURL, web::MessageProtocol::messageURL(accountID, uid, remote)},
         {kKeyMessageUID, uid},
         {kKeyRemoteUID, remote},
         {kKeyRepresentation, 0}},
        [this](TaskCommand *c) {
            // A reply without headers is stored as an error even when the command reports 0,
            // because continueSend takes "no headers and error 0" to mean that they are still on
            // their way and would wait on.
            if (c->error() == 0 && c->response().contains(kKeyHeaders))
                m_headers = c->response().value(kKeyHeaders).toMap();
            else
                m_headersError = c->error() != 0 ? c->error() : kErrorUnknownMessage;
            continueSend();
        },
        this);
    // No continueSend is needed when the fetch cannot start: at opening no send is pending, and on
    // a retry sendAgainSoon calls doSend afterwards, which then finds this error.
    if (!place || !AccountAccess::fetchMessage(place->mailboxURL, command, kPriorityInteractiveFetch, true))
        m_headersError = kErrorNoStream;
}

void QuickReplyManager::updateSendButton()
{
    // An answer of spaces alone enables Send, though shouldDiscardAnswer treats it as empty. The
    // button does not follow m_sending and m_sendPending by itself, so this has to run after they
    // change.
    if (m_window)
        m_window->sendButton()->setEnabled(!m_sending && !m_sendPending && !m_window->text()->document()->isEmpty());
}

void QuickReplyManager::updateSnippetsDropDownButton()
{
    fillSnippetsMenu(m_window->snippetsMenu(), m_snippets ? m_snippets->snippetMenuEntries() : std::vector<SnippetMenuEntry>());
    // The templates' keys work while the window is in front, not only in the open menu.
    m_window->addActions(m_window->snippetsMenu()->actions());
}

// Hiding the area also stops it. The button is refreshed in both cases, so callers change
// m_sendPending or m_sending before they call this.
void QuickReplyManager::setShowStatus(bool show)
{
    m_window->progressArea()->setVisible(show);
    if (!show)
        m_window->progressArea()->stop();
    updateSendButton();
}

// Stored at the moment a box is switched, not on sending, so the choice stays even when the reply
// is cancelled and the next window opens with it.
void QuickReplyManager::setValueForSender(QObject *sender)
{
    if (sender == m_window->replyAll())
        TBVPrefs::setObject(m_window->replyAll()->isChecked(), kCopyAllRecipients);
    else if (sender == m_window->quoteOriginalText())
        TBVPrefs::setObject(m_window->quoteOriginalText()->isChecked(), kQuoteOriginalText);
}

// Cancel means three things: a running send is asked to abort, a send waiting for its data is
// dropped, and with neither the window closes after a question if there is text to lose. Only the
// last ends the dialog here.
void QuickReplyManager::closeQuickReplySheet(QObject *sender)
{
    if (sender == m_window->sendButton()) {
        m_aborting = false;
        doSend();
    } else if (sender == m_window->cancelButton()) {
        if (m_sending) {
            // The abort is a request: the window stays until the completion reaches sendMessage.
            // The flag makes a failure that arrives with another error code still read as aborted.
            // A send that succeeded in spite of it ends as sent.
            m_aborting = true;
            if (m_sending->task)
                m_sending->task->abort();
            else if (m_sending->command)
                m_sending->command->abort();
        } else if (m_sendPending) {
            m_sendPending = false; // not gone out yet: back to the text
            // The fetches go on; what they bring is kept for the next Send, and continueSend
            // ignores them while nothing is pending.
            setShowStatus(false);
        } else if (shouldDiscardAnswer()) {
            endDialog(Cancelled);
        }
    }
}

bool QuickReplyManager::shouldDiscardAnswer()
{
    // White space alone is not worth a question.
    if (m_window->text()->toPlainText().trimmed().isEmpty())
        return true;
    // As a compose window asks before what was written is lost; Return keeps the answer.
    shell::AlertRequest ask;
    ask.messageText = L("quickReplyDiscardTitle", "Do you want to discard this reply?");
    ask.informativeText = L("quickReplyDiscardText", "What you wrote has not been sent and will be lost.");
    ask.defaultButton = L("cancelButtonText", "Cancel");
    ask.alternateButton = L("discardButton", "Discard");
    const bool discard = shell::Alerts::run(ask) == shell::AlertAlternateReturn;
    // Tested again because the window could have gone while the question was up.
    if (!discard && m_window) {
        m_window->activateWindow();
        m_window->text()->setFocus();
    }
    return discard;
}

void QuickReplyManager::selectSnippetWithTag(int tag)
{
    // An unknown tag, an empty template or a closed window leaves the answer as it is.
    const std::optional<QString> html = m_snippets ? m_snippets->htmlSnippetWithTag(tag) : std::nullopt;
    if (!html || html->isEmpty() || !m_window)
        return;
    StoreTextView *text = m_window->text();
    // Read through the text view, which loads nothing a picture names.
    QTextDocument expanded(text);
    expanded.setDefaultFont(text->document()->defaultFont());
    expanded.setHtml(*html);
    // Tokens are expanded in the separate document, before the insertion, so text in the answer
    // that looks like a token is not touched.
    expandTokensInDocument(&expanded, SnippetTokenRuntimeManager(tokenValuesFor(m_message)));
    QTextCursor cursor = text->textCursor();
    cursor.insertFragment(QTextDocumentFragment(&expanded));
    text->setTextCursor(cursor);
    text->setFocus();
}

// --- Sending -------------------------------------------------------------------------------------

void QuickReplyManager::doSend()
{
    // Checked again although the button is disabled in these cases, because sendAgainSoon comes
    // here by a timer, and the text or the state may have changed in the meantime.
    if (m_sending || m_sendPending || m_window->text()->document()->isEmpty())
        return;
    // Set before setShowStatus, whose updateSendButton then disables Send.
    m_sendPending = true;
    setShowStatus(true);
    m_window->progressArea()->progress(L("SendingMessageLabel", "Sending message"), QString(), 0, 0);
    continueSend();
}

// The gate between Send and the fetches: each caller may come too early, and the call that finds
// the last piece in place carries on. With the headers there and the quote still loading, the
// click returns at the quote test and the quote's arrival resumes the send.
void QuickReplyManager::continueSend()
{
    if (!m_sendPending || !m_window)
        return;
    if (!m_headers && m_headersError == 0)
        return; // the headers are on their way
    // Read at each call, so a box switched during the wait counts. Without a quote wanted, the
    // headers alone are enough.
    const bool quote = m_window->quoteOriginalText()->isChecked();
    if (quote && !m_quote)
        return; // so is the quote
    // Cleared before anything is sent or an alert is shown, so a fetch that finishes later cannot
    // start the same send twice.
    m_sendPending = false;
    if (!m_headers) {
        // Taken out and reset to 0, so that once a retry has started a new fetch, 0 again means
        // that the headers are on their way.
        const int error = std::exchange(m_headersError, 0);
        failure(L("failedToSendTitle", "Failed to Send Email"),
                sendFailureText(error, L("quickReplyNoHeaders", "The message answered could not be read."), QString(), false),
                true);
        return;
    }
    QVariantMap options{{QStringLiteral("BaseFontFace"), messageFont()}, {QStringLiteral("BaseFontSize"), messageFontSize()}};
    const QString answer = web::RichText::HTMLWithOptions(*m_window->text()->document(), options);
    const QString plain = m_window->text()->toPlainText();
    QString signature;
    // The signature stays empty, and quickReplyBody leaves it out, unless there are an account, a
    // signature store and an ID above 0.
    const MailAccountPtr account = m_message->messageAccount();
    if (const std::shared_ptr<SignatureStore> store = SignatureStore::signatureManager(); store && account)
        if (const std::optional<int> id = account->signatureID(); id && *id > 0)
            signature = store->signatureHTMLForID(*id);
    // An unticked box gives an empty quote even if one was loaded. The dereference relies on the
    // test above, which returned when a quote was wanted but missing.
    const QString quoted = quote ? quickReplyQuote(*m_quote) : QString();
    const QString body = quickReplyBody(answer, signature, quoted, int(TBVPrefs::integerForKey(QStringLiteral("CursorPlacement"))));
    quickReplyToMessage(quickReplyDocument(body), quickReplyPlainText(plain, quoted));
}

// Needs m_headers to be filled, which continueSend has made sure of. A missing account or unusable
// address fails without offering a retry, since trying again with the same account would end the
// same way.
void QuickReplyManager::quickReplyToMessage(const QString &htmlReply, const QString &plainTextReply)
{
    const MailAccountPtr account = m_message->messageAccount();
    if (!account || !isUsableSenderAddress(account->emailAddress())) {
        failure(L("failedToSendTitle", "Failed to Send Email"),
                account ? L("badEmailAddressAdditionalText", "The \"Account:\" email address does not appear to be valid.")
                        : L("noAccountForMessage", "There is no mail account to send this message from."),
                false);
        return;
    }
    const SMTPServerPtr server = OutgoingMail::serverForAccount(account, outgoingServerAlertAccepts);
    if (!server) {
        // The window stays with the answer typed, to be sent once a server is set up.
        setShowStatus(false);
        return;
    }

    const QuickReplyAddressing addressing =
        quickReplyAddressing(*m_headers, m_message->subject(), m_window->replyAll()->isChecked());
    ComposeContent content;
    content.toAddrs = addressing.toAddrs;
    content.ccAddrs = addressing.ccAddrs;
    content.subject = addressing.subject;
    content.html = htmlReply;
    content.text = plainTextReply;
    ComposeSender sender;
    sender.fullName = account->fullName();
    sender.emailAddress = account->emailAddress();
    sender.accountID = account->accountID();
    sender.copyFolder = account->urlLForDefaultMailbox(QStringLiteral("Sent"));
    const QVariantMap record = sendMessageParameters(content, sender, {addressing.messageID, addressing.messageID});

    // Created before submit because the completion may run inside that call. The certificate
    // answers are also noted first, so that sendMessage can hand over the state from before the
    // send.
    m_sending = std::make_unique<Sending>();
    m_sending->serverAddress = server->serverAddress();
    m_sending->answersAtStart = shell::CertificateTrust::answers(m_sending->serverAddress);
    OutgoingMail::Request request;
    request.server = server;
    request.record = record;
    request.label = L("SendingMessageLabel", "Sending message");
    request.owner = this;
    request.done = [this](TaskCommand *command) { sendMessage(command); };
    const tbv::Ref<TaskCommand> command = OutgoingMail::shared().submit(std::move(request));
    // If the completion has already run, finishSending has released m_sending, and storing the
    // command would go through a null pointer.
    if (!m_sending)
        return; // already answered
    m_sending->command = command;
    // Without a task the progress area keeps what doSend put there, and Cancel aborts the command
    // instead.
    if (const tbv::Ref<Task> task = command ? command->task() : nullptr) {
        m_sending->task = task;
        m_window->progressArea()->follow(task.get());
    }
    updateSendButton();
}

void QuickReplyManager::sendMessage(::TaskCommand *command)
{
    assertMainThread("the window and its task belong to the GUI thread; completions are handed to it");
    // Everything used below is copied out first, because finishSending releases m_sending and ends
    // the command.
    const int error = command->error();
    const QString errorMessage = command->errorMessage();
    const bool wentOut = command->response().value(QStringLiteral("sendSuccessful")).toBool();
    const QString server = m_sending ? m_sending->serverAddress : QString();
    const shell::CertificateTrust::Answers before = m_sending ? m_sending->answersAtStart : shell::CertificateTrust::Answers{};
    const bool aborting = std::exchange(m_aborting, false);
    // True also when the message left but a later step failed. Set before sendFinished is emitted,
    // so its receivers find the new value.
    m_lastSendWentOut = error == 0 || wentOut;
    finishSending();
    emit sendFinished(error);
    if (error == 0) {
        endDialog(Sent);
        return;
    }
    // Tested before the abort case: the message is already out, so it must not be reported as
    // aborted, and no retry is offered because that would send it twice.
    if (sentButNotCopied(error, wentOut)) {
        failure(L("failedToCopyToSentTitle", "Failed to copy message to Sent folder"),
                sentButNotCopiedText(error, errorMessage), false);
    } else if (error == kErrorAborted || aborting) {
        failure(L("failedToSendTitle", "Failed to Send Email"), L("sendAborted", "The operation has been aborted."), false);
    } else {
        const QString text = sendFailureText(error, errorMessage, server, false);
        // Gets two ways to go on: send again without the usual alert, or show that alert with a
        // retry. The address goes along so that failure can name the server to sendTriedAgain.
        shell::CertificateTrust::reportFailedSend(
            this, server, before, [this] { sendAgainSoon(); },
            [this, text, server] { failure(L("failedToSendTitle", "Failed to Send Email"), text, true, server); });
    }
}

// Can be called at any time and more than once; with nothing running it just stops the progress
// area. m_sending is emptied before end is called, so isSending is already false during that call.
void QuickReplyManager::finishSending()
{
    if (m_window)
        m_window->progressArea()->stop();
    if (!m_sending)
        return;
    std::unique_ptr<Sending> s = std::move(m_sending);
    if (s->command)
        OutgoingMail::shared().end(s->command.get());
}

void QuickReplyManager::failure(const QString &title, const QString &text, bool offerRetry, const QString &server)
{
    // The window is tested after the alert, as it may be gone by the time the user has answered.
    const bool retry = failureAlertWantsRetry(title, text, offerRetry);
    if (!m_window)
        return;
    setShowStatus(false);
    if (retry) {
        // The headers are read again when they were what failed.
        if (!m_headers)
            fetchOriginal();
        shell::CertificateTrust::sendTriedAgain(server);
        sendAgainSoon();
    }
}

// Leaves the current completion or alert to finish before the next send starts from the event
// loop. If the manager is destroyed within the 200 ms, nothing happens.
void QuickReplyManager::sendAgainSoon()
{
    QPointer<QuickReplyManager> self(this);
    QTimer::singleShot(200, this, [self] {
        if (self)
            self->doSend();
    });
}

// The first call decides the result: m_ended is set at once, so one that comes back during the
// steps below returns without effect. The template observer is dropped before the window closes,
// and a running send is ended.
void QuickReplyManager::endDialog(int result)
{
    if (m_ended)
        return;
    m_ended = true;
    m_result = result;
    TBVLog("QuickReplyManager ends with returnCode = %d", result);
    *m_cancelled = true;
    m_templateAdded.reset();
    finishSending();
    if (m_window) {
        m_window->closeWindow();
        m_window->deleteLater();
    }
    // Emitted while the manager still exists. deleteLater leaves it alive until control is back in
    // the event loop, so receivers and callers such as sendMessage, still on the stack, can finish
    // with it.
    emit finished(result);
    deleteLater();
}

} // namespace tbv::compose
