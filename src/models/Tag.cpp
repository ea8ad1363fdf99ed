/*
 * Implements a tag's fields, its place in the category chain and its assignment to stored
 * messages, all serialized by one process-wide recursive lock. Field changes stay in memory; a
 * rename also tells the tags manager, which supplies the lookups for category checks. Assignments
 * go to the message rows through the messages database, and commands for IMAP accounts are sent
 * after the write. The lock is taken before the database is touched, and the assignment calls must
 * start with no transaction open.
 */
#include "models/Tag.h"

#include "core/AccountTypes.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/Transaction.h"
#include "models/Controllers.h"
#include "models/TagsManager.h"

#include <QSet>

namespace tbv {

// Recursive because locked methods call each other: setCategory holds the lock while
// validateCategory takes it again, and a plain mutex would deadlock there.
std::recursive_mutex &tagsLock()
{
    // Never destroyed: worker threads may still ask for it while the process ends.
    static auto *lock = new std::recursive_mutex;
    return *lock;
}

using Guard = std::lock_guard<std::recursive_mutex>;

Tag::Tag(qint64 id, const QString &name, std::optional<TagColor> color, const QString &comment, qint64 category,
         bool isCategory)
    : m_id(id), m_name(name), m_color(color), m_comment(comment), m_category(category), m_isCategory(isCategory)
{
}

TagPtr Tag::tagWithID(qint64 id, const QString &name, std::optional<TagColor> color, const QString &comment,
                      qint64 category, bool isCategory)
{
    return std::make_shared<Tag>(id, name, color, comment, category, isCategory);
}

TagPtr Tag::tagWithName(const QString &name, std::optional<TagColor> color, const QString &comment, qint64 category,
                        bool isCategory)
{
    return tagWithID(0, name, color, comment, category, isCategory);
}

TagPtr Tag::tagWithTag(const TagPtr &other)
{
    return other ? other->copy() : nullptr;
}

TagPtr Tag::copy() const
{
    // Held across the reading of all the fields, so the copy cannot mix values from before and
    // after another thread's change.
    Guard g(tagsLock());
    return tagWithName(m_name, m_color, m_comment, m_category, m_isCategory);
}

// The accessors return by value, so the result is copied while the lock is held and stays valid
// after it is released. Two successive calls are two separate lockings; a caller that needs them
// to agree must hold tagsLock() itself.
qint64 Tag::ID() const { Guard g(tagsLock()); return m_id; }
void Tag::setID(qint64 id) { Guard g(tagsLock()); m_id = id; }
QString Tag::name() const { Guard g(tagsLock()); return m_name; }
std::optional<TagColor> Tag::color() const { Guard g(tagsLock()); return m_color; }
void Tag::setColor(std::optional<TagColor> color) { Guard g(tagsLock()); m_color = color; }
QString Tag::comment() const { Guard g(tagsLock()); return m_comment; }
void Tag::setComment(const QString &comment) { Guard g(tagsLock()); m_comment = comment; }
qint64 Tag::category() const { Guard g(tagsLock()); return m_category; }
bool Tag::isCategory() const { Guard g(tagsLock()); return m_isCategory; }
void Tag::setIsCategory(bool isCategory) { Guard g(tagsLock()); m_isCategory = isCategory; }

void Tag::setName(const QString &name, bool sendRemoteCommand)
{
    Guard g(tagsLock());
    // An unchanged name ends here, so it neither marks the manager dirty nor sends a command.
    if (name == m_name)
        return;
    // Kept before the overwrite because the rename command carries both names, the old one in name
    // and the new one in newName.
    const QString old = m_name;
    m_name = name;
    TagsManager &manager = TagsManager::defaultManager();
    if (manager.containsTag(this))
        manager.setDirty();
    if (sendRemoteCommand) {
        TagCommandRecord record;
        record.command = QStringLiteral("RenameTag");
        record.name = old;
        record.newName = name;
        TagsManager::sendToIMAPAccounts(record);
    }
}

void Tag::setCategory(qint64 category)
{
    // Spans both the check and the store, so the chain cannot be changed under this lock between
    // them. A rejected category leaves the old value in place without notice.
    Guard g(tagsLock());
    if (validateCategory(category))
        m_category = category;
}

bool Tag::validateCategory(qint64 category) const
{
    Guard g(tagsLock());
    if (category == 0)
        return true;
    // Caught before the lookup: a tag cannot be its own category.
    if (category == m_id)
        return false;
    TagsManager &manager = TagsManager::defaultManager();
    TagPtr parent = manager.getTagWithID(category);
    if (!parent || !parent->isCategory())
        return false;
    // Seeded with this tag's ID, so a chain leading back here counts as a loop. Example: tag 3 is
    // to go into 5, and 5 is already in 3; the walk adds 5, then meets 3 and refuses. A chain that
    // ends at category 0 or at an ID the manager does not find is accepted.
    QSet<qint64> met{m_id};
    for (TagPtr at = parent; at; at = manager.getTagWithID(at->category())) {
        if (met.contains(at->ID()))
            return false;
        met.insert(at->ID());
        if (at->category() == 0)
            break;
    }
    return true;
}

QList<TagPtr> Tag::getAllTagsInCategory() const
{
    Guard g(tagsLock());
    // ID 0 means "no category" in the category field, so a category not yet given an ID has no
    // members to look up.
    if (!m_isCategory || m_id <= 0)
        return {};
    return TagsManager::defaultManager().getAllTagsInCategory(m_id);
}

namespace {

// The message's account when it is an IMAP account. The mailbox row is loaded when it is not
// cached, so an assignment is never left unsent for that reason alone.
MailAccountPtr imapAccountOfMessage(SQLMessage *message, SQLDatabase *db)
{
    const tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getObjectWithUID(message->mailbox(), db);
    if (!mailbox)
        return nullptr;
    const MailAccountPtr account = MailAccountsController::sharedController()->accountMatchingURL(mailbox->url().toString());
    // Accounts of other types yield null, which the callers take as nothing to send.
    return account && account->accountType() == kAccountTypeIMAP ? account : nullptr;
}

} // namespace

static void changeAssignment(const Tag &tag, qint64 messageUid, bool assign, bool sendRemoteCommand)
{
    Guard g(tagsLock());
    const qint64 id = tag.ID();
    if (messageUid <= 0 || id <= 0)
        return;
    // Checked before the database is opened, since the transaction lock may only be taken inside
    // the tags lock; a caller with a transaction already open would reverse that order.
    assertNoOpenTransaction(assign ? "assigning a tag" : "taking a tag off");
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return;
    const tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(messageUid, db);
    MailAccountPtr account;
    if (message) {
        if (assign)
            message->addTag(id, db);
        else
            message->removeTag(id, db);
        // Looked up while the database is still open; the command itself waits until after
        // closeDB. When the message has no row, account stays null and nothing is sent.
        if (sendRemoteCommand)
            account = imapAccountOfMessage(message.get(), db);
    }
    closeDB(db, false);
    if (account) {
        TagCommandRecord record = TagsManager::defaultManager().recordForTag(
            assign ? QStringLiteral("AssignTag") : QStringLiteral("UnassignTag"), tag);
        record.account = account;
        record.messageUid = messageUid;
        if (auto sender = RemoteCommandSender::shared())
            sender->sendTagCommand(record);
    }
}

void Tag::assignToMessage(qint64 messageUid, bool sendRemoteCommand)
{
    changeAssignment(*this, messageUid, true, sendRemoteCommand);
}

void Tag::unassignFromMessage(qint64 messageUid, bool sendRemoteCommand)
{
    changeAssignment(*this, messageUid, false, sendRemoteCommand);
}

bool Tag::setAssignedToMessages(const QList<qint64> &messageUids, std::optional<bool> assigned, SQLDatabase *db)
{
    Guard g(tagsLock());
    const qint64 id = m_id;
    if (id <= 0 || !db)
        return false;
    assertNoOpenTransaction(assigned.value_or(true) ? "assigning a tag" : "taking a tag off");
    QList<tbv::Ref<SQLMessage>> messages;
    QSet<qint64> seen;
    // Starts true and turns false at the first message without the tag, after which the remaining
    // tag lists are not read.
    bool allCarry = true;
    for (const qint64 uid : messageUids) {
        if (uid <= 0 || seen.contains(uid))
            continue;
        seen.insert(uid);
        if (tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(uid, db)) {
            allCarry = allCarry && message->tags(db).contains(id);
            messages << message;
        }
    }
    // No message with a row counts as success, as there is nothing to change.
    if (messages.isEmpty())
        return true;
    // Example without an explicit choice: for uids 7, 8, 8 and 0 with the tag only on 7, the
    // duplicate and the 0 are dropped, allCarry is false and assign becomes true. Message 7 is
    // then skipped and only 8 is written and announced. A second call finds the tag on both and
    // takes it off.
    const bool assign = assigned.value_or(!allCarry);
    QList<std::pair<MailAccountPtr, qint64>> told;
    {
        Transaction transaction(db);
        for (const tbv::Ref<SQLMessage> &message : messages) {
            // Messages already in the wanted state are neither written nor added to told.
            if (message->tags(db).contains(id) == assign)
                continue;
            if (assign)
                message->addTag(id, db);
            else
                message->removeTag(id, db);
            if (MailAccountPtr account = imapAccountOfMessage(message.get(), db))
                told.append({account, message->uid()});
        }
        // Returning here drops told, so no command goes out for changes that were not committed.
        if (!transaction.commit())
            return false;
    }
    // Only what reached the store goes to the other installations.
    const auto sender = told.isEmpty() ? nullptr : RemoteCommandSender::shared();
    for (const auto &[account, uid] : told) {
        TagCommandRecord record = TagsManager::defaultManager().recordForTag(
            assign ? QStringLiteral("AssignTag") : QStringLiteral("UnassignTag"), *this);
        record.account = account;
        record.messageUid = uid;
        if (sender)
            sender->sendTagCommand(record);
    }
    return true;
}

bool Tag::isTagAssignedToMessage(qint64 messageUid) const
{
    Guard g(tagsLock());
    if (messageUid == 0)
        return false;
    assertNoOpenTransaction("reading a message's tags");
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return false;
    const tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(messageUid, db);
    // A message without a row reads as not assigned. The answer is taken before closeDB because
    // reading the tags needs the open database.
    const bool assigned = message && message->tags(db).contains(m_id);
    closeDB(db, false);
    return assigned;
}

} // namespace tbv
