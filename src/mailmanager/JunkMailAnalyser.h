#pragma once
// Worker 0: rates Inbox mail with the chi-square filter over the junk-analysis text, marks it junk
// (0x80) or not junk (0x100) in the store and on the server, learns the verdict, trains from the
// user's marks, keeps statistics of the user's corrections and switches from training mode (100) to
// active mode (101) once they are good enough. The filter's counts live in training.dat.
#include "bayesian/BayesianFilter.h"
#include "mailmanager/MailManager.h"

#include <QString>
#include <functional>
#include <memory>

namespace tbv {

enum : quint64 {
    kMessageJunkSetByUser = 0x20000,
    kMessageJunkCorrection = 0x40000,
    kMessageJunkStateMask = 0x60180,
};

enum { kJunkTrainingMode = 100, kJunkActiveMode = 101 };

struct JunkStatistics {
    qint64 start = 0;
    qint64 junk = 0;
    qint64 good = 0;
    qint64 falsePositives = 0;
    qint64 falseNegatives = 0;

    QString text() const;
    // False (and nothing changed) unless the text splits into exactly five numbers.
    bool parse(const QString &text);
    bool operator==(const JunkStatistics &) const = default;
};

enum class JunkKind { Ordinary, MarkAsJunk, MarkAsNotJunk, ScanAndClassify, Relearn };
JunkKind junkKindForAction(const QString &action);

enum class JunkFilterCall { None, LearnJunk, LearnGood, RelearnGoodToJunk, RelearnJunkToGood };

struct JunkDecision {
    quint64 flags = 0;
    bool learned = false; // the message was trained or classified (the item may change)
    JunkFilterCall call = JunkFilterCall::None;
};

// The decision tables. previous: the item's previousFlags or the row's flags; rate(): true for junk
// (called only where the table rates); statistics are changed as the table says.
JunkDecision decideJunk(JunkKind kind, quint64 previous, quint64 rowFlags, bool inbox, bool whitelisted,
                        const std::function<bool()> &rate, JunkStatistics &statistics);

// All conditions of the switch to active mode at time now (seconds since 1970).
bool junkTrainingDone(int mode, const JunkStatistics &statistics, qint64 now);

class JunkMailAnalyser : public PipelineStage {
public:
    JunkMailAnalyser();
    ~JunkMailAnalyser() override;

    const char *name() const override { return "SpamAnalyzer"; }
    QString taskLabel() const override;
    void start(StageContext &context) override;
    void reloadSettings(StageContext &context) override;
    Outcome process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox, StageContext &context) override;
    bool flushAfterItem(const MailQueueItem &item, StageContext &context) override;
    void idle(StageContext &context) override;
    void cleanUp(StageContext &context) override;

    // Test and bench hook: every rating's "Spam" probability (-1 when the filter could not classify).
    using ScoreObserver = std::function<void(qint64 uid, float probability)>;
    static void setScoreObserver(ScoreObserver observer);
    // The training file's path in the application-support folder.
    static QString trainingFilePath();

private:
    void readSettings(bool storeDefault);
    void saveTrainingFile(StageContext &context);
    void storeStatistics(StageContext &context);
    void switchToActiveModeIfTrainingDone();

    std::unique_ptr<BayesianFilter> m_filter;
    JunkStatistics m_statistics;
    QVariantMap m_settings;
    bool m_enabled = false;
    bool m_trainingDirty = false;
    static constexpr int kLearnedPerSave = 250;
    int m_learnedSinceSave = 0; // messages that changed the counts since the file was last written
    QString m_trainingPath;
};

} // namespace tbv
