// tbvtool sync --imap URL --data DIR [--idle SECONDS] [--ca FILE]: runs one IMAP account's session
// headless: the folder list and a full synchronisation of every folder into DIR/messages.db, then
// the folders and their message counts; with --idle it stays in IDLE on the Inbox and prints each
// new message as it is merged. The password comes from TBV_PASSWORD, else from the keychain.
//   imaps://user@host:port/  SSL from the start;  imap://user@host:port/  STARTTLS
#include "../support/ToolArguments.h"
#include "../tbvtool.h"

#include "cclient-ext/TlsTrust.h"
#include "core/ApplicationServices.h"
#include "database/InitMailDBs.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "models/PasswordStore.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlString.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/IMAPSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <cstdio>

using namespace tbv;

using namespace tbv::sessions;

namespace {

class FolderServices : public tbv::ApplicationServices {
public:
    explicit FolderServices(QString folder) : m_folder(std::move(folder)) {}
    QString applicationSupportFolder() override { return m_folder; }

private:
    QString m_folder;
};

struct ToolAccount : SessionAccount {
    QString user, host, pass;
    int port = 0;
    int security = kSecuritySSL;
    double interval = 300;
    QString urlString() const override { return QStringLiteral("imap://%1@%2/").arg(user, host); }
    int accountType() const override { return kAccountTypeIMAP; }
    int objectID() const override { return 1; }
    QString username() const override { return user; }
    QString serverAddress() const override { return host; }
    int serverPort() const override { return port; }
    int secureConnectionType() const override { return security; }
    QString password() const override { return pass; }
    bool passwordCanChange() const override { return false; } // read once: a refusal is final
    QString emailAddress() const override { return user.contains(u'@') ? user : user + u'@' + host; }
    double updateInboxInterval() const override { return interval; }
};

int fail(const QString &text)
{
    QTextStream(stderr) << "tbvtool sync: " << text << "\n";
    return 2;
}

bool waitFor(const TaskCommandRef &command)
{
    // Completions reach this (main) thread as events: keep them flowing while the command runs.
    while (!command->completed()) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    QCoreApplication::processEvents();
    return command->error() == 0;
}

int sync(const QStringList &args)
{
    tbvtool::ToolArguments options;
    if (!options.parse(args, {{"--imap"}, {"--data"}, {"--idle"}, {"--ca"}}))
        return tbvtool::usageError(QStringLiteral("sync"), options.error());
    if (!options.plain().isEmpty())
        return tbvtool::usageError(QStringLiteral("sync"), QStringLiteral("unexpected argument \"%1\"").arg(options.plain().first()));
    const QString urlText = options.value(QStringLiteral("--imap"));
    const QString data = options.value(QStringLiteral("--data"));
    if (urlText.isEmpty() || data.isEmpty())
        return tbvtool::usageError(QStringLiteral("sync"), QStringLiteral("give --imap URL and --data FOLDER"));
    const tbv::UrlString url(urlText);
    auto account = std::make_shared<ToolAccount>();
    account->user = tbv::UrlString::percentDecoded(url.user());
    account->host = url.host();
    account->port = url.port() > 0 ? url.port() : 0;
    if (url.scheme() == QLatin1String("imaps"))
        account->security = kSecuritySSL;
    else if (url.scheme() == QLatin1String("imap"))
        account->security = kSecurityStartTLS;
    else
        return fail(QStringLiteral("the URL must be imap:// or imaps://"));
    if (account->user.isEmpty() || account->host.isEmpty())
        return fail(QStringLiteral("the URL needs a user and a host"));
    // A port the URL reader refused stays in the host ("host:99999").
    const bool portInHost = account->host.startsWith(u'[') ? !account->host.endsWith(u']') : account->host.contains(u':');
    if (url.port() == 0 || portInHost)
        return fail(QStringLiteral("the port of %1 is not one from 1 to 65535").arg(urlText));
    int idleSeconds = -1;
    if (options.has(QStringLiteral("--idle"))) {
        const auto seconds = options.number(QStringLiteral("--idle"), 0, 24 * 3600);
        if (!seconds)
            return tbvtool::usageError(QStringLiteral("sync"), options.error());
        idleSeconds = *seconds;
        account->interval = -1;
    }
    if (options.has(QStringLiteral("--ca"))) {
        const QString ca = options.value(QStringLiteral("--ca"));
        if (const std::string why = tbv::tls::setExtraCAFile(QFile::encodeName(ca).toStdString()); !why.empty())
            return fail(QStringLiteral("--ca %1: %2").arg(ca, QString::fromStdString(why)));
    }
    account->pass = qEnvironmentVariable("TBV_PASSWORD");
    if (account->pass.isEmpty()) {
        const auto read = tbv::PasswordStore::shared()->readPassword(account->host, account->user);
        if (read.status != tbv::PasswordStore::Status::Ok)
            return fail(QStringLiteral("no password: set TBV_PASSWORD or store one in the keychain (%1)").arg(read.error));
        account->pass = read.password;
    }

    if (!QDir().mkpath(data))
        return fail(QStringLiteral("cannot create %1").arg(data));
    FolderServices services(QDir(data).absolutePath());
    tbv::ApplicationServices::setInstance(&services);
    tbv::tls::setPinStoreFolder(services.applicationSupportFolder().toStdString());
    if (const int rc = InitMailDBs(); rc != 0)
        return fail(QStringLiteral("cannot open the databases in %1 (%2)").arg(data).arg(rc));

    QTextStream out(stdout);
    IMAPSession::Services sessionServices;
    sessionServices.store = [] { return std::make_shared<DatabaseSessionStore>(); };
    const bool printNew = idleSeconds >= 0;
    std::atomic<bool> initialDone{false};
    sessionServices.pipeline = [&initialDone, printNew](qint64 uid, int, const QVariantMap &) {
        if (!printNew || !initialDone)
            return;
        SQLDatabase *db = openDB(MessagesDB);
        tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(uid, db);
        if (m.get())
            fprintf(stdout, "new message %lld: %s\n", (long long)uid, qPrintable(m->subject()));
        fflush(stdout);
        closeDB(db, false);
    };
    sessionServices.cache = DatabaseSessionStore::registeredMessageCache();
    auto session = std::make_shared<IMAPSession>(account, sessionServices);

    QElapsedTimer timer;
    timer.start();
    auto mailboxes = session->updateMailboxes();
    if (!waitFor(mailboxes))
        return fail(QStringLiteral("cannot list the folders: %1").arg(mailboxes->errorMessage()));
    DatabaseSessionStore store;
    if (!store.open())
        return fail(QStringLiteral("cannot open messages.db"));
    int failures = 0;
    for (const StoredMailbox &m : store.mailboxesForAccount(account->objectID())) {
        auto update = session->updateMessages(session->pathForMailboxURL(m.url), true);
        if (!waitFor(update)) {
            ++failures;
            QTextStream(stderr) << "tbvtool sync: " << m.url << ": " << update->errorMessage() << " ("
                                << update->error() << ")\n";
        }
    }
    const qint64 elapsed = timer.elapsed();
    int total = 0;
    for (const StoredMailbox &m : store.mailboxesForAccount(account->objectID())) {
        const int count = SQLMessage::getMessagesCountForMailbox(m.id, openDB(MessagesDB));
        total += count;
        out << session->pathForMailboxURL(m.url) << "\t" << count << "\n";
    }
    out << "total\t" << total << "\t(" << elapsed << " ms)\n";
    out.flush();
    initialDone = true;

    if (idleSeconds >= 0) {
        QTimer::singleShot(idleSeconds * 1000, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
    session->sessionWillTerminate(true);
    session.reset();
    tbv::ApplicationServices::setInstance(nullptr);
    return failures ? 1 : 0;
}

tbvtool::ToolCommand command(
    "sync", "--imap URL --data FOLDER [--idle SECONDS] [--ca FILE]",
    "Synchronises one IMAP account into FOLDER/messages.db (the folder list and every folder's\n"
    "messages) and prints each folder with its message count.\n"
    "\n"
    "  --imap URL        imaps://USER@HOST[:PORT]/ for TLS from the start (default port 993), or\n"
    "                    imap://USER@HOST[:PORT]/ for STARTTLS (default port 143); PORT from 1 to\n"
    "                    65535, a \"@\" in USER written as %40\n"
    "  --data FOLDER     the data folder (created when missing); a later run re-synchronises it\n"
    "  --idle SECONDS    then stay in IDLE on the Inbox that long (0 to 86400) and print each new\n"
    "                    message as it arrives\n"
    "  --ca FILE         also trust the certificates of this PEM file (such as the test servers'\n"
    "                    tests/peers CA, build/peers/certs/ca.crt); the system's store is trusted\n"
    "                    always\n"
    "\n"
    "The password comes from the environment variable TBV_PASSWORD, else from the keychain (the\n"
    "Secret Service entry for HOST and USER). It is tried once: a refused login ends the run with\n"
    "the server's answer.\n"
    "\n"
    "Exit status: 0 every folder synchronised; 1 a folder failed; 2 wrong arguments, no password,\n"
    "or no connection.",
    sync);

} // namespace
