#pragma once
// Worker 4: keeps per account an OSB filter whose corpora are the account's recently used mailboxes
// (autofileCorpus.dat in each mailbox's cache folder), learns messages into the mailbox they are
// filed in, moves their counts when they move, suggests mailboxes on request
// ("AutofilerClassifyMessageNotification") and re-checks old mail when idle.
#include "bayesian/OsbBayesFilter.h"
#include "mailmanager/MailManager.h"

#include <QHash>
#include <QStringList>
#include <memory>
#include <vector>

namespace tbv {

class Tokenizer;

class AutoFilingAnalyser : public PipelineStage {
public:
    static constexpr int kMaxCorpora = 50;
    static constexpr uint32_t kFileVersion = 20071226;
    static constexpr uint32_t kPhraseLength = 5;
    // Messages handled between two writes of the changed corpus files at most.
    static constexpr int kLearnedPerSave = 250;

    const char *name() const override { return "AutofilingAnalyzer"; }
    QString taskLabel() const override;
    void start(StageContext &context) override;
    void reloadSettings(StageContext &context) override;
    Outcome process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox, StageContext &context) override;
    void idle(StageContext &context) override;
    int idleWaitMs(StageContext &context) override;
    // Idle duties begin this long after the start; re-check batches come 41 time-outs of 500 ms apart.
    static constexpr double kIdleDelaySeconds = 120;
    static constexpr double kRecheckPauseSeconds = 20.5;
    void cleanUp(StageContext &context) override;

    // The corpus file of a mailbox (empty for an unknown mailbox).
    static QString corpusFilePath(qint64 mailbox, SQLDatabase *db);

private:
    struct FilterRecord {
        qint64 account = 0;
        std::unique_ptr<OsbBayesFilter> filter;
    };

    bool isExcludedMailbox(SQLMailbox *mailbox, StageContext &context);
    std::optional<CorpusFileInfo> corpusInfo(qint64 mailbox, StageContext &context);
    void initializeFilters(StageContext &context);
    OsbBayesFilter *initializeFilterForAccount(qint64 account, StageContext &context);
    void deleteFilters();
    OsbBayesFilter *filterForAccount(qint64 account);
    std::vector<qint64> otherAccounts(qint64 account) const;
    qint64 accountOfMailbox(qint64 mailbox, StageContext &context);
    void addCorpus(OsbBayesFilter *filter, const CorpusFileInfo &info);

    void learn(Tokenizer &tokenizer, qint64 mailbox, qint64 account, bool check, StageContext &context);
    void unlearn(Tokenizer &tokenizer, qint64 mailbox, qint64 account, StageContext &context);
    void relearn(Tokenizer &tokenizer, qint64 from, qint64 to, StageContext &context);
    bool classify(Tokenizer &tokenizer, SQLMessage *message, const MailQueueItem &item, StageContext &context);
    void addMailbox(qint64 mailbox, StageContext &context);
    void changeMailbox(qint64 mailbox, StageContext &context);
    void writeAllTables(StageContext &context);
    void checkNextMessage(StageContext &context);
    void saveNextMessageToCheck(StageContext &context);

    std::vector<FilterRecord> m_filters;
    bool m_enabled = false;
    bool m_separate = true;
    bool m_tablesChanged = false;
    int m_learnedSinceSave = 0;
    QHash<qint64, QStringList> m_excludedURLs;
    qint64 m_nextMessageToCheck = 0;
    // When the next re-check batch is due (steady seconds; 0 until the idle duties begin): the
    // batches come about 20 s of idleness apart, the worker asleep in between.
    double m_recheckAt = 0;
    double m_start = 0;
    double m_lastPositionSave = 0;
};

} // namespace tbv
