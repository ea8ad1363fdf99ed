#pragma once
// Redirect: messages sent again, unchanged but for the Resent-To, Resent-From and Resent-Date
// lines, to the recipients of the window's token field (completion as in a compose window; groups
// expand into their members). On Send the recipients become one RFC 5322 address list, used for
// Resent-To and for the envelope alike. The messages then go one after another: each is fetched
// whole from its account's session and handed to the outgoing service, one session per outgoing
// server kept from message to message (and its connection with it). The label counts the messages
// left; the window closes after the last, or on the first failure the user does not try again. The
// check box "copy to Sent" is kept in "RedirectCopyToSentFolder".
//
// No account with an outgoing server: "No Outgoing Server" is said and the window stays. Send is
// disabled while the field is empty or a message is on its way. Cancel aborts the message in
// progress; closing the window waits at most 2 s for its session.
//
// Threads: main thread only; completions arrive on it. Ownership: the manager owns its window and
// its outgoing batch, and deletes itself (later) once the window closed.
#include "compose/CancellableWindow.h"
#include "mailmanager/OutgoingMail.h"
#include "models/TBVMessage.h"
#include "shell/CertificateTrust.h"
#include "shell/PolishedWindow.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
class Task;
class TaskCommand;

namespace tbv::compose {

class RedirectWindow;
class SendProgressArea;
class TBVVerticallyExpandingTokenField;

class RedirectManager : public QObject {
    Q_OBJECT
public:
    // Opens the window over anchor (none: the screen) for a copy of the list; null for none.
    static RedirectManager *showRedirectDialogForMessages(const QList<TBVMessagePtr> &messages, QWidget *anchor = nullptr);
    ~RedirectManager() override;

    RedirectWindow *window() const { return m_window; }
    int messagesLeft() const { return int(m_messages.size()); }
    bool isRedirecting() const { return bool(m_task.get()); }
    // Send, Cancel and the check box as they act.
    void performAction(QObject *sender);

signals:
    // Each message's outcome (0: sent), and the window's end.
    void messageFinished(int error);
    void closed();

private:
    RedirectManager(const QList<TBVMessagePtr> &messages, QWidget *anchor);
    void awakeFromNib();
    void place();
    void updateMessageCount();
    void updateSendButton();
    void setShowStatus(bool show);
    void doSend();
    void redirectNextMessage();
    void redirectOneMessage(const TBVMessagePtr &message);
    void messageReady(::TaskCommand *command);
    void sendMessage(::TaskCommand *command);
    void redirectCurrentMessageSoon(); // the message failed last, fetched and sent again
    void releaseTask();
    void sheet(const QString &title, const QString &text, bool offerRetry, bool endsRedirect = true);
    void closeDialog();

    QPointer<RedirectWindow> m_window;
    QPointer<QWidget> m_messageView;
    QList<TBVMessagePtr> m_messages;
    QString m_recipients;
    TBVMessagePtr m_currentMessage;
    tbv::Ref<::TaskCommand> m_sendCommand;
    std::unique_ptr<OutgoingMail::Batch> m_outgoing = std::make_unique<OutgoingMail::Batch>();
    QString m_serverAddress;
    shell::CertificateTrust::Answers m_answersAtStart; // about that server's certificate, when the send began
    tbv::Ref<::Task> m_task;
    bool m_aborting = false;
    bool m_closed = false;
};

// The window: the recipients, the count, the check box, Send and Cancel, the progress area. Its
// title-bar close goes through the cancel handler (the controller decides).
class RedirectWindow : public CancellableWindow {
    Q_OBJECT
public:
    explicit RedirectWindow(QWidget *parent = nullptr);
    TBVVerticallyExpandingTokenField *tokenField() const { return m_tokenField; }
    QLabel *recipientsLabel() const { return m_recipientsLabel; }
    QCheckBox *copyToSentFolder() const { return m_copyToSentFolder; }
    QPushButton *sendButton() const { return m_send; }
    SendProgressArea *progressArea() const { return m_progress; }

private:
    TBVVerticallyExpandingTokenField *m_tokenField;
    QLabel *m_recipientsLabel;
    QCheckBox *m_copyToSentFolder;
    QPushButton *m_send;
    SendProgressArea *m_progress;
};

} // namespace tbv::compose
