/*
 * Turns text typed into account fields, and the reply of a server test, into yes-or-no answers,
 * ports and lookup keys. The address checks scan or split the text and refuse it at the first part
 * that breaks a rule. Port 0 stands for "not chosen": parsePort returns it for an empty field, and
 * the refresh functions replace it with a default. Nothing is kept between calls, so they can be
 * made in any order.
 */
#include "core/AccountSetupRules.h"

#include "core/AccountTypes.h"

#include <QStringList>

namespace tbv {

namespace {

// Skips white space at i; returns the text up to `stop` (or the end) and leaves i on the stop.
QString scanUpTo(const QString &text, qsizetype &i, QChar stop)
{
    // When the stop is missing, i ends at text.size(), which is how the caller tells "not found"
    // from "found".
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    while (i < text.size() && text.at(i) != stop)
        ++i;
    return text.mid(start, i - start).trimmed();
}

// Upper case is refused here, so the caller must lower-case the host first.
bool isLabelCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
}

bool isDottedQuad(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        // isDigit() also accepts the digits of other scripts, hence the extra ASCII test.
        for (QChar c : part)
            if (!c.isDigit() || c.unicode() > 127)
                return false;
    }
    return true;
}

bool isIPv6Literal(const QString &text)
{
    // Four characters is the shortest form, "[::]". This checks the shape and the characters, not
    // the grouping of the address.
    if (text.size() < 4 || !text.startsWith(QLatin1Char('[')) || !text.endsWith(QLatin1Char(']')))
        return false;
    const QString inner = text.mid(1, text.size() - 2);
    if (inner.count(QLatin1Char(':')) < 2)
        return false;
    for (QChar c : inner)
        if (!(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':' || c == u'.'))
            return false;
    return true;
}

} // namespace

bool validateEmailAddress(const QString &text)
{
    if (text.isEmpty())
        return false;
    qsizetype i = 0;
    const QString local = scanUpTo(text, i, QLatin1Char('@'));
    if (i >= text.size())
        return false;
    ++i; // the "@"
    const QString label = scanUpTo(text, i, QLatin1Char('.'));
    if (i >= text.size())
        return false;
    ++i; // the "."
    return !local.isEmpty() && !label.isEmpty() && !text.mid(i).trimmed().isEmpty();
}

bool validateServerAddress(const QString &text)
{
    if (text.isEmpty())
        return false;
    // Must come before the label checks, which would refuse the brackets and colons.
    if (isIPv6Literal(text))
        return true;
    const QString host = text.toLower();
    bool allNumeric = true;
    for (QChar c : host)
        if (!(c.isDigit() && c.unicode() < 128) && c != u'.')
            allNumeric = false;
    // Digits and dots alone are never taken as a name, so "10.0.1" is refused instead of passing
    // as three labels.
    if (allNumeric)
        return isDottedQuad(host);
    const QStringList labels = host.split(QLatin1Char('.'));
    // A name of one label ("localhost", a host of the local network) or more; a trailing dot (the
    // root) is allowed after a name of two labels or more.
    if (labels.first().isEmpty() || (labels.size() == 2 && labels.at(1).isEmpty()))
        return false;
    // An empty label passes in the last place alone: "mail.example." splits into "mail", "example"
    // and "", while "mail..example" is refused.
    for (qsizetype n = 0; n < labels.size(); ++n) {
        const QString &label = labels.at(n);
        if (label.isEmpty() && n != labels.size() - 1)
            return false;
        if (label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return false;
        for (QChar c : label)
            if (!isLabelCharacter(c))
                return false;
    }
    // The length counts the dots, a trailing one included.
    return host.size() <= 253;
}

std::optional<int> parsePort(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    // A typed "0" is refused by the range test, so a result of 0 always means that the field was
    // empty.
    bool ok = false;
    const int port = t.toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

int defaultIncomingPort(int accountType, int secureConnectionType)
{
    const bool ssl = secureConnectionType == kSecuritySSL;
    if (accountType == kAccountTypeIMAP)
        return ssl ? 993 : 143;
    if (accountType == kAccountTypePOP)
        return ssl ? 995 : 110;
    // Account types other than IMAP and POP get 110 whatever the security.
    return 110;
}

int defaultOutgoingPort(int secureConnectionType)
{
    return secureConnectionType == kSecuritySSL ? 465 : 25;
}

int refreshedIncomingPort(int currentPort, int accountType, int secureConnectionType)
{
    // A standard port counts as not chosen, even if it was typed: 143 becomes 995 on a change to
    // POP with SSL, while 1143 stays.
    switch (currentPort) {
    case 0: case 143: case 993: case 110: case 995:
        return defaultIncomingPort(accountType, secureConnectionType);
    default:
        return currentPort;
    }
}

int refreshedOutgoingPort(int currentPort, int secureConnectionType)
{
    // 587 is not in this list, so it survives a change of security.
    return currentPort == 0 || currentPort == 25 || currentPort == 465 ? defaultOutgoingPort(secureConnectionType)
                                                                        : currentPort;
}

DiscoveredConnection chooseDiscoveredConnection(const QVariantMap &response)
{
    DiscoveredConnection found;
    found.untrustedCertificate = response.value(QStringLiteral("untrustedCertificate")).toBool();
    // A missing key reads as 0, which the tests below treat as no answer on that kind of
    // connection.
    const int ssl = response.value(QStringLiteral("SSL")).toInt();
    const int tls = response.value(QStringLiteral("TLS")).toInt();
    const int plain = response.value(QStringLiteral("unsecure")).toInt();
    if (ssl > 0) {
        found.secureConnectionType = kSecuritySSL;
        found.port = ssl;
    } else if (tls > 0) {
        found.secureConnectionType = kSecurityStartTLS;
        found.port = tls;
    } else if (plain > 0) {
        // The type and port stay 0 here, so a caller that looks at those two alone sees nothing
        // usable.
        found.plainOnly = true;
        found.plainPort = plain;
    }
    return found;
}

ProviderLookup providerLookupForAddress(const QString &emailText)
{
    ProviderLookup lookup;
    lookup.address = emailText.trimmed().toLower();
    const qsizetype at = lookup.address.indexOf(QLatin1Char('@'));
    if (at < 0) {
        lookup.localPart = lookup.address;
        return lookup;
    }
    lookup.localPart = lookup.address.left(at);
    const qsizetype bracket = lookup.address.indexOf(QLatin1Char('['), at);
    lookup.domainKey = lookup.address.mid(at, bracket < 0 ? -1 : bracket - at);
    return lookup;
}

QString guessOutgoingServer(const QString &incomingServer)
{
    // Skipping 3 characters keeps the dot: "pop.example.org" becomes "mail" plus ".example.org".
    if (incomingServer.startsWith(QLatin1String("pop.")))
        return QStringLiteral("mail") + incomingServer.mid(3);
    if (incomingServer.startsWith(QLatin1String("imap.")))
        return QStringLiteral("mail") + incomingServer.mid(4);
    return incomingServer;
}

} // namespace tbv
