/*
 * Finds Thunderbird profiles in the home folder, turns their preferences into importable accounts
 * and copies the mail of POP and local accounts. The constructor loads the profile list,
 * getAllUserAccounts builds the account entries from it, and importClient later works on those
 * entries, relying on the mail folder and installed flag stored in them. Mail folders are walked
 * recursively, and each mailbox file found goes to createMessagesFromMbox twice, first to count
 * and then to convert. Problems with one folder or file go to the report, and the rest of the
 * import continues.
 */
#include "importers/thunderbird/ThunderbirdAccountImporter.h"

#include "core/ApplicationServices.h"
#include "importers/framework/ImportPaths.h"
#include "importers/thunderbird/MboxConverter.h"
#include "platform/Localized.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tbv::importers {

ThunderbirdAccountImporter::ThunderbirdAccountImporter(ImportEnvironment environment)
    : MailImporter(std::move(environment))
{
    m_clientName = QString::fromLatin1(kClientName);
    m_statusFormat = staticStatusFormat();
    // The layout of the original platform, and the one of this platform.
    for (const QString &library : {m_environment.home + QStringLiteral("/Library/Thunderbird"),
                                   m_environment.home + QStringLiteral("/.thunderbird")}) {
        QFile ini(library + QStringLiteral("/profiles.ini"));
        if (!ini.open(QIODevice::ReadOnly))
            continue;
        // At most 1 MiB (1 << 20 bytes) is read. Profiles from both folders end up in one list,
        // those of Library/Thunderbird first.
        m_profiles += parseProfilesIni(ini.read(1 << 20), library);
    }
    // One profile entry is enough here; whether it holds a usable account shows only when
    // getAllUserAccounts reads its preferences.
    m_hasAccountsToImport = !m_profiles.isEmpty();
}

QString ThunderbirdAccountImporter::staticStatusFormat()
{
    return L("importTBMessagesFormat", "Importing Thunderbird message %d of %d for mailbox \"%@\"");
}

// Profiles without a name or without usable accounts are left out. The client is returned even
// when no user remains, so an empty result shows in clientUsers and not in the optional.
std::optional<ImportClientInfo> ThunderbirdAccountImporter::getAllUserAccounts()
{
    ImportClientInfo client;
    client.clientName = m_clientName;
    client.clientIcon = appIcon();
    for (const ThunderbirdProfile &profile : m_profiles) {
        if (profile.profileName.isEmpty())
            continue;
        ImportUserInfo user;
        user.userName = profile.profileName;
        user.userAccounts = getAccountsForProfile(profile);
        if (!user.userAccounts.isEmpty())
            client.clientUsers << user;
    }
    return client;
}

QList<ImportAccountInfo> ThunderbirdAccountImporter::getAccountsForProfile(const ThunderbirdProfile &profile)
{
    QList<ImportAccountInfo> out;
    if (profile.profilePath.isEmpty())
        return out;
    QFile prefs(profile.profilePath + QStringLiteral("/prefs.js"));
    if (!prefs.open(QIODevice::ReadOnly))
        return out;
    const PrefNode root = parsePrefsJs(prefs.read(16 << 20));
    const PrefNode *mail = root.child(QStringLiteral("mail"));
    if (!mail)
        return out;
    const PrefNode *manager = mail->child(QStringLiteral("accountmanager"));
    if (!manager)
        return out;
    // The preference mail.accountmanager.accounts holds names such as "account1,account2", and
    // each is looked up as mail.account.account1 and so on. An account that cannot be resolved is
    // dropped without affecting the others.
    for (const QString &name : manager->text(QStringLiteral("accounts")).split(u',', Qt::SkipEmptyParts))
        if (std::optional<ImportAccountInfo> entry = getAccountForInfo(*mail, name, profile.profilePath))
            out << *entry;
    return out;
}

std::optional<ImportAccountInfo> ThunderbirdAccountImporter::getAccountForInfo(const PrefNode &mail,
                                                                               const QString &accountName,
                                                                               const QString &profilePath)
{
    auto sub = [&mail](const char *group, const QString &key) -> const PrefNode * {
        const PrefNode *g = mail.child(QString::fromLatin1(group));
        return g ? g->child(key) : nullptr;
    };
    const PrefNode *account = sub("account", accountName);
    if (!account)
        return std::nullopt;
    // An empty node makes the lookups below return empty strings. A missing identity therefore
    // costs only the full name, address and SMTP server, while a missing server leaves the type
    // empty and drops the account.
    static const PrefNode kNone;
    // Only the first identity counts: "id1,id2" gives "id1".
    const PrefNode *identity = sub("identity", account->text(QStringLiteral("identities")).section(u',', 0, 0));
    const PrefNode *server = sub("server", account->text(QStringLiteral("server")));
    if (!identity)
        identity = &kNone;
    if (!server)
        server = &kNone;
    const QString type = server->text(QStringLiteral("type"));
    int accountType = 0;
    if (type.compare(QStringLiteral("imap"), Qt::CaseInsensitive) == 0)
        accountType = kAccountTypeIMAP;
    else if (type.compare(QStringLiteral("pop3"), Qt::CaseInsensitive) == 0)
        accountType = kAccountTypePOP;
    else if (type.compare(QStringLiteral("none"), Qt::CaseInsensitive) == 0)
        accountType = kAccountTypeLocal;
    else
        return std::nullopt;

    SMTPServerPtr smtp;
    // Stays 0 when the identity names no SMTP server or the named one has no settings.
    std::optional<int> smtpID = 0;
    const QString smtpName = identity->text(QStringLiteral("smtpServer"));
    if (const PrefNode *s = smtpName.isEmpty() ? nullptr : sub("smtpserver", smtpName)) {
        smtp = newSmtpServer(s->text(QStringLiteral("username")), s->text(QStringLiteral("hostname")));
        smtpID = smtp->objectID();
    }
    MailAccountPtr mailAccount;
    QString name;
    if (accountType == kAccountTypeLocal) {
        name = rootLocalFolderName();
        mailAccount = newAccount(name, QString(), name, QString(), QString(), accountType, smtpID);
    } else {
        name = server->text(QStringLiteral("name"));
        // The "real" host and user names win whenever they are set, even to an empty string,
        // because has tests for a value and not for its text.
        const QString host = server->has(QStringLiteral("realhostname")) ? server->text(QStringLiteral("realhostname"))
                                                                          : server->text(QStringLiteral("hostname"));
        const QString user = server->has(QStringLiteral("realuserName")) ? server->text(QStringLiteral("realuserName"))
                                                                          : server->text(QStringLiteral("userName"));
        mailAccount = newAccount(name, user, host, identity->text(QStringLiteral("fullName")),
                                 identity->text(QStringLiteral("useremail")), accountType, smtpID);
    }
    ImportAccountInfo entry;
    entry.accountName = name;
    entry.mailAccount = mailAccount;
    entry.smtpServer = smtp;
    // The mail folder relative to the profile; it must stay inside the profile.
    const QString rel = server->text(QStringLiteral("directory-rel"));
    // The part after the bracket is joined to the profile folder: "[ProfD]Mail/Local Folders"
    // gives Mail/Local Folders below profilePath. Without a bracket messageDirPath stays empty,
    // which importUserAccount reports for POP and local accounts.
    const qsizetype bracket = rel.indexOf(u']');
    if (bracket >= 0) {
        const QString path = QDir::cleanPath(profilePath + u'/' + rel.mid(bracket + 1));
        // cleanPath has already resolved "..", so the test sees the final path. The added slash
        // keeps a sibling folder "abc2" from passing as part of "abc".
        if (path.startsWith(QDir::cleanPath(profilePath) + u'/'))
            entry.messageDirPath = path;
    }
    entry.accountInstalled = accountAlreadyInstalled(*mailAccount, QString::fromLatin1(kLocalFolder));
    return entry;
}

int ThunderbirdAccountImporter::importClient(ImportClientInfo &client, ImportReport *report)
{
    return importEachAccount(client, report, [this](ImportAccountInfo &entry, ImportReport *r) {
        return importUserAccount(entry, r);
    });
}

int ThunderbirdAccountImporter::importUserAccount(ImportAccountInfo &entry, ImportReport *report)
{
    if (!entry.importFlag || !entry.mailAccount)
        return kImportNothing;
    const MailAccount &account = *entry.mailAccount;
    // The flag in the entry dates from the listing; the second test catches an account installed
    // since then.
    if (entry.accountInstalled || accountAlreadyInstalled(account, QString::fromLatin1(kLocalFolder)))
        return kImportAlreadyInstalled;
    // IMAP accounts end here, before the folder test, so no mail files are read for them and a
    // missing folder is not reported.
    if (account.accountType() == kAccountTypeIMAP)
        return kImportDone;
    if (entry.messageDirPath.isEmpty() || !QFileInfo(entry.messageDirPath).isDir()) {
        // A POP account without a usable folder is reported too, but still ends as done.
        if (report)
            report->leftOut(entry.accountName, QStringLiteral("its mail folder is missing or outside the profile"));
        // The local folders bring nothing else: nothing was imported, and a later run may try again.
        if (account.accountType() == kAccountTypeLocal)
            return kImportNothing;
    } else {
        // Local mail goes below a top folder of its own, while POP mailboxes start at the root of
        // their account.
        const QStringList destination = account.accountType() == kAccountTypeLocal
                                            ? QStringList{QString::fromLatin1(kLocalFolder)}
                                            : QStringList{};
        // The same walk is passed down the whole recursion, so it sees the folders entered at
        // every level.
        FolderWalk walk(ApplicationServices::instance().applicationSupportFolder());
        importMessagesFromSourcePath(entry.messageDirPath, destination, account, report, walk);
    }
    if (account.accountType() == kAccountTypeLocal)
        markLocalImportComplete(account, QString::fromLatin1(kLocalFolder));
    return kImportDone;
}

// Descends depth first while destination grows with the folder names: for the local folders,
// Work.sbd/Projects becomes "Thunderbird Imports/Work/Projects".
void ThunderbirdAccountImporter::importMessagesFromSourcePath(const QString &source, const QStringList &destination,
                                                              const MailAccount &account, ImportReport *report,
                                                              FolderWalk &walk)
{
    if (!walk.enter(source)) {
        if (report)
            report->leftOut(source, QStringLiteral("a folder visited already, the data folder, or unreadable"));
        return;
    }
    for (const QString &name : FolderWalk::entries(source)) {
        const QString path = source + u'/' + name;
        const QFileInfo info(path);
        if (info.isDir()) {
            QStringList sub = destination;
            // A folder named Messages adds no level; its contents land in the destination of its
            // parent.
            if (name.compare(QStringLiteral("Messages"), Qt::CaseInsensitive) != 0) {
                QString base = name;
                // Thunderbird keeps the subfolders of mailbox "Work" in "Work.sbd"; chopping the
                // four characters puts them below that mailbox.
                if (info.suffix().compare(QStringLiteral("sbd"), Qt::CaseInsensitive) == 0)
                    base.chop(4);
                sub << base;
            }
            importMessagesFromSourcePath(path, sub, account, report, walk);
        } else if (info.isFile() && info.suffix().isEmpty() && !name.endsWith(u'.')) {
            // Only names without a dot get here: "Inbox" is taken, its index "Inbox.msf" is not. A
            // trailing dot yields an empty suffix, which is why it has its own test.
            MboxConversion target{destination + QStringList{name}, &account, report, m_statusFormat};
            // The scan supplies the total for the progress text; a total of 0 makes the second
            // call return before it reads a message.
            const int count = createMessagesFromMbox(path, target, true, 0);
            createMessagesFromMbox(path, target, false, count);
        }
    }
}

} // namespace tbv::importers
