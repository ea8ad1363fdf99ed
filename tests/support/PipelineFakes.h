#pragma once
// Fakes of what the pipeline asks of the sessions, and a stage that records what it saw.
#include "mailmanager/MailManager.h"

#include "content/MessageCacheManager.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <mutex>
#include <vector>

namespace tbv::test {

class FakePipelineSessions : public PipelineSessions {
public:
    struct FlagChange {
        qint64 message;
        qint64 flags;
        bool add;
    };
    std::atomic<bool> idling{true};
    std::atomic<int> fetches{0};
    bool hasSession = true;
    // Fetches run at once (with this error) when set; else they stay out for ever.
    std::optional<int> completeFetchesWith;
    std::function<void(const QVariantMap &)> onFetch;

    bool isIdling() override { return idling; }
    bool pushFetch(const QString &, const QVariantMap &parameters, FetchCompletion completion) override
    {
        if (!hasSession)
            return false;
        ++fetches;
        if (onFetch)
            onFetch(parameters);
        if (completeFetchesWith) {
            tbv::Ref<TaskCommand> command = TaskCommand::createWithCommand(QStringLiteral("fetchmessage"), parameters);
            command->setError(*completeFetchesWith);
            completion(command.get());
        }
        return true;
    }
    void updateMessages(const QString &mailboxURL, bool full) override
    {
        std::lock_guard lock(mutex);
        updates << mailboxURL + (full ? QStringLiteral(" full") : QString());
    }
    void changeFlags(qint64 message, const QString &, qint64 flags, bool add) override
    {
        std::lock_guard lock(mutex);
        flagChanges.push_back({message, flags, add});
    }
    QString urlForDefaultMailbox(const QString &, const QString &name) override
    {
        std::lock_guard lock(mutex);
        return defaultMailboxes.value(name);
    }
    QHash<QString, QString> defaultMailboxes;

    std::mutex mutex;
    QStringList updates;
    std::vector<FlagChange> flagChanges;
};

// Hands every item on and records (uid, the row's queue value when seen).
class RecordingStage : public PipelineStage {
public:
    const char *name() const override { return "Recording"; }
    QString taskLabel() const override { return QStringLiteral("recording"); }
    Outcome process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox, StageContext &context) override
    {
        {
            std::lock_guard lock(mutex);
            seen.push_back({item.value(MailQueueKey::msguid).toLongLong(), message ? message->queue() : -1, item,
                            context.manager ? context.manager->countObjectFromQueue(context.index) : 0});
        }
        if (busyMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(busyMs));
        if (park && message && mailbox)
            return context.manager->fetchOnDemand(item, message, mailbox, context, false);
        return Outcome::HandOver;
    }
    bool flushAfterItem(const MailQueueItem &, StageContext &) override { return flushEachItem; }
    void idle(StageContext &) override { ++idles; }
    struct Seen {
        qint64 uid;
        int rowQueue;
        MailQueueItem item;
        // Items left in the stage's queue when this one was taken.
        int waiting;
    };
    std::vector<Seen> snapshot()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
    // Parks each item behind a fetch (through the manager, as a text-fetching stage does).
    std::atomic<bool> park{false};
    // Saves the worker's pool after every item, so pools save records other workers are changing.
    std::atomic<bool> flushEachItem{false};
    int busyMs = 0;
    // Times the worker woke with nothing queued and did its idle duties.
    std::atomic<int> idles{0};
    std::mutex mutex;
    std::vector<Seen> seen;
};

// Puts a message's text into its mailbox's cache folder as the session's fetch would.
inline bool cacheMessageText(qint64 uid, const QString &mailboxURL, const QByteArray &text)
{
    const QString folder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(mailboxURL);
    QDir().mkpath(folder);
    QFile f(folder + QStringLiteral("/%1.f.eml").arg(uid));
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

} // namespace tbv::test
