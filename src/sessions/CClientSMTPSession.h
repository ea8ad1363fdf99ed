#pragma once
// Delivers outgoing mail. One session per outgoing server URL ("smtp://user@host/"), with one
// thread of its own that runs the pushed commands one at a time:
//   "open"  connects to the account's outgoing server as a check of its settings;
//   "send"  builds the message from SendMessageParameters, sends it, records the recipients,
//           marks the replied message answered and appends a copy to "fccFolder" (any account
//           kind, through that account's session); with "messageAsRfc822Message" (a message row
//           id) it redirects that stored message with Resent- headers instead (Resent-From: the
//           account's address, else "resentFrom", else the envelope "sender");
//   "save"  builds the message and appends it to "fccFolder" without sending it.
// The response says "sendSuccessful" as soon as the server took the message, so a sent message
// whose copy failed can be told from one that was not sent.
//
// The thread waits for the account sessions' "append" and "fetchmessage"; those waits give up
// with -9995 when the command is aborted or the application quits.
#include "core/ErrorCodes.h"
#include "sessions/AccountSession.h"
#include "sessions/OutgoingMessage.h"
#include "sessions/SessionStore.h"
#include "sessions/SmtpConnection.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace tbv {
class MailAccount;
class SMTPServer;
} // namespace tbv

namespace tbv::sessions {

// Error codes of the send, save and open commands beside the shared ones (core/ErrorCodes.h holds
// those the callers tell apart).
inline constexpr int kErrorNoOutgoingServer = -9976;
inline constexpr int kErrorNoCopyMailbox = -9980;

class CClientSMTPSession : public AccountSession, public SmtpConnectionDelegate {
public:
    // store makes the session thread's message store (database connections are per thread);
    // empty: the store over messages.db.
    CClientSMTPSession(const QString &url, const QString &password,
                       std::function<std::shared_ptr<SessionStore>()> store = {});
    ~CClientSMTPSession() override;

    // Starts the session's thread.
    void startSession();

    bool allow8bit() const { return m_allow8bit; }
    void setAllow8bit(bool allow) { m_allow8bit = allow; }
    QString url() const { return m_url; }

    // Renders SendMessageParameters as the send command would write the copy (for tools and
    // tests); false when the message cannot be built.
    static bool renderMessage(const QVariantMap &parameters, bool sending, QByteArray &text,
                              QStringList *temporaryFiles = nullptr);
    // A stored message's bytes with Resent-To/-From/-Date added at the end of its header block and
    // every bare LF made CR LF.
    static QByteArray redirectText(const QByteArray &raw, const QString &recipients, const QString &resentFrom,
                                   const QString &date);

    // SmtpConnectionDelegate (called on the session thread while a command runs)
    bool connectionShouldAbort() override;
    void connectionLogin(const LoginRequest &request, std::string &user, std::string &password) override;
    void connectionWriteProgress(unsigned long bytes) override;

protected:
    bool dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context) override;
    void workerThreadInitialization(SessionWorkerContext &context) override;
    void workerThreadFinalize(SessionWorkerContext &context) override;

private:
    int cmdSMTPOpen(const QVariantMap &parameters);
    void cmdSendMail(const TaskCommandRef &command, const QVariantMap &parameters);
    void cmdSendRfc822Message(const TaskCommandRef &command, const QVariantMap &parameters);
    void cmdSaveMail(const TaskCommandRef &command, const QVariantMap &parameters);
    void flagRecipients(const std::vector<OutgoingAddress> &recipients);
    void markAnswered(const QString &inReplyTo);
    // Appends the copy to the mailbox of targetURL (or, when no account owns it, the sending
    // account's mailbox of that name); the append's error, -9980 without a target.
    int appendCopy(const TaskCommandRef &command, const QString &targetURL,
                   const std::shared_ptr<MailAccount> &sendingAccount, const QByteArray &data, bool withTask,
                   QVariantMap *response);
    // Runs a command on another session and waits for it (bounded by abort and quit).
    int runOnSession(const TaskCommandRef &command, const std::shared_ptr<AccountSession> &session,
                     const TaskCommandRef &sub, unsigned priority);
    bool stopping(const TaskCommandRef &command) const;
    void fail(const TaskCommandRef &command, int error, const QString &message = QString());
    // A send or redirect that could not open its connection (error of cmdSMTPOpen).
    void failOpen(const TaskCommandRef &command, int error);
    // The session thread's store, opened; null when it cannot be.
    SessionStore *store();

    QString m_url;
    QString m_userName;
    QString m_serverAddress;
    mutable std::mutex m_passwordLock;
    QString m_userPassword;
    std::shared_ptr<SMTPServer> m_server; // used on the session thread only
    std::atomic<bool> m_allow8bit{true};
    std::unique_ptr<SmtpConnection> m_connection; // the session thread's
    TaskCommandRef m_runningCommand;              // the session thread's
    std::function<std::shared_ptr<SessionStore>()> m_storeSource;
    std::shared_ptr<SessionStore> m_store; // the session thread's
};

} // namespace tbv::sessions
