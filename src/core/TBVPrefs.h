#pragma once
// The user's preferences: the stored value from the standard user defaults, else the system's own
// default for known keys. The defaults apply to reads through TBVPrefs only; they are not registered
// with the user defaults.
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QColor; // the GUI library's: core does not link it

namespace tbv {

class TBVPrefs {
public:
    TBVPrefs() = delete;

    // Builds the defaults once (nothing when they exist). Called by every read.
    static void initializePrefs();
    static QVariantMap defaultValues();

    // The stored value, else the default; neither: logs and returns an invalid QVariant.
    static QVariant objectForKey(const QString &key);
    static QVariant valueForKey(const QString &key) { return objectForKey(key); }
    static QColor colorForKey(const QString &key);
    static QString stringForKey(const QString &key);
    static qint64 integerForKey(const QString &key);
    static double floatForKey(const QString &key);
    static bool boolForKey(const QString &key);

    // Store in the standard user defaults and write them to disk at once.
    static void setObject(const QVariant &value, const QString &key);
    // Colours are stored as "#AARRGGBB" text.
    static void setColor(const QColor &color, const QString &key);
    static void setString(const QString &value, const QString &key) { setObject(value, key); }
    static void setInteger(qint64 value, const QString &key) { setObject(value, key); }
    static void setFloat(double value, const QString &key) { setObject(value, key); }
    static void setBool(bool value, const QString &key) { setObject(value, key); }
    // Stores the key's default as the user's value and returns it.
    static QVariant resetObjectForKey(const QString &key);

    // The font names chosen when the defaults were built.
    static QString proportionalFontName();
    static QString monospaceFontName();
};

} // namespace tbv
