/*
 * Turns two property lists into the plain structures behind the rule editor's menus. Both load
 * functions read through readPlist, which returns the parsed value or fills in the reason, and
 * then copy the entries in file order. Missing keys become empty strings, and an empty title in
 * turn makes the entry a separator.
 */
#include "views/rules/RuleDefinitions.h"

#include "core/Log.h"
#include "platform/PropertyList.h"

#include <QFile>
#include <QLocale>
#include <QTime>
#include <QVariantMap>

namespace tbv::views {

namespace {

// error must not be null: it is written on both failures, a file that will not open and data that
// will not parse. Either way the result is nullopt.
std::optional<QVariant> readPlist(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        TBVLogString(*error);
        return std::nullopt;
    }
    QString why;
    auto value = plist::parse(file.readAll(), nullptr, &why);
    if (!value) {
        *error = QStringLiteral("%1: %2").arg(path, why.isEmpty() ? QStringLiteral("not a property list") : why);
        TBVLogString(*error);
    }
    return value;
}

} // namespace

// Titles follow the user's locale while tags do not: hour 17 gets the tag 17 * 100 = 1700, however
// it is written.
QList<MenuChoice> filterTimeMenu()
{
    QList<MenuChoice> menu;
    for (int hour = 0; hour < 24; ++hour)
        menu << MenuChoice{QLocale().toString(QTime(hour, 0), QLocale::ShortFormat), hour * 100};
    return menu;
}

FilterDefinitions FilterDefinitions::load(const QString &path)
{
    FilterDefinitions result;
    const auto value = readPlist(path.isEmpty() ? QStringLiteral(":/rules/RuleEditorFilters.plist") : path, &result.error);
    // The reason is already in result.error; the caller gets it along with empty lists.
    if (!value)
        return result;
    const QVariantMap root = value->toMap();
    for (const QVariant &entry : root.value(QStringLiteral("predicates")).toList()) {
        const QVariantMap m = entry.toMap();
        FilterDefinition d;
        d.description = m.value(QStringLiteral("description")).toString();
        d.tooltip = m.value(QStringLiteral("tooltip")).toString();
        d.key = m.value(QStringLiteral("key")).toString();
        d.groupName = m.value(QStringLiteral("group-name")).toString();
        d.aggregate = m.value(QStringLiteral("aggregate")).toString();
        d.defaultText = m.value(QStringLiteral("default")).toString();
        result.predicates << d;
    }
    // The groups are held in a variable because begin() and end() must refer to the same map.
    const QVariantMap groups = root.value(QStringLiteral("operators")).toMap();
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        QList<OperatorDefinition> ops;
        for (const QVariant &entry : it.value().toMap().value(QStringLiteral("operator-array")).toList()) {
            const QVariantMap m = entry.toMap();
            // Only the exact text "NOT" negates an operator; a missing or different value leaves
            // it plain.
            ops << OperatorDefinition{m.value(QStringLiteral("description")).toString(),
                                      m.value(QStringLiteral("comparison")).toString(),
                                      m.value(QStringLiteral("compound")).toString() == QLatin1String("NOT")};
        }
        result.operators.insert(it.key(), ops);
    }
    return result;
}

// The top level here is an array, unlike the filters' dictionary. A property list of another kind
// gives no actions and sets no error.
ActionDefinitions ActionDefinitions::load(const QString &path)
{
    ActionDefinitions result;
    const auto value = readPlist(path.isEmpty() ? QStringLiteral(":/rules/RuleEditorActions.plist") : path, &result.error);
    if (!value)
        return result;
    for (const QVariant &entry : value->toList()) {
        const QVariantMap m = entry.toMap();
        ActionDefinition d;
        d.actionName = m.value(QStringLiteral("actionName")).toString();
        d.menuItem = m.value(QStringLiteral("menuItem")).toString();
        d.menuStaticText = m.value(QStringLiteral("menuStaticText")).toString();
        // The keys count from 1 and the array from 0: "parameter1" lands in parameter[0].
        for (int i = 0; i < 3; ++i)
            d.parameter[i] = m.value(QStringLiteral("parameter%1").arg(i + 1)).toString();
        d.parameter1FullWidth = m.value(QStringLiteral("parameter1FullWidth")).toBool();
        result.actions << d;
    }
    return result;
}

// The pointer leads into actions and holds only as long as that list is unchanged;
// RuleActionSliceView derives the index from it.
const ActionDefinition *ActionDefinitions::find(const QString &actionName) const
{
    for (const ActionDefinition &d : actions)
        if (!d.isSeparator() && d.actionName == actionName)
            return &d;
    return nullptr;
}

} // namespace tbv::views
