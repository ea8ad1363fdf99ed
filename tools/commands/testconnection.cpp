// tbvtool testconnection: which kinds of connection a server offers, as the account settings test
// them, headless.
//   testconnection --data DIR (--imap|--pop|--smtp) HOST[:PORT] --user U [--ca FILE]
// Prints one line per kind (SSL, unsecure, TLS: the port or "no") and, for IMAP and POP, whether the
// login succeeded; exit 0 when some kind reached the server, 1 when none did.
#include "tools/tbvtool.h"
#include "tools/support/SharedTool.h"

#include "core/SessionCommands.h"
#include "models/PasswordStore.h"
#include "sessions/SharedSession.h"

#include <QTextStream>

using namespace tbv;
using namespace tbvtool;

namespace {

const char *const kSynopsis = "--data DIR (--imap|--pop|--smtp) HOST[:PORT] --user U [--ca FILE]";
const char *const kHelp =
    "  Tries SSL, an unencrypted connection and STARTTLS on the server (PORT: the plain port; the\n"
    "  protocol's own ports when left out). Unencrypted attempts read the greeting and capabilities\n"
    "  only; the password (TBV_PASSWORD_<USER>, TBV_PASSWORD, else the keychain) is sent only over TLS\n"
    "  whose certificate is valid or pinned in DIR. --ca FILE trusts that certificate authority too.\n"
    "  Prints \"SSL: PORT|no\", \"unsecure: PORT|no\", \"TLS: PORT|no\" and, for IMAP and POP,\n"
    "  \"login: yes|no\"; exit 0 when any kind reached the server, 1 when none did.\n";

QString text(const QVariant &v)
{
    return v.typeId() == QMetaType::Bool ? (v.toBool() ? QStringLiteral("yes") : QStringLiteral("no")) : v.toString();
}

int testConnection(const QStringList &args)
{
    const QString command = QStringLiteral("testconnection");
    QString data, ca, user, server;
    int protocol = -1;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        int kind = a == QLatin1String("--imap") ? 0 : a == QLatin1String("--pop") ? 1 : a == QLatin1String("--smtp") ? 5 : -1;
        QString *target = a == QLatin1String("--data") ? &data : a == QLatin1String("--ca") ? &ca
                        : a == QLatin1String("--user") ? &user : kind >= 0 ? &server : nullptr;
        if (!target)
            return usageError(command, QStringLiteral("unknown argument \"%1\"").arg(a));
        if (++i >= args.size())
            return usageError(command, a + QStringLiteral(" needs a value"));
        if (kind >= 0) {
            if (protocol >= 0)
                return usageError(command, QStringLiteral("name one of --imap, --pop and --smtp"));
            protocol = kind;
        }
        *target = args[i];
    }
    if (protocol < 0)
        return usageError(command, QStringLiteral("--imap, --pop or --smtp HOST[:PORT] is required"));
    QString host = server;
    int port = 0;
    if (const qsizetype colon = server.lastIndexOf(u':'); colon > 0 && !server.contains(u']')) {
        bool ok = false;
        port = server.mid(colon + 1).toInt(&ok);
        if (!ok || port <= 0 || port > 65535)
            return usageError(command, QStringLiteral("\"%1\" is not a port").arg(server.mid(colon + 1)));
        host = server.left(colon);
    }
    if (host.isEmpty() || host.startsWith(u'-'))
        return usageError(command, QStringLiteral("a host name is required"));
    QTextStream err(stderr);
    try {
        SharedToolEnvironment environment(data, ca);
        QString password;
        if (!user.isEmpty()) {
            const PasswordStore::ReadResult read = PasswordStore::shared()->readPassword(host, user);
            if (read.status == PasswordStore::Status::Ok)
                password = read.password;
            else
                err << "tbvtool testconnection: no password (" << read.error << "); the login is not tried\n";
        }
        sessions::TaskCommandRef c =
            sessions::SharedSession::testConnection(protocol, host, port, user, password, [](TaskCommand *) {});
        if (!c)
            throw SharedToolFailure{QStringLiteral("the shared session cannot start")};
        waitForCommand(c);
        const QVariantMap r = c->response();
        QTextStream out(stdout);
        for (const char *key : {"SSL", "unsecure", "TLS"})
            out << key << ": " << text(r.value(QLatin1String(key))) << "\n";
        if (r.contains(QStringLiteral("validAuthentication")))
            out << "login: " << text(r.value(QStringLiteral("validAuthentication"))) << "\n";
        if (r.value(QStringLiteral("untrustedCertificate")).toBool())
            out << "certificate: not trusted (no password was sent)\n";
        const bool reached = r.value(QStringLiteral("SSL")).toInt() > 0 || r.value(QStringLiteral("unsecure")).toInt() > 0;
        return reached ? kExitOk : kExitFailed;
    } catch (const SharedToolFailure &failure) {
        err << "tbvtool testconnection: " << failure.text << "\n";
        return kExitFailed;
    }
}

ToolCommand testConnectionCommand("testconnection", kSynopsis, kHelp, testConnection);

} // namespace
