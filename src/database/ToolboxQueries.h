#pragma once
// The toolbox's reads: the quick search over subjects and senders, the messages most like one
// message (tokens.db), and the names its suggestion buttons show. Nothing here writes.
//
// Threads: the quick search and the similar-message search run on a worker with a connection of
// their own (a QuickSearch object per search thread; `similarMessages` through the calling thread's
// tokens.db connection, which a worker thread closes when it ends). The name look-ups read through
// the calling thread's messages.db connection (openDB), as the model objects do. `similarMessages`
// and `messageSubject` refuse the main thread (a debug check): the window would wait for them.
// Errors: a query that cannot run is logged and answers nothing (nullopt or empty).
#include <QList>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tbv {

class SQLiteWrapper;

struct QuickSearchRow {
    qint64 uid = 0;
    QString subject;
    QString sender;     // display name, else the address
    qint64 dateSent = 0; // seconds since 1970
};

class QuickSearch
{
public:
    // path: messages.db.
    explicit QuickSearch(const QString &path);
    ~QuickSearch();
    QuickSearch(const QuickSearch &) = delete;
    QuickSearch &operator=(const QuickSearch &) = delete;

    // Messages whose subject, sender address or sender name holds the text as it stands ("%" and "_"
    // are no wildcards), sorted by subject. Stops early, answering nullopt, once `stop` is set.
    // nullopt when the store cannot be read.
    std::optional<QVector<QuickSearchRow>> run(const QString &text, const std::atomic<bool> *stop = nullptr);
    static const char *sql();

private:
    QString m_path;
    std::unique_ptr<SQLiteWrapper> m_db;
};

namespace ToolboxQueries {
// At most maxCount messages most similar to the message, best first, through the calling thread's
// tokens.db connection; empty when there is none or no store.
QList<qint64> similarMessages(qint64 uid, int maxCount);
// The mailbox's path with its percent escapes decoded; empty when there is no such mailbox.
QString mailboxName(qint64 mailbox);
// The id of the account the mailbox belongs to; nullopt when there is no such mailbox.
std::optional<qint64> mailboxAccount(qint64 mailbox);
// The message's subject; empty when there is no such message.
QString messageSubject(qint64 uid);
} // namespace ToolboxQueries

} // namespace tbv
