#pragma once
// Worker 1: evaluates the user's active incoming rules, in order, on each incoming message (and only
// the default junk-mail rule on a message marked junk), and hands the actions of every matching rule
// to the action performer in the item's `actionsToPerform` (a list of action dictionaries). It does
// nothing itself but let the junk and seen marks of matching rules show to later rules.
#include "filters/TBVRuleManager.h"
#include "mailmanager/FilterLog.h"
#include "mailmanager/MailManager.h"
#include "mailmanager/MessageAccessor.h"
#include "platform/Predicate.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tbv {

class RulesAnalyser : public PipelineStage {
public:
    struct Options {
        // The store whose file is read (default: the shared one).
        std::function<std::shared_ptr<TBVRuleManager>()> ruleManager;
        // The filter log's folder (default: the user's log folder).
        QString filterLogDirectory;
        // What the accessors ask outside the message (the text is supplied by the stage).
        MessageAccessor::Environment environment;
    };

    RulesAnalyser() : RulesAnalyser(Options{}) {}
    explicit RulesAnalyser(Options options);

    const char *name() const override { return "RulesAnalyzer"; }
    QString taskLabel() const override;
    void start(StageContext &context) override;
    void reloadSettings(StageContext &context) override;
    Outcome process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox, StageContext &context) override;
    void idle(StageContext &context) override;
    void cleanUp(StageContext &context) override;

    // One rule as held: the dictionary and its condition (none when it does not parse).
    struct HeldRule {
        QVariantMap rule;
        std::optional<Predicate> predicate;
    };
    // Reads the rules again when the store's save counter moved (or none were read yet).
    void refreshRules();
    const std::vector<HeldRule> &heldRules() const { return m_rules; }
    // Holds these rules in place of the file's (tests, `tbvtool rules test`).
    void setRules(const QVariantList &rules);

    // The rules in order on the accessor: temporary marks applied, the matching rules' actions
    // collected, the filter log written when on. A junk mark runs only the default junk-mail rule.
    // `matched` receives the positions of the matching rules in the held list, `problems` the rules
    // whose condition could not be evaluated, with the reason.
    QVariantList evaluateRules(MessageAccessor &accessor, bool junkMark, bool skipDefaultJunkMailRule,
                               QList<int> *matched = nullptr, QStringList *problems = nullptr);

    bool enabled() const { return m_enabled; }
    bool logging() const { return m_logFilter; }
    FilterLog &filterLog() { return m_log; }

private:
    Options m_options;
    bool m_enabled = false;
    bool m_logFilter = false;
    std::vector<HeldRule> m_rules;
    int m_heldModifyCount = 0;
    FilterLog m_log;
};

} // namespace tbv
