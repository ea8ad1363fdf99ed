#pragma once
// POSIX extended regular expressions over strings (matched on their UTF-8 bytes). Patterns are
// written with the BSD word boundaries [[:<:]] and [[:>:]], which are translated for this C library
// when compiling; everything else is passed as written.
#include <QString>
#include <QStringList>
#include <optional>
#include <regex.h>
#include <stdexcept>

namespace tbv {

class CSRegexException : public std::runtime_error {
public:
    explicit CSRegexException(const QString &reason)
        : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    static const char *name() { return "CSRegexException"; }
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

class CSRegex {
public:
    // options: regcomp flags (0 or REG_ICASE); REG_EXTENDED is always added. Throws
    // CSRegexException "Could not compile regex "<pattern>": <reason>" for an invalid pattern.
    explicit CSRegex(const QString &pattern, int options = 0);
    ~CSRegex();
    CSRegex(const CSRegex &) = delete;
    CSRegex &operator=(const CSRegex &) = delete;

    bool matchesString(const QString &s) const;
    // The first match, or nothing.
    std::optional<QString> matchedSubstringOfString(const QString &s) const;
    // Every match in order (a later match is not at the start of a line for ^), or nothing.
    std::optional<QStringList> matchedSubstringsOfString(const QString &s) const;
    // The whole match, then one entry per group: its text, or null() for a group that did not take
    // part. Nothing when there is no match.
    std::optional<QStringList> capturedSubstringsOfString(const QString &s) const;

    // The shared marker of a group that did not take part (an empty string; compare with isNull()
    // being false and isEmpty() true, or by identity of data).
    static const QString &null();

    // The pattern as handed to regcomp.
    static QByteArray translatePattern(const QString &pattern);

private:
    regex_t m_preg;
    int m_flags;
};

// String helpers; each compiles its pattern afresh.
bool matchedByPattern(const QString &s, const QString &pattern, int options = 0);
std::optional<QString> substringMatchedByPattern(const QString &s, const QString &pattern, int options = 0);
std::optional<QStringList> substringsMatchedByPattern(const QString &s, const QString &pattern, int options = 0);
std::optional<QStringList> substringsCapturedByPattern(const QString &s, const QString &pattern, int options = 0);
// The string with every character special to a pattern (^ . [ $ ( ) | * + ? { \) escaped.
QString escapedPattern(const QString &s);

} // namespace tbv
