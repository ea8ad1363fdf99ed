#include "database/PreviousRecipientsQuery.h"

#include "database/DatabaseLog.h"
#include "database/MessageRecipient.h"
#include "database/SQLDatabase.h"
#include "platform/MainThread.h"

#include <QPointer>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace tbv {

namespace {

const char *kSource = "database/previousRecipients";

std::mutex s_sharedMutex;
std::shared_ptr<PreviousRecipientsQuery> s_shared;

QList<PreviousRecipient> search(SQLDatabase *db, const QString &text)
{
    QList<PreviousRecipient> rows;
    if (!db || text.trimmed().isEmpty())
        return rows;
    for (const MessageRecipient &r :
         MessageRecipient::findRecipientsWithString(text, kAddressSentTo, kAddressNoCompletion, db))
        rows << PreviousRecipient{r.address(), r.comment()};
    tbvDbLog(kSource, "SEARCH RESULT for %s: COUNT=%d\n", qPrintable(text), int(rows.size()));
    return rows;
}

class DatabaseQuery : public PreviousRecipientsQuery {
public:
    DatabaseQuery() : m_worker([this] { run(); }) {}

    ~DatabaseQuery() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_worker.join();
    }

    void find(const QString &text, QObject *context, Answer answer) override
    {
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
    struct Job {
        QStringList texts;
        std::function<void(QList<QList<PreviousRecipient>>)> done;
    };

    void enqueue(const QStringList &texts, std::function<void(QList<QList<PreviousRecipient>>)> done)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(Job{texts, std::move(done)});
        }
        m_wake.notify_one();
    }

    void run()
    {
        SQLDatabase *db = nullptr;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_stop)
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Opened on first use and kept: each completion request is one query on it.
            if (!db)
                db = openDB(MessagesDB);
            QList<QList<PreviousRecipient>> rows;
            for (const QString &text : job.texts)
                rows << search(db, text);
            job.done(std::move(rows));
        }
        // Requests left at the end are answered empty, so that no waiting caller waits in vain.
        std::deque<Job> left;
        {
            std::lock_guard lock(m_mutex);
            left.swap(m_jobs);
        }
        for (Job &job : left) {
            QList<QList<PreviousRecipient>> none;
            none.resize(job.texts.size());
            job.done(std::move(none));
        }
        if (db)
            closeDB(db, true);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stop = false;
    std::thread m_worker; // last: it starts once the members above exist
};

} // namespace

std::shared_ptr<PreviousRecipientsQuery> PreviousRecipientsQuery::shared()
{
    std::lock_guard lock(s_sharedMutex);
    return s_shared;
}

void PreviousRecipientsQuery::setShared(std::shared_ptr<PreviousRecipientsQuery> query)
{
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
