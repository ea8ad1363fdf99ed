#pragma once
// Localized strings: L("key", "Default text") looks the key up in the installed table and falls
// back to the default text (keys and defaults are the system's own, typos included).
#include <QHash>
#include <QString>
#include <functional>

namespace tbv {

using LocalizationLookup = std::function<QString(const QString &key)>; // null QString: not found

// Installs the lookup (thread-safe); an empty function removes it.
void setLocalizationLookup(LocalizationLookup lookup);
// Convenience: a fixed table.
void setLocalizationTable(const QHash<QString, QString> &table);

QString localizedString(const QString &key, const QString &defaultText);

} // namespace tbv

inline QString L(const char *key, const char *defaultText)
{
    return tbv::localizedString(QString::fromUtf8(key), QString::fromUtf8(defaultText));
}
