#pragma once
// The user's mail rules, in memory and in "Mail Filters.plist" in the application-support folder.
//
// The file is an XML property list: {version: 1, modifyCount, modifyDate, rules: [RuleDictionary]}.
// In a rule, `predicate` is the condition's canonical text and `actions` a plain array of action
// dictionaries (bodies as HTML, colours as "#AARRGGBB"), so the in-memory rule and the stored one are
// the same dictionary.
//
// What is never lost: a file that cannot be read or parsed is left byte for byte (no rules run, no
// save goes over it); a rule whose predicate does not parse is kept as written, never matches, is
// reported, and is saved back unchanged. So is a rule whose condition asks whether a text contains,
// begins or ends with nothing (saved so before its value was typed): every message meets it, and
// with Move or Delete it would file or delete all new mail.
#include "platform/Predicate.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tbv {

using RuleDictionary = QVariantMap;

namespace RuleKey {
inline const QString id = QStringLiteral("id");
inline const QString name = QStringLiteral("name");
inline const QString active = QStringLiteral("active");
inline const QString canDelete = QStringLiteral("canDelete");
inline const QString defaultJunkMailRule = QStringLiteral("defaultJunkMailRule");
inline const QString trigger = QStringLiteral("trigger");
inline const QString predicate = QStringLiteral("predicate");
inline const QString actions = QStringLiteral("actions");
inline const QString continueProcessing = QStringLiteral("continueProcessing");
} // namespace RuleKey

class TBVRuleManager {
public:
    static constexpr int kVersion = 1;
    static const QString kFileName; // "Mail Filters.plist"
    static const QString kIncoming; // "incoming"

    // How the last read found the file.
    enum class FileState { Missing, Read, Unreadable };
    struct ReadReport {
        FileState state = FileState::Missing;
        QString error;        // why an unreadable file could not be read
        QStringList problems; // kept rules whose predicate does not parse, a version mismatch
        bool wroteDefault = false;
    };

    // Why a stored condition never runs ("" when it may): it is no text that parses, or one of its
    // comparisons has no value to look for.
    static QString conditionProblem(const QVariant &predicate);
    // The condition a rule runs with, or nothing for one that never matches (see conditionProblem).
    static std::optional<Predicate> runnableCondition(const QVariant &predicate);

    // The shared store, made (and its file read) on first use. Holding the pointer keeps the store
    // alive after releaseRuleManager(); the next ruleManager() then makes a new store.
    static std::shared_ptr<TBVRuleManager> ruleManager();
    static void releaseRuleManager();

    // A store over the given folder (empty: the application-support folder); reads the file.
    explicit TBVRuleManager(const QString &folder = {});

    QString filePath() const { return m_path; }

    QVariantList rules() const;
    void setRules(const QVariantList &rules);
    int count() const;
    int modifyCount() const;
    QDateTime modifyDate() const;
    // What the last read of this store found.
    ReadReport lastReadReport() const;

    RuleDictionary ruleAtIndex(int index) const;
    // Merges the given entries into the rule (existing keys overwritten, others kept).
    void setRuleAtIndex(const RuleDictionary &entries, int index);
    bool ruleActiveAtIndex(int index) const;
    void setRuleActiveAtIndex(bool active, int index);
    QString ruleNameAtIndex(int index) const;
    void setRuleNameAtIndex(const QString &name, int index);
    // False for the default junk-mail rule whatever `canDelete` says; a missing key is deletable.
    bool ruleCanDeleteAtIndex(int index) const;
    void setRuleCanDeleteAtIndex(bool canDelete, int index);
    void removeRuleAtIndex(int index);

    // The first rule with that id; -1 / nothing when none has it. Setters on an unknown id do nothing.
    int indexOfRuleWithID(qint64 id) const;
    std::optional<RuleDictionary> ruleDictionaryForID(qint64 id) const;
    // Stores id into the dictionary and replaces the rule with that id in place, or appends it.
    void setRuleDictionaryForID(RuleDictionary rule, qint64 id);
    void setRuleForID(const RuleDictionary &entries, qint64 id);
    bool ruleActiveForID(qint64 id) const;
    void setRuleActiveForID(bool active, qint64 id);
    QString ruleNameForID(qint64 id) const;
    void setRuleNameForID(const QString &name, qint64 id);
    bool ruleCanDeleteForID(qint64 id) const;
    void setRuleCanDeleteForID(bool canDelete, qint64 id);

    // Seconds since 1970, or one more than the last id issued in this process when that is not
    // greater: strictly increasing within a run, even when the clock goes back.
    static qint32 nextUniqueID();
    static void setClockForTesting(std::function<qint64()> secondsSince1970);
    static void resetLastIDForTesting();

    // Appends {id, name, active YES, canDelete YES} overlaid with the template; returns the id.
    qint32 addNewRule(const RuleDictionary &ruleTemplate, const QString &name);

    // Reads the file (a new list, not the store's). No file or a file without rules: the default
    // junk-mail rule is written (under the file lock) and returned. An unreadable file: nothing,
    // and the file is left alone.
    QVariantList readRulesFromDisk(ReadReport *report = nullptr);
    // The active rules of the file; with a trigger, those whose trigger is missing or equal to it.
    QVariantList readActiveRulesFromDisk(const QString &trigger = {}, ReadReport *report = nullptr);
    // Replaces the store's list by the file's rules (unsaved changes are dropped).
    void readFromDisk();
    // Writes the list (canonical predicate texts; unparsable ones as written). Refuses, with the
    // reason, to replace a file that exists but cannot be read as a rule file.
    bool saveToDisk(QString *error = nullptr);

    static RuleDictionary defaultJunkMailRule();
    static RuleDictionary newRuleTemplate();
    // The text of a date in the file ("2026-12-14 19:03:58 +0100") and back.
    static QString dateText(const QDateTime &date);
    static QDateTime dateFromText(const QString &text);
    // The checks of a read on the file's bytes: a dictionary whose `rules`, when present, is an
    // array of dictionaries. False with the reason otherwise.
    static bool parseRuleFile(const QByteArray &bytes, QVariantMap *root, QString *error);

private:
    enum class Parse { Missing, Ok, Unreadable };
    // Under s_fileMutex.
    Parse parseFile(QVariantMap *root, QString *error) const;
    bool writeLocked(const QVariantList &rules, QString *error);

    QString m_path;
    mutable std::mutex m_mutex; // the list, the counter, the date and the report
    QVariantList m_rules;
    int m_modifyCount = 0;
    QDateTime m_modifyDate;
    ReadReport m_lastReport;
};

} // namespace tbv
