#pragma once
// Worker 2 of the pipeline: carries out the actions that the rules collected for a message, in the
// fixed order of ActionOrder. Marks, tags, colours, suggestions, sender lists, sounds, saves and
// deferrals happen at once; answers go out through the shared outgoing pool; moves, copies and
// deletions wait in pools that are sent in batches (every 20 s while items keep coming, at once when
// the queue runs dry). A message leaves this stage only once the sessions have done its pooled work,
// so that a restart never finds a row past this stage whose move was lost. A rule that changed the
// junk state sends the message back to the junk filter to be learnt.
#include "mailmanager/ActionServices.h"
#include "mailmanager/MailManager.h"
#include "mailmanager/RuleReplies.h"
#include "mailmanager/SmtpSessionPool.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>

#include <functional>
#include <memory>

namespace tbv {

class ActionPerformer : public PipelineStage {
public:
    struct Options {
        std::shared_ptr<ActionServices> services;
        std::shared_ptr<SmtpSessionPool> smtpPool; // made when not given
        // Local time of the deferrals and seconds since 1970 of the sounds and answers; tests inject them.
        std::function<QDateTime()> localNow;
        // Longest wait for answers before "deleteImmediately" (ends at shutdown too).
        int sendWaitMs = 120000;
        // Seconds between pool flushes while items keep coming.
        double poolFlushSeconds = 20;
    };
    // The item key of the marker that a pooled command ended (internal to this stage).
    static const QString kPoolDoneKey;
    // Posted on the main thread for each message whose pooled work (a move, copy or deletion) failed:
    // {"message": row id, "subject", "failure": what failed and the server's words, "attempt",
    // "attempts": how many runs try it, "final": true once it is given up}. Until then the row keeps
    // this stage's value and is tried again by the next run (not by this one).
    static const QString kFailedNotification;
    static constexpr int kAttempts = 3;

    explicit ActionPerformer(Options options);
    ~ActionPerformer() override;

    const char *name() const override { return "ActionPerformer"; }
    QString taskLabel() const override;
    void start(StageContext &context) override;
    Outcome process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox, StageContext &context) override;
    void idle(StageContext &context) override;
    // Rows waiting for their pooled work still carry this stage's value; they are not lost.
    bool recoveryAllowed(StageContext &context) override;
    QSet<qint64> heldBack() const override { return m_failedThisRun; }
    int recoveryQueue(int own) const override { Q_UNUSED(own); return 1; }
    void cleanUp(StageContext &context) override;

    // Sends and empties the pools (tests call it through idle).
    void flushPools(StageContext &context);
    const std::shared_ptr<SmtpSessionPool> &smtpPool() const { return m_options.smtpPool; }

private:
    struct Failure {
        QString what;    // "move to URL", ...
        QString reason;  // the session's words
        QString copyURL; // a failed copy's destination: made again on the next attempt
    };
    struct Waiting {
        MailQueueItem item;
        QList<Failure> failures;
        bool junkChanged = false;
        bool deleted = false; // "deleteImmediately": nothing follows
        int outstanding = 0;
        bool sent = false; // its pools have been flushed
    };
    struct RunState {
        bool junkChanged = false;
        bool firstFilingSuggestion = true;
        bool firstTemplateSuggestion = true;
        bool pooled = false;
        bool deleted = false;
        QList<sessions::TaskCommandRef> sends;
    };

    Outcome performActions(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox, StageContext &context);
    // false ends the list ("deleteImmediately").
    bool perform(const QVariantMap &action, SQLMessage *message, SQLMailbox *mailbox, StageContext &context,
                 RunState &state);
    Outcome finish(MailQueueItem &item, SQLMessage *message, bool junkChanged, StageContext &context);
    Outcome poolDone(MailQueueItem &item, SQLMessage *message, StageContext &context);
    // The pooled work of a message failed: recorded with the message and reported; false while the
    // message is to be tried again (it stays), true when it is given up and goes on.
    bool pooledWorkFailed(const Waiting &waiting, SQLMessage *message, StageContext &context);
    void changeFlag(SQLMessage *message, SQLMailbox *mailbox, quint64 flag, bool add, StageContext &context);
    QString destinationURL(const QString &destination, SQLMailbox *mailbox, StageContext &context);
    void playSound(const QString &sound, StageContext &context);
    void saveRaw(SQLMessage *message, const QString &folder);
    void saveAttachments(SQLMessage *message, const QString &folder);
    void waitForSends(const QList<sessions::TaskCommandRef> &sends, StageContext &context);
    void pooled(QMap<QString, QList<qint64>> &pool, const QString &url, qint64 row, RunState &state);
    QDateTime localNow() const;

    Options m_options;
    QMap<QString, QList<qint64>> m_movePool;
    QMap<QString, QList<qint64>> m_copyPool;
    QMap<QString, QList<qint64>> m_deletePool;
    QHash<qint64, Waiting> m_waiting;
    QSet<qint64> m_failedThisRun; // left for the next run, not this run's recovery check
    QHash<QString, qint64> m_soundTimes;
    double m_lastPoolFlush = 0;
};

} // namespace tbv
