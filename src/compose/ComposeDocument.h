#pragma once
// One message being written: the compose window, what it was made from (a compose URL: new, reply,
// forward, edit as new, draft, restored), and sending and saving it.
//
// - Set-up: a new message takes its fields from the URL (mailto requests arrive this way); a
//   reply, forward or re-edited message shows the body the message URL scheme prepares (read on
//   a worker, never the GUI thread), and fills To, Cc and Subject when the original's headers come
//   ("fetchmessage"); a restored window reads its autosave file.
// - Send: the record of ComposeSendRecord.h goes to an outgoing session of its own; the window
//   shows its progress and closes when the server took the message; a failure is reported and
//   Send, Save and closing are enabled again. Save Draft files the message into the account's
//   Drafts without an outgoing server; the next save or the send moves the older draft to Trash.
// - The edited mark clears when a save succeeds (not when it is pushed): closing an edited window
//   offers to save a draft. Recipients that are no address are named and nothing is sent.
// - Autosave: every 10 s, when something changed, the window's state goes to its autosave file;
//   closing the window deletes the file, quitting keeps it (the window comes back at the next
//   start).
//
// Threads: main thread only; session completions arrive on it. Ownership: the document controller
// owns the document; the document owns its window (deleted with it) and its running session.
//
// Its code is split by subject: state, window and validation (ComposeDocument.cpp), what the
// window is filled with (ComposeDocumentLoading.cpp), editing commands (ComposeDocumentEditing.cpp),
// sending (ComposeDocumentSending.cpp), drafts and autosave (ComposeDocumentDrafts.cpp).
#include "compose/ComposeWindow.h"
#include "shell/DocumentController.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TaskCommand;

namespace tbv {
class MailAccount;
class SMTPServer;
class ScopedObserver;
class TBVMessage;
} // namespace tbv

namespace tbv::compose {

class AddressPicker;
class TBVSnippetManager;
struct ComposeContent;

class ComposeDocument : public shell::ComposeDocument {
    Q_OBJECT

public:
    explicit ComposeDocument(shell::ComposeRequest request);
    ~ComposeDocument() override;

    QWidget *window() const override;
    ComposeWindow *composeWindow() const { return m_window; }
    void showWindows() override;
    void applicationWillTerminate() override;
    // The print content of the message as it stands: header texts and the editor's HTML, a draft.
    void contentForPrinting(std::function<void(const QVariantMap &content)> done) override;
    // The window's items of the application's menu that the document answers itself: Save (a
    // draft), Close Window, Show/Hide Toolbar and Customize Toolbar. Print goes on to the application, which prints
    // the message as a reader would (contentForPrinting).
    bool respondsTo(const QString &action) const override;
    bool validateMenuItem(QAction *item) override;
    void perform(const QString &action, QAction *sender) override;

    int composeType() const { return request().composeType; }
    // The subject, or "(No subject)": the window's title.
    QString displayName() const;
    bool isDocumentEdited() const { return m_edited; }
    bool changedSinceLastAutosave() const { return m_changedSinceLastAutosave; }
    qint64 draftUid() const { return m_draftUid; }
    bool okToClose() const { return m_okToClose; }
    QVariantMap originalHeaders() const { return m_originalHeaders; }
    QString autosaveFile() const { return m_autosaveFile; }

    // Validation of the toolbar and menus: Send wants a recipient and no running send.
    bool hasRecipients() const;
    bool isSendEnabled() const { return m_okToEnableSendButton && hasRecipients(); }
    bool isSaveEnabled() const { return m_okToEnableSaveButton; }
    // Every action the window's menus and toolbar know, by selector name.
    bool validateAction(const QString &action) const;

    // --- Commands ------------------------------------------------------------------------------
    void send();
    void saveAsDraft() { saveAs(QStringLiteral("Drafts")); }
    void saveAs(const QString &folderName);
    void attach();
    void address();
    void fonts();
    void colors();
    void addHyperlink();
    void pasteAsQuotation();
    void selectSignatureWithTag(int tag);
    void accountChanged();
    // Inserts the template of that id at the selection, its tokens filled (from the original
    // message when there is one); the pull-down's own items and unknown ids insert nothing.
    void selectSnippetWithTag(int tag);

    // The completion of "fetchmessage" for the original (error, response with "headers").
    void originalMessageReady(int error, const QVariantMap &response);
    // The autosave timer's tick (public so that tests and the quit path run it).
    void autoSave(std::function<void()> done = {});

    // The record a send (or a save into folderName) would hand to the session, without sending;
    // nullopt and the reason when the window's fields cannot make one.
    void collectRecord(const QString &saveFolderName,
                       std::function<void(std::optional<QVariantMap> record, const QString &error)> done);

signals:
    void bodyLoaded();
    void originalMessageApplied();
    void snippetInserted(int tag);
    void sendFinished(int error);
    void saveFinished(int error);
    void autosaved(const QString &path);

private:
    struct Sending;

    // Made from a message (reply, forward, edit as new, draft): its original is loaded.
    bool isReplyOrForward() const
    {
        return composeType() >= shell::ComposeTypeReply && composeType() <= shell::ComposeTypeMessageAsDraft;
    }
    void setUpWindow();
    void wireFields();
    void loadNewMessage();
    void loadOriginalMessage();
    void startFromOriginal(const std::shared_ptr<TBVMessage> &message);
    void restoreFromAutosave();
    void fillIdentityPicker(const QString &selectTitle);
    void updateSignaturesButton();
    void updateSnippetsButton();
    void observeStores();
    void selectInitialField();
    void updateTitle();
    void markEdited();
    void setChangedSinceLastAutosave() { m_changedSinceLastAutosave = true; }
    void setDocumentEdited(bool edited);
    void rearmChangeTracking();
    void settleEditor();
    bool windowShouldClose();
    void enableSendButton(bool enable);
    void enableSaveButton(bool enable);
    void updateToolbar();
    void recalculateMessageSize();

    std::shared_ptr<MailAccount> selectedAccount() const;
    QString signatureHTML(int signatureID) const;
    // The four header texts; why they cannot be sent (empty when they can).
    QString collectRecipients(ComposeContent &content, const QString &domain) const;
    void collectContent(bool forSend, std::function<void(ComposeContent content)> done);
    void dispatch(bool saving, const QVariantMap &record, const std::shared_ptr<SMTPServer> &server);
    void sendMessageCompleted(::TaskCommand *command);
    void saveMessageCompleted(::TaskCommand *command, const QVariantMap &record);
    void finishCommand();
    void deleteOldDraft();
    void deleteServerOnlyDraft();
    void showFailure(const QString &title, const QString &text, bool offerRetry, std::function<void()> retry);

    QPointer<ComposeWindow> m_window;
    QPointer<AddressPicker> m_addressPicker;
    QTimer m_autosaveTimer;
    QString m_autosaveFile;
    bool m_changedSinceLastAutosave = true; // the first tick writes a file
    bool m_edited = false;
    bool m_okToEnableSendButton = true;
    bool m_okToEnableSaveButton = true;
    bool m_okToClose = true;
    bool m_closeAfterSave = false;
    bool m_closedByUser = false;
    // Set while the document fills its fields itself, and while the editor reports text the
    // request brought: neither is an edit of the user's.
    bool m_filling = false;
    bool m_settling = false;
    qint64 m_draftUid = 0;
    // The last saved copy when only the server holds it (this computer could not store it): the
    // Drafts URL and its UID there.
    struct ServerDraft {
        QString folderURL;
        qulonglong remoteID = 0;
    };
    ServerDraft m_serverDraft;
    int m_previousSignatureTag = -1;
    QVariantMap m_originalHeaders;
    qint64 m_originalAccount = 0;
    // The message replied to or forwarded, as made once its row was at hand.
    std::shared_ptr<TBVMessage> m_original;
    // The prepared body's worker gives up when the document goes.
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<Sending> m_sending;
    // The template store, held while the window is open (the next user after it reads the file).
    std::shared_ptr<TBVSnippetManager> m_snippetStore;
    std::vector<std::unique_ptr<ScopedObserver>> m_storeObservers;
};

// Keeps a compose window brought back at start-up in front of the viewer windows that the window
// manager shows after it, until the user acts or kSeconds have passed. Owned by the window.
class KeepInFrontAtStart : public QObject {
    Q_OBJECT
public:
    static constexpr int kSeconds = 5;
    explicit KeepInFrontAtStart(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
};

} // namespace tbv::compose
