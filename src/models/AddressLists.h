#pragma once
// The white, black, previous-recipients and collected-addresses lists. A list is no table of its
// own: membership is a bit in the flags of each address row, and adding to or removing from a list
// changes those bits, row by row, in messages.db.
//
// Threads: load() reads on a pool thread and answers on the main thread; the other operations run
// on the calling thread's own connection (the address lists window calls them on the main thread:
// each is one short statement). Errors: no database, or a statement that fails, gives an empty
// list, nullopt or false; nothing is shown here.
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
// A new entry with the placeholder texts, entered by the user (0x80) and already in the list.
std::optional<AddressRow> addNewEntry(int listTag);
[[nodiscard]] bool setTexts(qint64 id, const QString &address, const QString &comment);
[[nodiscard]] bool remove(qint64 id);

// The bare address of a cell's text when it holds exactly one address with a host (with or without
// a display name); nullopt otherwise.
std::optional<QString> parseOneAddress(const QString &text);

} // namespace AddressLists

} // namespace tbv
