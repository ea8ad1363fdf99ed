#pragma once
// Finds English natural-language dates ("next Tuesday", "Friday, May 18, 2012", "20th of May",
// "5/20/12", "2012-05-20", "tomorrow") in zero-ended UTF-16 text, resolving relative words against a
// reference date. The text is scanned in place and must be writable: month and weekday names are read
// by ending each token with a 0 unit for a moment.
#include <QDateTime>
#include <memory>
#include <optional>

namespace tbv {

class DateParser
{
public:
    DateParser();
    // The text is not copied: it must outlive the parser's use of it.
    DateParser(char16_t *text, const QDateTime &referenceDate);
    // UTF-8 text, copied into the parser's own buffer; null or invalid UTF-8 gives an empty text.
    DateParser(const char *ctext, const QDateTime &referenceDate);
    ~DateParser();
    DateParser(const DateParser &) = delete;
    DateParser &operator=(const DateParser &) = delete;

    void resetWithText(char16_t *text, const QDateTime &referenceDate);

    // The next date at or after the cursor, with the first unit and length of the words naming it;
    // nullopt when there is none (then start and length are cleared, unless the text was already at its
    // end or ends inside an unclosed tag). Callers stop at the first nullopt.
    std::optional<QDateTime> getNextDate(char16_t **dateStart, int *dateLength);

    // Readers at a position; the name readers move the cursor to the token they read.
    bool tokenIsMonth(char16_t *position, int *month, int *length);
    bool tokenIsDayOfWeek(char16_t *position, int *dayOfWeek, int *length);
    bool tokenIsLastReference(char16_t *position, int *length);
    bool tokenIsNextReference(char16_t *position, int *length);
    bool tokenIsLastWeekReference(char16_t *position, int *length);
    bool tokenIsNextWeekReference(char16_t *position, int *length);
    int getMonthFromToken(const char16_t *position, int *length);
    int getDayOfMonthFromToken(const char16_t *position, int *length);
    int getYearFromToken(const char16_t *position, int *length);
    static bool isAlphanumeric(char16_t unit);
    static bool isWhiteSpaceChar(const char16_t *position, int *whiteSpaceLength);
    void getNextTokenSet();
    void skipToNextToken();

private:
    // Reads one token at the position with a fresh tokenizer; returns its start (cursor moved there) and
    // length, or null. The token is restored before returning.
    char16_t *readToken(char16_t *position, int *tokenLength);
    QDateTime addDays(int days) const;
    int inferredYear(int month, int day) const;

    std::unique_ptr<char16_t[]> m_buffer;
    char16_t *m_cursor = nullptr;
    char16_t *m_textStart = nullptr;
    QDateTime m_referenceDate;
    int m_referenceDayOfWeek = 0;
    int m_referenceDayOfMonth = 1;
    int m_referenceMonth = 1;
    int m_referenceYear = 2000;
    bool m_shortDayOfWeek = false;
};

} // namespace tbv
