/*
 * Converts sort descriptors to comma-separated strings and back, singly or as lists. The list
 * functions call the single ones and keep the order.
 */
#include "core/ArrayAdditions.h"

namespace tbv {

QString StringFromSortDescriptor(const SortDescriptor &descriptor)
{
    return QStringLiteral("%1,%2,%3")
        .arg(descriptor.ascending ? QStringLiteral("1") : QStringLiteral("0"), descriptor.key, descriptor.selector);
}

std::optional<SortDescriptor> SortDescriptorFromString(const QString &s)
{
    // Nothing escapes a comma, so a key or selector that holds one gives more than three parts and
    // does not read back. "1,date,compare:" gives key "date", ascending, selector "compare:".
    const QStringList parts = s.split(QLatin1Char(','));
    if (parts.size() != 3)
        return std::nullopt;
    return SortDescriptor{parts[1], parts[0].trimmed().toInt() > 0, parts[2]};
}

QStringList StringArrayFromSortDescriptorArray(const QList<SortDescriptor> &descriptors)
{
    QStringList strings;
    for (const SortDescriptor &descriptor : descriptors)
        strings << StringFromSortDescriptor(descriptor);
    return strings;
}

QList<SortDescriptor> SortDescriptorArrayFromStringArray(const QStringList &strings)
{
    QList<SortDescriptor> descriptors;
    for (const QString &s : strings) {
        if (auto descriptor = SortDescriptorFromString(s))
            descriptors << *descriptor;
    }
    return descriptors;
}

} // namespace tbv
