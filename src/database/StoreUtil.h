#pragma once
// Small helpers shared by the message-store tables (messages, mailboxes, tokens, POP UIDs).
#include "database/DatabaseLog.h"
#include "database/SQLDatabase.h"
#include "database/SQLObject.h"
#include "database/SQLSchema.h"

#include <QVariant>
#include <functional>
#include <initializer_list>

namespace tbv {

namespace store {

// The columns every message query selects, in the order the record is built from.
inline constexpr const char *kMessageSelect =
    "select messages.ROWID, messages.message_id, messages.in_reply_to, messages.remote_id, addresses.address, "
    "addresses.comment, addresses.flags, messages.subject_prefix, subjects.subject, messages.subject_id, "
    "messages.date_sent, messages.date_received, messages.date_last_viewed, messages.date_last_changed, "
    "messages.mailbox_id, messages.original_mailbox_id, messages.flags, messages.size, messages.file_name, "
    "messages.validity_checksum, messages.deferment_time,messages.deferment_count,messages.queue from "
    "messages,addresses,subjects";

// The look-ups that run once per message (a synchronisation, a fetch, every saved address). Each
// must be planned through an index that holds the columns it compares: tests/store pins their plans.
namespace lookup {
// A message by its server number within a mailbox.
inline constexpr const char *kMessageByRemoteID = "select ROWID from messages where remote_id = ? and mailbox_id = ?";
// The same message found again by its validity checksum, anywhere or in one mailbox.
inline constexpr const char *kMessageByChecksum = "select ROWID from messages where validity_checksum = ? limit 1";
inline constexpr const char *kMessageInMailboxByChecksum =
    "select ROWID from messages where validity_checksum = ? and mailbox_id = ? limit 1";
// The replies to a message (its Message-ID in their In-Reply-To).
inline constexpr const char *kRepliesToMessage =
    "select ROWID from messages where in_reply_to in (select message_id from messages where ROWID == ?)";
// A subject row by its text, for every saved message.
inline constexpr const char *kSubjectByText = "select ROWID from subjects where subject = ?";
// An address row by address and comment, for every sender and recipient saved.
inline constexpr const char *kAddressByTexts = "select ROWID, flags from addresses where address = ? and comment = ?";
inline constexpr const char *kAddressFlagsByTexts = "update addresses set flags=? where address = ? and comment = ?";
// The stored row of a sender, its texts compared literally with ASCII case ignored (twice per new message).
// An equality under NOCASE, not LIKE with an escaped pattern (the same match): a LIKE whose pattern is a
// parameter makes SQLite prepare the statement again at every use.
inline constexpr const char *kAddressLike =
    "select address, comment, flags from addresses where address = ? collate nocase and comment = ? collate nocase";
} // namespace lookup

// Logs a format ending in ", error = %d (%s)\n" with the connection's last error.
inline void logError(const char *source, SQLDatabase *db, const char *format)
{
    tbvDbLog(source, format, db->LastErrorCode(), db->LastErrorMessage().constData());
}

// The change operations of the records: a new value is stored and its column marked dirty.
template <class T> void changeColumn(SQLObject &record, T &field, const T &value, int column)
{
    if (field == value)
        return;
    field = value;
    record.markDirty(column);
}

struct Trigger {
    const char *name;
    const char *sql;
    const char *error; // logged when it cannot be created
};

// Drops and creates the triggers at every start, so that a changed body takes effect.
inline void recreateTriggers(SQLDatabase *db, std::initializer_list<Trigger> triggers, const char *source);

// Binds numbers as 64-bit integers, byte arrays as blobs and anything else as text.
bool bindVariant(SQLiteStatement &stmt, int index, const QVariant &value);
// Strings and numbers in order from parameter 0; values of other kinds take no parameter.
void bindAttributes(SQLiteStatement &stmt, const QVariantList &attributes);

// Column 0 of the first row, with the 64-bit parameters bound in order; `fallback` when there is
// no row, and when the statement cannot be prepared (which logs `error` when given).
qint64 firstValue(SQLDatabase *db, const char *source, const char *sql, std::initializer_list<qint64> params,
                  const char *error, qint64 fallback = 0);

// Runs a query whose text ends in "in (" over many uids, a page of them at a time (the page's "?"
// and the closing bracket are added), calling `row` on each row; false when it cannot be prepared.
bool forEachRowOfUIDs(SQLDatabase *db, const QByteArray &sqlEndingInIn, const QList<qint64> &uids,
                      const std::function<void(SQLiteStatement &)> &row);

} // namespace store

inline void store::recreateTriggers(SQLDatabase *db, std::initializer_list<Trigger> triggers, const char *source)
{
    for (const Trigger &t : triggers) {
        // A trigger whose body is already the current one stays: rewriting it costs a write
        // transaction (and its flushes to disk) at every start.
        QByteArray stored;
        if (auto existing = db->Statement("select sql from sqlite_master where type='trigger' and name=?")) {
            existing->Bind(0, t.name);
            if (existing->NextRow())
                stored = QByteArray(existing->ValueText(0));
            existing->Reset();
        }
        if (stored == t.sql)
            continue;
        if (!stored.isNull())
            db->DirectStatement((QByteArray("DROP TRIGGER ") + t.name).constData());
        auto stmt = db->Statement(t.sql);
        if (!stmt || !stmt->Execute())
            tbvDbLog(source, "%s", t.error);
    }
}

} // namespace tbv
