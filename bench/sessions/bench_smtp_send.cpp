// 1,000 messages (plain text, HTML and a 50 KiB attachment each) sent through one SMTP session
// (STARTTLS and a login, no copy) to the private SMTP sink, against msmtp (Debian) sending the same
// rendered messages, one run per message. Prints both times and their ratio (target: at most 1.0),
// and the time of the same sends with the copy appended to an IMAP Sent mailbox.
//   bench_smtp_send [COUNT]
#include "SyncBench.h"
#include "bench/BenchTarget.h"

#include "app/CompositionRoot.h"
#include "cclient-ext/TlsTrust.h"
#include "core/ApplicationServices.h"
#include "database/InitMailDBs.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/PasswordStore.h"
#include "platform/UserDefaults.h"
#include "sessions/AccountSessions.h"
#include "sessions/CClientSMTPSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

using namespace tbv;
using namespace tbv::sessions;

namespace {

bool run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, arguments);
    if (!p.waitForStarted(10000))
        return false;
    p.write(input);
    p.closeWriteChannel();
    return p.waitForFinished(15 * 60 * 1000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Sends every message through one session; seconds, or -1 when a send failed.
double sendAll(const QString &smtpURL, const QString &password, const QList<QVariantMap> &messages)
{
    auto session = std::make_shared<CClientSMTPSession>(smtpURL, password);
    session->startSession();
    QList<TaskCommandRef> commands;
    QElapsedTimer timer;
    timer.start();
    for (const QVariantMap &m : messages) {
        TaskCommandRef c = TaskCommand::createWithCommand(QStringLiteral("send"), m);
        session->pushCommand(c);
        commands << c;
    }
    bool ok = true;
    for (const TaskCommandRef &c : commands) {
        while (!c->completed()) {
            QCoreApplication::processEvents();
            QThread::usleep(200);
        }
        if (c->error() != 0) {
            if (ok)
                std::fprintf(stderr, "send failed (%d): %s\n", c->error(), qPrintable(c->errorMessage()));
            ok = false;
        }
    }
    const double seconds = timer.elapsed() / 1000.0;
    session->sessionWillTerminate(true);
    return ok ? seconds : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    bench::SyncBench servers;
    if (!servers.start())
        return 1;
    const QString user = servers.user(0), password = servers.value("TBV_PASSWORD");
    const int smtpPort = servers.value("TBV_SMTP_PORT").toInt();
    const int imapsPort = servers.value("TBV_IMAPS_PORT").toInt();
    const QString ca = servers.value("TBV_CA_FILE");
    const QString sink = servers.peersFolder() + QStringLiteral("/smtp-out");
    const QString scratch = servers.scratch();

    QDir().mkpath(scratch + QStringLiteral("/data"));
    UserDefaults defaults(scratch + QStringLiteral("/defaults.plist"));
    app::RootOptions options;
    options.dataFolder = scratch + QStringLiteral("/data");
    options.defaults = &defaults;
    options.extraCAFile = ca;
    options.overrides.passwords = std::make_shared<FixedPasswordStore>(password);
    app::CompositionRoot root(options);
    if (!root.start())
        return 1;
    auto server = SMTPServer::smtpServerWithUsername(user, std::nullopt, QStringLiteral("localhost"), smtpPort, 101, true, 7, true);
    auto account = MailAccount::mailAccountWithDictionary(
        {{"name", "Bench"}, {"accountType", 101}, {"serverAddress", "localhost"}, {"username", user},
         {"serverPort", imapsPort}, {"secureConnectionType", 102}, {"objectID", 42}, {"smtpServerID", 7}});
    MailAccountsController::sharedController()->addObject(account, false);
    account->setSMTPServer(server);
    account->setSession(AccountSessionProvider::shared()->addSessionForAccount(*account));

    // One 50 KiB attachment of random bytes, shared by every message.
    const QString attachment = scratch + QStringLiteral("/attachment.bin");
    {
        QFile f(attachment);
        f.open(QIODevice::WriteOnly);
        QByteArray bytes(50 * 1024, '\0');
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        f.write(bytes);
    }
    QList<QVariantMap> messages;
    for (int i = 0; i < count; ++i)
        messages << QVariantMap{
            {"accountID", 42}, {"senderDisplayName", "Bench"}, {"senderUserName", user}, {"senderDomain", "localhost"},
            {"toAddrs", QStringLiteral("friend%1@example.org").arg(i)}, {"subjectString", QStringLiteral("Message %1").arg(i)},
            {"bodyTextString", QStringLiteral("Hello number %1,\n\nthis is the plain text.\n").arg(i)},
            {"bodyHTMLString", QStringLiteral("<p>Hello <b>number %1</b>,</p><p>this is the HTML.</p>"
                                              "<OBJECT height=\"32\" width=\"32\" src=\"%2\" "
                                              "type=\"application/x-tbv-msg-attachment\"></OBJECT>").arg(i).arg(attachment)},
            {"attachments", QStringList{attachment}}};

    // The same messages, rendered, for the baseline.
    QList<QByteArray> rendered;
    for (const QVariantMap &m : messages) {
        QByteArray text;
        CClientSMTPSession::renderMessage(m, true, text);
        rendered << text;
    }
    const QString smtpURL = QStringLiteral("smtp://%1@localhost/").arg(user);
    QDir(sink).removeRecursively();
    QDir().mkpath(sink);

    const double ours = sendAll(smtpURL, password, messages);

    const QString msmtprc = scratch + QStringLiteral("/msmtprc");
    {
        QFile f(msmtprc);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("account bench\nhost localhost\nport %1\ntls on\ntls_starttls on\ntls_trust_file %2\n"
                               "auth plain\nuser %3\npassword %4\nfrom %3@localhost\naccount default : bench\n")
                    .arg(smtpPort).arg(ca, user, password).toUtf8());
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QElapsedTimer timer;
    timer.start();
    bool msmtpOk = true;
    for (int i = 0; i < rendered.size() && msmtpOk; ++i)
        msmtpOk = run(QStringLiteral("msmtp"), {QStringLiteral("-C"), msmtprc, QStringLiteral("friend%1@example.org").arg(i)},
                      rendered[i]);
    const double baseline = timer.elapsed() / 1000.0;

    for (QVariantMap &m : messages)
        m[QStringLiteral("fccFolder")] = account->urlString() + QStringLiteral("Sent");
    const double withCopy = sendAll(smtpURL, password, messages);

    std::printf("%d messages (text, HTML, 50 KiB attachment) through one SMTP session: %.2f s%s\n", count, ours,
                ours < 0 ? " (FAILED)" : "");
    std::printf("baseline msmtp, one run per rendered message: %.2f s%s\n", baseline, msmtpOk ? "" : " (FAILED)");
    const bool met = tbv::bench::reportRatio("smtp_send", ours, msmtpOk ? baseline : 0, 1.0);
    std::printf("the same sends with the copy appended to the IMAP Sent mailbox: %.2f s%s\n", withCopy,
                withCopy < 0 ? " (FAILED)" : "");
    root.stop();
    releaseSharedControllers();
    return ours > 0 && msmtpOk && withCopy > 0 && met ? 0 : 1;
}
