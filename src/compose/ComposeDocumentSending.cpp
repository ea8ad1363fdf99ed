// Sending a compose window's message: the record collected from the window's fields and editor,
// its hand-over to an outgoing session of its own (dispatch() serves saving as well), the
// progress shown while it runs, and its completion: the window closes once the server took the
// message; a failure, or a Sent copy that could not be made, is reported. Main thread only: the
// window's Send calls it, and the session's completions and progress are handed to the main
// thread.
#include "compose/ComposeDocument.h"

#include "compose/ComposeDocumentSending.h"
#include "compose/ComposePrintContent.h"
#include "compose/ComposeSendRecord.h"
#include "compose/ComposeWebView.h"
#include "compose/ComposeWindow.h"
#include "compose/RecipientHeader.h"
#include "compose/ReplyHeaderRules.h"
#include "compose/SendProgressArea.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "mailmanager/OutgoingMail.h"
#include "models/MailAccount.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "web/DOMUtils.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

namespace tbv::compose {

// Fills the four address headers of content and returns the refusal text, empty when every entry
// was accepted. All fields are read before anything is refused, so one message can name the bad
// entries of To, Cc, Bcc and Reply-To together.
QString ComposeDocument::collectRecipients(ComposeContent &content, const QString &domain) const
{
    struct Field {
        TBVVerticallyExpandingTokenField *field;
        QString *text;
    };
    const Field fields[] = {{m_window->toField(), &content.toAddrs},
                            {m_window->ccField(), &content.ccAddrs},
                            {m_window->bccField(), &content.bccAddrs},
                            {m_window->replyToField(), &content.replyToAddrs}};
    RecipientHeader refused;
    for (const Field &f : fields) {
        const RecipientHeader header = f.field->recipientHeader(domain);
        *f.text = header.text;
        refused.notAddresses << header.notAddresses;
        refused.withControlCharacters << header.withControlCharacters;
    }
    return recipientHeaderRefusal(refused);
}

// Subject and attachments are read at once, the body in steps: link tagging (send only), then the
// HTML, then the plain text, each started from the answer of the one before. done is called only
// after the last step, and not at all if the window goes away in between. The window must exist
// when this is called.
void ComposeDocument::collectContent(bool forSend, std::function<void(ComposeContent content)> done)
{
    QPointer<ComposeWindow> w = m_window;
    ComposeWebView *editor = w->webView();
    // Shared, because the callbacks fill it after this function has returned.
    auto content = std::make_shared<ComposeContent>();
    content->subject = w->subjectField()->text();
    content->attachments = editor->attachments();
    // A send leaves no internal markers; a draft keeps its signature area.
    auto take = [w, content, done, forSend] {
        if (!w)
            return;
        w->webView()->getHTMLSourceCleanOfTBVTags(forSend, [w, content, done](const QString &html) {
            if (!w)
                return;
            content->html = cleanNonBreakingSpaces(html, true);
            w->webView()->getPlainTextMessage([w, content, done](const QString &text) {
                if (!w)
                    return;
                content->text = cleanNonBreakingSpaces(text, false);
                done(*content);
            });
        });
    };
    // What goes out carries its typed addresses as links; a draft is kept as the user left it.
    if (forSend)
        web::DOMUtils::tagURLsAndEmailAddresses(editor->messagePage(), [take](int) { take(); });
    else
        take();
}

// Refusals reach done before this returns, in the order account, sender address, recipients; the
// record itself comes once the editor has answered. On refusal done gets nullopt and the text to
// show, otherwise the record and an empty text.
void ComposeDocument::collectRecord(const QString &saveFolderName,
                                    std::function<void(std::optional<QVariantMap>, const QString &)> done)
{
    assertMainThread("it reads the window's fields and editor");
    const MailAccountPtr account = selectedAccount();
    if (!account) {
        done(std::nullopt, L("noAccountForMessage", "There is no mail account to send this message from."));
        return;
    }
    if (!isUsableSenderAddress(account->emailAddress())) {
        done(std::nullopt, L("badEmailAddressAdditionalText",
                             "The \"Account:\" email address does not appear to be valid."));
        return;
    }
    ComposeContent recipients;
    if (const QString refusal = collectRecipients(recipients, accountDomain(account->emailAddress())); !refusal.isEmpty()) {
        done(std::nullopt, refusal);
        return;
    }
    // A null name means sending and a non-null one saving, so an empty but non-null name still
    // counts as a save.
    const bool saving = !saveFolderName.isNull();
    ComposeSender sender;
    sender.fullName = account->fullName();
    sender.emailAddress = account->emailAddress();
    sender.accountID = account->accountID();
    sender.copyFolder = account->urlLForDefaultMailbox(saving ? saveFolderName : QStringLiteral("Sent"));
    // Worked out now and captured by value, like the sender and recipients: the callback below
    // uses nothing of the document, which may be gone by then.
    const ThreadingHeaders threading = threadingHeaders(composeType(), m_originalHeaders);
    // collectContent() fills only subject, attachments, HTML and text, so the addresses checked
    // above are put in here.
    collectContent(!saving, [recipients, sender, threading, saveFolderName, done](ComposeContent content) {
        content.toAddrs = recipients.toAddrs;
        content.ccAddrs = recipients.ccAddrs;
        content.bccAddrs = recipients.bccAddrs;
        content.replyToAddrs = recipients.replyToAddrs;
        done(sendMessageParameters(content, sender, threading, saveFolderName), QString());
    });
}

void ComposeDocument::send()
{
    assertMainThread("it reads the window's fields and starts the document's session");
    if (!m_okToEnableSendButton || m_sending || !hasRecipients())
        return;
    // Disabled before the record is collected, because m_sending is set only in dispatch(), after
    // the editor has answered.
    enableSendButton(false);
    const MailAccountPtr account = selectedAccount();
    SMTPServerPtr server;
    // Without an account no server is looked up; collectRecord() then refuses, and its text is
    // shown as the failure.
    if (account) {
        server = OutgoingMail::serverForAccount(account, outgoingServerAlertAccepts);
        if (!server) {
            enableSendButton(true);
            return;
        }
    }
    QPointer<ComposeDocument> self(this);
    collectRecord(QString(), [self, server](std::optional<QVariantMap> record, const QString &error) {
        // The editor answers later, and the document may have been destroyed meanwhile.
        if (!self)
            return;
        if (!record) {
            self->enableSendButton(true);
            self->showFailure(L("failedToSendTitle", "Failed to Send Email"), error, false, {});
            return;
        }
        self->dispatch(false, *record, server);
    });
}

// Starts the command for a send or a save. The server may be null, in which case no address and no
// certificate answers are kept.
void ComposeDocument::dispatch(bool saving, const QVariantMap &record, const std::shared_ptr<SMTPServer> &server)
{
    const bool sending = !saving;
    // Must exist before submit(), since the completion can run inside that call and reads it.
    m_sending = std::make_unique<Sending>();
    m_sending->serverAddress = server ? server->serverAddress() : QString();
    // Kept from before the attempt, so that a failure can be compared with the answers that held
    // when it began.
    if (!m_sending->serverAddress.isEmpty())
        m_sending->answersAtStart = shell::CertificateTrust::answers(m_sending->serverAddress);
    m_okToClose = false;
    OutgoingMail::Request request;
    request.server = server;
    request.record = record;
    request.saving = saving;
    request.label = sending ? L("SendingMessageLabel", "Sending message") : L("SavingMessageLabel", "Saving message");
    request.owner = this;
    request.done = [this, sending, record](TaskCommand *command) {
        if (sending)
            sendMessageCompleted(command);
        else
            saveMessageCompleted(command, record);
    };
    const tbv::Ref<TaskCommand> command = OutgoingMail::shared().submit(std::move(request));
    // Nothing was started: finishCommand() drops the state made above and allows closing again,
    // and both buttons come back.
    if (!command) {
        finishCommand();
        enableSendButton(true);
        enableSaveButton(true);
        return;
    }
    if (!m_sending)
        return; // already answered
    Sending &s = *m_sending;
    s.command = command;
    s.task = command->task();
    if (sending && s.task) {
        QPointer<ComposeDocument> self(this);
        const Task *task = s.task.get();
        // Updates may come from the session's thread: the window hears of them on the main thread.
        s.progress = std::make_unique<ScopedObserver>(
            QString::fromLatin1(TaskManager::TaskUpdated), task, [self, task](const Notification &) {
                QMetaObject::invokeMethod(qApp, [self, task] {
                    // An update may arrive after its command ended or another one began. The bare
                    // task pointer is therefore only compared until it proves to be the current
                    // task, which m_sending keeps alive.
                    if (!self || !self->m_sending || self->m_sending->task.get() != task || !self->m_window)
                        return;
                    self->m_window->setProgress(task->label(), task->status(), task->value(), task->maxValue());
                });
            });
    }
    if (sending) {
        m_window->setProgress(s.task ? s.task->label() : QString(), QString(), 0, 0);
        m_window->setProgressDialogMode(true);
    }
}

// Ends the running command and allows closing again; a second call does nothing.
void ComposeDocument::finishCommand()
{
    if (!m_sending)
        return;
    // Moved out first, so the document already counts as idle while end() runs. The observer goes
    // before the command, so no progress is taken in from a command being ended.
    std::unique_ptr<Sending> s = std::move(m_sending);
    s->progress.reset();
    if (s->command)
        OutgoingMail::shared().end(s->command.get());
    m_okToClose = true;
}

// Everything needed from the command and from m_sending is copied before finishCommand(), which
// releases both.
void ComposeDocument::sendMessageCompleted(TaskCommand *command)
{
    assertMainThread("the window and its task belong to the GUI thread; completions are handed to it");
    const int error = command->error();
    const QString errorMessage = command->errorMessage();
    const bool wentOut = command->response().value(QStringLiteral("sendSuccessful")).toBool();
    const QString server = m_sending ? m_sending->serverAddress : QString();
    const shell::CertificateTrust::Answers before =
        m_sending ? m_sending->answersAtStart : shell::CertificateTrust::Answers{};
    finishCommand();
    if (error == 0) {
        // The edited mark is cleared, and m_okToClose already set by finishCommand(), before the
        // window is asked to close.
        deleteOldDraft();
        setDocumentEdited(false);
        emit sendFinished(0);
        if (m_window)
            m_window->close();
        return;
    }
    if (m_window)
        m_window->setProgressDialogMode(false);
    enableSendButton(true);
    enableSaveButton(true);
    QPointer<ComposeDocument> self(this);
    const auto sendAgain = [self] {
        // The timer starts the new send from the event loop instead of from inside this
        // completion, and it does not fire if the document is destroyed first.
        QTimer::singleShot(200, self, [self] {
            if (self)
                self->send();
        });
    };
    // For the user's own retry from the failure alert; the certificate code is told before the new
    // attempt starts.
    const auto retry = [server, sendAgain] {
        shell::CertificateTrust::sendTriedAgain(server);
        sendAgain();
    };
    const QString failedTitle = L("failedToSendTitle", "Failed to Send Email");
    const QString failedText = sendFailureText(error, errorMessage, server, false);
    const auto showFailed = [self, failedTitle, failedText, retry] {
        if (self)
            self->showFailure(failedTitle, failedText, true, retry);
    };
    if (sentButNotCopied(error, wentOut)) {
        // The message is out: nothing is left to lose by closing.
        setDocumentEdited(false);
        // No retry is offered, because sending again would deliver the message a second time.
        showFailure(L("failedToCopyToSentTitle", "Failed to copy message to Sent folder"),
                    sentButNotCopiedText(error, errorMessage), false, {});
    } else if (!shell::CertificateTrust::takeOverFailedSend(server, before, sendAgain, showFailed)) {
        showFailed();
    }
    emit sendFinished(error);
}

// retry runs only when it was offered, chosen and is callable; callers without one pass an empty
// function.
void ComposeDocument::showFailure(const QString &title, const QString &text, bool offerRetry, std::function<void()> retry)
{
    if (failureAlertWantsRetry(title, text, offerRetry) && retry)
        retry();
}

} // namespace tbv::compose
