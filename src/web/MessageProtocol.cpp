#include "web/MessageProtocol.h"

#include "core/StringAdditions.h"

#include <QRandomGenerator>

#include <map>
#include <mutex>

namespace tbv::web {

namespace {

// A value's text: UTF-8 first, then the encodings older mail programs wrote into such URLs.
std::optional<QString> decodeValue(const QString &value)
{
    return stringByReplacingPercentEscapesWithFallbackEncodings(value, "UTF-8", true);
}

// Mailto fields are UTF-8.
std::optional<QString> decodeUtf8(const QString &value)
{
    return stringByReplacingPercentEscapesUsingEncoding(value, "UTF-8");
}

std::mutex s_quotedMutex;
std::map<QString, QString> s_quoted;

// RFC 3986 escaping of everything but the unreserved characters.
QString escaped(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

MessageURLParts MessageProtocol::splitURL(const QString &url)
{
    MessageURLParts parts;
    const QString prefix = QString::fromLatin1(kMessageScheme) + QStringLiteral("://");
    if (!url.startsWith(prefix, Qt::CaseInsensitive))
        return parts;
    parts.valid = true;
    QString rest = url.mid(prefix.size());
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0)
        rest.truncate(hash);
    const qsizetype question = rest.indexOf(u'?');
    const QString beforeQuery = question >= 0 ? rest.left(question) : rest;
    parts.query = question >= 0 ? rest.mid(question + 1) : QString();
    const qsizetype slash = beforeQuery.indexOf(u'/');
    parts.host = slash >= 0 ? beforeQuery.left(slash) : beforeQuery;
    parts.path = slash >= 0 ? beforeQuery.mid(slash) : QString();
    return parts;
}

QVariantMap MessageProtocol::parseQuery(const QString &query)
{
    QVariantMap result;
    for (const QString &pair : query.split(u'&')) {
        const qsizetype first = pair.indexOf(u'=');
        if (first < 0)
            continue;
        const QString key = pair.left(first);
        const qsizetype second = pair.indexOf(u'=', first + 1);
        const QString raw = second < 0 ? pair.mid(first + 1) : pair.mid(first + 1, second - first - 1);
        if (key.compare(QLatin1String("folder"), Qt::CaseInsensitive) == 0
            || key.compare(QLatin1String("mailbox"), Qt::CaseInsensitive) == 0) {
            result.insert(key, raw);
            continue;
        }
        if (std::optional<QString> value = decodeValue(raw))
            result.insert(key, *value);
    }
    return result;
}

QVariantMap MessageProtocol::parseURL(const QString &url)
{
    const qsizetype question = url.indexOf(u'?');
    if (question < 0)
        return {};
    QString query = url.mid(question + 1);
    if (const qsizetype hash = query.indexOf(u'#'); hash >= 0)
        query.truncate(hash);
    return parseQuery(query);
}

std::optional<qint64> MessageProtocol::accountIDFromHost(const QString &text)
{
    QString host = text;
    if (host.endsWith(QLatin1String(kEngineHostDomain), Qt::CaseInsensitive))
        host.chop(qsizetype(qstrlen(kEngineHostDomain)));
    if (host.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 id = host.toLongLong(&ok, 10);
    if (ok)
        return id;
    const QStringList octets = host.split(u'.');
    if (octets.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString &octet : octets) {
        const uint part = octet.toUInt(&ok, 10);
        if (!ok || part > 255 || octet.isEmpty() || octet.size() > 3)
            return std::nullopt;
        value = (value << 8) | part;
    }
    // Account ids are 32-bit on the engine's side: the local-folders account -1 is 255.255.255.255.
    return qint64(qint32(value));
}

QString MessageProtocol::dottedHost(qint64 accountID)
{
    const quint32 v = quint32(qint32(accountID));
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 0xff).arg((v >> 8) & 0xff).arg(v & 0xff);
}

QString MessageProtocol::engineHost(qint64 accountID)
{
    return dottedHost(accountID) + QLatin1String(kEngineHostDomain);
}

QUrl MessageProtocol::engineURL(const QString &messageURL)
{
    const MessageURLParts parts = splitURL(messageURL);
    if (!parts.valid)
        return QUrl(messageURL);
    const std::optional<qint64> id = accountIDFromHost(parts.host);
    const QString host = id ? engineHost(*id) : parts.host;
    // The engine writes an empty path as "/": the same form here, so the page can compare its own URL
    // with what the engine reports.
    QString text = QString::fromLatin1(kMessageScheme) + QStringLiteral("://") + host
                   + (parts.path.isEmpty() ? QStringLiteral("/") : parts.path);
    if (!parts.query.isNull())
        text += u'?' + parts.query;
    return QUrl(text);
}

int MessageProtocol::emittingReasonFromComposeType(int composeType)
{
    if (composeType >= 1 && composeType <= 4)
        return 1;
    if (composeType == 5 || composeType == 6)
        return 2;
    if (composeType == 7)
        return 3;
    if (composeType == 8)
        return 4;
    return 0;
}

int MessageProtocol::emittingReasonFromDictionary(const QVariantMap &query, const QString &key)
{
    if (key != QLatin1String("composeType") || !query.contains(key))
        return 0;
    return emittingReasonFromComposeType(query.value(key).toInt());
}

std::optional<MailtoFields> MessageProtocol::parseMailto(const QString &mailto)
{
    if (!mailto.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return std::nullopt;
    const QString rest = mailto.mid(7);
    const qsizetype question = rest.indexOf(u'?');
    const QString to = question >= 0 ? rest.left(question) : rest;
    MailtoFields fields;
    auto addresses = [](const QString &raw, QStringList *into) {
        const std::optional<QString> text = decodeUtf8(raw);
        if (!text)
            return;
        for (const QString &a : text->split(u',', Qt::SkipEmptyParts))
            if (const QString t = a.trimmed(); !t.isEmpty())
                into->append(t);
    };
    addresses(to, &fields.to);
    if (question >= 0) {
        for (const QString &pair : rest.mid(question + 1).split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(u'=');
            if (eq <= 0)
                continue;
            const std::optional<QString> decodedName = decodeUtf8(pair.left(eq));
            if (!decodedName)
                continue;
            const QString name = decodedName->toLower();
            const QString raw = pair.mid(eq + 1);
            if (name == QLatin1String("to"))
                addresses(raw, &fields.to);
            else if (name == QLatin1String("cc"))
                addresses(raw, &fields.cc);
            else if (name == QLatin1String("bcc"))
                addresses(raw, &fields.bcc);
            else if (name == QLatin1String("subject") || name == QLatin1String("body")) {
                const std::optional<QString> text = decodeUtf8(raw);
                if (!text)
                    continue;
                (name == QLatin1String("subject") ? fields.subject : fields.body) = *text;
            }
        }
    }
    return fields;
}

QString MessageProtocol::composeURLFromMailtoURL(const QString &mailto)
{
    const std::optional<MailtoFields> fields = parseMailto(mailto);
    if (!fields)
        return QString();
    QString url = QStringLiteral("%1://0?composeType=%2").arg(QLatin1String(kMessageScheme)).arg(int(kComposeNew));
    auto add = [&url](const char *key, const QString &value) {
        if (!value.isEmpty())
            url += QStringLiteral("&%1=%2").arg(QLatin1String(key), escaped(value));
    };
    add("to", fields->to.join(QStringLiteral(", ")));
    add("cc", fields->cc.join(QStringLiteral(", ")));
    add("bcc", fields->bcc.join(QStringLiteral(", ")));
    add("subject", fields->subject);
    add("body", fields->body);
    return url;
}

QString MessageProtocol::messageURL(qint64 accountID, qint64 uid, quint32 remoteUID)
{
    return QStringLiteral("%1://%2?message=%3&remote=%4").arg(QLatin1String(kMessageScheme)).arg(accountID).arg(uid).arg(remoteUID);
}

QString MessageProtocol::handOverQuotedContent(const QString &text)
{
    std::lock_guard lock(s_quotedMutex);
    QString id;
    do
        id = QString::number(QRandomGenerator::global()->generate64(), 16);
    while (s_quoted.count(id));
    s_quoted.emplace(id, text);
    return id;
}

std::optional<QString> MessageProtocol::takeQuotedContent(const QString &identity)
{
    std::lock_guard lock(s_quotedMutex);
    const auto it = s_quoted.find(identity);
    if (it == s_quoted.end())
        return std::nullopt;
    QString text = std::move(it->second);
    s_quoted.erase(it);
    return text;
}

} // namespace tbv::web
