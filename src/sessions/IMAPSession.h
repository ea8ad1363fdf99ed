#pragma once
// The session of an IMAP account: builds commands on any thread and runs them on its one worker,
// one unit per command: ImapFolderList (the folder list), ImapMessageUpdate (full and incremental
// update of a mailbox's rows), ImapFetch (messages and parts into the cache), ImapFolderCommands
// (create, rename, delete, empty, copy, move, append), and ImapIdle, which keeps the Inbox in IDLE
// between commands when the account asks for it (a negative check interval). What lasts between
// commands (the store of the worker thread, the namespaces, the time of each mailbox's last full
// listing, the open fetch batch) lives here.
#include "sessions/AccountSession.h"
#include "sessions/CClientSession.h"
#include "sessions/ImapIdle.h"
#include "sessions/SessionStore.h"

#include <QHash>

#include <optional>

namespace tbv::sessions {

class IMAPSession : public AccountSession {
public:
    struct Services {
        // Makes the worker's store (called on the worker thread: database connections are per thread).
        std::function<std::shared_ptr<SessionStore>()> store;
        PipelineQueueFunction pipeline;            // may be empty
        std::shared_ptr<SessionMessageCache> cache; // may be null
    };

    IMAPSession(std::shared_ptr<SessionAccount> account, Services services, bool startScheduledWork = true);
    ~IMAPSession() override;

    TaskCommandRef getServerCapabilities(TaskCompletion completion = {}, const QVariant &context = {}) override;
    TaskCommandRef updateMailboxes(TaskCompletion completion = {}, const QVariant &context = {}) override;
    TaskCommandRef updateMessages(const QString &mailbox, bool forceFullUpdate = false,
                                    TaskCompletion completion = {}, const QVariant &context = {}) override;
    TaskCommandRef getNewMessages(bool userAction, TaskCompletion completion = {},
                                    const QVariant &context = {}) override;
    TaskCommandRef addMessageFlags(qint64 messageRow, qint64 flags, TaskCompletion completion = {});
    TaskCommandRef removeMessageFlags(qint64 messageRow, qint64 flags, TaskCompletion completion = {}) override;
    // The background analysis's marks: the row changes at once, the server's copy after what the
    // user asked for (in order among themselves).
    TaskCommandRef changeMessageFlagsInBackground(qint64 messageRow, qint64 flags, bool add);
    TaskCommandRef folderCommand(const QString &command, const QVariantMap &parameters,
                                   TaskCompletion completion = {});

    QString urlLForDefaultMailbox(const QString &name) const override;
    QString nameSpaceForType(int type) const;
    // Server mailbox name (the library's form) -> mailbox URL.
    QString getMailboxURLForIMAPMailbox(const QByteArray &name, const QString &delimiter) const;
    // Mailbox URL -> stored path (relative to the account URL).
    QString pathForMailboxURL(const QString &url) const;

    // Ties the account's cache folder to this messages.db (wipes it when the stamp differs).
    static void checkCacheValidity(SessionMessageCache *cache, const QString &accountURL,
                                   std::optional<quint32> creation);
    // True when path lies inside root once both are made canonical (or, when path does not exist,
    // once its "." and ".." parts are resolved).
    static bool pathIsInside(const QString &root, const QString &path);

    int idleMode() const { return m_idle.mode(); }

protected:
    bool dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context) override;
    void workerThreadInitialization(SessionWorkerContext &context) override;
    void workerThreadFinalize(SessionWorkerContext &context) override;
    bool workerThreadIdle(SessionWorkerContext &context) override;
    bool workerWantsIdleCycles(SessionWorkerContext &context) override;
    std::shared_ptr<SessionStore> makeNoticeStore() override { return m_services.store ? m_services.store() : nullptr; }
    std::shared_ptr<SessionStore> workerStore() override { return m_store && m_store->open() ? m_store : nullptr; }

private:
    friend class ImapCommandUnit;

    TaskCommandRef changeMessageFlags(qint64 messageRow, qint64 flags, bool add, TaskCompletion completion,
                                      unsigned priority = kPriorityFlags);
    // Runs one executor command as a sub-command of parent; its error and message go to parent.
    int runSubCommand(const TaskCommandRef &parent, QLatin1String name, const QVariantMap &parameters,
                      QVariantMap *response = nullptr);
    // The same for a sub-command that `execute` runs on the executor (its error code).
    int runSubCommand(const TaskCommandRef &parent, const TaskCommandRef &sub, const SubCommandRun &execute);
    // The handler of a command name; null for the base session's commands.
    using Handler = void (*)(IMAPSession &session, const TaskCommandRef &command);
    static Handler handlerFor(const QString &name);
    void commandServerCapabilities(const TaskCommandRef &command);
    // "prc": the sync folder, the Deferred mailbox and the Inbox brought up to date on this worker,
    // then the other installations' commands replayed.
    void commandRemoteCommands(const TaskCommandRef &command);
    // The server's flags of a checked mailbox, merged into the rows as they come.
    void mergeServerFlags(const QString &path, const std::vector<MailFlagChange> &changes, long long mask);
    void endFetchBatch();

    Services m_services;
    std::shared_ptr<SessionStore> m_store;     // worker only
    CClientSession *m_executor = nullptr;     // worker only
    QVariantList m_namespaces;
    bool m_haveNamespaces = false;
    QHash<QString, qint64> m_mailboxesLastFullUpdate; // worker only: path -> seconds of the last full listing
    bool m_flagMergeFailed = false;      // worker only: the server's flags did not all reach the store
    // Fetches whose files the caller syncs as a batch (a copy between accounts) also share their row
    // updates' write transaction, committed at least every second and before any other work.
    std::optional<SessionStore::Transaction> m_fetchBatch; // worker only
    qint64 m_fetchBatchStartedMs = 0;
    ImapIdle m_idle;
};

} // namespace tbv::sessions
