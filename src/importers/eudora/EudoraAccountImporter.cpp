/*
 * Offers the accounts, mail folders and nickname files of a Eudora folder for import and carries
 * the import out. The constructor fixes the paths and tests the settings file, whose resource fork
 * later yields the dominant and the secondary personalities. getAllUserAccounts gathers address
 * books, local folders and personalities into one list, and importUserAccount then treats each
 * entry by its kind. An entry with a contacts path goes to importAddressbook, the local account
 * has its folder tree converted, and other accounts bring no messages. Installed state is
 * recognised by names, so those used when listing and when importing have to agree.
 */
#include "importers/eudora/EudoraAccountImporter.h"

#include "core/ApplicationServices.h"
#include "core/Log.h"
#include "importers/eudora/EudoraNicknames.h"
#include "importers/framework/ImportPaths.h"
#include "importers/macfiles/ResourceFile.h"
#include "platform/Localized.h"

#include <QDir>
#include <QFileInfo>

namespace tbv::importers {

namespace {

using macfiles::fourCC;
using macfiles::ResourceFile;

// String index (1-based) of a "STR#" list; empty when missing.
QString listString(const ResourceFile &fork, int16_t id, int index)
{
    const macfiles::Resource *r = fork.get(fourCC("STR#"), id);
    if (!r || r->data.size() < 2)
        return QString();
    // The count is a big-endian 16-bit number: the bytes 0x00 0x4D mean 77 strings.
    const int count = (r->data[0] << 8) | r->data[1];
    size_t at = 2;
    // Each string is a length byte and its characters, so the list must be walked from the start.
    // With lengths 3 and 1, the second string is reached by moving from offset 2 to 6.
    for (int i = 1; i <= count && at < r->data.size(); ++i) {
        const size_t len = r->data[at];
        // A string that would run past the resource ends the search with an empty result, as
        // nothing after it can be located.
        if (at + 1 + len > r->data.size())
            return QString();
        if (i == index)
            return eudoraText(std::string(reinterpret_cast<const char *>(r->data.data()) + at + 1, len));
        at += 1 + len;
    }
    return QString();
}

// A resource holding one length-prefixed string.
QString pString(const ResourceFile &fork, macfiles::FourCC type, int16_t id)
{
    const macfiles::Resource *r = fork.get(type, id);
    if (!r || r->data.empty())
        return QString();
    const size_t len = r->data[0];
    // A length byte larger than the remaining data gives an empty string, not a shortened one.
    if (1 + len > r->data.size())
        return QString();
    return eudoraText(std::string(reinterpret_cast<const char *>(r->data.data()) + 1, len));
}

// An absent flag stays distinct from a negative one: empty gives kAccountTypeNotSet, a lower-case
// "y" at the start gives IMAP, and any other text gives POP.
int typeOf(const QString &flag)
{
    if (flag.isEmpty())
        return kAccountTypeNotSet;
    return flag.startsWith(u'y') ? kAccountTypeIMAP : kAccountTypePOP;
}

// Callers test the result for null. Each opens the file anew and the fork closes with its pointer,
// so Resource pointers taken from it must not outlive it.
std::unique_ptr<ResourceFile> openSettings(const QString &path)
{
    return ResourceFile::open(QFile::encodeName(path).toStdString(), ResourceFile::Read);
}

} // namespace

// The folder in Documents wins when it exists. The fallback path is returned unchecked, so the
// users of these paths test for existence themselves.
QString EudoraAccountImporter::eudoraFolder(const QString &home)
{
    const QString documents = home + QStringLiteral("/Documents/Eudora Folder");
    return QFileInfo(documents).isDir() ? documents : QStringLiteral("/System/Eudora Folder");
}

EudoraAccountImporter::EudoraAccountImporter(ImportEnvironment environment) : MailImporter(std::move(environment))
{
    m_clientName = QString::fromLatin1(kClientName);
    m_foldersPath = eudoraFolder(m_environment.home);
    m_settingsPath = m_foldersPath + QStringLiteral("/Eudora Settings");
    m_relatedPartsFolderPath = m_foldersPath + QStringLiteral("/Parts Folder");
    m_attachmentsFolderPath = m_foldersPath + QStringLiteral("/Attachments Folder");
    // The settings are opened only to learn whether they can be; the temporary fork is closed
    // again at once. If this fails, the status format stays unset and no personalities are listed
    // later.
    if (QFileInfo(m_settingsPath).isFile() && openSettings(m_settingsPath)) {
        m_settingsReadable = true;
        m_statusFormat = staticStatusFormat();
        m_hasAccountsToImport = true;
    }
    // A store given by the environment takes precedence over the shared one. The pointer may still
    // be null, which importAddressbook checks.
    m_appleAddressBook = m_environment.contacts ? m_environment.contacts : ContactsStore::shared();
}

QString EudoraAccountImporter::staticStatusFormat()
{
    return L("importEudoraMessagesFormat", "Importing Eudora message %d of %d for mailbox \"%@\"");
}

std::optional<ImportClientInfo> EudoraAccountImporter::getAllUserAccounts()
{
    ImportClientInfo client;
    client.clientName = m_clientName;
    client.clientIcon = appIcon();
    QList<ImportAccountInfo> entries;
    auto add = [&entries](const std::optional<ImportAccountInfo> &e) {
        if (e)
            entries << *e;
    };
    // The order of these additions is the order of the resulting list. Paths that are not files
    // give nullopt and are dropped by add.
    add(getAddressbookInfoForPath(m_foldersPath + QStringLiteral("/Eudora Nicknames")));
    add(getAddressbookInfoForPath(m_foldersPath + QStringLiteral("/History List")));
    const QString nicknames = m_foldersPath + QStringLiteral("/Nicknames Folder");
    for (const QString &name : FolderWalk::entries(nicknames))
        add(getAddressbookInfoForPath(nicknames + u'/' + name));
    add(getAccountInfoForLocalFolders());
    const std::optional<ImportAccountInfo> dominant = getAccountInfoForDominantPersonality();
    add(dominant);
    // The dominant personality must be read before the others, because its SMTP server serves
    // those that name none.
    const SMTPServerPtr defaultSmtp = dominant ? dominant->smtpServer : nullptr;
    for (const Personality &p : getSecondaryPersonalities()) {
        std::optional<ImportAccountInfo> e = getAccountInfoForPersonality(p, defaultSmtp);
        if (!e)
            continue;
        const MailAccount &a = *e->mailAccount;
        // A secondary personality is dropped when type, user and server equal those of an entry
        // already listed, so the dominant one or the earlier one stays. Address books have no
        // mailAccount, hence the null test.
        const bool known = std::any_of(entries.begin(), entries.end(), [&a](const ImportAccountInfo &x) {
            return x.mailAccount && x.mailAccount->accountType() == a.accountType()
                   && x.mailAccount->username().compare(a.username(), Qt::CaseInsensitive) == 0
                   && x.mailAccount->serverAddress().compare(a.serverAddress(), Qt::CaseInsensitive) == 0;
        });
        if (!known)
            entries << *e;
    }
    if (!entries.isEmpty()) {
        ImportUserInfo user;
        user.userName = QStringLiteral("Default");
        user.userAccounts = entries;
        client.clientUsers << user;
    }
    return client;
}

std::optional<ImportAccountInfo> EudoraAccountImporter::getAddressbookInfoForPath(const QString &path) const
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    ImportAccountInfo e;
    e.accountName = QStringLiteral("Address Book: %1").arg(info.fileName());
    e.contactsPath = path;
    // This must be the very group name importAddressbook builds, for instance "Eudora Imports -
    // Address Book: History List"; if the two differed, an imported file would be offered again.
    e.accountInstalled = getGroupWithName(QStringLiteral("Eudora Imports - ") + e.accountName).has_value();
    return e;
}

std::optional<ImportAccountInfo> EudoraAccountImporter::getAccountInfoForLocalFolders() const
{
    if (!QFileInfo(m_foldersPath).isDir())
        return std::nullopt;
    ImportAccountInfo e;
    e.mailAccount = newLocalFoldersAccount();
    e.accountName = e.mailAccount->name();
    e.messageDirPath = m_foldersPath + QStringLiteral("/Mail Folder");
    QStringList folders;
    // A classic name's slash is stored as a colon, so "Q1:Q2" is listed as "Q1/Q2", the same name
    // the import gives the mailbox.
    for (QString name : FolderWalk::entries(e.messageDirPath))
        folders << name.replace(u':', u'/');
    e.accountFolders = folders;
    e.accountInstalled = accountAlreadyInstalled(*e.mailAccount, QString::fromLatin1(kLocalFolder));
    return e;
}

std::optional<ImportAccountInfo> EudoraAccountImporter::getAccountInfoForDominantPersonality() const
{
    if (!m_settingsReadable)
        return std::nullopt;
    auto fork = openSettings(m_settingsPath);
    // Both string lists have to exist. A single string missing from them only leaves its field
    // empty.
    if (!fork || !fork->get(fourCC("STR#"), 1000) || !fork->get(fourCC("STR#"), 700))
        return std::nullopt;
    const QString smtpHost = listString(*fork, 1000, 4);
    const QString email = listString(*fork, 1000, 5);
    const QString fullName = listString(*fork, 1000, 77);
    const QString user = listString(*fork, 700, 21);
    const QString server = listString(*fork, 700, 22);
    const int type = typeOf(listString(*fork, 700, 44));
    ImportAccountInfo e;
    // Without an SMTP host the id stays 0 here, whereas a secondary personality without any server
    // passes an empty optional.
    std::optional<int> smtpID = 0;
    if (!smtpHost.isEmpty()) {
        e.smtpServer = newSmtpServer(user, smtpHost);
        smtpID = e.smtpServer->objectID();
    }
    e.accountName = QStringLiteral("Dominant Account");
    e.mailAccount = newAccount(e.accountName, user, server, fullName, email, type, smtpID);
    e.accountInstalled = accountAlreadyInstalled(*e.mailAccount, QString::fromLatin1(kLocalFolder));
    return e;
}

QList<EudoraAccountImporter::Personality> EudoraAccountImporter::getSecondaryPersonalities() const
{
    QList<Personality> out;
    if (!m_settingsReadable)
        return out;
    auto fork = openSettings(m_settingsPath);
    if (!fork)
        return out;
    // Resource indexes start at 1 and the first null marks the end. Records that are too short are
    // skipped without ending the loop.
    for (int index = 1;; ++index) {
        const macfiles::Resource *r = fork->getIndexed(fourCC("Pers"), index);
        if (!r)
            break;
        // Eleven bytes are the least a record needs: eight that are not used here, two for the
        // identifier and one for the name's length.
        if (r->data.size() < 11)
            continue;
        Personality p;
        // QLatin1Char maps every byte to one character, so toLatin1 in
        // getAccountInfoForPersonality gets the same two bytes back, even above 127.
        p.id = QStringLiteral("ST") + QLatin1Char(char(r->data[8])) + QLatin1Char(char(r->data[9]));
        const size_t len = r->data[10];
        // A length that exceeds the record is cut to the bytes present, so the personality is kept
        // with a shorter name.
        p.name = eudoraText(std::string(reinterpret_cast<const char *>(r->data.data()) + 11,
                                        std::min(len, r->data.size() - 11)));
        out << p;
    }
    return out;
}

std::optional<ImportAccountInfo> EudoraAccountImporter::getAccountInfoForPersonality(const Personality &p,
                                                                                     const SMTPServerPtr &defaultSmtp) const
{
    const QByteArray id = p.id.toLatin1();
    if (id.size() != 4)
        return std::nullopt;
    auto fork = openSettings(m_settingsPath);
    if (!fork)
        return std::nullopt;
    // The four characters are packed with the first in the highest byte: "ST01" becomes
    // 0x53543031. The casts to uint8_t keep bytes above 127 from being sign-extended into the
    // others.
    const macfiles::FourCC type = (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16)
                                  | (uint32_t(uint8_t(id[2])) << 8) | uint32_t(uint8_t(id[3]));
    // Each personality has its own resource type, and the resource id is the dominant
    // personality's list id plus string index: 721 matches string 21 of list 700, and 1077 matches
    // string 77 of list 1000.
    const QString user = pString(*fork, type, 721);
    const QString server = pString(*fork, type, 722);
    const int accountType = typeOf(pString(*fork, type, 744));
    const QString smtpHost = pString(*fork, type, 1004);
    ImportAccountInfo e;
    // This remains empty only if the personality names no host and the dominant one has no server
    // either.
    std::optional<int> smtpID;
    if (!smtpHost.isEmpty())
        e.smtpServer = newSmtpServer(user, smtpHost);
    else
        e.smtpServer = defaultSmtp;
    if (e.smtpServer)
        smtpID = e.smtpServer->objectID();
    e.accountName = p.name;
    e.mailAccount = newAccount(p.name, user, server, pString(*fork, type, 1077), pString(*fork, type, 1005),
                               accountType, smtpID);
    e.accountInstalled = accountAlreadyInstalled(*e.mailAccount, QString::fromLatin1(kLocalFolder));
    return e;
}

int EudoraAccountImporter::importClient(ImportClientInfo &client, ImportReport *report)
{
    return importEachAccount(client, report, [this](ImportAccountInfo &entry, ImportReport *r) {
        return importUserAccount(entry, r);
    });
}

// Handles one entry and returns its result code. An address book entry has a contacts path and no
// account, so the first test accepts either one.
int EudoraAccountImporter::importUserAccount(ImportAccountInfo &entry, ImportReport *report)
{
    if (!entry.importFlag || (!entry.mailAccount && entry.contactsPath.isEmpty()))
        return kImportNothing;
    if (entry.accountInstalled
        || (entry.mailAccount && accountAlreadyInstalled(*entry.mailAccount, QString::fromLatin1(kLocalFolder))))
        return kImportAlreadyInstalled;
    if (!entry.contactsPath.isEmpty()) {
        // The flag keeps the same file from being imported twice if the entry comes round again.
        if (!entry.contactsImported) {
            importAddressbook(entry, report);
            entry.contactsImported = true;
        }
        return kImportDone;
    }
    // The account cannot be null here, since entries without one had a contacts path and have
    // returned. For other account types nothing is copied and kImportDone is returned directly.
    if (entry.mailAccount->accountType() == kAccountTypeLocal) {
        FolderWalk walk(ApplicationServices::instance().applicationSupportFolder());
        importMessagesFromSourcePath(entry.messageDirPath, {QString::fromLatin1(kLocalFolder)}, *entry.mailAccount,
                                     report, walk);
        markLocalImportComplete(*entry.mailAccount, QString::fromLatin1(kLocalFolder));
    }
    return kImportDone;
}

// Goes depth first through the mail folder: directories extend the mailbox path, and files are
// converted into a mailbox of their own name below it.
void EudoraAccountImporter::importMessagesFromSourcePath(const QString &source, const QStringList &destination,
                                                         const MailAccount &account, ImportReport *report,
                                                         FolderWalk &walk)
{
    if (source.isEmpty() || !walk.enter(source)) {
        if (report)
            report->leftOut(source, QStringLiteral("a folder visited already, the data folder, or unreadable"));
        return;
    }
    for (const QString &name : FolderWalk::entries(source)) {
        const QString path = source + u'/' + name;
        const QFileInfo info(path);
        // A classic name's "/" is stored as ":"; it goes back to "/" and is escaped in the mailbox URL.
        QString mailboxName = name;
        mailboxName.replace(u':', u'/');
        if (info.isDir()) {
            QStringList sub = destination;
            // A folder called "Messages" adds no level, so its contents land in the enclosing
            // mailbox.
            if (name.compare(QStringLiteral("Messages"), Qt::CaseInsensitive) != 0) {
                const QString suffix = info.suffix();
                if (!suffix.isEmpty())
                    mailboxName.remove(u'.' + suffix);
                sub << mailboxName;
            }
            importMessagesFromSourcePath(path, sub, account, report, walk);
        } else if (info.isFile() && info.suffix().isEmpty() && !name.endsWith(u'.')) {
            EudoraConversion target{destination + QStringList{mailboxName}, &account, report, m_statusFormat,
                                    m_relatedPartsFolderPath, m_attachmentsFolderPath};
            // The file goes through the converter twice: the first call supplies the count that
            // the second one is given.
            const int count = createEudoraMessagesFromMbox(path, target, true, 0);
            createEudoraMessagesFromMbox(path, target, false, count);
        }
    }
}

// Imports one nickname file as contacts in a group of its own below the common "Eudora Imports"
// group. Existing groups and persons are reused, so only new ones are staged and counted.
bool EudoraAccountImporter::importAddressbook(ImportAccountInfo &entry, ImportReport *report)
{
    const QString path = entry.contactsPath;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    if (!m_appleAddressBook) {
        TBVLog("Could not connect to the Apple Address Book. Import failed.");
        if (report)
            report->leftOut(entry.accountName, QStringLiteral("the contacts store cannot be reached"));
        return false;
    }
    const QString statusFormat = L("importEudoraAddressesFormat", "Importing Eudora address %d of %d for user \"%@\"");
    const QString topName = QStringLiteral("Eudora Imports");
    const QString fileGroupName = topName + QStringLiteral(" - ") + entry.accountName;
    std::optional<ContactRecord> top = getGroupWithName(topName);
    if (!top) {
        ContactRecord g;
        g.isGroup = true;
        g.formattedName = topName;
        // stage returns the uid under which members are attached, so a group or person must be
        // staged before stageMember can name it.
        g.uid = m_appleAddressBook->stage(g);
        top = g;
        if (report)
            report->addGroup();
    }
    std::optional<ContactRecord> group = getGroupWithName(fileGroupName);
    if (!group) {
        ContactRecord g;
        g.isGroup = true;
        g.formattedName = fileGroupName;
        g.uid = m_appleAddressBook->stage(g);
        group = g;
        m_appleAddressBook->stageMember(top->uid, g.uid);
        if (report)
            report->addGroup();
    }
    const EudoraNicknames file = readNicknameFile(path);
    int running = 0;
    for (const std::string &note : file.notes) {
        ++running;
        if (report) {
            size_t used = 0;
            // substr(5) steps over the five characters in front of the name and throws on a
            // shorter string, so every note must have at least that length.
            const QString name = entryNameAt(note.substr(5), &used).value_or(QString());
            report->setStatus(fillStatusFormat(statusFormat, running, int(file.aliases.size()), name));
        }
        // The note is matched with the file's alias lines; without a partner it is reported by its
        // running number and the loop goes on.
        std::optional<ContactRecord> person = personForNote(note, file.aliases, m_foldersPath);
        if (!person) {
            if (report)
                report->leftOut(QStringLiteral("%1 note %2").arg(entry.accountName).arg(running),
                                QStringLiteral("no alias line of the same name"));
            continue;
        }
        if (std::optional<ContactRecord> existing = findPersonInAddressbook(*person)) {
            // A person already in the store replaces the one built from the note, so its stored
            // fields stay as they are and it only joins the group.
            person = existing;
        } else {
            person->uid = m_appleAddressBook->stage(*person);
            if (report)
                report->addContact();
        }
        m_appleAddressBook->stageMember(group->uid, person->uid);
    }
    QString error;
    // All groups, persons and memberships staged above are saved by this single call, after the
    // last note.
    if (!m_appleAddressBook->saveChanges(&error) && report)
        report->leftOut(entry.accountName, QStringLiteral("contacts not saved: %1").arg(error));
    return true;
}

} // namespace tbv::importers
