#pragma once
// Quick reply: one message answered from a small window, without a compose window. Send
// builds the body from the typed answer (rich text), the account's signature and, when asked, the
// quoted message, in the order of "CursorPlacement"; it goes out through an outgoing session of
// its own with a copy to the account's Sent mailbox, and the window closes once the server took
// it. A failure is reported and the answer stays for another try; Cancel during a send aborts it,
// and Cancel (Escape, closing the window) with an answer typed asks before throwing it away.
// The check boxes start from and are kept in "QuickReplyCopyAllRecipients" and
// "QuickReplyQuoteOriginalText". A template chosen from the pull-down (or by its key) goes in at
// the selection with its tokens filled in as plain text.
//
// The original's headers and its quote are read as soon as the window opens (the quote on a
// worker); Send waits for them without blocking the window.
//
// Threads: main thread only; session completions arrive on it. Ownership: the manager owns its
// window and its session and deletes itself (later) once the window closed.
#include "models/TBVMessage.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class TaskCommand;

namespace tbv {
class ScopedObserver;
}

namespace tbv::compose {

class QuickReplyWindow;
class TBVSnippetManager;

class QuickReplyManager : public QObject {
    Q_OBJECT
public:
    // What the window ended with.
    enum Result { Cancelled = 0, Sent = 1 };

    // Opens the window centred over anchor (none: the screen), not modal: the other windows stay
    // usable beside it. Null for no message. finished() tells its end.
    static QuickReplyManager *showReplyDialogForMessage(const TBVMessagePtr &message, QWidget *anchor = nullptr);
    ~QuickReplyManager() override;

    QuickReplyWindow *window() const;
    bool isSending() const;
    // Whether the last send's message left, even if its copy to Sent failed.
    bool lastSendWentOut() const { return m_lastSendWentOut; }
    // Send and Cancel as their buttons do; the check boxes store their state.
    void closeQuickReplySheet(QObject *sender);
    void setValueForSender(QObject *sender);
    // Inserts the template of that id at the selection (templates pull-down).
    void selectSnippetWithTag(int tag);

signals:
    // Each send's outcome (0: sent); the window closes after a success.
    void sendFinished(int error);
    void finished(int result);

private:
    struct Sending;
    QuickReplyManager(const TBVMessagePtr &message, QWidget *anchor);

    void awakeFromNib();
    void place();
    void fetchOriginal();
    void updateSendButton();
    void updateSnippetsDropDownButton();
    void setShowStatus(bool show);
    void doSend();
    void continueSend();
    void quickReplyToMessage(const QString &htmlReply, const QString &plainTextReply);
    void sendMessage(::TaskCommand *command);
    void finishSending();
    // Try Again sends once more (asking again about server's certificate when it waits for that).
    void failure(const QString &title, const QString &text, bool offerRetry, const QString &server = {});
    void sendAgainSoon();
    void endDialog(int result);
    // True when nothing was typed, or the user chose to discard what was.
    bool shouldDiscardAnswer();

    TBVMessagePtr m_message;
    QPointer<QWidget> m_messageView;
    QPointer<QuickReplyWindow> m_window;
    std::shared_ptr<TBVSnippetManager> m_snippets;
    std::unique_ptr<Sending> m_sending;
    bool m_aborting = false;
    bool m_sendPending = false; // Send pressed, waiting for the headers or the quote
    std::optional<QVariantMap> m_headers;
    int m_headersError = 0;
    std::optional<QString> m_quote;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<ScopedObserver> m_templateAdded;
    int m_result = Cancelled;
    bool m_ended = false;
    bool m_lastSendWentOut = false;
};

} // namespace tbv::compose
