/*
 * Provides string helpers for length-prefixed strings of up to 255 bytes and for std::string: case
 * mapping, number conversion, comparison, search and replace, and lookups of strings and fonts in
 * resources. Many of the std::string overloads convert to pascal_string<255> and call the other
 * overload, so they share its length limit. Case mapping and accent stripping go through byte
 * tables for Mac OS Roman that are built on first use. Equality, prefix and suffix tests all come
 * down to StringCompare in mode 0.
 */
#include "importers/kerrowpost/StringUtils.h"

#include "importers/macfiles/MacRoman.h"
#include "importers/macfiles/ResourceChain.h"

#include <QString>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

using tbv::macfiles::fromMacRoman;
using tbv::macfiles::toMacRoman;

namespace {

// The values index the tables directly, so their order must match the conv array in table().
enum TableKind { Upper, Lower, Strip };

// One-for-one byte maps of Mac OS Roman, built once from the text codec: a byte whose converted
// character has no single-byte form stays as it is.
const std::array<unsigned char, 256> &table(TableKind kind)
{
    static std::once_flag once;
    static std::array<std::array<unsigned char, 256>, 3> tables;
    // call_once makes other threads wait until all three tables are filled; after that they are
    // only read.
    std::call_once(once, [] {
        for (int b = 0; b < 256; ++b) {
            const QString ch = fromMacRoman(std::string(1, char(b)));
            // Decomposition puts the base letter first, so left(1) drops the accents: byte 0x8E
            // (é) maps to 'e' when stripped and to 0x83 (É) when uppercased.
            const QString conv[3] = {ch.toUpper(), ch.toLower(),
                                     ch.normalized(QString::NormalizationForm_D).left(1)};
            for (int k = 0; k < 3; ++k) {
                const std::string out = ch.isEmpty() || conv[k].size() != 1 ? std::string() : toMacRoman(conv[k]);
                // A '?' result for any other byte is taken as "no such character", and the byte is
                // kept. A conversion to two characters, such as ß to SS, also leaves the byte as
                // it is.
                tables[k][b] = out.size() == 1 && (out[0] != '?' || b == '?') ? (unsigned char)out[0] : (unsigned char)b;
            }
        }
    });
    return tables[kind];
}

void mapBytes(unsigned char *text, long length, TableKind kind)
{
    const auto &t = table(kind);
    for (long i = 0; i < length; ++i)
        text[i] = t[text[i]];
}

// Folds only A to Z and ignores the locale, so accented Mac OS Roman bytes keep their case.
std::string asciiLower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Only the C string is passed on, so anything after an embedded zero byte is lost.
pascal_string<255> fromC(const std::string &s) { return pascal_string<255>(s.c_str()); }

} // namespace

namespace krtext {
void UppercaseText(unsigned char *text, long length) { mapBytes(text, length, Upper); }
void LowercaseText(unsigned char *text, long length) { mapBytes(text, length, Lower); }
void StripDiacritics(unsigned char *text, long length) { mapBytes(text, length, Strip); }

// Both arguments start with a length byte. The order follows the user's locale, so it can differ
// between machines, and the result is reduced to -1, 0 or 1.
int StringOrder(const unsigned char *a, const unsigned char *b)
{
    const QString qa = fromMacRoman(std::string(reinterpret_cast<const char *>(a + 1), a[0]));
    const QString qb = fromMacRoman(std::string(reinterpret_cast<const char *>(b + 1), b[0]));
    const int c = QString::localeAwareCompare(qa, qb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

short GetFNum(const unsigned char *name)
{
    // The fonts the script helpers ask for; the numbers follow the classic script ranges.
    static const struct {
        const char *name;
        short number;
    } fonts[] = {{"\x07" "Chicago", 0}, {"\x05" "Osaka", 16384}, {"\x04\xCC\xEA\xD2\xC9", 17920},
                 {"\x04\xEB\xF8\xEE\xEC", 18432}, {"\x09\x91\xE8\xF1\xF2\xE5\xEC\xED\xFB\xE9", 19456}};
    // The length byte is compared along with the characters, so a name that is only the beginning
    // of another does not match. An unknown name gives 0, the same number as Chicago.
    for (const auto &f : fonts)
        if (std::memcmp(f.name, name, size_t(name[0]) + 1) == 0)
            return f.number;
    return 0;
}
} // namespace krtext

pascal_string<255> IntToPStr(long value, IntToStringFormat format)
{
    return pascal_string<255>(IntToStr(value, format));
}

std::string IntToStr(long value, IntToStringFormat format)
{
    if (format == 0)
        return std::to_string(value);
    // Any format other than 0, 1 or 2 gives eight digits. Only the low digits are kept: 300 is
    // 0x12C and gives "2C" in format 1, while -1 gives "FFFF" in format 2.
    const int digits = format == 1 ? 2 : (format == 2 ? 4 : 8);
    static const char hex[] = "0123456789ABCDEF";
    std::string out(size_t(digits), '0');
    unsigned long v = (unsigned long)value;
    for (int i = digits - 1; i >= 0; --i, v >>= 4)
        out[size_t(i)] = hex[v & 0xF];
    return out;
}

long StrToInt(const pascal_string<255> &s)
{
    long value = 0;
    // %li detects the base, so "0x10" gives 16 and "010" gives 8. Trailing text is ignored, and
    // text that does not start with a number leaves 0.
    std::sscanf(s.c_str(), "%li", &value);
    return value;
}

long StrToInt(const std::string &s) { return StrToInt(fromC(s)); }

// Accepts decimal digits after an optional sign, without spaces or a range check. This is stricter
// than StrToInt, which also reads "0x10" and "12ab".
bool IsInteger(const std::string &s)
{
    if (s.empty())
        return false;
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

bool IsInteger(const pascal_string<255> &s) { return IsInteger(std::string(s.data(), size_t(s.size()))); }

std::string TypeToStr(unsigned long code)
{
    std::string s(4, ' ');
    // The highest of the low four bytes comes first, so 0x54455854 gives "TEXT".
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

// These work in place and cannot change the length, since the tables map one byte to one byte.
void MakeUppercase(pascal_string<255> &s) { krtext::UppercaseText(reinterpret_cast<unsigned char *>(s.data()), s.size()); }
void MakeLowercase(pascal_string<255> &s) { krtext::LowercaseText(reinterpret_cast<unsigned char *>(s.data()), s.size()); }
void StripDiacritical(pascal_string<255> &s) { krtext::StripDiacritics(reinterpret_cast<unsigned char *>(s.data()), s.size()); }
void MakeUppercase(std::string &s) { krtext::UppercaseText(reinterpret_cast<unsigned char *>(s.data()), long(s.size())); }
void MakeLowercase(std::string &s) { krtext::LowercaseText(reinterpret_cast<unsigned char *>(s.data()), long(s.size())); }
void StripDiacritical(std::string &s) { krtext::StripDiacritics(reinterpret_cast<unsigned char *>(s.data()), long(s.size())); }

int StringCompare(const pascal_string<255> &a, const pascal_string<255> &b, LanguageMode mode)
{
    const std::string la = asciiLower(std::string(a)), lb = asciiLower(std::string(b));
    // Any nonzero mode hands the folded strings to the locale's ordering; mode 0 compares bytes.
    if (mode != 0) {
        const pascal_string<255> pa(la), pb(lb);
        return krtext::StringOrder(pa.p_str(), pb.p_str());
    }
    // Bytes are compared as unsigned, so those from 0x80 up sort after ASCII even where char is
    // signed. If the common part is equal the shorter string comes first: "Mail" against "mailbox"
    // gives -1.
    const size_t n = std::min(la.size(), lb.size());
    for (size_t i = 0; i < n; ++i)
        if (la[i] != lb[i])
            return (unsigned char)la[i] < (unsigned char)lb[i] ? -1 : 1;
    return la.size() == lb.size() ? 0 : (la.size() < lb.size() ? -1 : 1);
}

int StringCompare(const std::string &a, const std::string &b, LanguageMode mode)
{
    return StringCompare(fromC(a), fromC(b), mode);
}

bool StringLessThan(const pascal_string<255> &a, const pascal_string<255> &b, LanguageMode mode) { return StringCompare(a, b, mode) < 0; }
bool StringLessThan(const std::string &a, const std::string &b, LanguageMode mode) { return StringCompare(a, b, mode) < 0; }
// Equality ignores case for A to Z only, so É and é count as different.
bool StringEqual(const pascal_string<255> &a, const pascal_string<255> &b) { return StringCompare(a, b, 0) == 0; }
bool StringEqual(const std::string &a, const std::string &b) { return StringCompare(a, b, 0) == 0; }

bool StringBeginsWith(const pascal_string<255> &s, const pascal_string<255> &prefix)
{
    return s.size() >= prefix.size() && StringCompare(s.substr(0, prefix.size()), prefix, 0) == 0;
}
bool StringBeginsWith(const std::string &s, const std::string &prefix) { return StringBeginsWith(fromC(s), fromC(prefix)); }

bool StringEndsWith(const pascal_string<255> &s, const pascal_string<255> &suffix)
{
    // The size test must come first, or the start position could be negative. For "readme.TXT" and
    // ".txt" the start is 10 - 4 = 6, and the tails match because case is ignored.
    return s.size() >= suffix.size() && StringCompare(s.substr(short(s.size() - suffix.size()), -1), suffix, 0) == 0;
}
bool StringEndsWith(const std::string &s, const std::string &suffix) { return StringEndsWith(fromC(s), fromC(suffix)); }

void StringReplace(pascal_string<255> &s, const pascal_string<255> &pattern, const pascal_string<255> &replacement)
{
    // An empty pattern would match everywhere without using up any text, so it is refused. The
    // thrown value is a string literal, which a handler must catch as const char *.
    if (pattern.empty())
        throw "ERROR";
    short pos = 0;
    // The size is read again on each pass because a replacement can change it. Unlike
    // StringCompare, the match here is exact, case included.
    while (pos + pattern.size() <= s.size()) {
        if (std::memcmp(s.data() + pos, pattern.data(), size_t(pattern.size())) == 0) {
            s.replace(pos, pattern.size(), replacement);
            // Moving past the inserted text keeps it from being searched again; otherwise
            // replacing "a" with "aa" would keep matching its own output.
            pos = short(pos + replacement.size());
        } else {
            ++pos;
        }
    }
}

void StringReplace(std::string &s, const std::string &pattern, const std::string &replacement)
{
    pascal_string<255> ps = fromC(s);
    StringReplace(ps, fromC(pattern), fromC(replacement));
    s = std::string(ps);
}

// Copies the length byte and the characters, and memmove allows the two buffers to overlap.
void CopyPString(const unsigned char *src, unsigned char *dst) { std::memmove(dst, src, size_t(src[0]) + 1); }

void ConcatPString(const unsigned char *src, unsigned char *dst, short count)
{
    if (count <= 0)
        return;
    const int room = 255 - dst[0];
    // The caller's count is used, not the length byte of src, so src must hold that many
    // characters. With 250 characters in dst and a count of 10, only 5 are added and the length
    // becomes 255.
    const int n = std::min<int>(count, room);
    std::memmove(dst + 1 + dst[0], src + 1, size_t(n));
    dst[0] = (unsigned char)(dst[0] + n);
}

unsigned char *TruncatePString(unsigned char *s, short width)
{
    // Without the classic font metrics, a character counts as 7 pixels (the system font's average).
    constexpr int kCharWidth = 7;
    // Only the length byte changes. At width 50, ten characters need 70 and are cut to 50 / 7 = 7,
    // while seven need 49 and stay as they are.
    if (width <= 0)
        s[0] = 0;
    else if (s[0] * kCharWidth > width)
        s[0] = (unsigned char)(width / kCharWidth);
    return s;
}

bool SameText(const unsigned char *a, long alen, const unsigned char *b, long blen, unsigned char ignoreCase)
{
    // Empty texts never count as the same, not even two of them.
    if (!a || !b || alen != blen || alen <= 0)
        return false;
    for (long i = 0; i < alen; ++i) {
        unsigned char x = a[i], y = b[i];
        if (ignoreCase) {
            if (x >= 'A' && x <= 'Z')
                x = (unsigned char)(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z')
                y = (unsigned char)(y - 'A' + 'a');
        }
        if (x != y)
            return false;
    }
    return true;
}

bool EqualCharacters(unsigned char a, unsigned char b, unsigned char caseSensitive)
{
    if (a == b)
        return true;
    if (caseSensitive)
        return false;
    // Flipping bit 0x20 switches the case of an ASCII letter, 'A' (0x41) to 'a' (0x61). Without
    // the letter test, '@' (0x40) would also equal '`' (0x60).
    const bool letter = (a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z');
    return letter && (a ^ 0x20) == b;
}

bool Find(const unsigned char *pattern, long patternLen, const unsigned char *text, long textLen, long start,
          unsigned char caseSensitive, long *foundAt)
{
    if (patternLen <= 0 || textLen <= 0 || start < 0 || start > textLen - 1 || patternLen > textLen)
        return false;
    // Stops once the remaining text is shorter than the pattern, which keeps text[p + j] in range.
    // The reported position counts from the beginning of text, not from start, and foundAt is left
    // untouched when nothing matches.
    for (long p = start; p < textLen && textLen - p >= patternLen; ++p) {
        long j = 0;
        while (j < patternLen && EqualCharacters(pattern[j], text[p + j], caseSensitive))
            ++j;
        if (j == patternLen) {
            *foundAt = p;
            return true;
        }
    }
    return false;
}

unsigned char *ResString(const tbv::macfiles::ResourceChain &chain, short listID, short index, unsigned char *s)
{
    // Cleared first, so a missing list or entry gives an empty string. s needs up to 256 bytes, as
    // the text is cut at 255 characters.
    s[0] = 0;
    if (const auto *r = chain.get(tbv::macfiles::fourCC("STR#"), listID))
        if (auto text = tbv::macfiles::indString(r->data, index)) {
            const size_t n = std::min<size_t>(text->size(), 255);
            s[0] = (unsigned char)n;
            std::memcpy(s + 1, text->data(), n);
        }
    return s;
}

// The outputs get their defaults before the lookup, so they are set even when the result is false.
// True means only that the resource exists, however short it is.
bool ResFont(const tbv::macfiles::ResourceChain &chain, short id, short *font, short *size, short *style,
             unsigned char flag)
{
    *font = flag ? 1 : 0;
    *size = 0;
    *style = 0;
    const auto *r = chain.get(tbv::macfiles::fourCC("iFNT"), id);
    if (!r)
        return false;
    const auto &d = r->data;
    // Bytes 2 and 3, then a length-prefixed font name from byte 4; a short resource gives what it has.
    if (d.size() > 2)
        *size = (short)(signed char)d[2];
    if (d.size() > 3)
        *style = (short)(signed char)d[3];
    // The name needs four leading bytes, its length byte and its characters: "Osaka" takes 10
    // bytes in all. A cut-off name leaves the default font, while a complete but unknown one sets
    // 0 even if flag was given.
    if (d.size() > 4 && d.size() >= 5 + size_t(d[4]))
        *font = krtext::GetFNum(d.data() + 4);
    return true;
}

short GetCurrentKeyboardScript() { return 0; }
short ScriptToSystemFont(short) { return 0; }
// From 0x4000 up, each script has a block of 512 font numbers, beginning with script 1: 17920
// gives 1536 / 512 + 1 = 4. Lower numbers, negative ones included, belong to script 0.
short FontIDToScript(short fontID) { return fontID < 0x4000 ? 0 : short((fontID - 0x4000) / 512 + 1); }

short ScriptToFontID(short script, unsigned char)
{
    // The position in the array is the script number, and a null entry gives font 0. "\x07" is a
    // separate literal because the C of Chicago would otherwise be read as another hex digit.
    static const char *names[] = {"\x07" "Chicago", "\x05" "Osaka", nullptr, nullptr, "\x04\xCC\xEA\xD2\xC9",
                                  "\x04\xEB\xF8\xEE\xEC", nullptr, "\x09\x91\xE8\xF1\xF2\xE5\xEC\xED\xFB\xE9"};
    if (script < 0 || script > 7 || !names[script])
        return 0;
    return krtext::GetFNum(reinterpret_cast<const unsigned char *>(names[script]));
}

bool IsDoubleByteScript(short script) { return script == 1 || script == 2 || script == 3 || script == 25; }
void TENoHiliteHook() {}
