#pragma once
// Schema builder shared by the record classes: create a table from an array of column records, add
// the columns a newer version introduced to an existing table ("alter table ... add column"), and
// create the indexes. Table and column names come from the record classes' own constant arrays,
// never from outside input.
#include <cstdint>

namespace tbv {

class SQLDatabase;

struct TableColumnRecord {
    enum Options : int32_t {
        Indexed = 1,       // create index TABLE_COLUMN
        Unique = 2,        // ... unique (with Indexed)
        DefaultZero = 4,   // " default 0" in a newly created table (not on columns added later)
    };
    const char *name;      // null ends the array
    const char *type;      // "INTEGER PRIMARY KEY", "TEXT", "NUMERIC", ...
    int32_t options;
    int32_t present;       // scratch, written by SQLCreateTable
};

// True when sqlite_master holds an object of that type ("table", "index", "trigger") and name.
bool SQLIsObjectExists(const char *name, const char *type, SQLDatabase *db);
// Drops the table when it exists; true when it is gone. False for a null connection or empty name.
bool SQLDropTable(const char *name, SQLDatabase *db);
// Creates the missing indexes of the Indexed columns ("%s_%s" table, column). True for null columns.
bool SQLCreateIndexes(const char *table, TableColumnRecord *columns, SQLDatabase *db);
// Creates the table, or adds its missing columns (existing rows get NULL), then its indexes.
bool SQLCreateTable(const char *table, TableColumnRecord *columns, SQLDatabase *db);

} // namespace tbv
