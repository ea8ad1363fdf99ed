/*
 * Keeps an ordered list of signature records in memory and writes the whole list to the user
 * defaults after a change. The list is loaded once, in the constructor; setters edit it under
 * m_lock, release the lock and then call saveToDefaults(), which takes its own copy. Adding and
 * removing also post a notification, after the save. Records are found by position or by id, and
 * new ids come from nextUniqueID(), which keeps its counter in the same defaults.
 */
#include "compose/SignatureManager.h"

#include "compose/StoredRichText.h"
#include "core/Log.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QSet>

#include <climits>

namespace tbv::compose {

namespace {

const QString kSignatures = QStringLiteral("signatures");
const QString kLastID = QStringLiteral("lastUniqueSignatureID");
const QString kID = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kMatchFont = QStringLiteral("matchFont");
const QString kSignature = QStringLiteral("signature");

// The clock is shared by all stores of the process, so it has its own mutex; m_lock guards just
// one store.
std::mutex s_clockMutex;
std::function<qint64()> s_clock;

qint64 now()
{
    // The clock is called with the mutex held, so a test clock must not call useClockForTesting()
    // itself.
    std::lock_guard guard(s_clockMutex);
    return s_clock ? s_clock() : QDateTime::currentSecsSinceEpoch();
}

bool hasID(const QVariant &record, int id)
{
    const QVariantMap m = record.toMap();
    // A missing id would convert to 0 and match a search for id 0, hence the contains() test.
    // Comparing as 64 bits keeps a large stored number from being cut down to a matching int.
    return m.contains(kID) && m.value(kID).toLongLong() == id;
}

} // namespace

TBVSignatureManager::TBVSignatureManager(UserDefaults *defaults) : m_defaults(defaults)
{
    // Entries that are not maps are dropped here, and so vanish from the defaults at the next
    // save. The parameter hides the method of the same name, which is why this-> is needed.
    for (const QVariant &v : this->defaults().array(kSignatures))
        if (v.typeId() == QMetaType::QVariantMap)
            m_signatures << v;
}

TBVSignatureManager::~TBVSignatureManager() = default;

void TBVSignatureManager::useClockForTesting(std::function<qint64()> clock)
{
    std::lock_guard guard(s_clockMutex);
    s_clock = std::move(clock);
}

UserDefaults &TBVSignatureManager::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

QVariantList TBVSignatureManager::signatures()
{
    std::lock_guard guard(m_lock);
    return m_signatures;
}

void TBVSignatureManager::setSignatures(const QVariantList &list)
{
    {
        std::lock_guard guard(m_lock);
        m_signatures = list;
    }
    saveToDefaults();
}

int TBVSignatureManager::count()
{
    std::lock_guard guard(m_lock);
    return int(m_signatures.size());
}

void TBVSignatureManager::saveToDefaults()
{
    UserDefaults &d = defaults();
    d.setObject(kSignatures, signatures());
    if (!d.synchronize())
        TBVLog("signatures saveToDefaults: the defaults could not be written (%s)", qPrintable(d.filePath()));
}

// Takes the stored counter plus one and raises it past each listed id: with a counter of 7 and
// listed ids 5 and 9 it goes 8, 8, 10, and 10 is stored and returned. The counter is stored even
// if the caller then adds no record.
int TBVSignatureManager::nextUniqueID()
{
    std::lock_guard guard(m_lock);
    UserDefaults &d = defaults();
    const QVariant last = d.object(kLastID);
    qint64 id = last.isValid() ? UserDefaults::toInteger(last) + 1 : now();
    // Above every listed id too: a hand-edited or imported list must not get a second record of an id.
    QSet<qint64> used;
    for (const QVariant &v : std::as_const(m_signatures)) {
        const qint64 listed = v.toMap().value(kID).toLongLong();
        used.insert(listed);
        id = std::max(id, listed + 1);
    }
    // Outside the int range the search restarts at 1 and takes the first free number: with 1, 2
    // and 4 listed that is 3.
    if (id < 1 || id > INT_MAX)
        for (id = 1; used.contains(id); ++id) {
        }
    d.setObject(kLastID, id);
    return int(id);
}

std::optional<QVariantMap> TBVSignatureManager::signatureDictionaryForID(int id)
{
    std::lock_guard guard(m_lock);
    for (const QVariant &v : std::as_const(m_signatures))
        if (hasID(v, id))
            return v.toMap();
    return std::nullopt;
}

QString TBVSignatureManager::signatureHTMLForID(int id)
{
    const std::optional<QVariantMap> record = signatureDictionaryForID(id);
    // A record without a name key counts as absent here; one with an empty name does not.
    if (!record || !record->contains(kName))
        return QString();
    return storedRichTextAsHTML(record->value(kSignature).toByteArray(), record->value(kMatchFont).toBool());
}

void TBVSignatureManager::setSignatureDictionary(QVariantMap record, int id)
{
    // The id argument wins over an id already inside the record, so the stored record can be found
    // under it.
    record.insert(kID, id);
    {
        std::lock_guard guard(m_lock);
        bool replaced = false;
        // The first match is replaced in place, which keeps its position in the list; an unknown
        // id is appended. No notification is posted either way.
        for (QVariant &v : m_signatures)
            if (!replaced && hasID(v, id)) {
                v = record;
                replaced = true;
            }
        if (!replaced)
            m_signatures.append(record);
    }
    saveToDefaults();
}

// Edits the first record with the id in memory and says whether there was one; saving is left to
// the caller.
bool TBVSignatureManager::changeForID(int id, const QString &key, const QVariant &value)
{
    std::lock_guard guard(m_lock);
    for (QVariant &v : m_signatures) {
        if (hasID(v, id)) {
            QVariantMap m = v.toMap();
            m.insert(key, value);
            v = m;
            return true;
        }
    }
    return false;
}

void TBVSignatureManager::changeAt(int index, const QString &key, const QVariant &value)
{
    {
        std::lock_guard guard(m_lock);
        if (index < 0 || index >= m_signatures.size())
            return;
        QVariantMap m = m_signatures.at(index).toMap();
        m.insert(key, value);
        m_signatures[index] = m;
    }
    saveToDefaults();
}

QByteArray TBVSignatureManager::signatureForID(int id) { return signatureDictionaryForID(id).value_or(QVariantMap()).value(kSignature).toByteArray(); }
QString TBVSignatureManager::signatureNameForID(int id) { return signatureDictionaryForID(id).value_or(QVariantMap()).value(kName).toString(); }
bool TBVSignatureManager::signatureMatchFontForID(int id) { return signatureDictionaryForID(id).value_or(QVariantMap()).value(kMatchFont).toBool(); }

void TBVSignatureManager::setSignature(const QByteArray &data, int id)
{
    changeForID(id, kSignature, data);
    saveToDefaults();
}

void TBVSignatureManager::setSignatureName(const QString &name, int id)
{
    if (changeForID(id, kName, name))
        saveToDefaults();
}

void TBVSignatureManager::setSignatureMatchFont(bool matchFont, int id)
{
    if (changeForID(id, kMatchFont, matchFont))
        saveToDefaults();
}

QByteArray TBVSignatureManager::signatureAtIndex(int index)
{
    std::lock_guard guard(m_lock);
    // value() gives an empty QVariant for an index outside the list, so the three getters by index
    // answer empty or false there.
    return m_signatures.value(index).toMap().value(kSignature).toByteArray();
}

QString TBVSignatureManager::signatureNameAtIndex(int index)
{
    std::lock_guard guard(m_lock);
    return m_signatures.value(index).toMap().value(kName).toString();
}

bool TBVSignatureManager::signatureMatchFontAtIndex(int index)
{
    std::lock_guard guard(m_lock);
    return m_signatures.value(index).toMap().value(kMatchFont).toBool();
}

void TBVSignatureManager::setSignatureAtIndex(const QByteArray &data, int index) { changeAt(index, kSignature, data); }
void TBVSignatureManager::setSignatureNameAtIndex(const QString &name, int index) { changeAt(index, kName, name); }
void TBVSignatureManager::setSignatureMatchFontAtIndex(bool matchFont, int index) { changeAt(index, kMatchFont, matchFont); }

void TBVSignatureManager::removeSignatureAtIndex(int index)
{
    QVariantMap removed;
    {
        std::lock_guard guard(m_lock);
        if (index < 0 || index >= m_signatures.size())
            return;
        removed = m_signatures.takeAt(index).toMap();
    }
    // Saved before posting, so an observer that reads the defaults finds the record already gone
    // from them.
    saveToDefaults();
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kSignatureManagerDidRemoveSignature), this,
                                             {{QStringLiteral("signatureDictionary"), removed}});
}

int TBVSignatureManager::addNewSignature(const QByteArray &html, const QString &name, bool matchMessageFont)
{
    QVariantMap record;
    {
        // Choosing the id and appending happen under one lock, so two threads cannot pick the same
        // id. nextUniqueID() locks m_lock again, which works only because the mutex is recursive.
        std::lock_guard guard(m_lock);
        const int id = nextUniqueID();
        record = {{kID, id}, {kName, name}, {kMatchFont, matchMessageFont}, {kSignature, html}};
        m_signatures.append(record);
    }
    saveToDefaults();
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kSignatureManagerDidAddNewSignature), this,
                                             {{QStringLiteral("signatureDictionary"), record}});
    return record.value(kID).toInt();
}

int TBVSignatureManager::addNewSignatureWithString(const QString &text, const QString &name)
{
    // Escaping must come before the line breaks are put in, or the br tags would be escaped as
    // well.
    return addNewSignature(text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")).toUtf8(), name, false);
}

int TBVSignatureManager::addNewEmptySignature()
{
    return addNewSignature(QByteArray(), L("localizedNewSignatureString", "New Signature"), false);
}

} // namespace tbv::compose
