#pragma once
// The mailboxes table of messages.db: one row per mailbox of every account, with its URL, owning
// account id, IMAP UIDVALIDITY, the session's synchronisation counter and the mailbox flag word. In
// memory a record also carries its message counters (all, unread, unread deferred).
#include "core/MailFlags.h"
#include "database/SQLObject.h"
#include "platform/UrlString.h"

#include <QList>
#include <QStringList>

#include <atomic>
#include <mutex>

namespace tbv {

class SQLMailbox : public SQLObject {
public:
    // Changeable columns, in the order of the update statement.
    enum Column { ColFlags, ColURL, ColAccount, ColValidity, ColLastUID, ColModSeq };

    SQLMailbox() = default;

    static void createDBTable(SQLDatabase *db);
    // A new mailbox (saved when db is given; null when the insert failed). Tells the auto-filer. A row
    // of exactly this URL already stored is taken over instead (its account and special bits become
    // the given ones), with its messages.
    static tbv::Ref<SQLMailbox> createMailbox(const tbv::UrlString &url, qint64 account, quint32 flags,
                                              SQLDatabase *db);
    static tbv::Ref<SQLMailbox> getObjectWithUID(qint64 uid, SQLDatabase *db);
    static qint64 getMailboxIDForURL(const tbv::UrlString &url, SQLDatabase *db);
    // The row of exactly this URL (the unique key), 0 when there is none.
    static qint64 exactMailboxIDForURL(const tbv::UrlString &url, SQLDatabase *db);
    static tbv::Ref<SQLMailbox> getMailboxForURL(const tbv::UrlString &url, SQLDatabase *db);
    static QList<tbv::Ref<SQLMailbox>> getMailboxesForAccount(qint64 account, SQLDatabase *db);
    static QList<tbv::Ref<SQLMailbox>> getSubscribedMailboxesForAccount(qint64 account, SQLDatabase *db);
    static tbv::Ref<SQLMailbox> getMailboxWithPath(const QString &path, qint64 account, SQLDatabase *db);
    // Attribute queries match the value literally (ignoring ASCII case) with the option's wildcards
    // (0 begins with, 1 ends with, 2 contains, other: exact). Keys are column names of the table;
    // any other key matches nothing.
    static QList<tbv::Ref<SQLMailbox>> getMailboxesWithAttribute(const QString &value, const QString &key,
                                                                 int option, SQLDatabase *db);
    static QList<tbv::Ref<SQLMailbox>> getMailboxesWithAttribute(const QString &value, const QString &key,
                                                                 int option, quint32 flags, SQLDatabase *db);
    static QStringList getField(const QString &field, const QString &value, const QString &key, int option,
                                quint32 flags, SQLDatabase *db);
    static int getCountOfMailboxesWithAttribute(const QString &value, const QString &key, int option,
                                                SQLDatabase *db);
    static QList<tbv::Ref<SQLMailbox>> getAllMailboxesForDb(SQLDatabase *db);
    // Every row's identity and flags, ordered by url, without loading (or counting) records.
    struct StoredRow {
        qint64 uid = 0;
        QString url;
        qint64 account = 0;
        quint32 flags = 0;
    };
    static QList<StoredRow> getAllStoredRows(SQLDatabase *db);
    // The path of a mailbox URL without its leading "/" and trailing slashes; null without a path.
    static QString getMailboxPathForURL(const tbv::UrlString &url);
    // Deletes the rows under the account URL that belong to another account id, sparing every
    // configured account's rows.
    static void cleanupOrphanMailboxesForAccountID(qint64 account, const tbv::UrlString &accountURL,
                                                   SQLDatabase *db);

    const tbv::UrlString &url() const { return m_url; }
    void setURL(const tbv::UrlString &url) { m_url = url; }
    qint64 account() const { return m_account; }
    void setAccount(qint64 account) { m_account = account; }
    quint32 validity() const { return m_validity; }
    void setValidity(quint32 validity) { m_validity = validity; }
    qint64 lastUID() const { return m_lastUID; }
    void setLastUID(qint64 lastUID) { m_lastUID = lastUID; }
    // The server's HIGHESTMODSEQ at the session's last complete check (0: none).
    quint64 modSeq() const { return m_modSeq; }
    quint32 flags() const { return m_flags; }
    void setFlags(quint32 flags) { m_flags = flags; }
    quint32 totalMessagesCount() const { return m_total.load(std::memory_order_relaxed); }
    void setTotalMessagesCount(quint32 n) { m_total.store(n, std::memory_order_relaxed); }
    quint32 totalUnreadMessagesCount() const { return m_unread.load(std::memory_order_relaxed); }
    void setTotalUnreadMessagesCount(quint32 n) { m_unread.store(n, std::memory_order_relaxed); }
    quint32 totalDeferredMessagesCount() const { return m_deferred.load(std::memory_order_relaxed); }
    void setTotalDeferredMessagesCount(quint32 n) { m_deferred.store(n, std::memory_order_relaxed); }
    // False while a record loaded on the main thread waits for the background counter (its
    // counters are then 0).
    bool countsKnown() const { return m_countsKnown.load(std::memory_order_acquire); }

    // Change operations: memory and dirty bits; the next saveToDB writes them.
    int updateURL(const tbv::UrlString &url, SQLDatabase *db = nullptr);
    int updateAccount(qint64 account, SQLDatabase *db = nullptr);
    int updateValidity(quint32 validity, SQLDatabase *db = nullptr);
    int updateLastUID(qint64 lastUID, SQLDatabase *db = nullptr);
    int updateModSeq(quint64 modSeq, SQLDatabase *db = nullptr);
    int updateFlags(quint64 flags, SQLDatabase *db = nullptr);

    QString path() const { return getMailboxPathForURL(m_url); }
    QString displayName() const;
    QString largeImageName() const;
    QString smallImageName() const;

    qint64 saveToDB(SQLDatabase *db) override;
    // New flags for many rows in one transaction through one statement: a flag change leaves the
    // message counts alone, so none is counted again (saveToDB recounts). False when any failed.
    static bool saveFlagsOfRows(const QList<std::pair<qint64, quint32>> &rows, SQLDatabase *db);
    // Deletes the row and its messages; true when the row was deleted.
    bool removeFromDB(SQLDatabase *db);
    // Recounts the counters; on the main thread, while the background counter runs, it counts
    // them instead (see database/MailboxCounter.h).
    void updateMessageCountsWithDB(SQLDatabase *db);
    // Counts now on the calling thread; false when a count begun later was set first (this one's
    // figures are older, and dropped).
    bool countMessagesNow(SQLDatabase *db);

private:
    static tbv::Ref<SQLMailbox> load(qint64 uid, SQLDatabase *db);
    static QList<tbv::Ref<SQLMailbox>> objectQuery(const QString &value, const QString &key, int option,
                                                   quint32 flags, SQLDatabase *db);
    void notifyAutoFiler(bool removed);

    tbv::UrlString m_url;
    qint64 m_account = 0;
    qint64 m_lastUID = 0xFFFFFFFFll;
    quint64 m_modSeq = 0;
    quint32 m_validity = 0xFFFFFFFFu;
    quint32 m_flags = 0;
    std::atomic<quint32> m_total{0};
    std::atomic<quint32> m_unread{0};
    std::atomic<quint32> m_deferred{0};
    std::atomic<bool> m_countsKnown{false};
    // Counts run on any thread and overlap: each takes a ticket as it begins, and only a count
    // begun after the one last set replaces it (under m_countsLock).
    std::atomic<quint64> m_countTickets{0};
    quint64 m_countsSetBy = 0;
    std::mutex m_countsLock;
};

// Registers what a commit needs of the mailbox table (recount, the record for the flags
// notification). InitMailDBs calls it; idempotent.
void registerMailboxCommitHooks();

} // namespace tbv
