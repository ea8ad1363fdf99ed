#include "shell/AddAccount.h"

#include "models/Controllers.h"
#include "platform/UrlString.h"

#include <QUrl>

namespace tbv::shell {

namespace {
const QString kMarker = QStringLiteral("\x01" "add-account");
} // namespace

std::optional<AddAccountRequest> parseAddAccount(const QString &text, const QString &security, QString *error)
{
    auto fail = [error](const QString &why) {
        *error = why;
        return std::nullopt;
    };
    const UrlString url(text.trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("imap") && scheme != QLatin1String("imaps")))
        return fail(QStringLiteral("unsupported account URL %1 (use imap://user@host[:port] or imaps://...)").arg(text));
    AddAccountRequest r;
    r.url = url.toString();
    // Split here rather than by UrlString, which drops a port it cannot read instead of refusing it.
    const QString afterScheme = url.toString().mid(url.toString().indexOf(QLatin1String("://")) + 3);
    const QString authority = afterScheme.section(QLatin1Char('/'), 0, 0);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString user = at < 0 ? QString() : authority.left(at);
    QString host = authority.mid(at + 1);
    // "user:password@host": a password never comes on a command line (it would be in the process list).
    if (user.contains(QLatin1Char(':')))
        return fail(QStringLiteral("the URL holds a password; give it with --password-stdin instead"));
    r.user = UrlString::percentDecoded(user);
    const bool portGiven = host.startsWith(QLatin1Char('[')) ? host.contains(QLatin1String("]:"))
                                                              : host.contains(QLatin1Char(':'));
    QString portText;
    if (portGiven) {
        const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
        portText = host.mid(colon + 1);
        host = host.left(colon);
    }
    r.host = host;
    if (r.host.isEmpty())
        return fail(QStringLiteral("the URL names no host"));
    if (r.user.isEmpty())
        return fail(QStringLiteral("the URL names no user (imap://user@host)"));
    if (!afterScheme.section(QLatin1Char('/'), 1).isEmpty())
        return fail(QStringLiteral("the URL has a path; give only imap://user@host[:port]"));
    const bool tls = scheme == QLatin1String("imaps");
    r.port = tls ? 993 : 143;
    if (portGiven) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return fail(QStringLiteral("the port must be from 1 to 65535"));
        r.port = port;
    }
    const QString s = security.toLower();
    if (s.isEmpty())
        r.security = tls ? kSecuritySSL : kSecurityStartTLS;
    else if (s == QLatin1String("none") && !tls)
        r.security = kSecurityNone;
    else if (s == QLatin1String("starttls") && !tls)
        r.security = kSecurityStartTLS;
    else if (s == QLatin1String("tls") || s == QLatin1String("ssl"))
        r.security = kSecuritySSL;
    else
        return fail(QStringLiteral("--security %1 does not go with %2:// (none, starttls or tls)").arg(security, scheme));
    return r;
}

AddAccountResult addAccount(const AddAccountRequest &request)
{
    MailAccount::Settings s;
    s.name = QStringLiteral("%1@%2").arg(request.user, request.host);
    s.username = request.user;
    s.serverAddress = request.host;
    s.emailAddress = request.user.contains(QLatin1Char('@')) ? request.user : s.name;
    s.accountType = kAccountTypeIMAP;
    s.serverPort = request.port;
    s.secureConnectionType = request.security;
    auto controller = MailAccountsController::sharedController();
    const MailAccountPtr account = MailAccount::accountWithSettings(s, false);
    // New mail shows while the window is open: the session waits in IDLE on the Inbox (a negative
    // interval), and still looks every five minutes should the server stay silent.
    account->setUpdateInboxInterval(-300);
    // Checked before the keychain is written: a duplicate shares the listed account's keychain item.
    for (const MailAccountPtr &listed : controller->accounts())
        if (listed->isEqualToAccount(*account))
            return {2, QStringLiteral("an account for %1 at %2 already exists").arg(request.user, request.host)};
    if (!request.password.isEmpty() && !account->setPassword(request.password))
        return {1, QStringLiteral("the password could not be stored in the keychain; nothing was added")};
    ControllerError error;
    controller->addNewAccount(account, &error);
    if (error.code != 0)
        return {2, error.localizedDescription.isEmpty() ? QStringLiteral("the account was refused") : error.localizedDescription};
    // What was asked for, as asked (scheme and port), and the security it runs with.
    const bool tls = request.security == kSecuritySSL;
    const QString security = tls ? QStringLiteral("TLS from the start")
                             : request.security == kSecurityStartTLS ? QStringLiteral("STARTTLS")
                                                                       : QStringLiteral("no encryption");
    return {0, QStringLiteral("added %1://%2@%3:%4/ (%5)")
                   .arg(tls ? QStringLiteral("imaps") : QStringLiteral("imap"),
                        QString::fromUtf8(QUrl::toPercentEncoding(request.user)), request.host)
                   .arg(request.port)
                   .arg(security)};
}

QStringList encodeAddAccount(const AddAccountRequest &r)
{
    return {kMarker, r.url, r.user, r.host, QString::number(r.port), QString::number(r.security), r.password};
}

std::optional<AddAccountRequest> decodeAddAccount(const QStringList &a)
{
    if (a.size() != 7 || a[0] != kMarker)
        return std::nullopt;
    AddAccountRequest r;
    r.url = a[1];
    r.user = a[2];
    r.host = a[3];
    bool okPort = false, okSecurity = false;
    r.port = a[4].toInt(&okPort);
    r.security = a[5].toInt(&okSecurity);
    r.password = a[6];
    if (!okPort || !okSecurity || r.port < 1 || r.port > 65535 || r.host.isEmpty() || r.user.isEmpty())
        return std::nullopt;
    return r;
}

QByteArray encodeResult(const AddAccountResult &result)
{
    return QByteArray::number(result.exitCode) + '\n' + result.message.toUtf8();
}

AddAccountResult decodeResult(const QByteArray &bytes)
{
    const qsizetype nl = bytes.indexOf('\n');
    bool ok = false;
    const int code = bytes.left(nl).toInt(&ok);
    if (nl < 0 || !ok)
        return {1, QStringLiteral("the running instance gave no answer")};
    return {code, QString::fromUtf8(bytes.mid(nl + 1))};
}

} // namespace tbv::shell
