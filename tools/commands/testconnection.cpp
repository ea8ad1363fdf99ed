// tbvtool testconnection: which kinds of connection a server offers, as the account settings test
// them, headless.
//   testconnection --data DIR (--imap|--pop|--smtp) HOST[:PORT] --user U [--ca FILE]
// Prints one line per kind (SSL, unsecure, TLS: the port or "no") and, for IMAP and POP, whether the
// login succeeded; exit 0 when some kind reached the server, 1 when none did.
#include "tools/tbvtool.h"
#include "tools/support/SharedTool.h"
#include "tools/support/ToolArguments.h"

#include "core/SessionCommands.h"
#include "models/PasswordStore.h"
#include "sessions/SharedSession.h"

#include <QTextStream>

using namespace tbv;
using namespace tbvtool;

namespace {

// Turns a command line into one connection test and prints its answer. testConnection accepts
// exactly one server option, splits host and port, and looks up a password if a user was named. It
// then starts the test through the shared session and waits for the command to finish before
// reading its response map. The tool environment must exist before the password store and the
// session are used. Failures after that point are thrown as SharedToolFailure and end in one
// handler, while mistakes on the command line return earlier as usage errors.
const char *const kSynopsis = "[--data DIR] (--imap|--pop|--smtp) HOST[:PORT] --user U [--ca FILE]";
// The labels quoted in this text are the response keys, which testConnection prints unchanged, so
// a renamed key has to change in both places.
const char *const kHelp =
    "Tries TLS from the start, an unencrypted connection and STARTTLS on a server, as the account\n"
    "settings test them, and prints \"SSL: PORT|no\", \"unsecure: PORT|no\", \"TLS: PORT|no\" and, for\n"
    "IMAP and POP, \"login: yes|no\". Unencrypted attempts read the greeting and capabilities only.\n"
    "\n"
    "  --imap HOST[:PORT]  an IMAP server (give one of --imap, --pop and --smtp); PORT is the plain\n"
    "                      port, the protocol's own ports when left out\n"
    "  --pop HOST[:PORT]   a POP3 server\n"
    "  --smtp HOST[:PORT]  an outgoing (SMTP) server\n"
    "  --user U            log in as U (the password from TBV_PASSWORD_<USER>, TBV_PASSWORD, else the\n"
    "                      keychain); it is sent only over TLS whose certificate is valid or pinned in DIR\n"
    "  --data DIR          the data folder (its pinned certificates; default: the application's own)\n"
    "  --ca FILE           also trust the certificate authorities of this PEM file\n"
    "\n"
    "Exit status: 0 some kind reached the server; 1 none did (why on standard error); 2 a wrong command\n"
    "line.\n";

// Response values are either a boolean or something printable: false becomes "no", while a port
// such as 993 is printed as its digits.
QString text(const QVariant &v)
{
    return v.typeId() == QMetaType::Bool ? (v.toBool() ? QStringLiteral("yes") : QStringLiteral("no")) : v.toString();
}

int testConnection(const QStringList &args)
{
    const QString command = QStringLiteral("testconnection");
    ToolArguments a;
    if (!a.parse(args, {{"--data"}, {"--ca"}, {"--user"}, {"--imap"}, {"--pop"}, {"--smtp"}}))
        return usageError(command, a.error());
    if (!a.plain().isEmpty())
        return usageError(command, QStringLiteral("unexpected argument \"%1\"").arg(a.plain().first()));
    const QString data = a.value(QStringLiteral("--data")), ca = a.value(QStringLiteral("--ca")),
                  user = a.value(QStringLiteral("--user"));
    QString server;
    // Stays -1 until a server option is found, since 0 is a valid kind.
    int protocol = -1;
    // The numbers are passed on unchanged as the protocol argument of the shared session's test,
    // so they must agree with what it expects.
    for (const auto &[option, kind] : {std::pair{"--imap", 0}, std::pair{"--pop", 1}, std::pair{"--smtp", 5}}) {
        if (!a.has(QLatin1String(option)))
            continue;
        // Two cases are caught: a second, different option finds protocol already set, and the
        // same option given twice has more than one value.
        if (protocol >= 0 || a.values(QLatin1String(option)).size() > 1)
            return usageError(command, QStringLiteral("name one of --imap, --pop and --smtp"));
        protocol = kind;
        server = a.value(QLatin1String(option));
    }
    if (protocol < 0)
        return usageError(command, QStringLiteral("--imap, --pop or --smtp HOST[:PORT] is required"));
    QString host = server;
    // Zero stands for a port left out, which is why an explicit port of 0 is refused below.
    int port = 0;
    // "mail.example.org:993" is cut at its last colon into the host and port 993. A name without a
    // colon is kept whole.
    if (const qsizetype colon = server.lastIndexOf(u':'); colon > 0 && !server.contains(u']')) {
        bool ok = false;
        port = server.mid(colon + 1).toInt(&ok);
        // Text after the colon must be a number from 1 to 65535; "host:" fails too, because an
        // empty string does not convert.
        if (!ok || port <= 0 || port > 65535)
            return usageError(command, QStringLiteral("\"%1\" is not a port").arg(server.mid(colon + 1)));
        host = server.left(colon);
    }
    // The dash test catches an option name standing where the host belongs.
    if (host.isEmpty() || host.startsWith(u'-'))
        return usageError(command, QStringLiteral("a host name is required"));
    // Created outside the try block because the handler at the end writes to it as well.
    QTextStream err(stderr);
    try {
        SharedToolEnvironment environment(dataPlace(data), ca, true); // a folder for the probe's records alone
        QString password;
        if (!user.isEmpty()) {
            const PasswordStore::ReadResult read = PasswordStore::shared()->readPassword(host, user);
            // A missing password is not fatal: the reason is printed and the test goes on with an
            // empty one, so the ports are still reported.
            if (read.status == PasswordStore::Status::Ok)
                password = read.password;
            else
                err << "tbvtool testconnection: no password (" << read.error << "); the login is not tried\n";
        }
        // The callback does nothing because the result is taken from the command itself once the
        // wait is over.
        sessions::TaskCommandRef c =
            sessions::SharedSession::testConnection(protocol, host, port, user, password, [](TaskCommand *) {});
        if (!c)
            throw SharedToolFailure{QStringLiteral("the shared session cannot start")};
        waitForCommand(c);
        const QVariantMap r = c->response();
        QTextStream out(stdout);
        // A fixed list keeps the output order; walking the map would sort TLS before unsecure.
        for (const char *key : {"SSL", "unsecure", "TLS"})
            out << key << ": " << text(r.value(QLatin1String(key))) << "\n";
        // The presence of the key matters here: without it no login line appears, whereas a stored
        // false prints "login: no".
        if (r.contains(QStringLiteral("validAuthentication")))
            out << "login: " << text(r.value(QStringLiteral("validAuthentication"))) << "\n";
        if (r.value(QStringLiteral("untrustedCertificate")).toBool())
            out << "certificate: not trusted (no password was sent)\n";
        if (const QString why = r.value(QStringLiteral("error")).toString(); !why.isEmpty())
            err << "tbvtool testconnection: cannot reach " << why << "\n";
        // A false value converts to 0 and a port to a positive number. Neither the TLS entry nor
        // the login result affects the exit status, so a refused login on a reachable server still
        // exits with 0.
        const bool reached = r.value(QStringLiteral("SSL")).toInt() > 0 || r.value(QStringLiteral("unsecure")).toInt() > 0;
        return reached ? kExitOk : kExitFailed;
    } catch (const SharedToolFailure &failure) {
        err << "tbvtool testconnection: " << failure.text << "\n";
        return kExitFailed;
    }
}

// Makes the handler reachable under its name; the object is built during static initialisation.
ToolCommand testConnectionCommand("testconnection", kSynopsis, kHelp, testConnection);

} // namespace
