#include "filters/TBVRuleManager.h"

#include "core/ApplicationServices.h"
#include "core/Log.h"
#include "platform/Localized.h"
#include "platform/Predicate.h"
#include "platform/ProcessObjects.h"
#include "platform/PropertyList.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <limits>

namespace tbv {

const QString TBVRuleManager::kFileName = QStringLiteral("Mail Filters.plist");
const QString TBVRuleManager::kIncoming = QStringLiteral("incoming");

namespace {

std::mutex s_singletonMutex;
std::shared_ptr<TBVRuleManager> s_ruleManager;
// Every read and write of the rule file, and the counter that follows it.
std::mutex s_fileMutex;

std::mutex s_idMutex;
quint32 s_lastID = 0;
std::function<qint64()> s_clock;

bool boolOf(const QVariant &v, bool missing)
{
    if (!v.isValid())
        return missing;
    if (v.typeId() == QMetaType::QString)
        return v.toString().compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0 ||
               v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || v.toString() == QLatin1String("1");
    return v.toBool();
}

// The stored form of one rule: the predicate text made canonical when it parses.
QVariantMap storedRule(QVariantMap rule)
{
    const QVariant predicate = rule.value(RuleKey::predicate);
    if (predicate.typeId() == QMetaType::QString) {
        if (const auto p = Predicate::parse(predicate.toString()))
            rule.insert(RuleKey::predicate, p->format());
    }
    return rule;
}

// True when a comparison in p looks for an empty text: "contains", "begins with" and "ends with"
// nothing hold for every text.
bool looksForNothing(const Predicate &p)
{
    if (p.kind() != Predicate::Kind::Comparison) {
        const QList<Predicate> parts = p.subpredicates();
        return std::any_of(parts.begin(), parts.end(), looksForNothing);
    }
    const Predicate::Operator op = p.comparisonOperator();
    const bool containment = op == Predicate::Operator::Contains || op == Predicate::Operator::BeginsWith
                             || op == Predicate::Operator::EndsWith;
    const PredicateExpression &value = p.right();
    return containment && value.type == PredicateExpression::Type::Constant && value.value.typeId() == QMetaType::QString
           && value.value.toString().isEmpty();
}

} // namespace

QString TBVRuleManager::conditionProblem(const QVariant &predicate)
{
    if (!predicate.isValid())
        return QString();
    if (predicate.typeId() != QMetaType::QString)
        return QStringLiteral("not a predicate text");
    PredicateError error;
    const std::optional<Predicate> parsed = Predicate::parse(predicate.toString(), &error);
    if (!parsed)
        return QStringLiteral("%1 at %2").arg(error.message).arg(error.position);
    if (looksForNothing(*parsed))
        return QStringLiteral("a comparison has no value to look for");
    return QString();
}

std::optional<Predicate> TBVRuleManager::runnableCondition(const QVariant &predicate)
{
    if (predicate.typeId() != QMetaType::QString || !conditionProblem(predicate).isEmpty())
        return std::nullopt;
    return Predicate::parse(predicate.toString());
}

std::shared_ptr<TBVRuleManager> TBVRuleManager::ruleManager()
{
    std::lock_guard lock(s_singletonMutex);
    if (!s_ruleManager) {
        s_ruleManager = std::make_shared<TBVRuleManager>();
        ProcessObjects::own(&s_ruleManager, &TBVRuleManager::releaseRuleManager);
    }
    return s_ruleManager;
}

void TBVRuleManager::releaseRuleManager()
{
    std::lock_guard lock(s_singletonMutex);
    s_ruleManager.reset();
}

TBVRuleManager::TBVRuleManager(const QString &folder)
{
    const QString dir = folder.isEmpty() ? ApplicationServices::instance().applicationSupportFolder() : folder;
    m_path = QDir(dir).filePath(kFileName);
    m_modifyDate = QDateTime::currentDateTimeUtc();
    readFromDisk();
}

QVariantList TBVRuleManager::rules() const
{
    std::lock_guard lock(m_mutex);
    return m_rules;
}

void TBVRuleManager::setRules(const QVariantList &rules)
{
    std::lock_guard lock(m_mutex);
    m_rules = rules;
}

int TBVRuleManager::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_rules.size());
}

int TBVRuleManager::modifyCount() const
{
    std::lock_guard file(s_fileMutex);
    std::lock_guard lock(m_mutex);
    return m_modifyCount;
}

QDateTime TBVRuleManager::modifyDate() const
{
    std::lock_guard file(s_fileMutex);
    std::lock_guard lock(m_mutex);
    return m_modifyDate;
}

TBVRuleManager::ReadReport TBVRuleManager::lastReadReport() const
{
    std::lock_guard lock(m_mutex);
    return m_lastReport;
}

RuleDictionary TBVRuleManager::ruleAtIndex(int index) const
{
    std::lock_guard lock(m_mutex);
    return m_rules.value(index).toMap();
}

void TBVRuleManager::setRuleAtIndex(const RuleDictionary &entries, int index)
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || index >= m_rules.size())
        return;
    QVariantMap rule = m_rules.at(index).toMap();
    rule.insert(entries);
    m_rules[index] = rule;
}

bool TBVRuleManager::ruleActiveAtIndex(int index) const
{
    return boolOf(ruleAtIndex(index).value(RuleKey::active), false);
}

void TBVRuleManager::setRuleActiveAtIndex(bool active, int index)
{
    setRuleAtIndex({{RuleKey::active, active}}, index);
}

QString TBVRuleManager::ruleNameAtIndex(int index) const
{
    return ruleAtIndex(index).value(RuleKey::name).toString();
}

void TBVRuleManager::setRuleNameAtIndex(const QString &name, int index)
{
    setRuleAtIndex({{RuleKey::name, name}}, index);
}

bool TBVRuleManager::ruleCanDeleteAtIndex(int index) const
{
    const QVariantMap rule = ruleAtIndex(index);
    if (boolOf(rule.value(RuleKey::defaultJunkMailRule), false))
        return false;
    return boolOf(rule.value(RuleKey::canDelete), true);
}

void TBVRuleManager::setRuleCanDeleteAtIndex(bool canDelete, int index)
{
    setRuleAtIndex({{RuleKey::canDelete, canDelete}}, index);
}

void TBVRuleManager::removeRuleAtIndex(int index)
{
    std::lock_guard lock(m_mutex);
    if (index >= 0 && index < m_rules.size())
        m_rules.removeAt(index);
}

int TBVRuleManager::indexOfRuleWithID(qint64 id) const
{
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < m_rules.size(); ++i) {
        const QVariant value = m_rules.at(i).toMap().value(RuleKey::id);
        bool ok = false;
        if (value.toLongLong(&ok) == id && ok)
            return i;
    }
    return -1;
}

std::optional<RuleDictionary> TBVRuleManager::ruleDictionaryForID(qint64 id) const
{
    const int index = indexOfRuleWithID(id);
    if (index < 0)
        return std::nullopt;
    return ruleAtIndex(index);
}

void TBVRuleManager::setRuleDictionaryForID(RuleDictionary rule, qint64 id)
{
    rule.insert(RuleKey::id, id);
    const int index = indexOfRuleWithID(id);
    std::lock_guard lock(m_mutex);
    if (index >= 0 && index < m_rules.size())
        m_rules[index] = rule;
    else
        m_rules.append(rule);
}

void TBVRuleManager::setRuleForID(const RuleDictionary &entries, qint64 id)
{
    const int index = indexOfRuleWithID(id);
    if (index >= 0)
        setRuleAtIndex(entries, index);
}

bool TBVRuleManager::ruleActiveForID(qint64 id) const
{
    const int index = indexOfRuleWithID(id);
    return index >= 0 && ruleActiveAtIndex(index);
}

void TBVRuleManager::setRuleActiveForID(bool active, qint64 id)
{
    setRuleForID({{RuleKey::active, active}}, id);
}

QString TBVRuleManager::ruleNameForID(qint64 id) const
{
    const int index = indexOfRuleWithID(id);
    return index >= 0 ? ruleNameAtIndex(index) : QString();
}

void TBVRuleManager::setRuleNameForID(const QString &name, qint64 id)
{
    setRuleForID({{RuleKey::name, name}}, id);
}

bool TBVRuleManager::ruleCanDeleteForID(qint64 id) const
{
    const int index = indexOfRuleWithID(id);
    return index >= 0 && ruleCanDeleteAtIndex(index);
}

void TBVRuleManager::setRuleCanDeleteForID(bool canDelete, qint64 id)
{
    setRuleForID({{RuleKey::canDelete, canDelete}}, id);
}

qint32 TBVRuleManager::nextUniqueID()
{
    std::lock_guard lock(s_idMutex);
    const qint64 now = s_clock ? s_clock() : QDateTime::currentSecsSinceEpoch();
    quint32 id = quint32(now);
    if (id <= s_lastID)
        id = s_lastID + 1;
    s_lastID = id;
    return qint32(id);
}

void TBVRuleManager::setClockForTesting(std::function<qint64()> secondsSince1970)
{
    std::lock_guard lock(s_idMutex);
    s_clock = std::move(secondsSince1970);
}

void TBVRuleManager::resetLastIDForTesting()
{
    std::lock_guard lock(s_idMutex);
    s_lastID = 0;
}

qint32 TBVRuleManager::addNewRule(const RuleDictionary &ruleTemplate, const QString &name)
{
    {
        // Another process (a second run of the tool within the same second) may have issued the
        // same id: a new rule's id is above every id in the list.
        qint64 highest = 0;
        {
            std::lock_guard lock(m_mutex);
            for (const QVariant &existing : m_rules)
                highest = std::max(highest, existing.toMap().value(RuleKey::id).toLongLong());
        }
        std::lock_guard lock(s_idMutex);
        if (highest > 0 && highest <= qint64(std::numeric_limits<quint32>::max()))
            s_lastID = std::max(s_lastID, quint32(highest));
    }
    const qint32 id = nextUniqueID();
    QVariantMap rule{{RuleKey::id, qint64(id)}, {RuleKey::name, name}, {RuleKey::active, true}, {RuleKey::canDelete, true}};
    rule.insert(ruleTemplate);
    std::lock_guard lock(m_mutex);
    m_rules.append(rule);
    return id;
}

RuleDictionary TBVRuleManager::defaultJunkMailRule()
{
    return {
        {RuleKey::name, L("localizedJunkMailRuleString", "Junk Mail Filter")},
        {RuleKey::trigger, kIncoming},
        {RuleKey::predicate, QStringLiteral("isJunk == 1")},
        {RuleKey::actions, QVariantList{QVariantMap{{QStringLiteral("action"), QStringLiteral("moveJunkOut")}}}},
        {RuleKey::continueProcessing, false},
        {RuleKey::defaultJunkMailRule, true},
        {RuleKey::canDelete, false},
    };
}

RuleDictionary TBVRuleManager::newRuleTemplate()
{
    return {
        {RuleKey::trigger, kIncoming},
        {RuleKey::predicate, QStringLiteral("sender CONTAINS[cd] \"\"")},
        {RuleKey::actions, QVariantList{QVariantMap{{QStringLiteral("action"), QStringLiteral("moveTo")},
                                                    {QStringLiteral("destination"), QString()}}}},
        {RuleKey::continueProcessing, true},
    };
}

QString TBVRuleManager::dateText(const QDateTime &date)
{
    const QDateTime local = date.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" %1%2%3")
               .arg(QChar(offset < 0 ? u'-' : u'+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QDateTime TBVRuleManager::dateFromText(const QString &text)
{
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 3 || parts.at(2).size() != 5)
        return {};
    // Built with its own offset: no local-time conversion (and its process-wide zone state) on read.
    const QDate day = QDate::fromString(parts.at(0), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(parts.at(1), QStringLiteral("HH:mm:ss"));
    bool okH = false, okM = false;
    const int hours = parts.at(2).mid(1, 2).toInt(&okH);
    const int mins = parts.at(2).mid(3, 2).toInt(&okM);
    if (!day.isValid() || !time.isValid() || !okH || !okM || (parts.at(2).at(0) != u'+' && parts.at(2).at(0) != u'-'))
        return {};
    const int offset = (hours * 3600 + mins * 60) * (parts.at(2).at(0) == u'-' ? -1 : 1);
    return QDateTime(day, time, QTimeZone(offset));
}

TBVRuleManager::Parse TBVRuleManager::parseFile(QVariantMap *root, QString *error) const
{
    QFile file(m_path);
    if (!file.exists())
        return Parse::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return Parse::Unreadable;
    }
    return parseRuleFile(file.readAll(), root, error) ? Parse::Ok : Parse::Unreadable;
}

bool TBVRuleManager::parseRuleFile(const QByteArray &bytes, QVariantMap *root, QString *error)
{
    QString parseError;
    const auto value = plist::parse(bytes, nullptr, &parseError);
    if (!value || value->typeId() != QMetaType::QVariantMap) {
        *error = value ? QStringLiteral("the root is not a dictionary") : parseError;
        if (error->isEmpty())
            *error = QStringLiteral("not a property list");
        return false;
    }
    *root = value->toMap();
    const QVariant rules = root->value(QStringLiteral("rules"));
    if (rules.isValid() && rules.typeId() != QMetaType::QVariantList) {
        *error = QStringLiteral("\"rules\" is not an array");
        return false;
    }
    for (const QVariant &rule : rules.toList())
        if (rule.typeId() != QMetaType::QVariantMap) {
            *error = QStringLiteral("a rule is not a dictionary");
            return false;
        }
    return true;
}

QVariantList TBVRuleManager::readRulesFromDisk(ReadReport *reportOut)
{
    ReadReport report;
    QVariantList result;
    {
        std::lock_guard file(s_fileMutex);
        QVariantMap root;
        QString error;
        const Parse parse = parseFile(&root, &error);
        if (parse == Parse::Unreadable) {
            TBVLogString(QStringLiteral("rules readRulesFromDisk error: %1").arg(error));
            report.state = FileState::Unreadable;
            report.error = error;
        } else if (parse == Parse::Missing) {
            TBVLogString(QStringLiteral("rules readRulesFromDisk error: %1 does not exist").arg(m_path));
            report.state = FileState::Missing;
        } else {
            report.state = FileState::Read;
            const qint64 version = root.value(QStringLiteral("version")).toLongLong();
            if (version != kVersion) {
                TBVLog("rules format error: %lld instead of %d", version, kVersion);
                report.problems << QStringLiteral("rules format error: %1 instead of %2").arg(version).arg(kVersion);
            }
            for (const QVariant &value : root.value(QStringLiteral("rules")).toList()) {
                const QVariantMap rule = value.toMap();
                if (const QString why = conditionProblem(rule.value(RuleKey::predicate)); !why.isEmpty()) {
                    const QString line = QStringLiteral("rule \"%1\" (id %2): the condition is kept but never matches: %3")
                                             .arg(rule.value(RuleKey::name).toString(), rule.value(RuleKey::id).toString(), why);
                    TBVLogString(line);
                    report.problems << line;
                }
                result << rule;
            }
            std::lock_guard lock(m_mutex);
            m_modifyCount = int(root.value(QStringLiteral("modifyCount")).toLongLong());
            const QDateTime date = dateFromText(root.value(QStringLiteral("modifyDate")).toString());
            m_modifyDate = date.isValid() ? date : QDateTime::currentDateTimeUtc();
        }
        if (report.state != FileState::Unreadable && result.isEmpty()) {
            // First start, or a file without rules: the default rule, made and written under the
            // file lock so that no other reader sees the file in between.
            QVariantMap rule{{RuleKey::id, qint64(nextUniqueID())}, {RuleKey::name, QString()},
                             {RuleKey::active, true}, {RuleKey::canDelete, true}};
            rule.insert(defaultJunkMailRule());
            const QVariantList rules{rule};
            {
                std::lock_guard lock(m_mutex);
                m_rules = rules;
            }
            QString writeError;
            report.wroteDefault = writeLocked(rules, &writeError);
            result = rules;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_lastReport = report;
    }
    if (reportOut)
        *reportOut = report;
    return result;
}

QVariantList TBVRuleManager::readActiveRulesFromDisk(const QString &trigger, ReadReport *report)
{
    QVariantList active;
    for (const QVariant &value : readRulesFromDisk(report)) {
        const QVariantMap rule = value.toMap();
        if (!boolOf(rule.value(RuleKey::active), false))
            continue;
        if (!trigger.isEmpty() && rule.contains(RuleKey::trigger) && rule.value(RuleKey::trigger).toString() != trigger)
            continue;
        active << rule;
    }
    return active;
}

void TBVRuleManager::readFromDisk()
{
    const QVariantList rules = readRulesFromDisk();
    setRules(rules);
}

bool TBVRuleManager::saveToDisk(QString *error)
{
    std::lock_guard file(s_fileMutex);
    QVariantMap root;
    QString readError;
    if (parseFile(&root, &readError) == Parse::Unreadable) {
        const QString why = QStringLiteral("rules saveToDisk error: %1 cannot be read (%2); it is left as it is")
                                .arg(m_path, readError);
        TBVLogString(why);
        if (error)
            *error = why;
        // As with any failed save the counter keeps its step, so readers look at the file again.
        std::lock_guard lock(m_mutex);
        ++m_modifyCount;
        return false;
    }
    return writeLocked(rules(), error);
}

bool TBVRuleManager::writeLocked(const QVariantList &rules, QString *error)
{
    QVariantList stored;
    for (const QVariant &rule : rules)
        stored << storedRule(rule.toMap());
    int count;
    QDateTime date;
    {
        std::lock_guard lock(m_mutex);
        count = ++m_modifyCount;
        m_modifyDate = QDateTime::currentDateTimeUtc();
        date = m_modifyDate;
    }
    const QVariantMap root{{QStringLiteral("version"), qint64(kVersion)},
                           {QStringLiteral("modifyCount"), qint64(count)},
                           {QStringLiteral("modifyDate"), dateText(date)},
                           {QStringLiteral("rules"), stored}};
    QString serialiseError;
    const QByteArray xml = plist::toXml(root, &serialiseError);
    QString why;
    if (xml.isEmpty()) {
        why = QStringLiteral("rules saveToDisk error: %1").arg(serialiseError);
    } else {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        if (const QString reason = replaceFileContents(m_path, xml); !reason.isEmpty())
            why = QStringLiteral("rules saveToDisk error: %1: %2").arg(m_path, reason);
    }
    if (why.isEmpty())
        return true;
    TBVLogString(why);
    if (error)
        *error = why;
    return false;
}

} // namespace tbv
