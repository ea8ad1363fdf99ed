/*
 * Lists the users the driver finds and imports the entries whose importFlag is set. The
 * constructor reads the users once into m_users, getAllUserAccounts() turns them into a tree for
 * the caller, and importClient() walks that tree back down to single entries, pairing them with
 * their sources in m_users. Mail flows through a KrImportTarget into mailboxes, address books into
 * the contacts store. The driver gathers problems in one list, and m_problemsReported marks how
 * much of it has been passed on.
 */
#include "importers/krclient/KRCAccountImporter.h"

#include "core/ApplicationServices.h"
#include "core/Log.h"
#include "core/TBVPrefs.h"
#include "importers/kerrowpost/KrInfoRecords.h"
#include "importers/krclient/KrImportTarget.h"
#include "platform/Localized.h"

namespace tbv::importers {

KRCAccountImporter::KRCAccountImporter(ImportEnvironment environment) : MailImporter(std::move(environment))
{
    m_clientName = QString::fromLatin1(kClientName);
    m_statusFormat = statusFormat();
    m_appleAddressBook = m_environment.contacts ? m_environment.contacts : ContactsStore::shared();
    // The key of the stored passwords is a setting; the passwords themselves are never used.
    KrSetPasswordTwist(pascal_string<255>(
        TBVPrefs::stringForKey(QStringLiteral("KerrowpostPasswordKey")).toLatin1().left(255).toStdString()));
    m_driver = std::make_unique<KerrowpostImportDriver>(m_environment.home);
    if (m_driver->isValid())
        m_users = m_driver->listUsers();
    for (const QString &problem : m_driver->problems())
        TBVLog("Kerrowpost import: %s", qPrintable(problem));
    // The listing problems count as handed on here, because they reach the caller through leftOut
    // in getAllUserAccounts(); otherwise the first import would report them a second time.
    m_problemsReported = m_driver->problems().size();
    m_listingProblems = m_driver->problems();
    m_hasAccountsToImport = !m_users.isEmpty();
}

KRCAccountImporter::~KRCAccountImporter() = default;

QString KRCAccountImporter::statusFormat() const
{
    return L("importKRMessagesFormat", "Importing Kerrowpost message %d of %d for mailbox \"%@\"");
}

// The multi-argument arg() fills the places in one pass, so a "%1" inside a user name is not
// replaced. User "Ann" with book "Friends" gives "Kerrowpost Imports - Ann - Friends".
QString KRCAccountImporter::addressBookGroupName(const QString &userName, const QString &accountName)
{
    return QStringLiteral("%1 - %2 - %3").arg(QLatin1String(kTopFolder), userName, accountName);
}

QString KRCAccountImporter::localSubFolder(const MailAccount &account)
{
    return QLatin1String(kTopFolder) + u'/' + account.name();
}

// Builds a fresh tree from m_users without asking the driver again. The installed state is worked
// out anew on each call, so a tree fetched before an import still holds the older state.
std::optional<ImportClientInfo> KRCAccountImporter::getAllUserAccounts()
{
    ImportClientInfo client;
    client.clientName = m_clientName;
    client.clientIcon = appIcon();
    client.leftOut = m_listingProblems;
    for (const KrImportUser &u : m_users) {
        ImportUserInfo user;
        user.userName = u.userName;
        for (const KrImportEntry &e : u.entries)
            user.userAccounts << getAccountForInfo(u.userName, e);
        client.clientUsers << user;
    }
    return client;
}

ImportAccountInfo KRCAccountImporter::getAccountForInfo(const QString &userName, const KrImportEntry &e) const
{
    ImportAccountInfo info;
    info.accountName = e.accountName;
    // An address book returns before the mail part, so mailAccount stays unset;
    // importUserAccount() tells the two kinds apart by addressbookID.
    if (e.kind == KrImportEntry::AddressBook) {
        info.addressbookID = e.addressbookID;
        info.contactsPath = e.contactsPath;
        info.accountInstalled = getGroupWithName(addressBookGroupName(userName, e.accountName)).has_value();
        return info;
    }
    // An entry without an outgoing server leaves smtpServer unset; a port of 0 or below is passed
    // on as no port.
    if (!e.smtpServerAddress.isEmpty())
        info.smtpServer = SMTPServer::smtpServerWithUsername(
            e.smtpUserName, std::nullopt, e.smtpServerAddress, e.smtpPort > 0 ? std::optional<int>(e.smtpPort) : std::nullopt,
            std::nullopt, e.smtpAuthentication, std::nullopt, false);
    // No password: the stored ones stay scrambled; the record's default security applies.
    info.mailAccount = newAccount(e.mailAccountName, e.userName, e.serverAddress, e.fullName, e.emailAddress,
                                  e.accountType, 0);
    info.messageDirPath = e.messageDirPath;
    info.accountInstalled = accountAlreadyInstalled(*info.mailAccount, localSubFolder(*info.mailAccount));
    return info;
}

int KRCAccountImporter::importClient(ImportClientInfo &client, ImportReport *report)
{
    if (client.clientName.compare(m_clientName, Qt::CaseInsensitive) != 0 || !client.importFlag)
        return kImportNothing;
    int result = kImportNothing;
    for (ImportUserInfo &user : client.clientUsers)
        result = mergeImportResult(result, importClientUser(user, report));
    return result;
}

int KRCAccountImporter::importClientUser(ImportUserInfo &user, ImportReport *report)
{
    if (!user.importFlag)
        return kImportNothing;
    const KrImportUser *source = nullptr;
    for (const KrImportUser &u : m_users)
        if (u.userName == user.userName)
            source = &u;
    if (!source)
        return kImportNothing;
    int result = kImportNothing;
    // The tree keeps the driver's order of entries; an entry is matched by place and name.
    for (qsizetype i = 0; i < user.userAccounts.size(); ++i) {
        ImportAccountInfo &entry = user.userAccounts[i];
        // A row that no longer lines up is skipped rather than paired with another entry's data.
        // With source entries A, B, C and a tree holding A, C, row 1 compares C with B and is
        // passed over.
        if (i >= source->entries.size() || source->entries[i].accountName != entry.accountName)
            continue;
        result = mergeImportResult(result, importUserAccount(entry, source->entries[i], user, report));
    }
    return result;
}

int KRCAccountImporter::importUserAccount(ImportAccountInfo &entry, const KrImportEntry &source,
                                          const ImportUserInfo &user, ImportReport *report)
{
    if (!entry.importFlag)
        return kImportNothing;
    if (entry.addressbookID) {
        // Its group is there: imported before (a new run would add nothing).
        if (entry.accountInstalled)
            return kImportAlreadyInstalled;
        // Importing the same tree twice must not add the contacts again; accountInstalled cannot
        // show this, as it was worked out when the tree was built.
        if (!entry.contactsImported) {
            importContactsForAccount(entry, source, user, report);
            entry.contactsImported = true;
        }
        return kImportDone;
    }
    if (!entry.mailAccount)
        return kImportNothing;
    const MailAccount &account = *entry.mailAccount;
    const QString sub = localSubFolder(account);
    // The flag dates from the building of the tree, so the installed state is asked for again just
    // before the import starts.
    if (entry.accountInstalled || accountAlreadyInstalled(account, sub))
        return kImportAlreadyInstalled;
    if (!entry.messageDirPath.isEmpty()) {
        // The target lives only inside this block: its destructor flushes the batch and reports
        // the counts, and that has to be over before the account is marked complete below.
        KrImportTarget target(account, report);
        m_driver->importMessages(source, target, ApplicationServices::instance().applicationSupportFolder(),
                                 [report](const QString &text) {
                                     if (report)
                                         report->setStatus(text);
                                 });
    }
    reportProblems(report);
    if (account.accountType() == kAccountTypeLocal)
        markLocalImportComplete(account, sub);
    return kImportDone;
}

void KRCAccountImporter::importContactsForAccount(ImportAccountInfo &entry, const KrImportEntry &source,
                                                  const ImportUserInfo &user, ImportReport *report)
{
    if (!m_appleAddressBook) {
        TBVLog("Could not connect to the Apple Address Book. Import failed.");
        if (report)
            report->leftOut(entry.accountName, QStringLiteral("no contacts store"));
        return;
    }
    ContactsStore &store = *m_appleAddressBook;
    // The store may already hold people and groups, so the sizes before the import are the base of
    // the count: 10 people before and 13 after give three addContact() calls.
    const qsizetype people = store.people().size(), groups = store.groups().size();
    m_driver->importContacts(user.userName, source, store, [report](const QString &text) {
        if (report)
            report->setStatus(text);
    });
    if (report) {
        for (qsizetype i = people; i < store.people().size(); ++i)
            report->addContact();
        for (qsizetype i = groups; i < store.groups().size(); ++i)
            report->addGroup();
    }
    reportProblems(report);
}

// The index moves on even without a report, so a problem is logged once and is not handed to a
// later report. This relies on the driver's list growing at its end.
void KRCAccountImporter::reportProblems(ImportReport *report)
{
    const QStringList &problems = m_driver->problems();
    for (; m_problemsReported < problems.size(); ++m_problemsReported) {
        const QString &problem = problems[m_problemsReported];
        TBVLog("Kerrowpost import: %s", qPrintable(problem));
        if (!report)
            continue;
        // "item: reason"; the item (a path or a name) may itself hold ": ".
        const qsizetype cut = problem.lastIndexOf(QStringLiteral(": "));
        // Cutting at the last separator turns "a: b: unreadable" into item "a: b" and reason
        // "unreadable"; a text without one becomes an item with an empty reason.
        if (cut < 0)
            report->leftOut(problem, QString());
        else
            report->leftOut(problem.left(cut), problem.mid(cut + 2));
    }
}

} // namespace tbv::importers
