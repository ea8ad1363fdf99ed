#pragma once
// Thunderbird's settings files: profiles.ini (the profiles and their folders) and a profile's
// prefs.js (user_pref lines), read into a tree keyed by the dot-separated name components.
#include <QString>
#include <QList>
#include <map>
#include <optional>

namespace tbv::importers {

struct ThunderbirdProfile {
    QString profileName;
    QString profilePath; // empty when the section names no path, or one outside the Thunderbird folder
};

// The [Profile...] sections of profiles.ini, in file order (line ends LF or CR LF). Paths are taken
// relative to libraryPath and must stay inside it.
QList<ThunderbirdProfile> parseProfilesIni(const QByteArray &text, const QString &libraryPath);

// One node of the preference tree: a value, children, or both (a name that prefixes another).
struct PrefNode {
    std::optional<QString> value;
    std::map<QString, PrefNode> children;

    const PrefNode *child(const QString &key) const;
    // The value of a child leaf, or an empty string.
    QString text(const QString &key) const;
    bool has(const QString &key) const;
};

// The user_pref lines of prefs.js: names and values are JavaScript literals (strings with their
// escapes, numbers, true/false); a value keeps its text without quotes. A later line of the same
// name wins.
PrefNode parsePrefsJs(const QByteArray &text);
// One line body ("name", value) as name and value; false when it is not one.
bool parsePrefBody(const QString &body, QString *name, QString *value);

} // namespace tbv::importers
