/*
 * Compares URLs kept as text and takes query values, paths and account membership out of them.
 * collectComponentsOfType and escapedPath cut the text by hand and so see the escapes as written,
 * while mailboxPathForURL relies on the URL's own validity test and path. The functions share no
 * state; the two path functions report a missing path as null, which callers can tell from an
 * empty one.
 */
#include "core/URLAdditions.h"

#include "core/StringAdditions.h"

namespace tbv {

int compare(const UrlString &a, const UrlString &b)
{
    return a.toString().compare(b.toString(), Qt::CaseSensitive);
}

int caseInsensitiveCompare(const UrlString &a, const UrlString &b)
{
    return a.toString().compare(b.toString(), Qt::CaseInsensitive);
}

QString collectComponentsOfType(const UrlString &url, const QString &key)
{
    if (key.isEmpty())
        return QString();
    // The resource specifier: everything after "scheme:".
    const QString text = url.toString();
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString specifier = colon < 0 ? text : text.mid(colon + 1);
    const QStringList parts = specifier.split(QLatin1Char('?'), Qt::SkipEmptyParts);
    QString query;
    // Empty parts are skipped, so "mailto:?subject=Hi" leaves one part, the query itself, while
    // "mailto:joe?subject=Hi" leaves two and the query is the second.
    if (parts.size() == 1)
        query = parts[0];
    else if (parts.size() >= 2)
        query = parts[1];
    QStringList values;
    for (const QString &item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const QStringList pair = item.split(QLatin1Char('='));
        // "name=" still counts as a pair with an empty value; "a=b=c" splits into three and is
        // passed over.
        if (pair.size() != 2 || pair[0].compare(key, Qt::CaseInsensitive) != 0)
            continue;
        if (auto value = stringByReplacingPercentEscapesWithFallbackEncodings(pair[1], "UTF-8", true))
            values << *value;
    }
    return values.join(QStringLiteral(", "));
}

QString escapedPath(const UrlString &url)
{
    const QString text = url.toString();
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    qsizetype start = colon < 0 ? 0 : colon + 1;
    if (text.mid(start, 2) == QStringLiteral("//")) {
        start += 2;
        start = text.indexOf(QLatin1Char('/'), start);
    } else {
        start = text.indexOf(QLatin1Char('/'), start);
    }
    if (start < 0)
        return QString();
    qsizetype end = text.size();
    for (QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = text.indexOf(stop, start);
        if (at >= 0 && at < end)
            end = at;
    }
    QString path = text.mid(start, end - start);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.isEmpty() ? QString("") : path;
}

QString mailboxPathForURL(const UrlString &url)
{
    if (!url.isValid())
        return QString();
    QString path = url.path();
    if (path.isNull() || !path.startsWith(u'/'))
        return QString();
    while (path.endsWith(u'/'))
        path.chop(1);
    if (path.startsWith(u'/'))
        path.remove(0, 1);
    return path.isNull() ? QStringLiteral("") : path;
}

bool urlIsUnderAccountKey(const QString &url, const QString &accountKey)
{
    if (accountKey.isEmpty())
        return false;
    if (url.startsWith(accountKey))
        return true;
    // The account's own URL given without its last "/".
    return accountKey.endsWith(u'/') && url.size() == accountKey.size() - 1 && accountKey.startsWith(url);
}

} // namespace tbv
