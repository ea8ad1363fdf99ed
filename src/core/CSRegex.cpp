/*
 * Compiles a pattern once and runs it over the UTF-8 bytes of a string, turning the byte offsets
 * that regexec reports back into text. The constructor either leaves a compiled m_preg or throws,
 * so the match methods need no check of their own, and the destructor frees it. The free functions
 * build a temporary CSRegex for each call.
 */
#include "core/CSRegex.h"

#include <vector>

namespace tbv {

QByteArray CSRegex::translatePattern(const QString &pattern)
{
    QByteArray p = pattern.toUtf8();
    p.replace("[[:<:]]", "\\<");
    p.replace("[[:>:]]", "\\>");
    return p;
}

CSRegex::CSRegex(const QString &pattern, int options) : m_flags(options | REG_EXTENDED)
{
    const QByteArray p = translatePattern(pattern);
    const int rc = regcomp(&m_preg, p.constData(), m_flags);
    if (rc != 0) {
        char buf[256];
        regerror(rc, &m_preg, buf, sizeof buf);
        regfree(&m_preg);
        throw CSRegexException(QStringLiteral("Could not compile regex \"%1\": %2")
                                   .arg(pattern, QString::fromLocal8Bit(buf)));
    }
}

CSRegex::~CSRegex()
{
    regfree(&m_preg);
}

const QString &CSRegex::null()
{
    static const QString marker = QStringLiteral("");
    return marker;
}

bool CSRegex::matchesString(const QString &s) const
{
    const QByteArray text = s.toUtf8();
    return regexec(&m_preg, text.constData(), 0, nullptr, 0) == 0;
}

std::optional<QString> CSRegex::matchedSubstringOfString(const QString &s) const
{
    // With REG_NOSUB regexec only tells whether there is a match and leaves the offsets unset, so
    // there is no text to return.
    if (m_flags & REG_NOSUB)
        return std::nullopt;
    const QByteArray text = s.toUtf8();
    regmatch_t m;
    if (regexec(&m_preg, text.constData(), 1, &m, 0) != 0)
        return std::nullopt;
    return QString::fromUtf8(text.constData() + m.rm_so, m.rm_eo - m.rm_so);
}

std::optional<QStringList> CSRegex::matchedSubstringsOfString(const QString &s) const
{
    const QByteArray text = s.toUtf8();
    QStringList found;
    const char *p = text.constData();
    const char *end = p + qstrlen(p);
    int flags = 0;
    regmatch_t m;
    // p may equal end, so that an empty match at the very end is still tried. For a* on "baa" the
    // first match is empty and moves p by 1, the next takes "aa", and the last is empty at end and
    // moves p past it, which stops the loop. The result is "aa" alone.
    while (p <= end && regexec(&m_preg, p, 1, &m, flags) == 0) {
        if (m.rm_eo > m.rm_so)
            found << QString::fromUtf8(p + m.rm_so, m.rm_eo - m.rm_so);
        // An empty match would not advance: step over one byte after it.
        p += m.rm_eo > m.rm_so ? m.rm_eo : m.rm_eo + 1;
        flags = REG_NOTBOL;
    }
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

std::optional<QStringList> CSRegex::capturedSubstringsOfString(const QString &s) const
{
    const QByteArray text = s.toUtf8();
    // Slot 0 is the whole match and slots 1 to re_nsub are the groups: a(b)?(c) on "ac" gives
    // "ac", null() and "c".
    std::vector<regmatch_t> m(m_preg.re_nsub + 1);
    if (regexec(&m_preg, text.constData(), m.size(), m.data(), 0) != 0)
        return std::nullopt;
    QStringList out;
    for (const regmatch_t &g : m)
        out << (g.rm_so < 0 ? null() : QString::fromUtf8(text.constData() + g.rm_so, g.rm_eo - g.rm_so));
    return out;
}

bool matchedByPattern(const QString &s, const QString &pattern, int options)
{
    // Only yes or no is needed here, so the offsets are not asked for.
    return CSRegex(pattern, options | REG_NOSUB).matchesString(s);
}

std::optional<QString> substringMatchedByPattern(const QString &s, const QString &pattern, int options)
{
    return CSRegex(pattern, options).matchedSubstringOfString(s);
}

std::optional<QStringList> substringsMatchedByPattern(const QString &s, const QString &pattern, int options)
{
    return CSRegex(pattern, options).matchedSubstringsOfString(s);
}

std::optional<QStringList> substringsCapturedByPattern(const QString &s, const QString &pattern, int options)
{
    return CSRegex(pattern, options).capturedSubstringsOfString(s);
}

QString escapedPattern(const QString &s)
{
    static const QString special = QStringLiteral("^.[$()|*+?{\\");
    QString out;
    // Room for the worst case, in which every character gets a backslash.
    out.reserve(s.size() * 2);
    for (QChar c : s) {
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace tbv
