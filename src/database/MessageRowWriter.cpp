#include "database/MessageRowWriter.h"

#include "core/MailFlags.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "database/Transaction.h"

#include <utility>

namespace tbv {

namespace {

const QString kNoFileName;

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

qint64 MessageRowWriter::add(const MessageHeaders &h, quint64 flags, int queue)
{
    if (!m_db)
        return 0;
    Transaction transaction(m_db);
    MessageRecipient sender = SQLMessage::senderForHeader(h.sender, m_db);
    const bool junk = flags & kMessageJunk;
    if (junk)
        sender.setFlags(sender.flags() | kAddressJunkSender);
    // The user's own message: its recipients are people the user wrote to.
    const int mark = !junk && !m_selfAddress.isEmpty() && !h.sender.isEmpty()
            && sender.address().compare(m_selfAddress, Qt::CaseInsensitive) == 0
        ? kAddressSentTo
        : 0;

    SQLMessage::RowValues row;
    row.senderID = sender.saveToDB(m_db, 0);
    if (row.senderID == 0)
        return 0;
    const QString prefix = subjectPrefixOf(h.subject);
    // The shared subjects row holds the subject without its prefix (and the space after it).
    const QString subjectText =
        prefix.size() != 0 && prefix.size() < h.subject.size() ? h.subject.mid(prefix.size() + 1) : h.subject;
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
    row.validityChecksum = SQLMessage::validityChecksumForTexts(sender.rawAddress(), h.subject, h.messageID, h.size);
    row.queue = queue;
    const qint64 rowid = SQLMessage::insertRowValues(row, m_db);
    if (rowid <= 0)
        return 0;
    // Row ids only grow within a run: what holds for its first row holds for the rest.
    if (!std::exchange(m_checkedRemoteCommands, true))
        SQLMessage::keepRemoteCommandsVisible(m_mailbox, rowid, m_db);
    const auto saveAll = [&](const QList<MessageRecipient> &list) {
        for (const MessageRecipient &r : list)
            if (r.saveToDB(m_db, rowid) == 0)
                return false;
        return true;
    };
    if (!saveAll(MessageRecipient::createRecipientsArrayWithTo(h.to, h.cc, mark))
        || !saveAll(MessageRecipient::createRecipientsArrayWithString(h.replyTo, kRecipientReplyTo, 0)))
        return 0;
    m_db->noteCountersChange(m_mailbox);
    m_db->noteMessagesChange(m_mailbox, rowid);
    return transaction.commit() ? rowid : 0;
}

} // namespace tbv
