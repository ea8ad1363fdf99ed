/*
 * Keeps the tags in memory, numbers them, keeps their names distinct and writes the list back to
 * the user defaults once it has changed. defaultManager() loads and repairs the list on first use;
 * edits set m_dirty, and saveToPrefs(), which the destructor also runs, repairs the list again
 * before writing it. The recursive tags lock guards the manager and its state, so methods can call
 * one another while holding it. Messages refer to tags by ID in the database, while commands to
 * IMAP accounts are records built from a tag and handed to the shared sender, one per account.
 */
#include "models/TagsManager.h"

#include "core/AccountTypes.h"
#include "core/Log.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "database/Transaction.h"
#include "models/Controllers.h"
#include "models/ModelOperations.h"
#include "platform/SharedSlot.h"
#include "platform/UserDefaults.h"

#include <QSet>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace tbv {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

const QString kTagsData = QStringLiteral("TagsData");

SharedSlot<RemoteCommandSender> s_sender;
TagsManager *s_manager = nullptr; // guarded by the tags lock

// A missing colour and a null comment leave their keys out, so tagsFromData() reads them back as
// no colour and a null comment. An empty comment that is not null is still stored.
QVariantMap tagDictionary(qint64 id, const QString &name, std::optional<TagColor> color, const QString &comment,
                          qint64 category, bool isCategory)
{
    QVariantMap d{{QStringLiteral("tagID"), quint32(id)},
                  {QStringLiteral("tagName"), name},
                  {QStringLiteral("tagCategory"), category},
                  {QStringLiteral("tagIsCategory"), isCategory}};
    if (color)
        d.insert(QStringLiteral("tagColor"), TagsManager::archivedColor(*color));
    if (!comment.isNull())
        d.insert(QStringLiteral("tagComment"), comment);
    return d;
}

} // namespace

std::shared_ptr<RemoteCommandSender> RemoteCommandSender::shared() { return s_sender.get(); }
void RemoteCommandSender::setShared(std::shared_ptr<RemoteCommandSender> sender) { s_sender.set(std::move(sender)); }

void assertNoOpenTransaction(const char *operation)
{
    // The tags lock is taken before the transaction lock, never after: a tag operation inside a
    // transaction could deadlock with another thread's tag operation.
    SQLDatabase *db = getDB(MessagesDB);
    // Without a database no transaction can be open, so null passes.
    if (db && db->inTransaction()) {
        std::fprintf(stderr, "%s:%d: failed assertion: %s inside an open transaction\n", __FILE__, __LINE__,
                     operation);
        std::abort();
    }
}

TagsManager &TagsManager::defaultManager()
{
    Guard g(tagsLock());
    if (!s_manager) {
        // s_manager is set before the load because the load can send tag commands; a nested
        // defaultManager() call on this thread then finds this manager instead of making a second
        // one.
        s_manager = new TagsManager;
        s_manager->initFromPrefs();
    }
    return *s_manager;
}

bool TagsManager::exists()
{
    Guard g(tagsLock());
    return s_manager != nullptr;
}

// The destructor saves while the lock is held, so another thread asking for the manager waits and
// then loads the saved list. References obtained earlier from defaultManager() dangle after this.
void TagsManager::releaseDefaultManager()
{
    Guard g(tagsLock());
    delete s_manager;
    s_manager = nullptr;
}

TagsManager::TagsManager() = default;

TagsManager::~TagsManager()
{
    saveToPrefs();
}

// Seventeen significant digits let a double survive the trip through text unchanged. The colour
// {0.5, 0.5, 0, 1} becomes "rgba 0.5 0.5 0 1".
QByteArray TagsManager::archivedColor(const TagColor &c)
{
    return QStringLiteral("rgba %1 %2 %3 %4")
        .arg(c.red, 0, 'g', 17)
        .arg(c.green, 0, 'g', 17)
        .arg(c.blue, 0, 'g', 17)
        .arg(c.alpha, 0, 'g', 17)
        .toUtf8();
}

// Expects the word "rgba" and four numbers. One component that does not parse or lies outside 0 to
// 1 rejects the whole colour, and the tag then loads without one.
std::optional<TagColor> TagsManager::unarchivedColor(const QByteArray &data)
{
    const QStringList parts = QString::fromUtf8(data).split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 5 || parts.first() != QLatin1String("rgba"))
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts.at(i + 1).toDouble(&ok);
        if (!ok || v[i] < 0 || v[i] > 1)
            return std::nullopt;
    }
    return TagColor{v[0], v[1], v[2], v[3]};
}

QVariantMap TagsManager::defaultTagsData()
{
    const QVariantList tags{
        tagDictionary(1, QStringLiteral("Work"), TagColor{0.5, 0.5, 0.5, 1}, QStringLiteral("Work related messages"), 0, false),
        tagDictionary(2, QStringLiteral("Play"), TagColor{0, 1, 1, 1}, QStringLiteral("Play related messages"), 0, false),
        tagDictionary(3, QStringLiteral("Family"), TagColor{1, 0, 1, 1}, QStringLiteral("Family related messages"), 0, false),
        tagDictionary(4, QStringLiteral("Friends"), TagColor{0.5, 0.5, 0, 1}, QStringLiteral("Friends related messages"), 0, false),
    };
    // The counter is one above the last ID used in the list, so the first tag a user adds gets 5.
    return {{QStringLiteral("nextTagID"), qint64(5)}, {QStringLiteral("tags"), tags}};
}

void TagsManager::initFromPrefs()
{
    Guard g(tagsLock());
    m_nextTagID = 0;
    m_tags.clear();
    m_dirty = false;
    QVariantMap data = modelDefaults().dictionary(kTagsData);
    // The presence of the key decides, not whether the list is empty: a user who removed every tag
    // keeps an empty list. The starting tags are marked dirty so that the next save writes them.
    if (!modelDefaults().contains(kTagsData)) {
        data = defaultTagsData();
        m_dirty = true;
    }
    m_nextTagID = data.contains(QStringLiteral("nextTagID")) ? UserDefaults::toInteger(data.value(QStringLiteral("nextTagID"))) : 1;
    m_tags = tagsFromData(data);
    tagsDataMaintenance();
}

// Translates the entries without checking names, duplicates or categories; initFromPrefs() leaves
// that to tagsDataMaintenance(). An unreadable colour counts as no colour.
QList<TagPtr> TagsManager::tagsFromData(const QVariantMap &data)
{
    QList<TagPtr> tags;
    for (const QVariant &v : data.value(QStringLiteral("tags")).toList()) {
        const QVariantMap d = v.toMap();
        tags << Tag::tagWithID(qint64(quint32(UserDefaults::toInteger(d.value(QStringLiteral("tagID"))))),
                               d.value(QStringLiteral("tagName")).toString(),
                               d.contains(QStringLiteral("tagColor"))
                                   ? unarchivedColor(d.value(QStringLiteral("tagColor")).toByteArray())
                                   : std::nullopt,
                               d.value(QStringLiteral("tagComment")).toString(),
                               qint64(quint32(UserDefaults::toInteger(d.value(QStringLiteral("tagCategory"))))),
                               UserDefaults::toBool(d.value(QStringLiteral("tagIsCategory"))));
    }
    return tags;
}

// The copy is made before the guard is released, so callers can walk it while the list changes.
// The tags themselves are still shared with the list.
QList<TagPtr> TagsManager::tags() const { Guard g(tagsLock()); return m_tags; }
void TagsManager::setDirty() { Guard g(tagsLock()); m_dirty = true; }
bool TagsManager::isDirty() const { Guard g(tagsLock()); return m_dirty; }
qint64 TagsManager::getNextTagID() const { Guard g(tagsLock()); return m_nextTagID; }

void TagsManager::setNextTagID(qint64 id)
{
    Guard g(tagsLock());
    if (id != m_nextTagID) {
        m_nextTagID = id;
        m_dirty = true;
    }
}

void TagsManager::incrementNextTagID()
{
    Guard g(tagsLock());
    ++m_nextTagID;
    m_dirty = true;
}

// Compares addresses only and never reads through the pointer, so a tag that has already been
// destroyed can be asked about.
bool TagsManager::containsTag(const Tag *tag) const
{
    Guard g(tagsLock());
    for (const TagPtr &t : m_tags)
        if (t.get() == tag)
            return true;
    return false;
}

// Names differing only in case count as equal, and an empty name is never unique. The tag itself
// may already be in the list, which is why it is skipped.
bool TagsManager::isTagUnique(const TagPtr &tag) const
{
    Guard g(tagsLock());
    if (!tag || tag->name().isEmpty())
        return false;
    const QString name = tag->name();
    for (const TagPtr &t : m_tags) {
        // A tag not yet given an ID (0) is told apart by identity, so two new tags of one name
        // are not both taken as unique.
        if (t == tag || (t->ID() == tag->ID() && tag->ID() != 0))
            continue;
        if (t->name().compare(name, Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

// Renames the tag itself until its name is free. With "Work" and "work-1" taken, a new "Work"
// tries "Work-1", fails on the case-blind match and ends as "Work-2". The tag must not be null,
// and the caller has to hold the tags lock so that the name stays free.
QString TagsManager::uniqueName(const TagPtr &tag, const QString &base) const
{
    for (int counter = 1; !isTagUnique(tag); ++counter)
        tag->setName(QStringLiteral("%1-%2").arg(base).arg(counter));
    return tag->name();
}

TagPtr TagsManager::addTagWithName(const QString &name, std::optional<TagColor> color, const QString &comment,
                                   qint64 category, bool isCategory)
{
    TagPtr tag = Tag::tagWithName(name, color, comment, category, isCategory);
    // An empty name makes addTag() return early; the tag handed back is then neither listed nor
    // numbered.
    addTag(tag, false);
    return tag;
}

void TagsManager::addTag(const TagPtr &tag, bool sendRemoteCommand)
{
    Guard g(tagsLock());
    if (!tag || tag->name().isEmpty())
        return;
    // The name is settled before the tag joins the list and before the command is built, so
    // accounts are told the final name.
    uniqueName(tag, tag->name());
    tag->setID(m_nextTagID++);
    m_tags << tag;
    m_dirty = true;
    if (sendRemoteCommand)
        sendToIMAPAccounts(recordForTag(QStringLiteral("AddTag"), *tag));
}

TagPtr TagsManager::getTagWithID(qint64 id) const
{
    Guard g(tagsLock());
    // IDs start at 1, and 0 in a category field means no category; looking up either 0 or a
    // negative number finds nothing.
    if (id <= 0)
        return nullptr;
    for (const TagPtr &t : m_tags)
        if (t->ID() == id)
            return t;
    return nullptr;
}

TagPtr TagsManager::getTagWithName(const QString &name) const
{
    Guard g(tagsLock());
    for (const TagPtr &t : m_tags)
        if (t->name().compare(name, Qt::CaseInsensitive) == 0)
            return t;
    return nullptr;
}

QList<TagPtr> TagsManager::getAllTagsInCategory(qint64 category) const
{
    Guard g(tagsLock());
    QList<TagPtr> found;
    for (const TagPtr &t : m_tags)
        if (t->category() == category)
            found << t;
    return found;
}

QList<TagPtr> TagsManager::getAllTagsAssignedToMessage(qint64 messageUid) const
{
    Guard g(tagsLock());
    if (messageUid == 0)
        return {};
    // Checked before the database is opened, as this thread already holds the tags lock here.
    assertNoOpenTransaction("reading a message's tags");
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return {};
    QList<TagPtr> found;
    // The message reference ends with this statement, before closeDB() below. IDs the list no
    // longer knows are skipped.
    if (const tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(messageUid, db))
        for (qint64 id : message->tags(db))
            if (TagPtr t = getTagWithID(id))
                found << t;
    closeDB(db, false);
    return found;
}

QHash<qint64, int> TagsManager::assignedCounts(const QList<qint64> &messageUids, SQLDatabase *db) const
{
    Guard g(tagsLock());
    QHash<qint64, int> counts;
    if (!db)
        return counts;
    // The set drops repeated messages. For messages 7, 7 and 9, where 7 carries tags 1 and 2 and 9
    // carries tag 1, the result is 1 -> 2 and 2 -> 1. The database stays the caller's to close.
    for (const qint64 uid : QSet<qint64>(messageUids.begin(), messageUids.end()))
        if (const tbv::Ref<SQLMessage> message = uid > 0 ? SQLMessage::getObjectWithUID(uid, db) : tbv::Ref<SQLMessage>())
            for (const qint64 id : message->tags(db))
                if (getTagWithID(id))
                    ++counts[id];
    return counts;
}

void TagsManager::readAssignedCounts(const QList<qint64> &messageUids, std::function<void(QHash<qint64, int>)> done)
{
    // The list is captured by value because the caller's may be gone by the time the operation
    // runs.
    ModelOperations::read<QHash<qint64, int>>(
        [messageUids](SQLDatabase *db) { return defaultManager().assignedCounts(messageUids, db); }, std::move(done));
}

void TagsManager::toggleAssignment(qint64 tagID, const QList<qint64> &messageUids,
                                   std::function<void(QHash<qint64, int>)> done)
{
    ModelOperations::read<QHash<qint64, int>>(
        [tagID, messageUids](SQLDatabase *db) {
            TagsManager &manager = defaultManager();
            // The tag is looked up by ID inside the operation, since it may have been removed
            // after the request. In that case nothing is written, but done still gets the current
            // counts.
            if (const TagPtr tag = manager.getTagWithID(tagID))
                tag->setAssignedToMessages(messageUids, std::nullopt, db);
            return manager.assignedCounts(messageUids, db);
        },
        std::move(done));
}

void TagsManager::updateTag(const TagPtr &tag, bool sendRemoteCommand)
{
    Guard g(tagsLock());
    if (!tag)
        return;
    // The name is the key, matched without regard to case; a tag whose name is not in the list
    // changes nothing and sends nothing.
    const TagPtr stored = getTagWithName(tag->name());
    if (!stored)
        return;
    // A separate tag object has its values copied over. When the caller edited the listed tag
    // itself, they are already in place and only the dirty mark and the command remain.
    if (stored != tag) {
        stored->setColor(tag->color());
        stored->setComment(tag->comment());
        stored->setCategory(tag->category());
        stored->setIsCategory(tag->isCategory());
    }
    m_dirty = true;
    if (sendRemoteCommand)
        sendToIMAPAccounts(recordForTag(QStringLiteral("UpdateTag"), *tag));
}

void TagsManager::removeTag(const TagPtr &tag, bool sendRemoteCommand)
{
    Guard g(tagsLock());
    if (!tag || !m_tags.contains(tag))
        return;
    assertNoOpenTransaction("removing a tag");
    if (SQLDatabase *db = openDB(MessagesDB)) {
        const auto messages = SQLMessage::getMessagesWithTag(tag->ID(), db);
        if (!messages.isEmpty()) {
            // One transaction covers all the messages, so a failed commit does not leave the tag
            // on just some of them. It goes out of scope before closeDB().
            Transaction transaction(db);
            for (const auto &m : messages)
                m->removeTag(tag->ID(), db);
            if (!transaction.commit())
                TBVLog("Tags: the messages of tag %lld kept it (the removal was rolled back)", tag->ID());
        }
        closeDB(db, false);
    }
    if (sendRemoteCommand)
        sendToIMAPAccounts(recordForTag(QStringLiteral("RemoveTag"), *tag));
    m_tags.removeAll(tag);
    m_dirty = true;
}

void TagsManager::removeTagWithID(qint64 id, bool sendRemoteCommand)
{
    Guard g(tagsLock());
    if (id > 0)
        removeTag(getTagWithID(id), sendRemoteCommand);
}

// Null entries and tags not in the list are skipped by removeTag(). Each tag gets its own
// transaction and its own command.
void TagsManager::removeTags(const QList<TagPtr> &tags, bool sendRemoteCommand)
{
    Guard g(tagsLock());
    for (const TagPtr &t : tags)
        removeTag(t, sendRemoteCommand);
}

void TagsManager::removeTagWithName(const QString &name, bool sendRemoteCommand)
{
    Guard g(tagsLock());
    if (const TagPtr t = getTagWithName(name))
        removeTagWithID(t->ID(), sendRemoteCommand);
}

// Repairs the list in place, both after loading and before saving. It drops nameless tags, renames
// duplicates, numbers tags without an ID and clears category links that are invalid or circular.
// It can send commands, so the tags lock may be held while the sender runs.
void TagsManager::tagsDataMaintenance()
{
    Guard g(tagsLock());
    // A stored counter below an ID in use would give that ID twice.
    for (const TagPtr &t : m_tags)
        m_nextTagID = std::max(m_nextTagID, t->ID() + 1);
    for (int i = 0; i < m_tags.size(); ++i) {
        const TagPtr tag = m_tags.at(i);
        if (tag->name().isEmpty()) {
            // Stepping back keeps the tag that moves into this position from being passed over.
            m_tags.removeAt(i--);
            m_dirty = true;
            continue;
        }
        const QString old = tag->name();
        // The earlier of two equal names is the one renamed: "Work" followed by "work" becomes
        // "Work-1" and "work".
        if (!isTagUnique(tag)) {
            uniqueName(tag, old);
            m_dirty = true;
            TagCommandRecord record = recordForTag(QStringLiteral("UpdateTag"), *tag);
            // The command carries the old name beside the new one, because the record identifies a
            // tag by name and not by ID.
            record.name = old;
            record.newName = tag->name();
            sendToIMAPAccounts(record);
        }
        if (tag->ID() <= 0)
            tag->setID(m_nextTagID++);
        const qint64 category = tag->category();
        if (category == 0)
            continue;
        // A category must be another listed tag that is marked as a category; otherwise the tag
        // moves to the top level.
        const TagPtr parent = getTagWithID(category);
        if (category == tag->ID() || !parent || !parent->isCategory()) {
            tag->setCategory(0);
            m_dirty = true;
            continue;
        }
        // Follows the category links upwards and cuts the one that closes a loop. With 1 in 2, 2
        // in 3 and 3 in 1, the walk from 1 reaches 3, sees 1 again and clears the category of 3,
        // leaving 1 in 2 in 3. Every step adds a new ID to the set, so the walk ends.
        QSet<qint64> met{tag->ID()};
        for (TagPtr at = tag;;) {
            const TagPtr next = getTagWithID(at->category());
            if (!next)
                break;
            if (met.contains(next->ID())) {
                at->setCategory(0);
                m_dirty = true;
                break;
            }
            met.insert(next->ID());
            at = next;
        }
    }
    // The counter finishes one above the highest ID, or at 1 for an empty list, whatever value was
    // stored.
    qint64 highest = 0;
    for (const TagPtr &t : m_tags)
        highest = std::max(highest, t->ID());
    m_nextTagID = highest + 1;
}

void TagsManager::saveToPrefs()
{
    Guard g(tagsLock());
    if (!m_dirty)
        return;
    // Runs first so that the repaired tags and the recomputed counter are what gets written.
    tagsDataMaintenance();
    QVariantList list;
    for (const TagPtr &t : m_tags) {
        if (t->ID() == 0)
            t->setID(m_nextTagID++);
        if (!t->name().isEmpty())
            list << tagDictionary(t->ID(), t->name(), t->color(), t->comment(), t->category(), t->isCategory());
    }
    UserDefaults &defaults = modelDefaults();
    defaults.setObject(kTagsData, QVariantMap{{QStringLiteral("nextTagID"), m_nextTagID}, {QStringLiteral("tags"), list}});
    if (!defaults.synchronize())
        TBVLog("Tags: the user defaults could not be written; the tags stay pending");
    m_dirty = false;
}

TagCommandRecord TagsManager::recordForTag(const QString &command, const Tag &tag) const
{
    Guard g(tagsLock());
    TagCommandRecord record;
    record.command = command;
    record.name = tag.name();
    record.color = tag.color();
    record.comment = tag.comment();
    // The category goes out by name, since IDs are handed out by this list alone. Without a
    // category the name keeps its default.
    if (const TagPtr category = getTagWithID(tag.category()))
        record.categoryName = category->name();
    record.isCategory = tag.isCategory();
    return record;
}

// The record is taken by value, so one copy can be readdressed for each account. The local
// shared_ptr keeps the sender alive through the loop even if it is replaced meanwhile. Tag edits
// call this with the tags lock held, so a sender must not wait for a thread that needs that lock.
void TagsManager::sendToIMAPAccounts(TagCommandRecord record)
{
    const auto sender = RemoteCommandSender::shared();
    if (!sender)
        return;
    for (const MailAccountPtr &account : MailAccountsController::sharedController()->accounts())
        if (account->accountType() == kAccountTypeIMAP) {
            record.account = account;
            sender->sendTagCommand(record);
        }
}

} // namespace tbv
