/*
 * Keeps address rows in a list in memory and answers the view's questions about them cell by cell.
 * Rows are found by id with a scan from the start, and each change to their number is bracketed by
 * the begin and end calls that keep attached views and selections in step. An edit passes through
 * setData, which relies on flags to refuse cells that may not change, updates the list and then
 * hands the new texts to AddressLists for storing.
 */
#include "views/addresses/AddressListModel.h"

#include "core/MessageRecipient.h"
#include "models/AddressLists.h"
#include "platform/Localized.h"
#include "shell/Alerts.h"
#include "shell/ToolbarIcons.h"

#include <QPalette>

namespace tbv::views {

AddressListModel::AddressListModel(QObject *parent)
    : QAbstractTableModel(parent), m_lock(shell::toolbarIcon(QStringLiteral("changes-prevent"), QPalette()))
{
}

void AddressListModel::setRows(const QList<AddressRow> &rows)
{
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

void AddressListModel::appendRows(const QList<AddressRow> &rows)
{
    // An empty batch has to leave here: with 5 rows present the range below would be 5 to 4, and a
    // last row before the first is not a valid insertion. Two new rows give 5 to 6, both ends
    // included.
    if (rows.isEmpty())
        return;
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + rows.size() - 1));
    m_rows << rows;
    endInsertRows();
}

void AddressListModel::removeRowWithID(qint64 id)
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).id == id) {
            beginRemoveRows({}, i, i);
            m_rows.removeAt(i);
            endRemoveRows();
            // Stops at the first match, since the removal has shifted the indexes the loop runs
            // over. An unknown id changes nothing.
            return;
        }
}

void AddressListModel::replaceID(qint64 provisional, qint64 id)
{
    // Nothing shown changes (the id is no column): the open cell editor keeps what is typed.
    for (AddressRow &row : m_rows)
        if (row.id == provisional) {
            row.id = id;
            return;
        }
}

// The pointer goes straight into the row list, so use it before the next call that changes the
// rows. It is null for an unknown id.
const AddressRow *AddressListModel::rowWithID(qint64 id) const
{
    for (const AddressRow &row : m_rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

int AddressListModel::rowCount(const QModelIndex &parent) const
{
    // Cells have no children, so a valid parent gets 0; only the root has rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int AddressListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant AddressListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const AddressRow &row = m_rows.at(index.row());
    // Answered before the column is looked at, so the id can be read from any cell of the row.
    if (role == kRowIDRole)
        return row.id;
    const bool userRow = row.flags & kAddressUser;
    switch (index.column()) {
    case LockedColumn:
        if (role == Qt::DecorationRole && !userRow)
            return m_lock;
        if (role == Qt::ToolTipRole && !userRow)
            return L("lockedAddressToolTip", "Collected from your mail: it cannot be edited here");
        return {};
    case AddressColumn:
        return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(row.address) : QVariant();
    case NameColumn:
        if (role == Qt::DisplayRole)
            return row.displayName();
        // The editor gets the stored comment rather than displayName(), so that committing an edit
        // writes back only what the user typed or left.
        return role == Qt::EditRole ? QVariant(row.comment) : QVariant();
    }
    return {};
}

QVariant AddressListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (section == LockedColumn)
        return role == Qt::DecorationRole ? QVariant(m_lock) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    return section == AddressColumn ? L("addressColumnTitle", "Address") : L("nameColumnTitle", "Name");
}

Qt::ItemFlags AddressListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (!index.isValid())
        return f;
    f |= Qt::ItemIsDragEnabled;
    if (index.column() != LockedColumn && (m_rows.at(index.row()).flags & kAddressUser))
        f |= Qt::ItemIsEditable;
    return f;
}

bool AddressListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // Works on a copy, so an address that fails to parse leaves the list untouched.
    AddressRow row = m_rows.at(index.row());
    const QString text = value.toString().trimmed();
    if (index.column() == AddressColumn) {
        // The comparison follows trimming, so adding only spaces around the address causes no
        // write.
        if (text == row.address)
            return false;
        const std::optional<QString> address = AddressLists::parseOneAddress(text);
        if (!address) {
            shell::Alerts::beep();
            return false;
        }
        row.address = *address;
    } else {
        row.comment = text;
    }
    m_rows[index.row()] = row;
    AddressLists::setTexts(row.id, row.address, row.comment, this, [this](bool ok) {
        if (!ok)
            emit writeFailed();
    });
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), 2));
    return true;
}

} // namespace tbv::views
