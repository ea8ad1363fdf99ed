#include "views/list/MessageListWorker.h"

#include <QMetaType>
#include <sqlite3.h>

namespace tbv::views {

namespace {
const int kRegistered = [] {
    qRegisterMetaType<QVector<qint64>>("QVector<qint64>");
    qRegisterMetaType<QVector<tbv::views::MessageRowValues>>("QVector<tbv::views::MessageRowValues>");
    return 0;
}();

void bindValues(sqlite3_stmt *stmt, const QVariantList &values, int first)
{
    int i = first;
    for (const QVariant &v : values) {
        if (v.typeId() == QMetaType::QString) {
            const QByteArray utf8 = v.toString().toUtf8();
            sqlite3_bind_text(stmt, i, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_int64(stmt, i, v.toLongLong());
        }
        ++i;
    }
}

// A smart folder's messages: its where-text names the tables by their full names, so it runs in a
// sub-select of its own (joined to the mailboxes, and to the message properties when it names them).
QString smartFolderSql(const QString &where)
{
    QString tables = QStringLiteral("messages JOIN mailboxes ON mailboxes.ROWID = messages.mailbox_id");
    if (where.contains(QLatin1String("messageProperties."), Qt::CaseInsensitive))
        tables += QStringLiteral(" JOIN messageProperties ON messageProperties.message_id = messages.ROWID");
    return QStringLiteral("m.ROWID IN (SELECT messages.ROWID FROM %1 WHERE %2)").arg(tables, where.isEmpty() ? QStringLiteral("0") : where);
}

QString text(sqlite3_stmt *stmt, int col)
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, col));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(stmt, col)) : QString();
}
// A colour property is the text "color:" and the colour's name.
QColor storedColor(sqlite3_stmt *stmt, int col)
{
    const auto *p = static_cast<const char *>(sqlite3_column_blob(stmt, col));
    const QByteArray data = p ? QByteArray(p, sqlite3_column_bytes(stmt, col)) : QByteArray();
    if (!data.startsWith("color:"))
        return QColor();
    return QColor::fromString(QString::fromUtf8(data.mid(6)));
}
} // namespace

MessageListWorker::MessageListWorker(const QString &path, QObject *parent) : QObject(parent), m_path(path)
{
    (void)kRegistered;
    m_thread = std::thread([this] { run(); });
}

MessageListWorker::~MessageListWorker()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void MessageListWorker::requestOrder(const ListQuery &query, quint64 generation)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_order = query;
        m_orderGeneration = generation;
        m_hasOrder = true;
    }
    m_wake.notify_all();
}

void MessageListWorker::requestPage(const QVector<qint64> &uids)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pages.push_back(uids);
    }
    m_wake.notify_all();
}

sqlite3 *MessageListWorker::openReadOnly(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    return db;
}

QString MessageListWorker::sortColumn(const QString &key)
{
    static const QHash<QString, QString> columns = {
        {QStringLiteral("dateReceived"), QStringLiteral("m.date_received")},
        {QStringLiteral("dateSent"), QStringLiteral("m.date_sent")},
        {QStringLiteral("subject"), QStringLiteral("s.subject COLLATE NOCASE")},
        {QStringLiteral("sender"), QStringLiteral("coalesce(nullif(a.comment, ''), a.address) COLLATE NOCASE")},
        {QStringLiteral("size"), QStringLiteral("m.size")},
        {QStringLiteral("sqlMessageID"), QStringLiteral("m.ROWID")},
        {QStringLiteral("unseen"), QStringLiteral("(m.flags & 1)")},
        {QStringLiteral("junk"), QStringLiteral("(m.flags & 128)")},
        {QStringLiteral("isAnswered"), QStringLiteral("(m.flags & 8)")},
        {QStringLiteral("defermentCount"), QStringLiteral("m.deferment_count")},
        {QStringLiteral("mailbox"), QStringLiteral("m.mailbox_id")},
        {QStringLiteral("accountName"), QStringLiteral("m.mailbox_id")},
    };
    return columns.value(key, QStringLiteral("m.date_received"));
}

namespace {
// Which messages the shown folders hold: their mailboxes' and the smart folders' criteria.
QString shownCondition(const ListQuery &query)
{
    QStringList marks;
    for (int i = 0; i < query.mailboxIds.size(); ++i)
        marks << QStringLiteral("?");
    QStringList shown;
    if (!marks.isEmpty())
        shown << QStringLiteral("m.mailbox_id IN (%1)").arg(marks.join(QLatin1Char(',')));
    for (const SqlCondition &smart : query.smartFolders)
        shown << smartFolderSql(smart.sql);
    return QStringLiteral("(") + shown.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

// Binds the shown folders' values from the first placeholder; the next free one is returned.
int bindShown(sqlite3_stmt *stmt, const ListQuery &query)
{
    int i = 1;
    for (qint64 id : query.mailboxIds)
        sqlite3_bind_int64(stmt, i++, id);
    for (const SqlCondition &smart : query.smartFolders) {
        bindValues(stmt, smart.values, i);
        i += int(smart.values.size());
    }
    return i;
}
} // namespace

QString MessageListWorker::orderSql(const ListQuery &query)
{
    const QString column = sortColumn(query.sortKey);
    const bool needsSubject = column.startsWith(QLatin1String("s.")) || query.filter.sql.contains(QLatin1String("s."));
    const bool needsSender = column.contains(QLatin1String("a.")) || query.filter.sql.contains(QLatin1String("a."));
    QString sql = QStringLiteral("SELECT m.ROWID FROM messages m");
    if (needsSubject)
        sql += QStringLiteral(" LEFT JOIN subjects s ON s.ROWID = m.subject_id");
    if (needsSender)
        sql += QStringLiteral(" LEFT JOIN addresses a ON a.ROWID = m.sender_id");
    sql += QStringLiteral(" WHERE ") + shownCondition(query);
    if (!query.filter.sql.isEmpty())
        sql += QStringLiteral(" AND ") + query.filter.sql;
    const char *dir = query.ascending ? " ASC" : " DESC";
    sql += QStringLiteral(" ORDER BY ") + column + QLatin1String(dir) + QStringLiteral(", m.ROWID") + QLatin1String(dir);
    return sql;
}

QVector<qint64> MessageListWorker::readOrder(sqlite3 *db, const ListQuery &query, const std::function<bool()> &stale)
{
    QVector<qint64> out;
    if (!db || (query.mailboxIds.isEmpty() && query.smartFolders.isEmpty()))
        return out;
    sqlite3_stmt *stmt = nullptr;
    const QByteArray sql = orderSql(query).toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        return out;
    bindValues(stmt, query.filter.values, bindShown(stmt, query));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        out.append(sqlite3_column_int64(stmt, 0));
        if ((out.size() & 0xfff) == 0 && stale && stale())
            break;
    }
    sqlite3_finalize(stmt);
    return out;
}

qint64 MessageListWorker::readUnfilteredCount(sqlite3 *db, const ListQuery &query)
{
    if (!db || (query.mailboxIds.isEmpty() && query.smartFolders.isEmpty()))
        return 0;
    const QByteArray sql = (QStringLiteral("SELECT count(*) FROM messages m WHERE ") + shownCondition(query)).toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        return 0;
    bindShown(stmt, query);
    const qint64 count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return count;
}

QVector<MessageRowValues> MessageListWorker::readPage(sqlite3 *db, const QVector<qint64> &uids)
{
    QVector<MessageRowValues> out;
    if (!db || uids.isEmpty())
        return out;
    // carray is not built in everywhere: a plain IN list of at most one page.
    QStringList marks;
    for (int i = 0; i < uids.size(); ++i)
        marks << QStringLiteral("?");
    const QByteArray sql =
        (QStringLiteral("SELECT m.ROWID, m.mailbox_id, m.remote_id, ") + QLatin1String(kDisplayedSubjectSql) + QStringLiteral(", "
                       "a.comment, a.address, m.date_sent, m.date_received, m.flags, m.size, m.deferment_count, "
                       "ifnull(mb.flags, 0), (SELECT p.value FROM messageProperties p WHERE p.message_id = m.ROWID "
                       "AND p.key = 'background' LIMIT 1), mb.account_id "
                       "FROM messages m LEFT JOIN subjects s ON s.ROWID = m.subject_id "
                       "LEFT JOIN addresses a ON a.ROWID = m.sender_id "
                       "LEFT JOIN mailboxes mb ON mb.ROWID = m.mailbox_id WHERE m.ROWID IN (%1)"))
            .arg(marks.join(QLatin1Char(',')))
            .toUtf8();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        return out;
    int i = 1;
    for (qint64 uid : uids)
        sqlite3_bind_int64(stmt, i++, uid);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        MessageRowValues v;
        v.uid = sqlite3_column_int64(stmt, 0);
        v.mailboxId = sqlite3_column_int64(stmt, 1);
        v.remoteId = sqlite3_column_int64(stmt, 2);
        v.subject = text(stmt, 3);
        const QString comment = text(stmt, 4);
        v.senderEmail = text(stmt, 5);
        v.sender = comment.isEmpty() ? v.senderEmail : comment;
        v.dateSent = sqlite3_column_int64(stmt, 6);
        v.dateReceived = sqlite3_column_int64(stmt, 7);
        v.flags = quint64(sqlite3_column_int64(stmt, 8));
        v.size = quint64(sqlite3_column_int64(stmt, 9));
        v.defermentCount = sqlite3_column_int64(stmt, 10);
        // The flag word is stored signed: its top bit (the Inbox) reads as a negative number.
        v.mailboxFlags = quint32(sqlite3_column_int64(stmt, 11));
        v.backgroundColor = storedColor(stmt, 12);
        v.accountId = sqlite3_column_int64(stmt, 13);
        out.append(v);
    }
    sqlite3_finalize(stmt);
    return out;
}

void MessageListWorker::run()
{
    sqlite3 *db = nullptr;
    for (;;) {
        ListQuery order;
        quint64 generation = 0;
        bool hasOrder = false;
        QVector<qint64> page;
        bool hasPage = false;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] { return m_stop || m_hasOrder || !m_pages.empty(); });
            if (m_stop)
                break;
            if (m_hasOrder) {
                order = m_order;
                generation = m_orderGeneration;
                hasOrder = true;
                m_hasOrder = false;
            } else {
                page = m_pages.front();
                m_pages.pop_front();
                hasPage = true;
            }
        }
        if (!db)
            db = openReadOnly(m_path);
        if (hasOrder) {
            // A newer order request or a stop makes this one moot.
            auto stale = [this] {
                std::lock_guard<std::mutex> guard(m_lock);
                return m_stop || m_hasOrder;
            };
            QVector<qint64> uids = readOrder(db, order, stale);
            if (stale())
                continue;
            const qint64 unfiltered = order.filter.sql.isEmpty() ? uids.size() : readUnfilteredCount(db, order);
            if (!stale())
                emit orderReady(generation, uids, unfiltered);
        } else if (hasPage) {
            emit pageReady(readPage(db, page));
        }
    }
    if (db)
        sqlite3_close(db);
}

} // namespace tbv::views
