#pragma once
// The rows of an address list as a table: a lock for rows the user may not edit (those not entered
// in the address lists window), the address and the name. Edits of the user's own rows show at once
// and are written to messages.db on the model's operations thread (writeFailed when that fails); an
// address must parse as exactly one address. Threads: main thread.
#include "database/AddressRows.h"

#include <QAbstractTableModel>
#include <QIcon>

namespace tbv::views {

class AddressListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { LockedColumn = 0, AddressColumn = 1, NameColumn = 2 };
    static constexpr int kRowIDRole = Qt::UserRole + 1;

    explicit AddressListModel(QObject *parent = nullptr);

    void setRows(const QList<AddressRow> &rows);
    void appendRows(const QList<AddressRow> &rows);
    void removeRowWithID(qint64 id);
    // A provisional id gives way to the one the store gave the row.
    void replaceID(qint64 provisional, qint64 id);
    const QList<AddressRow> &rows() const { return m_rows; }
    const AddressRow *rowWithID(qint64 id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

signals:
    void writeFailed();

private:
    QList<AddressRow> m_rows;
    QIcon m_lock;
};

} // namespace tbv::views
