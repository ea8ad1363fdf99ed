// Drafts of a compose window: Save files the message into the account's Drafts (or a folder
// named) through the account's own session, the copy's row is found again so that the next save
// or the send moves the older draft to Trash, and a copy only the server holds is remembered for
// that; and the autosave of the window's state to its file every tick that something changed.
// Main thread only: the window's Save, the autosave timer and the quit path call it; completions
// are handed to the main thread, and the newest row of a folder is read on a worker.
#include "compose/ComposeDocument.h"

#include "compose/AutosaveComposeManager.h"
#include "compose/AutosaveComposeRecord.h"
#include "compose/ComposeDocumentSending.h"
#include "compose/ComposeSendRecord.h"
#include "compose/ComposeWebView.h"
#include "compose/ComposeWindow.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/SessionCommands.h"
#include "core/Task.h"
#include "database/MessageReadQueries.h"
#include "mailmanager/AccountAccess.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/MailboxDirectory.h"
#include "models/ModelManager.h"
#include "models/TBVMessage.h"
#include "platform/Localized.h"
#include "platform/OneShotWork.h"
#include "platform/ThreadChecks.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

namespace tbv::compose {

namespace {

// The newest row of a mailbox, read on a worker through the read-only queries (the window opens no
// connection); answered on the main thread while context lives.
void newestMessageOfMailbox(QObject *context, const QString &mailboxURL, std::function<void(qint64)> answer)
{
    runOneShot(
        context,
        [mailboxURL, store = MessageReadQueries::storePath()]() -> qint64 {
            return store.isEmpty() ? 0 : MessageReadQueries(store).newestMessageOfMailbox(mailboxURL).value_or(0);
        },
        std::move(answer));
}

} // namespace

void ComposeDocument::saveAs(const QString &folderName)
{
    assertMainThread("it reads the window's fields and starts the document's session");
    if (!m_okToEnableSaveButton || m_sending)
        return;
    enableSaveButton(false);
    enableSendButton(false);
    const MailAccountPtr account = selectedAccount();
    // Saving files the message through the account's own session: no outgoing server is needed.
    const SMTPServerPtr server = account ? account->smtpServer() : nullptr;
    QPointer<ComposeDocument> self(this);
    collectRecord(folderName, [self, server](std::optional<QVariantMap> record, const QString &error) {
        if (!self)
            return;
        if (!record) {
            self->enableSaveButton(true);
            self->enableSendButton(true);
            self->m_closeAfterSave = false;
            self->showFailure(L("failedToSaveTitle", "Failed to Save Email"), error, false, {});
            return;
        }
        self->dispatch(true, *record, server);
    });
}

void ComposeDocument::saveMessageCompleted(TaskCommand *command, const QVariantMap &record)
{
    assertMainThread("the window and its task belong to the GUI thread; completions are handed to it");
    const int error = command->error();
    const QString errorMessage = command->errorMessage();
    const QVariantMap response = command->response();
    const QString server = m_sending ? m_sending->serverAddress : QString();
    finishCommand();
    QPointer<ComposeDocument> self(this);
    if (error != 0) {
        m_closeAfterSave = false;
        enableSaveButton(true);
        enableSendButton(true);
        QString text = sendFailureText(error, errorMessage, server, true);
        if (error == kErrorAppendFailed && errorMessage.isEmpty())
            text = L("cantSaveToSent", "The message could not be saved.");
        showFailure(L("failedToSaveTitle", "Failed to Save Email"), text, error != kErrorAppendFailed, [self] {
            QTimer::singleShot(200, self, [self] {
                if (self)
                    self->saveAsDraft();
            });
        });
        emit saveFinished(error);
        return;
    }
    deleteOldDraft();
    setDocumentEdited(false);
    rearmChangeTracking();
    const QString folder = record.value(QStringLiteral("fccFolder")).toString();
    // The server's UID of the copy just stored: until its row is known here, it is the copy the
    // next save or the send replaces.
    const qulonglong remoteID = response.value(QStringLiteral("newRemoteID")).toULongLong();
    auto stored = [self](qint64 uid) {
        if (!self)
            return;
        self->m_draftUid = uid;
        self->enableSaveButton(true);
        self->enableSendButton(true);
        emit self->saveFinished(0);
        if (self->m_closeAfterSave && self->m_window) {
            self->m_closeAfterSave = false;
            self->m_window->close();
        }
    };
    // The copy is on the server, but this computer could not read it back into its store (a full
    // disk): said, and remembered so that the next save does not leave a second copy.
    auto notStored = [self, folder, remoteID](int error, const QString &why) {
        if (!self)
            return;
        self->m_serverDraft = {folder, remoteID};
        self->m_closeAfterSave = false;
        self->enableSaveButton(true);
        self->enableSendButton(true);
        QString text = L("draftNotStoredLocally", "The draft is on the server, but this computer could not store it.");
        if (!why.isEmpty())
            text += u' ' + why;
        self->showFailure(L("failedToSaveTitle", "Failed to Save Email"), text, false, {});
        emit self->saveFinished(error != 0 ? error : kErrorNoDatabase);
    };
    const qint64 newID = response.value(kKeyNewMessageID).toLongLong();
    if (newID != 0) {
        (void)AccountAccess::refreshFolder(folder);
        stored(newID);
        return;
    }
    // The stored copy's row is known once the folder's list has been read again. A first reading of
    // the folder reports no single new row: the newest row of the folder is then the copy just
    // stored.
    if (!AccountAccess::refreshFolder(folder, [self, stored, notStored, folder](TaskCommand *update) {
            if (update->error() != 0) {
                notStored(update->error(), update->errorMessage());
                return;
            }
            if (const qint64 id = update->response().value(kKeyNewMessageID).toLongLong(); id != 0)
                stored(id);
            else if (self)
                newestMessageOfMailbox(self, folder, [stored, notStored](qint64 id) {
                    if (id != 0)
                        stored(id);
                    else
                        notStored(0, QString());
                });
        }))
        notStored(0, QString());
}

void ComposeDocument::deleteOldDraft()
{
    deleteServerOnlyDraft();
    // Not tied to this window: it may close (or the application quit) before the row is read.
    ModelManager::moveDraftToTrash(std::exchange(m_draftUid, 0));
}

void ComposeDocument::deleteServerOnlyDraft()
{
    const ServerDraft draft = std::exchange(m_serverDraft, {});
    // Moved by its UID on the server: no row stands for it here. A row that a later reading of the
    // folder made goes at the folder's next reading.
    ModelManager::moveServerMessageToTrash(draft.folderURL, draft.remoteID);
}

void ComposeDocument::autoSave(std::function<void()> done)
{
    assertMainThread("it reads the window's fields and editor");
    auto finish = [done] {
        if (done)
            done();
    };
    const std::shared_ptr<AutosaveComposeManager> manager = AutosaveComposeManager::shared();
    if (!manager || !m_window) {
        finish();
        return;
    }
    // A file that cannot be made now is tried again at the next tick.
    if (m_autosaveFile.isEmpty())
        m_autosaveFile = manager->createNewAutosaveComposeFile();
    if (m_autosaveFile.isEmpty()) {
        finish();
        return;
    }
    QPointer<ComposeDocument> self(this);
    m_window->webView()->takeChangedSinceLastAutosave([self, finish](bool changed) {
        if (!self || !self->m_window) {
            finish();
            return;
        }
        if (changed)
            self->m_changedSinceLastAutosave = true;
        if (!self->m_changedSinceLastAutosave) {
            finish();
            return;
        }
        ComposeWindow *w = self->m_window;
        AutosaveComposeRecord record;
        record.senderTitle = w->identityPicker()->currentText();
        record.signatureTag = self->m_previousSignatureTag;
        record.toAddrs = w->toField()->serialize();
        record.ccAddrs = w->ccField()->serialize();
        record.bccAddrs = w->bccField()->serialize();
        record.replyToAddrs = w->replyToField()->serialize();
        record.subjectString = w->subjectField()->text();
        record.attachments = w->webView()->attachments();
        // The signature area keeps its marker, so that another signature chosen after the restore
        // still replaces it (cleaning would make it ordinary text every ten seconds).
        self->m_changedSinceLastAutosave = false;
        w->webView()->getHTMLSourceCleanOfTBVTags(false, [self, record, finish](const QString &html) mutable {
            if (!self) {
                finish();
                return;
            }
            record.bodyHTMLString = html;
            QString error;
            if (writeAutosaveRecord(self->m_autosaveFile, record, &error)) {
                emit self->autosaved(self->m_autosaveFile);
            } else {
                // Kept as changed: the next tick writes again.
                self->m_changedSinceLastAutosave = true;
                TBVLog("compose autosave to %s failed: %s", qPrintable(self->m_autosaveFile), qPrintable(error));
            }
            finish();
        });
    });
}

} // namespace tbv::compose
