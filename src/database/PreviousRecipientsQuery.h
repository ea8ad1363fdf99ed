#pragma once
// The addresses the user has sent mail to, as recipient completion offers them: rows of the address
// table with the sent-to bit and without the excluded-from-completion bit whose address or a word of
// whose name begins with the typed word (two words: both against the name), ranked by the database
// (most recent use in whole weeks, then number of uses, then the address ignoring case).
//
// Threads: the database's own query runs on a worker thread of its own with its own read connection
// to messages.db, so a window never opens a connection on the GUI thread. find() and findWaiting()
// may be called from any thread; find()'s answers run on the main thread.
// Ownership: the process-wide query is shared (shared()); a query's worker is joined when its last
// owner lets it go, after the request it is running.
// Errors: no database, a statement that does not prepare, or an answer that did not come in time
// give an empty list; nothing is thrown or shown.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace tbv {

struct PreviousRecipient {
    QString address; // the bare address
    QString name;    // the display name last seen with it; empty when none
    bool operator==(const PreviousRecipient &) const = default;
};

class PreviousRecipientsQuery {
public:
    using Answer = std::function<void(const QList<PreviousRecipient> &rows)>;

    virtual ~PreviousRecipientsQuery() = default;

    // Asks for the rows matching text (trimmed; one or two words). `answer` runs later on the main
    // thread, never inside this call, and not at all when `context` is gone by then.
    virtual void find(const QString &text, QObject *context, Answer answer) = 0;
    // The rows of each text in order, waiting at most `timeout` for all of them: a caller that must
    // have the answer before it goes on (pasting named addresses). Texts not answered in time get
    // an empty list.
    virtual QList<QList<PreviousRecipient>> findWaiting(const QStringList &texts,
                                                        std::chrono::milliseconds timeout) = 0;

    // The process-wide query (none until the composition root registers one: completion then offers
    // the contacts alone).
    static std::shared_ptr<PreviousRecipientsQuery> shared();
    static void setShared(std::shared_ptr<PreviousRecipientsQuery> query);
};

// The query over messages.db, with its worker thread (started at once).
std::shared_ptr<PreviousRecipientsQuery> makeDatabasePreviousRecipientsQuery();

} // namespace tbv
