/*
 * Turns command-line text into a mail account in three steps: parseAddAccount checks the URLs and
 * the security, settleSender fills in name and address from options or by asking, and addAccount
 * builds the records, stores passwords and lists them. Request and result also have flat
 * encodings, so that they can travel to a running instance and back. The first two steps report a
 * refusal through the error pointer, which must not be null; addAccount does so in its result,
 * with exit code 1 for a password not stored and 2 for a duplicate or refused account.
 */
#include "shell/AddAccount.h"

#include "core/AccountSetupRules.h"
#include "models/Controllers.h"
#include "models/PasswordStore.h"
#include "platform/UrlString.h"

#include <QUrl>

namespace tbv::shell {

namespace {
// The literal is split because a hex escape takes in every hex digit after it: unsplit, the
// letters "add" would join the escape.
const QString kMarker = QStringLiteral("\x01" "add-account");
} // namespace

namespace {

// user@host[:port] of a server URL whose scheme is one of two (plain, then TLS from the start).
struct ServerURL {
    QString user, host;
    int port = 0;
    bool tls = false;
};

std::optional<ServerURL> parseServerURL(const QString &text, const QString &plain, const QString &secure,
                                        int plainPort, int securePort, QString *error)
{
    auto fail = [error](const QString &why) {
        *error = why;
        return std::nullopt;
    };
    const UrlString url(text.trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != plain && scheme != secure))
        return fail(QStringLiteral("unsupported %1 URL %2 (use %1://user@host[:port] or %3://...)").arg(plain, text, secure));
    // Split here rather than by UrlString, which drops a port it cannot read instead of refusing it.
    const QString afterScheme = url.toString().mid(url.toString().indexOf(QLatin1String("://")) + 3);
    // Everything up to the first slash, so an '@' or colon in a path is not taken for part of the
    // user or host.
    const QString authority = afterScheme.section(QLatin1Char('/'), 0, 0);
    // The last '@' splits: in a@b@host the user is a@b, since a login name may itself hold one.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString user = at < 0 ? QString() : authority.left(at);
    QString host = authority.mid(at + 1);
    // "user:password@host": a password never comes on a command line (it would be in the process list).
    if (user.contains(QLatin1Char(':')))
        return fail(QStringLiteral("the URL holds a password; give it with --password-stdin instead"));
    ServerURL r;
    // Decoded only now: an '@' or ':' still written as %40 or %3A belongs to the name and must not
    // act as a separator above.
    r.user = UrlString::percentDecoded(user);
    // A bracketed IPv6 host has colons of its own, so there only "]:" announces a port: [::1]:993
    // gives host [::1] and port 993, while [::1] alone has none.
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
        return fail(QStringLiteral("the %1 URL names no host").arg(plain));
    if (r.user.isEmpty())
        return fail(QStringLiteral("the %1 URL names no user (%1://user@host)").arg(plain));
    // A lone trailing slash passes, as nothing follows it.
    if (!afterScheme.section(QLatin1Char('/'), 1).isEmpty())
        return fail(QStringLiteral("the %1 URL has a path; give only %1://user@host[:port]").arg(plain));
    r.tls = scheme == secure;
    r.port = r.tls ? securePort : plainPort;
    if (portGiven) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        // toInt fails on empty text, so "host:" is refused rather than given the default port.
        if (!ok || port < 1 || port > 65535)
            return fail(QStringLiteral("the port must be from 1 to 65535"));
        r.port = port;
    }
    return r;
}

QString securityText(int security)
{
    return security == kSecuritySSL        ? QStringLiteral("TLS from the start")
           : security == kSecurityStartTLS ? QStringLiteral("STARTTLS")
                                           : QStringLiteral("no encryption");
}

// The stored outgoing server for this user, host, port and security, if there is one: a second
// account on the same server sends through the same record.
SMTPServerPtr storedServer(const AddAccountRequest &r)
{
    // All four must match exactly: the same host and user on port 465 instead of 587 is another
    // record. The password plays no part.
    for (const SMTPServerPtr &s : SMTPServersController::sharedController()->servers())
        if (s->serverAddress() == r.smtpHost && s->username() == r.smtpUser && s->serverPort() == r.smtpPort
            && s->secureConnectionType() == r.smtpSecurity)
            return s;
    return nullptr;
}

} // namespace

std::optional<AddAccountRequest> parseAddAccount(const QString &text, const QString &security, QString *error,
                                                 const QString &smtp)
{
    const auto imap = parseServerURL(text, QStringLiteral("imap"), QStringLiteral("imaps"), 143, 993, error);
    if (!imap)
        return std::nullopt;
    AddAccountRequest r;
    r.url = UrlString(text.trimmed()).toString();
    r.user = imap->user;
    r.host = imap->host;
    r.port = imap->port;
    const bool tls = imap->tls;
    const QString s = security.toLower();
    // Without an option the scheme decides: imaps means TLS, imap means STARTTLS. An option may
    // move imap to any of the three, but imaps takes only tls or ssl. The port is already settled
    // from the URL.
    if (s.isEmpty())
        r.security = tls ? kSecuritySSL : kSecurityStartTLS;
    else if (s == QLatin1String("none") && !tls)
        r.security = kSecurityNone;
    else if (s == QLatin1String("starttls") && !tls)
        r.security = kSecurityStartTLS;
    else if (s == QLatin1String("tls") || s == QLatin1String("ssl"))
        r.security = kSecuritySSL;
    else {
        *error = QStringLiteral("--security %1 does not go with %2:// (none, starttls or tls)")
                     .arg(security, tls ? QStringLiteral("imaps") : QStringLiteral("imap"));
        return std::nullopt;
    }
    if (!smtp.isEmpty()) {
        QString why;
        const auto out = parseServerURL(smtp, QStringLiteral("smtp"), QStringLiteral("smtps"), 587, 465, &why);
        if (!out) {
            *error = QStringLiteral("--smtp: %1").arg(why);
            return std::nullopt;
        }
        r.smtpUser = out->user;
        r.smtpHost = out->host;
        r.smtpPort = out->port;
        // Plain smtp follows the incoming side: with --security none it is unencrypted too, with
        // any other choice it uses STARTTLS.
        r.smtpSecurity = out->tls ? kSecuritySSL : r.security == kSecurityNone ? kSecurityNone : kSecurityStartTLS;
    }
    return r;
}

QString defaultAddress(const AddAccountRequest &request)
{
    // User jo on host h gives jo@h; a user a@b is taken as it is.
    return request.user.contains(QLatin1Char('@')) ? request.user : QStringLiteral("%1@%2").arg(request.user, request.host);
}

// A null optional means the option was not given and may be asked for; a present one is final,
// even an empty name. After false the request may be partly filled and is not fit for addAccount.
bool settleSender(AddAccountRequest &request, const std::optional<QString> &name, const std::optional<QString> &address,
                  const QString &defaultName, const AskLine &ask, QString *error)
{
    const QString fallback = defaultAddress(request);
    if (address) {
        request.emailAddress = address->trimmed();
        if (!validateEmailAddress(request.emailAddress)) {
            *error = QStringLiteral("--address: \"%1\" is not an e-mail address (name@example.org)").arg(*address);
            return false;
        }
    }
    if (name)
        request.fullName = name->trimmed();
    if (!ask)
        return true; // the default address, kept empty here

    auto withDefault = [](const QString &question, const QString &value) {
        return value.isEmpty() ? question + QStringLiteral(": ") : QStringLiteral("%1 [%2]: ").arg(question, value);
    };
    auto ended = [error] {
        *error = QStringLiteral("the input ended before the account's sender was given; nothing was added");
        return false;
    };
    if (!name) {
        const std::optional<QString> answer = ask(withDefault(QStringLiteral("Your name, as your recipients see it"), defaultName));
        if (!answer)
            return ended();
        // A blank answer accepts the default, which may itself be empty and leave the account
        // without a name.
        request.fullName = answer->trimmed().isEmpty() ? defaultName : answer->trimmed();
    }
    // Only an address that would be taken is offered.
    const QString offered = validateEmailAddress(fallback) ? fallback : QString();
    QString question = QStringLiteral("Your e-mail address");
    // Ends with a valid address or with the end of the input; a bad answer is quoted in the next
    // question.
    while (!address) {
        const std::optional<QString> answer = ask(withDefault(question, offered));
        if (!answer)
            return ended();
        // With nothing to offer, a blank line cannot mean acceptance, so the same question comes
        // again.
        if (answer->trimmed().isEmpty() && offered.isEmpty())
            continue;
        const QString typed = answer->trimmed().isEmpty() ? offered : answer->trimmed();
        if (validateEmailAddress(typed)) {
            request.emailAddress = typed;
            break;
        }
        question = QStringLiteral("\"%1\" is not an e-mail address (name@example.org). Your e-mail address").arg(typed);
    }
    return true;
}

// The order matters: look for duplicates, write the keychain, list the account, and only then link
// and list the outgoing server. The controller can still refuse the account, and a refusal returns
// before the list of servers is touched.
AddAccountResult addAccount(const AddAccountRequest &request)
{
    MailAccount::Settings s;
    s.name = QStringLiteral("%1@%2").arg(request.user, request.host);
    s.username = request.user;
    s.serverAddress = request.host;
    s.fullName = request.fullName;
    s.emailAddress = request.emailAddress.isEmpty() ? defaultAddress(request) : request.emailAddress;
    s.accountType = kAccountTypeIMAP;
    s.serverPort = request.port;
    s.secureConnectionType = request.security;
    auto controller = MailAccountsController::sharedController();
    // The outgoing server: a stored one that matches, else a new one, listed only once the account is.
    const bool sends = !request.smtpHost.isEmpty();
    SMTPServerPtr server = sends ? storedServer(request) : nullptr;
    const bool newServer = sends && !server;
    if (newServer)
        server = SMTPServer::smtpServerWithUsername(request.smtpUser, std::nullopt, request.smtpHost, request.smtpPort,
                                                    request.smtpSecurity, true, std::nullopt, false);
    // Set before the account is made, because accountWithSettings takes the settings as they are
    // here.
    if (server)
        s.smtpServerID = server->objectID();
    const MailAccountPtr account = MailAccount::accountWithSettings(s, false);
    // New mail shows while the window is open: the session waits in IDLE on the Inbox (a negative
    // interval), and still looks every five minutes should the server stay silent.
    account->setUpdateInboxInterval(-300);
    // Checked before the keychain is written: a duplicate shares the listed account's keychain item.
    for (const MailAccountPtr &listed : controller->accounts())
        if (listed->isEqualToAccount(*account))
            return {2, QStringLiteral("an account for %1 at %2 already exists").arg(request.user, request.host)};
    // Without a keychain, why, and the way that works without one.
    auto notStored = [](const QString &what) {
        const QString why = PasswordStore::shared()->unavailableReason();
        QString message = QStringLiteral("the password could not be stored in the keychain") + what;
        if (!why.isEmpty())
            message += QStringLiteral(" (%1)").arg(why);
        message += QStringLiteral("; nothing was added");
        if (!why.isEmpty())
            message += QStringLiteral(". Without --password-stdin the password is asked for at the first login instead");
        return AddAccountResult{1, message};
    };
    if (!request.password.isEmpty() && !account->setPassword(request.password))
        return notStored(QString());
    // A reused server keeps the password it has; a new one gets the same password as the account.
    if (newServer && !request.password.isEmpty() && !server->setPassword(request.password))
        return notStored(QStringLiteral(" for the outgoing server"));
    ControllerError error;
    controller->addNewAccount(account, &error);
    if (error.code != 0)
        return {2, error.localizedDescription.isEmpty() ? QStringLiteral("the account was refused") : error.localizedDescription};
    if (server) {
        // The link runs both ways: the settings hold the server's ID, and the server gets the
        // account's. That changes a stored server as well, so it is saved below although it is
        // already listed.
        if (const auto id = account->objectID())
            server->addAccountID(*id);
        if (newServer)
            SMTPServersController::sharedController()->addObject(server);
        else
            SMTPServersController::sharedController()->save();
    }
    // What was asked for, as asked (scheme and port), and the security it runs with.
    const bool tls = request.security == kSecuritySSL;
    QString message = QStringLiteral("added %1://%2@%3:%4/ (%5)")
                          .arg(tls ? QStringLiteral("imaps") : QStringLiteral("imap"),
                               QString::fromUtf8(QUrl::toPercentEncoding(request.user)), request.host)
                          .arg(request.port)
                          .arg(securityText(request.security));
    if (server)
        message += QStringLiteral(", sending through %1://%2@%3:%4/ (%5)")
                       .arg(request.smtpSecurity == kSecuritySSL ? QStringLiteral("smtps") : QStringLiteral("smtp"),
                            QString::fromUtf8(QUrl::toPercentEncoding(request.smtpUser)), request.smtpHost)
                       .arg(request.smtpPort)
                       .arg(securityText(request.smtpSecurity));
    // Who it sends as, and where that changes.
    if (s.fullName.isEmpty())
        message += QStringLiteral("; it sends as %1 without a name (change both in Edit > Preferences... > Accounts, "
                                  "or give --name and --address)")
                       .arg(s.emailAddress);
    else
        message += QStringLiteral("; it sends as \"%1\" <%2>").arg(s.fullName, s.emailAddress);
    return {0, message};
}

QStringList encodeAddAccount(const AddAccountRequest &r)
{
    // Order and count are the contract with decodeAddAccount: a new field goes into both, and the
    // 13 checked there rises with it.
    return {kMarker, r.url, r.user, r.host, QString::number(r.port), QString::number(r.security), r.password,
            r.smtpUser, r.smtpHost, QString::number(r.smtpPort), QString::number(r.smtpSecurity), r.fullName, r.emailAddress};
}

std::optional<AddAccountRequest> decodeAddAccount(const QStringList &a)
{
    if (a.size() != 13 || a[0] != kMarker)
        return std::nullopt;
    AddAccountRequest r;
    r.url = a[1];
    r.user = a[2];
    r.host = a[3];
    bool okPort = false, okSecurity = false;
    r.port = a[4].toInt(&okPort);
    r.security = a[5].toInt(&okSecurity);
    r.password = a[6];
    // Checked again, as the numbers arrive as text: a port of "0" or "x" gives no request.
    if (!okPort || !okSecurity || r.port < 1 || r.port > 65535 || r.host.isEmpty() || r.user.isEmpty())
        return std::nullopt;
    r.smtpUser = a[7];
    r.smtpHost = a[8];
    r.smtpPort = a[9].toInt(&okPort);
    r.smtpSecurity = a[10].toInt(&okSecurity);
    // An empty outgoing host means no outgoing server, and then its user, port and security are
    // not judged.
    if (!r.smtpHost.isEmpty() && (!okPort || !okSecurity || r.smtpPort < 1 || r.smtpPort > 65535 || r.smtpUser.isEmpty()))
        return std::nullopt;
    r.fullName = a[11];
    r.emailAddress = a[12];
    // Empty is allowed: addAccount then works out the default address.
    if (!r.emailAddress.isEmpty() && !validateEmailAddress(r.emailAddress))
        return std::nullopt;
    return r;
}

QByteArray encodeResult(const AddAccountResult &result)
{
    // The digits hold no newline, so the first one ends the code, and the message may contain more
    // of them.
    return QByteArray::number(result.exitCode) + '\n' + result.message.toUtf8();
}

AddAccountResult decodeResult(const QByteArray &bytes)
{
    const qsizetype nl = bytes.indexOf('\n');
    bool ok = false;
    const int code = bytes.left(nl).toInt(&ok);
    // A reply without a newline, or with something other than a number before it, counts as no
    // answer; so does an empty one.
    if (nl < 0 || !ok)
        return {1, QStringLiteral("the running instance gave no answer")};
    return {code, QString::fromUtf8(bytes.mid(nl + 1))};
}

} // namespace tbv::shell
