// tbvtool accounts: the configured accounts and outgoing servers as the model reads them from the
// user defaults (from a copy: listing never changes the stored lists).
#include "tools/tbvtool.h"
#include "tools/support/ToolArguments.h"

#include "app/CompositionRoot.h"
#include "models/Controllers.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

namespace {

QString securityText(int type)
{
    switch (type) {
    case tbv::kSecurityNone: return QStringLiteral("none");
    case tbv::kSecurityStartTLS: return QStringLiteral("STARTTLS");
    case tbv::kSecuritySSL: return QStringLiteral("SSL");
    default: return QStringLiteral("try SSL");
    }
}

// The server as the user names it (imaps://user@host:port/, the form --add-account and --smtp
// take): TLS from the start is the scheme's "s", a port only when it is not the scheme's own.
QString serverURL(const char *scheme, int defaultPort, int sslPort, const QString &user, const QString &host, int port,
                  int security)
{
    const bool ssl = security == tbv::kSecuritySSL;
    QString url = QLatin1String(scheme) + (ssl ? QStringLiteral("s://") : QStringLiteral("://"));
    if (!user.isEmpty())
        url += QString::fromUtf8(QUrl::toPercentEncoding(user)) + u'@';
    url += host.contains(u':') ? u'[' + host + u']' : host;
    if (port > 0 && port != (ssl ? sslPort : defaultPort))
        url += u':' + QString::number(port);
    return url + u'/';
}

int accounts(const QStringList &args)
{
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--data"}}))
        return tbvtool::usageError(QStringLiteral("accounts"), a.error());
    if (!a.plain().isEmpty())
        return tbvtool::usageError(QStringLiteral("accounts"), QStringLiteral("takes no arguments, not \"%1\"").arg(a.plain().first()));
    // The records are read from the file as they are; one that cannot be read is named, never
    // listed as no accounts.
    QVariantMap stored;
    QString error;
    if (!tbvtool::readStoredDefaults(tbvtool::dataPlace(a.value(QStringLiteral("--data"))), &stored, &error)) {
        QTextStream(stderr) << "tbvtool accounts: " << error << "\n";
        return 1;
    }
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("defaults.plist"));
    QFile::copy(tbvtool::dataPlace(a.value(QStringLiteral("--data"))).defaultsFile, copy);
    tbv::UserDefaults defaults(copy);
    // Only the records' defaults: listing starts no session and opens no database.
    tbv::app::RootOptions options;
    options.startStoredAccounts = false; // a login only where the command needs one
    options.defaults = &defaults;
    options.openDatabases = false;
    options.lastLayer = tbv::app::Layer::Platform;
    tbv::app::CompositionRoot root(options);
    if (!root.start()) {
        QTextStream(stderr) << "tbvtool accounts: " << root.error() << "\n";
        return 1;
    }

    QTextStream out(stdout);
    out << "Accounts:\n";
    for (const tbv::MailAccountPtr &a : tbv::MailAccountsController::sharedController()->accounts()) {
        const bool remote = a->accountType() == tbv::kAccountTypeIMAP || a->accountType() == tbv::kAccountTypePOP;
        const bool imap = a->accountType() == tbv::kAccountTypeIMAP;
        out << "  " << a->accountID() << "  " << a->accountTypeString() << "  \"" << a->name() << "\"  "
            << (remote ? serverURL(imap ? "imap" : "pop", imap ? 143 : 110, imap ? 993 : 995, a->username(),
                                   a->serverAddress(), a->serverPort(), a->secureConnectionType())
                       : a->urlString())
            << "  " << (remote ? securityText(a->secureConnectionType()) : QStringLiteral("-"))
            << (a->active() ? "" : ", inactive") << "\n";
    }
    out << "Outgoing servers:\n";
    for (const tbv::SMTPServerPtr &s : tbv::SMTPServersController::sharedController()->servers())
        out << "  " << s->objectID().value_or(0) << "  "
            << serverURL("smtp", 587, 465, s->username(), s->serverAddress(), s->serverPort(), s->secureConnectionType())
            << "  " << securityText(s->secureConnectionType()) << (s->useAuthentication() ? ", authenticated" : "") << "\n";
    return 0;
}

tbvtool::ToolCommand command("accounts", "[--data DIR]",
                             "Lists the configured accounts (id, type, name, URL, security) and outgoing servers (id,\n"
                             "URL, security) as the application reads them from the user defaults; a server's URL is\n"
                             "the one --add-account and --smtp take, imaps://USER@HOST:PORT/.\n"
                             "\n"
                             "  --data DIR   the account records of DIR/defaults.plist instead of the application's own\n"
                             "\n"
                             "Exit status: 0 done; 1 the data folder is not there, or its settings file cannot be read\n"
                             "(it is named with the reason and left as it is); 2 a wrong command line.\n",
                             accounts);

} // namespace
