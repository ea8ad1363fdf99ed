#include "database/MessageRowWriter.h"

#include "core/MailFlags.h"
#include "database/RecipientStore.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "database/StoreUtil.h"
#include "database/Transaction.h"

#include <utility>

namespace tbv {

namespace {

const QString kNoFileName;
const char *kSource = "database/sqlMessage";

// What SQLite's NOCASE makes of a text: ASCII letters folded, nothing else.
QString asciiLower(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

qint64 seconds(const QDateTime &date)
{
    return date.isValid() ? date.toSecsSinceEpoch() : 0;
}

// Both dates as a new row stores them: a missing one takes the other's value, and a message
// without either gets the time it was stored.
std::pair<qint64, qint64> storedDates(const MessageHeaders &h)
{
    qint64 sent = seconds(h.dateSent.isValid() ? h.dateSent : h.dateReceived);
    qint64 received = seconds(h.dateReceived.isValid() ? h.dateReceived : h.dateSent);
    if (!h.dateSent.isValid() && !h.dateReceived.isValid())
        sent = received = QDateTime::currentSecsSinceEpoch();
    return {sent, received};
}

} // namespace

MessageRowWriter::MessageRowWriter(SQLDatabase *db, qint64 mailbox, QString selfAddress)
    : m_db(db), m_mailbox(mailbox), m_selfAddress(std::move(selfAddress))
{
}

quint64 MessageRowWriter::validityChecksum(const MessageHeaders &h)
{
    return SQLMessage::validityChecksumFor(h.sender, h.subject, h.messageID, h.size);
}

qint64 MessageRowWriter::addressRow(const Texts &texts, qint64 flags, bool inheritStored)
{
    // A null text binds as NULL, which no stored row equals: such a save takes the general way.
    if (texts.first.isNull() || texts.second.isNull())
        return RecipientStore::saveToDB(MessageRecipient(texts.first, texts.second, kRecipientNone, int(flags)), m_db,
                                        0);
    qint64 rowid = m_addressRows.value(texts);
    qint64 stored = 0;
    if (rowid != 0) {
        stored = m_addressFlags.value(rowid);
    } else {
        SQLiteStatement *select = m_db->cachedStatement(store::lookup::kAddressByTexts);
        if (!select) {
            store::logError(kSource, m_db, "Error creating select address statement, error = %d (%s)\n");
            return 0;
        }
        select->Bind(0, texts.first);
        select->Bind(1, texts.second);
        if (select->NextRow()) {
            rowid = select->ValueInt64(0);
            stored = select->ValueInt64(1);
            select->Reset();
        } else {
            if (m_db->LastErrorCode() != 0)
                return 0;
            SQLiteStatement *insert = m_db->cachedStatement("insert into addresses values (NULL, ?, ?, ?)");
            if (!insert || !insert->Bind(0, texts.first) || !insert->Bind(1, texts.second)
                || !insert->Bind(2, (long long)flags) || !insert->Execute()) {
                store::logError(kSource, m_db, "Failed to insert address object into db, error = %d (%s)\n");
                return 0;
            }
            rowid = m_db->LastInsertedRowID();
            stored = flags;
            inheritStored = false;
        }
        m_addressRows.insert(texts, rowid);
    }
    if (const std::optional<qint64> merged = MessageRecipient::flagsToWrite(stored, inheritStored ? stored | flags : flags)) {
        SQLiteStatement *update = m_db->cachedStatement("update addresses set flags=? where ROWID = ?");
        if (!update || !update->Bind(0, (long long)*merged) || !update->Bind(1, (long long)rowid) || !update->Execute()) {
            store::logError(kSource, m_db, "Failed to update a address'flags into db, error = %d (%s)\n");
            return 0;
        }
        stored = *merged;
    }
    m_addressFlags.insert(rowid, stored);
    return rowid;
}

MessageAddressLists MessageRowWriter::parseAddresses(const MessageHeaders &h)
{
    MessageAddressLists lists;
    if (const std::optional<MessageRecipient> sender = SQLMessage::parseSender(h.sender))
        lists.sender = MessageAddress{sender->address(), sender->comment()};
    const auto parse = [](const QString &text) {
        QList<MessageAddress> out;
        for (const MessageRecipient &r : MessageRecipient::createRecipientsArrayWithString(text, kRecipientNone, 0))
            out.push_back({r.address(), r.comment()});
        return out;
    };
    lists.to = parse(h.to);
    lists.cc = parse(h.cc);
    lists.replyTo = parse(h.replyTo);
    return lists;
}

qint64 MessageRowWriter::senderRow(const std::optional<MessageAddress> &parsed, bool junk, QString *address)
{
    if (!parsed) {
        // No address: the row of no sender, as a saved record makes it.
        address->clear();
        const MessageRecipient empty(QString(), QString(), kRecipientSender, junk ? kAddressJunkSender : 0);
        return RecipientStore::saveToDB(empty, m_db, 0);
    }
    // A sender takes the stored row its texts match with ASCII case ignored, as SQLite's NOCASE
    // compares them; the first row found stays the first while the transaction is open.
    const Texts parsedTexts(parsed->address, parsed->comment);
    const Texts folded(asciiLower(parsedTexts.first), asciiLower(parsedTexts.second));
    auto known = m_senderTexts.constFind(folded);
    if (known == m_senderTexts.constEnd()) {
        const std::optional<MessageRecipient> found =
            RecipientStore::findRecipientWithAddress(parsedTexts.first, parsedTexts.second, m_db);
        known = m_senderTexts.insert(folded, found ? Texts(found->address(), found->comment()) : parsedTexts);
    }
    *address = known->first;
    return addressRow(*known, kAddressSender | (junk ? kAddressJunkSender : 0), true);
}

bool MessageRowWriter::addRecipients(qint64 message, const QList<MessageAddress> &list, int type, int flags)
{
    for (const MessageAddress &r : list) {
        const qint64 address = addressRow(Texts(r.address, r.comment), flags, false);
        if (address == 0)
            return false;
        SQLiteStatement *insert = m_db->cachedStatement("insert into recipients values (NULL, ?, ?, ?)");
        if (!insert || !insert->Bind(0, (long long)message) || !insert->Bind(1, type)
            || !insert->Bind(2, (long long)address) || !insert->Execute()) {
            store::logError(kSource, m_db, "Failed to insert recipient object into db, error = %d (%s)\n");
            return false;
        }
    }
    return true;
}

qint64 MessageRowWriter::add(const MessageHeaders &h, quint64 flags, int queue)
{
    if (!m_db)
        return 0;
    Transaction transaction(m_db);
    const bool junk = flags & kMessageJunk;
    // Parsed ahead on the reading thread as a rule; the lists are read in place, not copied.
    std::optional<MessageAddressLists> parsedHere;
    const MessageAddressLists &addresses = h.addresses ? *h.addresses : parsedHere.emplace(parseAddresses(h));
    const bool senderNamed = addresses.sender.has_value();
    QString senderAddress;
    SQLMessage::RowValues row;
    row.senderID = senderRow(addresses.sender, junk, &senderAddress);
    if (row.senderID == 0)
        return 0;
    // The user's own message: its recipients are people the user wrote to.
    const int mark = !junk && !m_selfAddress.isEmpty() && !h.sender.isEmpty()
            && senderAddress.compare(m_selfAddress, Qt::CaseInsensitive) == 0
        ? kAddressSentTo
        : 0;
    const QString prefix = subjectPrefixOf(h.subject);
    // The shared subjects row holds the subject without its prefix (and the space after it).
    const QString subjectText = SQLMessage::subjectWithoutPrefix(h.subject, prefix);
    row.messageID = &h.messageID;
    row.inReplyTo = &h.inReplyTo;
    row.subjectPrefix = &prefix;
    row.subjectText = &subjectText;
    row.fileName = &kNoFileName;
    row.remoteID = h.remoteID;
    std::tie(row.dateSent, row.dateReceived) = storedDates(h);
    row.mailbox = row.originalMailbox = m_mailbox;
    row.flags = flags;
    row.size = h.size;
    // The checksum takes the From text only when it named an address.
    row.validityChecksum = SQLMessage::validityChecksumForTexts(senderNamed ? h.sender : QString(),
                                                                h.subject, h.messageID, h.size);
    row.queue = queue;
    const qint64 rowid = SQLMessage::insertRowValues(row, m_db);
    if (rowid <= 0)
        return 0;
    // Row ids only grow within a run: what holds for its first row holds for the rest.
    if (!std::exchange(m_checkedRemoteCommands, true))
        SQLMessage::keepRemoteCommandsVisible(m_mailbox, rowid, m_db);
    if (!addRecipients(rowid, addresses.to, kRecipientTo, mark) || !addRecipients(rowid, addresses.cc, kRecipientCc, mark)
        || !addRecipients(rowid, addresses.replyTo, kRecipientReplyTo, 0))
        return 0;
    m_db->noteCountersChange(m_mailbox);
    m_db->noteMessagesChange(m_mailbox, rowid, MessagesChange::Added);
    return transaction.commit() ? rowid : 0;
}

} // namespace tbv
