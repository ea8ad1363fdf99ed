#pragma once
// The white, black, previous-recipients and collected-addresses lists. A list is no table of its
// own: membership is a bit in the flags of each address row, and adding to or removing from a list
// changes those bits, row by row, in messages.db.
//
// Threads: the window's operations (load, and those taking a context) run on the model's operations
// thread while it runs, in the order asked, so a load sees every change asked for before it; their
// answers come on the main thread, not at all once the context is gone (the change is made all the
// same). Without that thread they run at once on the calling thread, and load on a pool thread. The
// others run on the calling thread's own connection. Errors: no database, or a statement that
// fails, gives an empty list, nullopt or false; nothing is shown here.
#include "database/AddressRows.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tbv {

enum AddressListTag : int {
    kWhitelistTag = 100,
    kBlacklistTag = 101,
    kPreviousRecipientsTag = 102,
    kCollectedAddressesTag = 103,
};

namespace AddressLists {

// The texts a new entry starts with, until the user types its own.
QString placeholderAddress();
QString placeholderName();

// The flags a row has after being added to (or removed from) a list: the whitelist and blacklist
// exclude each other; previous recipients is the exclusion bit reversed; the collected addresses
// change nothing.
int flagsAfter(int flags, int listTag, bool add);

// The list's rows, read on a pool thread; `answer` runs on the main thread, and not at all when
// `context` is gone by then.
void load(int listTag, QObject *context, std::function<void(const QList<AddressRow> &rows)> answer);

// Adds or removes the rows of the ids, each read again from the database (ids without a row are
// left out); the rows as written.
QList<AddressRow> addRemove(bool add, const QList<qint64> &ids, int listTag);

// The window's changes. `done(ok)`: false when something was not written (an id without a row is
// no failure); a window then shows what the store holds again.
using Written = std::function<void(bool ok)>;
// A new entry with the placeholder texts, entered by the user (0x80), under a provisional id (below
// 0) until its row is inserted; nothing is written yet.
AddressRow newEntry(int listTag);
// Inserts the entry's row; done gets the row under the id the store gave it (nullopt: not inserted).
// The changes below asked for the provisional id before then apply to that row.
void insertEntry(const AddressRow &entry, QObject *context, std::function<void(std::optional<AddressRow> row)> done);
void setTexts(qint64 id, const QString &address, const QString &comment, QObject *context, Written done);
void remove(qint64 id, QObject *context, Written done);
// Every row of the ids joins (or leaves) the list, in one transaction.
void addRemove(bool add, const QList<qint64> &ids, int listTag, QObject *context, Written done);

// The bare address of a cell's text when it holds exactly one address with a host (with or without
// a display name); nullopt otherwise.
std::optional<QString> parseOneAddress(const QString &text);

} // namespace AddressLists

} // namespace tbv
