#pragma once
// Small helpers over zero-ended UTF-16 buffers, shared by the date finder, the emitter's date links and
// the menu code. "Case-insensitive" means ASCII letters only: the texts compared are English words.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

namespace tbv {

// A 256-entry delimiter table (1 = delimiter) from inclusive ranges of units.
constexpr std::array<unsigned char, 256> makeDelimiterTable(std::initializer_list<std::pair<int, int>> ranges)
{
    std::array<unsigned char, 256> table{};
    for (const auto &[from, to] : ranges)
        for (int i = from; i <= to; ++i)
            table[size_t(i)] = 1;
    return table;
}

int unistrlen(const char16_t *text);
int unistrncasecmpwithcstring(const char16_t *units, const char *ctext, int n);
int unistrcasecmpwithcstring(const char16_t *units, const char *ctext);
int unistrcasecmp(const char16_t *a, const char16_t *b, int n);
void unistrncat(char16_t *destination, const char16_t *source, int n);
void unistrncatwithcstring(char16_t *destination, const char *ctext, int n);

// A delimiter-table tokenizer over writable UTF-16 text: each token is ended in place by a 0 unit, and
// the unit it replaced is put back when the tokenizer moves on or is destroyed.
class UnicodeTokenizer
{
public:
    // textStart is where the whole text begins: the "&nbsp;" check looks at the unit before a token,
    // which may lie before `text`.
    UnicodeTokenizer(char16_t *text, int minimumTokenLength, const char16_t *textStart = nullptr);
    virtual ~UnicodeTokenizer();
    UnicodeTokenizer(const UnicodeTokenizer &) = delete;
    UnicodeTokenizer &operator=(const UnicodeTokenizer &) = delete;

    virtual char16_t *getNextToken();

    static bool isDelimiter(char16_t unit);

private:
    char16_t *m_textStart;
    char16_t *m_cursor;
    char16_t m_savedUnit = 0;
    int m_minimumTokenLength;
    const unsigned char *m_delimiters;
    const char16_t *m_wholeTextStart;
};

} // namespace tbv
