#pragma once
// Writes the new message rows of one mailbox straight from their header fields, for a
// synchronisation that stores thousands in a run: no row object is made or cached per message,
// the statements are prepared once for the run, and the rows go into the caller's transaction (it
// commits them in batches). The rows are those SQLMessage::initMessage would save from the same
// fields. One writer per thread and connection, for one transaction: it remembers the address
// rows it found or made, which only hold while the transaction that saw them is open.
#include "core/MessageHeaders.h"
#include "core/MessageRecipient.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

namespace tbv {

class SQLDatabase;

class MessageRowWriter {
public:
    MessageRowWriter(SQLDatabase *db, qint64 mailbox, QString selfAddress);

    // The new row's id, or 0 when a statement failed (logged; the caller's transaction is then
    // doomed, as a failed save of a record dooms it). flags is the whole flag word; queue the
    // pipeline stage the row waits for.
    [[nodiscard]] qint64 add(const MessageHeaders &headers, quint64 flags, int queue);

    // The checksum a row made from these fields gets (the same message found again).
    static quint64 validityChecksum(const MessageHeaders &headers);
    // The address texts parsed as add() takes them; any thread.
    static MessageAddressLists parseAddresses(const MessageHeaders &headers);

private:
    using Texts = QPair<QString, QString>; // address, comment
    // The row of these texts with `flags` merged in (with the row's own too when inheritStored),
    // as RecipientStore::saveToDB finds or makes it; 0 on failure.
    qint64 addressRow(const Texts &texts, qint64 flags, bool inheritStored);
    // The sender's address row (the stored row its address matches with ASCII case ignored);
    // `address` gets the address it names.
    qint64 senderRow(const std::optional<MessageAddress> &parsed, bool junk, QString *address);
    bool addRecipients(qint64 message, const QList<MessageAddress> &list, int type, int flags);

    SQLDatabase *m_db;
    const qint64 m_mailbox;
    const QString m_selfAddress;
    bool m_checkedRemoteCommands = false;
    // Most senders and recipients of a mailbox recur: each is looked up once a transaction.
    QHash<Texts, qint64> m_addressRows;
    QHash<qint64, qint64> m_addressFlags; // row id -> its flags as stored
    QHash<Texts, Texts> m_senderTexts;    // texts ASCII-folded -> those of the row a sender takes
};

} // namespace tbv
