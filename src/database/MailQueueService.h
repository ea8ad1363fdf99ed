#pragma once
// What the store asks of the processing pipeline: queueing work for its workers. The pipeline's mail
// manager implements this and registers itself at start-up; tests register a recording fake.
#include <QString>
#include <QVariantMap>
#include <memory>

namespace tbv {

class MailQueueService {
public:
    virtual ~MailQueueService() = default;

    // The value a message row's queue column holds for worker stage 0 to 5 (junk filter, rules,
    // actions, message analyser, auto-filer, done).
    static int queueID(int index);

    // Appends {parameters..., "msguid": uid} to worker `queue` (0 to 4; others are ignored), at the
    // head with forceAhead.
    virtual void addMessage(qint64 uid, int queue, const QVariantMap &parameters, bool forceAhead = false) = 0;
    // Drops every queued item of `queue` whose "action" equals `action` ignoring case.
    virtual void removeMessagesWithAction(const QString &action, int queue) = 0;

    // The registered mail manager; null before start-up and after shut-down, when callers drop
    // their requests.
    static std::shared_ptr<MailQueueService> defaultMailManager();
    static void setDefaultMailManager(std::shared_ptr<MailQueueService> manager);
};

} // namespace tbv
