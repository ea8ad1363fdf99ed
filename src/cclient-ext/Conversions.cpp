/*
 * Converts mail text between wire forms and UTF-8, and keeps parsed headers in an ordered, bounded
 * dictionary. The mailbox-name converters are char-pointer loops that trust the caller for buffer
 * size; the std::string wrappers allocate the worst case and trim to the returned end. For encoded
 * words, the text is tried against a list of charsets through iconv, then cut into words at
 * character boundaries, and address lists go through the same path one blank-separated piece at a
 * time. The dictionary pairs a vector, which holds the order, with a name-to-position index, so
 * both must change together.
 */
#include "cclient-ext/Conversions.h"

#include "core/Checksum.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace tbv {

// --- IMAP mailbox names --------------------------------------------------------------------------

namespace {

// Modified base64 has "," where ordinary base64 has "/", as "/" is a common separator in mailbox
// names. base64Value must stay the exact inverse of this table.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The -1 for any other byte, the NUL included, is what ends a base64 run in IMAP4UTF72UTF8.
int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == ',')
        return 63;
    return -1;
}

// "/" is not in the set, so hierarchy separators stay readable in the URL.
bool unsafeInUrl(unsigned char c)
{
    return c < 0x20 || c > 0x7e || strchr(" \"#%&+:;<=>?@[\\]^`{|}", c);
}

// Writes one to four bytes without a NUL and returns the new end. U+20AC, for example, falls in
// the three-byte range and becomes e2 82 ac.
char *putUtf8(char *dst, uint32_t cp)
{
    if (cp < 0x80) {
        *dst++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *dst++ = static_cast<char>(0xc0 | (cp >> 6));
        *dst++ = static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        *dst++ = static_cast<char>(0xe0 | (cp >> 12));
        *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        *dst++ = static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        *dst++ = static_cast<char>(0xf0 | (cp >> 18));
        *dst++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        *dst++ = static_cast<char>(0x80 | (cp & 0x3f));
    }
    return dst;
}

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Copies plain characters, and turns each "&...-" run from base64 into UTF-16 units and those into
// UTF-8. The bound of three bytes per source byte comes from "%XX" for a single byte; a base64
// unit takes at least 16 bits of input, so nearly three characters, for at most three bytes.
char *IMAP4UTF72UTF8(char *dst, const char *src, bool urlEscape)
{
    auto s = reinterpret_cast<const unsigned char *>(src);
    while (*s) {
        if (*s == '&' && s[1] == '-') {
            if (urlEscape) {
                memcpy(dst, "%26", 3);
                dst += 3;
            } else {
                *dst++ = '&';
            }
            s += 2;
        } else if (*s == '&') {
            ++s;
            uint32_t bits = 0;
            int nbits = 0;
            uint32_t high = 0;
            // Six bits arrive per character and a unit leaves once 16 are there. In "&APw-" the
            // values 0, 15 and 48 make 18 bits: the top 16 are 0x00fc, and the two left over are
            // padding that is dropped when the run ends.
            for (int v; (v = base64Value(*s)) >= 0; ++s) {
                bits = (bits << 6) | static_cast<uint32_t>(v);
                nbits += 6;
                if (nbits >= 16) {
                    nbits -= 16;
                    const uint32_t unit = (bits >> nbits) & 0xffff;
                    bits &= (1u << nbits) - 1;
                    // The first half of a surrogate pair writes nothing yet; it waits in high for
                    // the second half, and the two make one code point above 0xffff.
                    if (unit >= 0xd800 && unit <= 0xdbff) {
                        high = unit;
                    } else if (unit >= 0xdc00 && unit <= 0xdfff && high) {
                        dst = putUtf8(dst, 0x10000 + ((high - 0xd800) << 10) + (unit - 0xdc00));
                        high = 0;
                    } else {
                        dst = putUtf8(dst, unit);
                        high = 0;
                    }
                }
            }
            // The closing "-" belongs to the run and is swallowed. Any other character that ended
            // the run is left for the outer loop.
            if (*s == '-')
                ++s;
        } else {
            if (urlEscape && unsafeInUrl(*s)) {
                static const char hex[] = "0123456789ABCDEF";
                *dst++ = '%';
                *dst++ = hex[*s >> 4];
                *dst++ = hex[*s & 15];
            } else {
                *dst++ = static_cast<char>(*s);
            }
            ++s;
        }
    }
    *dst = '\0';
    return dst;
}

// Printable ASCII goes out as it is, with "&" as "&-"; neighbouring other characters share one
// base64 run. The worst case is a lone control byte: "&", three base64 characters and "-", hence
// five bytes per source byte.
char *UTF8IMAP4UTF7(char *dst, const char *src, bool urlUnescape)
{
    auto s = reinterpret_cast<const unsigned char *>(src);
    // The next byte of the text, with "%XX" taken as one byte when unescaping; 0 at the end.
    auto next = [&]() -> unsigned {
        if (!*s)
            return 0;
        // Testing s[1] and s[2] first keeps the read inside the text when "%" stands near its end.
        // A "%" without two hex digits passes as itself.
        if (urlUnescape && *s == '%' && s[1] && s[2]) {
            const int hi = hexValue(s[1]), lo = hexValue(s[2]);
            if (hi >= 0 && lo >= 0) {
                s += 3;
                return static_cast<unsigned>(hi * 16 + lo);
            }
        }
        return *s++;
    };
    bool open = false;
    uint32_t bits = 0;
    int nbits = 0;
    // Left-over bits are padded with zeros on the right to a full character: after 0x00fc the four
    // bits 1100 become 110000, which is "w", giving "&APw-".
    auto closeRun = [&] {
        if (nbits > 0)
            *dst++ = kBase64[(bits << (6 - nbits)) & 0x3f];
        *dst++ = '-';
        open = false;
        bits = 0;
        nbits = 0;
    };
    // At most four bits remain from the unit before, so bits never holds more than 20 here.
    auto putUnit = [&](uint32_t unit) {
        bits = (bits << 16) | unit;
        nbits += 16;
        while (nbits >= 6) {
            nbits -= 6;
            *dst++ = kBase64[(bits >> nbits) & 0x3f];
        }
        bits &= (1u << nbits) - 1;
    };
    for (unsigned c; (c = next()) != 0;) {
        if (c >= 0x20 && c <= 0x7e) {
            if (open)
                closeRun();
            *dst++ = static_cast<char>(c);
            if (c == '&')
                *dst++ = '-';
            continue;
        }
        if (!open) {
            *dst++ = '&';
            open = true;
        }
        uint32_t cp = c;
        int more = 0;
        if (c >= 0xf0) {
            cp = c & 0x07;
            more = 3;
        } else if (c >= 0xe0) {
            cp = c & 0x0f;
            more = 2;
        } else if (c >= 0xc0) {
            cp = c & 0x1f;
            more = 1;
        }
        for (; more > 0; --more) {
            if (!*s) // a sequence cut by the end of the text
                break;
            cp = (cp << 6) | (next() & 0x3f);
        }
        // Four-byte forms can reach 0x1fffff, which surrogates cannot express, so such values
        // become the replacement character.
        if (cp > 0x10ffff)
            cp = 0xfffd;
        // The 20 bits left after the subtraction are split in two halves: U+1F600 gives 0xf600,
        // then the units 0xd83d and 0xde00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            putUnit(0xd800 + (cp >> 10));
            putUnit(0xdc00 + (cp & 0x3ff));
        } else {
            putUnit(cp);
        }
    }
    if (open)
        closeRun();
    *dst = '\0';
    return dst;
}

std::string imapUtf7ToUtf8(const std::string &name, bool urlEscape)
{
    std::string out(name.size() * 3 + 1, '\0');
    out.resize(IMAP4UTF72UTF8(out.data(), name.c_str(), urlEscape) - out.data());
    return out;
}

std::string utf8ToImapUtf7(const std::string &text, bool urlUnescape)
{
    std::string out(text.size() * 5 + 1, '\0');
    out.resize(UTF8IMAP4UTF7(out.data(), text.c_str(), urlUnescape) - out.data());
    return out;
}

// --- Message-ID key ------------------------------------------------------------------------------

std::string messageIdKey(const char *messageId)
{
    if (!messageId || !*messageId)
        return {};
    const char *start = messageId;
    size_t length = strlen(messageId);
    if (*start == '<') {
        ++start;
        --length;
    }
    if (length > 0 && start[length - 1] == '<')
        --length;
    // "Z", two CRCs in hex and the NUL. "%x" writes no leading zeros, so the length of a key
    // varies.
    char key[32];
    snprintf(key, sizeof key, "Z%x%x", Checksum::calculateCRCForBytes(start, length),
             Checksum::calculateReverseCRCForBytes(start, length));
    return key;
}

// --- RFC 2047 ------------------------------------------------------------------------------------

namespace {

bool isAscii(const std::string &text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

// Converts UTF-8 to charset; nullopt when any character has no form there.
std::optional<std::string> convertTo(const char *charset, const std::string &utf8)
{
    iconv_t cd = iconv_open(charset, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    char buffer[1024];
    char *in = const_cast<char *>(utf8.data());
    size_t inLeft = utf8.size();
    bool ok = true;
    // A full buffer (E2BIG) is emptied and the same call repeated, as iconv has moved in and
    // inLeft forward. Once the input is used up, one more phase without input makes iconv write
    // its closing bytes: iso-2022-jp must return to ASCII at the end of the text.
    for (bool flushing = false;;) {
        char *o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t r = flushing ? iconv(cd, nullptr, nullptr, &o, &oLeft) : iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, o - buffer);
        if (r == static_cast<size_t>(-1) && errno == E2BIG)
            continue;
        if (r == static_cast<size_t>(-1) || (!flushing && r > 0)) { // r > 0: irreversible conversions
            ok = false;
            break;
        }
        if (flushing)
            break;
        flushing = true;
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    return out;
}

// "_" stands for a space in this encoding, so a real underscore, like "=" and "?", falls through
// to the hex form.
void appendQ(std::string &word, const std::string &bytes)
{
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : bytes) {
        if (c == ' ') {
            word += '_';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                   || strchr("!*+-/", c)) {
            word += static_cast<char>(c);
        } else {
            word += '=';
            word += hex[c >> 4];
            word += hex[c & 15];
        }
    }
}

// The UTF-8 text cut into whole characters.
std::vector<std::string> characters(const std::string &utf8)
{
    std::vector<std::string> result;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = 1;
        while (i + n < utf8.size() && (static_cast<unsigned char>(utf8[i + n]) & 0xc0) == 0x80)
            ++n;
        result.push_back(utf8.substr(i, n));
        i += n;
    }
    return result;
}

} // namespace

std::string encodedWords(const std::string &utf8)
{
    if (isAscii(utf8))
        return utf8;
    // Order matters: the first charset that holds the whole text wins, so the older
    // single-language ones go before utf-8. Text that even utf-8 refuses is malformed and goes
    // back unchanged.
    static const char *const charsets[] = {"iso-8859-1", "iso-8859-2", "iso-2022-jp", "shift_jis", "euc-jp", "utf-8"};
    const char *charset = nullptr;
    for (const char *candidate : charsets)
        if (convertTo(candidate, utf8)) {
            charset = candidate;
            break;
        }
    if (!charset)
        return utf8;
    // Words end at character boundaries (a cut character cannot be decoded) and stay within
    // the 75 characters a word may have.
    const std::string prefix = std::string("=?") + charset + "?Q?";
    constexpr size_t kMaxWord = 75;
    std::string result;
    std::string chunk;   // the characters of the current word
    std::string encoded; // their encoded form
    for (const std::string &ch : characters(utf8)) {
        std::string candidate = prefix;
        // The whole chunk is converted again for each added character, because iso-2022-jp carries
        // escape sequences: characters converted one by one would each bring their own.
        appendQ(candidate, convertTo(charset, chunk + ch).value_or(std::string()));
        // The 2 is for the closing "?=". With iso-8859-1 the prefix takes 15 characters, which
        // leaves 58, or 19 escaped bytes. The test for an empty chunk keeps a word without
        // characters from being written.
        if (!chunk.empty() && candidate.size() + 2 > kMaxWord) {
            // The line break and space fold the header; decoders drop white space between adjacent
            // encoded words.
            result += encoded + "?=\r\n ";
            chunk = ch;
            encoded = prefix;
            appendQ(encoded, convertTo(charset, ch).value_or(std::string()));
        } else {
            chunk += ch;
            encoded = std::move(candidate);
        }
    }
    result += encoded + "?=";
    return result;
}

// Pieces in ASCII, such as an address in angle brackets, pass unchanged and stay parseable: "Köln
// Office" becomes "=?iso-8859-1?Q?K=f6ln?= Office". Repeated blanks give empty pieces, so the
// spacing survives.
std::string encodedAddressList(const std::string &utf8)
{
    if (isAscii(utf8))
        return utf8;
    std::string result;
    size_t start = 0;
    for (;;) {
        const size_t blank = utf8.find(' ', start);
        const std::string piece = utf8.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
        result += encodedWords(piece);
        if (blank == std::string::npos)
            break;
        result += ' ';
        start = blank + 1;
    }
    return result;
}

// --- Header dictionary ---------------------------------------------------------------------------

const HeaderValue *HeaderDictionary::find(const std::string &name) const
{
    const auto it = m_index.find(name);
    return it == m_index.end() ? nullptr : &entries[it->second].second;
}

void HeaderDictionary::add(const std::string &name, HeaderValue value)
{
    // Leaving when full also keeps the subtraction below from wrapping around.
    if (value.items.empty() || full())
        return;
    // A value that does not fit is cut, not refused: with 9998 items held, the first two of five
    // are kept.
    if (value.items.size() > kMaxItems - m_items)
        value.items.resize(kMaxItems - m_items);
    m_items += value.items.size();
    // entries.size() is the place the new entry is about to take, so the emplace_back must follow
    // directly.
    const auto [it, added] = m_index.try_emplace(name, entries.size());
    if (added) {
        entries.emplace_back(name, std::move(value));
        return;
    }
    HeaderValue &old = entries[it->second].second;
    old.isList = true;
    old.items.insert(old.items.end(), std::make_move_iterator(value.items.begin()),
                     std::make_move_iterator(value.items.end()));
}

void HeaderDictionary::set(const std::string &name, const std::string &text)
{
    HeaderValue single;
    single.items.push_back(HeaderItem{false, text, {}, {}});
    const auto [it, added] = m_index.try_emplace(name, entries.size());
    if (added) {
        entries.emplace_back(name, std::move(single));
    } else {
        // The replaced items leave the count before the new one enters it. As set ignores the
        // limit, m_items can pass kMaxItems, which full() allows for with ">=".
        m_items -= entries[it->second].second.items.size();
        entries[it->second].second = std::move(single);
    }
    ++m_items;
}

} // namespace tbv
