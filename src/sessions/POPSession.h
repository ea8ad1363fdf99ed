#pragma once
// The session of a POP3 account: a local-folders session whose Inbox is filled from the server.
// Getting new mail reconnects, matches the server's UIDL list against the account's popuids.db,
// stores the headers of new messages as Inbox rows, downloads the complete messages into the cache,
// hands them to the pipeline, and deletes messages on the server as the account's settings say.
//
// A message is deleted on the server only once its complete copy is on disk (written, flushed,
// renamed and parsed by the cache); a download that breaks off leaves it to the next fetch.
#include "sessions/CClientSession.h"
#include "sessions/LocalFolderSession.h"

#include <QHash>
#include <QSet>
#include <functional>
#include <optional>

namespace tbv {
class SQLDatabase;
class SQLPopUID;
class Transaction;
}

namespace tbv::sessions {

class POPSession : public LocalFolderSession {
public:
    POPSession(std::shared_ptr<SessionAccount> account, Services services, bool startScheduledWork = true);
    ~POPSession() override;

    // "umsgs" of the Inbox with "newmessages" (priority 100).
    TaskCommandRef getNewMessages(bool userAction, TaskCompletion completion = {}, const QVariant &context = {}) override;
    QString urlLForDefaultMailbox(const QString &name) const override;

    // The registered id of popuids.db (0 when it could not be registered).
    int popUIDDatabaseID() const { return m_popUIDDatabaseID; }
    // The popuids row id of a message row, 0 when none.
    qint64 messageNumber(qint64 messageUID);

protected:
    bool dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context) override;
    void workerThreadInitialization(SessionWorkerContext &context) override;
    void workerThreadFinalize(SessionWorkerContext &context) override;
    bool keepRowWithoutFile(qint64 row) override;
    quint32 specialFlagsForURL(const QString &url) const override;
    std::shared_ptr<SessionStore> makeNoticeStore() override;
    std::shared_ptr<SessionStore> workerStore() override { return m_store && m_store->open() ? m_store : nullptr; }

private:
    int initPopUIDDatabase();
    // The path of the account's popuids.db, moving the one written before it named the port.
    QString popUIDFile();
    SQLDatabase *openPopDB();
    void commandUpdatePopMailboxes(const TaskCommandRef &command);
    void commandUpdatePopMessages(const TaskCommandRef &command);
    struct NewMailRun;
    // run: the get-new-mail run the fetch belongs to (its open batch of rows), or null.
    void commandFetchMessage(const TaskCommandRef &command, NewMailRun *run = nullptr);
    // Reconnects and matches the UIDL list against popuids.db; the command's error on failure.
    bool connectAndResynchronize(const TaskCommandRef &command);
    bool resynchronizeUIDs(const TaskCommandRef &command, SQLDatabase *popDB);
    // Names the messages whose UIDL another message has too (never downloaded) in the command's
    // notices, its task's status and the log.
    void reportSharedUIDs(const TaskCommandRef &command, const QList<QByteArray> &listed, qulonglong count,
                          const QHash<QString, int> &seen);
    // The complete message of a row into the cache; 0 on success.
    // The error of the message's download (0 when its whole text is stored); why: its message.
    int downloadMessage(const TaskCommandRef &parent, qint64 messageUID, qint64 popRow, NewMailRun *run,
                        QString *why = nullptr);
    void deleteMessagesFromServer(const TaskCommandRef &command, SQLDatabase *popDB);
    void removeOrphans(qint64 mailboxID, const QString &mailboxURL, SQLDatabase *popDB);
    // The worker's message store, opened; null when it cannot be.
    SessionStore *store();
    // The URL of a message row's mailbox, or empty when the row is not there.
    QString mailboxURLOfMessage(qint64 messageUID, std::optional<StoredMessage> *row = nullptr);

    // One "get new mail" of the Inbox: its connections, the open transactions of the batch and what
    // the batch will hand on.
    struct NewMailRun {
        TaskCommandRef command;
        SQLDatabase *popDB = nullptr;
        qint64 mailboxID = 0;
        QString inboxURL;
        // Message rows of the header phase (none in the download phase). A message stored whole
        // ends it early (a reply takes its original's tags outside it); the next row begins another.
        std::optional<SessionStore::Transaction> rows{};
        bool rowsLost = false; // such an early end did not reach the disk
        Transaction *pops = nullptr; // popuids statuses
        QList<QPair<qint64, qint64>> downloads{}; // message row, popuids row
        QList<qint64> handOff{}; // complete messages of the batch
        QList<qint64> batchRows{}; // rows the batch made
        std::vector<NewMessage> announced{};
        size_t announcedStored = 0;
        bool stored = true; // false once a batch did not reach the disk
    };
    void getNewMail(NewMailRun &run, bool userAction);
    void fetchHeaders(NewMailRun &run, const QList<tbv::Ref<SQLPopUID>> &fresh);
    // The messages (by number) the loop reads next; an empty list ends the read-ahead.
    void readAhead(const std::vector<unsigned long> &numbers, bool headers);
    void addHeaderRow(NewMailRun &run, const tbv::Ref<SQLPopUID> &pop, MessageHeaders &headers);
    void downloadPending(NewMailRun &run, int total);
    bool flushHandOff(NewMailRun &run);
    void dropBatch(NewMailRun &run);
    void removeUnrecordedRows(NewMailRun &run);
    int runSubCommand(const TaskCommandRef &parent, QLatin1String name, const QVariantMap &parameters,
                      QVariantMap *response = nullptr);
    int runSubCommand(const TaskCommandRef &parent, const TaskCommandRef &sub, const SubCommandRun &execute);
    bool completeCopyExists(qint64 messageUID);

    // Makes the cache files written since the last call durable (one syncfs for the batch); false
    // when the file system reports a failure.
    bool syncCacheFiles();

    int m_popUIDDatabaseID = 0;
    CClientSession *m_executor = nullptr; // worker only
    std::shared_ptr<SessionStore> m_store; // worker only
    // Get new mail writes cache files without flushing each; the batch is synced before its rows
    // reach status 2 (worker only).
    bool m_deferDiskSync = false;
    bool m_unsyncedFiles = false;
    // During get new mail: the Inbox's cache folder, listed once at the start, and the row ids of
    // the files found there. A file is removed before a download only when it was found: a new row
    // has none, and asking the disk for each would cost failing removals per message (worker only).
    QString m_listedCacheURL;
    QSet<qint64> m_leftoverCacheFiles;
    void listCacheFiles(const QString &mailboxURL);
    void removeLeftoverCacheFile(qint64 messageUID, const QString &mailboxURL);
};

} // namespace tbv::sessions
