// 100 stored messages of the local folders (their files are the cache) redirected through one SMTP
// session (STARTTLS and a login, one connection kept from message to message, no copy) to the
// private SMTP sink, against msmtp (Debian) sending the same files, one run per message. Prints both
// times and their ratio (target: at most 1.5).
//   bench_redirect [COUNT]
#include "SyncBench.h"
#include "bench/BenchTarget.h"

#include "app/CompositionRoot.h"
#include "core/AccountTypes.h"
#include "core/SessionCommands.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "platform/UserDefaults.h"
#include "sessions/CClientSMTPSession.h"
#include "sessions/LocalFolderSession.h"
#include "sessions/SessionAccount.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>

using namespace tbv;
using namespace tbv::sessions;

namespace {

// The local folders have no server behind them, so the account answers with fixed values: port 0,
// no security, and an empty user name and password.
struct LocalAccount : SessionAccount {
    QString urlString() const override { return QStringLiteral("local://Local%20Folders/"); }
    int accountType() const override { return kAccountTypeLocal; }
    int objectID() const override { return -1; }
    QString username() const override { return {}; }
    QString serverAddress() const override { return QStringLiteral("Local Folders"); }
    int serverPort() const override { return 0; }
    int secureConnectionType() const override { return kSecurityNone; }
    QString password() const override { return {}; }
};

// Keeps this thread's event loop turning while it polls, so work that is delivered through that
// loop can go on. The 200 µs sleep limits both the processor use and the delay in noticing the
// end. It returns for failed commands too, so callers check error() afterwards.
void waitFor(const TaskCommandRef &c)
{
    while (!c->completed()) {
        QCoreApplication::processEvents();
        QThread::usleep(200);
    }
}

// A message of some size: headers, a few paragraphs and a 30 KiB base64 block.
QByteArray messageText(int i)
{
    QByteArray text = "From: Sender " + QByteArray::number(i) + " <sender" + QByteArray::number(i)
        + "@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Redirected " + QByteArray::number(i)
        + "\r\nMessage-ID: <redirect" + QByteArray::number(i) + "@example.org>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
          "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    // The 400 lines make a body of about 27 KB; for message 0 it is 27,490 bytes.
    for (int line = 0; line < 400; ++line)
        text += "Line " + QByteArray::number(line) + " of message " + QByteArray::number(i)
            + ": the quick brown fox jumps over the lazy dog.\r\n";
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Without an argument 100 messages are sent. Zero, a negative number or text that is no number
    // ends as 1, so the loops below have at least one message.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    // Declared ahead of the sessions and the root, so it is destroyed after them and the servers
    // are still running while those shut down.
    bench::SyncBench servers;
    if (!servers.start())
        return 1;
    const QString user = servers.user(0), password = servers.value("TBV_PASSWORD");
    const int smtpPort = servers.value("TBV_SMTP_PORT").toInt();
    const QString ca = servers.value("TBV_CA_FILE");
    const QString sink = servers.peersFolder() + QStringLiteral("/smtp-out");
    const QString scratch = servers.scratch();

    QDir().mkpath(scratch + QStringLiteral("/data"));
    QDir().mkpath(scratch + QStringLiteral("/files"));
    UserDefaults defaults(scratch + QStringLiteral("/defaults.plist"));
    app::RootOptions options;
    options.dataFolder = scratch + QStringLiteral("/data");
    // This is a plain pointer, so defaults has to outlive root; declaring it earlier ensures that.
    options.defaults = &defaults;
    options.extraCAFile = ca;
    options.overrides.passwords = std::make_shared<FixedPasswordStore>(password);
    app::CompositionRoot root(options);
    if (!root.start())
        return 1;
    auto server = SMTPServer::smtpServerWithUsername(user, std::nullopt, QStringLiteral("localhost"), smtpPort, 101, true, 7, true);
    // The numbers tie the objects together: 7 is also passed to the SMTP server above, and 42
    // returns as the accountID of each send command below. Change them in both places.
    auto account = MailAccount::mailAccountWithDictionary(
        {{"name", "Bench"}, {"accountType", 101}, {"serverAddress", "localhost"}, {"username", user},
         {"objectID", 42}, {"smtpServerID", 7}, {"emailAddress", user + QStringLiteral("@localhost")},
         {"fullName", "Bench"}});
    MailAccountsController::sharedController()->addObject(account, false);
    account->setSMTPServer(server);

    // The messages: files for msmtp, and the same files stored in the local folders for the redirect.
    LocalFolderSession::Services services;
    // The local session stores into the root's own cache, so the redirects can later name each
    // message by its uid instead of carrying its text.
    services.cache = root.sessionServices().cache;
    auto local = std::make_shared<LocalFolderSession>(std::make_shared<LocalAccount>(), services, false);
    QStringList files;
    QList<qint64> uids;
    for (int i = 0; i < count; ++i) {
        const QString path = scratch + QStringLiteral("/files/%1.eml").arg(i);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(messageText(i));
        f.close();
        files << path;
        TaskCommandRef c = local->folderCommand(QStringLiteral("append"), {{QStringLiteral("mailbox"), QStringLiteral("bench")},
                                                                           {QStringLiteral("messageAsRFC822File"), path}});
        // Appends go one at a time, because the new uid is read from the response as soon as the
        // command has completed.
        waitFor(c);
        const qint64 uid = c->response().value(kKeyNewMessageID).toLongLong();
        // A response without a usable id converts to 0, so the uid is checked as well as the
        // error.
        if (c->error() != 0 || uid <= 0) {
            std::fprintf(stderr, "cannot store message %d (%d)\n", i, c->error());
            return 1;
        }
        uids << uid;
    }
    local->sessionWillTerminate(true);
    // The sink is emptied before the clock starts, so what it holds afterwards comes from the
    // timed sends.
    QDir(sink).removeRecursively();
    QDir().mkpath(sink);

    // Ours: every redirect pushed to one session, which keeps its connection.
    auto session = std::make_shared<CClientSMTPSession>(QStringLiteral("smtp://%1@localhost/").arg(user), password);
    session->startSession();
    QElapsedTimer timer;
    // Storing the messages and the call to startSession() lie before this point and stay out of
    // the measured time.
    timer.start();
    QList<TaskCommandRef> commands;
    // All commands are queued before the first wait, so the session has its next message at hand
    // and does not depend on the polling in waitFor between two sends.
    for (int i = 0; i < count; ++i) {
        TaskCommandRef c = TaskCommand::createWithCommand(
            QStringLiteral("send"), {{QStringLiteral("messageAsRfc822Message"), uids.at(i)},
                                     {QStringLiteral("recipients"), QStringLiteral("friend%1@example.org").arg(i)},
                                     {QStringLiteral("sender"), QStringLiteral("Bench <%1@localhost>").arg(user)},
                                     {QStringLiteral("copyToSentFolder"), false},
                                     {QStringLiteral("accountID"), 42}});
        session->pushCommand(c);
        commands << c;
    }
    bool ok = true;
    // The loop goes on after a failure, so every command has completed before the session is
    // terminated; just the first error is printed.
    for (const TaskCommandRef &c : commands) {
        waitFor(c);
        if (c->error() != 0 && ok) {
            std::fprintf(stderr, "redirect failed (%d): %s\n", c->error(), qPrintable(c->errorMessage()));
            ok = false;
        }
    }
    const double ours = timer.elapsed() / 1000.0;
    session->sessionWillTerminate(true);

    const QString msmtprc = scratch + QStringLiteral("/msmtprc");
    {
        // The inner block closes the file at its end, so the configuration is complete on disk
        // before the first msmtp reads it.
        QFile f(msmtprc);
        f.open(QIODevice::WriteOnly);
        // The port fills %1 first, then the three strings go in together, so a percent sign inside
        // the password is not taken for a placeholder. %3 occurs twice, as login name and in the
        // sender address.
        f.write(QStringLiteral("account bench\nhost localhost\nport %1\ntls on\ntls_starttls on\ntls_trust_file %2\n"
                               "auth plain\nuser %3\npassword %4\nfrom %3@localhost\naccount default : bench\n")
                    .arg(smtpPort).arg(ca, user, password).toUtf8());
        // The file holds the password as plain text, so access is limited to its owner.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    timer.restart();
    bool msmtpOk = true;
    // Each pass pays for a new process, connection, TLS handshake and login, and for reading the
    // file. The first failure ends the loop, which leaves a time for fewer messages that must not
    // serve as the baseline.
    for (int i = 0; i < count && msmtpOk; ++i) {
        QFile f(files.at(i));
        f.open(QIODevice::ReadOnly);
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral("msmtp"), {QStringLiteral("-C"), msmtprc, QStringLiteral("friend%1@example.org").arg(i)});
        msmtpOk = p.waitForStarted(10000);
        p.write(f.readAll());
        // Closing the channel marks the end of the message; without it msmtp would go on waiting
        // for input until the 60 s limit below.
        p.closeWriteChannel();
        msmtpOk = msmtpOk && p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    const double baseline = timer.elapsed() / 1000.0;

    std::printf("%d cached messages redirected through one SMTP session: %.2f s%s\n", count, ours, ok ? "" : " (FAILED)");
    std::printf("baseline msmtp, one run per message file: %.2f s%s\n", baseline, msmtpOk ? "" : " (FAILED)");
    // A failed side passes -1 or 0 in place of its time, so a run cut short is not compared as if
    // it were fast. With both sides good, 3.0 s against 2.0 s is a ratio of 1.5, the limit.
    const bool met = bench::reportRatio("redirect", ok ? ours : -1, msmtpOk ? baseline : 0, 1.5);
    root.stop();
    releaseSharedControllers();
    return ok && msmtpOk && met ? 0 : 1;
}
