/*
 * Keeps settings in two layers, the values persisted in a property list file and the registered
 * fallbacks, and looks in the persisted layer first. A change updates memory, schedules a save on
 * the main thread and tells observers; synchronize() then writes a snapshot of the persisted
 * layer. m_lock guards the state in memory, while m_writeMutex keeps reloads and writes of the
 * file apart and is taken before m_lock.
 */
#include "platform/UserDefaults.h"

#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/SettingsWriteFailure.h"
#include "platform/WholeFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtDebug>


namespace tbv {

namespace {

// Says why, to the log and to whoever tells the user.
bool writeFailed(const UserDefaults *defaults, const QString &reason)
{
    qWarning("User defaults: %s.", qPrintable(reason));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kUserDefaultsWriteFailedNotification), defaults,
                                             {{QStringLiteral("reason"), reason}});
    return false;
}

struct StandardPlace {
    std::mutex lock;
    QString path;      // empty: the XDG config file
    bool made = false; // standard() has read its file
};

StandardPlace &standardPlace()
{
    static StandardPlace place;
    return place;
}

} // namespace

QString UserDefaults::standardFilePath()
{
    StandardPlace &place = standardPlace();
    {
        std::lock_guard l(place.lock);
        if (!place.path.isEmpty())
            return place.path;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tamblevor-mail/defaults.plist");
}

bool UserDefaults::setStandardFilePath(const QString &path)
{
    StandardPlace &place = standardPlace();
    std::lock_guard l(place.lock);
    // The standard object keeps the path it was made with, so a later change would have no effect
    // on it.
    if (place.made)
        return false;
    place.path = path;
    return true;
}

UserDefaults &UserDefaults::standard()
{
    // The initialiser runs once, even when several threads make the first call. standardFilePath()
    // takes the same non-recursive lock, so it has to return before the lock is taken here.
    static UserDefaults defaults([] {
        const QString path = standardFilePath();
        std::lock_guard l(standardPlace().lock);
        standardPlace().made = true;
        return path;
    }());
    return defaults;
}

UserDefaults::UserDefaults(const QString &filePath) : m_path(filePath)
{
    load();
}

UserDefaults::~UserDefaults()
{
    // Writes changes whose scheduled save has not run yet.
    synchronize();
}

void UserDefaults::load()
{
    // The file is read into locals without m_lock, so readers are not held up by the disk; the
    // result goes in as a whole at the end. A file that does not exist leaves an empty, writable
    // layer.
    QVariantMap loaded;
    bool readOnly = false;
    QFile file(m_path);
    if (file.exists()) {
        QString why;
        std::optional<QVariant> root;
        if (!file.open(QIODevice::ReadOnly)) {
            // Bytes never read are no sign of damage: the file stays, and is not written over.
            readOnly = true;
            qWarning("User defaults file %s cannot be read (%s); started from the built-in defaults and "
                     "will not overwrite it.",
                     qPrintable(m_path), qPrintable(file.errorString()));
        } else {
            root = plist::parse(file.readAll(), nullptr, &why);
            file.close();
            // A well-formed file with, say, an array at the top is treated like one that does not
            // parse.
            if (root && root->typeId() != QMetaType::QVariantMap) {
                root.reset();
                why = QStringLiteral("the top level is not a dictionary");
            }
        }
        if (root) {
            loaded = root->toMap();
        } else if (!readOnly) {
            // Keep the bad file for the user (and for us) and start from the registered defaults.
            const QString aside = m_path + QStringLiteral(".corrupt-")
                + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            // The name is exact to the second and QFile::rename does not replace an existing file,
            // so a second bad file within the same second takes the read-only branch.
            if (QFile::rename(m_path, aside)) {
                qWarning("User defaults file %s could not be read (%s); moved it to %s and started "
                         "from the built-in defaults.",
                         qPrintable(m_path), qPrintable(why), qPrintable(aside));
            } else {
                readOnly = true;
                qWarning("User defaults file %s could not be read (%s) nor moved aside; started from "
                         "the built-in defaults and will not overwrite it.",
                         qPrintable(m_path), qPrintable(why));
            }
        }
    }
    std::unique_lock lock(m_lock);
    // Replaces the whole persisted layer, so on a reload() changes not yet written are discarded.
    // No change notification is posted from here.
    m_persistent = loaded;
    m_readOnly = readOnly;
    m_dirty = false;
    ++m_generation;
}

void UserDefaults::reload()
{
    // Keeps the load from falling between the snapshot and the write of a synchronize() on another
    // thread.
    std::lock_guard writeLock(m_writeMutex);
    load();
}

void UserDefaults::registerDefaults(const QVariantMap &values)
{
    // Registered values merge, the latest winning for a key. They do not set m_dirty, so they
    // never reach the file.
    std::unique_lock lock(m_lock);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::object(const QString &key) const
{
    std::shared_lock lock(m_lock);
    // Presence decides, not the value: a stored false hides a registered true. A key in neither
    // layer gives an invalid QVariant.
    auto it = m_persistent.constFind(key);
    if (it != m_persistent.cend())
        return it.value();
    return m_registered.value(key);
}

QString UserDefaults::string(const QString &key) const
{
    const QVariant v = object(key);
    return v.canConvert<QString>() ? v.toString() : QString();
}

bool UserDefaults::toBool(const QVariant &v)
{
    // QVariant's own conversion would make the text "NO" true. Here "yes", "TRUE" and "1" are
    // true, while "NO", "0" and "0.5" are false, the last because it does not parse as an integer.
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        return s.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s.toLongLong() != 0;
    }
    return v.toBool();
}

qint64 UserDefaults::toInteger(const QVariant &v)
{
    // Going through double lets the text "12.7" give 12, where an integer parse would fail and
    // give 0. Text that is no number gives 0.
    if (v.typeId() == QMetaType::QString)
        return static_cast<qint64>(v.toString().toDouble());
    return v.toLongLong();
}

bool UserDefaults::boolValue(const QString &key) const
{
    return toBool(object(key));
}

qint64 UserDefaults::integer(const QString &key) const
{
    return toInteger(object(key));
}

double UserDefaults::doubleValue(const QString &key) const
{
    return object(key).toDouble();
}

QVariantMap UserDefaults::dictionary(const QString &key) const
{
    const QVariant v = object(key);
    // A value of another type reads as empty and is not converted; array() and data() keep the
    // same rule, though array() also accepts a QStringList.
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QVariantList UserDefaults::array(const QString &key) const
{
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList ? v.toList()
                                                                                       : QVariantList();
}

QByteArray UserDefaults::data(const QString &key) const
{
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

void UserDefaults::setObject(const QString &key, const QVariant &value)
{
    // An invalid value passes this check because it means "remove the key", after which reads fall
    // back to the registered value. Anything else must be storable, or it would sit in the map
    // that synchronize() encodes.
    if (value.isValid() && !plist::isPropertyListValue(value)) {
        qWarning("User defaults: the value for %s (%s) cannot be stored; ignored.", qPrintable(key),
                 value.typeName());
        return;
    }
    {
        std::unique_lock lock(m_lock);
        auto it = m_persistent.find(key);
        if (!value.isValid()) {
            if (it == m_persistent.end())
                return;
            m_persistent.erase(it);
        } else {
            // The types are compared too, since QVariant finds an int 1 equal to a double 1.0 and
            // the change of type would be lost. An identical value causes neither a save nor a
            // notification.
            if (it != m_persistent.end() && it.value() == value && it.value().typeId() == value.typeId())
                return;
            m_persistent.insert(key, value);
        }
        m_dirty = true;
        // Lets synchronize() notice a change made while it was writing.
        ++m_generation;
    }
    // Both calls come after m_lock is released: scheduleSave() takes it again, and an observer may
    // read settings.
    scheduleSave();
    NotificationCenter::defaultCenter().post(QString::fromLatin1(DidChangeNotification), this,
                                             {{QStringLiteral("key"), key}});
}

void UserDefaults::scheduleSave()
{
    if (!QCoreApplication::instance())
        return; // no event loop: written by synchronize() or at the end
    {
        std::unique_lock lock(m_lock);
        // Further changes share the save already scheduled, so a burst of them leads to one write.
        if (m_saveScheduled)
            return;
        m_saveScheduled = true;
    }
    // The task holds a bare pointer to this object; the weak pointer tells it when the object has
    // gone.
    std::weak_ptr<int> alive = m_alive;
    runOnMainThread([this, alive] {
        if (alive.expired())
            return;
        {
            std::unique_lock lock(m_lock);
            // Cleared before the write, so that a change arriving during it can schedule another
            // save.
            m_saveScheduled = false;
        }
        synchronize();
    }, false);
}

bool UserDefaults::synchronize()
{
    std::lock_guard writeLock(m_writeMutex);
    QVariantMap snapshot;
    quint64 generation;
    bool readOnly;
    {
        // Only the copy is made under m_lock; encoding and writing work on the snapshot while
        // other threads go on reading and changing settings.
        std::shared_lock lock(m_lock);
        if (!m_dirty)
            return true;
        readOnly = m_readOnly;
        snapshot = m_persistent;
        generation = m_generation;
    }
    // Changes then live in memory only, and each attempt to save them fails again until a reload()
    // can read the file or finds none there.
    if (readOnly)
        return writeFailed(this, QStringLiteral("%1 could not be read and is kept as it was; nothing is written over it")
                                     .arg(m_path));
    // A link there could point the save at any file the user may write.
    if (QFileInfo(m_path).isSymLink())
        return writeFailed(this, QStringLiteral("%1 is a link; it is not written through").arg(m_path));
    QString error;
    const QByteArray bytes = plist::toXml(snapshot, &error);
    // Empty output is the sign of a failed encoding; writing it would wipe the settings file.
    if (bytes.isEmpty())
        return writeFailed(this, QStringLiteral("the settings for %1 could not be encoded: %2").arg(m_path, error));
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (const QString why = replaceFileContents(m_path, bytes); !why.isEmpty())
        return writeFailed(this, QStringLiteral("%1 could not be written (%2); the file there is kept as it was")
                                     .arg(m_path, why));
    std::unique_lock lock(m_lock);
    // If the snapshot was taken at generation 7 and a setObject() during the write made it 8,
    // m_dirty stays set and the next synchronize() writes the newer value.
    if (m_generation == generation)
        m_dirty = false;
    return true;
}

QVariantMap UserDefaults::persistentDomain() const
{
    // The caller gets a copy, which later changes do not touch.
    std::shared_lock lock(m_lock);
    return m_persistent;
}

QVariantMap UserDefaults::registeredDomain() const
{
    std::shared_lock lock(m_lock);
    return m_registered;
}

} // namespace tbv
