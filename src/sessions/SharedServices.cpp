// The connection test and the news check of the shared session.
//
// The connection test speaks to the server itself over a connection of its own (ProbeConnection),
// so its time-out and its one-address rule bind that connection alone. Plain attempts read the
// greeting and the capabilities and log out; the password goes only over TLS whose certificate
// validated or was pinned by the user.
//
// The news check is off until an https feed address is set. Only https enclosures on the feed's
// own host are read, with a size cap, and an item must carry both version bounds.
#include "sessions/ConnectionTest.h"
#include "sessions/ProbeConnection.h"
#include "sessions/SharedSession.h"

#include "cclient-ext/CClientConversions.h"
#include "core/AccountTypes.h"
#include "core/Log.h"
#include "core/SessionCommands.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QDateTime>
#include <QUrl>
#include <QXmlStreamReader>

#include <optional>

namespace tbv::sessions {

namespace {

// The switches below treat a value other than the IMAP and POP codes as SMTP through their default
// branch, so the two commands check the protocol against these three before calling in.
constexpr int kProtocolIMAP = 0;
constexpr int kProtocolPOP = 1;
constexpr int kProtocolSMTP = 5;
constexpr int kTestTimeout = 20;
constexpr size_t kFeedCap = 1024 * 1024;
constexpr size_t kEnclosureCap = 1024 * 1024;

bool startsWith(const std::string &text, const char *prefix)
{
    // With a start position of 0, rfind can match only at index 0, so a long line is not scanned.
    // The comparison is case-sensitive.
    return text.rfind(prefix, 0) == 0;
}

bool hasLineBreak(const std::string &s)
{
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the string
    // would end before it. NUL has to be refused as well, because it separates the fields of a
    // PLAIN token.
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// --- IMAP ---

bool imapGreeted(ProbeConnection &c)
{
    std::string line;
    return c.readLine(line) && (startsWith(line, "* OK") || startsWith(line, "* PREAUTH"));
}

// Sends a tagged command; true when it ends in OK.
bool imapCommand(ProbeConnection &c, const std::string &tag, const std::string &command)
{
    if (!c.writeLine(tag + " " + command))
        return false;
    std::string line;
    // Untagged lines and replies to other tags are skipped. With tag "t1", the line "t1 OK done"
    // is cut to "OK done" and gives true, while "t1 NO" or "t1 BAD" gives false. A connection that
    // ends first also gives false.
    while (c.readLine(line))
        if (startsWith(line, (tag + " ").c_str()))
            return startsWith(line.substr(tag.size() + 1), "OK");
    return false;
}

// Logs in on a connection that has already been greeted and, where TLS is used, secured. False
// covers a refused login, a lost connection and credentials that cannot be sent, and the caller
// cannot tell these apart.
bool imapLogin(ProbeConnection &c, const std::string &user, const std::string &password)
{
    if (hasLineBreak(user) || hasLineBreak(password))
        return false;
    // SASL PLAIN carries any bytes of user and password, base64-encoded, never quoted into a command.
    const std::string token = QByteArray(std::string(1, '\0').append(user).append(1, '\0').append(password).c_str(),
                                         qsizetype(user.size() + password.size() + 2))
                                  .toBase64()
                                  .toStdString();
    if (!c.writeLine("t2 AUTHENTICATE PLAIN"))
        return false;
    std::string line;
    // The token goes out only in answer to the server's "+" line. A server that refuses the
    // mechanism replies with the tagged line straight away, and the loop then ends without the
    // password having been sent.
    while (c.readLine(line)) {
        if (startsWith(line, "+")) {
            if (!c.writeLine(token))
                return false;
        } else if (startsWith(line, "t2 ")) {
            return startsWith(line.substr(3), "OK");
        }
    }
    return false;
}

// --- POP3 ---

bool popOK(ProbeConnection &c)
{
    std::string line;
    return c.readLine(line) && startsWith(line, "+OK");
}

// Asks for the capabilities only to see whether the server answers; the list itself is read and
// dropped.
bool popCapabilities(ProbeConnection &c)
{
    if (!c.writeLine("CAPA"))
        return false;
    std::string line;
    if (!c.readLine(line))
        return false;
    if (!startsWith(line, "+OK"))
        return true; // a server without CAPA still answered
    // The list ends with a line holding a single dot. Reading up to it leaves the connection ready
    // for the next command, whose reply would otherwise be taken from the rest of the list.
    while (c.readLine(line))
        if (line == ".")
            return true;
    return false;
}

bool popLogin(ProbeConnection &c, const std::string &user, const std::string &password)
{
    if (hasLineBreak(user) || hasLineBreak(password))
        return false;
    // The short-circuit keeps the order: PASS is sent only after the server has accepted USER, and
    // each reply is read before the next command goes out.
    return c.writeLine("USER " + user) && popOK(c) && c.writeLine("PASS " + password) && popOK(c);
}

// --- SMTP ---

// A possibly multi-line reply; true when its code begins with `code`.
bool smtpReply(ProbeConnection &c, char code)
{
    std::string line;
    while (c.readLine(line)) {
        if (line.size() < 3)
            return false;
        // A dash in the fourth place announces more lines: "250-SIZE" is skipped, while "250 HELP"
        // or a bare "250" ends the reply. Only the first digit is compared, so '2' accepts both
        // 220 and 250.
        if (line.size() == 3 || line[3] != '-')
            return line[0] == code;
    }
    return false;
}

bool smtpHello(ProbeConnection &c)
{
    return c.writeLine("EHLO localhost") && smtpReply(c, '2');
}

// The outcome of one connection made in one way. The defaults describe a server that was not
// reached, so attempt() can return early at any step without filling in more.
struct Attempt {
    bool reached = false;
    // Unset differs from false: it means that no login was tried, as for SMTP, a plain connection
    // or an empty password.
    std::optional<bool> loggedIn; // set when a login was made
    bool untrusted = false;       // TLS that neither validated nor was pinned: no password sent
    std::string error;            // why the server was not reached (no connection, no greeting)
};

enum class Kind { SSL, Plain, StartTLS };

// Runs one probe from connecting to logging out, on a connection that lives only for this call.
// The order is fixed: TLS first for SSL, then greeting, STARTTLS where asked for, capabilities,
// the trust check and only then the login.
Attempt attempt(int protocol, Kind kind, const std::string &host, int port, const std::string &user,
                const std::string &password, const ProbeConnector &connect)
{
    Attempt a;
    ProbeConnection c(kTestTimeout);
    // A connector handed in by the caller replaces the real connect; an empty one falls back to
    // it.
    if (!(connect ? connect(c, host, port) : c.connect(host, port))) {
        a.error = c.error().empty() ? "no connection" : c.error();
        return a;
    }
    // On an SSL port the handshake comes before the greeting, since the server sends its first
    // line inside TLS. For StartTLS it follows the server's consent to the command in the switch
    // below.
    if (kind == Kind::SSL && !c.startTls()) {
        a.error = c.error().empty() ? "the TLS handshake failed" : c.error();
        return a;
    }
    switch (protocol) {
    case kProtocolIMAP:
        if (!imapGreeted(c))
            return a;
        if (kind == Kind::StartTLS && !(imapCommand(c, "t0", "STARTTLS") && c.startTls()))
            return a;
        // CAPABILITY is sent in each kind of attempt because it stands first in the expression. A
        // plain attempt counts as reached only when it is answered; with TLS, the greeting and the
        // handshake are enough.
        a.reached = imapCommand(c, "t1", "CAPABILITY") || kind != Kind::Plain;
        break;
    case kProtocolPOP:
        if (!popOK(c))
            return a;
        if (kind == Kind::StartTLS && !(c.writeLine("STLS") && popOK(c) && c.startTls()))
            return a;
        a.reached = popCapabilities(c) || kind != Kind::Plain;
        break;
    default:
        if (!smtpReply(c, '2'))
            return a;
        // A server that greeted but refused EHLO still counts as reached on a plain connection.
        // With SSL or STARTTLS the same refusal leaves the attempt unreached.
        if (!smtpHello(c))
            return kind == Kind::Plain ? Attempt{true, {}, false, {}} : a;
        // EHLO is sent a second time after the handshake because SMTP starts afresh once TLS is
        // up, and what the server announced before no longer holds.
        if (kind == Kind::StartTLS && !(c.writeLine("STARTTLS") && smtpReply(c, '2') && c.startTls() && smtpHello(c)))
            return a;
        a.reached = true;
        break;
    }
    if (!a.reached)
        return a;
    // The trust check must stay ahead of the login branch: as the first arm of this chain, it
    // keeps the password from an unverified server. The attempt still counts as reached.
    if (kind != Kind::Plain && !c.trusted())
        a.untrusted = true;
    else if (kind != Kind::Plain && protocol != kProtocolSMTP && !password.empty())
        a.loggedIn = protocol == kProtocolIMAP ? imapLogin(c, user, password) : popLogin(c, user, password);
    // The goodbye is sent after a failed login too. Its result is ignored, as the outcome is
    // already settled.
    if (protocol == kProtocolIMAP)
        c.writeLine("t9 LOGOUT");
    else if (protocol == kProtocolPOP)
        c.writeLine("QUIT");
    else
        c.writeLine("QUIT");
    return a;
}

} // namespace

namespace {

// SSL on sslPort, then plain on plainPort and, when that answered, STARTTLS there.
QVariantMap testPorts(int protocol, const std::string &host, int sslPort, int plainPort, const std::string &user,
                      const std::string &password, const ProbeConnector &connect)
{
    QVariantMap response;
    std::optional<Attempt> last;
    bool untrusted = false;
    const Attempt ssl = attempt(protocol, Kind::SSL, host, sslPort, user, password, connect);
    // Each of the three entries holds the port that answered or false. answered() relies on this:
    // 993 converts to 993, and false converts to 0.
    response.insert(QStringLiteral("SSL"), ssl.reached ? QVariant(sslPort) : QVariant(false));
    if (ssl.reached)
        last = ssl;
    untrusted |= ssl.untrusted;
    const Attempt plain = attempt(protocol, Kind::Plain, host, plainPort, user, password, connect);
    if (!plain.reached) {
        response.insert(QStringLiteral("unsecure"), false);
        response.insert(QStringLiteral("TLS"), false);
    } else {
        last = plain;
        response.insert(QStringLiteral("unsecure"), plainPort);
        // The STARTTLS attempt opens a connection of its own, and is made only once the plain port
        // has answered.
        const Attempt tls = attempt(protocol, Kind::StartTLS, host, plainPort, user, password, connect);
        response.insert(QStringLiteral("TLS"), tls.reached ? QVariant(plainPort) : QVariant(false));
        if (tls.reached)
            last = tls;
        untrusted |= tls.untrusted;
    }
    if (protocol != kProtocolSMTP)
        response.insert(QStringLiteral("validAuthentication"), last && last->loggedIn.value_or(false));
    // Nothing reached: say why in words (the plain port's reason, else the SSL port's).
    if (!last) {
        // The reason and the port are picked by the same condition, so that they belong together.
        // If the plain connection was refused on 143, the text names 143; if it left no error, the
        // SSL port and its reason are told.
        const Attempt &told = plain.error.empty() ? ssl : plain;
        const int toldPort = plain.error.empty() ? sslPort : plainPort;
        // All three values go into one arg() call, so a percent sign followed by a digit in the
        // server's text is not taken for a placeholder.
        response.insert(QStringLiteral("error"), QStringLiteral("%1 port %2: %3")
                                                     .arg(QString::fromStdString(host), QString::number(toldPort),
                                                          QString::fromStdString(told.error.empty() ? "no answer" : told.error)));
    }
    // One unverified certificate, on either the SSL or the STARTTLS attempt, is enough to set the
    // flag. The key is absent otherwise.
    if (untrusted)
        response.insert(QStringLiteral("untrustedCertificate"), true);
    return response;
}

bool answered(const QVariantMap &response)
{
    for (const char *kind : {"SSL", "TLS", "unsecure"})
        if (response.value(QLatin1String(kind)).toInt() > 0)
            return true;
    return false;
}

} // namespace

// Probes up to two pairs of ports and returns the response of one of them. The pairs are not
// merged: an answer on the typed port ends the test before the standard ports are contacted.
QVariantMap runConnectionTest(int protocol, const std::string &host, int port, const std::string &user,
                           const std::string &password, const ProbeConnector &connect)
{
    const int plainDefault = protocol == kProtocolIMAP ? 143 : protocol == kProtocolPOP ? 110 : 25;
    const int sslDefault = protocol == kProtocolIMAP ? 993 : protocol == kProtocolPOP ? 995 : 465;
    // A port the user chose is tried first, both ways; the standard ports only when it answers
    // neither.
    QVariantMap typed;
    // For SMTP, port 587 is neither 25 nor 465, so it is tried first with SSL, then plain and
    // STARTTLS. A typed 465 is skipped here because the standard pair covers it.
    if (port > 0 && port != plainDefault && port != sslDefault) {
        typed = testPorts(protocol, host, port, port, user, password, connect);
        if (answered(typed))
            return typed;
    }
    QVariantMap standard = testPorts(protocol, host, sslDefault, plainDefault, user, password, connect);
    // Nothing anywhere: the typed port's reason is the one the user needs.
    if (!answered(standard) && typed.contains(QStringLiteral("error")))
        standard.insert(QStringLiteral("error"), typed.value(QStringLiteral("error")));
    return standard;
}

namespace {

// The last line of a possibly multi-line SMTP reply (empty when the connection ended).
std::string smtpReplyLine(ProbeConnection &c)
{
    std::string line;
    // Works like smtpReply() but hands back the text, so that a refusal can be shown to the user.
    // From "250-SIZE" and "250 HELP" it returns "250 HELP".
    while (c.readLine(line))
        if (line.size() < 4 || line[3] != '-')
            return line;
    return {};
}

// The tagged IMAP reply to a command, or empty.
std::string imapTagged(ProbeConnection &c, const std::string &tag)
{
    std::string line;
    while (c.readLine(line))
        if (startsWith(line, (tag + " ").c_str()))
            return line.substr(tag.size() + 1);
    return {};
}

// Builds the token for SASL PLAIN: an empty authorization identity, NUL, user, NUL, password. User
// "ab" with password "c" gives the five bytes 00 61 62 00 63, encoded as "AGFiAGM=".
std::string plainToken(const std::string &user, const std::string &password)
{
    const std::string raw = std::string(1, '\0') + user + std::string(1, '\0') + password;
    // The size is passed along because the data begins with a NUL; read as a C string it would be
    // empty.
    return QByteArray(raw.data(), qsizetype(raw.size())).toBase64().toStdString();
}

// After the greeting (and TLS as set up): the login, or why not. Empty: logged in.
std::string loginAs(int protocol, ProbeConnection &c, const std::string &user, const std::string &password)
{
    // USER and PASS go out as plain lines, where a line break in a value would start a second
    // command. The check stands before the switch and so covers all protocols.
    if (hasLineBreak(user) || hasLineBreak(password))
        return "the user name or password holds a line break";
    std::string line;
    switch (protocol) {
    case kProtocolIMAP: {
        if (!c.writeLine("c2 AUTHENTICATE PLAIN"))
            return c.error();
        while (c.readLine(line)) {
            if (startsWith(line, "+")) {
                if (!c.writeLine(plainToken(user, password)))
                    return c.error();
            } else if (startsWith(line, "c2 ")) {
                // Without the tag the line is the server's own wording, which becomes the reason
                // shown to the user.
                line = line.substr(3);
                return startsWith(line, "OK") ? std::string() : line;
            }
        }
        return "the server closed the connection during the login";
    }
    case kProtocolPOP:
        if (!c.writeLine("USER " + user) || !c.readLine(line))
            return "the server closed the connection during the login";
        // When USER is refused, PASS is not sent and line still holds the refusal. When it is
        // accepted, line is overwritten by the reply to PASS, so the return below judges whichever
        // reply came last.
        if (startsWith(line, "+OK") && (!c.writeLine("PASS " + password) || !c.readLine(line)))
            return "the server closed the connection during the login";
        return startsWith(line, "+OK") ? std::string() : line;
    default:
        // An empty user name means SMTP without authentication, so a server that got through the
        // greeting and EHLO counts as a success.
        if (user.empty())
            return {};
        if (!c.writeLine("AUTH PLAIN " + plainToken(user, password)))
            return c.error();
        line = smtpReplyLine(c);
        // Only 235, the code for a completed authentication, is a success. Another reply, such as
        // a 334 asking for more, is returned as the reason.
        return startsWith(line, "235") ? std::string() : (line.empty() ? "no answer to the login" : line);
    }
}

// Greeting, STARTTLS where set up, and (SMTP) EHLO; empty when all went well, else the server's
// line or what went wrong.
std::string greetAndSecure(int protocol, ProbeConnection &c, bool startTls)
{
    std::string line;
    switch (protocol) {
    case kProtocolIMAP:
        if (!c.readLine(line) || !(startsWith(line, "* OK") || startsWith(line, "* PREAUTH")))
            return line.empty() ? "no greeting" : line;
        if (startTls) {
            if (!c.writeLine("c1 STARTTLS"))
                return c.error();
            // The handshake may start only after the tagged OK; a server that refused would go on
            // speaking plain text.
            if (line = imapTagged(c, "c1"); !startsWith(line, "OK"))
                return line.empty() ? "no answer to STARTTLS" : line;
            if (!c.startTls())
                return c.error();
        }
        return {};
    case kProtocolPOP:
        if (!c.readLine(line) || !startsWith(line, "+OK"))
            return line.empty() ? "no greeting" : line;
        if (startTls) {
            if (!c.writeLine("STLS") || !c.readLine(line) || !startsWith(line, "+OK"))
                return line.empty() ? "no answer to STLS" : line;
            if (!c.startTls())
                return c.error();
        }
        return {};
    default:
        if (line = smtpReplyLine(c); !startsWith(line, "2"))
            return line.empty() ? "no greeting" : line;
        // The assignment inside the condition keeps the reply in line, so the return below can
        // quote it.
        if (!c.writeLine("EHLO localhost") || !startsWith(line = smtpReplyLine(c), "2"))
            return line.empty() ? "no answer to EHLO" : line;
        if (startTls) {
            if (!c.writeLine("STARTTLS") || !startsWith(line = smtpReplyLine(c), "2"))
                return line.empty() ? "no answer to STARTTLS" : line;
            if (!c.startTls())
                return c.error();
            // The session starts over after the handshake, so EHLO has to be repeated before AUTH
            // can be sent.
            if (!c.writeLine("EHLO localhost") || !startsWith(line = smtpReplyLine(c), "2"))
                return line.empty() ? "no answer to EHLO" : line;
        }
        return {};
    }
}

} // namespace

// Tests exactly the settings given, on one connection, where runConnectionTest() searches for
// ports that work. The answer starts as not logged in and changes only at the very end.
QVariantMap runLoginCheck(int protocol, const std::string &host, int port, int security, const std::string &user,
                          const std::string &password, const ProbeConnector &connect)
{
    const bool ssl = security == kSecuritySSL;
    // STARTTLS begins on the plain port, so only SSL selects the other default. For SMTP with no
    // port given, SSL leads to 465 and STARTTLS to 25.
    if (port <= 0)
        port = protocol == kProtocolIMAP ? (ssl ? 993 : 143) : protocol == kProtocolPOP ? (ssl ? 995 : 110) : (ssl ? 465 : 25);
    QVariantMap answer{{kKeyLoggedIn, false}};
    // Captures by reference, so the text names the port after a default was filled in, and entries
    // added to answer before the call are returned with it.
    const auto failed = [&](const std::string &why) {
        answer.insert(kKeyError, QStringLiteral("%1 port %2: %3")
                                     .arg(QString::fromStdString(host), QString::number(port), QString::fromStdString(why)));
        return answer;
    };
    ProbeConnection c(kTestTimeout);
    if (!(connect ? connect(c, host, port) : c.connect(host, port)))
        return failed(c.error().empty() ? "no connection" : c.error());
    if (ssl && !c.startTls())
        return failed(c.error().empty() ? "the TLS handshake failed" : c.error());
    if (const std::string why = greetAndSecure(protocol, c, security == kSecurityStartTLS); !why.empty())
        return failed(why);
    // Nothing secret goes over TLS that neither validated nor was pinned.
    if (security != kSecurityNone && !c.trusted()) {
        // The flag is entered before failed() copies the answer, which lets the caller tell an
        // unverified certificate from other failures.
        answer.insert(kKeyUntrustedCertificate, true);
        return failed("the server's certificate could not be verified");
    }
    if (const std::string why = loginAs(protocol, c, user, password); !why.empty())
        return failed(why);
    c.writeLine(protocol == kProtocolIMAP ? "c9 LOGOUT" : "QUIT");
    answer.insert(kKeyLoggedIn, true);
    return answer;
}

void SharedSession::commandCheckLogin(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    const int protocol = p.value(kKeyProtocol).toInt();
    // A missing protocol parameter converts to 0 and is therefore taken as IMAP; only another
    // number is refused here.
    if (protocol != kProtocolIMAP && protocol != kProtocolPOP && protocol != kProtocolSMTP) {
        command->setErrorMessage(QStringLiteral("unknown protocol %1").arg(protocol));
        return;
    }
    command->setResponse(runLoginCheck(protocol, p.value(kKeyHost).toString().toStdString(), p.value(kKeyPort).toInt(),
                                       p.value(kKeySecurity).toInt(), p.value(kKeyUser).toString().toStdString(),
                                       p.value(kKeyPassword).toString().toStdString()));
}

void SharedSession::commandTestConnection(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    const int protocol = p.value(kKeyProtocol).toInt();
    if (protocol != kProtocolIMAP && protocol != kProtocolPOP && protocol != kProtocolSMTP) {
        command->setErrorMessage(QStringLiteral("unknown protocol %1").arg(protocol));
        return;
    }
    // A server that cannot be reached is not a command error: the reason travels in the response,
    // and setErrorMessage() is kept for an unknown protocol.
    command->setResponse(runConnectionTest(protocol, p.value(kKeyHost).toString().toStdString(), p.value(kKeyPort).toInt(),
                                           p.value(kKeyUser).toString().toStdString(),
                                           p.value(kKeyPassword).toString().toStdString()));
}

// --- news ---

namespace {

// The body may be filled although the request failed, because it is stored before its size is
// checked. Test ok first.
struct HttpsResult {
    bool ok = false;
    QByteArray body;
    QString error;
};

// Fetches one address with a minimal GET. The request is written only after the handshake has
// succeeded and the certificate is trusted. Redirects are not followed: a status other than 200 is
// an error.
HttpsResult httpsGet(const QUrl &url, size_t cap)
{
    HttpsResult r;
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        r.error = QStringLiteral("not an https address");
        return r;
    }
    const int port = url.port(443);
    ProbeConnection c(15);
    if (!c.connect(url.host().toStdString(), port) || !c.startTls() || !c.trusted()) {
        r.error = QString::fromStdString(c.error());
        return r;
    }
    // The encoded form never holds a line break.
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    // An address without path and query leaves an empty target, which would make the request line
    // invalid.
    if (target.isEmpty())
        target = "/";
    // The Host header names the port only when it is not the default, so 8443 is appended and 443
    // is left out.
    const std::string host = url.host().toStdString() + (port == 443 ? std::string() : ":" + std::to_string(port));
    // HTTP/1.0 with Connection: close lets the end of the connection mark the end of the body,
    // which is what readAll() waits for. A chunked body would not be decoded here.
    if (!c.write("GET " + target.toStdString() + " HTTP/1.0\r\nHost: " + host
                 + "\r\nUser-Agent: Tamblevor-Mail\r\nConnection: close\r\n\r\n")) {
        r.error = QStringLiteral("the request could not be sent");
        return r;
    }
    std::string raw;
    // The extra 64 KiB leaves room for the headers. With a cap of 1 MiB, up to 1114112 bytes are
    // accepted at this point.
    if (!c.readAll(raw, cap + 64 * 1024)) {
        r.error = QStringLiteral("the answer was too large or did not end in time");
        return r;
    }
    const size_t split = raw.find("\r\n\r\n");
    if (split == std::string::npos || !(startsWith(raw, "HTTP/1.0 200") || startsWith(raw, "HTTP/1.1 200"))) {
        r.error = QStringLiteral("the server answered: %1").arg(QString::fromStdString(raw.substr(0, raw.find('\r'))).left(200));
        return r;
    }
    // Skips the four bytes of the blank line that ends the headers.
    r.body = QByteArray::fromStdString(raw.substr(split + 4));
    // Short headers leave part of their allowance to the body, so the body has to be measured
    // again by itself.
    if (size_t(r.body.size()) > cap) {
        r.error = QStringLiteral("the answer was too large");
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace

// Hands the same fetch to other callers. The cap must not be negative, since the conversion to
// size_t would make it huge. A null error pointer is allowed, and on success the text is left
// untouched.
std::optional<QByteArray> SharedSession::fetchHttps(const QString &url, qsizetype cap, QString *error)
{
    const HttpsResult r = httpsGet(QUrl(url), size_t(cap));
    if (!r.ok) {
        if (error)
            *error = r.error;
        return std::nullopt;
    }
    return r.body;
}

namespace {

struct NewsItem {
    QString id; // "<...>"
    QDateTime date;
    QString url;
    QString minVersion, maxVersion;
    // These record that the attribute was present, which an empty version string alone could not
    // show.
    bool hasMin = false, hasMax = false;
};

QList<NewsItem> parseFeed(const QByteArray &xml)
{
    QList<NewsItem> items;
    QXmlStreamReader reader(xml);
    // Counts the open elements: the root is at 1, the channel at 2 and an item at 3. Each start
    // adds one and each end takes one away, so a branch that consumes an end tag itself must
    // correct the count.
    int depth = 0;
    int channelDepth = -1; // the root element's first child
    bool sawChannel = false;
    std::optional<NewsItem> item;
    bool haveID = false, haveDate = false, haveEnclosure = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            if (depth == 2 && !sawChannel) {
                sawChannel = true;
                channelDepth = 2;
            } else if (depth == channelDepth + 1 && channelDepth > 0 && reader.name() == QLatin1String("item")) {
                item = NewsItem();
                haveID = haveDate = haveEnclosure = false;
            } else if (item && reader.name() == QLatin1String("message-id") && !haveID) {
                haveID = true;
                item->id = u'<' + reader.readElementText().trimmed() + u'>';
                // readElementText() has already read the closing tag, so the end branch below will
                // not see it. Without this step an item's end would be met at depth 4 and the item
                // would be lost.
                --depth;
            } else if (item && reader.name() == QLatin1String("pubDate") && !haveDate) {
                haveDate = true;
                item->date = QDateTime::fromString(reader.readElementText().trimmed(), Qt::RFC2822Date);
                --depth;
            } else if (item && reader.name() == QLatin1String("enclosure") && !haveEnclosure) {
                haveEnclosure = true;
                const QXmlStreamAttributes a = reader.attributes();
                item->url = a.value(QLatin1String("url")).toString();
                for (const QXmlStreamAttribute &attribute : a) {
                    // The name is compared with its prefix as written in the feed; the namespace
                    // behind the prefix plays no part.
                    if (attribute.qualifiedName() == QLatin1String("tbv:min_version")) {
                        item->minVersion = attribute.value().toString();
                        item->hasMin = true;
                    } else if (attribute.qualifiedName() == QLatin1String("tbv:max_version")) {
                        item->maxVersion = attribute.value().toString();
                        item->hasMax = true;
                    }
                }
            }
        } else if (reader.isEndElement()) {
            // The depth is compared before it is lowered, so the closing tag is met at the same
            // depth as the opening one. An item is added only here, and one that is cut off is
            // dropped.
            if (item && depth == channelDepth + 1 && reader.name() == QLatin1String("item")) {
                items << *item;
                item.reset();
            }
            --depth;
        }
    }
    // A parse error ends the loop, but the items completed before it are still returned.
    if (reader.hasError())
        TBVLog("TBV CHECK: the feed does not parse: %s", qPrintable(reader.errorString()));
    return items;
}

} // namespace

// Delivers matching news items into the Inbox of one account and remembers in the defaults what
// was delivered. Each early return leaves the stored state as it was; once the feed has been
// requested, the time of the check is recorded whatever came of it.
void SharedSession::commandCheckNews(const TaskCommandRef &command)
{
    Q_UNUSED(command);
    UserDefaults &d = modelDefaults();
    QVariantMap state = d.dictionary(newsStateKey());
    if (UserDefaults::toBool(state.value(QStringLiteral("Disabled"))))
        return;
    const QUrl feed(d.string(newsFeedKey()));
    if (feed.scheme() != QLatin1String("https") || feed.host().isEmpty())
        return; // no feed address: the check is off
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime lastCheck = state.value(QStringLiteral("LastCheck")).toDateTime();
    // The cast makes a negative difference huge, so a last check that lies in the future, after
    // the clock was set back, does not block the check. Exactly 86400 seconds still counts as too
    // soon.
    if (lastCheck.isValid() && quint64(now.toSecsSinceEpoch() - lastCheck.toSecsSinceEpoch()) <= 86400)
        return;

    QUrl address = feed;
    // setQuery() replaces a query that the feed address may already carry. The number follows the
    // clock, so the address differs from one check to the next.
    address.setQuery(QStringLiteral("id=%1").arg(quint32(now.toSecsSinceEpoch())));
    const HttpsResult loaded = httpsGet(address, kFeedCap);
    if (!loaded.ok)
        TBVLog("TBV CHECK: the feed could not be loaded: %s", qPrintable(loaded.error));
    for (const NewsItem &item : loaded.ok ? parseFeed(loaded.body) : QList<NewsItem>()) {
        TBVLog("TBV CHECK: message-id=%s", qPrintable(item.id));
        TBVLog("TBV CHECK: pupDate=%s", qPrintable(item.date.toString(Qt::ISODate)));
        TBVLog("TBV CHECK: url=%s", qPrintable(item.url));
        TBVLog("TBV CHECK: tbv:min_version=%s", qPrintable(item.minVersion));
        TBVLog("TBV CHECK: tbv:max_version=%s", qPrintable(item.maxVersion));
        // The parser adds the angle brackets itself, so an empty message-id arrives as "<>" with
        // size 2.
        if (!item.hasMin || !item.hasMax || item.id.size() <= 2 || !item.date.isValid())
            continue;
        const QString running = applicationVersion();
        // Both bounds are inclusive: a running version equal to the minimum or the maximum still
        // matches.
        if (compareVersions(running, item.minVersion) < 0 || compareVersions(running, item.maxVersion) > 0)
            continue;
        // Read again for each item because a delivery below changes it. After an item from Tuesday
        // has been stored, one from Monday further down the feed is skipped.
        const QDateTime lastPublished = state.value(QStringLiteral("LastPublishDate")).toDateTime();
        if ((lastPublished.isValid() && lastPublished >= item.date)
            || state.value(QStringLiteral("LastMessageID")).toString() == item.id)
            continue;
        const QUrl enclosure(item.url);
        if (enclosure.scheme() != QLatin1String("https")
            || enclosure.host().compare(feed.host(), Qt::CaseInsensitive) != 0 || enclosure.port(443) != feed.port(443)) {
            TBVLog("TBV CHECK: enclosure %s is not on the feed's server; skipped", qPrintable(item.url));
            continue;
        }
        // Only the first active IMAP or POP account is tried.
        MailAccountPtr account;
        if (auto controller = MailAccountsController::sharedController())
            for (const MailAccountPtr &a : controller->accounts())
                if (a->active() && (a->accountType() == kAccountTypeIMAP || a->accountType() == kAccountTypePOP)) {
                    account = a;
                    break;
                }
        AccountSession::Ptr session = account ? sessionForURL(account->urlString()) : nullptr;
        // Leaves the loop instead of going on, as the next item would find the same lack of an
        // account or session. The time of the check is still recorded below.
        if (!session)
            break;
        const QString inboxURL = session->urlLForDefaultMailbox(QStringLiteral("Inbox"));
        // Cuts the account's URL off the front, which relies on the Inbox URL beginning with
        // exactly that text.
        QString path = inboxURL.mid(account->urlString().size());
        // The Inbox is updated before the store is searched, so that a copy which already arrived
        // there can be found and is not appended twice.
        runOn(session, kCommandUpdateMessages, {{kKeyMailbox, path}}, command, false);
        const std::shared_ptr<SessionStore> store = openStore();
        if (!store)
            break;
        const QString key = tbvNSStringCClientAdditions::stringWithMessageID(item.id.toUtf8().constData());
        // An item whose message is already in the store is passed over without changing the
        // recorded date or ID.
        if (!store->messagesWithMessageID(key, 1).isEmpty())
            continue;
        const HttpsResult message = httpsGet(enclosure, kEnclosureCap);
        if (!message.ok || message.body.isEmpty()) {
            TBVLog("TBVCheck message load error: %s", qPrintable(message.error));
            continue;
        }
        TaskCommandRef append = runOn(session, kCommandAppend,
                                      {{kKeyMailbox, path}, {QStringLiteral("messageAsRFC822Data"), message.body}},
                                      command, false);
        // Recorded as delivered only once it is in the Inbox; otherwise the next check tries again.
        if (!append->completed() || append->error() != 0) {
            TBVLog("TBVCheck: the news message could not be stored (%d)", append->error());
            continue;
        }
        // Both values change only in memory here; the items that follow are compared with them,
        // and the defaults are written once after the loop.
        state.insert(QStringLiteral("LastPublishDate"), item.date);
        state.insert(QStringLiteral("LastMessageID"), item.id);
    }
    // Stores the time at which the check began. A failed load gets here too, so the next attempt
    // waits a day as well.
    state.insert(QStringLiteral("LastCheck"), now);
    // The whole dictionary is written back, which keeps entries that were not touched here.
    d.setObject(newsStateKey(), state);
    d.synchronize();
}

} // namespace tbv::sessions
