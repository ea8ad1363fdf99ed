#pragma once
// `tamblevor-mail --add-account imap[s]://user@host[:port] [--smtp smtp[s]://user@host[:port]]`: checks
// the URLs, and adds the IMAP account (and the outgoing server it sends through) in the one process
// that owns the user defaults (this one, or the running instance the request is forwarded to), with
// the password in the keychain for both. A refusal stores nothing.
#include "models/MailAccount.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tbv::shell {

struct AddAccountRequest {
    QString url;        // as given
    QString user, host;
    int port = 0;
    int security = kSecurityStartTLS;
    QString password;   // empty: asked for at the first login
    // The outgoing server; smtpHost empty: none given.
    QString smtpUser, smtpHost;
    int smtpPort = 0;
    int smtpSecurity = kSecurityStartTLS;
};

struct AddAccountResult {
    int exitCode = 0;   // 0 added, 2 refused, 1 could not be done
    QString message;
};

// security: "", "none", "starttls" or "tls". Refuses (exit 2) a URL without host or user, a port
// outside 1..65535, a password inside the URL, a scheme other than imap/imaps, and "none" with imaps.
// smtp, when given, follows the same rules with smtp/smtps (default ports 587 and 465); its security
// is its scheme's, or none with smtp:// when security is "none".
std::optional<AddAccountRequest> parseAddAccount(const QString &url, const QString &security, QString *error,
                                                 const QString &smtp = QString());

// Adds the account through the account list (the caller owns the user defaults); a duplicate
// (same user at the same server) is refused before anything is written.
AddAccountResult addAccount(const AddAccountRequest &request);

// The request as instance-socket arguments, and back. The first argument marks it, so that it is
// never taken for a file or URL to open.
QStringList encodeAddAccount(const AddAccountRequest &request);
std::optional<AddAccountRequest> decodeAddAccount(const QStringList &arguments);
QByteArray encodeResult(const AddAccountResult &result);
AddAccountResult decodeResult(const QByteArray &bytes);

} // namespace tbv::shell
