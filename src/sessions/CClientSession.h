#pragma once
// The executor of one worker: turns session commands into calls on the worker's mail connection,
// with the shared error codes, one retry when the connection died during a command, and the flags
// the server announces handed to the store.
#include "core/MessageHeaders.h"
#include "sessions/AccountSession.h"
#include "sessions/MailConnection.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace tbv::sessions {

class CClientSession : public SessionExecutor, public MailConnectionDelegate {
public:
    // Flags the server announced for messages of `mailboxPath`: uid -> flags, and the bits the
    // server stores (other bits of the local row are kept).
    using FlagSink = std::function<void(const QString &mailboxPath, const std::vector<MailFlagChange> &changes,
                                        long long flagsMask)>;

    // Created on the worker thread; binds itself as that thread's library callbacks object.
    CClientSession(AccountSession *session, std::shared_ptr<SessionAccount> account);
    ~CClientSession() override;

    void setSecureConnectionType(int type, int port);
    void setFlagSink(FlagSink sink) { m_flagSink = std::move(sink); }

    int executeCommand(const TaskCommandRef &command) override;
    // A "headers" command (its "mailbox" parameter) for these uids, answered as typed records in
    // `out` instead of its dictionary response: a uid the mailbox lacks gives none. A
    // synchronisation asks this of thousands of messages, which a dictionary each would cost more
    // than their rows. The error code as executeCommand gives it.
    int executeHeaders(const TaskCommandRef &command, const std::vector<quint32> &uids, std::vector<MessageHeaders> &out);
    // Flags the server announced during a header download go to the sink only here, on the
    // worker thread, since that download may run on a thread of its own that must not touch the
    // worker's store. The next command delivers them too.
    void deliverHeldFlagChanges();
    TaskCommandRef currentCommand() const override;
    void closeStreams() override;

    MailConnection &connection() { return *m_connection; }
    QString selectedMailbox() const;
    void setSelectedMailbox(const QString &path);
    QString lastErrorMessage() const { return m_lastErrorMessage; }
    char mailboxDelimiter() const { return m_connection->delimiter(); }
    // Gives this worker's connection the server's folder layout, learnt first (one exchange with
    // the server, kept with the account) when no connection of the account has yet. Every command
    // that names a mailbox needs it: a name made with a guessed separator is another mailbox.
    // False when no connection could be made (the connection's last error says why).
    bool useServerLayout();
    // The server's own name of a stored mailbox path ("INBOX/Work" is "INBOX.Work" on a server
    // that separates levels with ".").
    QByteArray serverMailboxName(const QString &path) const
    {
        return cclientMailboxFromPath(path, m_connection->delimiter());
    }

    // Stored mailbox path <-> the library's name.
    static QByteArray cclientMailboxFromPath(const QString &path, char delimiter);
    static QString pathFromCClientMailbox(const QByteArray &name, char delimiter);

    // MailConnectionDelegate
    bool connectionShouldAbort() override;
    void connectionLogin(const LoginRequest &request, std::string &user, std::string &password) override;
    void connectionReadProgress(unsigned long bytes) override;
    void connectionWriteProgress(unsigned long bytes) override;

private:
    void dispatch(const TaskCommandRef &command);
    bool openMailbox(const TaskCommandRef &command, const QString &path);
    void processMessageFlagsNotification();
    void fail(const TaskCommandRef &command, int error);

    void cmdList(const TaskCommandRef &command, bool subscribed);
    void cmdStatus(const TaskCommandRef &command);
    void cmdGetUIDs(const TaskCommandRef &command);
    void cmdGetPopUIDs(const TaskCommandRef &command);
    void cmdHeaders(const TaskCommandRef &command);
    void cmdGetAHeader(const TaskCommandRef &command);
    void cmdFlags(const TaskCommandRef &command, bool add);
    void cmdAppend(const TaskCommandRef &command);
    void cmdFolder(const TaskCommandRef &command);
    void cmdCopy(const TaskCommandRef &command, bool move);
    void cmdDeleteMessages(const TaskCommandRef &command);
    void cmdExpunge(const TaskCommandRef &command);
    void cmdNamespaces(const TaskCommandRef &command);

    AccountSession *m_session;
    std::shared_ptr<SessionAccount> m_account;
    std::unique_ptr<MailConnection> m_connection;
    mutable std::mutex m_lock;
    TaskCommandRef m_currentCommand;
    QString m_lastErrorMessage;
    // The server's answer to the account's password when that password cannot change: later
    // connections do not offer it again (guarded by m_lock).
    std::string m_refusedLogin;
    FlagSink m_flagSink;
    bool m_writeProgress = false;
    // Set while executeHeaders runs its command.
    const std::vector<quint32> *m_typedHeaderUids = nullptr;
    std::vector<MessageHeaders> *m_typedHeaders = nullptr;
    struct HeldFlagChanges {
        QString path;
        std::vector<MailFlagChange> changes;
        long long mask;
    };
    std::vector<HeldFlagChanges> m_heldFlagChanges; // guarded by m_lock
};

// Sub-commands of a session's command, run on its worker's executor. As the parent's sub-command
// the sub is aborted with the parent (at once when the parent already is); a failure becomes the
// parent's error and message, an abort of the parent its abort. kErrorNotRunning without an
// executor. Worker thread only.
using SubCommandRun = std::function<int(CClientSession &, const TaskCommandRef &)>;
int runSubCommand(CClientSession *executor, const TaskCommandRef &parent, const TaskCommandRef &sub,
                  const SubCommandRun &execute);
// One executor command by name; its response goes to `response` when given.
int runSubCommand(CClientSession *executor, const TaskCommandRef &parent, QLatin1String name,
                  const QVariantMap &parameters, QVariantMap *response);

} // namespace tbv::sessions
