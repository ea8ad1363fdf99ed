/*
 * Holds the template records of one file in memory: readFromDisk() fills the list, the setters
 * change it, and saveToDisk() writes it back only when a caller asks. Most lookups work on copies
 * taken under m_lock, which is not recursive, so methods release it before they call another
 * method that locks, or post a notification. Windows and rules share one store through
 * snippetManager(), which lives as long as someone holds its handle. A template leaves the store
 * as HTML, as raw bytes, filled for a message row, or as menu entries.
 */
#include "compose/SnippetManager.h"

#include "compose/StoreFile.h"
#include "compose/StoredRichText.h"
#include "compose/TemplateTokens.h"
#include "core/ApplicationServices.h"
#include "core/Log.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QDir>
#include <QSet>

#include <climits>

namespace tbv::compose {

namespace {

std::mutex s_sharedMutex;
// A weak pointer, so that this cache does not keep the store alive by itself.
std::weak_ptr<TBVSnippetManager> s_shared;

std::mutex s_idMutex;
// Shared by all stores of the process and not saved; after a restart the clock and the listed ids
// take its place.
qint64 s_lastID = 0;
std::function<qint64()> s_clock;

const QString kID = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kMatchFont = QStringLiteral("matchFont");
const QString kTemplate = QStringLiteral("template");

int idOf(const QVariant &record)
{
    return record.toMap().value(kID).toInt();
}

bool hasID(const QVariant &record, int id)
{
    const QVariantMap m = record.toMap();
    // Without contains(), a record that has no id would read as 0 and match id 0.
    return m.contains(kID) && m.value(kID).toLongLong() == id;
}

// A new id is the clock's second, above the last id this process gave out and every id listed, so
// that it never names another record (nor -1 or -2, the pull-downs' own tags).
int nextID(const QVariantList &listed, qint64 *last, qint64 now)
{
    // With the clock at 1000, a last id of 1000 and a listed 1005, highest becomes 1005 and the
    // new id 1006. Two calls within one second differ because the first one raised *last.
    qint64 highest = *last;
    for (const QVariant &v : listed)
        highest = std::max<qint64>(highest, v.toMap().value(kID).toLongLong());
    qint64 id = std::max<qint64>(now, highest + 1);
    if (id > INT_MAX) {
        // Past the 32-bit range: the lowest positive id nobody has.
        QSet<qint64> used;
        for (const QVariant &v : listed)
            used.insert(v.toMap().value(kID).toLongLong());
        for (id = 1; used.contains(id); ++id) {
        }
        return int(id);
    }
    *last = id;
    return int(id);
}

} // namespace

std::shared_ptr<TBVSnippetManager> TBVSnippetManager::snippetManager()
{
    // Held while the store is made and reads its file, so that two first callers cannot end up
    // with two stores over the same file.
    std::lock_guard guard(s_sharedMutex);
    std::shared_ptr<TBVSnippetManager> store = s_shared.lock();
    if (!store) {
        store = std::make_shared<TBVSnippetManager>(defaultPath());
        s_shared = store;
    }
    return store;
}

QString TBVSnippetManager::defaultPath()
{
    return QDir(ApplicationServices::instance().applicationSupportFolder()).filePath(QStringLiteral("templates.plist"));
}

TBVSnippetManager::TBVSnippetManager(QString path) : m_path(std::move(path))
{
    readFromDisk();
}

TBVSnippetManager::~TBVSnippetManager() = default;

void TBVSnippetManager::useClockForTesting(std::function<qint64()> clock)
{
    std::lock_guard guard(s_idMutex);
    s_clock = std::move(clock);
    // Forgetting the last id lets a test clock set to an earlier time decide the ids again, apart
    // from those still listed.
    s_lastID = 0;
}

void TBVSnippetManager::readFromDisk()
{
    StoreFileRead read = readStoreFile(m_path);
    // The file and what became of it, as the user is told: a damaged file is set aside, not lost.
    QString error;
    if (!read.error.isEmpty()) {
        // The path is put in front unless the message already starts with it, so it is not named
        // twice.
        error = read.error.startsWith(m_path) ? read.error : QStringLiteral("%1: %2").arg(m_path, read.error);
        if (!read.setAsidePath.isEmpty())
            error += QStringLiteral("; set aside as %1").arg(read.setAsidePath);
        TBVLog("snippets readFromDisk error: %s", qPrintable(error));
    }
    // The file is read before the lock is taken; list, writable flag and error then change
    // together, so no reader sees the new list with the old error.
    std::lock_guard guard(m_lock);
    m_snippets = std::move(read.list);
    m_writable = read.writable;
    m_readError = error;
}

// Writes a copy of the list, so other threads can go on editing during the write; what they change
// after the copy waits for the next save. *error is set only on failure.
bool TBVSnippetManager::saveToDisk(QString *error)
{
    QString why;
    QVariantList list;
    bool writable;
    {
        std::lock_guard guard(m_lock);
        list = m_snippets;
        writable = m_writable;
    }
    // When the last read marked the file as not writable, the comma expression sets the reason and
    // yields false without touching the file.
    const bool ok = writable ? writeStoreFile(m_path, list, &why)
                             : (why = QStringLiteral("%1 was not read as a plain file; it is kept as it is").arg(m_path), false);
    if (!ok) {
        TBVLog("snippets saveToDisk error: %s", qPrintable(why));
        if (error)
            *error = why;
    }
    return ok;
}

QString TBVSnippetManager::readError() const
{
    std::lock_guard guard(m_lock);
    return m_readError;
}

QVariantList TBVSnippetManager::snippets() const
{
    std::lock_guard guard(m_lock);
    return m_snippets;
}

// Replaces the list as given: ids are not checked and no notification is posted.
void TBVSnippetManager::setSnippets(const QVariantList &list)
{
    std::lock_guard guard(m_lock);
    m_snippets = list;
}

int TBVSnippetManager::count() const
{
    std::lock_guard guard(m_lock);
    return int(m_snippets.size());
}

QVariantMap TBVSnippetManager::recordAt(int index) const
{
    std::lock_guard guard(m_lock);
    // An index outside the list gives an empty map, from which the getters by index read an empty
    // value or false.
    return index >= 0 && index < m_snippets.size() ? m_snippets.at(index).toMap() : QVariantMap();
}

// Changes memory only; an index outside the list is ignored.
void TBVSnippetManager::changeAt(int index, const QString &key, const QVariant &value)
{
    std::lock_guard guard(m_lock);
    if (index < 0 || index >= m_snippets.size())
        return;
    QVariantMap record = m_snippets.at(index).toMap();
    record.insert(key, value);
    m_snippets[index] = record;
}

// Changes the first record with the id, in memory only; an unknown id is ignored without a sign to
// the caller.
void TBVSnippetManager::changeForID(int id, const QString &key, const QVariant &value)
{
    std::lock_guard guard(m_lock);
    for (QVariant &v : m_snippets) {
        if (hasID(v, id)) {
            QVariantMap record = v.toMap();
            record.insert(key, value);
            v = record;
            return;
        }
    }
}

QString TBVSnippetManager::snippetNameAtIndex(int index) const { return recordAt(index).value(kName).toString(); }
void TBVSnippetManager::setSnippetName(const QString &name, int index) { changeAt(index, kName, name); }
QByteArray TBVSnippetManager::snippetAtIndex(int index) const { return recordAt(index).value(kTemplate).toByteArray(); }
void TBVSnippetManager::setSnippet(const QByteArray &data, int index) { changeAt(index, kTemplate, data); }
bool TBVSnippetManager::snippetMatchFontAtIndex(int index) const { return recordAt(index).value(kMatchFont).toBool(); }
void TBVSnippetManager::setSnippetMatchFont(bool matchFont, int index) { changeAt(index, kMatchFont, matchFont); }

std::optional<QVariantMap> TBVSnippetManager::snippetDictionaryForID(int id) const
{
    std::lock_guard guard(m_lock);
    for (const QVariant &v : m_snippets)
        if (hasID(v, id))
            return v.toMap();
    return std::nullopt;
}

QString TBVSnippetManager::snippetNameForID(int id) const { return snippetDictionaryForID(id).value_or(QVariantMap()).value(kName).toString(); }
QByteArray TBVSnippetManager::snippetForID(int id) const { return snippetDictionaryForID(id).value_or(QVariantMap()).value(kTemplate).toByteArray(); }
bool TBVSnippetManager::snippetMatchFontForID(int id) const { return snippetDictionaryForID(id).value_or(QVariantMap()).value(kMatchFont).toBool(); }
void TBVSnippetManager::setSnippetNameForID(const QString &name, int id) { changeForID(id, kName, name); }
void TBVSnippetManager::setSnippetForID(const QByteArray &data, int id) { changeForID(id, kTemplate, data); }
void TBVSnippetManager::setSnippetMatchFontForID(bool matchFont, int id) { changeForID(id, kMatchFont, matchFont); }

void TBVSnippetManager::setSnippetDictionary(QVariantMap record, int id)
{
    // Set first, so that the record is stored under the id asked for whatever id it carried.
    record.insert(kID, id);
    std::lock_guard guard(m_lock);
    for (QVariant &v : m_snippets) {
        if (hasID(v, id)) {
            v = record;
            return;
        }
    }
    m_snippets.append(record);
}

int TBVSnippetManager::nextUniqueID()
{
    // The copy is taken before s_idMutex, so the two mutexes are never held together here and need
    // no fixed order.
    const QVariantList listed = snippets();
    std::lock_guard guard(s_idMutex);
    return nextID(listed, &s_lastID, s_clock ? s_clock() : QDateTime::currentSecsSinceEpoch());
}

void TBVSnippetManager::post(const char *name, const QVariantMap &record)
{
    NotificationCenter::defaultCenter().post(QString::fromLatin1(name), this,
                                             {{QStringLiteral("snippetDictionary"), record}});
}

int TBVSnippetManager::addNewSnippet(const QByteArray &html, const QString &name, bool matchMessageFont)
{
    // Must stay outside the lock below: nextUniqueID() locks m_lock through snippets(), and
    // locking a std::mutex twice on one thread can hang.
    const int id = nextUniqueID();
    const QVariantMap record{{QStringLiteral("version"), 1}, {kID, id}, {kName, name}, {kMatchFont, matchMessageFont}, {kTemplate, html}};
    {
        std::lock_guard guard(m_lock);
        m_snippets.append(record);
    }
    // Posted after the lock is released, since an observer on this thread may well read the store
    // again.
    post(kTemplateManagerDidAddNewTemplate, record);
    return id;
}

int TBVSnippetManager::addNewSnippetWithString(const QString &text, const QString &name)
{
    // Escape first, then break lines: "a<b", a newline and "c" become "a&lt;b<br>c". The other
    // order would show the br tag as text.
    return addNewSnippet(text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")).toUtf8(), name, true);
}

int TBVSnippetManager::addNewEmptySnippet()
{
    return addNewSnippet(QByteArray(), L("localizedNewTemplateString", "New Template"), true);
}

void TBVSnippetManager::removeSnippetAtIndex(int index)
{
    QVariantMap removed;
    {
        std::lock_guard guard(m_lock);
        if (index < 0 || index >= m_snippets.size())
            return;
        removed = m_snippets.takeAt(index).toMap();
    }
    post(kTemplateManagerDidRemoveTemplate, removed);
}

// With A B C D, moving 0 to 3 inserts A before D and removes index 0, giving B C A D; moving 3 to
// 1 inserts D before B, which pushes the old D to index 4, giving A D B C. A target of from + 1
// leaves the order as it was.
void TBVSnippetManager::moveSnippet(int from, int to)
{
    std::lock_guard guard(m_lock);
    const int n = int(m_snippets.size());
    if (from < 0 || from >= n || to < 0 || to > n || to == from)
        return;
    // Inserted before the target, then the old entry (behind it when the target lay before) goes.
    m_snippets.insert(to, m_snippets.at(from));
    m_snippets.removeAt(to < from ? from + 1 : from);
}

std::optional<QString> TBVSnippetManager::htmlSnippetWithTag(int id) const
{
    // Negative tags belong to the pull-down's own items, so they never reach the lookup.
    if (id < 0)
        return std::nullopt;
    const std::optional<QVariantMap> record = snippetDictionaryForID(id);
    if (!record)
        return std::nullopt;
    return storedRichTextAsHTML(record->value(kTemplate).toByteArray(), record->value(kMatchFont).toBool());
}

std::optional<QByteArray> TBVSnippetManager::rtfdSnippetWithTag(int id) const
{
    if (id < 0)
        return std::nullopt;
    const std::optional<QVariantMap> record = snippetDictionaryForID(id);
    if (!record)
        return std::nullopt;
    return record->value(kTemplate).toByteArray();
}

std::optional<QString> TBVSnippetManager::filledSnippetForRow(int id, qint64 row)
{
    // The handle keeps the shared store alive for this call. If another user already holds it,
    // edits not yet saved are used too.
    const std::shared_ptr<TBVSnippetManager> store = snippetManager();
    const std::optional<QString> html = store->htmlSnippetWithTag(id);
    if (!html)
        return std::nullopt;
    return SnippetTokenRuntimeManager(TokenValues::forRow(row)).interpretTokensWithHTML(*html);
}

std::vector<SnippetMenuEntry> TBVSnippetManager::snippetMenuEntries() const
{
    std::vector<SnippetMenuEntry> entries;
    entries.push_back({L("localizedTemplatesString", "Templates"), kTemplatesTitleTag, true, 0});
    // One copy serves the whole loop, so an edit on another thread cannot shift the positions
    // midway.
    const QVariantList list = snippets();
    if (list.isEmpty()) {
        entries.push_back({L("localizedNoTemplatesString", "(No templates available)"), kNoTemplatesTag, false, 0});
        return entries;
    }
    int position = 0;
    for (const QVariant &v : list) {
        const QVariantMap record = v.toMap();
        // Counted up before use, so the first template gets 1; 0 is left to the items without a
        // key.
        entries.push_back({record.value(kName).toString(), idOf(record), true, ++position});
    }
    return entries;
}

} // namespace tbv::compose
