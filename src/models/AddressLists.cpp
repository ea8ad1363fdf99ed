#include "models/AddressLists.h"

#include "core/AddressBridge.h"
#include "core/MessageRecipient.h"
#include "database/SQLDatabase.h"
#include "database/Transaction.h"
#include "models/ModelOperations.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"

#include <QHash>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace tbv {

QString AddressLists::placeholderAddress()
{
    return L("enterAddressHere", "Enter Address Here");
}

QString AddressLists::placeholderName()
{
    return L("enterNameHere", "Enter Name Here");
}

int AddressLists::flagsAfter(int flags, int listTag, bool add)
{
    switch (listTag) {
    case kWhitelistTag:
        return add ? (flags | kAddressWhitelisted) & ~kAddressBlacklisted : flags & ~kAddressWhitelisted;
    case kBlacklistTag:
        return add ? (flags | kAddressBlacklisted) & ~kAddressWhitelisted : flags & ~kAddressBlacklisted;
    case kPreviousRecipientsTag:
        return add ? flags & ~kAddressNoCompletion : flags | kAddressNoCompletion;
    default:
        return flags;
    }
}

namespace {

// The id of a row the operations thread may still be inserting: filled there before any later
// operation runs.
using IdCell = std::shared_ptr<std::atomic<qint64>>;

// Provisional id -> its cell, until the insert's answer gives the window the real id (main thread).
QHash<qint64, IdCell> &provisionalIDs()
{
    static QHash<qint64, IdCell> ids;
    return ids;
}

IdCell cellFor(qint64 id)
{
    if (id < 0)
        if (const IdCell cell = provisionalIDs().value(id))
            return cell;
    return std::make_shared<std::atomic<qint64>>(id);
}

QList<IdCell> cellsFor(const QList<qint64> &ids)
{
    QList<IdCell> cells;
    for (const qint64 id : ids)
        cells << cellFor(id);
    return cells;
}

// The rows of the ids (those that have one) with their flags for joining or leaving the list, as
// written; ok turns false when a write fails.
QList<AddressRow> writeMembership(bool add, const QList<qint64> &ids, int listTag, SQLDatabase *db, bool *ok)
{
    QList<AddressRow> written;
    for (AddressRow row : AddressRows::rowsWithIDs(ids, db)) {
        row.flags = AddressLists::flagsAfter(row.flags, listTag, add);
        if (AddressRows::writeFlags(row.id, row.flags, db))
            written << row;
        else
            *ok = false;
    }
    return written;
}

// work's answer to done on the main thread, unless the context is gone by then.
template <class T>
void answerTo(QObject *context, std::function<T(SQLDatabase *db)> work, std::function<void(T)> done)
{
    ModelOperations::read<T>(std::move(work), [guard = QPointer<QObject>(context), done = std::move(done)](T answer) {
        if (guard && done)
            done(std::move(answer));
    });
}

} // namespace

void AddressLists::load(int listTag, QObject *context, std::function<void(const QList<AddressRow> &rows)> answer)
{
    // Behind the changes asked for before, so a list opened right after an edit shows it.
    if (ModelOperations::isRunning()) {
        answerTo<QList<AddressRow>>(
            context, [listTag](SQLDatabase *db) { return db ? AddressRows::rowsOfList(listTag, db) : QList<AddressRow>(); },
            [answer = std::move(answer)](QList<AddressRow> rows) { answer(rows); });
        return;
    }
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([listTag, guard, answer = std::move(answer)] {
        const QList<AddressRow> rows = AddressRows::rowsOfList(listTag, openDB(MessagesDB));
        // The guard is read on the main thread only, where the context is deleted.
        runOnMainThread([guard, answer, rows] {
            if (guard)
                answer(rows);
        }, false);
    });
}

AddressRow AddressLists::newEntry(int listTag)
{
    static qint64 lastProvisional = 0;
    const qint64 id = --lastProvisional;
    provisionalIDs().insert(id, std::make_shared<std::atomic<qint64>>(0));
    return AddressRow{id, placeholderAddress(), placeholderName(), flagsAfter(kAddressUser, listTag, true)};
}

void AddressLists::insertEntry(const AddressRow &entry, QObject *context,
                               std::function<void(std::optional<AddressRow> row)> done)
{
    const IdCell cell = cellFor(entry.id);
    ModelOperations::read<std::optional<AddressRow>>(
        [entry, cell](SQLDatabase *db) -> std::optional<AddressRow> {
            AddressRow row = entry;
            row.id = db ? AddressRows::insertRow(row.address, row.comment, row.flags, db) : 0;
            cell->store(row.id);
            return row.id > 0 ? std::optional<AddressRow>(row) : std::nullopt;
        },
        [provisional = entry.id, guard = QPointer<QObject>(context), done = std::move(done)](std::optional<AddressRow> row) {
            // From now on the window asks by the real id.
            provisionalIDs().remove(provisional);
            if (guard && done)
                done(row);
        });
}

void AddressLists::setTexts(qint64 id, const QString &address, const QString &comment, QObject *context, Written done)
{
    answerTo<bool>(
        context,
        [cell = cellFor(id), address, comment](SQLDatabase *db) {
            // A row whose insert failed is no more to write.
            const qint64 rowID = cell->load();
            return rowID <= 0 || (db && AddressRows::writeTexts(rowID, address, comment, db));
        },
        std::move(done));
}

void AddressLists::remove(qint64 id, QObject *context, Written done)
{
    answerTo<bool>(
        context,
        [cell = cellFor(id)](SQLDatabase *db) {
            const qint64 rowID = cell->load();
            return rowID <= 0 || (db && AddressRows::deleteRow(rowID, db));
        },
        std::move(done));
}

void AddressLists::addRemove(bool add, const QList<qint64> &ids, int listTag, QObject *context, Written done)
{
    answerTo<bool>(
        context,
        [add, cells = cellsFor(ids), listTag](SQLDatabase *db) {
            if (!db)
                return false;
            QList<qint64> rowIDs;
            for (const IdCell &cell : cells)
                if (const qint64 rowID = cell->load(); rowID > 0)
                    rowIDs << rowID;
            Transaction transaction(db);
            bool ok = true;
            writeMembership(add, rowIDs, listTag, db, &ok);
            return ok && transaction.commit(); // else rolled back: the lists stay as stored
        },
        std::move(done));
}

QList<AddressRow> AddressLists::addRemove(bool add, const QList<qint64> &ids, int listTag)
{
    bool ok = true;
    return writeMembership(add, ids, listTag, openDB(MessagesDB), &ok);
}

std::optional<QString> AddressLists::parseOneAddress(const QString &text)
{
    const QByteArray bytes = text.trimmed().toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    const std::vector<BridgeAddress> parsed = tbvParseAddressList(bytes.constData());
    if (parsed.size() != 1 || !parsed.front().hasHost)
        return std::nullopt;
    const QString address = QString::fromStdString(parsed.front().address);
    const qsizetype at = address.indexOf(u'@');
    // The parser fills in what is missing (a mailbox, a host): only an address as typed is one.
    if (at <= 0 || at == address.size() - 1 || address.contains(u' ') || !text.contains(address, Qt::CaseInsensitive))
        return std::nullopt;
    return address;
}

} // namespace tbv
