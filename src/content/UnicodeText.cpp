/*
 * Compares and appends zero-terminated strings of 16-bit units, and splits such a string into
 * tokens in place. Case is folded for ASCII letters only, and C text is widened byte by byte, so a
 * byte above 0x7F stands for the unit of the same value. The tokenizer ends each token by writing
 * a zero into the caller's buffer and keeps the overwritten unit, which the next call or the
 * destructor puts back.
 */
#include "content/UnicodeText.h"

namespace tbv {


namespace {

// Longer runs are skipped whole, not shortened to this length.
constexpr int kMaxTokenLength = 60;

// Digits, letters, "!", "$", "'", "`" and 0x7F-0x9F, 0xA1-0xFF are token units; the no-break space
// 0xA0 is a delimiter.
constexpr std::array<unsigned char, 256> kValidUnicodeDelimChar = makeDelimiterTable(
    {{0x00, 0x20}, {0x22, 0x23}, {0x25, 0x26}, {0x28, 0x2F}, {0x3A, 0x40}, {0x5B, 0x5F}, {0x7B, 0x7E}, {0xA0, 0xA0}});

inline char16_t lowerAscii(char16_t u)
{
    return (u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u;
}

// Folds the C character both ways and leaves the unit alone; going through unsigned char keeps
// 0xE9 from turning into 0xFFE9.
inline bool unitMatchesChar(char16_t u, char c)
{
    const unsigned char uc = static_cast<unsigned char>(c);
    const char16_t upper = (uc >= 'a' && uc <= 'z') ? char16_t(uc - 32) : char16_t(uc);
    const char16_t lower = (uc >= 'A' && uc <= 'Z') ? char16_t(uc + 32) : char16_t(uc);
    return u == upper || u == lower;
}

} // namespace

int unistrlen(const char16_t *text)
{
    if (!text)
        return 0;
    int n = 0;
    while (text[n])
        ++n;
    return n;
}

// Compares the first n positions and then goes on while both strings still have characters; with n
// equal to the C text's length the answer is 0 exactly when the units begin with the C text.
int unistrncasecmpwithcstring(const char16_t *units, const char *ctext, int n)
{
    if (!units || !ctext)
        return int(reinterpret_cast<const char *>(units) - ctext);
    for (int i = 0;; ++i) {
        const char16_t u = units[i];
        const unsigned char c = static_cast<unsigned char>(ctext[i]);
        // From position n on, the end of either string counts as a match: "Subject: x" against
        // "subject:" with n = 8 gives 0 at i = 8.
        if (i >= n && (u == 0 || c == 0))
            return 0;
        if (!unitMatchesChar(u, char(c)))
            return int(u) - int(c);
        if (u == 0)
            return 0;
    }
}

int unistrcasecmpwithcstring(const char16_t *units, const char *ctext)
{
    if (!units || !ctext)
        return int(reinterpret_cast<const char *>(units) - ctext);
    for (int i = 0;; ++i) {
        const char16_t u = units[i];
        const unsigned char c = static_cast<unsigned char>(ctext[i]);
        if (!unitMatchesChar(u, char(c)))
            return int(u) - int(c);
        // The units matched, so a zero here means both strings ended together.
        if (u == 0)
            return 0;
    }
}

// Here n is a minimum, not a limit: "ab" against "abc" gives 0 with n = 2, but is unequal with n =
// 3.
int unistrcasecmp(const char16_t *a, const char16_t *b, int n)
{
    if (!a || !b)
        return int(a - b);
    for (int i = 0;; ++i) {
        const char16_t x = a[i], y = b[i];
        if (i >= n && (x == 0 || y == 0))
            return 0;
        if (lowerAscii(x) != lowerAscii(y))
            return int(x) - int(y);
        if (x == 0)
            return 0;
    }
}

// Appends up to n units plus a terminator that n does not count, so the destination needs room for
// its present length + n + 1.
void unistrncat(char16_t *destination, const char16_t *source, int n)
{
    if (!destination)
        return;
    char16_t *d = destination + unistrlen(destination);
    for (int i = 0; source && i < n && source[i]; ++i)
        *d++ = source[i];
    *d = 0;
}

void unistrncatwithcstring(char16_t *destination, const char *ctext, int n)
{
    if (!destination)
        return;
    char16_t *d = destination + unistrlen(destination);
    for (int i = 0; ctext && i < n && ctext[i]; ++i)
        *d++ = char16_t(static_cast<unsigned char>(ctext[i]));
    *d = 0;
}

// The text must be writable and outlive the tokenizer. When it begins inside a longer buffer,
// textStart gives that buffer's beginning, so that the entity check may look back before text.
UnicodeTokenizer::UnicodeTokenizer(char16_t *text, int minimumTokenLength, const char16_t *textStart)
    : m_textStart(text),
      m_cursor(text),
      m_minimumTokenLength(minimumTokenLength),
      m_delimiters(kValidUnicodeDelimChar.data()),
      m_wholeTextStart(textStart ? textStart : text)
{
}

UnicodeTokenizer::~UnicodeTokenizer()
{
    // Undoes the cut after the last token; a saved zero means that token ended the text and
    // nothing was overwritten.
    if (m_savedUnit && m_cursor)
        *m_cursor = m_savedUnit;
}

bool UnicodeTokenizer::isDelimiter(char16_t unit)
{
    // The range test must come first, as the table has 256 entries; units above 0xFF always belong
    // to tokens.
    return unit <= 0xFF && kValidUnicodeDelimChar[unit];
}

// The returned pointer lies inside the buffer, and its terminator lasts only until the next call
// or the destructor.
char16_t *UnicodeTokenizer::getNextToken()
{
    if (!m_cursor)
        return nullptr;
    for (;;) {
        // The cursor still stands on the zero written for the previous token; without this step
        // the scan would take it for the end of the text.
        if (m_savedUnit) {
            *m_cursor = m_savedUnit;
            m_savedUnit = 0;
        }
        while (*m_cursor && *m_cursor <= 0xFF && m_delimiters[*m_cursor])
            ++m_cursor;
        if (!*m_cursor)
            return nullptr;
        char16_t *token = m_cursor;
        while (*m_cursor && !(*m_cursor <= 0xFF && m_delimiters[*m_cursor]))
            ++m_cursor;
        m_savedUnit = *m_cursor;
        *m_cursor = 0;
        const long length = m_cursor - token;
        // In "a&nbsp;b" the run "nbsp" lies between "&" and ";" and is skipped, so with a minimum
        // of 1 the tokens are "a" and "b". The start check keeps token[-1] inside the buffer.
        const bool entity = length == 4 && unistrcasecmpwithcstring(token, "nbsp") == 0 && m_savedUnit == u';'
                            && token > m_wholeTextStart && token[-1] == u'&';
        if (length >= m_minimumTokenLength && length <= kMaxTokenLength && !entity)
            return token;
        if (!m_savedUnit)
            return nullptr;
    }
}

} // namespace tbv
