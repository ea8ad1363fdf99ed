/*
 * Turns the account list in the mail client's preference file into importable entries and brings
 * in the messages of those that keep mail on disk. The constructor loads the list,
 * getAllUserAccounts converts it entry by entry through getAccountForInfo, and importClient later
 * passes the entries to importUserAccount. For accounts that are not IMAP, a recursive walk maps
 * source folders to destination mailboxes and feeds every .emlx file through emlxMessage, the
 * index lookup and the mailbox. One Targets object holds the open mailboxes and the shared batch
 * for an account's whole walk, and its destruction flushes the rest and reports the counts.
 */
#include "importers/applemail/AppleMailAccountImporter.h"

#include "core/ApplicationServices.h"
#include "importers/framework/ImportPaths.h"
#include "platform/Localized.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

namespace tbv::importers {

namespace {

bool same(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

} // namespace

// The account list is read once, here. A missing file, one that does not parse and one without
// MailAccounts all leave m_accounts empty and m_hasAccountsToImport false.
AppleMailAccountImporter::AppleMailAccountImporter(ImportEnvironment environment)
    : MailImporter(std::move(environment))
{
    m_clientName = QString::fromLatin1(kClientName);
    m_statusFormat = staticStatusFormat();
    QFile prefs(m_environment.home + QStringLiteral("/Library/Preferences/com.apple.mail.plist"));
    if (prefs.open(QIODevice::ReadOnly)) {
        // At most 64 MiB are read. toMap and toList return empty containers for a value of another
        // type, so an unexpected root ends as an empty list, not as an error.
        if (std::optional<QVariant> root = plist::parse(prefs.read(64 << 20)))
            m_accounts = root->toMap().value(QStringLiteral("MailAccounts")).toList();
    }
    m_hasAccountsToImport = !m_accounts.isEmpty();
}

QString AppleMailAccountImporter::staticStatusFormat()
{
    return L("importAMMessagesFormat", "Importing Apple Mail message %d of %d for mailbox \"%@\"");
}

QString AppleMailAccountImporter::indexPath() const
{
    return m_environment.home + QStringLiteral("/Library/Mail/Envelope Index");
}

// The result is present even when nothing was found: the client then has no users, because
// "Default" is added only with at least one account.
std::optional<ImportClientInfo> AppleMailAccountImporter::getAllUserAccounts()
{
    ImportClientInfo client;
    client.clientName = m_clientName;
    client.clientIcon = appIcon();
    ImportUserInfo user;
    user.userName = QStringLiteral("Default");
    for (const QVariant &v : m_accounts)
        if (std::optional<ImportAccountInfo> entry = getAccountForInfo(v.toMap()))
            user.userAccounts << *entry;
    if (!user.userAccounts.isEmpty())
        client.clientUsers << user;
    return client;
}

// Converts one preference dictionary. Missing keys read as empty strings, and an account type not
// listed here gives nullopt, so the caller leaves the entry out.
std::optional<ImportAccountInfo> AppleMailAccountImporter::getAccountForInfo(const QVariantMap &info) const
{
    auto text = [&info](const char *key) { return info.value(QLatin1String(key)).toString(); };
    const QString type = text("AccountType");
    int accountType = 0;
    QString server;
    const bool online = same(type, "IToolsAccount");
    if (same(type, "IMAPAccount")) {
        accountType = kAccountTypeIMAP;
    } else if (same(type, "POPAccount")) {
        accountType = kAccountTypePOP;
    } else if (online) {
        accountType = kAccountTypeIMAP;
        server = QString::fromLatin1(kOnlineServiceHost);
    } else if (same(type, "LocalAccount")) {
        accountType = kAccountTypeLocal;
    } else {
        return std::nullopt;
    }

    SMTPServerPtr smtp;
    // Without an SMTPIdentifier the account is made with the id 0, not with an empty optional.
    std::optional<int> smtpID = 0;
    const QString smtpIdentifier = text("SMTPIdentifier");
    if (!smtpIdentifier.isEmpty()) {
        // The identifier is split at its first colon: "mailhost:user1" gives host "mailhost" and
        // user "user1", while "mailhost" alone is all host with an empty user.
        const qsizetype colon = smtpIdentifier.indexOf(u':');
        smtp = newSmtpServer(colon < 0 ? QString() : smtpIdentifier.mid(colon + 1),
                             colon < 0 ? smtpIdentifier : smtpIdentifier.left(colon));
        smtpID = smtp->objectID();
    }

    MailAccountPtr account;
    QString name;
    if (accountType == kAccountTypeLocal) {
        // A local account has no server, so the root folder's name fills both the name and the
        // server argument.
        name = rootLocalFolderName();
        account = newAccount(name, QString(), name, QString(), QString(), accountType, smtpID);
    } else {
        name = text("AccountName");
        // The first address counts; value(0) of an empty list is an invalid variant, which becomes
        // an empty string.
        QString email = info.value(QStringLiteral("EmailAddresses")).toList().value(0).toString();
        const QString user = text("Username");
        // Only the online service has its host set by now, so its Hostname entry is not consulted.
        if (server.isEmpty())
            server = text("Hostname");
        if (online && email.isEmpty() && !user.isEmpty())
            email = user + u'@' + QLatin1String(kOnlineServiceDomain);
        account = newAccount(name, user, server, text("FullUserName"), email, accountType, smtpID);
    }
    ImportAccountInfo entry;
    entry.accountName = name;
    entry.mailAccount = account;
    entry.smtpServer = smtp;
    QString dir = text("AccountPath");
    // The tilde stands for the home of the import environment, which need not be that of the
    // running process: "~/Library/Mail/X" becomes that home followed by "/Library/Mail/X".
    if (dir.startsWith(u'~'))
        dir = m_environment.home + dir.mid(1);
    entry.messageDirPath = dir;
    entry.accountInstalled = accountAlreadyInstalled(*account, QString::fromLatin1(kLocalFolder));
    return entry;
}

int AppleMailAccountImporter::importClient(ImportClientInfo &client, ImportReport *report)
{
    return importEachAccount(client, report, [this](ImportAccountInfo &entry, ImportReport *r) {
        return importUserAccount(entry, r);
    });
}

// Returns the result code for one entry. The order matters: entries not chosen drop out first,
// then installed ones, and no file is touched before both checks have passed.
int AppleMailAccountImporter::importUserAccount(ImportAccountInfo &entry, ImportReport *report)
{
    if (!entry.importFlag || !entry.mailAccount)
        return kImportNothing;
    const MailAccount &account = *entry.mailAccount;
    // The flag dates from when the entry was built, so the installed state is asked again in case
    // it has changed since.
    if (entry.accountInstalled || accountAlreadyInstalled(account, QString::fromLatin1(kLocalFolder)))
        return kImportAlreadyInstalled;
    if (account.urlString().isEmpty())
        return kImportNothing;
    // IMAP mail stays on the server: the account is only installed.
    if (account.accountType() != kAccountTypeIMAP) {
        const bool local = account.accountType() == kAccountTypeLocal;
        if (entry.messageDirPath.isEmpty() || !QFileInfo(entry.messageDirPath).isDir()) {
            if (report)
                report->leftOut(entry.accountName, QStringLiteral("its mail folder is missing"));
        } else {
            // These three objects live for one account's walk. They end with this block, so the
            // last batch is flushed and the counts are reported before markLocalImportComplete
            // runs.
            AppleMailIndex index(indexPath());
            Targets targets;
            FolderWalk walk(ApplicationServices::instance().applicationSupportFolder());
            // Local mail goes below the kLocalFolder mailbox. POP mail starts with an empty path,
            // which is also what allows the inbox to be renamed at the top level of the walk.
            importMessagesFromSourcePath(entry.messageDirPath,
                                         local ? QStringList{QString::fromLatin1(kLocalFolder)} : QStringList{},
                                         false, account, index, targets, report, walk);
        }
        if (local)
            markLocalImportComplete(account, QString::fromLatin1(kLocalFolder));
    }
    return kImportDone;
}

// Walks one folder depth first. destination is the mailbox path for messages lying directly in
// source, and insideMbox stays true for everything below an .mbox folder.
void AppleMailAccountImporter::importMessagesFromSourcePath(const QString &source, const QStringList &destination,
                                                            bool insideMbox, const MailAccount &account,
                                                            AppleMailIndex &index, Targets &targets,
                                                            ImportReport *report, FolderWalk &walk)
{
    // Entering a folder also records it, so a link that leads back to a visited folder ends the
    // branch here instead of recursing forever.
    if (!walk.enter(source)) {
        if (report)
            report->leftOut(source, QStringLiteral("a folder visited already, the data folder, or unreadable"));
        return;
    }
    const QStringList names = FolderWalk::entries(source);
    int running = 0;
    for (const QString &name : names) {
        const QString path = source + u'/' + name;
        const QFileInfo info(path);
        if (info.isDir()) {
            const bool isMbox = info.suffix().compare(QStringLiteral("mbox"), Qt::CaseInsensitive) == 0;
            QStringList sub = destination;
            // "Messages", and in newer layouts any folder inside an .mbox that is no .mbox itself,
            // hold the enclosing mailbox's messages.
            if (name.compare(QStringLiteral("Messages"), Qt::CaseInsensitive) != 0 && (isMbox || !insideMbox)) {
                // With "Work.mbox", both "Work.mbox/Messages/1.emlx" and
                // "Work.mbox/ABC/Messages/1.emlx" go to "Work", and "Work.mbox/Sub.mbox" becomes
                // "Work" then "Sub". completeBaseName cuts only the last suffix, so "a.b.mbox"
                // gives "a.b".
                const QString base = isMbox ? info.completeBaseName() : name;
                if (destination.isEmpty() && base.compare(QStringLiteral("inbox"), Qt::CaseInsensitive) == 0)
                    sub << QStringLiteral("Apple Mail Inbox");
                else
                    sub << base;
            }
            // The batch is shared by the whole walk, so what this folder has gathered is flushed
            // before the subfolder starts adding messages, possibly for another mailbox.
            targets.batch.flush();
            importMessagesFromSourcePath(path, sub, insideMbox || isMbox, account, index, targets, report, walk);
        } else if (info.isFile() && info.suffix().compare(QStringLiteral("emlx"), Qt::CaseInsensitive) == 0) {
            // Files that are refused are counted too, so the number in the status text can jump.
            ++running;
            if (importAppleMailMessageAtPath(path, destination, account, &index, targets, report) && report)
                report->setStatus(fillStatusFormat(m_statusFormat, running, int(names.size()),
                                                   destination.isEmpty() ? account.name() : destination.last()));
        }
    }
}

// The flush comes first, while the mailboxes are still open; m_boxes is destroyed after this body.
// The report last given to mailbox() is used here and must outlive this object.
AppleMailAccountImporter::Targets::~Targets()
{
    batch.flush();
    for (const auto &[key, box] : m_boxes)
        if (m_report)
            m_report->addMessages(box->url(), box->imported());
}

ImportMailbox *AppleMailAccountImporter::Targets::mailbox(const MailAccount &account, const QStringList &path,
                                                          ImportReport *report)
{
    m_report = report;
    // The parts are joined with a null character because a folder name may itself contain a slash:
    // {"a/b"} and {"a", "b"} must not share a key.
    const QString key = account.urlString() + u'\n' + path.join(QChar(0));
    auto it = m_boxes.find(key);
    if (it != m_boxes.end())
        return it->second.get();
    QString error;
    std::unique_ptr<ImportMailbox> box = ImportMailbox::open(account, path, &error);
    // A failed open is not stored, so the next message for the same path tries again.
    if (!box) {
        if (report)
            report->leftOut(path.join(u'/'), error);
        return nullptr;
    }
    // The map owns the mailbox; the pointer handed out stays valid until Targets is destroyed.
    ImportMailbox *raw = box.get();
    m_boxes.emplace(key, std::move(box));
    return raw;
}

std::optional<QByteArray> AppleMailAccountImporter::emlxMessage(const QByteArray &bytes)
{
    qsizetype i = 0;
    quint64 length = 0;
    // Digits beyond what a file can hold stop counting; the cut below keeps it to the file.
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') {
        // The check precedes the multiplication, so length stays below about 1.1e13 and cannot
        // overflow 64 bits, however many digits follow.
        if (length < (quint64(1) << 40))
            length = length * 10 + quint64(bytes[i] - '0');
        ++i;
    }
    if (length == 0)
        return std::nullopt;
    // For "5" and a line end followed by "Hello<?xml", i stops at 1 and mid(2, 5) gives "Hello",
    // leaving out the property list behind it. Limiting the length to the file's size also keeps
    // the cast in range.
    return bytes.mid(i + 1, qsizetype(std::min<quint64>(length, quint64(bytes.size()))));
}

tbv::Ref<SQLMessage> AppleMailAccountImporter::importAppleMailMessageAtPath(const QString &path,
                                                                          const QStringList &destination,
                                                                          const MailAccount &account,
                                                                          AppleMailIndex *index, Targets &targets,
                                                                          ImportReport *report)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (report)
            report->leftOut(path, QStringLiteral("cannot be read"));
        return nullptr;
    }
    const std::optional<QByteArray> message = emlxMessage(file.read(256 << 20));
    if (!message) {
        if (report)
            report->leftOut(path, QStringLiteral("not an .emlx message (no length)"));
        return nullptr;
    }
    std::optional<AppleMailMessageInfo> info;
    if (index)
        info = index->messageInformation(QFileInfo(path).fileName());
    // The mailbox is requested only after the file has proved to hold a message, so a folder of
    // unreadable files opens none.
    ImportMailbox *box = targets.mailbox(account, destination, report);
    if (!box)
        return nullptr;
    // A received date of 0 counts as unknown and leaves date null, just as a message without an
    // index row does.
    QDateTime date;
    if (info && info->dateReceived != 0)
        date = QDateTime::fromSecsSinceEpoch(info->dateReceived, Qt::UTC);
    tbv::Ref<SQLMessage> row = box->addMessage(*message, account.emailAddress(), date, info && info->read != 0,
                                               targets.batch);
    if (!row && report)
        report->leftOut(path, QStringLiteral("not a message, or already in the mailbox"));
    return row;
}

} // namespace tbv::importers
