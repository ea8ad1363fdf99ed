/*
 * Stores and loads the mail messages of messages.db, together with the subject, address and
 * recipient rows they refer to and their tags, suggestions and colours. A record is built from
 * headers or from a joined row; the single-column update methods change memory and mark dirty
 * columns, and a later saveToDB turns those marks into one update, or inserts the whole record
 * when it is new. Saves and removals run in a transaction and note on the connection which
 * mailboxes and messages are affected. Properties bypass the dirty marks: they are written at
 * once, after which the record drops its cached copy.
 */
#include "database/SQLMessage.h"

#include "core/AddressBridge.h"
#include "core/Checksum.h"
#include "core/ContactsStore.h"
#include "core/StringAdditions.h"
#include "database/AccountDirectory.h"
#include "database/DatabaseLog.h"
#include "database/MailQueueService.h"
#include "database/RecipientStore.h"
#include "database/SQLProperty.h"
#include "database/SQLSchema.h"
#include "database/StoreUtil.h"
#include "database/Transaction.h"

#include <ctime>
#include <utility>

namespace tbv {

namespace {

const char *kSource = "database/sqlMessage";
// Deleted rows leave the object cache: their ids are given out again.
[[maybe_unused]] const bool kForgetsDeletedRows =
    (CachedObject::forgetDeletedRows("messages", CachedObject::classPoolID<SQLMessage>()), true);
// Deferment times are stored as seconds since this moment, while the other message dates count
// from 1970. Reading one kind as the other would shift it by 31 years, so deferment_time must pass
// through secondsSinceReference on the way in and have this value added on the way out.
const qint64 kReferenceDateEpoch = 978307200; // 2001-01-01 00:00:00 UTC


// An invalid date is written as 0. Reading does not undo that: dateFrom1970(0) is a valid date at
// the start of 1970.
qint64 secondsSince1970(const QDateTime &date)
{
    return date.isValid() ? date.toSecsSinceEpoch() : 0;
}

// One day after the reference date, 978393600 seconds since 1970, gives 86400. The reference date
// itself and an invalid date both give 0, the stored form of "not deferred".
qint64 secondsSinceReference(const QDateTime &date)
{
    return date.isValid() ? date.toSecsSinceEpoch() - kReferenceDateEpoch : 0;
}

QDateTime dateFrom1970(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

void logError(SQLDatabase *db, const char *format)
{
    store::logError(kSource, db, format);
}

// The bridge takes a C string and hands back UTF-8 bytes, hence the trip through QByteArray. The
// result's length is passed on, so a NUL inside the decoded text does not cut it short.
QString mime2(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    const std::string decoded = tbvDecodeMime2(bytes.constData());
    return QString::fromUtf8(decoded.data(), qsizetype(decoded.size()));
}

} // namespace

// Collects a run of reply and forward markers from the start of the subject: two to four ASCII
// letters, a colon and a space, repeated. "Re: Fwd: Hi" first sets prefixEnd to 3, goes on at 4,
// sets it to 8 and stops at "Hi", giving "Re: Fwd:" without the last space. The result is null
// when there is no marker, so "Re:Hi" and a bare "Re:" have none, while "Re: " gives "Re:".
QString subjectPrefixOf(const QString &subject)
{
    if (subject.isNull())
        return QString();
    qsizetype pos = 0;
    qsizetype prefixEnd = -1;
    const qsizetype n = subject.size();
    while (pos < n) {
        qsizetype letters = 0;
        // Counting goes up to five, one more than a marker may have, so that a longer word is told
        // apart from a four-letter one: "Hello: x" stops with five letters and is rejected below.
        while (pos + letters < n && letters < 5) {
            const QChar c = subject[pos + letters];
            if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
                break;
            ++letters;
        }
        if (letters < 2 || letters > 4)
            break;
        // The bounds test covers both reads after it: the colon at pos + letters and the space
        // right behind it.
        if (pos + letters + 1 >= n || subject[pos + letters] != u':' || subject[pos + letters + 1] != u' ')
            break;
        prefixEnd = pos + letters + 1; // just past the colon
        pos = prefixEnd + 1;
    }
    return prefixEnd < 0 ? QString() : subject.left(prefixEnd);
}

// The value that stands for "not deferred". It is a valid date, stored as 0, and isDeferred asks
// for a time later than it.
QDateTime defermentReferenceDate()
{
    return QDateTime::fromSecsSinceEpoch(kReferenceDateEpoch, Qt::UTC);
}

// ---------------------------------------------------------------------------------------------
// Tables

void SQLMessage::createDBTable(SQLDatabase *db)
{
    if (!db)
        return;
    SQLDropTable("tag_assignments", db);
    SQLDropTable("tagAssignments", db);
    // insertRowValues fills this table by position, with one placeholder for each of the twenty
    // columns. A column added, removed or moved here needs the same change in that statement and
    // its bindings. The entry with null names ends the array.
    TableColumnRecord messages[] = {
        {"ROWID", "INTEGER PRIMARY KEY", 0, 0},
        {"message_id", "NUMERIC", 0, 0},
        {"in_reply_to", "NUMERIC", 0, 0},
        {"remote_id", "INTEGER", 1, 0},
        {"sender_id", "INTEGER", 0, 0},
        {"subject_prefix", "TEXT", 0, 0},
        {"subject_id", "INTEGER", 0, 0},
        {"date_sent", "INTEGER", 0, 0},
        {"date_received", "INTEGER", 0, 0},
        {"date_last_viewed", "INTEGER", 0, 0},
        {"date_last_changed", "INTEGER", 0, 0},
        {"mailbox_id", "INTEGER", 1, 0},
        {"original_mailbox_id", "INTEGER", 0, 0},
        {"flags", "INTEGER", 0, 0},
        {"size", "INTEGER", 0, 0},
        {"file_name", "TEXT", 0, 0},
        {"validity_checksum", "INTEGER", 0, 0},
        {"deferment_time", "INTEGER", 0, 0},
        {"deferment_count", "INTEGER", 0, 0},
        {"queue", "INTEGER", 1, 0}, // each pipeline worker polls its queue's rows
        {nullptr, nullptr, 0, 0},
    };
    // Messages share subject rows by text. The reply prefix is kept in the message's own
    // subject_prefix, so "Hi" and "Re: Hi" both point to the row "Hi".
    TableColumnRecord subjects[] = {
        {"ROWID", "INTEGER PRIMARY KEY", 0, 0}, {"subject", "TEXT", 1, 0}, {nullptr, nullptr, 0, 0}};
    TableColumnRecord recipients[] = {{"ROWID", "INTEGER PRIMARY KEY", 0, 0},
                                      {"message_id", "INTEGER", 1, 0},
                                      {"type", "INTEGER", 0, 0},
                                      {"address_id", "INTEGER", 1, 0},
                                      {nullptr, nullptr, 0, 0}};
    TableColumnRecord addresses[] = {{"ROWID", "INTEGER PRIMARY KEY", 0, 0},
                                     {"address", "TEXT", 1, 0},
                                     {"comment", "TEXT", 1, 0},
                                     {"flags", "INTEGER", 0, 0},
                                     {nullptr, nullptr, 0, 0}};
    if (!SQLCreateTable("messages", messages, db))
        tbvDbLog(kSource, "Cannot create the messages table!\n");
    if (!SQLCreateTable("subjects", subjects, db))
        tbvDbLog(kSource, "Cannot create the subjects table!\n");
    if (!SQLCreateTable("recipients", recipients, db))
        tbvDbLog(kSource, "Cannot create the recipients table!\n");
    if (!SQLCreateTable("addresses", addresses, db))
        tbvDbLog(kSource, "Cannot create the addresses table!\n");
    // The delete trigger on messages also deletes from messageProperties; without that table
    // SQLite would refuse to delete a message.
    SQLMessageProperty::createDBTable(db);
    // Indexes beyond the one-column ones of the tables above, each for a query that would otherwise
    // scan: the look-ups that run once per message of a synchronisation or a fetch must find their row
    // through an index that holds all the columns they compare (tests/store pins their plans).
    static const struct {
        const char *name, *definition;
    } kIndexes[] = {
        // The message list pages through a mailbox by date: the first page is read in order without
        // sorting the whole mailbox.
        {"messages_mailbox_id_date_received", "messages(mailbox_id, date_received)"},
        // Addresses are looked up with LIKE (literal text, ASCII case ignored).
        {"addresses_address_nocase", "addresses(address collate nocase)"},
        // The counters of a mailbox (all, unread, unread deferred) are recounted after every commit
        // that touched it; this index answers them without reading the rows.
        {"messages_mailbox_id_flags", "messages(mailbox_id, flags, deferment_count)"},
        // A server number within its mailbox (flag changes, the sessions).
        {"messages_mailbox_id_remote_id", "messages(mailbox_id, remote_id)"},
        // The same message found again by its checksum, anywhere or in one mailbox.
        {"messages_validity_checksum_mailbox_id", "messages(validity_checksum, mailbox_id)"},
        // The message a reply answers, and the replies to a message.
        {"messages_message_id", "messages(message_id)"},
        {"messages_in_reply_to", "messages(in_reply_to)"},
        // Every recipient and sender saved finds its row by both texts; most comments are empty, so
        // the comment alone narrows nothing.
        {"addresses_address_comment", "addresses(address, comment)"},
        // Whether an address is still some message's sender, and whether a subject is still used: asked
        // by the delete triggers for every removed row and by the idle sweep for every address.
        {"messages_sender_id", "messages(sender_id)"},
        {"messages_subject_id", "messages(subject_id)"},
    };
    // An index is looked up by its name alone, so a changed definition under an old name has no
    // effect on a database that already has that index. A new definition needs a new name.
    for (const auto &index : kIndexes)
        if (!SQLIsObjectExists(index.name, "index", db))
            db->DirectStatement((QByteArray("create index ") + index.name + " on " + index.definition).constData());

    // Deletions cascade: a mailbox takes its messages, a message its recipients and properties, a
    // recipient its address. Shared rows go when their last user does. The triggers run after the
    // delete, so the counts see just the remaining rows: a subject goes at count 0, an address
    // when no recipient and no sender uses it and none of its flag bits 2, 32 and 64 (together 98)
    // is set. SQLite needs the table a trigger is attached to, so mailboxes must exist before this
    // call.
    store::recreateTriggers(db, {
        {"delete_message_trigger",
         "CREATE TRIGGER delete_message_trigger after delete on messages\nbegin\n  delete from recipients where "
         "recipients.message_id = OLD.ROWID; delete from subjects where subjects.ROWID = OLD.subject_id and "
         "(select count() from messages where subject_id = OLD.subject_id) = 0; delete from messageProperties "
         "where messageProperties.message_id = OLD.ROWID;\nend",
         "Cannot create the message on delete trigger!\n"},
        {"delete_mailbox_trigger",
         "CREATE TRIGGER delete_mailbox_trigger after delete on mailboxes\nbegin\n  delete from messages where "
         "mailbox_id = OLD.ROWID;\nend",
         "Cannot create the mailbox on delete trigger!\n"},
        {"delete_recipient_trigger",
         "CREATE TRIGGER delete_recipient_trigger after delete on recipients\nbegin\n delete from addresses where "
         "ROWID = OLD.address_id and (select count() from recipients where address_id = addresses.ROWID) = 0 and "
         "(select count() from messages where sender_id = addresses.ROWID) = 0 and (flags & 98) = 0;\nend",
         "Cannot create the recipient on delete trigger!\n"},
    }, kSource);
}

// One message may hold several rows under the same key, for example one per tag. The NUMERIC
// affinity makes SQLite store text that looks like a number as a number, while blobs, used for the
// colours, stay unchanged.
void SQLMessageProperty::createDBTable(SQLDatabase *db)
{
    TableColumnRecord columns[] = {{"ROWID", "INTEGER PRIMARY KEY", 0, 0},
                                   {"message_id", "INTEGER", 1, 0},
                                   {"key", "TEXT", 0, 0},
                                   {"value", "NUMERIC", 0, 0},
                                   {nullptr, nullptr, 0, 0}};
    if (!SQLCreateTable("messageProperties", columns, db))
        tbvDbLog("database/sqlMessageProperty", "Cannot create the message Property table!\n");
}

// ---------------------------------------------------------------------------------------------
// Creating and loading

tbv::Ref<SQLMessage> SQLMessage::initMessage(const MessageHeaders &h, qint64 mailbox, const QString &selfAddress,
                                             const QString &fileName, SQLDatabase *db)
{
    // Without a database the message is returned unsaved, for the caller to store later. With one
    // it is inserted at once, and a failed insert returns null, not a half-stored message.
    tbv::Ref<SQLMessage> m(new SQLMessage);
    m->m_messageID = h.messageID;
    m->m_inReplyTo = h.inReplyTo;
    m->setSender(h.sender);
    // The junk state of a message is mirrored in its sender's flags; updateFlags keeps the two in
    // step when the state changes later.
    if (h.flags & kMessageJunk)
        m->m_sender.setFlags(m->m_sender.flags() | kAddressJunkSender);
    m->setSubject(h.subject);
    m->m_remoteID = h.remoteID;
    m->m_mailbox = m->m_originalMailbox = mailbox;
    m->m_dateSent = h.dateSent;
    m->m_dateReceived = h.dateReceived;
    m->m_size = h.size;
    m->m_flags = h.flags;
    m->m_fileName = fileName;
    // The To and Cc recipients are marked as written to when the sender is the given own address,
    // compared without regard to case. A junk message that bears this address as its sender marks
    // nobody, and reply-to entries are created without the mark.
    int mark = 0;
    if (!(h.flags & kMessageJunk) && !selfAddress.isEmpty() && !h.sender.isEmpty()
        && m->m_sender.address().compare(selfAddress, Qt::CaseInsensitive) == 0)
        mark = kAddressSentTo;
    m->m_recipients = MessageRecipient::createRecipientsArrayWithTo(h.to, h.cc, mark);
    m->m_replyTo = MessageRecipient::createRecipientsArrayWithString(h.replyTo, kRecipientReplyTo, 0);
    // Whichever date is missing takes the other one's value. If the sent date is still invalid
    // after both steps, neither was given, and both become the current time further down.
    if (!m->m_dateSent.isValid())
        m->m_dateSent = m->m_dateReceived;
    if (!m->m_dateReceived.isValid())
        m->m_dateReceived = m->m_dateSent;
    // The checksum reads the sender's raw header text, the full subject, the message id and the
    // size, so these must be set before this point. The dates do not enter it.
    m->m_validityChecksum = m->calculateValidityChecksum();
    if (!m->m_dateSent.isValid()) {
        const QDateTime now = dateFrom1970(QDateTime::currentSecsSinceEpoch());
        m->m_dateSent = m->m_dateReceived = now;
    }
    // A valid starting value is required: updateDefermentTime leaves a record whose time is
    // invalid unchanged, so the message could not be deferred later.
    m->m_defermentTime = defermentReferenceDate();
    if (!db)
        return m;
    if (m->saveToDB(db) <= 0) {
        tbvDbLog(kSource, "Couldn't insert message entry into db\n");
        return nullptr;
    }
    return m;
}

// Takes the first address of the header and ignores further ones. Text without an address gives
// nullopt. A missing name becomes an empty comment, not a null one, the same form
// messageWithStatement gives a sender read from the database.
std::optional<MessageRecipient> SQLMessage::parseSender(const QString &headerText)
{
    if (headerText.isEmpty())
        return std::nullopt;
    const QByteArray bytes = headerText.toUtf8();
    const std::vector<BridgeAddress> list = tbvParseAddressList(bytes.constData());
    if (list.empty())
        return std::nullopt;
    const BridgeAddress &first = list.front();
    const QString address = mime2(QString::fromUtf8(first.address.data(), qsizetype(first.address.size())));
    const QString comment = first.personal.empty()
        ? QStringLiteral("")
        : mime2(QString::fromUtf8(first.personal.data(), qsizetype(first.personal.size())));
    return MessageRecipient(address, comment, kRecipientSender);
}

// An address already stored with the same name is reused with the flags it has gathered, and the
// sender bit is added to them; otherwise a fresh sender is made that has just this bit. Nothing is
// written here. The raw header text is attached in both cases because the validity checksum is
// calculated from it.
MessageRecipient SQLMessage::senderForHeader(const QString &headerText, SQLDatabase *db)
{
    if (!db)
        return {};
    const std::optional<MessageRecipient> parsed = parseSender(headerText);
    if (!parsed)
        return {};
    MessageRecipient sender;
    if (auto found = RecipientStore::findRecipientWithAddress(parsed->address(), parsed->comment(), db)) {
        sender = *found;
        sender.setType(kRecipientSender);
        sender.setFlags(sender.flags() | kAddressSender);
    } else {
        sender = MessageRecipient(parsed->address(), parsed->comment(), kRecipientSender, kAddressSender);
    }
    sender.setRawAddress(headerText);
    return sender;
}

// The old sender is dropped first, so an empty header, an unavailable database or a text without
// an address leaves an empty sender and not the previous one. The look-up opens its own connection
// to messages.db, so callers need not supply one.
void SQLMessage::setSender(const QString &headerText)
{
    m_sender = MessageRecipient();
    if (headerText.isEmpty())
        return;
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return;
    m_sender = senderForHeader(headerText, db);
    closeDB(db, false);
}

void SQLMessage::setSenderAddress(const QString &address, const QString &comment, int flags)
{
    m_sender = MessageRecipient(address, comment, kRecipientSender, flags);
}

void SQLMessage::setSubject(const QString &subject)
{
    setSubject(subject, subjectPrefixOf(subject));
}

// The full text is kept beside its prefix, and subject() cuts the prefix off when asked. The
// prefix must be the beginning of this very subject, since later code removes it by length without
// comparing.
void SQLMessage::setSubject(const QString &subject, const QString &prefix)
{
    m_fullSubject = subject;
    m_subjectPrefix = prefix;
}

QString SQLMessage::subject() const
{
    return subjectWithoutPrefix(m_fullSubject, m_subjectPrefix);
}

QString SQLMessage::subjectWithoutPrefix(const QString &subject)
{
    return subjectWithoutPrefix(subject, subjectPrefixOf(subject));
}

// Cuts off the prefix and the one space after it: for "Re: Hi" with the prefix "Re:" the length is
// 3 and the text from position 4 is "Hi". A prefix as long as the whole subject leaves the subject
// as it is.
QString SQLMessage::subjectWithoutPrefix(const QString &subject, const QString &prefix)
{
    const qsizetype l = prefix.size();
    if (!prefix.isNull() && l != 0 && l < subject.size())
        return subject.mid(l + 1);
    return subject;
}

// Reads the columns by number in the order of store::kMessageSelect, so that select and these
// indexes must change together. The statement has to stand on a row. Plain setters are used in
// place of the update methods, so the fresh record carries no dirty columns.
tbv::Ref<SQLMessage> SQLMessage::messageWithStatement(SQLiteStatement &stmt, qint64 uid, SQLDatabase *db)
{
    tbv::Ref<SQLMessage> m(new SQLMessage);
    m->setuid(uid);
    m->setDBID(db->dbid());
    // Type 5 is SQLite's null: a column that holds NULL leaves the string null and does not turn
    // it into an empty one.
    if (stmt.DataType(1) != 5)
        m->m_messageID = stmt.ValueQString(1);
    if (stmt.DataType(2) != 5)
        m->m_inReplyTo = stmt.ValueQString(2);
    m->m_remoteID = quint32(stmt.ValueInt(3));
    QString comment = stmt.ValueQString(5);
    if (comment.isNull())
        comment = QStringLiteral("");
    m->setSenderAddress(stmt.ValueQString(4), comment, stmt.ValueInt(6));
    const QString prefix = stmt.ValueQString(7);
    QString subject = stmt.ValueQString(8);
    // Undoes the split made in insertRow: the stored prefix "Re:" and the shared subject text "Hi"
    // become "Re: Hi" again. The space is put back here because neither column holds it.
    if (!prefix.isEmpty())
        m->setSubject(prefix + u' ' + (subject.isNull() ? QStringLiteral("") : subject), prefix);
    else
        m->setSubject(subject.isNull() ? QStringLiteral("") : subject, prefix.isNull() ? QStringLiteral("") : prefix);
    m->m_subjectID = stmt.ValueInt64(9);
    m->m_dateSent = dateFrom1970(stmt.ValueInt64(10));
    m->m_dateReceived = dateFrom1970(stmt.ValueInt64(11));
    m->m_dateLastSeen = dateFrom1970(stmt.ValueInt64(12));
    m->m_dateLastChanged = dateFrom1970(stmt.ValueInt64(13));
    m->m_mailbox = stmt.ValueInt64(14);
    m->m_originalMailbox = stmt.ValueInt64(15);
    m->m_flags = quint64(stmt.ValueInt64(16));
    m->m_size = quint64(stmt.ValueInt64(17));
    if (stmt.DataType(18) != 5)
        m->m_fileName = stmt.ValueQString(18);
    m->m_validityChecksum = quint64(stmt.ValueInt64(19));
    // This column counts from 2001, unlike the dates above. A stored 0 becomes exactly the
    // reference date, so the message reads as not deferred.
    m->m_defermentTime = dateFrom1970(stmt.ValueInt64(20) + kReferenceDateEpoch);
    m->m_defermentCount = stmt.ValueInt64(21);
    m->m_queue = stmt.ValueInt(22);
    // Recipients and properties are read when first asked for.
    m->m_recipientsLoaded = false;
    m->setObjectSaved();
    return m;
}

tbv::Ref<SQLMessage> SQLMessage::load(qint64 uid, SQLDatabase *db)
{
    // Prepared once per connection: a fetch loads each new row by its id.
    static const QByteArray sql = QByteArray(store::kMessageSelect)
        + " where messages.ROWID=? and messages.sender_id = addresses.ROWID and messages.subject_id = subjects.ROWID";
    // The select joins the sender's address and the subject, so a row that lacks either is not
    // found. That holds for the blank rows of reserveMessageUID, which have no sender or subject
    // until insertRow replaces them.
    SQLiteStatement *stmt = db->cachedStatement(sql);
    if (!stmt) {
        logError(db, "Error creating select message statement, error = %d (%s)\n");
        return nullptr;
    }
    stmt->Bind(0, (long long)uid);
    // No row and a failed read both end in null; the connection's error code decides whether it is
    // logged.
    if (!stmt->NextRow()) {
        if (db->LastErrorCode() != 0)
            logError(db, "Error executing statement, error = %d (%s)\n");
        return nullptr;
    }
    tbv::Ref<SQLMessage> m = messageWithStatement(*stmt, uid, db);
    // The statement is shared by later loads on this connection. It may be reset only once the
    // record has copied its columns, because a reset ends the current row.
    stmt->Reset();
    return m;
}

// An id of 0 belongs to a message that has not been stored yet, so it is answered without a query.
tbv::Ref<SQLMessage> SQLMessage::getObjectWithUID(qint64 uid, SQLDatabase *db)
{
    if (uid == 0)
        return nullptr;
    return loadCached<SQLMessage>(uid, db, &SQLMessage::load);
}

// For lists: the statement must stand on a row with the column layout of messageWithStatement and
// the id in column 0. The row is decoded when the loader is called for an id, so a record already
// in memory may be returned in place of the row's values.
tbv::Ref<SQLMessage> SQLMessage::cachedOrBuilt(SQLiteStatement &stmt, SQLDatabase *db)
{
    const qint64 uid = stmt.ValueInt64(0);
    return loadCached<SQLMessage>(uid, db, [&stmt](qint64 id, SQLDatabase *d) { return messageWithStatement(stmt, id, d); });
}

// ---------------------------------------------------------------------------------------------
// Views

bool SQLMessage::isDeferred() const
{
    // Tells whether a deferment is set, not whether it is still to come: a time that has passed
    // also counts until it is cleared.
    return m_defermentTime.isValid() && m_defermentTime > defermentReferenceDate();
}

quint64 SQLMessage::validityChecksumForTexts(const QString &rawSender, const QString &fullSubject,
                                             const QString &messageID, quint64 size)
{
    QByteArray bytes;
    if (!rawSender.isNull())
        bytes += mime2(rawSender).toUtf8();
    if (!fullSubject.isNull())
        bytes += mime2(fullSubject).toUtf8();
    if (!messageID.isNull())
        bytes += messageID.toUtf8();
    bytes += QByteArray::number(size);
    return tbv::Checksum::calculateCRCForData(bytes);
}

quint64 SQLMessage::calculateValidityChecksum() const
{
    return validityChecksumForTexts(m_sender.rawAddress(), m_fullSubject, m_messageID, m_size);
}

quint64 SQLMessage::validityChecksumFor(const QString &sender, const QString &subject, const QString &messageID,
                                        quint64 size)
{
    // setSender keeps the header text only when it names an address.
    QString raw;
    if (!sender.isEmpty() && !tbvParseAddressList(sender.toUtf8().constData()).empty())
        raw = sender;
    return validityChecksumForTexts(raw, subject, messageID, size);
}

// The lock is held over the whole read, so two threads asking together load the lists once. If the
// database cannot be opened, the loaded mark stays unset and the next call tries again. A record
// without a database id reads from messages.db.
void SQLMessage::loadRecipients() const
{
    std::lock_guard lock(m_recipientsLock);
    if (m_recipientsLoaded)
        return;
    SQLDatabase *db = openDB(dbid() ? dbid() : int(MessagesDB));
    if (!db)
        return;
    m_recipients = RecipientStore::getRecipientsArrayForMessage(uid(), db);
    // The first query returns the reply-to entries among the others. They are taken out here and
    // read into their own list, so that recipients() does not show them as addressees.
    m_recipients.removeIf([](const MessageRecipient &r) { return r.type() == kRecipientReplyTo; });
    m_replyTo = RecipientStore::getRecipientsArrayForMessage(uid(), kRecipientReplyTo, db);
    m_recipientsLoaded = true;
    closeDB(db, false);
}

// Loading takes and releases the same lock, so it comes before the guard below. The list is
// returned by value, and the caller can go through it without the lock while another thread sets a
// new one.
QList<MessageRecipient> SQLMessage::recipients() const
{
    loadRecipients();
    std::lock_guard lock(m_recipientsLock);
    return m_recipients;
}

QList<MessageRecipient> SQLMessage::replyTo() const
{
    loadRecipients();
    std::lock_guard lock(m_recipientsLock);
    return m_replyTo;
}

void SQLMessage::setRecipients(const QList<MessageRecipient> &v)
{
    // Changes memory alone: recipient rows are written when the message is inserted, and updateRow
    // does not store the lists.
    loadRecipients(); // the other list stays as stored
    std::lock_guard lock(m_recipientsLock);
    m_recipients = v;
}

void SQLMessage::setReplyTo(const QList<MessageRecipient> &v)
{
    loadRecipients();
    std::lock_guard lock(m_recipientsLock);
    m_replyTo = v;
}

QStringList SQLMessage::toRecipientAddresses() const
{
    QStringList out;
    // The cast makes the test cover both ends: types 0 to 3 pass, and a negative type becomes a
    // very large number and is left out.
    for (const auto &r : recipients())
        if (quint32(r.type()) <= 3)
            out << r.address();
    return out;
}

// The three sender types are answered from the sender itself, without loading the recipients.
// Other types are matched against recipients(), and kAllRecipients takes that whole list.
QStringList SQLMessage::recipientsOfType(int type) const
{
    switch (type) {
    case kSenderFullAddress:
        return {m_sender.fullAddress()};
    case kSenderDisplayName:
        return {m_sender.displayName()};
    case kSenderBareAddress:
        return {m_sender.address()};
    default:
        break;
    }
    QStringList out;
    for (const auto &r : recipients())
        if (type == kAllRecipients || r.type() == type)
            out << r.fullAddress();
    return out;
}

QString SQLMessage::recipientOfType(int type) const
{
    return recipientsOfType(type).join(QStringLiteral(", "));
}

// A name that contains "%@" is left out, and the address stands alone. Both values go into one arg
// call, which fills its markers in a single pass, so a name that itself contains "%2" is not
// filled in again.
QString SQLMessage::senderIdentity() const
{
    const QString comment = m_sender.comment();
    if (!comment.isEmpty() && !comment.contains(QStringLiteral("%@")))
        return QStringLiteral("%1 <%2>").arg(comment, m_sender.address());
    return QStringLiteral("<%1>").arg(m_sender.address());
}

// ---------------------------------------------------------------------------------------------
// Updates

int SQLMessage::updateFlags(quint64 flags, SQLDatabase *db)
{
    if (!db)
        return -1;
    // The exclusive or leaves the bits that differ: from 4 to 5 it is 1. Equal flags end the call
    // here, with no note and no dirty column.
    const quint64 changed = flags ^ m_flags;
    if (changed == 0)
        return 0;
    // The connection learns which bits differ and in which mailbox the record is now. The column
    // itself is written by the next saveToDB.
    db->noteFlagsChange(m_mailbox, uid(), changed);
    m_flags = flags;
    markDirty(ColFlags);
    // The sender's junk bit follows a change of the message's state. A newly set not-junk bit
    // clears it and is tested first, so it wins if both bits arrive together; a newly set junk bit
    // sets it. If the sender already has the right value, nothing more is marked.
    int s = m_sender.flags();
    if ((flags & kMessageNotJunk) && (changed & kMessageNotJunk) && (s & kAddressJunkSender))
        s &= ~kAddressJunkSender;
    else if ((flags & kMessageJunk) && (changed & kMessageJunk) && !(s & kAddressJunkSender))
        s |= kAddressJunkSender;
    else
        return 0;
    m_sender.setFlags(s);
    markDirty(ColSenderFlags);
    return 0;
}

int SQLMessage::updateRemoteID(quint32 remoteID, SQLDatabase *db)
{
    if (!db)
        return -1;
    store::changeColumn(*this, m_remoteID, remoteID, ColRemoteID);
    return 0;
}

int SQLMessage::updateFileName(const QString &fileName, SQLDatabase *db)
{
    if (!db)
        return -1;
    // Qt treats a null and an empty string as equal, so null is tested separately: going from an
    // empty name to null counts as a change, while an empty name over a null one does not.
    if ((fileName.isNull() && m_fileName.isNull()) || (!fileName.isNull() && fileName == m_fileName))
        return 0;
    m_fileName = fileName;
    markDirty(ColFileName);
    return 0;
}

int SQLMessage::updateMailbox(qint64 mailbox, SQLDatabase *db)
{
    if (!db)
        return -1;
    // The mailbox the stored row is in hears of the move once it is saved.
    if (mailbox != m_mailbox && isSaved() && m_movedFrom == 0)
        m_movedFrom = m_mailbox;
    // The old mailbox has to be remembered before this line overwrites it. Of several moves before
    // one save the first origin is kept: from A to B to C is reported as removed from A and added
    // to C.
    store::changeColumn(*this, m_mailbox, mailbox, ColMailbox);
    return 0;
}

int SQLMessage::updateOriginalMailbox(qint64 mailbox, SQLDatabase *db)
{
    if (!db)
        return -1;
    store::changeColumn(*this, m_originalMailbox, mailbox, ColOriginalMailbox);
    return 0;
}

// Setting a real time counts as one more deferment, going back to the reference date does not:
// with a count of 2, deferring gives 3, and clearing leaves 3. An invalid time is refused with -1,
// and setting the same time again neither counts nor marks the column.
int SQLMessage::updateDefermentTime(const QDateTime &time, SQLDatabase *db)
{
    if (!db || !time.isValid())
        return -1;
    if (!m_defermentTime.isValid() || m_defermentTime == time)
        return 0;
    m_defermentTime = time;
    if (time != defermentReferenceDate())
        updateDefermentCount(m_defermentCount + 1, db);
    markDirty(ColDefermentTime);
    return 0;
}

int SQLMessage::updateDefermentCount(qint64 count, SQLDatabase *db)
{
    if (!db)
        return -1;
    store::changeColumn(*this, m_defermentCount, count, ColDefermentCount);
    return 0;
}

int SQLMessage::updateQueue(int queue, SQLDatabase *db)
{
    if (!db)
        return -1;
    store::changeColumn(*this, m_queue, queue, ColQueue);
    return 0;
}

// Marks the column even when the time is the same, and needs no database. Unlike the columns of
// the message's state, it does not move date_last_changed when it is saved.
int SQLMessage::updateLastSeen(qint64 secondsSince1970, SQLDatabase *)
{
    m_dateLastSeen = dateFrom1970(secondsSince1970);
    markDirty(ColLastSeen);
    return 0;
}

int SQLMessage::clearDeferment(SQLDatabase *db)
{
    return updateDefermentTime(defermentReferenceDate(), db);
}

// Compares the given values with the record and writes the row at once, without the dirty marks.
// Null and empty ids count as equal, and an invalid date keeps the old one. Without a database the
// record in memory still takes the new values.
void SQLMessage::updateMessage(const QString &messageID, const QString &inReplyTo, const QDateTime &dateReceived,
                               quint32 flags, SQLDatabase *db)
{
    bool changed = false;
    if ((!messageID.isEmpty() || !m_messageID.isEmpty()) && messageID != m_messageID) {
        m_messageID = messageID;
        changed = true;
    }
    if ((!inReplyTo.isEmpty() || !m_inReplyTo.isEmpty()) && inReplyTo != m_inReplyTo) {
        m_inReplyTo = inReplyTo;
        changed = true;
    }
    if (dateReceived.isValid() && dateReceived != m_dateReceived) {
        m_dateReceived = dateReceived;
        changed = true;
    }
    // The given flags have 32 bits, the record's have 64. Upper bits still set count as a
    // difference even when the lower halves agree, and the assignment then clears them.
    if (flags != quint32(m_flags) || (m_flags >> 32) != 0) {
        m_flags = flags;
        changed = true;
    }
    if (!changed || !db)
        return;
    auto stmt = db->Statement("update messages set message_id=?, in_reply_to=?, date_received=?, flags=? where ROWID=?");
    if (!stmt) {
        logError(db, "Error creating update message statement, error = %d (%s)\n");
        return;
    }
    stmt->Bind(0, m_messageID.isEmpty() ? QString() : m_messageID);
    stmt->Bind(1, m_inReplyTo.isEmpty() ? QString() : m_inReplyTo);
    if (m_dateReceived.isValid())
        stmt->Bind(2, (long long)secondsSince1970(m_dateReceived));
    else
        stmt->BindNull(2);
    stmt->Bind(3, (long long)m_flags);
    stmt->Bind(4, (long long)uid());
    // Logged there on failure; the row keeps what it had.
    static_cast<void>(db->ExecuteInTransaction(*stmt, kSource, "Failed to update a message object into db, error = %d (%s)\n"));
}

// ---------------------------------------------------------------------------------------------
// Saving

QByteArray SQLMessage::updateStatementText(quint64 dirty) const
{
    auto has = [dirty](int c) { return (dirty & (quint64(1) << c)) != 0; };
    static const std::pair<int, const char *> before[] = {
        {ColFlags, "flags=? "},          {ColRemoteID, "remote_id=? "},
        {ColFileName, "file_name=? "},   {ColMailbox, "mailbox_id=? "},
        {ColOriginalMailbox, "original_mailbox_id=? "}, {ColDefermentTime, "deferment_time=? "},
        {ColDefermentCount, "deferment_count=? "},
    };
    QByteArray sql;
    auto append = [&sql](const char *fragment) {
        sql += sql.isEmpty() ? QByteArray("update messages set ") : QByteArray(",");
        sql += fragment;
    };
    for (const auto &[column, fragment] : before)
        if (has(column))
            append(fragment);
    // The text is non-empty here just when one of the columns above was marked. A change of queue
    // or last view alone therefore leaves date_last_changed as it was.
    if (!sql.isEmpty())
        append("date_last_changed=? ");
    if (has(ColQueue))
        append("queue=? ");
    if (has(ColLastSeen))
        append("date_last_viewed=? ");
    if (!sql.isEmpty())
        sql += "where ROWID=?";
    return sql;
}

qint64 SQLMessage::updateRow(SQLDatabase *db, quint64 dirty)
{
    auto has = [dirty](int c) { return (dirty & (quint64(1) << c)) != 0; };
    // The statement and the bindings from the same columns: another thread may mark more meanwhile.
    const QByteArray sql = updateStatementText(dirty);
    // These columns call for a recount of the mailbox counters. A new server number, file name,
    // queue or view time does not.
    const bool counted = has(ColFlags) || has(ColMailbox) || has(ColOriginalMailbox) || has(ColDefermentTime)
        || has(ColDefermentCount);
    Transaction transaction(db);
    bool ok = true;
    if (!sql.isEmpty()) {
        auto stmt = db->Statement(sql);
        if (!stmt) {
            logError(db, "Error update message statement, error = %d (%s)\n");
            return -1;
        }
        // Must be true for exactly the columns in the first table of updateStatementText: it
        // decides whether a value is bound for date_last_changed, and a mismatch would shift the
        // bindings after it.
        const bool changedColumns = counted || has(ColRemoteID) || has(ColFileName);
        QDateTime lastChanged = m_dateLastChanged;
        if (changedColumns)
            lastChanged = dateFrom1970(std::time(nullptr));
        // The bindings follow the order of the fragments in updateStatementText, with the row id
        // last. For flags and queue: flags at 0, the change time at 1, the queue at 2, the row id
        // at 3.
        int i = 0;
        if (has(ColFlags))
            stmt->Bind(i++, (long long)m_flags);
        if (has(ColRemoteID))
            stmt->Bind(i++, int(m_remoteID));
        if (has(ColFileName))
            stmt->Bind(i++, m_fileName);
        if (has(ColMailbox))
            stmt->Bind(i++, (long long)m_mailbox);
        if (has(ColOriginalMailbox))
            stmt->Bind(i++, (long long)m_originalMailbox);
        if (has(ColDefermentTime))
            stmt->Bind(i++, (long long)secondsSinceReference(m_defermentTime));
        if (has(ColDefermentCount))
            stmt->Bind(i++, (long long)m_defermentCount);
        if (changedColumns)
            stmt->Bind(i++, (long long)secondsSince1970(lastChanged));
        if (has(ColQueue))
            stmt->Bind(i++, m_queue);
        if (has(ColLastSeen))
            stmt->Bind(i++, (long long)secondsSince1970(m_dateLastSeen));
        stmt->Bind(i, (long long)uid());
        ok = stmt->Execute();
        if (!ok)
            logError(db, "Failed to update message object into db, error = %d (%s)\n");
        else if (changedColumns)
            m_dateLastChanged = lastChanged;
        if (ok && counted) {
            db->noteCountersChange(m_originalMailbox);
            db->noteCountersChange(m_mailbox);
        }
        // Taking m_movedFrom also clears it, so the next move starts afresh. A message moved away
        // and back before the save finds its origin equal to its present mailbox and is reported
        // as changed, not as moved.
        if (ok && has(ColMailbox)) {
            // A move: out of one mailbox, into the other.
            if (const qint64 from = std::exchange(m_movedFrom, 0); from != 0 && from != m_mailbox) {
                db->noteMessagesChange(from, uid(), MessagesChange::Removed);
                db->noteMessagesChange(m_mailbox, uid(), MessagesChange::Added);
            } else {
                db->noteMessagesChange(m_mailbox, uid());
            }
        }
    }
    // The sender's flags belong to the address row and are written in the same transaction. When
    // nothing else was marked, this is the one write of the save.
    if (ok && has(ColSenderFlags))
        ok = RecipientStore::updateFlagsToDB(m_sender, db);
    if (!(transaction.commit() && ok))
        return -1;
    return uid();
}

void SQLMessage::keepRemoteCommandsVisible(qint64 mailboxID, qint64 rowid, SQLDatabase *db)
{
    // A message that lands in an IMAP account's mailbox must not hide new commands between
    // installations whose uids are now given out again.
    auto mailbox = SQLMailbox::getObjectWithUID(mailboxID, db);
    if (!mailbox)
        return;
    AccountSummary account;
    auto directory = AccountDirectory::shared();
    if (!directory || !directory->accountMatchingURL(mailbox->url().toString(), &account)
        || account.accountType != kAccountTypeIMAP)
        return;
    // The property is kept per account, under the account id stored with the mailbox.
    const QString key = SQLProperty::getKeyNameForKey(QStringLiteral("lastRemoteCommandMessageID"), mailbox->account());
    if (key.isNull())
        return;
    auto property = SQLProperty::getPropertyForKey(key, db);
    // With a remembered id of 500 and a new row 120, commands arriving as 121 and up would count
    // as already seen, so the mark goes back to 0. With a remembered id of 100 nothing needs to
    // change.
    if (property && property->value().toLongLong() > rowid)
        SQLProperty::setPropertyForKey(key, QVariant::fromValue<qint64>(0), db);
}

// Finds or adds the subject row, then inserts the message and returns its id, or -1. The strings
// in row are pointers and must outlive the call; the subject's id is handed back in row.subjectID.
// The caller must hold a transaction, since a new subject row may already exist when the message
// insert fails.
qint64 SQLMessage::insertRowValues(RowValues &row, SQLDatabase *db)
{
    {
        auto select = db->cachedStatement(store::lookup::kSubjectByText);
        auto insert = db->cachedStatement("insert into subjects values (NULL, ?)");
        if (!select || !insert) {
            logError(db, "Error creating select or insert statement, error = %d (%s)\n");
            return -1;
        }
        select->Bind(0, *row.subjectText);
        if (select->NextRow()) {
            row.subjectID = select->ValueInt64(0);
            select->Reset();
        } else {
            insert->Bind(0, *row.subjectText);
            if (!insert->Execute()) {
                logError(db, "Failed to insert subject object into db, error = %d (%s)\n");
                return -1;
            }
            // Has to be read before the message is inserted, because that insert replaces the
            // connection's last row id.
            row.subjectID = db->LastInsertedRowID();
        }
    }
    auto stmt = db->cachedStatement("insert into messages values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt) {
        logError(db, "Error creating insert message statement, error = %d (%s)\n");
        return -1;
    }
    // A reserved id is given to the row explicitly; with NULL SQLite picks a fresh one for the
    // integer primary key.
    if (row.reserved)
        stmt->Bind(0, (long long)row.reserved);
    else
        stmt->BindNull(0);
    // Empty ids are bound as null strings, so a message without an id and one with an empty id are
    // stored alike.
    stmt->Bind(1, row.messageID->isEmpty() ? QString() : *row.messageID);
    stmt->Bind(2, row.inReplyTo->isEmpty() ? QString() : *row.inReplyTo);
    stmt->Bind(3, int(row.remoteID));
    stmt->Bind(4, (long long)row.senderID);
    stmt->Bind(5, *row.subjectPrefix);
    stmt->Bind(6, (long long)row.subjectID);
    stmt->Bind(7, (long long)row.dateSent);
    stmt->Bind(8, (long long)row.dateReceived);
    stmt->Bind(9, (long long)row.dateLastSeen);
    stmt->Bind(10, (long long)row.dateLastChanged);
    stmt->Bind(11, (long long)row.mailbox);
    stmt->Bind(12, (long long)row.originalMailbox);
    stmt->Bind(13, (long long)row.flags);
    stmt->Bind(14, (long long)row.size);
    stmt->Bind(15, *row.fileName);
    stmt->Bind(16, (long long)row.validityChecksum);
    stmt->Bind(17, (long long)row.defermentTime);
    stmt->Bind(18, (long long)row.defermentCount);
    stmt->Bind(19, row.queue);
    if (!stmt->Execute()) {
        logError(db, "Failed to insert message object into db, error = %d (%s)\n");
        return -1;
    }
    return db->LastInsertedRowID();
}

qint64 SQLMessage::insertRow(SQLDatabase *db)
{
    // One transaction: a failure leaves neither the message nor its sender, subject or recipient
    // rows behind.
    Transaction transaction(db);
    auto fail = [db](const char *format) {
        if (format)
            logError(db, format);
        return qint64(-1); // the transaction rolls back as it goes out of scope
    };
    // An id set before the first save comes from a reservation, and its blank row has to make way
    // for the full one. This must happen before the recipients are saved: the delete trigger
    // removes recipients and properties of that id, and run later it would take the new ones too.
    const qint64 reserved = uid();
    if (reserved != 0) {
        const QByteArray sql = "delete from messages where ROWID=" + QByteArray::number(reserved);
        if (!db->DirectStatement(sql.constData())) {
            tbvDbLog(kSource, "Couldn't delete message entry from db");
            return fail(nullptr);
        }
    }
    // The sender comes first because the message row stores its id. The last argument is 0 here,
    // whereas the recipients further down pass the id of their message.
    const qint64 senderID = RecipientStore::saveToDB(m_sender, db, 0);
    if (senderID == 0)
        return fail(nullptr);

    RowValues row;
    row.reserved = reserved;
    row.messageID = &m_messageID;
    row.inReplyTo = &m_inReplyTo;
    row.remoteID = m_remoteID;
    row.senderID = senderID;
    row.subjectPrefix = &m_subjectPrefix;
    // A subject with a prefix is stored without it, "Re: Hi" as "Hi", so that replies find the row
    // of the original. The text is held in a local variable because row keeps a pointer to it
    // until the insert is done.
    const QString subjectText = m_subjectPrefix.size() != 0 ? subject() : m_fullSubject;
    row.subjectText = &subjectText;
    row.subjectID = m_subjectID;
    row.dateSent = secondsSince1970(m_dateSent);
    row.dateReceived = secondsSince1970(m_dateReceived);
    row.dateLastSeen = secondsSince1970(m_dateLastSeen);
    row.dateLastChanged = secondsSince1970(m_dateLastChanged);
    row.mailbox = m_mailbox;
    row.originalMailbox = m_originalMailbox;
    row.flags = m_flags;
    row.size = m_size;
    row.fileName = &m_fileName;
    row.validityChecksum = m_validityChecksum;
    row.defermentTime = secondsSinceReference(m_defermentTime);
    row.defermentCount = m_defermentCount;
    row.queue = m_queue;
    const qint64 rowid = insertRowValues(row, db);
    if (rowid <= 0)
        return fail(nullptr);
    const qint64 subjectID = row.subjectID;

    keepRemoteCommandsVisible(m_mailbox, rowid, db);
    // Recipients refer to the message by its row id, so they can be saved only now. If one fails,
    // the return rolls back the message, sender and subject as well.
    for (const auto &r : m_recipients)
        if (RecipientStore::saveToDB(r, db, rowid) == 0)
            return fail(nullptr);
    for (const auto &r : m_replyTo)
        if (RecipientStore::saveToDB(r, db, rowid) == 0)
            return fail(nullptr);
    db->noteCountersChange(m_mailbox);
    db->noteMessagesChange(m_mailbox, rowid, MessagesChange::Added);
    if (!transaction.commit())
        return -1;
    // The record takes over its new ids only after the commit. After a failed insert it still
    // looks unsaved, and another save starts from the beginning.
    m_subjectID = subjectID;
    m_sender.setType(kRecipientSender);
    setDBID(db->dbid());
    // A new message gets its id before it enters the cache, which is keyed by id. One with a
    // reserved id may have left the cache when its blank row was deleted above, so it is put back
    // if it is missing.
    if (reserved == 0) {
        setuid(rowid);
        insertIntoCache();
    } else if (!isCached()) {
        insertIntoCache();
    }
    return rowid;
}

// Returns the row id after a write, 0 when a stored record has nothing to write, and -1 on failure
// or without a database. A caller that takes 0 for an error must be sure the record was new or
// changed, as initMessage is.
qint64 SQLMessage::saveToDB(SQLDatabase *db)
{
    if (!db)
        return -1;
    if (isSaved() && !isDirty())
        return 0;
    // Columns changed by another thread while this save runs stay dirty for the next one.
    const bool saved = isSaved();
    const quint64 dirty = takeDirtyColumns();
    const qint64 result = saved ? updateRow(db, dirty) : insertRow(db);
    // On failure the taken marks are given back, joining those set meanwhile, so the next save
    // writes these columns again.
    if (result > 0)
        markSaved();
    else
        returnDirtyColumns(dirty);
    return result;
}

// Deletes the message row; the triggers of createDBTable take its recipients, its properties and a
// subject nobody else uses. A record without an id has no row and is refused.
bool SQLMessage::removeFromDB(SQLDatabase *db)
{
    if (!db || uid() == 0)
        return false;
    Transaction transaction(db);
    const QByteArray sql = "delete from messages where ROWID=" + QByteArray::number(uid());
    const bool ok = db->DirectStatement(sql.constData());
    if (!ok)
        tbvDbLog(kSource, "Couldn't delete message entry from db");
    db->noteCountersChange(m_mailbox);
    if (ok)
        db->noteMessagesChange(m_mailbox, uid(), MessagesChange::Removed);
    if (!(transaction.commit() && ok))
        return false;
    if (isCached())   // normally gone already: deleted rows leave the cache as they go
        removeFromCache();
    return true;
}

void SQLMessage::removeMessageFromDB(SQLDatabase *db, quint32 remoteID, qint64 mailbox)
{
    if (auto m = getMessageWithRemoteID(remoteID, mailbox, db))
        m->removeFromDB(db);
}

// Inserts blank rows to claim a run of ids and returns the first: three rows ending at 12 give 12
// - 3 + 1 = 10, for the ids 10, 11 and 12. One transaction keeps other writers from taking an id
// in between. A failure returns 0 and leaves no blank rows. The caller gives an id to a record,
// and insertRow then replaces the blank row.
qint64 SQLMessage::reserveMessageUID(int count, SQLDatabase *db)
{
    if (!db || count < 1)
        return 0;
    auto stmt = db->Statement("insert into messages (rowid) values(NULL)");
    if (!stmt) {
        logError(db, "Error creating insert blank message statement, error = %d (%s)\n");
        return 0;
    }
    Transaction transaction(db);
    for (int i = 0; i < count; ++i) {
        if (!stmt->Execute()) {
            logError(db, "Failed to reserve a message object into db, error = %d (%s)\n");
            return 0;
        }
    }
    const qint64 last = db->LastInsertedRowID();
    if (!transaction.commit())
        return 0;
    return last - count + 1;
}

void SQLMessage::cleanupEmptyRows(SQLDatabase *db)
{
    if (!db)
        return;
    // Most starts find nothing to delete: then no write transaction.
    if (auto probe = db->Statement(kCleanupEmptyRowsProbeSql)) {
        const bool any = probe->NextRow();
        probe->Reset();
        // The clean-up is skipped just when the probe ran without error and found nothing. A
        // failed probe says nothing about the rows, so the delete is then tried anyway.
        if (!any && db->LastErrorCode() == 0)
            return;
    }
    auto stmt = db->Statement(kCleanupEmptyRowsSql);
    if (!stmt) {
        logError(db, "Error creating delete blank message statement, error = %d (%s)\n");
        return;
    }
    // Logged there on failure; the next clean-up tries again.
    static_cast<void>(db->ExecuteInTransaction(*stmt, kSource, "Failed to cleanup blank message, error = %d (%s)\n"));
}

// ---------------------------------------------------------------------------------------------
// Sender lists and the contacts store

void SQLMessage::whitelistSenderRecipient(bool whitelist, SQLDatabase *)
{
    // Changes the sender held by this record; the dirty mark makes the next saveToDB write the
    // flags to the address row.
    m_sender.whitelistRecipient(whitelist);
    markDirty(ColSenderFlags);
}

void SQLMessage::blacklistSenderRecipient(bool blacklist, SQLDatabase *)
{
    m_sender.blacklistRecipient(blacklist);
    markDirty(ColSenderFlags);
}

void SQLMessage::whitelistAllRecipientsWithSenderAddress(bool whitelist, SQLDatabase *db)
{
    // Two separate steps: this record's own copy of the sender, which waits for the next save, and
    // the address in the recipient store, handled through db.
    whitelistSenderRecipient(whitelist, db);
    RecipientStore::whitelistAddress(m_sender.address(), whitelist, db);
}

void SQLMessage::blacklistAllRecipientsWithSenderAddress(bool blacklist, SQLDatabase *db)
{
    blacklistSenderRecipient(blacklist, db);
    RecipientStore::blacklistAddress(m_sender.address(), blacklist, db);
}

// Replaces both list bits with those of the stored address row; without a row both end up cleared,
// and whitelisted wins if the row has both. The column is not marked dirty, since the values have
// just come from the database.
void SQLMessage::refreshSenderWhiteBlacklistFlagsFromDb(SQLDatabase *db)
{
    int s = m_sender.flags() & ~(kAddressWhitelisted | kAddressBlacklisted);
    if (auto row = RecipientStore::findRecipientWithAddress(m_sender.address(), m_sender.comment(), db)) {
        if (row->isRecipientWhitelisted())
            s |= kAddressWhitelisted;
        else if (row->isRecipientBlacklisted())
            s |= kAddressBlacklisted;
    }
    m_sender.setFlags(s);
}

QString SQLMessage::isEmailInAddressBook(const QString &address, const QString &firstName, const QString &lastName)
{
    auto store = tbv::ContactsStore::shared();
    tbv::ContactRecord person;
    if (!store || !store->findPerson(address, firstName, lastName, &person))
        return QString();
    return person.uid;
}

bool SQLMessage::isSenderEmailInAddressBook() const
{
    return !isEmailInAddressBook(m_sender.address(), QString(), QString()).isEmpty();
}

// Returns an empty string on success and otherwise a text to show. The name is split from the
// sender's comment, and a missing part is passed as an empty string because value() tolerates an
// index past the end.
QString SQLMessage::addSenderToAddressBook(bool show)
{
    auto store = tbv::ContactsStore::shared();
    if (!store)
        return QStringLiteral("The contacts are not available.");
    const QString address = recipientOfType(kSenderBareAddress);
    const QStringList names = tbv::firstNameLastNameArray(m_sender.comment());
    QString error;
    const QString uid = store->addSender(address, names.value(0), names.value(1), &error);
    if (uid.isEmpty())
        return error;
    if (!show)
        return QString();
    // The senders group is shown if it exists, otherwise the person just added. The result of the
    // display becomes the result of the call, so an error here does not mean that the contact was
    // not added.
    tbv::ContactRecord group;
    const QString shown = store->findGroupNamed(QString::fromUtf8(tbv::ContactsStore::kSendersGroupName), &group)
        ? group.uid
        : uid;
    const tbv::ContactsShowResult result = store->show(shown);
    return result.shown ? QString() : result.error;
}

// ---------------------------------------------------------------------------------------------
// Message properties

namespace {

const char *kPropertySource = "database/sqlMessageProperty";

// Decoded by storage class; null for a blob without bytes (skipped by the callers).
QVariant readValue(SQLiteStatement &stmt, int column)
{
    // The numbers are SQLite's types: 1 integer, 2 float, 4 blob. Text (3) and null (5) take the
    // default branch and come back as a string, which is a valid QVariant even when it is null.
    switch (stmt.DataType(column)) {
    case 1:
        return QVariant::fromValue<qint64>(stmt.ValueInt64(column));
    case 2:
        return stmt.ValueDouble(column);
    case 4: {
        const QByteArray data = stmt.ValueBlobData(column);
        return data.isEmpty() ? QVariant() : QVariant(data);
    }
    default:
        return stmt.ValueQString(column);
    }
}

} // namespace

void SQLMessageProperty::addProperty(const QVariant &value, qint64 message, const QString &key, SQLDatabase *db)
{
    if (!db)
        return;
    auto select = db->Statement("select ROWID from messageProperties where message_id = ? and key = ? and value = ?");
    if (!select) {
        tbvDbLog(kPropertySource, "Error creating object statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return;
    }
    // The transaction covers the look-up and the insert. A row with the same message, key and
    // value is left as it is, so adding a tag twice stores it once.
    Transaction transaction(db);
    select->Bind(0, (long long)message);
    select->Bind(1, key);
    store::bindVariant(*select, 2, value);
    bool ok = true;
    if (select->NextRow()) {
        select->Reset();
    } else if (auto insert = db->Statement("insert into messageProperties values (NULL, ?, ?, ?)")) {
        insert->Bind(0, (long long)message);
        insert->Bind(1, key);
        store::bindVariant(*insert, 2, value);
        ok = insert->Execute();
    } else {
        ok = false;
    }
    if (!(transaction.commit() && ok))
        tbvDbLog(kPropertySource, "Failed to insert message property object into db, error = %d (%s)\n",
                 db->LastErrorCode(), db->LastErrorMessage().constData());
}

// Removes just the given value; other values under the same key stay. removeAllPropertyForMessage
// clears the whole key.
void SQLMessageProperty::removeProperty(const QVariant &value, qint64 message, const QString &key, SQLDatabase *db)
{
    if (!db)
        return;
    auto stmt = db->Statement("delete from messageProperties where message_id = ? and key = ? and value = ?");
    if (!stmt)
        return;
    stmt->Bind(0, (long long)message);
    stmt->Bind(1, key);
    store::bindVariant(*stmt, 2, value);
    static_cast<void>(db->ExecuteInTransaction( // logged there on failure
        *stmt, kPropertySource, "Failed to remove message property object from db, error = %d (%s)\n"));
}

void SQLMessageProperty::removeAllPropertyForMessage(qint64 message, const QString &key, SQLDatabase *db)
{
    if (!db)
        return;
    auto stmt = db->Statement("delete from messageProperties where message_id = ? and key = ?");
    if (!stmt)
        return;
    stmt->Bind(0, (long long)message);
    stmt->Bind(1, key);
    static_cast<void>(db->ExecuteInTransaction( // logged there on failure
        *stmt, kPropertySource, "Failed to remove message property object from db, error = %d (%s)\n"));
}

QVariantList SQLMessageProperty::getPropertiesForMessage(qint64 message, const QString &key, SQLDatabase *db)
{
    QVariantList out;
    if (!db)
        return out;
    auto stmt = db->Statement("select value from messageProperties where message_id = ? and key = ?");
    if (!stmt) {
        tbvDbLog(kPropertySource, "Error creating object statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return out;
    }
    stmt->Bind(0, (long long)message);
    stmt->Bind(1, key);
    while (stmt->NextRow()) {
        QVariant v = readValue(*stmt, 0);
        if (v.isValid())
            out << v;
    }
    if (db->LastErrorCode() != 0)
        tbvDbLog(kPropertySource, "Failed executing statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
    return out;
}

QMap<QString, QVariantList> SQLMessageProperty::getPropertiesForMessage(qint64 message, SQLDatabase *db)
{
    QMap<QString, QVariantList> out;
    if (!db)
        return out;
    auto stmt = db->Statement("select key, value from messageProperties where message_id = ?");
    if (!stmt) {
        tbvDbLog(kPropertySource, "Error creating object statement, error = %d (%s)\n", db->LastErrorCode(),
                 db->LastErrorMessage().constData());
        return out;
    }
    stmt->Bind(0, (long long)message);
    while (stmt->NextRow()) {
        // A row whose key is NULL belongs to no property and is passed over.
        if (stmt->DataType(0) == 5)
            continue;
        QVariant v = readValue(*stmt, 1);
        if (v.isValid())
            out[stmt->ValueQString(0)] << v;
    }
    return out;
}

// One query fetches the properties of all keys, and later look-ups are answered from memory. An
// empty result is kept too, so new rows are not seen until clearPropertiesCache has run.
void SQLMessage::loadProperties(SQLDatabase *db)
{
    if (!m_properties)
        m_properties = SQLMessageProperty::getPropertiesForMessage(uid(), db);
}

QVariantList SQLMessage::propertiesForKey(const QString &key, SQLDatabase *db)
{
    loadProperties(db);
    return m_properties->value(key);
}

// Has to follow every property write for this message; otherwise tags, suggestions and colours
// would still be answered from the old map.
void SQLMessage::clearPropertiesCache()
{
    m_properties.reset();
}

QList<qint64> SQLMessage::numberProperties(const QString &key, SQLDatabase *db)
{
    QList<qint64> out;
    for (const QVariant &v : propertiesForKey(key, db))
        out << v.toLongLong();
    return out;
}

QList<qint64> SQLMessage::tags(SQLDatabase *db)
{
    return numberProperties(QStringLiteral("tag"), db);
}

QList<qint64> SQLMessage::autoFilingSuggestions(SQLDatabase *db)
{
    return numberProperties(QStringLiteral("filingSuggestion"), db);
}

QList<qint64> SQLMessage::autoReplySuggestions(SQLDatabase *db)
{
    return numberProperties(QStringLiteral("templateSuggestion"), db);
}

void SQLMessage::addTag(qint64 tag, SQLDatabase *db)
{
    // 0 stands for no tag and is not stored.
    if (tag == 0 || !db)
        return;
    SQLMessageProperty::addProperty(QVariant::fromValue(tag), uid(), QStringLiteral("tag"), db);
    clearPropertiesCache();
    // The list shows a message's tags: its row is read again.
    db->noteMessagesChange(mailbox(), uid());
}

void SQLMessage::removeTag(qint64 tag, SQLDatabase *db)
{
    if (tag == 0 || !db)
        return;
    SQLMessageProperty::removeProperty(QVariant::fromValue(tag), uid(), QStringLiteral("tag"), db);
    clearPropertiesCache();
    // The list shows a message's tags: its row is read again.
    db->noteMessagesChange(mailbox(), uid());
}

void SQLMessage::removeAllTags(SQLDatabase *db)
{
    if (!db)
        return;
    SQLMessageProperty::removeAllPropertyForMessage(uid(), QStringLiteral("tag"), db);
    clearPropertiesCache();
    // The list shows a message's tags: its row is read again.
    db->noteMessagesChange(mailbox(), uid());
}

// Several suggestions can be held at once, one row per mailbox. Unlike a tag, a suggestion does
// not report the message as changed.
void SQLMessage::addAutoFilingSuggestion(qint64 mailbox, SQLDatabase *db)
{
    SQLMessageProperty::addProperty(QVariant::fromValue(mailbox), uid(), QStringLiteral("filingSuggestion"), db);
    clearPropertiesCache();
}

void SQLMessage::addAutoReplySuggestion(qint64 templateID, SQLDatabase *db)
{
    SQLMessageProperty::addProperty(QVariant::fromValue(templateID), uid(), QStringLiteral("templateSuggestion"), db);
    clearPropertiesCache();
}

void SQLMessage::clearAutoFilingSuggestions(SQLDatabase *db)
{
    SQLMessageProperty::removeAllPropertyForMessage(uid(), QStringLiteral("filingSuggestion"), db);
    clearPropertiesCache();
}

void SQLMessage::clearAutoReplySuggestions(SQLDatabase *db)
{
    SQLMessageProperty::removeAllPropertyForMessage(uid(), QStringLiteral("templateSuggestion"), db);
    clearPropertiesCache();
}

// Colours are stored as a small blob "color:" followed by the colour's name text.
QString SQLMessage::colorProperty(const QString &key, SQLDatabase *db)
{
    const QVariantList values = propertiesForKey(key, db);
    if (values.isEmpty())
        return QString();
    const QByteArray data = values.first().toByteArray();
    if (!data.startsWith("color:"))
        return QString();
    return QString::fromUtf8(data.mid(6));
}

void SQLMessage::setColorProperty(const QString &key, const QString &color, SQLDatabase *db)
{
    if (!db)
        return;
    // The outer transaction joins the removal of the old colour and the storing of the new one, so
    // the message is not left without either if the second step is lost. An empty colour name just
    // removes the old value.
    Transaction transaction(db);
    SQLMessageProperty::removeAllPropertyForMessage(uid(), key, db);
    if (!color.isEmpty())
        SQLMessageProperty::addProperty(QVariant(QByteArray("color:") + color.toUtf8()), uid(), key, db);
    // The list shows a message's colours: its row is read again.
    db->noteMessagesChange(mailbox(), uid());
    if (!transaction.commit())
        logError(db, "Failed to store a message color, error = %d (%s)\n");
    // Runs whether or not the commit succeeded, so the next look-up reads what the database really
    // holds.
    clearPropertiesCache();
}

QString SQLMessage::backgroundColor(SQLDatabase *db)
{
    return colorProperty(QStringLiteral("background"), db);
}

QString SQLMessage::foregroundColor(SQLDatabase *db)
{
    return colorProperty(QStringLiteral("foreground"), db);
}

void SQLMessage::setBackgroundColor(const QString &color, SQLDatabase *db)
{
    setColorProperty(QStringLiteral("background"), color, db);
}

void SQLMessage::setForegroundColor(const QString &color, SQLDatabase *db)
{
    setColorProperty(QStringLiteral("foreground"), color, db);
}

} // namespace tbv
