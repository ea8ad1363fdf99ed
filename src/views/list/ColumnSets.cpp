/*
 * Works out the order, visibility and widths of list columns as lists of maps, handing back a new
 * list and leaving the caller's set as it was. A saved set is first merged with the columns that
 * exist now; moves and the table's current state are then worked into the result, and two readers
 * answer which columns are active. Entries are matched by identifier, and the position in the list
 * is the column order.
 */
#include "views/list/ColumnSets.h"

#include <QHash>
#include <QVariantMap>

#include <map>

namespace tbv::views {

namespace {
const QString kIdentifier = QStringLiteral("identifier");
const QString kTitle = QStringLiteral("title");
const QString kActive = QStringLiteral("active");
const QString kWidth = QStringLiteral("width");
} // namespace

QVariantList mergeColumnSet(const QVariantList &saved, const QList<LayoutColumn> &layout, const QStringList &defaults)
{
    // Maps an identifier to its index in the saved set; of duplicate entries the last one counts.
    QHash<QString, int> position;
    for (int i = 0; i < saved.size(); ++i)
        position.insert(saved.at(i).toMap().value(kIdentifier).toString(), i);
    // Keys as single-precision floats, compared as numbers.
    std::multimap<float, QVariantMap> filed;
    // Known columns get their saved index as key, new ones the previous key plus 0.01. Saved [a,
    // b] with layout a, x, b gives a=0, x=0.01, b=1, so the result is a, x, b. With nothing saved
    // the keys just rise and the layout order stays.
    float key = 0.0f;
    for (const LayoutColumn &column : layout) {
        QVariantMap entry;
        if (position.contains(column.identifier)) {
            key = float(position.value(column.identifier));
            entry = saved.at(position.value(column.identifier)).toMap();
            if (!entry.contains(kTitle))
                entry.insert(kTitle, column.title);
        } else {
            entry = {{kTitle, column.title}, {kIdentifier, column.identifier},
                     {kActive, defaults.contains(column.identifier)}, {kWidth, column.width}};
            key += 0.01f;
        }
        filed.emplace(QString::asprintf("%f", key).toFloat(), entry);
    }
    QVariantList out;
    for (const auto &[k, entry] : filed)
        out << entry;
    return out;
}

QVariantList moveColumnEntry(const QVariantList &set, const QString &moved, const QString &next)
{
    int movedIndex = -1;
    for (int i = 0; i < set.size(); ++i)
        if (set.at(i).toMap().value(kIdentifier).toString() == moved)
            movedIndex = i;
    if (movedIndex < 0)
        return set;
    // The entry is taken out before next is looked up, so the index found fits the shortened list:
    // moving a before c in [a, b, c] leaves [b, c], finds 1 and gives [b, a, c].
    QVariantList out = set;
    const QVariant entry = out.takeAt(movedIndex);
    int nextIndex = -1;
    for (int i = 0; i < out.size() && !next.isEmpty(); ++i)
        if (out.at(i).toMap().value(kIdentifier).toString() == next)
            nextIndex = i;
    if (nextIndex < 0)
        out.append(entry);
    else
        out.insert(nextIndex, entry);
    return out;
}

QVariantList updatedColumnSet(const QVariantList &set, const QStringList &shown, const QList<double> &shownWidths)
{
    QVariantList out;
    for (const QVariant &v : set) {
        QVariantMap entry = v.toMap();
        const int i = shown.indexOf(entry.value(kIdentifier).toString());
        entry.insert(kActive, i >= 0);
        // A hidden column keeps the width it had, so it comes back as wide as before. shownWidths
        // runs parallel to shown; a column beyond its end keeps its old width too.
        if (i >= 0 && i < shownWidths.size())
            entry.insert(kWidth, shownWidths.at(i));
        out << entry;
    }
    return out;
}

bool columnIsActive(const QVariantList &set, const QString &identifier)
{
    for (const QVariant &v : set) {
        const QVariantMap entry = v.toMap();
        if (entry.value(kIdentifier).toString() == identifier)
            return entry.value(kActive).toBool();
    }
    return false;
}

QStringList activeIdentifiers(const QVariantList &set)
{
    QStringList out;
    for (const QVariant &v : set) {
        const QVariantMap entry = v.toMap();
        if (entry.value(kActive).toBool())
            out << entry.value(kIdentifier).toString();
    }
    return out;
}

} // namespace tbv::views
