/*
 * Brings a table to the shape described by a column array, whether or not it already exists.
 * SQLCreateTable asks sqlite_master for the table, then either creates it whole or adds the
 * columns it lacks, and ends by handing the same array to SQLCreateIndexes. Running it again on a
 * finished table changes nothing. Names are pasted into the SQL, since SQLite cannot bind
 * identifiers as parameters.
 */
#include "database/SQLSchema.h"

#include "database/SQLDatabase.h"

#include <QByteArray>
#include <cstring>

namespace tbv {

// The name comparison is case-sensitive, although SQLite itself treats "Tokens" and "tokens" as
// the same table, so spell names exactly as they were created.
bool SQLIsObjectExists(const char *name, const char *type, SQLDatabase *db)
{
    if (!db || !name || !type)
        return false;
    auto stmt = db->Statement("select name from sqlite_master where type=? and name=?");
    if (!stmt)
        return false;
    stmt->Bind(0, type);
    stmt->Bind(1, name);
    const bool found = stmt->NextRow();
    stmt->Reset();
    return found;
}

bool SQLDropTable(const char *name, SQLDatabase *db)
{
    if (!db || !name || !*name)
        return false;
    if (!SQLIsObjectExists(name, "table", db))
        return true;
    return db->DirectStatement(QByteArray("drop table ").append(name).constData());
}

bool SQLCreateIndexes(const char *table, TableColumnRecord *columns, SQLDatabase *db)
{
    if (!columns)
        return true;
    for (TableColumnRecord *column = columns; column->name; ++column) {
        // Unique alone creates nothing; it only modifies Indexed. Column token of table tokens
        // with both options gets the unique index tokens_token.
        if (!(column->options & TableColumnRecord::Indexed))
            continue;
        const QByteArray index = QByteArray(table) + '_' + column->name;
        // Only the name is checked, so changing a column's Unique option does not rebuild an index
        // that already exists.
        if (SQLIsObjectExists(index.constData(), "index", db))
            continue;
        const QByteArray sql = QByteArray((column->options & TableColumnRecord::Unique) ? "create unique index "
                                                                                         : "create index ")
                               + index + " on " + table + '(' + column->name + ')';
        if (!db->DirectStatement(sql.constData()))
            return false;
    }
    return true;
}

bool SQLCreateTable(const char *table, TableColumnRecord *columns, SQLDatabase *db)
{
    if (!db || !table)
        return false;
    if (SQLIsObjectExists(table, "table", db)) {
        auto info = db->Statement(QByteArray("pragma table_info(") + table + ')');
        if (!info)
            return false;
        int count = 0;
        if (columns) {
            for (TableColumnRecord *column = columns; column->name; ++column, ++count)
                column->present = 0;
        }
        // Field 1 of a table_info row is the column name. Existing columns that the array does not
        // list are left alone.
        while (info->NextRow()) {
            const char *existing = info->ValueText(1);
            if (!existing)
                continue;
            for (int i = 0; i < count; ++i) {
                if (!columns[i].present && std::strcmp(columns[i].name, existing) == 0) {
                    columns[i].present = 1;
                    break;
                }
            }
        }
        info.reset();
        for (int i = 0; i < count; ++i) {
            if (columns[i].present)
                continue;
            // SQLite cannot add a PRIMARY KEY column this way, so later columns need a plain type.
            // If one alter fails, those already added stay, and the next call adds only the rest.
            const QByteArray sql =
                QByteArray("alter table ") + table + " add column " + columns[i].name + ' ' + columns[i].type;
            if (!db->DirectStatement(sql.constData()))
                return false;
        }
    } else {
        if (!columns || !columns->name)
            return false;
        QByteArray sql = QByteArray("create table ") + table + " (";
        for (TableColumnRecord *column = columns; column->name; ++column) {
            if (column != columns)
                sql += ", ";
            sql += QByteArray(column->name) + ' ' + column->type;
            if (column->options & TableColumnRecord::DefaultZero)
                sql += " default 0";
        }
        sql += ')';
        if (!db->DirectStatement(sql.constData()))
            return false;
    }
    return SQLCreateIndexes(table, columns, db);
}

} // namespace tbv
