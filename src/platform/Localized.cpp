/*
 * Looks up texts through one replaceable function, with many readers at once and a single writer.
 */
#include "platform/Localized.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tbv {

namespace {
std::shared_mutex g_lock;
LocalizationLookup g_lookup;
} // namespace

void setLocalizationLookup(LocalizationLookup lookup)
{
    std::unique_lock lock(g_lock);
    g_lookup = std::move(lookup);
}

void setLocalizationTable(const QHash<QString, QString> &table)
{
    if (table.isEmpty()) {
        setLocalizationLookup({});
        return;
    }
    auto shared = std::make_shared<const QHash<QString, QString>>(table);
    // A missing key gives a null string and so the default text; an empty translation that is not
    // null is used as it is.
    setLocalizationLookup([shared](const QString &key) { return shared->value(key); });
}

QString localizedString(const QString &key, const QString &defaultText)
{
    // The lookup runs under this lock, so it must not install another lookup itself.
    std::shared_lock lock(g_lock);
    if (g_lookup) {
        QString text = g_lookup(key);
        if (!text.isNull())
            return text;
    }
    return defaultText;
}

} // namespace tbv
