#pragma once
// Worker 3: records each message's words in tokens.db so that similar messages can be found, finds a
// message's likely replies on request ("AutoReplyToMessageNotification"), and, when idle, removes the
// word records of messages that no longer exist.
#include "mailmanager/MailManager.h"

#include "database/Transaction.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>

#include <optional>

namespace tbv {

class MessageAnalyser : public PipelineStage {
public:
    static constexpr int kMaxWords = 300;
    static constexpr int kOrphanBatch = 50;
    // Message rows a step walks: word records are looked for only in the gaps between them, so a
    // step costs what the window holds and the orphans found, not every record of its messages.
    static constexpr int kOrphanWindow = 2000;
    // Idle duties begin this long after the start, a step at each of the worker's time-outs.
    static constexpr double kIdleDelaySeconds = 120;
    static constexpr int kIdleStepMs = 500;

    const char *name() const override { return "BrainAnalyzer"; }
    QString taskLabel() const override;
    void start(StageContext &context) override;
    void reloadSettings(StageContext &context) override;
    Outcome process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox, StageContext &context) override;
    void idle(StageContext &context) override;
    int idleWaitMs(StageContext &context) override;
    void beforeFlush(StageContext &context) override;

    // Words of analyser text: at least 3 characters, accents removed, lower case; the first 300
    // distinct words in text order, each with its full count.
    static QList<QPair<QString, int>> collectWords(const QByteArray &text);
    // One orphan pass step over tokens.db (messages.db attached through a bound parameter): up to
    // kOrphanBatch messages' word records removed, from the cursor on. Returns how many messages'
    // records went; `stop` is asked between messages.
    int removeOrphans(SQLDatabase *tokens, const std::function<bool()> &stop);
    // A commit of the orphan removal failed: the pass comes back to the first id not removed.
    int orphansNotRemoved(const QList<qint64> &ids, int committed);
    bool orphanPassComplete() const { return m_orphanPassComplete; }

    static void getAutoReplyCandidates(MailManager *manager, SQLMessage *message, int maxCount, SQLDatabase *db);

private:
    void showProgress(StageContext &context);
    // The words of the messages scanned since the last commit go to the disk in one commit (each
    // costs it a flush): after this many messages or this long, and before the worker saves the
    // rows' new stage.
    static constexpr int kWordsPerCommit = 500;
    static constexpr qint64 kWordsCommitMs = 1000;
    Transaction &wordsTransaction();
    void commitWords();
    // The next orphans (messages.db attached as msg); moves the cursor, completes the pass.
    QList<qint64> findOrphans(SQLDatabase *tokens);

    bool m_enabled = false;
    SQLDatabase *m_tokens = nullptr;
    std::optional<Transaction> m_words;
    int m_wordsMessages = 0;
    QElapsedTimer m_wordsOpen;
    double m_start = 0;
    qint64 m_orphanCursor = 0;
    bool m_orphanPassComplete = false;
};

} // namespace tbv
