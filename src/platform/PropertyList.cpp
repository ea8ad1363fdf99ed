/*
 * Converts property lists between three forms (XML, binary, old-style text) and QVariant trees.
 * Reading XML or binary first checks the raw bytes for nesting and for strings libplist cannot
 * take, then lets libplist build a node tree, which convertRoot() copies into QVariants and frees.
 * Writing those two forms goes the other way, through toNode() and writeWith(). The old-style form
 * does without libplist: OldStyleReader is a recursive descent parser over the bytes, and
 * writeOldStyle() appends text recursively. The recursions carry a depth held to MaxDepth, and a
 * failure comes back as an empty optional or an empty array.
 */
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>
#include <plist/plist.h>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace tbv::plist {

namespace {

// Seconds between the Unix epoch and the property-list epoch (2001-01-01 UTC).
constexpr qint64 PlistEpochOffset = 978307200;

void setError(QString *error, const QString &text)
{
    // The error argument is optional in the public functions, so null is handled here once for all
    // callers.
    if (error)
        *error = text;
}

// plist_t is a void pointer, which unique_ptr cannot delete by itself; plist_free frees the node
// with the whole tree below it.
struct PlistDeleter {
    void operator()(void *p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// validValue(), toNode() and writeOldStyle() share this list, so the check and the writers agree
// on what an integer is.
bool isInteger(int typeId)
{
    switch (typeId) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// Recursive check behind isPropertyListValue(). The top value has depth 0, so a leaf at depth 256
// passes and one at 257 is refused. Empty maps and lists are valid.
bool validValue(const QVariant &v, int depth)
{
    if (depth > MaxDepth)
        return false;
    const int t = v.typeId();
    if (t == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            if (!validValue(it.value(), depth + 1))
                return false;
        return true;
    }
    if (t == QMetaType::QVariantList) {
        for (const QVariant &e : v.toList())
            if (!validValue(e, depth + 1))
                return false;
        return true;
    }
    // A QStringList needs no walk, since it can hold only strings.
    return t == QMetaType::QStringList || t == QMetaType::QString || t == QMetaType::Bool
        || t == QMetaType::Double || t == QMetaType::Float || t == QMetaType::QByteArray
        || t == QMetaType::QDateTime || isInteger(t);
}

// A string as the library takes it (UTF-8 ending at a NUL): a NUL character inside would cut the
// text there, so it alone is left out and the text after it is kept.
QByteArray nodeText(QString text)
{
    text.remove(QChar(0));
    return text.toUtf8();
}

// Builds the node for a value and hands it to the caller, who must free it. Null means that the
// value cannot be written: an unsupported type, nesting beyond MaxDepth or a date out of range,
// here or in a child.
plist_t toNode(const QVariant &v, int depth)
{
    if (depth > MaxDepth)
        return nullptr;
    const int t = v.typeId();
    if (t == QMetaType::QVariantMap) {
        plist_t dict = plist_new_dict();
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            plist_t child = toNode(it.value(), depth + 1);
            if (!child) {
                // Children already added belong to the dictionary, so freeing it leaves nothing of
                // the half-built tree behind.
                plist_free(dict);
                return nullptr;
            }
            // The dictionary takes over child here, so child must not be freed on its own
            // afterwards. The temporary holding the UTF-8 key lives until the call returns.
            plist_dict_set_item(dict, nodeText(it.key()).constData(), child);
        }
        return dict;
    }
    // toList() also turns a QStringList into a list of QVariants, so both types share the loop.
    if (t == QMetaType::QVariantList || t == QMetaType::QStringList) {
        plist_t array = plist_new_array();
        for (const QVariant &e : v.toList()) {
            plist_t child = toNode(e, depth + 1);
            if (!child) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, child);
        }
        return array;
    }
    if (t == QMetaType::QString)
        return plist_new_string(nodeText(v.toString()).constData());
    if (t == QMetaType::Bool)
        return plist_new_bool(v.toBool());
    if (t == QMetaType::ULongLong || t == QMetaType::ULong)
        return plist_new_uint(v.toULongLong());
    if (isInteger(t))
        return plist_new_uint(static_cast<uint64_t>(v.toLongLong()));
    if (t == QMetaType::Double || t == QMetaType::Float)
        return plist_new_real(v.toDouble());
    if (t == QMetaType::QByteArray) {
        const QByteArray b = v.toByteArray();
        return plist_new_data(b.constData(), static_cast<uint64_t>(b.size()));
    }
    if (t == QMetaType::QDateTime) {
        const qint64 ms = v.toDateTime().toMSecsSinceEpoch() - PlistEpochOffset * 1000;
        qint64 sec = ms / 1000, msRem = ms % 1000;
        // Division rounds toward zero, so a time before 2001 can leave a negative remainder.
        // Example: 500 ms before that epoch gives sec 0 and msRem -500, which become sec -1 and
        // msRem 500, passed on as 500000 microseconds.
        if (msRem < 0) { --sec; msRem += 1000; }
        // The library takes the seconds as int32_t; a date outside that range is refused, since
        // the cast would turn it into another date.
        if (sec < INT32_MIN || sec > INT32_MAX)
            return nullptr;
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(msRem * 1000));
    }
    return nullptr;
}

// Copies a node and everything below it, so the result does not depend on the tree. A child that
// cannot be converted makes the whole container fail instead of silently going missing.
std::optional<QVariant> fromNode(plist_t node, int depth)
{
    if (!node || depth > MaxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return QVariant(static_cast<qint64>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING: {
        uint64_t len = 0;
        // This pointer is borrowed from the node and must not be freed, unlike the copies handed
        // out in the key and data cases.
        const char *s = plist_get_string_ptr(node, &len);
        return QVariant(QString::fromUtf8(s ? s : "", s ? static_cast<qsizetype>(len) : 0));
    }
    case PLIST_KEY: {
        char *s = nullptr;
        plist_get_key_val(node, &s);
        QString text = QString::fromUtf8(s ? s : "");
        std::free(s);
        return QVariant(text);
    }
    case PLIST_DATA: {
        char *d = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &d, &len);
        QByteArray bytes(d ? d : "", d ? static_cast<qsizetype>(len) : 0);
        std::free(d);
        return QVariant(bytes);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Undoes the split made in toNode(): sec -1 and usec 500000 give 500 ms before 2001. What
        // is below a full millisecond is dropped.
        const qint64 ms = (PlistEpochOffset + sec) * 1000 + usec / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        // A UID has no QVariant type of its own, so it becomes a map with one entry. toNode() does
        // not turn such a map back into a UID but writes an ordinary dictionary.
        return QVariant(QVariantMap{{QStringLiteral("CF$UID"), static_cast<qint64>(u)}});
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            auto child = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!child)
                return std::nullopt;
            list.append(*child);
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it)
            return QVariant(map);
        // Serves as a flag: it is emptied when a child fails, so that the loop can break and the
        // iterator is freed in one place on both outcomes.
        std::optional<QVariant> result = QVariant();
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A missing value marks the end of the iteration.
            if (!value) {
                std::free(key);
                break;
            }
            auto child = fromNode(value, depth + 1);
            QString k = QString::fromUtf8(key ? key : "");
            // Freed before child is tested, so that the failing path does not leak the key.
            std::free(key);
            if (!child) {
                result = std::nullopt;
                break;
            }
            map.insert(k, *child);
        }
        std::free(it);
        if (!result)
            return std::nullopt;
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

// libplist parses nesting recursively; refuse documents nested deeper than we accept before it
// sees them, so that hostile input cannot exhaust the stack.
bool xmlNestingWithinLimit(const QByteArray &bytes)
{
    // Counts open containers from the tag names alone, without parsing. 256 open at once pass; the
    // 257th is refused.
    int depth = 0;
    const char *p = bytes.constData(), *end = p + bytes.size();
    for (; p < end; ++p) {
        if (*p != '<')
            continue;
        const char *q = p + 1;
        const bool closing = q < end && *q == '/';
        if (closing)
            ++q;
        // Checks how many bytes remain before comparing, so a tag cut off at the end of the input
        // is not read past it.
        auto startsWith = [&](const char *word, int len) {
            return end - q >= len && std::equal(word, word + len, q);
        };
        const bool container = startsWith("dict", 4) || startsWith("array", 5);
        if (!container)
            continue;
        // A self-closing <dict/> or <array/> opens nothing.
        const char *gt = static_cast<const char *>(memchr(q, '>', static_cast<size_t>(end - q)));
        const bool selfClosing = gt && gt > q && gt[-1] == '/';
        if (closing)
            --depth;
        else if (!selfClosing && ++depth > MaxDepth)
            return false;
    }
    return true;
}

// The binary reader of libplist also recurses once per nesting level. Walk the object graph first
// (without recursion) and refuse cycles, nesting deeper than we accept and strings it cannot take.
bool binaryStructureAcceptable(const QByteArray &bytes)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    if (size < 8 + 32)
        return true; // too short to hold anything: libplist refuses it
    // Reads a big-endian number of 1 to 8 bytes; the bytes 01 02 give 258. The range test
    // subtracts instead of adding, so a huge offset taken from the input cannot wrap around and
    // pass.
    auto readBE = [&](quint64 at, int width, quint64 *out) {
        if (width < 1 || width > 8 || at > size || quint64(width) > size - at)
            return false;
        quint64 v = 0;
        for (int i = 0; i < width; ++i)
            v = (v << 8) | b[at + quint64(i)];
        *out = v;
        return true;
    };
    // The last 32 bytes are the trailer. It gives the widths of offsets and references, the number
    // of objects, the top object and the start of the offset table.
    const quint64 t = size - 32;
    const int offsetSize = b[t + 6], refSize = b[t + 7];
    quint64 count = 0, top = 0, table = 0;
    if (!readBE(t + 8, 8, &count) || !readBE(t + 16, 8, &top) || !readBE(t + 24, 8, &table))
        return false;
    // Dividing avoids an overflow of count * offsetSize. The test also ties count to the size of
    // the input, which bounds the two vectors allocated from it below. A count of 0 is refused by
    // top >= count.
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || top >= count || table > t
        || count > (t - table) / quint64(offsetSize))
        return false;

    // Children of a container object: its reference list.
    auto children = [&](quint64 obj, quint64 *first, quint64 *n) {
        quint64 off;
        *n = 0;
        // The offset table maps an object's number to its first byte, which must lie before the
        // trailer.
        if (!readBE(table + obj * quint64(offsetSize), offsetSize, &off) || off >= t)
            return false;
        const uchar marker = b[off];
        const int type = marker >> 4;
        const bool container = type == 0xA || type == 0xB || type == 0xC || type == 0xD;
        const bool string = type == 0x5 || type == 0x6;
        // Other objects, such as numbers, refer to nothing: they succeed with no children.
        if (!container && !string)
            return true;
        quint64 len = marker & 0x0F, pos = off + 1;
        // A low half of 15 means that the length follows as an integer object: after marker AF,
        // the bytes 10 14 give width 1 and length 20. readBE refuses a width above 8.
        if (len == 0x0F) {
            if (pos >= t || (b[pos] >> 4) != 0x1)
                return false;
            const int width = 1 << (b[pos] & 0x0F);
            if (!readBE(pos + 1, width, &len))
                return false;
            pos += 1 + quint64(width);
        }
        if (string) {
            // libplist aborts (an assertion) on a string or key holding a NUL character.
            const quint64 unit = type == 0x6 ? 2 : 1;
            if (len > (t - pos) / unit)
                return false;
            for (quint64 i = 0; i < len; ++i) {
                const quint64 at = pos + i * unit;
                // In two-byte text a single zero byte is normal (the letter A is 00 41), so only a
                // zero pair counts as a NUL character.
                if (b[at] == 0 && (unit == 1 || b[at + 1] == 0))
                    return false;
            }
            return true;
        }
        // A dictionary has two references for each entry, one to the key and one to the value, so
        // the walk visits the keys too.
        if (type == 0xD)
            len *= 2;
        if (len > (t - pos) / quint64(refSize))
            return false;
        *first = pos;
        *n = len;
        return true;
    };

    // Longest path from the top object, depth first with an explicit stack; 1 = on the path, 2 = done.
    std::vector<uchar> state(size_t(count), 0);
    // The longest path below each object, counted in steps: 0 when it has no children, and final
    // once the object's state is 2.
    std::vector<int> height(size_t(count), 0);
    // One level of the walk: the object, where its references start, how many there are and which
    // one is next.
    struct Frame { quint64 obj, first, n, next; };
    std::vector<Frame> stack;
    auto push = [&](quint64 obj) {
        Frame f{obj, 0, 0, 0};
        if (!children(obj, &f.first, &f.n))
            return false;
        state[obj] = 1;
        stack.push_back(f);
        // The stack is the path from the top object, so its size is the current nesting. It may
        // hold MaxDepth + 1 objects, which are the depths 0 to 256 in fromNode().
        return stack.size() <= size_t(MaxDepth) + 1;
    };
    if (!push(top))
        return false;
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.next == f.n) {
            state[f.obj] = 2;
            // Copied out before pop_back(), after which f must not be used.
            const int h = height[f.obj];
            stack.pop_back();
            if (!stack.empty())
                height[stack.back().obj] = std::max(height[stack.back().obj], h + 1);
            continue;
        }
        quint64 child;
        if (!readBE(f.first + f.next * quint64(refSize), refSize, &child) || child >= count)
            return false;
        // Advanced before push(), because growing the stack can move the frames and leave f
        // dangling.
        ++f.next;
        if (state[child] == 1)
            return false; // a container inside itself
        // An object already finished under another parent is not walked again; its stored height
        // is used instead. Without this, a chain of 20 arrays that each refer twice to the next
        // would take about 2^20 visits.
        if (state[child] == 2) {
            height[f.obj] = std::max(height[f.obj], height[child] + 1);
            if (stack.size() + size_t(height[child]) > size_t(MaxDepth) + 1)
                return false;
            continue;
        }
        if (!push(child))
            return false;
    }
    return true;
}

// Takes ownership of root: holder frees the tree on every way out. Both callers start with a null
// root, so null here means that libplist produced no tree. The last argument is the name of the
// format for the message.
std::optional<QVariant> convertRoot(plist_t root, QString *error, const char *what)
{
    PlistPtr holder(root);
    if (!root) {
        setError(error, QStringLiteral("not a valid %1 property list").arg(QLatin1String(what)));
        return std::nullopt;
    }
    auto v = fromNode(root, 0);
    if (!v)
        setError(error, QStringLiteral("unsupported or too deeply nested %1 property list")
                            .arg(QLatin1String(what)));
    return v;
}

// ---- The old-style text form -------------------------------------------------------------------

class OldStyleReader {
public:
    // Keeps pointers into the bytes, not a copy, so the array must outlive the reader.
    explicit OldStyleReader(const QByteArray &b) : p(b.constData()), end(b.constData() + b.size()) {}

    std::optional<QVariant> document(QString *error)
    {
        skipUtf8Bom();
        auto v = value(0);
        if (v) {
            skipSpace();
            if (p != end)
                fail("unexpected text after the value");
        }
        // Tested separately from v, since text after the value is an error found when v already
        // holds a result.
        if (!m_error.isEmpty()) {
            setError(error, m_error);
            return std::nullopt;
        }
        return v;
    }

private:
    const char *p;
    const char *end;
    QString m_error;

    // Keeps the first message, which comes from the innermost place, so a bad escape in a key is
    // not reported as a missing key. The nullopt_t result converts to whatever optional the
    // calling method returns.
    std::nullopt_t fail(const char *why)
    {
        if (m_error.isEmpty())
            m_error = QString::fromLatin1(why);
        return std::nullopt;
    }

    void skipUtf8Bom()
    {
        if (end - p >= 3 && uchar(p[0]) == 0xEF && uchar(p[1]) == 0xBB && uchar(p[2]) == 0xBF)
            p += 3;
    }

    // Treats line and block comments as space, in one loop because they may alternate with it. A
    // single slash stays in place, as it can begin an unquoted string.
    void skipSpace()
    {
        while (p < end) {
            if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') {
                ++p;
            } else if (*p == '/' && end - p >= 2 && p[1] == '/') {
                while (p < end && *p != '\n')
                    ++p;
            } else if (*p == '/' && end - p >= 2 && p[1] == '*') {
                p += 2;
                while (p < end && !(*p == '*' && end - p >= 2 && p[1] == '/'))
                    ++p;
                // The loop stops before the end only at a two-character closing mark, so stepping
                // over both stays within the text. An unterminated comment runs to the end.
                p = p < end ? p + 2 : end;
            } else {
                return;
            }
        }
    }

    // quoteIfNeeded() repeats this set. A character written there without quotes but not accepted
    // here would cut the string short on reading, so change both together.
    static bool unquotedChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
            || c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Chooses the reader by the first character. Unquoted text is not interpreted: 12 and YES come
    // back as strings, not as a number and a bool.
    std::optional<QVariant> value(int depth)
    {
        if (depth > MaxDepth)
            return fail("nested too deeply");
        skipSpace();
        if (p == end)
            return fail("unexpected end of text");
        switch (*p) {
        case '{': return dictionary(depth);
        case '(': return array(depth);
        case '<': return data();
        case '"': case '\'': return quoted();
        default: {
            auto s = unquoted();
            if (!s)
                return std::nullopt;
            return QVariant(*s);
        }
        }
    }

    std::optional<QString> unquoted()
    {
        const char *start = p;
        // The slash is in the set, so no comment is recognised inside a word: a//b is read as one
        // string.
        while (p < end && unquotedChar(*p))
            ++p;
        if (p == start)
            return fail("unexpected character");
        return QString::fromUtf8(start, p - start);
    }

    // Collects bytes and decodes them as UTF-8 only at the end, so that a character spelled as
    // several octal escapes comes together: \303\251 gives é. The string ends at the same kind of
    // quote that opened it.
    std::optional<QVariant> quoted()
    {
        const char quote = *p++;
        QByteArray out;
        while (p < end && *p != quote) {
            if (*p != '\\') {
                out.append(*p++);
                continue;
            }
            // A backslash as the last byte leaves p at the end, where the test after the loop
            // reports an unterminated string.
            if (++p == end)
                break;
            const char c = *p++;
            switch (c) {
            case 'a': out.append('\a'); break;
            case 'b': out.append('\b'); break;
            case 'f': out.append('\f'); break;
            case 'n': out.append('\n'); break;
            case 'r': out.append('\r'); break;
            case 't': out.append('\t'); break;
            case 'v': out.append('\v'); break;
            case 'U': case 'u': {
                uint code = 0;
                int n = 0;
                // Takes one to four hex digits: \U00e9 gives 233, which is appended as the UTF-8
                // bytes C3 A9.
                for (; n < 4 && p < end && hexValue(*p) >= 0; ++n)
                    code = code * 16 + uint(hexValue(*p++));
                if (n == 0)
                    return fail("bad \\U escape");
                out.append(QString(QChar(char16_t(code))).toUtf8());
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    uint code = uint(c - '0');
                    // Takes up to three octal digits, the first being c: \101 gives 64 + 0 + 1 =
                    // 65, the letter A. The mask below cuts \777 (511) to 255.
                    for (int n = 1; n < 3 && p < end && *p >= '0' && *p <= '7'; ++n)
                        code = code * 8 + uint(*p++ - '0');
                    out.append(char(code & 0xFF));
                } else {
                    // Any other escaped character stands for itself, which covers the quotes and
                    // the backslash.
                    out.append(c);
                }
            }
        }
        if (p == end)
            return fail("unterminated string");
        ++p;
        return QVariant(QString::fromUtf8(out));
    }

    std::optional<QVariant> data()
    {
        ++p;
        QByteArray out;
        // Holds the first digit of a pair, or -1 between pairs. Space is skipped before each
        // digit, so a pair may be split: <0 f> is the single byte 15.
        int high = -1;
        for (;;) {
            skipSpace();
            if (p == end)
                return fail("unterminated data");
            if (*p == '>') {
                ++p;
                break;
            }
            const int h = hexValue(*p++);
            if (h < 0)
                return fail("bad character in data");
            if (high < 0) {
                high = h;
            } else {
                out.append(char(high * 16 + h));
                high = -1;
            }
        }
        if (high >= 0)
            return fail("odd number of hex digits in data");
        return QVariant(out);
    }

    std::optional<QVariant> array(int depth)
    {
        ++p;
        QVariantList list;
        for (;;) {
            skipSpace();
            if (p == end)
                return fail("unterminated array");
            if (*p == ')') {
                ++p;
                return QVariant(list);
            }
            auto v = value(depth + 1);
            if (!v)
                return std::nullopt;
            list.append(*v);
            skipSpace();
            // A comma after the last element is accepted: (a, b,) has two elements. At the end of
            // the text neither branch applies, and the next turn of the loop reports the
            // unterminated array.
            if (p < end && *p == ',')
                ++p;
            else if (p < end && *p != ')')
                return fail("expected , or ) in array");
        }
    }

    std::optional<QVariant> dictionary(int depth)
    {
        ++p;
        QVariantMap map;
        for (;;) {
            skipSpace();
            if (p == end)
                return fail("unterminated dictionary");
            if (*p == '}') {
                ++p;
                return QVariant(map);
            }
            std::optional<QVariant> key;
            if (*p == '"' || *p == '\'') {
                key = quoted();
            } else if (auto s = unquoted()) {
                key = QVariant(*s);
            }
            if (!key)
                return fail("expected a key in dictionary");
            skipSpace();
            if (p == end || *p != '=')
                return fail("expected = in dictionary");
            ++p;
            auto v = value(depth + 1);
            if (!v)
                return std::nullopt;
            skipSpace();
            // Unlike the comma in arrays, the semicolon is required after the last entry too.
            if (p == end || *p != ';')
                return fail("expected ; in dictionary");
            ++p;
            // A repeated key replaces the earlier value.
            map.insert(key->toString(), *v);
        }
    }
};

// Gives the string bare when the reader would take it back whole, otherwise in double quotes with
// escapes. An empty string must be quoted, or there would be nothing to read.
QByteArray quoteIfNeeded(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    bool plain = !utf8.isEmpty();
    for (char c : utf8)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
              || c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-'))
            plain = false;
    // "//" and "/*" would read back as comments.
    if (plain && !utf8.contains("//") && !utf8.contains("/*"))
        return utf8;
    QByteArray out = "\"";
    for (char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            // The three digits are always written, so that a digit after them is not drawn into
            // the escape: character 1 followed by 7 becomes \0017. Bytes of non-ASCII characters
            // are above 0x7F and pass through unchanged.
            if (uchar(c) < 0x20 || c == 0x7F) {
                char buf[5];
                std::snprintf(buf, sizeof buf, "\\%03o", uchar(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Appends while it walks, so after a failure out holds partial text, which toOldStyle() drops.
// indent is both the nesting depth and the indentation; the first line gets none, because the
// caller has already written what stands before it.
bool writeOldStyle(const QVariant &v, QByteArray &out, int indent, QString *error)
{
    if (indent > MaxDepth) {
        setError(error, QStringLiteral("nested too deeply"));
        return false;
    }
    const QByteArray pad(indent * 4, ' '), inner((indent + 1) * 4, ' ');
    const int t = v.typeId();
    if (t == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        out += "{\n";
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            out += inner + quoteIfNeeded(it.key()) + " = ";
            if (!writeOldStyle(it.value(), out, indent + 1, error))
                return false;
            out += ";\n";
        }
        out += pad + "}";
    } else if (t == QMetaType::QVariantList || t == QMetaType::QStringList) {
        const QVariantList l = v.toList();
        out += "(\n";
        for (qsizetype i = 0; i < l.size(); ++i) {
            out += inner;
            if (!writeOldStyle(l[i], out, indent + 1, error))
                return false;
            out += i + 1 < l.size() ? ",\n" : "\n";
        }
        out += pad + ")";
    } else if (t == QMetaType::QByteArray) {
        const QByteArray hex = v.toByteArray().toHex();
        out += "<";
        // Eight hex digits are four bytes: the bytes 01 to 05 are written as <01020304 05>. data()
        // skips the space again.
        for (qsizetype i = 0; i < hex.size(); i += 8) {
            if (i)
                out += ' ';
            out += hex.mid(i, 8);
        }
        out += ">";
    } else if (t == QMetaType::Bool) {
        out += v.toBool() ? "YES" : "NO";
    } else if (t == QMetaType::QDateTime) {
        // ISO text such as 2001-01-01T00:00:00Z consists of bare characters only, so it needs no
        // quotes.
        out += quoteIfNeeded(v.toDateTime().toUTC().toString(Qt::ISODate));
    } else if (t == QMetaType::QString || t == QMetaType::Double || t == QMetaType::Float || isInteger(t)) {
        out += quoteIfNeeded(v.toString());
    } else {
        setError(error, QStringLiteral("value of type %1 has no property-list form")
                            .arg(QLatin1String(v.typeName() ? v.typeName() : "invalid")));
        return false;
    }
    return true;
}

bool looksLikeXml(const QByteArray &bytes)
{
    qsizetype i = 0;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        i = 3;
    while (i < bytes.size() && QChar::isSpace(uchar(bytes[i])))
        ++i;
    // Nine bytes are enough for the longest of the three beginnings compared.
    const QByteArray rest = bytes.mid(i, 9);
    return rest.startsWith("<?xml") || rest.startsWith("<!DOCTYPE") || rest.startsWith("<plist");
}

} // namespace

// Looks at types and nesting, not at the values themselves.
bool isPropertyListValue(const QVariant &value)
{
    return validValue(value, 0);
}

std::optional<QVariant> fromXml(const QByteArray &bytes, QString *error)
{
    // XML never holds a NUL character, and libplist aborts on a string or key that does.
    if (bytes.size() > INT32_MAX || bytes.contains('\0') || !xmlNestingWithinLimit(bytes)) {
        setError(error, QStringLiteral("XML property list too large or nested too deeply"));
        return std::nullopt;
    }
    // The checks above must come first, since libplist recurses while it parses. The size limit
    // also keeps the cast to uint32_t exact. root stays null if parsing fails.
    plist_t root = nullptr;
    plist_from_xml(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    return convertRoot(root, error, "XML");
}

std::optional<QVariant> fromBinary(const QByteArray &bytes, QString *error)
{
    // The structure is checked before libplist sees the bytes; the size limit comes first and
    // keeps the later cast exact.
    if (bytes.size() > INT32_MAX || !binaryStructureAcceptable(bytes)) {
        setError(error, QStringLiteral("binary property list too large, nested too deeply or cyclic"));
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    return convertRoot(root, error, "binary");
}

std::optional<QVariant> fromOldStyle(const QByteArray &bytes, QString *error)
{
    return OldStyleReader(bytes).document(error);
}

std::optional<QVariant> parse(const QByteArray &bytes, Format *detected, QString *error)
{
    // Old-style text has no mark of its own, so it is the fallback for everything else. Empty
    // input ends up there too and fails with the text reader's message.
    Format f = bytes.startsWith("bplist00") ? Format::Binary
             : looksLikeXml(bytes)          ? Format::Xml
                                            : Format::OldStyle;
    // Set before parsing, so the caller learns the format even when parsing fails.
    if (detected)
        *detected = f;
    switch (f) {
    case Format::Binary: return fromBinary(bytes, error);
    case Format::Xml: return fromXml(bytes, error);
    case Format::OldStyle: break;
    }
    return fromOldStyle(bytes, error);
}

// Common part of toXml() and toBinary(). The caller recognises failure by the empty result.
static QByteArray writeWith(const QVariant &value, QString *error, bool xml)
{
    PlistPtr root(toNode(value, 0));
    if (!root) {
        setError(error, QStringLiteral("value has no property-list form"));
        return {};
    }
    char *buf = nullptr;
    uint32_t len = 0;
    if (xml)
        plist_to_xml(root.get(), &buf, &len);
    else
        plist_to_bin(root.get(), &buf, &len);
    // Copied so that the library's buffer can be freed at once.
    QByteArray out(buf ? buf : "", buf ? static_cast<qsizetype>(len) : 0);
    std::free(buf);
    if (out.isEmpty())
        setError(error, QStringLiteral("property list could not be written"));
    return out;
}

QByteArray toXml(const QVariant &value, QString *error)
{
    return writeWith(value, error, true);
}

QByteArray toBinary(const QVariant &value, QString *error)
{
    return writeWith(value, error, false);
}

QByteArray toOldStyle(const QVariant &value, QString *error)
{
    QByteArray out;
    if (!writeOldStyle(value, out, 0, error))
        return {};
    out += "\n";
    return out;
}

} // namespace tbv::plist
