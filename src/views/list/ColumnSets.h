#pragma once
// Column sets of the message list: per layout style, one TableColumnState map per column
// ("identifier", "title", "active", "width"), in the order the shown columns appear. Pure functions
// over the sets; the table applies them.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace tbv::views {

struct LayoutColumn {
    QString identifier;
    QString title;
    double width = 0;
};

// Merges a saved set with the table's columns in layout order: known columns keep their saved
// order, a new column follows the known column before it in the layout, entries of columns that no
// longer exist are dropped.
QVariantList mergeColumnSet(const QVariantList &saved, const QList<LayoutColumn> &layout, const QStringList &defaults);
// The set with the entry of moved placed before next's entry (at the end without one); unchanged
// when moved has no entry.
QVariantList moveColumnEntry(const QVariantList &set, const QString &moved, const QString &next);
// The set with "active" and "width" taken from the table.
QVariantList updatedColumnSet(const QVariantList &set, const QStringList &shown, const QList<double> &shownWidths);
bool columnIsActive(const QVariantList &set, const QString &identifier);
QStringList activeIdentifiers(const QVariantList &set);

} // namespace tbv::views
