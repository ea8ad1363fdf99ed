// The junk filter's tokenizer. Each recogniser keeps a look-ahead mark: after a failed attempt it is
// not tried again at positions it already examined during the same search for a token.
#include "bayesian/Tokenizer.h"

#include <cstring>
#include <strings.h>

namespace tbv {

namespace {

// Text on a line headed by one of these names yields tokens prefixed with that name. The colon is
// part of the name and is compared along with it.
const char *const kIncludeHeaderLineNames[] = {"To:", "From:", "Subject:", "Return-Path:", "Reply-To:",
                                               "Content-Type:"};
// Naming one of these at a line start marks the line as excluded, so neither the name nor what
// follows on that line is returned.
const char *const kExcludeHeaderLineNames[] = {"Date:", "Delivery-Date:", "Message-Id:", "Mime-Version:"};
struct UrlStart {
    const char *text;
    size_t length;
};
// The length must equal that of the text: it sets how many bytes are compared and where the part
// after the prefix begins.
const UrlStart kUrlStartTokens[] = {{"http://", 7}, {"https://", 8}, {"www.", 4}, {"mailto:", 7}};

// Needs at <= length, since the unsigned subtraction would wrap otherwise. With at == length and a
// non-empty prefix the size test fails before text[at] is read. OR-ing 0x20 folds letter case; it
// can also equate unrelated bytes, which strncasecmp then sorts out.
bool startsWithNoCase(const char *text, size_t length, size_t at, const char *prefix, size_t n)
{
    // The first byte decides most calls cheaply (prefixes start with a letter or punctuation).
    return length - at >= n && (text[at] | 0x20) == (prefix[0] | 0x20) && strncasecmp(text + at, prefix, n) == 0;
}

// A header line that starts with a name of the included list.
bool listedHeaderLine(const char *text, size_t length, size_t at)
{
    // Unlike headerName, this asks for no delimiter after the name, so a line starting "To:bob"
    // counts as listed.
    for (const char *name : kIncludeHeaderLineNames)
        if (startsWithNoCase(text, length, at, name, std::strlen(name)))
            return true;
    return false;
}

} // namespace

// The text under scan: bytes past the end read as 0, which is a delimiter.
struct SpamTokenizer::Scan {
    const char *text;
    size_t length;

    uint8_t at(size_t i) const { return i < length ? uint8_t(text[i]) : 0; }
    bool delim(size_t i) const { return kValidDelimChar[at(i)]; }
    // The start of the text counts as a delimiter, so a number or "$" there can still match.
    bool delimBefore(size_t i) const { return i == 0 || kValidDelimChar[uint8_t(text[i - 1])]; }
    bool digit(size_t i) const { return kValidNumericDigit[at(i)]; }
    size_t digits(size_t i) const
    {
        size_t n = 0;
        while (digit(i + n))
            ++n;
        return n;
    }

    // Each recogniser returns its match and sets `looked` to the furthest byte it examined.
    Match htmlTag(size_t c, int &depth, size_t &looked) const
    {
        // A tag must have at least one byte after it to match. Matching changes the caller's
        // nesting depth, and a closing tag is accepted only while the depth is above zero, so the
        // depth cannot go negative here.
        looked = c + 6;
        if (startsWithNoCase(text, length, c, "<HTML>", 6) && c + 6 < length) {
            ++depth;
            return {6, c + 6};
        }
        if (depth > 0 && startsWithNoCase(text, length, c, "</HTML>", 7) && c + 7 < length) {
            --depth;
            return {7, c + 7};
        }
        return {};
    }

    Match htmlColour(size_t c, size_t &looked) const
    {
        size_t v;
        if (startsWithNoCase(text, length, c, "color=\"", 7))
            v = c + 7;
        else if (startsWithNoCase(text, length, c, "text=\"", 6))
            v = c + 6;
        else {
            looked = c + 1;
            return {};
        }
        size_t e = v;
        while (e < length && text[e] != '"' && text[e] != ' ')
            ++e;
        // The value ends at a quote, a space or the end of the text, and needs at least two bytes.
        // For color="red" at c, v is c + 7 and e is c + 10, giving length 3 and end c + 10; the
        // caller subtracts the two to find the start.
        looked = e;
        if (e - v < 2)
            return {};
        // The value alone is the token: report it as starting at the value.
        return {e - v, e};
    }

    Match headerName(size_t c, const char *const *names, size_t count, size_t &looked) const
    {
        looked = c + 1;
        for (size_t i = 0; i < count; ++i) {
            const size_t n = std::strlen(names[i]);
            // The delimiter test accepts a name that ends the text, because reads past the end
            // give 0.
            if (startsWithNoCase(text, length, c, names[i], n) && delim(c + n)) {
                looked = c + n;
                return {n, c + n};
            }
        }
        return {};
    }

    Match email(size_t c, size_t &looked) const
    {
        const auto ok = [&](size_t i) { return kValidEmailAddrChar[at(i)] != 0; };
        size_t i = c;
        if (!ok(i) || at(i) == '.') {
            looked = c + 1;
            return {};
        }
        while (ok(i))
            ++i;
        // On a run of address characters with no "@" after it, the mark goes to the end of the
        // run, so the run is not rescanned from each of its later bytes.
        looked = i;
        if (at(i) != '@' || at(i - 1) == '.')
            return {};
        ++i;
        if (at(i) == '.' || !ok(i))
            return {};
        const size_t domain = i;
        while (ok(i))
            ++i;
        looked = i;
        size_t end = i;
        if (at(end - 1) == '.')
            --end;
        if (!std::memchr(text + domain, '.', end - domain))
            return {};
        return {end - c, end};
    }

    Match url(size_t c, size_t &looked) const
    {
        looked = c + 1;
        for (const UrlStart &start : kUrlStartTokens) {
            if (!startsWithNoCase(text, length, c, start.text, start.length))
                continue;
            size_t i = c + start.length;
            // The address after "mailto:" must pass the email rules; the token then covers the
            // prefix and the address together.
            if (std::strcmp(start.text, "mailto:") == 0) {
                size_t emailLooked;
                Match m = email(i, emailLooked);
                looked = emailLooked;
                if (!m.tokenLength)
                    return {};
                return {m.end - c, m.end};
            }
            // Where scanning resumes is kept apart from where the token ends, so a closing
            // "&nbsp;" is skipped without becoming part of the URL.
            size_t consumed;
            for (;;) {
                if (i >= length || !kValidUrlChar[at(i)]) {
                    consumed = i;
                    break;
                }
                if (text[i] == '&' && startsWithNoCase(text, length, i, "&nbsp;", 6)) {
                    consumed = i + 6;
                    break;
                }
                ++i;
            }
            looked = i;
            size_t end = i;
            while (end > c + start.length && (text[end - 1] == '.' || text[end - 1] == '?' || text[end - 1] == '!'))
                --end;
            if (end - c <= start.length)
                return {};
            return {end - c, consumed};
        }
        return {};
    }

    Match ipAddress(size_t c, size_t &looked) const
    {
        size_t i = c;
        for (int group = 0; group < 4; ++group) {
            const size_t n = digits(i);
            if (n < 1 || n > 3) {
                looked = i + 1;
                return {};
            }
            i += n;
            if (group < 3) {
                if (at(i) != '.') {
                    looked = i + 1;
                    return {};
                }
                ++i;
            }
        }
        looked = i + 1;
        if (!delim(i))
            return {};
        return {i - c, i};
    }

    Match phone(size_t c, size_t &looked) const
    {
        looked = c + 1;
        if (!delimBefore(c) || at(c) != '1')
            return {};
        // The first separator fixes the one required in the other two places: 1-800-555-1234 and
        // 1.800.555.1234 match, 1-800.555.1234 does not. The third group may have one to three
        // digits, the last exactly four.
        const uint8_t sep = at(c + 1);
        if (sep != '-' && sep != '.')
            return {};
        size_t i = c + 2;
        if (digits(i) != 3 || at(i + 3) != sep) {
            looked = i + 4;
            return {};
        }
        i += 4;
        const size_t mid = digits(i);
        if (mid < 1 || mid > 3 || at(i + mid) != sep) {
            looked = i + mid + 1;
            return {};
        }
        i += mid + 1;
        const size_t last = digits(i);
        looked = i + last + 1;
        if (last != 4 || !delim(i + 4))
            return {};
        return {i + 4 - c, i + 4};
    }

    // One amount after the "$": the integer part with optional thousands groups, then optional
    // cents. Returns the end of the amount, or 0 when the form breaks; `lastSep` is the last
    // separator accepted.
    size_t amount(size_t i, size_t &lastSep) const
    {
        // In "1,234.56" the comma and then the dot become lastSep, and the end is after the 6. In
        // "1,23" the group is too short, so 0 comes back with lastSep on the comma. A real end is
        // past at least one digit, so 0 is free to mean failure.
        size_t n = digits(i);
        if (!n)
            return 0;
        i += n;
        while (at(i) == ',') {
            if (!digit(i + 1))
                return i; // a comma not followed by a digit ends the amount before it
            lastSep = i;
            if (digits(i + 1) != 3)
                return 0;
            i += 4;
        }
        if (at(i) == '.' && digit(i + 1)) {
            lastSep = i;
            if (digits(i + 1) != 2)
                return 0;
            i += 3;
        } else if (at(i) == '.') {
            // A dot with no digit after it is reported as a break, with lastSep on the dot, which
            // lets dollar() keep the amount before it: "$5." gives "$5".
            lastSep = i;
            return 0;
        }
        return i;
    }

    Match dollar(size_t c, size_t &looked) const
    {
        looked = c + 1;
        if (!delimBefore(c) || at(c) != '$')
            return {};
        size_t lastSep = 0;
        // Falls back to the part before the last separator: "$1,234.567" gives "$1,234". A
        // separator lies after the "$", so lastSep is never 0 once one was seen.
        const auto broken = [&]() -> Match {
            if (lastSep)
                return {lastSep - c, lastSep};
            return {};
        };
        const size_t end = amount(c + 1, lastSep);
        looked = (end ? end : lastSep) + 1;
        if (!end)
            return broken();
        // An exclamation mark followed by a delimiter stays in the token, so "$100!" and "$100"
        // are different features.
        if (at(end) == '!' && delim(end + 1))
            return {end + 1 - c, end + 1};
        if (!delim(end))
            return broken();
        if (at(end) != '-')
            return {end - c, end};
        // From here the dash is the fallback point. "$5-$10" is one token, "$5-x" falls back to
        // "$5", and "$5-$1,23" to "$5-$1" because the second amount moved lastSep to its comma.
        lastSep = end;
        size_t i = end + 1;
        if (at(i) == '$')
            ++i;
        const size_t second = amount(i, lastSep);
        looked = (second ? second : lastSep) + 1;
        if (!second || !delim(second))
            return broken();
        return {second - c, second};
    }

    Match percent(size_t c, size_t &looked) const
    {
        looked = c + 1;
        if (!delimBefore(c))
            return {};
        size_t i = c + digits(c);
        if (i == c)
            return {};
        // The fraction is optional but needs a digit after its dot: "12.5%" matches whole,
        // including the sign, and "5.%" does not.
        if (at(i) == '.' && digit(i + 1))
            i += 1 + digits(i + 1);
        looked = i + 1;
        if (at(i) != '%' || !delim(i + 1))
            return {};
        return {i + 1 - c, i + 1};
    }

    Match range(size_t c, size_t &looked) const
    {
        looked = c + 1;
        if (!delimBefore(c))
            return {};
        size_t i = c + digits(c);
        if (i == c || at(i) != '-')
            return {};
        // Both sides need at least one digit and there is no upper limit or order check, so
        // "10-20" and "20-10" both match.
        const size_t n = digits(i + 1);
        looked = i + n + 1;
        if (!n || !delim(i + 1 + n))
            return {};
        return {i + 1 + n - c, i + 1 + n};
    }
};

SpamTokenizer::SpamTokenizer(UnlistedHeaders unlisted) : m_skipUnlisted(unlisted == UnlistedHeaders::Skip)
{
    m_output.reserve(152);
}

// Resumes at *position and moves it forward by at least one byte per round, looping past tokens
// that are dropped. Header state and HTML depth live in members and carry over between calls, so a
// text has to be read in order. At the end it returns null and leaves *tokenLength untouched.
const char *SpamTokenizer::getNextToken(const char *text, size_t length, size_t *position,
                                        size_t *tokenLength)
{
    const Scan s{text, length};
    while (*position < length) {
        size_t pos = *position;
        enum { HtmlTag, HtmlColour, Header, Url, Ip, Email, Phone, Dollar, Percent, Range, Marks };
        // Marks last for one round of this loop; a new search starts with all of them at zero.
        size_t mark[Marks] = {};
        size_t len = 0;

        // Either newline of an adjacent pair ends the headers, since the scan may stop on the
        // first or land on the second.
        if (m_inHeaders && s.at(pos) == '\n' && ((pos > 0 && text[pos - 1] == '\n') || s.at(pos + 1) == '\n'))
            m_inHeaders = false;

        bool lineStart = pos == 0 || text[pos - 1] == '\n' || text[pos - 1] == '\r';
        // Stepping over the line break makes the search begin at the new line's first byte, where
        // header names are looked for. pos may now equal length, which the code below tolerates.
        if (!lineStart && (text[pos] == '\n' || text[pos] == '\r')) {
            ++pos;
            lineStart = true;
        }
        if (lineStart) {
            // A part delimiter switches header handling back on, so the headers of a later message
            // part are treated like the first ones.
            if (startsWithNoCase(text, length, pos, kPartDelimiter, kPartDelimiterLength)) {
                pos += kPartDelimiterLength;
                m_inHeaders = true;
            }
            // A line folded with a tab continues its header as one folded with a space does.
            const uint8_t first = s.at(pos);
            // A line starting with a space or tab leaves the header name and the exclusion flag as
            // they stand; any other line starts with both cleared.
            if (first != ' ' && first != '\t') {
                m_headerName[0] = '\0';
                m_inExcludedHeader = false;
                // The other reading: every header line off the included list is skipped, whatever
                // its first word.
                if (m_inHeaders && m_skipUnlisted && first != '\n' && first != '\r' && !listedHeaderLine(text, length, pos))
                    m_inExcludedHeader = true;
            }
        }

        size_t cursor = pos;
        size_t tokenStart = pos;
        const char *token = nullptr;
        for (;;) {
            // No token is set here, so the position moves on and the loop comes round again. An
            // excluded line is thus walked through until a line start clears the flag.
            if (m_inHeaders && m_inExcludedHeader)
                break;
            Match m;
            size_t looked = 0;
            bool colour = false;
            // Tried in order; each only once the cursor has reached its mark.
            const auto attempt = [&](int which, bool strictlyPast, auto &&recognise) {
                // Once one recogniser has matched, later attempts do nothing, so the order of the
                // calls is their priority. Url comes before Email, for instance, which keeps
                // "mailto:" with its address.
                if (m.tokenLength || cursor < mark[which] || (strictlyPast && cursor == mark[which]))
                    return;
                m = recognise();
                // The mark is never set behind the cursor. dollar() can report a `looked` of 1
                // when it saw no separator, whatever its position.
                if (!m.tokenLength)
                    mark[which] = looked > cursor ? looked : cursor;
            };
            attempt(HtmlTag, true, [&] { return s.htmlTag(cursor, m_htmlDepth, looked); });
            if (m_htmlDepth > 0)
                attempt(HtmlColour, true, [&] {
                    Match c = s.htmlColour(cursor, looked);
                    colour = c.tokenLength != 0;
                    return c;
                });
            if (m_inHeaders && lineStart && cursor == pos)
                attempt(Header, false, [&] {
                    Match h = s.headerName(cursor, kIncludeHeaderLineNames, std::size(kIncludeHeaderLineNames), looked);
                    // Excluded names are recognised as tokens as well, because the comparison
                    // further down needs the whole name to set the exclusion flag.
                    return h.tokenLength ? h
                                         : s.headerName(cursor, kExcludeHeaderLineNames,
                                                        std::size(kExcludeHeaderLineNames), looked);
                });
            attempt(Url, false, [&] { return s.url(cursor, looked); });
            attempt(Ip, false, [&] { return s.ipAddress(cursor, looked); });
            attempt(Email, false, [&] { return s.email(cursor, looked); });
            attempt(Phone, false, [&] { return s.phone(cursor, looked); });
            attempt(Dollar, false, [&] { return s.dollar(cursor, looked); });
            attempt(Percent, false, [&] { return s.percent(cursor, looked); });
            attempt(Range, false, [&] { return s.range(cursor, looked); });
            if (m.tokenLength) {
                // A match may begin after pos; the bytes between pos and the match are then passed
                // over without being returned. For a colour the start is worked back from the end,
                // as the attribute name is not part of the token.
                tokenStart = colour ? m.end - m.tokenLength : cursor;
                token = text + tokenStart;
                len = m.tokenLength;
                cursor = m.end;
                break;
            }
            // Recognisers are retried at successive bytes until a delimiter or the end of the
            // text; only then is the stretch from pos handed over as a plain word.
            if (cursor < length && !s.delim(cursor)) {
                ++cursor;
                continue;
            }
            token = plainWord(text, length, pos, cursor, &cursor, &len);
            tokenStart = pos;
            break;
        }

        *position = cursor > *position ? cursor : *position + 1;
        if (!token)
            continue;
        if (!len)
            len = *position - tokenStart;

        const std::string_view tok(token, len);
        if (m_inHeaders && lineStart && tokenStart == pos) {
            for (const char *name : kIncludeHeaderLineNames) {
                if (tok.size() == std::strlen(name) && strncasecmp(token, name, len) == 0) {
                    // The name is stored as spelled in the message, cut to fit the buffer, so
                    // "SUBJECT:" and "Subject:" lead to different prefixes.
                    const size_t n = std::min(len, sizeof(m_headerName) - 1);
                    std::memcpy(m_headerName, token, n);
                    m_headerName[n] = '\0';
                }
            }
            for (const char *name : kExcludeHeaderLineNames)
                if (tok.size() == std::strlen(name) && strncasecmp(token, name, len) == 0)
                    m_inExcludedHeader = true;
        }

        // Stays true for an empty token, which is therefore dropped along with pure numbers.
        bool allDigits = true;
        for (char ch : tok)
            allDigits = allDigits && kValidNumericDigit[uint8_t(ch)];
        // The comparison covers len bytes, so beginnings of a tag such as "<" or "</" are dropped
        // too, not just whole tags.
        const bool htmlTag = (len <= 6 && strncasecmp(token, "<HTML>", len) == 0) ||
                             (len <= 7 && strncasecmp(token, "</HTML>", len) == 0);
        if (allDigits || htmlTag || m_inExcludedHeader)
            continue;

        // Such tokens point straight into the caller's text and have no terminator at their end.
        if (!m_inHeaders || !m_headerName[0]) {
            *tokenLength = len;
            return token;
        }
        if (lineStart && tokenStart == pos)
            continue; // the header name itself
        const size_t nameLen = std::strlen(m_headerName);
        // The word "offer" on a Subject line becomes "Subject:*offer", 14 bytes, so it counts
        // separately from "offer" in the body. The result lies in a member buffer that the next
        // prefixed token overwrites; callers must use or copy it before then.
        m_output.assign(m_headerName, nameLen);
        m_output += '*';
        m_output.append(token, len);
        *tokenLength = m_output.size();
        return m_output.data();
    }
    return nullptr;
}

} // namespace tbv
