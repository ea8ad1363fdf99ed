/*
 * Salvages rows from a damaged SQLite file by decoding its pages directly, then inserts them into
 * another database through SQLite. DamagedFile maps the file and lays the committed pages of its
 * write-ahead log over it; readSchema finds the tables, walk collects their leaf pages, and
 * assignOrphans hands out leaf pages that no tree reached. These steps share one set of reached
 * pages, so the walks must finish before orphans are assigned. copyTable then matches columns by
 * name and writes the rows, with all tables in one transaction.
 */
#include "database/DatabaseRecovery.h"

#include "core/Log.h"
#include "database/SQLDatabase.h"
#include "database/Transaction.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <sqlite3.h>

namespace tbv {

namespace {

// Page types of the file format.
constexpr int kTableInterior = 0x05;
constexpr int kTableLeaf = 0x0D;
// No tree of a real file is this deep, no row this wide or this long: more is damage (or a loop).
constexpr int kMaxDepth = 40;
constexpr size_t kMaxValues = 2000;
// 1 GiB. Keeping payloads under this also keeps byte counts within the int that the bind calls
// take.
constexpr quint64 kMaxPayload = quint64(1) << 30;

// The file format stores its numbers big-endian. Neither reader checks bounds; the caller must
// know the bytes are there.
quint32 be16(const uchar *p) { return quint32(p[0]) << 8 | p[1]; }
quint32 be32(const uchar *p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }

// A variable-length integer of the file format; false when it runs past end.
bool varint(const uchar *&p, const uchar *end, quint64 &value)
{
    value = 0;
    // The first eight bytes give seven bits each, and a clear high bit ends the number: 0x81 0x00
    // is 1, then 1 << 7 | 0 = 128. A ninth byte gives all its eight bits, which makes 64.
    for (int i = 0; i < 9; ++i) {
        if (p >= end)
            return false;
        const uchar c = *p++;
        if (i == 8) {
            value = value << 8 | c;
            return true;
        }
        value = value << 7 | (c & 0x7f);
        if (!(c & 0x80))
            return true;
    }
    return true;
}

// kind tells which member holds the value; Text and Blob both use bytes, with text left as the
// file's UTF-8.
struct Value {
    enum Kind { Null, Integer, Real, Text, Blob } kind = Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes;
};

// The values stand in stored order and may be fewer than the table's columns.
struct Row {
    qint64 rowid = 0;
    std::vector<Value> values;
};

// A record is a header of type codes followed by the values' bytes in the same order. p runs
// through the header while body runs through the bytes, so one pass reads both. On false, out may
// already hold some values and must not be used.
bool parseRecord(const QByteArray &record, std::vector<Value> &out)
{
    const auto *start = reinterpret_cast<const uchar *>(record.constData());
    const uchar *end = start + record.size();
    const uchar *p = start;
    quint64 headerSize = 0;
    // The header's size counts its own varint, which p has already passed.
    if (!varint(p, end, headerSize) || headerSize < 1 || headerSize > quint64(record.size()))
        return false;
    const uchar *headerEnd = start + headerSize;
    const uchar *body = headerEnd;
    while (p < headerEnd) {
        quint64 type = 0;
        if (!varint(p, headerEnd, type) || out.size() >= kMaxValues)
            return false;
        Value v;
        quint64 length = 0;
        switch (type) {
        case 0: break;
        // For codes 1 to 4 the code is the length in bytes; 5 and 6 break that pattern with 6 and
        // 8 bytes.
        case 1: case 2: case 3: case 4: length = type; v.kind = Value::Integer; break;
        case 5: length = 6; v.kind = Value::Integer; break;
        case 6: length = 8; v.kind = Value::Integer; break;
        case 7: length = 8; v.kind = Value::Real; break;
        // These codes are themselves the integers 0 and 1 and take no bytes in the body.
        case 8: case 9: v.kind = Value::Integer; v.integer = type - 8; break;
        case 10: case 11: return false;
        default:
            // Code 23 is a text of (23 - 12) / 2 = 5 bytes, code 18 a blob of 3; odd codes are
            // text.
            length = (type - 12) / 2;
            v.kind = type % 2 ? Value::Text : Value::Blob;
        }
        // Compared with what is left, not added to body first, so a huge damaged length cannot
        // carry the pointer past the end.
        if (length > quint64(end - body))
            return false;
        if (v.kind == Value::Integer && length) {
            // Big-endian two's complement of 1 to 8 bytes.
            quint64 bits = body[0] & 0x80 ? ~quint64(0) : 0;
            // Starting from all ones keeps the sign: the single byte 0xFE gives -2, while 0x7F
            // starts from zero and gives 127.
            for (quint64 i = 0; i < length; ++i)
                bits = bits << 8 | body[i];
            v.integer = qint64(bits);
        } else if (v.kind == Value::Real) {
            quint64 bits = 0;
            for (int i = 0; i < 8; ++i)
                bits = bits << 8 | body[i];
            // The eight bytes are the bit pattern of a double, so they are copied over and not
            // converted.
            std::memcpy(&v.real, &bits, sizeof bits);
        } else if (v.kind == Value::Text || v.kind == Value::Blob) {
            v.bytes = QByteArray(reinterpret_cast<const char *>(body), qsizetype(length));
        }
        body += length;
        out.push_back(std::move(v));
    }
    return true;
}

struct Column {
    QString name;
    QString type; // upper case
    bool rowidAlias = false;
};

// A table's columns from its CREATE TABLE text as the file keeps it (columns added later are
// appended there): each definition's first word; table constraints are passed over.
std::vector<Column> columnsOf(const QString &sql)
{
    std::vector<Column> columns;
    // The first "(" and the last ")" enclose the definitions, so parentheses inside them do not
    // end the list early.
    const qsizetype open = sql.indexOf(u'('), close = sql.lastIndexOf(u')');
    if (open < 0 || close < open)
        return columns;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString &definition : sql.mid(open + 1, close - open - 1).split(u',')) {
        QStringList words = definition.trimmed().split(space, Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        QString name = words.takeFirst();
        // Drops the opening and closing quote or bracket, so that names compare equal however they
        // were quoted.
        if (name.size() >= 2 && QStringLiteral("\"`[").contains(name.front()))
            name = name.mid(1, name.size() - 2);
        const QString upperName = name.toUpper();
        if (upperName == QLatin1String("PRIMARY") || upperName == QLatin1String("UNIQUE") || upperName == QLatin1String("CHECK")
            || upperName == QLatin1String("FOREIGN") || upperName == QLatin1String("CONSTRAINT"))
            continue;
        // Joining the words with one space evens out line breaks and runs of spaces, which the
        // INTEGER PRIMARY KEY test below needs.
        const QString type = words.join(u' ').toUpper();
        columns.push_back({name, type, type.startsWith(QLatin1String("INTEGER PRIMARY KEY"))});
    }
    return columns;
}

// Whether a value may stand in a column of this declared type as our tables store them.
bool valueFits(const Column &column, const Value &value)
{
    if (column.rowidAlias)
        return value.kind == Value::Null; // the row id stands in its place
    if (value.kind == Value::Null)
        return true;
    // Reals are let through in integer columns, and blobs in text columns below. This test only
    // judges pages of unknown owner and properties rows; copyTable does not apply it to the rows
    // it writes.
    if (column.type.contains(QLatin1String("INT")))
        return value.kind == Value::Integer || value.kind == Value::Real;
    if (column.type.contains(QLatin1String("TEXT")) || column.type.contains(QLatin1String("CHAR")))
        return value.kind == Value::Text || value.kind == Value::Blob;
    return true;
}

// One table of the damaged file. walk fills leaves and may set incomplete; assignOrphans fills
// orphans afterwards.
struct Table {
    QString name;
    quint32 root = 0;
    std::vector<Column> columns;
    bool incomplete = false; // a page of its tree is lost: table pages nobody reaches may be its
    std::vector<quint32> leaves;
    std::vector<quint32> orphans;
    bool fits(const Row &row) const
    {
        // Fewer values than columns is normal: SQLite does not rewrite old rows when a column is
        // added. More values than columns means the row belongs elsewhere.
        if (row.values.empty() || row.values.size() > columns.size())
            return false;
        for (size_t i = 0; i < row.values.size(); ++i)
            if (!valueFits(columns[i], row.values[i]))
                return false;
        return true;
    }
};

// Read-only access to the damaged file by page number. page() decides whether the log's or the
// file's copy is used and gives null for a page neither holds; the readers above it build on that
// check.
class DamagedFile {
public:
    bool open(const QString &path)
    {
        m_file.setFileName(path);
        // 512 bytes is the smallest page size, and it covers the header fields read below.
        if (!m_file.open(QIODevice::ReadOnly) || m_file.size() < 512)
            return false;
        m_data = m_file.map(0, m_file.size());
        // Sixteen bytes are compared: the fifteen characters and the terminating zero, which is
        // part of the file's signature.
        if (!m_data || std::memcmp(m_data, "SQLite format 3", 16) != 0)
            return false;
        m_pageSize = be16(m_data + 16);
        // 65536 does not fit the 16-bit field, so the format writes it as 1.
        if (m_pageSize == 1)
            m_pageSize = 65536;
        // The size must be a power of two. Byte 20 is the space reserved at the end of each page,
        // and at least 480 bytes must remain usable; the 512 test comes first so that the
        // subtraction cannot wrap.
        if (m_pageSize < 512 || (m_pageSize & (m_pageSize - 1)) || m_data[20] > m_pageSize - 480)
            return false;
        m_usable = m_pageSize - m_data[20];
        // Only UTF-8 files are ours.
        if (be32(m_data + 56) > 1)
            return false;
        // The division leaves out a partial last page, which page() must not hand out.
        m_pageCount = m_filePages = quint32(std::min<qint64>(m_file.size() / m_pageSize, 0x7fffffff));
        // Comes last because readWal checks the log against m_pageSize and may raise m_pageCount.
        readWal(path + QStringLiteral("-wal"));
        return true;
    }

    // The page's bytes, or null when the file does not hold it.
    const uchar *page(quint32 number) const
    {
        if (const auto at = m_walPages.constFind(number); at != m_walPages.cend())
            return reinterpret_cast<const uchar *>(m_wal.constData()) + *at;
        // Pages count from 1, so number 0, which ends the file's page chains, gives null. The
        // product is made in 64 bits because offsets can pass 4 GiB.
        return number >= 1 && number <= m_filePages ? m_data + qint64(number - 1) * m_pageSize : nullptr;
    }
    // Page 1 begins with the 100-byte file header; its b-tree header comes after that.
    int headerOffset(quint32 number) const { return number == 1 ? 100 : 0; }
    int pageType(quint32 number) const
    {
        const uchar *p = page(number);
        // -1 equals neither page type, so a lost page fails the callers' type tests.
        return p ? p[headerOffset(number)] : -1;
    }
    quint32 pageCount() const { return m_pageCount; }

    // The offsets of a b-tree page's cells, each inside the page.
    std::vector<quint32> cells(quint32 number) const
    {
        std::vector<quint32> offsets;
        const uchar *p = page(number);
        if (!p)
            return offsets;
        const int header = headerOffset(number);
        const int type = p[header];
        // An interior page's header is 12 bytes, four more than a leaf's, for the number of its
        // right-most child.
        const quint32 arrayStart = quint32(header) + (type == kTableInterior ? 12 : 8);
        const quint32 count = be16(p + header + 3);
        // The count comes from a page that may be damaged, so the loop also stops at the end of
        // the usable area.
        for (quint32 i = 0; i < count && arrayStart + 2 * i + 2 <= m_usable; ++i) {
            const quint32 offset = be16(p + arrayStart + 2 * i);
            // Four bytes must follow because walk reads a child page number there; readCell makes
            // its own checks beyond that.
            if (offset >= arrayStart && offset + 4 <= m_usable)
                offsets.push_back(offset);
        }
        return offsets;
    }

    // Every page a table's tree reaches; a lost or strange page marks the table incomplete.
    void walk(Table &table, quint32 number, int depth, QSet<quint32> &reached) const
    {
        const int type = pageType(number);
        // reached is shared by the trees of all tables, so a page already claimed is not read
        // again, for this table or another. That also stops loops in damaged links.
        if (depth > kMaxDepth || reached.contains(number) || (type != kTableInterior && type != kTableLeaf)) {
            table.incomplete = true;
            return;
        }
        reached.insert(number);
        if (type == kTableLeaf) {
            table.leaves.push_back(number);
            return;
        }
        const uchar *p = page(number);
        // An interior cell starts with the number of its left child; the key after it is not
        // needed here.
        for (quint32 offset : cells(number))
            walk(table, be32(p + offset), depth + 1, reached);
        // The right-most child is held in the page header and not in a cell. Without this step the
        // last branch of the tree would be missed. It goes last to keep the leaves in key order.
        walk(table, be32(p + headerOffset(number) + 8), depth + 1, reached);
    }

    // The pages the file lists as free: what they still hold was deleted.
    QSet<quint32> freePages() const
    {
        QSet<quint32> free;
        quint32 trunk = be32(m_data + 32);
        // A trunk page holds the next trunk's number, a count, then that many free page numbers.
        // The walk ends at number 0, at a page that is not there, or at a trunk seen before.
        while (const uchar *p = page(trunk)) {
            if (free.contains(trunk))
                break;
            free.insert(trunk);
            // Caps a damaged count at what fits in the page: with 4096 usable bytes, (4096 - 8) /
            // 4 = 1022 numbers.
            const quint32 count = std::min<quint32>(be32(p + 4), (m_usable - 8) / 4);
            for (quint32 i = 0; i < count; ++i)
                free.insert(be32(p + 8 + 4 * i));
            trunk = be32(p);
        }
        return free;
    }

    // The rows of a leaf page that can be read whole.
    std::vector<Row> rows(quint32 number) const
    {
        std::vector<Row> out;
        for (quint32 offset : cells(number))
            if (std::optional<Row> row = readCell(number, offset))
                out.push_back(std::move(*row));
        return out;
    }

private:
    std::optional<Row> readCell(quint32 number, quint32 offset) const
    {
        const uchar *pageStart = page(number);
        const uchar *end = pageStart + m_usable;
        const uchar *p = pageStart + offset;
        quint64 payload = 0, rowid = 0;
        if (!varint(p, end, payload) || !varint(p, end, rowid) || payload > kMaxPayload)
            return std::nullopt;
        // How much of the payload stands in the page, as the file format computes it.
        const quint64 maxLocal = m_usable - 35;
        // With 4096 usable bytes maxLocal is 4061 and minLocal 489. A payload of 5000 gives k =
        // 489 + 4511 % 4092 = 908, so 908 bytes stay here and 4092 fill one overflow page. For
        // 4100, k is 4100, above maxLocal, so only 489 stay.
        quint64 local = payload;
        if (payload > maxLocal) {
            const quint64 minLocal = (quint64(m_usable - 12) * 32 / 255) - 23;
            const quint64 k = minLocal + (payload - minLocal) % (m_usable - 4);
            local = k <= maxLocal ? k : minLocal;
        }
        const bool overflows = local < payload;
        // An overflowing cell needs four more bytes, the number of its first overflow page.
        if (quint64(end - p) < local + (overflows ? 4 : 0))
            return std::nullopt;
        QByteArray bytes(reinterpret_cast<const char *>(p), qsizetype(local));
        if (overflows) {
            quint32 next = be32(p + local);
            QSet<quint32> seen;
            while (quint64(bytes.size()) < payload) {
                // Each overflow page starts with the next page's number, and content follows. A
                // chain that ends early reaches page 0 and gives null here; seen catches one that
                // loops.
                const uchar *overflow = page(next);
                if (!overflow || seen.contains(next))
                    return std::nullopt; // the rest of the value is lost
                seen.insert(next);
                // The last page is used only as far as the payload goes; what follows there is not
                // part of the value.
                const quint64 take = std::min<quint64>(payload - quint64(bytes.size()), m_usable - 4);
                bytes.append(reinterpret_cast<const char *>(overflow + 4), qsizetype(take));
                next = be32(overflow);
            }
        }
        Row row;
        row.rowid = qint64(rowid);
        if (!parseRecord(bytes, row.values))
            return std::nullopt;
        return row;
    }

    // The store writes ahead: the rows committed since its last checkpoint are in the log beside the
    // file. Its committed frames (those of the log's current generation up to its last commit) stand
    // in for the file's pages.
    void readWal(const QString &path)
    {
        QFile wal(path);
        if (!wal.open(QIODevice::ReadOnly))
            return;
        m_wal = wal.readAll();
        const auto *data = reinterpret_cast<const uchar *>(m_wal.constData());
        constexpr qsizetype kHeader = 32, kFrameHeader = 24;
        // A log shorter than its header leaves magic at 0, so the test below returns before
        // reading further into it.
        const quint32 magic = m_wal.size() >= kHeader ? be32(data) : 0;
        if ((magic != 0x377f0682 && magic != 0x377f0683) || be32(data + 8) != m_pageSize)
            return;
        QHash<quint32, qsizetype> pending;
        // The log is a run of frames, each a 24-byte header and one page. With 4096-byte pages
        // they start at 32, 4152 and so on; a cut-off last frame is not read.
        for (qsizetype at = kHeader; at + kFrameHeader + m_pageSize <= m_wal.size(); at += kFrameHeader + m_pageSize) {
            const uchar *frame = data + at;
            // Frames of an earlier generation of the log carry other salts.
            if (std::memcmp(frame + 8, data + 16, 8) != 0)
                break;
            const quint32 number = be32(frame), pagesAfterCommit = be32(frame + 4);
            if (number == 0)
                break;
            // A later frame for the same page replaces the earlier one, so the newest copy counts.
            pending.insert(number, at + kFrameHeader);
            // A non-zero size marks the last frame of a commit; only then do the pending pages
            // become visible. Those still pending when the loop ends were never committed and are
            // dropped.
            if (pagesAfterCommit != 0) {
                for (auto it = pending.cbegin(); it != pending.cend(); ++it)
                    m_walPages.insert(it.key(), it.value());
                pending.clear();
                // Only m_pageCount grows. m_filePages keeps the mapped file's own size, because
                // page() uses it to stay inside the mapping.
                m_pageCount = std::max(m_pageCount, pagesAfterCommit);
            }
        }
    }

    // Owns the mapping that m_data points into, so it has to live as long as the pages are read.
    QFile m_file;
    const uchar *m_data = nullptr;
    quint32 m_pageSize = 0, m_usable = 0, m_pageCount = 0, m_filePages = 0;
    QByteArray m_wal;
    // Page number to the offset of its content in m_wal, which must not change once this is
    // filled.
    QHash<quint32, qsizetype> m_walPages;
};

QString text(const Value &v)
{
    return v.kind == Value::Text ? QString::fromUtf8(v.bytes) : QString();
}

QVariant variant(const Value &v)
{
    switch (v.kind) {
    case Value::Integer: return v.integer;
    case Value::Real: return v.real;
    case Value::Text: return QString::fromUtf8(v.bytes);
    case Value::Blob: return v.bytes;
    default: return QVariant();
    }
}

// The tables the file lists (its schema table, rooted at page 1, read the same way).
std::vector<Table> readSchema(const DamagedFile &file, QSet<quint32> &reached)
{
    Table master;
    master.columns = {{QStringLiteral("type"), QStringLiteral("TEXT")}, {QStringLiteral("name"), QStringLiteral("TEXT")},
                      {QStringLiteral("tbl_name"), QStringLiteral("TEXT")}, {QStringLiteral("rootpage"), QStringLiteral("INT")},
                      {QStringLiteral("sql"), QStringLiteral("TEXT")}};
    // The schema's own pages go into reached too, so no table can claim them and they are not
    // taken for orphans.
    file.walk(master, 1, 0, reached);
    std::vector<Table> tables;
    for (quint32 leaf : master.leaves)
        for (const Row &row : file.rows(leaf)) {
            // Indexes, views and triggers are passed over by type. A root of 0 means the table has
            // no tree in the file, as with virtual tables, and page 1 is the schema's own root.
            if (row.values.size() < 5 || text(row.values[0]) != QLatin1String("table")
                || row.values[3].kind != Value::Integer || row.values[3].integer <= 1)
                continue;
            Table table;
            table.name = text(row.values[1]);
            table.root = quint32(row.values[3].integer);
            table.columns = columnsOf(text(row.values[4]));
            if (!table.name.isEmpty() && !table.columns.empty())
                tables.push_back(std::move(table));
        }
    return tables;
}

// Table pages no tree reaches and not listed free go to the one incomplete table whose columns
// every row of the page fits (a page several would take is left out).
void assignOrphans(const DamagedFile &file, std::vector<Table> &tables, const QSet<quint32> &reached)
{
    // When all trees are whole, a leaf page outside them has no table that could have lost it.
    if (std::none_of(tables.cbegin(), tables.cend(), [](const Table &t) { return t.incomplete; }))
        return;
    const QSet<quint32> free = file.freePages();
    for (quint32 number = 2; number <= file.pageCount(); ++number) {
        if (file.pageType(number) != kTableLeaf || reached.contains(number) || free.contains(number))
            continue;
        const std::vector<Row> rows = file.rows(number);
        // A page without readable rows would fit all the candidates, since all_of is true for an
        // empty range.
        if (rows.empty())
            continue;
        Table *owner = nullptr;
        int owners = 0;
        for (Table &table : tables)
            if (table.incomplete && std::all_of(rows.cbegin(), rows.cend(), [&](const Row &r) { return table.fits(r); })) {
                owner = &table;
                ++owners;
            }
        if (owners == 1)
            owner->orphans.push_back(number);
    }
}

// Finalizes its statement on whichever return path is taken; a null handle, left by a failed
// prepare, does no harm there.
struct Statement {
    sqlite3_stmt *handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

// The names of a table's columns in the new file.
QStringList newColumns(SQLDatabase *into, const QString &table)
{
    QStringList names;
    Statement info;
    const QByteArray sql = "pragma table_info(\"" + table.toUtf8() + "\")";
    if (sqlite3_prepare_v2(into->handle(), sql.constData(), -1, &info.handle, nullptr) != SQLITE_OK)
        return names;
    while (sqlite3_step(info.handle) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info.handle, 1)));
    return names;
}

// A null v binds NULL, which copyTable uses for values a short row lacks. SQLITE_TRANSIENT makes
// SQLite copy the bytes, so they need not outlive the call.
void bind(sqlite3_stmt *statement, int index, const Value *v)
{
    if (!v || v->kind == Value::Null)
        sqlite3_bind_null(statement, index);
    else if (v->kind == Value::Integer)
        sqlite3_bind_int64(statement, index, v->integer);
    else if (v->kind == Value::Real)
        sqlite3_bind_double(statement, index, v->real);
    else if (v->kind == Value::Text)
        sqlite3_bind_text(statement, index, v->bytes.constData(), int(v->bytes.size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_blob(statement, index, v->bytes.constData(), int(v->bytes.size()), SQLITE_TRANSIENT);
}

// Copies a table's rows, those of its tree first; false when the new file refused a row.
bool copyTable(const DamagedFile &file, const Table &table, SQLDatabase *into, qint64 &copied)
{
    const QStringList target = newColumns(into, table.name);
    // A table the new file does not have is no error: nothing is copied and the others go on.
    if (target.isEmpty())
        return true;
    // Which of the file's columns the new table has (by name): their values go there.
    std::vector<int> from;
    // The row id is written explicitly so that rows keep their old ids. For columns id (integer
    // primary key), address, comment this builds "ROWID","address","comment" with three marks, and
    // from = {1, 2}.
    QByteArray names = "\"ROWID\"", marks = "?";
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const Column &c = table.columns[i];
        const auto it = std::find_if(target.cbegin(), target.cend(),
                                     [&](const QString &n) { return n.compare(c.name, Qt::CaseInsensitive) == 0; });
        // The alias column is the row id under another name, already bound as the first parameter;
        // its stored value is only a NULL.
        if (c.rowidAlias || it == target.cend())
            continue;
        from.push_back(int(i));
        names += ",\"" + it->toUtf8() + '"';
        marks += ",?";
    }
    Statement insert;
    // "or ignore" skips a row whose id or unique value is already there. As the tree's leaves are
    // copied before the orphans, the tree's version of a row wins.
    const QByteArray sql = "insert or ignore into \"" + table.name.toUtf8() + "\" (" + names + ") values (" + marks + ')';
    if (sqlite3_prepare_v2(into->handle(), sql.constData(), -1, &insert.handle, nullptr) != SQLITE_OK)
        return false;
    for (const std::vector<quint32> *pages : {&table.leaves, &table.orphans})
        for (quint32 number : *pages)
            for (const Row &row : file.rows(number)) {
                // A row of the table's own tree may hold any value in any column (SQLite keeps
                // what it is given); one with more values than the table has columns is no row of it.
                if (row.values.size() > table.columns.size())
                    continue;
                sqlite3_reset(insert.handle);
                sqlite3_bind_int64(insert.handle, 1, row.rowid);
                // Parameters count from 1 and the first is the row id, hence k + 2. All of them
                // are bound again for each row, so nothing carries over from the row before.
                for (size_t k = 0; k < from.size(); ++k)
                    bind(insert.handle, int(k) + 2, size_t(from[k]) < row.values.size() ? &row.values[size_t(from[k])] : nullptr);
                if (sqlite3_step(insert.handle) != SQLITE_DONE)
                    return false;
                // Adds 0 for a row that was ignored, so copied counts the rows really inserted.
                copied += sqlite3_changes(into->handle());
            }
    return true;
}

} // namespace

RecoveryReport recoverDamagedDatabase(const QString &damagedPath, SQLDatabase *into, const QStringList &tables)
{
    RecoveryReport report;
    DamagedFile file;
    if (!into || !file.open(damagedPath))
        return report;
    QSet<quint32> reached;
    std::vector<Table> schema = readSchema(file, reached);
    report.schemaRead = !schema.empty();
    // All the trees are walked, also those of tables not asked for. Otherwise their pages would
    // look like orphans and could be given to the wrong table.
    for (Table &table : schema)
        file.walk(table, table.root, 0, reached);
    assignOrphans(file, schema, reached);

    // Properties go into the report, keyed by the second column with the third as value, whether
    // or not the table is in the list to copy. They are gathered before the writing starts and
    // stay in the report if it fails.
    for (const Table &table : schema) {
        if (table.name != QLatin1String("properties"))
            continue;
        for (const std::vector<quint32> *pages : {&table.leaves, &table.orphans})
            for (quint32 number : *pages)
                for (const Row &row : file.rows(number))
                    if (table.fits(row) && row.values.size() >= 3 && row.values[1].kind == Value::Text)
                        report.properties.insert(text(row.values[1]), variant(row.values[2]));
    }
    // One transaction covers all the tables. A refused row returns before the commit, and rows is
    // cleared so that the report does not count rows that were not committed.
    Transaction transaction(into);
    for (const Table &table : schema) {
        if (!tables.contains(table.name))
            continue;
        qint64 copied = 0;
        if (!copyTable(file, table, into, copied)) {
            report.error = QStringLiteral("the rows of %1 could not be written: %2")
                               .arg(table.name, QString::fromUtf8(sqlite3_errmsg(into->handle())));
            report.rows.clear();
            return report;
        }
        report.rows[table.name] += copied;
        TBVLog("recovered %lld rows of %s from %s (%s)", (long long)copied, qPrintable(table.name),
               qPrintable(damagedPath), table.incomplete ? "part of its pages were lost" : "its pages were whole");
    }
    // The counts hold only once the commit succeeds, so a failure here clears them as well and
    // sets the error.
    if (!transaction.commit()) {
        report.error = QStringLiteral("the recovered rows could not be committed: %1").arg(QString::fromUtf8(sqlite3_errmsg(into->handle())));
        report.rows.clear();
    }
    return report;
}

} // namespace tbv
