#pragma once
// Writes the new message rows of one mailbox straight from their header fields, for a
// synchronisation that stores thousands in a run: no row object is made or cached per message,
// the statements are prepared once for the run, and the rows go into the caller's transaction (it
// commits them in batches). The rows are those SQLMessage::initMessage would save from the same
// fields. One writer per thread and connection.
#include "database/MessageHeaders.h"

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

private:
    SQLDatabase *m_db;
    const qint64 m_mailbox;
    const QString m_selfAddress;
    bool m_checkedRemoteCommands = false;
};

} // namespace tbv
