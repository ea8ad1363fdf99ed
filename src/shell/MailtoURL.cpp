#include "shell/MailtoURL.h"

#include <QByteArray>
#include <QUrl>

namespace tbv::shell {

namespace {

// Percent escapes are UTF-8 (RFC 6068 section 2); anything a program pastes in as it stands is kept.
QString decode(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

bool hasControl(const QString &text, bool allowLineBreaks)
{
    for (QChar c : text) {
        if (allowLineBreaks && (c == u'\r' || c == u'\n'))
            continue;
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

void addAddresses(QStringList &into, const QString &encoded)
{
    // Commas separate addresses; a comma inside an address is written %2C, so split before decoding.
    for (const QString &part : encoded.split(u',', Qt::SkipEmptyParts)) {
        const QString address = decode(part).trimmed();
        if (!address.isEmpty() && !hasControl(address, false))
            into << address;
    }
}

} // namespace

std::optional<MailtoFields> parseMailto(const QString &url)
{
    if (url.size() > kMaxMailtoLength)
        return std::nullopt;
    const QString text = url.trimmed();
    if (!text.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        return std::nullopt;
    QString rest = text.mid(7);
    const int fragment = rest.indexOf(u'#');
    if (fragment >= 0)
        rest.truncate(fragment);

    MailtoFields fields;
    const int query = rest.indexOf(u'?');
    addAddresses(fields.to, query >= 0 ? rest.left(query) : rest);
    if (query < 0)
        return fields;

    for (const QString &pair : rest.mid(query + 1).split(u'&', Qt::SkipEmptyParts)) {
        const int eq = pair.indexOf(u'=');
        const QString name = decode(eq >= 0 ? pair.left(eq) : pair).trimmed().toLower();
        const QString value = eq >= 0 ? pair.mid(eq + 1) : QString();
        if (name == QLatin1String("to"))
            addAddresses(fields.to, value);
        else if (name == QLatin1String("cc"))
            addAddresses(fields.cc, value);
        else if (name == QLatin1String("bcc"))
            addAddresses(fields.bcc, value);
        else if (name == QLatin1String("subject")) {
            // A header line cannot hold line breaks: they become blanks.
            QString subject = decode(value);
            subject.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
            if (!hasControl(subject, false))
                fields.subject = subject;
        } else if (name == QLatin1String("body")) {
            const QString body = decode(value);
            if (!hasControl(body, true))
                fields.body = body;
        }
        // Other headers (from, in-reply-to, ...) do not act when another program hands them in.
    }
    return fields;
}

} // namespace tbv::shell
