#pragma once
// `tamblevor-mail --add-account imap[s]://user@host[:port] [--smtp smtp[s]://user@host[:port]]`: checks
// the URLs, and adds the IMAP account (and the outgoing server it sends through) in the one process
// that owns the user defaults (this one, or the running instance the request is forwarded to), with
// the password in the keychain for both. A refusal stores nothing.
#include "models/MailAccount.h"

#include <QString>
#include <QStringList>

#include <functional>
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
    // Who the account sends as; an empty address is the default one (defaultAddress).
    QString fullName, emailAddress;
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

// The address an account sends from when none was given: the user name when it is an address,
// else USER@HOST.
QString defaultAddress(const AddAccountRequest &request);

// Asks one question on the terminal; the answer without its line end, or nullopt at the end of input.
using AskLine = std::function<std::optional<QString>(const QString &question)>;

// Who the new account sends as. A given name or address is taken (an address that is none is
// refused). What is missing is asked through `ask` when set (a terminal): the default in brackets,
// Enter takes it, and an answer that is no address is asked again. Without `ask` the name stays
// empty and the address empty (the default). False with why when refused or when the input ended.
bool settleSender(AddAccountRequest &request, const std::optional<QString> &name, const std::optional<QString> &address,
                  const QString &defaultName, const AskLine &ask, QString *error);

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
