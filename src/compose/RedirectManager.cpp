/*
 * Runs the redirect window and sends the chosen messages one after another to the same recipients.
 * Send checks the recipients and fixes their text; each message is then taken off the queue,
 * fetched, and on arrival submitted to an outgoing server, and a success starts the next after a
 * short pause. Both steps of a message share one task entry, whose presence marks the manager as
 * busy. Failures end in an alert that may offer to repeat the current message, otherwise the
 * window closes. Once m_closed is set, late completions return without effect, and the manager
 * deletes itself.
 */
#include "compose/RedirectManager.h"

#include "compose/ComposeSendRecord.h"
#include "compose/SendProgressArea.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/SessionCommands.h"
#include "core/TBVPrefs.h"
#include "core/Task.h"
#include "mailmanager/AccountAccess.h"
#include "mailmanager/OutgoingMail.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "shell/Alerts.h"
#include "shell/CertificateTrust.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tbv::compose {

namespace {

const QString kCopyToSentFolder = QStringLiteral("RedirectCopyToSentFolder");

// The format is taken by value because replace edits it in place.
QString withNumber(QString format, int number)
{
    return format.replace(QLatin1String("%d"), QString::number(number));
}

// Where a redirected message goes out: its own account's outgoing server, else the first account's
// that has one.
MailAccountPtr sendingAccountFor(const TBVMessagePtr &message)
{
    // An account without an outgoing server is passed over just as a missing one is. When no
    // account has a server the result is null, which both callers test for.
    if (const MailAccountPtr own = message->messageAccount(); own && own->smtpServer())
        return own;
    for (const MailAccountPtr &account : MailAccountsController::sharedController()->accounts())
        if (account->smtpServer())
            return account;
    return nullptr;
}

} // namespace

// --- The window ------------------------------------------------------------------------------------

RedirectWindow::RedirectWindow(QWidget *parent) : CancellableWindow(parent)
{
    setObjectName(QStringLiteral("Redirect"));
    setWindowTitle(L("redirectWindowTitle", "Redirect"));
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(14, 12, 14, 12);
    m_recipientsLabel = new QLabel(central);
    m_recipientsLabel->setObjectName(QStringLiteral("recipientsLabel"));
    m_tokenField = new TBVVerticallyExpandingTokenField(central);
    m_tokenField->setObjectName(QStringLiteral("tokenField"));
    m_copyToSentFolder = new QCheckBox(L("redirectCopyToSent", "Copy to Sent folder"), central);
    m_copyToSentFolder->setObjectName(QStringLiteral("copyToSentFolder"));
    layout->addWidget(m_recipientsLabel);
    layout->addWidget(m_tokenField);
    layout->addWidget(m_copyToSentFolder);
    auto *bottom = new QHBoxLayout;
    m_progress = new SendProgressArea(central);
    // While the progress area is visible its stretch factor claims the spare width; while it is
    // hidden the spacer after it does. The buttons stay at the right either way.
    bottom->addWidget(m_progress, 1);
    bottom->addStretch(0);
    m_cancel = new QPushButton(L("cancelButton", "Cancel"), central);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_send = new QPushButton(L("sendButton", "Send"), central);
    m_send->setObjectName(QStringLiteral("send"));
    // Return sends through the token field's returnPressed signal, connected in awakeFromNib, and
    // not through a default button.
    m_cancel->setAutoDefault(false);
    m_send->setAutoDefault(false);
    bottom->addWidget(m_cancel, 0, Qt::AlignBottom);
    bottom->addWidget(m_send, 0, Qt::AlignBottom);
    layout->addStretch(1);
    layout->addLayout(bottom);
    setCentralWidget(central);
    resize(460, 150);
}

// --- The manager -----------------------------------------------------------------------------------

RedirectManager *RedirectManager::showRedirectDialogForMessages(const QList<TBVMessagePtr> &messages, QWidget *anchor)
{
    assertMainThread("the window and its task belong to the GUI thread");
    // Null entries go here because doSend reads the first message without a test. With nothing
    // left there is no window, and the caller gets null.
    QList<TBVMessagePtr> present;
    for (const TBVMessagePtr &m : messages)
        if (m)
            present << m;
    if (present.isEmpty())
        return nullptr;
    // The manager gets no parent and is not the caller's to delete: closeDialog schedules its
    // deletion, so the returned pointer must not be used after that.
    auto *manager = new RedirectManager(present, anchor);
    manager->awakeFromNib();
    return manager;
}

RedirectManager::RedirectManager(const QList<TBVMessagePtr> &messages, QWidget *anchor)
    : m_messageView(anchor), m_messages(messages)
{
}

// Also runs after closeDialog, when the window may already be gone; releaseTask tests for that,
// and deleting a null pointer does nothing.
RedirectManager::~RedirectManager()
{
    releaseTask();
    m_outgoing->end();
    delete m_window.data();
}

void RedirectManager::awakeFromNib()
{
    // Created without a parent, so the manager has to delete it. It must exist before the calls
    // below, which write to its widgets.
    m_window = new RedirectWindow;
    RedirectWindow *w = m_window;
    updateMessageCount();
    w->tokenField()->autosizeHeight();
    w->copyToSentFolder()->setChecked(TBVPrefs::boolForKey(kCopyToSentFolder));
    // Hides the progress area and, through updateSendButton, leaves Send disabled while the field
    // holds no recipient.
    setShowStatus(false);
    connect(w->sendButton(), &QPushButton::clicked, this, [this] { performAction(m_window->sendButton()); });
    connect(w->cancelButton(), &QPushButton::clicked, this, [this] { performAction(m_window->cancelButton()); });
    connect(w->copyToSentFolder(), &QCheckBox::toggled, this, [this] { performAction(m_window->copyToSentFolder()); });
    connect(w->tokenField(), &QTextEdit::textChanged, this, &RedirectManager::updateSendButton);
    connect(w->tokenField(), &TBVVerticallyExpandingTokenField::returnPressed, this,
            [this] { performAction(m_window->tokenField()); });
    // The window's close is Cancel's, and closes it whatever is on its way.
    w->setCancelHandler([this] {
        // The abort has to come before closeDialog, which lets go of m_task. Completions that
        // arrive afterwards find m_closed set.
        if (m_task.get()) {
            m_aborting = true;
            m_task->abort();
        }
        closeDialog();
    });
    place();
    w->setFlat(true);
    w->show();
    w->raise();
    w->activateWindow();
    w->tokenField()->setFocus();
}

void RedirectManager::place()
{
    centreWindowOver(m_window, m_messageView);
}

void RedirectManager::updateMessageCount()
{
    // Counts the messages still queued, without the one under way: of three messages, the label
    // says 2 once the first has gone out. One and none share the singular text.
    const int left = int(m_messages.size());
    m_window->recipientsLabel()->setText(left < 2 ? L("redirectOneMessageLabel", "Redirect message to:")
                                                  : withNumber(L("redirectNMessagesLabel", "Redirect %d messages to:"), left));
}

void RedirectManager::updateSendButton()
{
    if (!m_window)
        return;
    const bool empty = m_window->tokenField()->objectValue().isEmpty();
    // The progress area is tested besides the task because the task is already released during the
    // pause between two messages, while the area is still visible.
    m_window->sendButton()->setEnabled(!m_task.get() && !m_window->progressArea()->isVisible() && !empty);
}

void RedirectManager::setShowStatus(bool show)
{
    // Visibility is set before updateSendButton runs, since that reads it.
    m_window->progressArea()->setVisible(show);
    if (!show)
        m_window->progressArea()->stop();
    updateSendButton();
}

void RedirectManager::performAction(QObject *sender)
{
    if (!m_window)
        return;
    // Return in the token field counts as Send. A disabled button does not stop it, so doSend
    // tests for a running task itself.
    if (sender == m_window->sendButton() || sender == m_window->tokenField()) {
        doSend();
    } else if (sender == m_window->cancelButton()) {
        // During a task Cancel only asks it to stop, and the window stays until the completion
        // reports the end. Without a task it closes the window at once.
        if (m_task.get()) {
            m_aborting = true;
            m_task->abort();
        } else {
            closeDialog();
        }
    } else if (sender == m_window->copyToSentFolder()) {
        // Saved at every change, so the choice is kept even when the redirect is cancelled.
        TBVPrefs::setObject(m_window->copyToSentFolder()->isChecked(), kCopyToSentFolder);
    }
}

void RedirectManager::doSend()
{
    if (m_task.get() || m_messages.isEmpty())
        return;
    const MailAccountPtr first = m_messages.first()->messageAccount();
    const QString address = first ? first->emailAddress() : QString();
    const qsizetype at = address.indexOf(u'@');
    const RecipientHeader header = m_window->tokenField()->recipientHeader(at < 0 ? QString() : address.mid(at + 1));
    // Comes before the test for an empty text, because a field holding nothing but bad tokens may
    // also give no text and the user should hear why. The last argument keeps the window open.
    if (const QString refusal = recipientHeaderRefusal(header); !refusal.isEmpty()) {
        sheet(L("failedToSendTitle", "Failed to Send Email"), refusal, false, false);
        return;
    }
    if (header.text.isEmpty())
        return;
    // Nothing can go out without an outgoing server: said before anything is fetched, and the
    // recipients stay for when one is set up.
    if (!sendingAccountFor(m_messages.first())) {
        shell::AlertRequest alert;
        alert.messageText = L("noSMTPServerTitle", "No Outgoing Server");
        alert.informativeText = L("noSMTPServersMessage", "Tamblevor Mail cannot send messages. Please create an "
                                                          "Outgoing Account in the Preferences panel.");
        shell::Alerts::run(alert);
        return;
    }
    // Fixed here for the whole run: later edits in the field do not change who receives the
    // remaining messages.
    m_recipients = header.text;
    m_aborting = false;
    redirectNextMessage();
}

void RedirectManager::redirectNextMessage()
{
    if (m_closed)
        return;
    // An empty queue is the normal end of a run, reached after the last message was sent.
    if (m_messages.isEmpty() || m_recipients.isEmpty()) {
        closeDialog();
        return;
    }
    // The message leaves the queue before its outcome is known; m_currentMessage keeps it for a
    // retry.
    redirectOneMessage(m_messages.takeFirst());
}

// Starts one attempt at one message. It leaves the queue alone, so a retry can call it again with
// the same message without skipping or repeating others.
void RedirectManager::redirectOneMessage(const TBVMessagePtr &message)
{
    if (!message || m_recipients.isEmpty() || m_closed)
        return;
    m_currentMessage = message;
    const bool hasRow = message->hasRow();
    const std::optional<TBVMessage::Place> place = message->place();
    const tbv::Ref<TaskCommand> fetch = TaskCommand::createWithCommand(
        kCommandFetchMessage,
        {{kKeyMessageURL, QString()},
         {kKeyMessageUID, hasRow ? message->uid() : qint64(0)},
         {kKeyRemoteUID, hasRow ? qulonglong(message->storedRemoteID()) : qulonglong(0)},
         {kKeyRepresentation, 4},
         {kKeySection, QString()}},
        [this](TaskCommand *command) { messageReady(command); }, this);
    // m_task is set before setShowStatus, whose button update reads it, and before the progress
    // area is told to follow it.
    m_task = Task::TaskInfoForLabel(L("SendingRedirectedMessageLabel", "Sending redirected message"), fetch);
    TaskManager::defaultTaskManager().addTask(m_task);
    setShowStatus(true);
    m_window->progressArea()->follow(m_task.get());
    // A message without a place, or a fetch that is not accepted, is completed as a failure, so
    // that it ends in messageReady like other fetch errors instead of leaving the task open.
    if (!place || !AccountAccess::fetchMessage(place->mailboxURL, fetch, kPriorityDisplayFetch, false))
        fetch->completeWithError(kErrorNoStream);
}

void RedirectManager::messageReady(::TaskCommand *command)
{
    assertMainThread("the window and its task belong to the GUI thread; completions are handed to it");
    if (m_closed)
        return;
    // No send has been submitted for this attempt yet, so a retry can fetch again without sending
    // anything twice.
    if (command->error() != 0) {
        const int error = command->error();
        releaseTask();
        sheet(L("failedToFetchTitle", "Failed to Fetch Email"), sessionFailureSentence(error, command->errorMessage()), true);
        return;
    }
    // Looked up again and not carried over from doSend: the accounts may have changed during the
    // fetch, and each message may belong to a different one.
    const MailAccountPtr account = sendingAccountFor(m_currentMessage);
    const SMTPServerPtr server = OutgoingMail::serverForAccount(account, outgoingServerAlertAccepts);
    if (!server) {
        releaseTask();
        // Without an account the user is told that none can send. With an account but no server
        // the redirect ends here with no further alert.
        if (!account)
            sheet(L("noSMTPServerTitle", "No Outgoing Server"),
                  L("noSMTPServersMessage", "Tamblevor Mail cannot send messages. Please create an Outgoing Account in "
                                            "the Preferences panel."),
                  false);
        else {
            setShowStatus(false);
            closeDialog();
        }
        return;
    }
    QString sender = account->emailAddress();
    // The name is added only when there is an address to put in the brackets; without a name the
    // bare address is the sender.
    if (!account->fullName().isEmpty() && !sender.isEmpty())
        sender = QStringLiteral("%1 <%2>").arg(account->fullName(), sender);
    const QVariantMap parameters{{QStringLiteral("messageAsRfc822Message"),
                                  m_currentMessage->hasRow() ? m_currentMessage->uid() : qint64(0)},
                                 {QStringLiteral("recipients"), m_recipients},
                                 {QStringLiteral("sender"), sender},
                                 {QStringLiteral("copyToSentFolder"), m_window->copyToSentFolder()->isChecked()},
                                 {QStringLiteral("accountID"), account->accountID()}};
    // Address and answers are noted before the submit, so that sendMessage can hand
    // reportFailedSend the state from before this attempt.
    m_serverAddress = server->serverAddress();
    m_answersAtStart = shell::CertificateTrust::answers(m_serverAddress);
    OutgoingMail::Request request;
    request.server = server;
    request.record = parameters;
    // The same progress entry follows the send.
    request.task = m_task;
    request.owner = this;
    request.done = [this](TaskCommand *c) { sendMessage(c); };
    // One connection serves every message through the same server.
    m_sendCommand = OutgoingMail::shared().submit(std::move(request), m_outgoing.get());
    // Catches a Cancel pressed during a fetch that still completed without error: the send did not
    // exist then, so the abort is passed on now.
    if (m_aborting && m_sendCommand)
        m_sendCommand->abort();
}

void RedirectManager::sendMessage(::TaskCommand *command)
{
    assertMainThread("the window and its task belong to the GUI thread; completions are handed to it");
    if (m_closed)
        return;
    const int error = command->error();
    const QString errorMessage = command->errorMessage();
    const bool aborting = m_aborting;
    releaseTask();
    if (error == 0)
        updateMessageCount();
    // Sent once per finished send attempt, with 0 for success, so a retried message reports more
    // than once. A failed fetch does not come through here.
    emit messageFinished(error);
    if (error == 0) {
        // The pause returns to the event loop first. If the window is closed meanwhile,
        // redirectNextMessage sees m_closed, and if the manager is gone the timer does nothing.
        QPointer<RedirectManager> self(this);
        QTimer::singleShot(200, this, [self] {
            if (self)
                self->redirectNextMessage();
        });
        return;
    }
    const QString failed = L("failedToSendTitle", "Failed to Send Email");
    // The flag is tested besides the code because a send stopped by the user may end with some
    // other error. No retry is offered for it.
    if (error == kErrorAborted || aborting) {
        sheet(failed, L("sendAborted", "The operation has been aborted."), false);
        return;
    }
    // The message has already gone out and only the copy failed. A retry would deliver it twice,
    // so none is offered.
    if (sentButNotCopied(error, command->response().value(QStringLiteral("sendSuccessful")).toBool())) {
        sheet(L("failedToCopyToSentTitle", "Failed to copy message to Sent folder"),
              sentButNotCopiedText(error, errorMessage), false);
        return;
    }
    QString text;
    if (error == kErrorNoStream)
        text = L("unableToConnectToHost", "Unable to connect to %@").replace(QLatin1String("%@"), m_serverAddress);
    else // a session that says why (a refusal, a missing parameter, a refused login) is heard
        text = sessionFailureSentence(error, errorMessage);
    // Gets two ways on: one repeats the current message, the other shows the alert with its offer
    // to retry.
    shell::CertificateTrust::reportFailedSend(
        this, m_serverAddress, m_answersAtStart, [this] { redirectCurrentMessageSoon(); },
        [this, failed, text] { sheet(failed, text, true); });
}

void RedirectManager::redirectCurrentMessageSoon()
{
    // Without this reset a flag left from an earlier Cancel would make messageReady abort the new
    // send as soon as it is submitted.
    m_aborting = false;
    QPointer<RedirectManager> self(this);
    QTimer::singleShot(200, this, [self] {
        if (self)
            self->redirectOneMessage(self->m_currentMessage);
    });
}

void RedirectManager::releaseTask()
{
    // Stops the progress display but leaves it visible, so that it does not vanish between two
    // messages; setShowStatus(false) is what hides it.
    if (m_window)
        m_window->progressArea()->stop();
    m_task = nullptr;
}

// A failure: retried (fetching the current message again) or the end of the redirect.
void RedirectManager::sheet(const QString &title, const QString &text, bool offerRetry, bool endsRedirect)
{
    const bool retry = failureAlertWantsRetry(title, text, offerRetry);
    // The window may have been closed while the alert was up, so both are tested again before any
    // widget is touched.
    if (m_closed || !m_window)
        return;
    // Also brings Send back for the case where the window stays open; a retry shows the progress
    // area again in redirectOneMessage.
    setShowStatus(false);
    // A recipient that is no address leaves the window as it was, to be mended.
    if (!endsRedirect)
        return;
    if (retry) {
        shell::CertificateTrust::sendTriedAgain(m_serverAddress);
        redirectCurrentMessageSoon();
        return;
    }
    closeDialog();
}

void RedirectManager::closeDialog()
{
    if (m_closed)
        return;
    // Set before anything is torn down, so that a second call or a completion arriving during the
    // steps below returns at once.
    m_closed = true;
    releaseTask();
    // Closing waits a bounded time for the send to finish what it was doing.
    m_sendCommand = nullptr;
    m_outgoing->end();
    // Deletion waits for the event loop because this may run inside a click on one of the window's
    // own buttons.
    if (m_window) {
        m_window->closeWindow();
        m_window->deleteLater();
    }
    // Emitted before the deletion is scheduled, so receivers still find a live manager; it goes
    // when control is back in the event loop.
    emit closed();
    deleteLater();
}

} // namespace tbv::compose
