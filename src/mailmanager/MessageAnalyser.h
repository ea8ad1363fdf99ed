#pragma once
// Worker 3: records each message's words in tokens.db so that similar messages can be found, finds a
// message's likely replies on request ("AutoReplyToMessageNotification"), and, when idle, removes the
// word records of messages that no longer exist.
#include "mailmanager/MailManager.h"

#include <QHash>
#include <QString>

namespace tbv {

class MessageAnalyser : public PipelineStage {
public:
    static constexpr int kMaxWords = 300;
    static constexpr int kOrphanBatch = 50;

    const char *name() const override { return "BrainAnalyzer"; }
    QString taskLabel() const override;
    void start(StageContext &context) override;
    void reloadSettings(StageContext &context) override;
    Outcome process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox, StageContext &context) override;
    void idle(StageContext &context) override;

    // Words of analyser text: at least 3 characters, accents removed, lower case; the first 300
    // distinct words in text order, each with its full count.
    static QList<QPair<QString, int>> collectWords(const QByteArray &text);
    // One orphan pass step over tokens.db (messages.db attached through a bound parameter). Returns
    // the number of word records' messages removed; `stop` is asked between messages.
    int removeOrphans(SQLDatabase *tokens, const std::function<bool()> &stop);
    // A commit of the orphan removal failed: the pass comes back to the first id not removed.
    int orphansNotRemoved(const QList<qint64> &ids, int committed);
    bool orphanPassComplete() const { return m_orphanPassComplete; }

    static void getAutoReplyCandidates(MailManager *manager, SQLMessage *message, int maxCount, SQLDatabase *db);

private:
    void showProgress(StageContext &context);

    bool m_enabled = false;
    SQLDatabase *m_tokens = nullptr;
    double m_start = 0;
    qint64 m_orphanCursor = 0;
    bool m_orphanPassComplete = false;
};

} // namespace tbv
