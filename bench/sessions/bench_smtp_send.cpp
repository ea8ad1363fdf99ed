// Messages (plain text, HTML and a 50 KiB attachment each) sent to the private SMTP sink (STARTTLS
// and a login, no copy), compared like with like:
//   one session each: COUNT messages through one session of ours, against a minimal client (Python's
//     smtplib) sending the same rendered messages through one connection (target: at most 1.0);
//   a start each: COUNT/10 messages, one `tbvtool send` per message, against msmtp (Debian) run
//     once per rendered message (target: at most 1.5);
// and the time of the one-session sends with the copy appended to an IMAP Sent mailbox.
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

using namespace tbv;
using namespace tbv::sessions;

namespace {

// Runs a program to its end with input as its whole standard input; true only for a normal exit
// with code 0. A start that takes over 10 seconds or a run over 15 minutes counts as failed.
bool run(const QString &program, const QStringList &arguments, const QByteArray &input = {},
         const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(), QByteArray *output = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // With output given, the child's standard output is kept for the caller and only its errors
    // reach the terminal; without it both streams pass through.
    p.setProcessChannelMode(output ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted(10000))
        return false;
    p.write(input);
    // Closing the channel gives the child its end of input. A program that reads a message from
    // standard input, as msmtp does here, would otherwise wait for more.
    p.closeWriteChannel();
    // The order matters: the exit status and code mean something only once waitForFinished() has
    // returned true.
    const bool ok = p.waitForFinished(15 * 60 * 1000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    // Filled after a failed run too, so a caller must look at the result before using the text.
    if (output)
        *output = p.readAllStandardOutput();
    return ok;
}

// The baseline of one connection: logs in once (STARTTLS) and sends every file of the folder, in
// name order, each to its own recipient; prints the seconds from connecting to the end of QUIT.
const char *kOneConnectionClient = R"(
import os, smtplib, ssl, sys, time
host, port, user, password, ca, folder = sys.argv[1:7]
names = sorted(os.listdir(folder), key=lambda n: int(n.split('.')[0]))
messages = [open(os.path.join(folder, n), 'rb').read() for n in names]
start = time.monotonic()
smtp = smtplib.SMTP(host, int(port))
smtp.starttls(context=ssl.create_default_context(cafile=ca))
smtp.login(user, password)
for i, message in enumerate(messages):
    smtp.sendmail(user + '@localhost', ['friend%d@example.org' % i], message)
smtp.quit()
print('%.3f' % (time.monotonic() - start))
)";

// Sends every message through one session; seconds, or -1 when a send failed.
double sendAll(const QString &smtpURL, const QString &password, const QList<QVariantMap> &messages)
{
    auto session = std::make_shared<CClientSMTPSession>(smtpURL, password);
    session->startSession();
    // The commands are kept because all of them are pushed before the first is waited for; the
    // loop below then asks each one for its outcome.
    QList<TaskCommandRef> commands;
    QElapsedTimer timer;
    // Making the session and calling startSession() stay outside the time; pushing the commands is
    // inside it.
    timer.start();
    for (const QVariantMap &m : messages) {
        TaskCommandRef c = TaskCommand::createWithCommand(QStringLiteral("send"), m);
        session->pushCommand(c);
        commands << c;
    }
    bool ok = true;
    for (const TaskCommandRef &c : commands) {
        // Polls in push order. processEvents() lets events queued for this thread be handled
        // meanwhile, and the 200 microsecond sleep keeps the loop from taking a whole processor.
        while (!c->completed()) {
            QCoreApplication::processEvents();
            QThread::usleep(200);
        }
        // Only the first failure is printed. The rest are still waited for, so no command is
        // pending when the session is ended.
        if (c->error() != 0) {
            if (ok)
                std::fprintf(stderr, "send failed (%d): %s\n", c->error(), qPrintable(c->errorMessage()));
            ok = false;
        }
    }
    // Read before sessionWillTerminate(), so that ending the session is not counted.
    const double seconds = timer.elapsed() / 1000.0;
    session->sessionWillTerminate(true);
    return ok ? seconds : -1;
}

} // namespace

// When the servers or the root do not start, the program ends with 1 at once. A failed timed part
// only leaves a false flag or a time of -1, so the later parts still run and the report shows
// which one failed.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi() gives 0 for text that is no number, so such an argument, like 0 or a negative one,
    // becomes a count of 1.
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
    // The root's options hold a plain pointer to this object, so it is declared before the root
    // and thereby destroyed after it.
    UserDefaults defaults(scratch + QStringLiteral("/defaults.plist"));
    app::RootOptions options;
    options.dataFolder = scratch + QStringLiteral("/data");
    options.defaults = &defaults;
    options.extraCAFile = ca;
    options.overrides.passwords = std::make_shared<FixedPasswordStore>(password);
    app::CompositionRoot root(options);
    if (!root.start())
        return 1;
    // The sink's port enters the in-process sends here: smtpURL below names only the user and the
    // host.
    auto server = SMTPServer::smtpServerWithUsername(user, std::nullopt, QStringLiteral("localhost"), smtpPort, 101, true, 7, true);
    // The objectID 42 is what each message below carries as its accountID; the two must stay
    // equal.
    auto account = MailAccount::mailAccountWithDictionary(
        {{"name", "Bench"}, {"accountType", 101}, {"serverAddress", "localhost"}, {"username", user},
         {"serverPort", imapsPort}, {"secureConnectionType", 102}, {"objectID", 42}, {"smtpServerID", 7}});
    MailAccountsController::sharedController()->addObject(account, false);
    account->setSMTPServer(server);
    // Comes last, so that the account already has its SMTP server and is in the controller when
    // the session is made from it.
    account->setSession(AccountSessionProvider::shared()->addSessionForAccount(*account));

    // One 50 KiB attachment of random bytes, shared by every message.
    const QString attachment = scratch + QStringLiteral("/attachment.bin");
    {
        // The inner block closes the file, and so writes out its buffer, before any message refers
        // to it.
        QFile f(attachment);
        f.open(QIODevice::WriteOnly);
        QByteArray bytes(50 * 1024, '\0');
        // The fixed seed gives the same bytes on every run. The size must be a multiple of 4 to be
        // filled completely: 51,200 bytes are 12,800 values of 32 bits.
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
    // Rendering is done before any clock starts, so neither baseline's time includes it.
    for (const QVariantMap &m : messages) {
        QByteArray text;
        CClientSMTPSession::renderMessage(m, true, text);
        rendered << text;
    }
    const QString smtpURL = QStringLiteral("smtp://%1@localhost/").arg(user);
    QDir(sink).removeRecursively();
    QDir().mkpath(sink);

    // One session each.
    const double ours = sendAll(smtpURL, password, messages);
    const QString renderedFolder = scratch + QStringLiteral("/rendered");
    QDir().mkpath(renderedFolder);
    // The files are named 0.eml, 1.eml and so on. The Python client sorts by the number before the
    // dot, so 10.eml comes after 9.eml and message i goes to friend i, as in our own sends.
    for (int i = 0; i < rendered.size(); ++i) {
        QFile f(QStringLiteral("%1/%2.eml").arg(renderedFolder).arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(rendered[i]) != rendered[i].size())
            return 1;
    }
    QByteArray printed;
    // After -c, Python's sys.argv[0] is "-c" itself, so these six arguments must stay in the order
    // in which the script unpacks sys.argv[1:7].
    const bool clientOk = run(QStringLiteral("/usr/bin/python3"),
                              {QStringLiteral("-c"), QString::fromUtf8(kOneConnectionClient), QStringLiteral("localhost"),
                               QString::number(smtpPort), user, password, ca, renderedFolder},
                              {}, QProcessEnvironment::systemEnvironment(), &printed);
    // The script times itself and prints only the seconds, so the start of the interpreter and the
    // reading of the files are not counted.
    const double oneConnection = clientOk ? printed.trimmed().toDouble() : 0;

    // A start each, on a tenth of the messages: one tbvtool send against one msmtp per message.
    const int started = std::max(1, count / 10);
    QProcessEnvironment toolEnv = QProcessEnvironment::systemEnvironment();
    toolEnv.insert(QStringLiteral("TBV_PASSWORD"), password);
    const QString toolData = scratch + QStringLiteral("/tool-data");
    const QString toolSmtp = QStringLiteral("smtp://%1@localhost:%2/").arg(user).arg(smtpPort);
    QStringList jsonFiles;
    for (int i = 0; i < started; ++i) {
        QVariantMap m = messages[i];
        // The account number belongs to the account made in this process; the tool gets its server
        // from --smtp instead. The attachment goes into the JSON as a path, not as bytes.
        m.remove(QStringLiteral("accountID"));
        jsonFiles << QStringLiteral("%1/message%2.json").arg(scratch).arg(i);
        QFile f(jsonFiles.back());
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(QJsonDocument(QJsonObject::fromVariantMap(m)).toJson());
    }
    // The data folder is made before the timing, as a user's would be there.
    run(QStringLiteral(TBV_TBVTOOL), {QStringLiteral("send"), QStringLiteral("--smtp"), toolSmtp, QStringLiteral("--data"),
                                      toolData, QStringLiteral("--ca"), ca, QStringLiteral("--json"), jsonFiles[0]},
        {}, toolEnv, &printed);
    // Message 0 has already been sent once by the run above, outside the time, and is sent again
    // in the loop.
    QElapsedTimer timer;
    timer.start();
    bool toolOk = true;
    // Stops at the first failure, when the time covers fewer messages than started; toolOk then
    // keeps it out of the ratio. The tool's output goes into printed, whose earlier figure has
    // already been read.
    for (int i = 0; i < started && toolOk; ++i)
        toolOk = run(QStringLiteral(TBV_TBVTOOL), {QStringLiteral("send"), QStringLiteral("--smtp"), toolSmtp,
                                                   QStringLiteral("--data"), toolData, QStringLiteral("--ca"), ca,
                                                   QStringLiteral("--json"), jsonFiles[i]},
                     {}, toolEnv, &printed);
    const double toolSeconds = timer.elapsed() / 1000.0;

    const QString msmtprc = scratch + QStringLiteral("/msmtprc");
    {
        QFile f(msmtprc);
        f.open(QIODevice::WriteOnly);
        // The first arg() fills %1 with the port; the second then fills %2, %3 and %4 together,
        // with %3, the user, used twice.
        f.write(QStringLiteral("account bench\nhost localhost\nport %1\ntls on\ntls_starttls on\ntls_trust_file %2\n"
                               "auth plain\nuser %3\npassword %4\nfrom %3@localhost\naccount default : bench\n")
                    .arg(smtpPort).arg(ca, user, password).toUtf8());
        // The file contains the password, so only its owner may read or write it.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Restarted here so that writing the configuration is not counted.
    timer.restart();
    bool msmtpOk = true;
    for (int i = 0; i < started && msmtpOk; ++i)
        msmtpOk = run(QStringLiteral("msmtp"), {QStringLiteral("-C"), msmtprc, QStringLiteral("friend%1@example.org").arg(i)},
                      rendered[i]);
    const double msmtpSeconds = timer.elapsed() / 1000.0;

    // Changes the messages in place, which is possible only now: the rendered copies and the JSON
    // files were made without this key, so the compared sends ask for no copy.
    for (QVariantMap &m : messages)
        m[QStringLiteral("fccFolder")] = account->urlString() + QStringLiteral("Sent");
    const double withCopy = sendAll(smtpURL, password, messages);

    std::printf("one session each, %d messages (text, HTML, 50 KiB attachment):\n", count);
    std::printf("  ours, one SMTP session: %.2f s%s\n", ours, ours < 0 ? " (FAILED)" : "");
    std::printf("  baseline, one connection of Python's smtplib sending the rendered messages: %.2f s%s\n",
                oneConnection, clientOk ? "" : " (FAILED)");
    // A failed baseline is passed as 0 and a failed run of ours as -1; the exit code below checks
    // both again by themselves.
    bool met = tbv::bench::reportRatio("smtp_send_one_session", ours, clientOk ? oneConnection : 0, 1.0);
    std::printf("a start each, %d messages:\n", started);
    std::printf("  ours, one tbvtool send per message: %.2f s (%.3f s a message)%s\n", toolSeconds,
                toolSeconds / started, toolOk ? "" : " (FAILED)");
    std::printf("  baseline, one msmtp run per rendered message: %.2f s (%.3f s a message)%s\n", msmtpSeconds,
                msmtpSeconds / started, msmtpOk ? "" : " (FAILED)");
    // The call stands before "&& met" so that this ratio is reported even when the first target
    // was missed.
    met = tbv::bench::reportRatio("smtp_send_start_each", toolOk ? toolSeconds : -1, msmtpOk ? msmtpSeconds : 0, 1.5) && met;
    std::printf("the one-session sends with the copy appended to the IMAP Sent mailbox: %.2f s%s\n", withCopy,
                withCopy < 0 ? " (FAILED)" : "");
    // The root is stopped before the shared controllers are released, while the defaults and the
    // application object still exist.
    root.stop();
    releaseSharedControllers();
    // The sends with a copy must succeed, but their time is held against no target.
    return ours > 0 && clientOk && toolOk && msmtpOk && withCopy > 0 && met ? 0 : 1;
}
