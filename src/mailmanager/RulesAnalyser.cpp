/*
 * Runs the incoming-mail rules over one queued message at a time and leaves the actions of the
 * matching rules in the queue item for a later stage. process rereads the rules when the store has
 * changed, gets the message text through the cache and passes an accessor to evaluateRules, which
 * walks the rules in order. The switches it depends on are read by start and reloadSettings. Where
 * the stage cannot judge a message, it hands it over without actions.
 */
#include "mailmanager/RulesAnalyser.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "core/Log.h"
#include "core/MessageRepresentation.h"
#include "core/Task.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"

namespace tbv {

namespace {

const QString kSettingsKey = QStringLiteral("rules");
const QString kIncomingMessageCheck = QStringLiteral("incomingMessageCheck");

// The fallback applies only when the key is absent: a rule without an "active" entry does not run,
// while one without a "continueProcessing" entry lets later rules run.
bool flag(const QVariantMap &rule, const QString &key, bool missing)
{
    const QVariant v = rule.value(key);
    return v.isValid() ? UserDefaults::toBool(v) : missing;
}

} // namespace

// The log takes its directory from m_options, not from the moved-from parameter, so m_options must
// be declared before m_log in the class.
RulesAnalyser::RulesAnalyser(Options options)
    : m_options(std::move(options)), m_log(m_options.filterLogDirectory)
{
    if (!m_options.ruleManager)
        m_options.ruleManager = [] { return TBVRuleManager::ruleManager(); };
}

QString RulesAnalyser::taskLabel() const
{
    return L("rulesAnalyzerLabel", "Message filter");
}

void RulesAnalyser::start(StageContext &context)
{
    TBVLog("++++++ RulesAnalyzer Worker thread started: %s", "rules");
    UserDefaults &defaults = UserDefaults::standard();
    // The defaults are written only when the whole entry is missing, so a choice already stored is
    // never overwritten.
    if (!defaults.contains(kSettingsKey))
        defaults.setObject(kSettingsKey, QVariantMap{{QStringLiteral("enable"), true}, {QStringLiteral("logFilter"), false}});
    reloadSettings(context);
}

void RulesAnalyser::reloadSettings(StageContext &)
{
    const QVariantMap settings = UserDefaults::standard().dictionary(kSettingsKey);
    m_enabled = UserDefaults::toBool(settings.value(QStringLiteral("enable")));
    m_logFilter = UserDefaults::toBool(settings.value(QStringLiteral("logFilter")));
}

// Conditions are prepared once here rather than for each message. A rule without a runnable
// condition keeps its place, so the positions that evaluateRules reports match the list passed in.
void RulesAnalyser::setRules(const QVariantList &rules)
{
    m_rules.clear();
    for (const QVariant &value : rules) {
        HeldRule held{value.toMap(), std::nullopt};
        held.predicate = TBVRuleManager::runnableCondition(held.rule.value(RuleKey::predicate));
        m_rules.push_back(std::move(held));
    }
}

// Rereads the file only when the store's modify count differs from the one held. Without a store,
// the rules already held stay in use.
void RulesAnalyser::refreshRules()
{
    // The store is held while it is read, so the editor dropping it cannot free it under us.
    const std::shared_ptr<TBVRuleManager> store = m_options.ruleManager();
    if (!store)
        return;
    const int count = store->modifyCount();
    // A held count of 0 stands for "not read successfully" and always leads to a new read.
    if (m_heldModifyCount != 0 && m_heldModifyCount == count)
        return;
    TBVRuleManager::ReadReport report;
    const QVariantList rules = store->readRulesFromDisk(&report);
    for (const QString &problem : report.problems)
        TBVLogString(problem);
    setRules(rules);
    // An unreadable file runs no rules and is looked at again with the next message.
    m_heldModifyCount = report.state == TBVRuleManager::FileState::Unreadable ? 0 : store->modifyCount();
}

// Returns the actions of all matching rules in rule order. matched and problems may be null;
// positions in matched count every held rule, including those passed over.
QVariantList RulesAnalyser::evaluateRules(MessageAccessor &accessor, bool junkMark, bool skipDefaultJunkMailRule,
                                          QList<int> *matched, QStringList *problems)
{
    QVariantList actions;
    QString accountName;
    bool accountKnown = false;
    for (size_t position = 0; position < m_rules.size(); ++position) {
        const HeldRule &held = m_rules[position];
        const QVariantMap &rule = held.rule;
        if (!flag(rule, RuleKey::active, false) || rule.value(RuleKey::trigger).toString() != TBVRuleManager::kIncoming)
            continue;
        const bool isDefaultJunk = flag(rule, RuleKey::defaultJunkMailRule, false);
        // Marking as junk runs the default junk rules and no others. Otherwise all rules take
        // part, except the default junk ones when the caller asks to skip them.
        if (junkMark ? !isDefaultJunk : (isDefaultJunk && skipDefaultJunkMailRule))
            continue;
        if (!held.predicate)
            continue;
        const Predicate::Result result = held.predicate->evaluate(accessor);
        // A condition that fails counts as no match: the error is reported and the next rule still
        // gets its turn.
        if (!result.ok()) {
            TBVLogString(QStringLiteral("###Predicate exception: %1").arg(result.error));
            if (problems)
                problems->append(QStringLiteral("rule \"%1\": %2").arg(rule.value(RuleKey::name).toString(), result.error));
            continue;
        }
        if (!result.value)
            continue;
        TBVLogString(QStringLiteral("RULES FILTER GOT AN HIT: [%1]").arg(rule.value(RuleKey::name).toString()));
        if (matched)
            matched->append(int(position));
        const QVariantList ruleActions = rule.value(RuleKey::actions).toList();
        for (const QVariant &action : ruleActions) {
            QVariantMap entry = action.toMap();
            // The accessor is shared by the whole loop, so it is told of each action as the rule
            // matches, before later conditions are evaluated.
            accessor.applyTemporaryMark(entry.value(QStringLiteral("action")).toString());
            // The action stage knows the rule by its id: one answer per sender and rule a day, and
            // each send recorded once.
            if (rule.contains(RuleKey::id) && !entry.contains(QStringLiteral("ruleID")))
                entry.insert(QStringLiteral("ruleID"), rule.value(RuleKey::id));
            actions << entry;
        }
        if (m_logFilter) {
            // The name is looked up at the first logged match and then reused; accountKnown is set
            // even when the lookup finds nothing, so it is not repeated.
            if (!accountKnown) {
                bool known = false;
                accountName = accessor.valueForKeyPath(QStringLiteral("accountName"), &known).toString();
                accountKnown = true;
            }
            m_log.logRule(rule, accessor.message(), accountName);
        }
        // Reached only after a match, so a rule that did not match never stops the ones behind it.
        if (!flag(rule, RuleKey::continueProcessing, true))
            break;
    }
    return actions;
}

PipelineStage::Outcome RulesAnalyser::process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox,
                                              StageContext &context)
{
    if (!m_enabled || !message || !mailbox)
        return Outcome::HandOver;
    QString action = item.value(MailQueueKey::action).toString();
    if (action.isEmpty())
        action = kIncomingMessageCheck;
    TBVLogString(QStringLiteral("************************** Rules Analyzer, action=%1").arg(action));
    refreshRules();
    const bool junkMark = action == QLatin1String("markAsJunk");
    // An item without an action counts as an incoming check, but it must also carry the incoming
    // flag; any other action passes through with no rules run.
    const bool incomingCheck = action == kIncomingMessageCheck && UserDefaults::toBool(item.value(MailQueueKey::incoming));
    // Actions of an earlier pass never travel on.
    item.remove(MailQueueKey::actionsToPerform);
    if (!junkMark && !incomingCheck)
        return Outcome::HandOver;

    if (context.task)
        context.task->setStatus(L("filteringLabel", "filtering message"));
    std::shared_ptr<MessageCache> cache = MessageCacheManager::defaultMessageCache()->messageCacheForMessage(
        message->uid(), mailbox->url().toString(), message->fileName());
    if (!cache)
        return Outcome::HandOver;
    const int result = cache->fetchMessageForRepresentationType(RepText, message->remoteID(), QString(), nullptr);
    // The text is not in the cache yet, so the manager's fetch decides the outcome and no rule has
    // run. Any other non-zero result passes the message on unfiltered.
    if (result == MessageCacheNeedsStream)
        return context.manager->fetchOnDemand(item, message, mailbox, context, false);
    if (result != 0)
        return Outcome::HandOver;

    MessageAccessor::Environment environment = m_options.environment;
    // The text is emitted only when the accessor calls this. The lambda holds the cache by shared
    // pointer, so it stays alive for as long as the callback does.
    environment.content = [cache]() -> std::optional<QString> {
        QByteArray text;
        if (cache->emitMessageAs(EmitFormatText, QString(), &text) != 0)
            return std::nullopt;
        return QString::fromUtf8(text);
    };
    MessageAccessor accessor(tbv::Ref<SQLMessage>(message), tbv::Ref<SQLMailbox>(mailbox), std::move(environment));
    const QVariantList actions =
        evaluateRules(accessor, junkMark, UserDefaults::toBool(item.value(MailQueueKey::skipDefaultJunkMailRule)));
    m_log.close();
    // The key was removed above, so its absence tells the later stage that there is nothing to
    // perform.
    if (!actions.isEmpty())
        item.insert(MailQueueKey::actionsToPerform, actions);
    return Outcome::HandOver;
}

void RulesAnalyser::idle(StageContext &)
{
    // Nothing is being filtered now, so the log file need not stay open between messages.
    m_log.close();
}

void RulesAnalyser::cleanUp(StageContext &)
{
    TBVLog("RulesAnalyzer Worker thread cleanup handler called");
    m_log.close();
}

} // namespace tbv
