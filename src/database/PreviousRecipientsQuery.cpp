/*
 * Runs recipient-completion lookups on one worker thread, so the thread that asks does no database
 * work. Both ways of asking meet in enqueue(), which posts a job that searches the texts in order
 * and hands one list per text to a callback. find() forwards its list to the main thread, while
 * findWaiting() blocks on a future until the lists arrive or time runs out. The process-wide
 * instance is kept behind a mutex and handed out as a shared pointer, so a caller's copy stays
 * valid after a replacement.
 */
#include "database/PreviousRecipientsQuery.h"

#include "database/DatabaseLog.h"
#include "database/RecipientStore.h"
#include "database/SQLDatabase.h"
#include "platform/MainThread.h"
#include "platform/SerialWorker.h"

#include <QPointer>

#include <future>
#include <mutex>
#include <utility>

namespace tbv {

namespace {

const char *kSource = "database/previousRecipients";

std::mutex s_sharedMutex;
std::shared_ptr<PreviousRecipientsQuery> s_shared;

// A blank text returns before the query, because its pattern would be a bare % and match every
// name.
QList<PreviousRecipient> search(SQLDatabase *db, const QString &text)
{
    QList<PreviousRecipient> rows;
    if (!db || text.trimmed().isEmpty())
        return rows;
    for (const MessageRecipient &r :
         RecipientStore::findRecipientsWithString(text, kAddressSentTo, kAddressNoCompletion, db))
        rows << PreviousRecipient{r.address(), r.comment()};
    tbvDbLog(kSource, "SEARCH RESULT for %s: COUNT=%d\n", qPrintable(text), int(rows.size()));
    return rows;
}

class DatabaseQuery : public PreviousRecipientsQuery {
public:
    ~DatabaseQuery() override { m_worker.stop(); }

    void find(const QString &text, QObject *context, Answer answer) override
    {
        // The QPointer turns null when the context is destroyed. It is tested on the main thread
        // just before the answer runs, not when the worker finishes.
        QPointer<QObject> guard(context);
        enqueue(QStringList{text}, [guard, answer = std::move(answer)](QList<QList<PreviousRecipient>> rows) {
            // Always queued, so that the caller never sees its answer inside find().
            runOnMainThread(
                [guard, answer, rows = rows.value(0)] {
                    if (guard)
                        answer(rows);
                },
                false);
        });
    }

    QList<QList<PreviousRecipient>> findWaiting(const QStringList &texts, std::chrono::milliseconds timeout) override
    {
        // The job shares ownership of the promise because it may finish after the timeout, when
        // this call has already returned; set_value() then still has a live promise to write to.
        auto promise = std::make_shared<std::promise<QList<QList<PreviousRecipient>>>>();
        std::future<QList<QList<PreviousRecipient>>> future = promise->get_future();
        enqueue(texts, [promise](QList<QList<PreviousRecipient>> rows) { promise->set_value(std::move(rows)); });
        if (future.wait_for(timeout) != std::future_status::ready) {
            tbvDbLog(kSource, "previous recipients not answered in time (%d texts)\n", int(texts.size()));
            QList<QList<PreviousRecipient>> none;
            none.resize(texts.size());
            return none;
        }
        return future.get();
    }

private:
    using Done = std::function<void(QList<QList<PreviousRecipient>>)>;

    // done gets as many lists as there are texts, whether or not the search ran. When post()
    // refuses the job, done runs at once on the calling thread.
    void enqueue(const QStringList &texts, Done done)
    {
        // Requests left at the end are answered empty, so that no waiting caller waits in vain.
        auto none = [texts, done] {
            QList<QList<PreviousRecipient>> rows;
            rows.resize(texts.size());
            done(std::move(rows));
        };
        if (!m_worker.post(
            [texts, done] {
                // The thread's connection is opened on first use and kept: each completion
                // request is one query on it.
                SQLDatabase *db = openDB(MessagesDB);
                QList<QList<PreviousRecipient>> rows;
                for (const QString &text : texts)
                    rows << search(db, text);
                if (db)
                    closeDB(db, false);
                done(std::move(rows));
            },
            0, none))
            none();
    }

    SerialWorker m_worker{{.stopRule = SerialWorker::StopRule::Drop, .threadEnds = [] {
                               if (SQLDatabase *db = getDB(MessagesDB))
                                   closeDB(db, true);
                           }}};
};

} // namespace

std::shared_ptr<PreviousRecipientsQuery> PreviousRecipientsQuery::shared()
{
    std::lock_guard lock(s_sharedMutex);
    return s_shared;
}

void PreviousRecipientsQuery::setShared(std::shared_ptr<PreviousRecipientsQuery> query)
{
    // Declared outside the inner block so that it is destroyed after the lock guard.
    std::shared_ptr<PreviousRecipientsQuery> old;
    {
        std::lock_guard lock(s_sharedMutex);
        old = std::exchange(s_shared, std::move(query));
    }
    // The old query's worker is joined here, outside the lock.
}

std::shared_ptr<PreviousRecipientsQuery> makeDatabasePreviousRecipientsQuery()
{
    return std::make_shared<DatabaseQuery>();
}

} // namespace tbv
