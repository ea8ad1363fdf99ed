// The private test servers, as tests see them: where they listen, whom they accept, how to put mail
// into dovecot and how to read what the SMTP sink received. The servers run for tests registered with
// tbv_add_test(... PEERS); tests/peers/start describes them.
//
//   #include "support/Peers.h"      (the include path has tests/)
//   auto ports = tbv::peers::ports();                     // ports.imaps, ports.smtp, ...
//   tbv::peers::deliver(tbv::peers::kUser, message);      // into INBOX
//   auto sent = tbv::peers::waitForSinkMessages(1);       // what the sink received
// Two dovecots run: kFlat (folders at the top level) and kNamespace (folders under the personal
// namespace "INBOX."); tests of folder names run over both (the Layout overloads below).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdlib>
#include <functional>

#include "support/TestPaths.h"

namespace tbv::peers {

// Accounts known to both dovecot and the SMTP sink.
inline constexpr const char *kUser = "tbvtest";
inline constexpr const char *kPassword = "tbvpass";
inline constexpr const char *kUser2 = "tbvtest2";
inline constexpr const char *kPassword2 = "tbvpass2";
// A user of the first dovecot whose server, once logged in, offers IMAP4rev1 alone: no UIDPLUS, no
// MOVE, as older servers do.
inline constexpr const char *kUserWithoutUidplus = "tbvtest4";
inline constexpr const char *kPasswordWithoutUidplus = "tbvpass4";
// The name the server certificates carry; connect to it (it resolves to 127.0.0.1).
inline constexpr const char *kHost = "localhost";
inline constexpr const char *kAddress = "127.0.0.1";

// Certificates `start` makes, for useCert() (see tests/peers/use-cert).
inline constexpr const char *kCertNormal = "localhost";    // test CA, localhost: what servers show
inline constexpr const char *kCertNewKey = "newkey";       // same name and CA, another key
inline constexpr const char *kCertWrongHost = "wronghost"; // test CA, wronghost.test only
inline constexpr const char *kCertExpired = "expired";     // test CA, localhost, expired in 2020
inline constexpr const char *kCertOtherCa = "otherca-localhost"; // localhost, signed by otherca.crt
inline constexpr const char *kCertSelfSigned = "selfsigned";

// The state folder of the running servers: $TBV_PEERS_DIR, else the build's.
inline QString stateDir()
{
    if (const char *dir = std::getenv("TBV_PEERS_DIR"); dir && *dir)
        return QString::fromLocal8Bit(dir);
    return tbv::test::buildPath(u"/peers");
}

// Every KEY=value of STATE_DIR/ports.env (ports, paths, users); empty when the servers never started.
inline QHash<QString, QString> environment()
{
    QHash<QString, QString> values;
    QFile file(stateDir() + QStringLiteral("/ports.env"));
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        const int eq = line.indexOf('=');
        if (line.isEmpty() || line.startsWith('#') || eq <= 0)
            continue;
        values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

struct Ports {
    quint16 imap = 0;  // STARTTLS offered
    quint16 imaps = 0;
    quint16 pop3 = 0;  // STLS offered
    quint16 pop3s = 0;
    quint16 smtp = 0;  // STARTTLS offered
    quint16 smtps = 0;
};

// The ports the servers use now (start may have shifted them when another checkout holds the defaults).
inline Ports ports()
{
    const auto env = environment();
    auto port = [&](const char *key) { return quint16(env.value(QString::fromLatin1(key)).toUInt()); };
    return {port("TBV_IMAP_PORT"), port("TBV_IMAPS_PORT"), port("TBV_POP3_PORT"),
            port("TBV_POP3S_PORT"), port("TBV_SMTP_PORT"), port("TBV_SMTPS_PORT")};
}

// Empty while the servers of stateDir() run; otherwise the one line a test that needs them fails with.
inline QString notRunning()
{
    if (ports().imap != 0 && ports().smtp != 0)
        return {};
    return QStringLiteral("the test servers are not running: no ports in %1/ports.env (run the test through "
                          "ctest, which starts them, or start them with tests/peers/start %1)")
        .arg(stateDir());
}

// The two ways the test dovecots lay out a user's folders. Both use "." between levels.
struct Layout {
    const char *name;      // for test names
    const char *confKey;   // ports.env: the dovecot configuration
    const char *imapKey;   // ports.env: its IMAP (STARTTLS) and IMAPS ports
    const char *imapsKey;
    const char *prefix;    // the personal namespace ("INBOX." holds every folder but INBOX)
    char separator;
};
// Folders at the top level: "Work.Projects".
inline constexpr Layout kFlat{"Flat", "TBV_DOVECOT_CONF", "TBV_IMAP_PORT", "TBV_IMAPS_PORT", "", '.'};
// Folders under "INBOX.": "INBOX.Work.Projects"; INBOX.Drafts and INBOX.Sent exist and are marked
// \Drafts and \Sent (SPECIAL-USE). The same users and passwords, with mail of their own.
inline constexpr Layout kNamespace{"Namespace", "TBV_NS_DOVECOT_CONF", "TBV_NS_IMAP_PORT", "TBV_NS_IMAPS_PORT",
                                   "INBOX.", '.'};

inline quint16 imapPort(const Layout &layout)
{
    return quint16(environment().value(QString::fromLatin1(layout.imapKey)).toUInt());
}
inline quint16 imapsPort(const Layout &layout)
{
    return quint16(environment().value(QString::fromLatin1(layout.imapsKey)).toUInt());
}
inline QString dovecotConf(const Layout &layout)
{
    return environment().value(QString::fromLatin1(layout.confKey));
}
// A folder's name as the server spells it: {"Work", "Projects"} is "Work.Projects" or
// "INBOX.Work.Projects"; {"INBOX"} is INBOX on both.
inline QString serverName(const Layout &layout, const QStringList &levels)
{
    const QString joined = levels.join(QLatin1Char(layout.separator));
    if (levels == QStringList{QStringLiteral("INBOX")})
        return joined;
    return QString::fromLatin1(layout.prefix) + joined;
}
// The same folder as a path below the account's URL ("/" between levels): "INBOX/Work/Projects".
inline QString folderPath(const Layout &layout, const QStringList &levels)
{
    return serverName(layout, levels).replace(QLatin1Char(layout.separator), QLatin1Char('/'));
}

inline QString certsDir() { return stateDir() + QStringLiteral("/certs"); }
// The test CA that signs the servers' normal certificate: trust this one.
inline QString caFile() { return certsDir() + QStringLiteral("/ca.crt"); }
// The second CA (it signs kCertOtherCa).
inline QString otherCaFile() { return certsDir() + QStringLiteral("/otherca.crt"); }
inline QString certFile(const QString &name) { return certsDir() + u'/' + name + QStringLiteral(".crt"); }
inline QString dovecotConf() { return stateDir() + QStringLiteral("/dovecot.conf"); }
inline QString sinkDir() { return stateDir() + QStringLiteral("/smtp-out"); }

// Dovecot's log, for what it counts (logins, password checks).
inline QString dovecotLog() { return stateDir() + QStringLiteral("/dovecot.log"); }
inline qint64 dovecotLogSize() { return QFile(dovecotLog()).size(); }
// What dovecot logged after `offset`, once it holds `awaited` (dovecot writes a connection's end
// a moment after the client left), or whatever it holds after 5 seconds.
inline QByteArray dovecotLogSince(qint64 offset, const QByteArray &awaited)
{
    QByteArray lines;
    for (int i = 0; i < 50 && !lines.contains(awaited); ++i) {
        if (i)
            QThread::msleep(100);
        QFile log(dovecotLog());
        if (log.open(QIODevice::ReadOnly) && log.seek(offset))
            lines = log.readAll();
    }
    return lines;
}

struct RunResult {
    bool ok = false;      // started and exited with 0
    int exitCode = -1;
    QByteArray output;    // standard output
    QString error;        // what went wrong, with standard error
};

// Runs a program with the given standard input and waits for it (30 seconds at most).
inline RunResult run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    RunResult result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        result.error = program + QStringLiteral(": ") + process.errorString();
        return result;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        result.error = program + QStringLiteral(": did not finish");
        return result;
    }
    result.output = process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.ok = result.exitCode == 0;
    if (!result.ok)
        result.error = program + u' ' + arguments.join(u' ') + QStringLiteral(" failed: ")
            + QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// doveadm against a test dovecot, for example {"mailbox", "create", "-u", kUser, "Work"}.
inline RunResult doveadm(const Layout &layout, const QStringList &arguments, const QByteArray &input = {})
{
    return run(QStringLiteral("doveadm"), QStringList{QStringLiteral("-c"), dovecotConf(layout)} + arguments, input);
}
inline RunResult doveadm(const QStringList &arguments, const QByteArray &input = {})
{
    return doveadm(kFlat, arguments, input);
}

// Puts MESSAGE (raw bytes, CRLF or LF) into USER's MAILBOX, creating the mailbox when missing.
// MAILBOX is the server's own name (serverName()).
inline RunResult deliver(const Layout &layout, const QString &user, const QByteArray &message,
                         const QString &mailbox = QStringLiteral("INBOX"))
{
    QStringList args{QStringLiteral("save"), QStringLiteral("-u"), user, QStringLiteral("-m"), mailbox};
    RunResult result = doveadm(layout, args, message);
    if (!result.ok && mailbox != QStringLiteral("INBOX")) {
        doveadm(layout, {QStringLiteral("mailbox"), QStringLiteral("create"), QStringLiteral("-u"), user, mailbox});
        result = doveadm(layout, args, message);
    }
    return result;
}
inline RunResult deliver(const QString &user, const QByteArray &message,
                         const QString &mailbox = QStringLiteral("INBOX"))
{
    return deliver(kFlat, user, message, mailbox);
}

// Many messages at once, written straight into USER's Inbox maildir (doveadm per message is slow):
// message(i) is the i-th, from 1. Every call's file names are new: dovecot remembers the names it
// has seen, and takes a known name for an old message.
inline RunResult fillInbox(const QString &user, int count, const std::function<QByteArray(int i)> &message,
                           const std::function<bool(int i)> &seen = {})
{
    RunResult home = doveadm({QStringLiteral("user"), QStringLiteral("-f"), QStringLiteral("home"), user});
    if (!home.ok)
        return home;
    const QString maildir = QString::fromUtf8(home.output.trimmed()) + QStringLiteral("/Maildir");
    for (const char *sub : {"/new", "/cur", "/tmp"})
        QDir().mkpath(maildir + QLatin1String(sub));
    static int batch = 0;
    const QString stamp = QStringLiteral("%1.P%2B%3")
                              .arg(QDateTime::currentMSecsSinceEpoch())
                              .arg(QCoreApplication::applicationPid())
                              .arg(++batch);
    for (int i = 1; i <= count; ++i) {
        const bool isSeen = seen && seen(i);
        QFile f(isSeen ? QStringLiteral("%1/cur/%2.M%3.tbvfill:2,S").arg(maildir, stamp).arg(i)
                       : QStringLiteral("%1/new/%2.M%3.tbvfill").arg(maildir, stamp).arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(message(i)) < 0) {
            RunResult failed;
            failed.error = f.fileName() + QStringLiteral(": ") + f.errorString();
            return failed;
        }
    }
    return run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"),
                                         QFileInfo(maildir).absolutePath()});
}

// Drops every IMAP and POP3 connection of USER (the server side of "connection lost"). Finding
// nobody connected is fine too.
inline RunResult kick(const Layout &layout, const QString &user)
{
    RunResult result = doveadm(layout, {QStringLiteral("kick"), user});
    constexpr int kNoUserKicked = 68;
    if (result.exitCode == kNoUserKicked) {
        result.ok = true;
        result.error.clear();
    }
    return result;
}
inline RunResult kick(const QString &user) { return kick(kFlat, user); }

// Leaves USER with an empty INBOX and no other mailbox; on kNamespace also with its Drafts and
// Sent, empty (that server makes them again whenever they are missing).
inline RunResult resetMailboxes(const Layout &layout, const QString &user)
{
    const auto doveadm = [&layout](const QStringList &arguments) { return peers::doveadm(layout, arguments); };
    kick(layout, user);
    QStringList kept{QStringLiteral("INBOX")};
    if (*layout.prefix)
        kept << serverName(layout, {QStringLiteral("Drafts")}) << serverName(layout, {QStringLiteral("Sent")});
    QStringList others;
    auto listOthers = [&] {
        others.clear();
        RunResult list = doveadm({QStringLiteral("mailbox"), QStringLiteral("list"), QStringLiteral("-u"), user});
        for (const QByteArray &line : list.output.split('\n'))
            if (!line.isEmpty() && !kept.contains(QString::fromUtf8(line)))
                others << QString::fromUtf8(line);
        return list;
    };
    if (RunResult list = listOthers(); !list.ok)
        return list;
    if (!others.isEmpty()) {
        // A recursive delete of a parent takes its children with it, and doveadm then fails on the
        // children it was also given: what counts is that nothing but INBOX is left.
        RunResult deleted = doveadm(QStringList{QStringLiteral("mailbox"), QStringLiteral("delete"),
                                                QStringLiteral("-u"), user, QStringLiteral("-r"),
                                                QStringLiteral("-s")} + others);
        if (!deleted.ok) {
            if (RunResult list = listOthers(); !list.ok)
                return list;
            if (!others.isEmpty())
                return deleted;
        }
    }
    RunResult expunged;
    for (const QString &mailbox : kept) {
        expunged = doveadm({QStringLiteral("expunge"), QStringLiteral("-u"), user, QStringLiteral("mailbox"),
                            mailbox, QStringLiteral("all")});
        if (!expunged.ok)
            break;
    }
    return expunged;
}
inline RunResult resetMailboxes(const QString &user) { return resetMailboxes(kFlat, user); }

// Makes every server port present certificate NAME (one of kCert...) to new connections. Prefer
// CertificateScope, which switches back to kCertNormal however the test ends.
inline RunResult useCert(const QString &name)
{
    const QString scripts = environment().value(QStringLiteral("TBV_PEERS_SCRIPTS"));
    return run(scripts + QStringLiteral("/use-cert"), {stateDir(), name});
}

class CertificateScope {
public:
    explicit CertificateScope(const QString &name) : result_(useCert(name)) {}
    ~CertificateScope() { useCert(QString::fromLatin1(kCertNormal)); }
    CertificateScope(const CertificateScope &) = delete;
    CertificateScope &operator=(const CertificateScope &) = delete;
    const RunResult &result() const { return result_; }

private:
    RunResult result_;
};

// One message the SMTP sink accepted.
struct SinkMessage {
    QString id;             // "000001": the files are <id>.eml and <id>.json in sinkDir()
    QByteArray data;        // the message exactly as received (dot-unstuffed, CRLF line ends)
    QString mailFrom;       // envelope sender
    QStringList rcptTos;    // envelope recipients
    QStringList mailOptions; // MAIL FROM parameters, such as "SIZE=123" or "BODY=8BITMIME"
    QString authUser;       // empty when the client did not authenticate
    bool tls = false;       // STARTTLS or SMTPS
    qint64 size = 0;
    int peer = 0;           // the client's port: one a connection
};

// Every complete message in the sink, oldest first.
inline QList<SinkMessage> sinkMessages()
{
    QList<SinkMessage> messages;
    const QDir dir(sinkDir());
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile json(dir.filePath(name));
        QFile eml(dir.filePath(name.chopped(5) + QStringLiteral(".eml")));
        if (!json.open(QIODevice::ReadOnly) || !eml.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject o = QJsonDocument::fromJson(json.readAll()).object();
        SinkMessage m;
        m.id = name.chopped(5);
        m.data = eml.readAll();
        m.mailFrom = o.value(QStringLiteral("mail_from")).toString();
        for (const auto &v : o.value(QStringLiteral("rcpt_tos")).toArray())
            m.rcptTos << v.toString();
        for (const auto &v : o.value(QStringLiteral("mail_options")).toArray())
            m.mailOptions << v.toString();
        m.authUser = o.value(QStringLiteral("auth_user")).toString();
        m.tls = o.value(QStringLiteral("tls")).toBool();
        m.size = o.value(QStringLiteral("size")).toInteger();
        m.peer = o.value(QStringLiteral("peer")).toInt();
        messages << m;
    }
    return messages;
}

// Forgets what the sink received so far (call at the start of a test).
inline void clearSink()
{
    QDir dir(sinkDir());
    for (const QString &name : dir.entryList(QDir::Files))
        dir.remove(name);
}

// The logins the sink refused since the last clearSink(), one "MECHANISM user" line each.
inline QStringList sinkAuthFailures()
{
    QFile log(sinkDir() + QStringLiteral("/auth-failures.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Waits until the sink holds at least COUNT messages; returns them (fewer when time ran out).
inline QList<SinkMessage> waitForSinkMessages(int count, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QList<SinkMessage> messages = sinkMessages();
        if (messages.size() >= count || deadline.hasExpired())
            return messages;
        QThread::msleep(20);
    }
}

} // namespace tbv::peers
