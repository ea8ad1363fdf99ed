/*
 * Cuts text into words and counts them in the token store that the tokenizer itself is. The
 * length-based path carries a position through the caller: each call to getNextToken advances it,
 * and each word found is added with a count of one. The in-place path walks a writable buffer with
 * a cursor and writes a NUL after each word, keeping the one byte it replaced so that the next
 * call, Rewind or the destructor can put it back. Both paths look bytes up in the delimiter tables
 * to decide where a word ends.
 */
#include "bayesian/Tokenizer.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace tbv {

namespace {

struct Range {
    int from, to;
};

// Both ends of a range are included: {0x30, 0x39} marks ten bytes. The bounds index the table
// directly, so they must lie within 0 to 255.
constexpr CharTable makeTable(std::initializer_list<Range> ranges)
{
    CharTable t{};
    for (const Range &r : ranges)
        for (int b = r.from; b <= r.to; ++b)
            t[size_t(b)] = 1;
    return t;
}

} // namespace

// Left out of the ranges, and so part of words, are among others the exclamation mark, the dollar
// sign and the apostrophe: "don't" and "$100" stay whole. 0x00 has to be a member, because the
// in-place scan stops at the buffer's end only through this table.
const CharTable kValidDelimChar = makeTable({{0x00, 0x20}, {0x22, 0x23}, {0x25, 0x26}, {0x28, 0x2F},
                                             {0x3A, 0x40}, {0x5B, 0x5F}, {0x7B, 0x7E}, {0xA0, 0xA0}});
const CharTable kValidRawDelimChar = kValidDelimChar;
const CharTable kValidHumanLanguageDelimChar = makeTable({{0x00, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}});
const CharTable kValidNumericDigit = makeTable({{0x30, 0x39}});
const CharTable kValidEmailAddrChar = makeTable({{0x21, 0x21}, {0x23, 0x27}, {0x2A, 0x2B}, {0x2D, 0x39},
                                                 {0x3D, 0x3D}, {0x3F, 0x3F}, {0x41, 0x5A}, {0x5E, 0x7E}});
const CharTable kValidUrlChar = makeTable({{0x21, 0x21}, {0x23, 0x26}, {0x2A, 0x2B}, {0x2D, 0x3B},
                                           {0x3D, 0x3D}, {0x3F, 0x5A}, {0x5C, 0x5C}, {0x5F, 0x5F},
                                           {0x61, 0x7A}, {0x7E, 0x7E}});

// --- Tokenizer -------------------------------------------------------------------------------------

int Tokenizer::AllocateCorpuses(int count, const char *const *)
{
    if (CountCorpuses() >= count)
        return CountCorpuses();
    while (CountCorpuses() < count)
        m_corpora.emplace_back();
    // Resetting the pool gives up every score array at once, so the walk below must hand each
    // token a new one. With two corpora that is 16 bytes per token.
    m_corpusPool.Reset();
    const uint32_t bytes = uint32_t(count) * uint32_t(sizeof(TokenCorpusScore));
    bool ok = true;
    forEachToken([&](BayesianToken *t) {
        t->corpusData = m_corpusPool.Allocate(bytes);
        ok = ok && t->corpusData;
    });
    return ok ? count : 0;
}

void Tokenizer::DumpTokens() const
{
    forEachToken([](BayesianToken *t) { std::printf("%6u %s\n", t->count, t->name); });
}

BayesianToken *Tokenizer::AddToken(const char *text, uint32_t count)
{
    return text ? AddToken(std::string_view(text), count) : nullptr;
}

BayesianToken *Tokenizer::AddToken(std::string_view text, uint32_t count)
{
    if (BayesianToken *t = FindToken(text)) {
        // The count sticks at the maximum instead of wrapping: 4294967290 plus 10 exceeds
        // UINT32_MAX, so 4294967295 is stored.
        t->count = t->count > UINT32_MAX - count ? UINT32_MAX : t->count + count;
        return t;
    }
    BayesianToken *t = insertToken(text, count);
    // A word first seen after the corpora were set up missed the walk in AllocateCorpuses and gets
    // its score array here.
    if (t && CountCorpuses() > 0)
        t->corpusData = m_corpusPool.Allocate(uint32_t(CountCorpuses()) * uint32_t(sizeof(TokenCorpusScore)));
    return t;
}

void Tokenizer::tokenize(const char *text)
{
    if (text)
        tokenize(text, std::strlen(text));
}

void Tokenizer::tokenize(const char *text, size_t length)
{
    size_t position = 0;
    while (position < length) {
        size_t tokenLength = 0;
        const char *token = getNextToken(text, length, &position, &tokenLength);
        if (token)
            AddToken(std::string_view(token, tokenLength), 1);
    }
}

char *Tokenizer::getNextToken()
{
    std::printf("Method Tokenizer::getNextToken() is not implemented.\n");
    return nullptr;
}

const char *Tokenizer::plainWord(const char *text, size_t length, size_t start, size_t runEnd,
                                 size_t *consumedEnd, size_t *tokenLength)
{
    *consumedEnd = runEnd;
    // Both "&" and ";" are delimiters, so without this step "nbsp" would come out as a word. The
    // caller keeps runEnd within length, which stops the subtraction from wrapping.
    if (length - runEnd > 6 && strncasecmp(text + runEnd, "&nbsp;", 6) == 0)
        *consumedEnd += 6;
    const size_t len = runEnd - start;
    // A run outside the limits is dropped whole, not shortened: 61 bytes give no token. The
    // consumed end is already set, so the caller still moves past it.
    if (len >= 3 && len <= size_t(kMaxTokenLength)) {
        *tokenLength = len;
        return text + start;
    }
    return nullptr;
}

const char *Tokenizer::getNextToken(const char *text, size_t length, size_t *position,
                                    size_t *tokenLength)
{
    while (*position < length) {
        const size_t start = *position;
        size_t runEnd = start;
        // The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative
        // index.
        while (runEnd < length && !kValidDelimChar[uint8_t(text[runEnd])])
            ++runEnd;
        size_t end;
        // On a delimiter the run is empty, and the position then moves at least one byte, so the
        // loop always advances. In "the cat" the first call returns "the" and leaves 3; the second
        // steps over the blank to 4 and returns "cat".
        const char *token = plainWord(text, length, start, runEnd, &end, tokenLength);
        *position = end > start ? end : start + 1;
        if (token)
            return token;
    }
    return nullptr;
}

// --- RawTokenizer ----------------------------------------------------------------------------------

RawTokenizer::RawTokenizer() = default;

RawTokenizer::RawTokenizer(char *buffer, int minimumLength)
    : m_buffer(buffer), m_cursor(buffer), m_minimumLength(minimumLength)
{
}

// The last cut may still be in the buffer, so the buffer must outlive the tokenizer.
RawTokenizer::~RawTokenizer()
{
    if (m_cursor && m_savedByte)
        *m_cursor = m_savedByte;
}

void RawTokenizer::tokenize(const char *)
{
    std::printf("RawTokenizer::tokenize(const char* str) is not implemented.\n");
}

const char *RawTokenizer::getNextToken(const char *, size_t, size_t *, size_t *)
{
    std::printf("Method RawTokenizer::getNextToken(const char* string, int strLen, int* pIndex, int* tokenLen) is not implemented.\n");
    return nullptr;
}

void RawTokenizer::Rewind()
{
    if (m_cursor && m_savedByte)
        *m_cursor = m_savedByte;
    m_savedByte = 0;
    m_cursor = m_buffer;
}

// A returned token is valid only until the next call, Rewind or destruction, since its terminator
// is then overwritten with the saved byte.
char *RawTokenizer::getNextToken()
{
    if (!m_cursor)
        return nullptr;
    for (;;) {
        if (m_savedByte) {
            *m_cursor = m_savedByte;
            m_savedByte = 0;
        }
        // The NUL test comes first because NUL is itself a delimiter: without it the scan would
        // run past the end of the buffer.
        while (*m_cursor && m_delimiters[uint8_t(*m_cursor)])
            ++m_cursor;
        if (!*m_cursor)
            return nullptr;
        char *token = m_cursor;
        while (!m_delimiters[uint8_t(*m_cursor)])
            ++m_cursor;
        m_savedByte = *m_cursor;
        *m_cursor = '\0';
        const long len = m_cursor - token;
        // The entity shows up here as the word "nbsp" with "&" before it and ";" as the byte just
        // replaced. Comparing with m_buffer first keeps token[-1] inside the buffer.
        const bool nbsp = len == 4 && token > m_buffer && token[-1] == '&' && m_savedByte == ';' &&
                          strncasecmp(token, "nbsp", 4) == 0;
        if (!nbsp && len >= m_minimumLength && len <= kMaxTokenLength)
            return token;
        // A saved byte of zero means the word ended at the buffer's own terminator: nothing
        // follows.
        if (!m_savedByte)
            return nullptr;
    }
}

// --- HumanLanguageTokenizer ------------------------------------------------------------------------

HumanLanguageTokenizer::HumanLanguageTokenizer() { m_delimiters = kValidHumanLanguageDelimChar.data(); }

HumanLanguageTokenizer::HumanLanguageTokenizer(char *buffer, int minimumLength)
    : RawTokenizer(buffer, minimumLength)
{
    // The base constructor has left the raw table in place; no word is cut before this line
    // replaces it.
    m_delimiters = kValidHumanLanguageDelimChar.data();
}

} // namespace tbv
