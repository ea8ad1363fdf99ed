#include "models/AddressLists.h"

#include "database/AddressBridge.h"
#include "database/MessageRecipient.h"
#include "database/SQLDatabase.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"

#include <QPointer>
#include <QThreadPool>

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

void AddressLists::load(int listTag, QObject *context, std::function<void(const QList<AddressRow> &rows)> answer)
{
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

QList<AddressRow> AddressLists::addRemove(bool add, const QList<qint64> &ids, int listTag)
{
    SQLDatabase *db = openDB(MessagesDB);
    QList<AddressRow> written;
    for (AddressRow row : AddressRows::rowsWithIDs(ids, db)) {
        row.flags = flagsAfter(row.flags, listTag, add);
        if (AddressRows::writeFlags(row.id, row.flags, db))
            written << row;
    }
    return written;
}

std::optional<AddressRow> AddressLists::addNewEntry(int listTag)
{
    AddressRow row{0, placeholderAddress(), placeholderName(), flagsAfter(kAddressUser, listTag, true)};
    row.id = AddressRows::insertRow(row.address, row.comment, row.flags, openDB(MessagesDB));
    if (row.id == 0)
        return std::nullopt;
    return row;
}

bool AddressLists::setTexts(qint64 id, const QString &address, const QString &comment)
{
    return AddressRows::writeTexts(id, address, comment, openDB(MessagesDB));
}

bool AddressLists::remove(qint64 id)
{
    return AddressRows::deleteRow(id, openDB(MessagesDB));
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
