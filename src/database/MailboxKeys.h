#pragma once
// Mailbox rows moved from one account key to another (the account's key changed form): the rows
// keep their ids, so their messages, tags and counters stay with them. Any thread with its own
// connection.
#include <QString>

namespace tbv {

class SQLDatabase;

// Moves the rows of account `account` whose URL begins with `fromKey` under `toKey` (the rest of
// each URL kept), in one transaction; a row whose new URL another row holds already stays. The
// number moved, or -1 when nothing could be written.
int moveAccountMailboxesToKey(qint64 account, const QString &fromKey, const QString &toKey, SQLDatabase *db);

} // namespace tbv
