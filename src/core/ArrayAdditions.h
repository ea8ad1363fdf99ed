#pragma once
// Helpers on lists, and the string form of sort descriptors ("1,date,compare:") in which the
// message list keeps its sort orders.
#include "platform/SortDescriptor.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tbv {

// Calls fn on every element in order; each returns a list; the result is their concatenation.
template <class T, class Fn> auto makeObjectsPerformSelectorWithArrayResults(const QList<T> &list, Fn fn)
{
    decltype(fn(list.first())) all;
    for (const T &element : list)
        all += fn(element);
    return all;
}

// The value fn gives for every element, in order.
template <class T, class Fn> auto makeObjectsPerformSelectorWithResults(const QList<T> &list, Fn fn)
{
    QList<decltype(fn(list.first()))> values;
    values.reserve(list.size());
    for (const T &element : list)
        values.append(fn(element));
    return values;
}

// "ascending(1 or 0),key,selector".
QString StringFromSortDescriptor(const SortDescriptor &descriptor);
// Exactly three parts are required; ascending when the first part's integer value is above 0.
std::optional<SortDescriptor> SortDescriptorFromString(const QString &s);
QStringList StringArrayFromSortDescriptorArray(const QList<SortDescriptor> &descriptors);
// Strings that do not parse are left out.
QList<SortDescriptor> SortDescriptorArrayFromStringArray(const QStringList &strings);

} // namespace tbv
