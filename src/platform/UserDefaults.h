#pragma once
// User defaults: a registered domain (fallback values set at start-up, never stored) and a
// persistent domain kept as an XML property list in the XDG config folder. Thread-safe.
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace tbv {

class UserDefaults {
public:
    // Posted (synchronously, on the thread that made the change) after a value changes; the object
    // is the UserDefaults, the user info holds "key" (absent for a reset of everything).
    static constexpr const char *DidChangeNotification = "UserDefaultsDidChangeNotification";

    // The process-wide defaults, stored in <XDG config>/tamblevor-mail/defaults.plist unless the
    // program named another file before their first use.
    static UserDefaults &standard();
    static QString standardFilePath();
    // Where standard() keeps its values (the application with --data DIR: DIR/defaults.plist, as the
    // tool keeps them). False, and nothing changes, once standard() has been made.
    static bool setStandardFilePath(const QString &path);

    explicit UserDefaults(const QString &filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // Merges values into the registered domain.
    void registerDefaults(const QVariantMap &values);

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant object(const QString &key) const;
    bool contains(const QString &key) const { return object(key).isValid(); }
    QString string(const QString &key) const;
    bool boolValue(const QString &key) const;
    qint64 integer(const QString &key) const;
    double doubleValue(const QString &key) const;
    QVariantMap dictionary(const QString &key) const;
    QVariantList array(const QString &key) const;
    QByteArray data(const QString &key) const;

    // Stores a value (property-list types only) in the persistent domain; an invalid QVariant
    // removes it. The file is written soon after (on the main thread's loop) or by synchronize().
    void setObject(const QString &key, const QVariant &value);
    void remove(const QString &key) { setObject(key, QVariant()); }

    // Writes pending changes now (atomically: temporary file, then rename). False on failure; the
    // changes stay pending.
    bool synchronize();
    // Re-reads the file, dropping changes not yet written.
    void reload();

    QVariantMap persistentDomain() const;
    QVariantMap registeredDomain() const;
    QString filePath() const { return m_path; }

    // Readings of values that may have been typed by hand as text ("YES", "12").
    static bool toBool(const QVariant &v);
    static qint64 toInteger(const QVariant &v);

private:
    void load();
    void scheduleSave();

    const QString m_path;
    mutable std::shared_mutex m_lock;
    QVariantMap m_registered;
    QVariantMap m_persistent;
    bool m_dirty = false;
    quint64 m_generation = 0; // bumped by every change, so a save knows what it wrote
    bool m_saveScheduled = false;
    bool m_readOnly = false; // a bad file could not be moved aside: never overwrite it
    std::mutex m_writeMutex;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // guards queued saves
};

} // namespace tbv
