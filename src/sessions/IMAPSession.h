#pragma once
// The session of an IMAP account: builds commands on any thread, runs them on its one worker, keeps
// the mailbox rows and the message rows of its mailboxes in step with the server, and keeps the Inbox
// in IDLE when the account asks for it (a negative check interval).
#include "sessions/AccountSession.h"
#include "sessions/CClientSession.h"
#include "sessions/SessionStore.h"

#include <QHash>

#include <optional>
#include <set>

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

    static QString notificationMailboxesChanged(); // "TBVAccountSessionDidModifySQLMailboxesForAccount"
    static QString notificationMessagesChanged();  // "TBVAccountSessionDidModifySQLMessagesForSQLMailbox"
    static QString notificationSynchronizeMailboxes(); // "MailAccountSynchronizeMailMailboxesWithServerNotification"

    TaskCommandRef getServerCapabilities(TaskCompletion completion = {}, const QVariant &context = {}) override;
    TaskCommandRef updateMailboxes(TaskCompletion completion = {}, const QVariant &context = {}) override;
    TaskCommandRef updateMessages(const QString &mailbox, bool forceFullUpdate = false,
                                    TaskCompletion completion = {}, const QVariant &context = {}) override;
    TaskCommandRef getNewMessages(bool userAction, TaskCompletion completion = {},
                                    const QVariant &context = {}) override;
    TaskCommandRef addMessageFlags(qint64 messageRow, qint64 flags, TaskCompletion completion = {});
    TaskCommandRef removeMessageFlags(qint64 messageRow, qint64 flags, TaskCompletion completion = {}) override;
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

    int idleMode() const { return m_inIdleMode.load(); }

protected:
    bool dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context) override;
    void workerThreadInitialization(SessionWorkerContext &context) override;
    void workerThreadFinalize(SessionWorkerContext &context) override;
    bool workerThreadIdle(SessionWorkerContext &context) override;
    std::shared_ptr<SessionStore> makeNoticeStore() override { return m_services.store ? m_services.store() : nullptr; }

private:
    TaskCommandRef changeMessageFlags(qint64 messageRow, qint64 flags, bool add, TaskCompletion completion);
    // Runs one executor command as a sub-command of parent; its error and message go to parent.
    int runSubCommand(const TaskCommandRef &parent, QLatin1String name, const QVariantMap &parameters,
                      QVariantMap *response = nullptr);
    // The worker's store, opened; else the command fails with kErrorNoDatabase.
    bool openStore(const TaskCommandRef &command);
    // A change of messages.db that did not reach the disk: the command fails with the store's error.
    static void reportStoreFailure(const TaskCommandRef &command, const char *what);

    // The queue's edge: each handler reads its command's parameters once into a typed request and
    // runs the named steps below.
    void commandServerCapabilities(const TaskCommandRef &command);
    void commandUpdateMailboxes(const TaskCommandRef &command);
    void commandUpdateMessages(const TaskCommandRef &command);
    void commandRemoteCommands(const TaskCommandRef &command);
    void commandFolderExists(const TaskCommandRef &command);
    void commandCreateFolder(const TaskCommandRef &command);
    void commandRenameFolder(const TaskCommandRef &command);
    void commandDeleteFolder(const TaskCommandRef &command);
    void commandDeleteMessages(const TaskCommandRef &command);
    void commandEmptyFolder(const TaskCommandRef &command);
    void commandFetch(const TaskCommandRef &command);
    void commandCreateFolderIfNeeded(const TaskCommandRef &command);
    void commandCopyOrMove(const TaskCommandRef &command);
    void commandAppend(const TaskCommandRef &command);

    // --- folder list ---
    struct ServerMailboxes {
        QVariantList listed;          // "name" and "delimiter" of every mailbox
        std::set<QString> subscribed; // URLs of the subscribed ones
        std::set<QString> noSelect;   // URLs of the containers (\Noselect)
    };
    struct MailboxRowChanges {
        std::vector<QString> added;    // URLs of listed mailboxes without a row
        QList<StoredMailbox> unlisted; // rows of mailboxes the listing lacks
        bool hasInbox = false;         // the listing holds the Inbox
    };
    bool updateMailboxList(const TaskCommandRef &command);
    std::optional<MailboxRowChanges> refreshListedRows(const TaskCommandRef &command, const ServerMailboxes &server);
    bool addAndRemoveRows(const TaskCommandRef &command, const ServerMailboxes &server,
                          const MailboxRowChanges &changes);
    std::optional<ServerMailboxes> listServerMailboxes(const TaskCommandRef &command);
    quint32 flagsForNewMailbox(const QString &url, const ServerMailboxes &server) const;
    QString urlOfListedMailbox(const QVariant &entry) const;

    // --- message update ---
    struct MessageUpdate {
        QString mailbox;         // path; the Inbox when the command names none
        bool forceFull = false;  // "fullUpdate", else the user's own request
        bool userAction = false;
        static MessageUpdate fromParameters(const QVariantMap &parameters);
    };
    struct ServerUIDs {
        quint32 validity = 0;
        std::vector<quint32> uids;
        quint64 messageCount = 0; // messages in the mailbox
        quint64 newCount = 0;     // messages from the first listed uid on
        quint32 lastUID = 0;      // 0xFFFFFFFF for an empty mailbox
        quint64 highestModSeq = 0; // of a mailbox selected for this listing; 0 unknown
        bool unchanged = false;   // as the stored row says: nothing was listed
        quint64 lastUIDWord() const { return (messageCount << 32) | lastUID; }
    };
    struct StoredMatch {
        QList<StoredMessage> gone;       // rows whose uid the server no longer has
        QList<StoredMessage> candidates; // rows without uid, in row-id order: adopted by checksum
        std::vector<quint32> newUIDs;    // server uids without a row
    };
    struct AddResult {
        int added = 0;
        int adopted = 0;
        QList<qint64> newRows;
        std::vector<NewMessage> unseenInbox;
        bool stored = true; // false once a commit of the run failed
        // The rows made so far are on disk; rows after this mark go with a failed commit.
        void markCommitted();
        void dropUncommitted();

    private:
        qsizetype m_committedRows = 0;
        size_t m_committedUnseen = 0;
    };
    void updateMessages(const TaskCommandRef &command, const MessageUpdate &update);
    void fullUpdateMessages(const TaskCommandRef &command, const MessageUpdate &update);
    bool needsFullUpdate(const MessageUpdate &update, const StoredMailbox &row) const;
    // With known, a mailbox the server reports unchanged since the row's last complete check is
    // not listed (ServerUIDs::unchanged).
    std::optional<ServerUIDs> listServerUIDs(const TaskCommandRef &command, const QString &mailbox,
                                             std::optional<quint32> firstUID,
                                             const std::optional<StoredMailbox> &known = std::nullopt);
    static StoredMatch matchStoredRows(QList<StoredMessage> stored, const std::vector<quint32> &uids,
                                       bool validityChanged);
    bool removeGoneRows(const TaskCommandRef &command, const StoredMailbox &mailbox,
                        const QList<StoredMessage> &gone, int *removed);
    AddResult addUIDs(const TaskCommandRef &command, SessionStore::Transaction &transaction,
                      const StoredMailbox &mailbox, const std::vector<quint32> &uids,
                      QList<StoredMessage> &candidates, bool incremental);
    bool adoptByChecksum(QList<StoredMessage> &candidates, quint64 checksum, quint32 uid);
    void handOff(const StoredMailbox &mailbox, const AddResult &result, bool userAction);

    // --- fetches ---
    struct FetchRequest {
        bool section = false;    // one part ("fetchsection") rather than the message
        qint64 messageRow = 0;
        quint32 remoteUID = 0;   // 0: the row's own
        QString part;            // the section number of a part
        int representation = RepTextAndImages;
        QString messageURL;
        int composeType = 0;     // the emitting reason
        bool deferDiskSync = false; // the caller makes the written file durable with others (syncfs)
        static FetchRequest fromCommand(const TaskCommand &command);
    };
    int locateMessage(qint64 messageRow, StoredMessage *message, StoredMailbox *mailbox);
    SessionFetchRequest cacheRequestFor(const FetchRequest &fetch, const StoredMessage &message,
                                        const StoredMailbox &mailbox);

    // --- folder commands ---
    std::optional<bool> folderExists(const TaskCommandRef &command, const QString &mailboxURL);
    bool createFolder(const TaskCommandRef &command, const QString &path);
    int createFolderIfNeeded(const TaskCommandRef &command, const QString &path);
    bool renameMailboxRows(const TaskCommandRef &command, const QString &oldURL, const QString &newURL,
                           QList<qint64> *renamedRows);
    struct DeleteRequest {
        QString mailbox;
        std::optional<QVariantList> remoteIDs; // server uids; else looked up from rows
        QVariantList rows;                     // message row ids
        bool missing = false;                  // neither was given
        bool expunge = false;
        bool updateAfterwards = true;          // a message update of the mailbox follows
        static DeleteRequest fromParameters(const QVariantMap &parameters);
    };
    bool deleteMessages(const TaskCommandRef &command, DeleteRequest request);

    void queueInboxUpdate();
    void postOnMain(const QString &name, const QVariantMap &userInfo);
    bool removeCacheFolder(const QString &mailboxURL);
    bool moveCacheFolder(const QString &fromURL, const QString &toURL);

    Services m_services;
    std::shared_ptr<SessionStore> m_store;     // worker only
    // Fetches whose files the caller syncs as a batch (a copy between accounts) also share their row
    // updates' write transaction, committed at least every second and before any other work.
    std::optional<SessionStore::Transaction> m_fetchBatch; // worker only
    qint64 m_fetchBatchStartedMs = 0;
    void endFetchBatch();
    CClientSession *m_executor = nullptr;     // worker only
    QVariantList m_namespaces;
    bool m_haveNamespaces = false;
    QHash<QString, qint64> m_mailboxesLastFullUpdate;
    std::atomic<qint64> m_idleSince{0};
    std::atomic<int> m_inIdleMode{0};
    unsigned long m_lastRecentCount = 0; // worker only
    bool m_flagMergeFailed = false;      // worker only: the server's flags did not all reach the store
};

} // namespace tbv::sessions
