#pragma once
// The base of the IMAP session's command units. A unit runs one command, or one step that several
// commands share, on the session's worker thread with what the worker holds: the account, the store
// opened on that thread, the mail-library executor and the session's services. A unit lives for one
// command; what lasts between commands stays in the session and is reached through this base.
// Failures go to the unit's command (its error code and message); a unit's answer only says whether
// the caller should go on.
#include "sessions/IMAPSession.h"

#include <utility>

namespace tbv::sessions {

// "INBOX", in any case.
bool isImapInboxPath(const QString &path);
// Seconds since the epoch.
qint64 imapNowSeconds();

class ImapCommandUnit {
public:
    ImapCommandUnit(IMAPSession &session, TaskCommandRef command) : m_session(session), m_command(std::move(command)) {}
    ImapCommandUnit(const ImapCommandUnit &) = delete;
    ImapCommandUnit &operator=(const ImapCommandUnit &) = delete;

protected:
    ~ImapCommandUnit() = default;

    const TaskCommandRef &command() const { return m_command; }
    IMAPSession &session() const { return m_session; }
    SessionAccount &account() const { return *m_session.account(); }
    const IMAPSession::Services &services() const { return m_session.m_services; }
    CClientSession &executor() const { return *m_session.m_executor; }
    // The worker's store, opened; else the command fails with kErrorNoDatabase.
    bool openStore() const;
    // True when the worker's store opens; the command is left alone either way.
    bool storeOpens() const { return m_session.m_store && m_session.m_store->open(); }
    SessionStore &store() const { return *m_session.m_store; }
    QString pathForMailboxURL(const QString &url) const { return m_session.pathForMailboxURL(url); }

    // Runs one executor command as a sub-command of the unit's command; its error and message go to
    // the unit's command.
    int runSubCommand(QLatin1String name, const QVariantMap &parameters, QVariantMap *response = nullptr) const
    {
        return m_session.runSubCommand(m_command, name, parameters, response);
    }
    // The same for a sub-command that `execute` runs on the executor.
    int runSubCommand(const TaskCommandRef &sub, const SubCommandRun &execute) const
    {
        return m_session.runSubCommand(m_command, sub, execute);
    }
    // A change of messages.db that did not reach the disk: the command fails and says what was lost.
    void reportStoreFailure(const char *what) const { IMAPSession::reportStoreFailure(m_command, what); }
    void postOnMain(const char *name, const QVariantMap &userInfo) const { m_session.postOnMain(name, userInfo); }

    // What lasts between commands.
    QHash<QString, qint64> &lastFullUpdates() const { return m_session.m_mailboxesLastFullUpdate; }
    bool &flagMergeFailed() const { return m_session.m_flagMergeFailed; }
    std::optional<SessionStore::Transaction> &fetchBatch() const { return m_session.m_fetchBatch; }
    qint64 &fetchBatchStartedMs() const { return m_session.m_fetchBatchStartedMs; }
    void endFetchBatch() const { m_session.endFetchBatch(); }

private:
    IMAPSession &m_session;
    TaskCommandRef m_command;
};

} // namespace tbv::sessions
