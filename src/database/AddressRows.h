#pragma once
// The rows of the address table by their row ids, for the address lists window: which rows each of
// the four lists shows, and the writes the window makes to single rows. Every value is bound; row
// ids handed in from outside the database (a drag) are read again, and ids without a row drop out.
//
// Threads: any thread, on that thread's own connection. Errors: a statement that does not prepare
// or run is logged and reported by the result (an empty list, false or 0).
#include <QList>
#include <QString>

namespace tbv {

class SQLDatabase;

struct AddressRow {
    qint64 id = 0;
    QString address;
    QString comment;
    int flags = 0;
    // The comment when not empty, else the address.
    QString displayName() const { return comment.isEmpty() ? address : comment; }
    bool operator==(const AddressRow &) const = default;
};

namespace AddressRows {

// The rows a list shows (100 whitelist, 101 blacklist, 102 previous recipients, 103 every row), in
// row order, rows with an empty address left out. An unknown tag gives none.
QList<AddressRow> rowsOfList(int listTag, SQLDatabase *db);
// The rows that still exist among the ids, in the order asked.
QList<AddressRow> rowsWithIDs(const QList<qint64> &ids, SQLDatabase *db);
[[nodiscard]] bool writeFlags(qint64 id, int flags, SQLDatabase *db);
[[nodiscard]] bool writeTexts(qint64 id, const QString &address, const QString &comment, SQLDatabase *db);
[[nodiscard]] bool deleteRow(qint64 id, SQLDatabase *db);
// A new row; its id, 0 on failure.
qint64 insertRow(const QString &address, const QString &comment, int flags, SQLDatabase *db);

} // namespace AddressRows

} // namespace tbv
