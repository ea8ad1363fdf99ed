#include "database/StoreUtil.h"

namespace tbv {

namespace {
bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}
} // namespace

bool store::bindVariant(SQLiteStatement &stmt, int index, const QVariant &value)
{
    if (isNumber(value))
        return stmt.Bind(index, (long long)value.toLongLong());
    if (value.typeId() == QMetaType::QByteArray)
        return stmt.BindBlob(index, value.toByteArray());
    return stmt.Bind(index, value.toString());
}

void store::bindAttributes(SQLiteStatement &stmt, const QVariantList &attributes)
{
    int index = 0;
    for (const QVariant &v : attributes)
        if (v.typeId() == QMetaType::QString || isNumber(v))
            bindVariant(stmt, index++, v); // other kinds take no place
}

qint64 store::firstValue(SQLDatabase *db, const char *source, const char *sql, std::initializer_list<qint64> params,
                         const char *error, qint64 fallback)
{
    if (!db)
        return fallback;
    auto stmt = db->Statement(sql);
    if (!stmt) {
        if (error)
            logError(source, db, error);
        return fallback;
    }
    int i = 0;
    for (qint64 p : params)
        stmt->Bind(i++, (long long)p);
    qint64 v = fallback;
    if (stmt->NextRow()) {
        v = stmt->ValueInt64(0);
        stmt->Reset();
    }
    return v;
}

bool store::forEachRowOfUIDs(SQLDatabase *db, const QByteArray &sqlEndingInIn, const QList<qint64> &uids,
                             const std::function<void(SQLiteStatement &)> &row)
{
    // SQLite's parameter limit stays far off, and no carray extension is needed.
    constexpr qsizetype kPage = 500;
    for (qsizetype at = 0; at < uids.size(); at += kPage) {
        const qsizetype count = std::min(kPage, uids.size() - at);
        auto stmt = db ? db->Statement(sqlEndingInIn + QByteArray("?,").repeated(int(count)).chopped(1) + ')') : nullptr;
        if (!stmt)
            return false;
        for (qsizetype i = 0; i < count; ++i)
            stmt->Bind(int(i), (long long)uids.at(at + i));
        while (stmt->NextRow())
            row(*stmt);
    }
    return true;
}

} // namespace tbv
