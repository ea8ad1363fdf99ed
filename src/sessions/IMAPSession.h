#pragma once
// The session of an IMAP account: builds commands on any thread, runs them on its one worker, keeps
// the mailbox rows and the message rows of its mailboxes in step with the server, and keeps the Inbox
// in IDLE when the account asks for it (a negative check interval).
#include "sessions/AccountSession.h"
#include "sessions/CClientSession.h"
#include "sessions/SessionStore.h"

#include <QHash>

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
    TaskCommandRef removeMessageFlags(qint64 messageRow, qint64 flags, TaskCompletion completion = {});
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

private:
    TaskCommandRef changeMessageFlags(qint64 messageRow, qint64 flags, bool add, TaskCompletion completion);
    int runSubCommand(const TaskCommandRef &parent, const QString &name, const QVariantMap &parameters,
                      QVariantMap *response = nullptr);

    void commandServerCapabilities(const TaskCommandRef &command);
    void commandUpdateMailboxes(const TaskCommandRef &command);
    void commandUpdateMessages(const TaskCommandRef &command);
    void commandFullUpdateMessages(const TaskCommandRef &command);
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
    int createFolderIfNeeded(const TaskCommandRef &command, const QString &path);

    struct AddResult {
        int added = 0;
        int adopted = 0;
        QList<qint64> newRows;
        std::vector<NewMessage> unseenInbox;
    };
    AddResult addUIDs(const TaskCommandRef &command, const StoredMailbox &mailbox,
                      const std::vector<quint32> &uids, QList<StoredMessage> &candidates, bool incremental);
    void handOff(const StoredMailbox &mailbox, const AddResult &result, bool userAction);
    void queueInboxUpdate();
    void postOnMain(const QString &name, const QVariantMap &userInfo);
    bool removeCacheFolder(const QString &mailboxURL);
    bool moveCacheFolder(const QString &fromURL, const QString &toURL);

    Services m_services;
    std::shared_ptr<SessionStore> m_store;     // worker only
    CClientSession *m_executor = nullptr;     // worker only
    QVariantList m_namespaces;
    bool m_haveNamespaces = false;
    QHash<QString, qint64> m_mailboxesLastFullUpdate;
    std::atomic<qint64> m_idleSince{0};
    std::atomic<int> m_inIdleMode{0};
    unsigned long m_lastRecentCount = 0; // worker only
};

} // namespace tbv::sessions
