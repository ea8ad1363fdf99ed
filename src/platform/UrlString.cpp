/*
 * Splits a URL into positions within its unchanged text: the constructor scans scheme, authority,
 * path and query from left to right, and the accessors cut their part out when asked. fromParts()
 * joins the parts and parses the result, so both ways of making a URL follow the same rules.
 */
#include "platform/UrlString.h"

#include <QByteArray>

namespace tbv {

UrlString::UrlString(const QString &text) : m_text(text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto isSchemeChar = [](QChar c, bool first) {
        const char16_t u = c.unicode();
        const bool alpha = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        return first ? alpha : alpha || (u >= '0' && u <= '9') || u == '+' || u == '-' || u == '.';
    };
    while (i < n && isSchemeChar(text[i], i == 0))
        ++i;
    if (i == 0 || i >= n || text[i] != QLatin1Char(':')) {
        return; // not a URL: only the text is kept
    }
    m_scheme = {0, i};
    m_valid = true;
    qsizetype pos = i + 1;

    if (text.mid(pos, 2) == QLatin1String("//")) {
        pos += 2;
        qsizetype authEnd = pos;
        // Only "/" and "?" end the authority; a "#" gets no special treatment and stays in
        // whichever part it falls.
        while (authEnd < n && text[authEnd] != QLatin1Char('/') && text[authEnd] != QLatin1Char('?'))
            ++authEnd;
        // User names may hold "@" themselves: the host follows the last one.
        const qsizetype at = text.lastIndexOf(QLatin1Char('@'), authEnd - 1);
        qsizetype hostStart = pos;
        if (at >= pos) {
            m_user = {pos, at - pos};
            hostStart = at + 1;
        }
        qsizetype hostEnd = authEnd;
        qsizetype colon = -1;
        // Colons inside brackets belong to the address: "[::1]:993" gives host "[::1]", brackets
        // kept, and port 993.
        if (hostStart < authEnd && text[hostStart] == QLatin1Char('[')) {
            const qsizetype close = text.indexOf(QLatin1Char(']'), hostStart);
            if (close >= 0 && close < authEnd && close + 1 < authEnd && text[close + 1] == QLatin1Char(':'))
                colon = close + 1;
        } else {
            const qsizetype c = text.lastIndexOf(QLatin1Char(':'), authEnd - 1);
            // A colon before hostStart belongs to the user name, not to a port.
            if (c >= hostStart)
                colon = c;
        }
        if (colon >= 0) {
            bool ok = false;
            const int port = text.mid(colon + 1, authEnd - colon - 1).toInt(&ok);
            // Anything but a number from 0 to 65535 stays in the host: "host:abc" is a host with
            // no port.
            if (ok && port >= 0 && port <= 65535) {
                m_port = port;
                hostEnd = colon;
            }
        }
        m_host = {hostStart, hostEnd - hostStart};
        pos = authEnd;
    } else {
        m_valid = false; // no authority: scheme and path only
    }

    const qsizetype q = text.indexOf(QLatin1Char('?'), pos);
    const qsizetype pathEnd = q >= 0 ? q : n;
    if (pathEnd > pos)
        m_path = {pos, pathEnd - pos};
    if (q >= 0)
        m_query = {q + 1, n - q - 1};
}

UrlString UrlString::fromParts(const QString &scheme, const QString &user, const QString &host, int port,
                               const QString &path, const QString &query)
{
    QString text = scheme + QStringLiteral("://");
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    text += host;
    if (port >= 0)
        text += QLatin1Char(':') + QString::number(port);
    // Without this slash the path would run into the host or port.
    if (!path.isEmpty() && !path.startsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    text += path;
    if (!query.isEmpty())
        text += QLatin1Char('?') + query;
    // The spans come from the joined text, so a "/" inside the user would end the authority there.
    return UrlString(text);
}

QString UrlString::percentDecoded(const QString &s)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(s.toUtf8()));
}

} // namespace tbv
