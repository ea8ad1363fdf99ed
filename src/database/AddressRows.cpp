/*
 * Reads and writes rows of the addresses table through bound statements. The reads turn result
 * rows into AddressRow values with rowAt. The updates and the delete prepare a statement, bind it
 * and hand it to runWrite; insertRow runs its own transaction because it also has to fetch the new
 * id. A null db gives the failure value at once, without a log line.
 */
#include "database/AddressRows.h"

#include "database/DatabaseLog.h"
#include "core/MessageRecipient.h"
#include "database/SQLDatabase.h"
#include "database/Transaction.h"

namespace tbv {

namespace {

constexpr const char *kSource = "AddressRows";

// Expects the column order of the two selects below: ROWID, address, comment, flags. Change them
// together.
AddressRow rowAt(SQLiteStatement &stmt)
{
    return {stmt.ValueInt64(0), stmt.ValueQString(1), stmt.ValueQString(2), int(stmt.ValueInt64(3))};
}

void logFailure(SQLDatabase *db, const char *what)
{
    tbvDbLog(kSource, "%s failed, error = %d (%s)\n", what, db->LastErrorCode(), db->LastErrorMessage().constData());
}

// The statement, or null (logged) when it does not prepare.
std::unique_ptr<SQLiteStatement> prepare(SQLDatabase *db, const char *sql, const char *what)
{
    std::unique_ptr<SQLiteStatement> stmt = db->Statement(sql);
    if (!stmt)
        logFailure(db, what);
    return stmt;
}

bool runWrite(SQLDatabase *db, SQLiteStatement &stmt, const char *what)
{
    Transaction transaction(db);
    const bool ok = stmt.Execute();
    // commit() stands first, so it is called even when Execute failed; success needs both. The
    // number of rows changed is not looked at.
    if (!(transaction.commit() && ok)) {
        logFailure(db, what);
        return false;
    }
    return true;
}

} // namespace

QList<AddressRow> AddressRows::rowsOfList(int listTag, SQLDatabase *db)
{
    QList<AddressRow> out;
    if (!db)
        return out;
    // The list's flag test, as (flags & mask) = want; previous recipients also reject the exclusion bit.
    qint64 mask = 0, want = 0;
    // For list 102 the mask holds two bits and want only one, so a row must have the sent-to bit
    // set and the no-completion bit clear. For 103 both stay 0, and (flags & 0) = 0 holds for rows
    // with any integer flags.
    switch (listTag) {
    case 100: mask = want = kAddressWhitelisted; break;
    case 101: mask = want = kAddressBlacklisted; break;
    case 102: mask = kAddressSentTo | kAddressNoCompletion; want = kAddressSentTo; break;
    case 103: break;
    default: return out;
    }
    auto stmt = prepare(db, "select ROWID, address, comment, flags from addresses "
                              "where (flags & ?) = ? and length(address) > 0 order by ROWID", "select list rows");
    if (!stmt)
        return out;
    stmt->Bind(0, (long long)mask);
    stmt->Bind(1, (long long)want);
    while (stmt->NextRow())
        out << rowAt(*stmt);
    return out;
}

QList<AddressRow> AddressRows::rowsWithIDs(const QList<qint64> &ids, SQLDatabase *db)
{
    QList<AddressRow> out;
    if (!db)
        return out;
    // One cached statement serves the whole loop, so it is reset before each new id is bound.
    SQLiteStatement *stmt = db->cachedStatement("select ROWID, address, comment, flags from addresses where ROWID = ?");
    if (!stmt) {
        logFailure(db, "select row by id");
        return out;
    }
    // An id asked for twice gives its row twice; an id without a row adds nothing.
    for (const qint64 id : ids) {
        stmt->Reset();
        stmt->Bind(0, (long long)id);
        if (stmt->NextRow())
            out << rowAt(*stmt);
    }
    // Leaves the cached statement rewound for its next user instead of stopped on the last row
    // found.
    stmt->Reset();
    return out;
}

bool AddressRows::writeFlags(qint64 id, int flags, SQLDatabase *db)
{
    if (!db)
        return false;
    auto stmt = prepare(db, "update addresses set flags = ? where ROWID = ?", "prepare flags update");
    if (!stmt)
        return false;
    stmt->Bind(0, flags);
    stmt->Bind(1, (long long)id);
    return runWrite(db, *stmt, "flags update");
}

bool AddressRows::writeTexts(qint64 id, const QString &address, const QString &comment, SQLDatabase *db)
{
    if (!db)
        return false;
    auto stmt = prepare(db, "update addresses set address = ?, comment = ? where ROWID = ?", "prepare texts update");
    if (!stmt)
        return false;
    stmt->Bind(0, address);
    stmt->Bind(1, comment);
    stmt->Bind(2, (long long)id);
    return runWrite(db, *stmt, "texts update");
}

bool AddressRows::deleteRow(qint64 id, SQLDatabase *db)
{
    if (!db)
        return false;
    auto stmt = prepare(db, "delete from addresses where ROWID = ?", "prepare row delete");
    if (!stmt)
        return false;
    stmt->Bind(0, (long long)id);
    return runWrite(db, *stmt, "row delete");
}

qint64 AddressRows::insertRow(const QString &address, const QString &comment, int flags, SQLDatabase *db)
{
    if (!db)
        return 0;
    auto stmt = prepare(db, "insert into addresses (address, comment, flags) values (?, ?, ?)", "prepare row insert");
    if (!stmt)
        return 0;
    stmt->Bind(0, address);
    stmt->Bind(1, comment);
    stmt->Bind(2, flags);
    Transaction transaction(db);
    const bool ok = stmt->Execute();
    // Read straight after the insert, before another statement on this connection can change it,
    // but returned only once the commit has succeeded.
    const qint64 id = db->LastInsertedRowID();
    if (!(transaction.commit() && ok)) {
        logFailure(db, "row insert");
        return 0;
    }
    return id;
}

} // namespace tbv
