/*
 * Keeps the process-wide list of importers and holds the steps they share: walking the ticked
 * entries, installing accounts with their outgoing servers, recognising what was imported before,
 * and matching contacts. Importers are registered with a factory, and the controller later has one
 * object made from each. importEachAccount drives a run through a callback for each account, and
 * the install pass afterwards goes over the same tree by the same flags. Contact lookups work on
 * the importer's address book and find nothing when there is none.
 */
#include "importers/framework/MailImporter.h"

#include "content/MessageCacheManager.h"
#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "importers/framework/ImportPaths.h"
#include "models/Controllers.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <mutex>

namespace tbv::importers {

namespace {

// Installation waits this long for the main thread, then gives up (shutdown, a hung window).
constexpr std::chrono::seconds kMainThreadWait{30};

// One entry of the importer list. Its order is the multimap key, so importers with equal orders
// stay in the sequence in which they were registered.
struct Registered {
    QString clientName;
    ImporterFactory factory;
};
std::mutex s_listMutex;
// Callers hold s_listMutex while they use the returned reference, because the list has no lock of
// its own.
std::multimap<int, Registered> &importerList()
{
    // Built at the first call, so a registration made while other static objects are being
    // initialised finds the list ready.
    static std::multimap<int, Registered> list;
    return list;
}

bool sameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The cache folder of a local account, with sub below it when given. It is empty when the cache
// names no folder, and callers must test for that before they append a file name; otherwise the
// path would start at the root.
QString localTargetFolder(const MailAccount &account, const QString &sub)
{
    QString folder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(account.urlString());
    if (folder.isEmpty())
        return folder;
    if (!sub.isEmpty())
        folder += u'/' + sub;
    return folder;
}

} // namespace

void registerImporter(int order, const QString &clientName, ImporterFactory factory)
{
    std::lock_guard lock(s_listMutex);
    auto &list = importerList();
    // A client name has one entry: registering it again replaces the factory and may move it to
    // another order. The loop has to stop after the erase, which makes the iterator invalid. Names
    // are compared exactly here, although the controller looks them up without regard to case.
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->second.clientName == clientName) {
            list.erase(it);
            break;
        }
    }
    list.emplace(order, Registered{clientName, std::move(factory)});
}

QStringList registeredImporters()
{
    std::lock_guard lock(s_listMutex);
    QStringList names;
    for (const auto &entry : importerList())
        names << entry.second.clientName;
    return names;
}

// Used by the controller.
std::vector<std::unique_ptr<MailImporter>> makeRegisteredImporters(const ImportEnvironment &environment)
{
    // The factories are copied under the lock and run after it is released, so a factory that
    // reaches the importer list itself does not deadlock. One that returns null is skipped.
    std::vector<ImporterFactory> factories;
    {
        std::lock_guard lock(s_listMutex);
        for (const auto &entry : importerList())
            factories.push_back(entry.second.factory);
    }
    std::vector<std::unique_ptr<MailImporter>> importers;
    for (const ImporterFactory &f : factories)
        if (auto importer = f(environment))
            importers.push_back(std::move(importer));
    return importers;
}

MailImporter::MailImporter(ImportEnvironment environment) : m_environment(std::move(environment))
{
}

MailImporter::~MailImporter()
{
    // Contacts added during the run may still be only in memory, so the last chance to write them
    // is here.
    if (m_appleAddressBook && m_appleAddressBook->hasUnsavedChanges())
        m_appleAddressBook->saveChanges();
}

void MailImporter::addAllMailAccountsAndSmtpServersForClient(ImportClientInfo &client, ImportReport *report)
{
    if (!client.importFlag || client.clientUsers.isEmpty())
        return;
    // Flags are tested at client, user and entry level. A flagged entry below an unflagged user is
    // therefore not installed, which is why setEntryFlag has to keep the levels consistent.
    for (ImportUserInfo &user : client.clientUsers) {
        if (user.userAccounts.isEmpty() || !user.importFlag)
            continue;
        for (ImportAccountInfo &entry : user.userAccounts)
            if (entry.importFlag)
                addMailAccountAndSmtpServerForAccount(entry, report);
    }
}

void MailImporter::addMailAccountAndSmtpServerForAccount(ImportAccountInfo &entry, ImportReport *report)
{
    if (!entry.mailAccount)
        return;
    // The account lists and the model belong to the main thread.
    auto install = [this, &entry, report] {
        // Local folders are not added to the account list and need no outgoing server; observers
        // are told that the folders changed, and the entry is left unmarked.
        if (entry.mailAccount->accountType() == kAccountTypeLocal) {
            NotificationCenter::defaultCenter().post(QString::fromLatin1(kMailImporterDidModifyLocalFolders), this);
            return;
        }
        if (entry.smtpServer) {
            auto servers = SMTPServersController::sharedController();
            SMTPServerPtr chosen;
            for (const SMTPServerPtr &s : servers->servers()) {
                // A listed server with the same address and user name, ignoring case, is used
                // again, so two imported accounts that send through one server share its record.
                if (sameText(s->serverAddress(), entry.smtpServer->serverAddress())
                    && sameText(s->username(), entry.smtpServer->username())) {
                    chosen = s;
                    break;
                }
            }
            if (!chosen) {
                chosen = entry.smtpServer;
                servers->addObject(chosen);
                if (report)
                    report->addServer(chosen->urlString());
            }
            // Whether found or just added, chosen is now a server in the list, and the account
            // refers to it by ID. This has to happen before the account itself is added, so that
            // it is listed with its server.
            entry.mailAccount->setSmtpServerID(chosen->objectID());
        }
        ControllerError error;
        MailAccountsController::sharedController()->addNewAccount(entry.mailAccount, &error);
        if (error.code != 0) {
            if (report)
                report->leftOut(entry.accountName, QStringLiteral("an account with the same address is listed already"));
            return;
        }
        if (report)
            report->addAccount(entry.accountName);
        // Set only after the controller accepted the account; the error path above returns first.
        // setEntryFlag refuses to flag an entry once this is set.
        entry.accountInstalled = true;
    };
    // A false answer means the installation did not run in time, so the entry is reported as left
    // out instead of vanishing from the totals.
    if (!runOnMainThread(install, true, kMainThreadWait) && report)
        report->leftOut(entry.accountName, QStringLiteral("not installed: the application did not answer"));
}

// Local and server accounts are recognised differently: a local one by the mark that
// markLocalImportComplete leaves in its folder, any other by comparison with the accounts already
// listed.
bool MailImporter::accountAlreadyInstalled(const MailAccount &account, const QString &sub) const
{
    if (account.accountType() == kAccountTypeLocal) {
        const QString folder = localTargetFolder(account, sub);
        // The mark, not the folder alone: an interrupted import can run again.
        return !folder.isEmpty() && QFileInfo(folder).isDir()
               && QFileInfo::exists(folder + u'/' + QLatin1String(kImportCompleteMark));
    }
    for (const MailAccountPtr &listed : MailAccountsController::sharedController()->accounts())
        if (listed->isEqualToAccount(account))
            return true;
    return false;
}

void MailImporter::markLocalImportComplete(const MailAccount &account, const QString &sub) const
{
    const QString folder = localTargetFolder(account, sub);
    // mkpath also succeeds when the folder exists, so an import that brought no messages, and made
    // no folder, can still be marked as complete.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    const QString path = folder + u'/' + QLatin1String(kImportCompleteMark);
    // The result is the reason for a failure, empty on success. A failure is only logged: the
    // messages are in place, and without a mark accountAlreadyInstalled simply answers false, so
    // the import can be run again.
    if (const QString why = replaceFileContents(path, m_clientName.toUtf8() + '\n'); !why.isEmpty())
        TBVLog("Cannot write %s: %s", qPrintable(path), qPrintable(why));
}

std::optional<ContactRecord> MailImporter::getGroupWithName(const QString &name) const
{
    if (name.isEmpty() || !m_appleAddressBook)
        return std::nullopt;
    // Group names are compared without regard to case, and the first match wins when several
    // groups share a name.
    for (const ContactRecord &g : m_appleAddressBook->groups())
        if (sameText(g.formattedName, name))
            return g;
    return std::nullopt;
}

bool MailImporter::isItemAlreadyInGroup(const ContactRecord &item, const ContactRecord &group) const
{
    if (!m_appleAddressBook || !group.isGroup)
        return false;
    // Groups are matched by name among the subgroups. A person is first looked up in the address
    // book, because the imported record's own uid need not be the one stored there.
    if (item.isGroup) {
        for (const ContactRecord &sub : m_appleAddressBook->subgroupsOfGroup(group.uid))
            if (sameText(sub.formattedName, item.formattedName))
                return true;
        return false;
    }
    const std::optional<ContactRecord> found = findPersonInAddressbook(item);
    ContactRecord current;
    // The group is read again by uid, since the caller's copy may date from before the latest
    // members were added.
    if (!found || !m_appleAddressBook->record(group.uid, &current))
        return false;
    return current.memberUids.contains(found->uid);
}

// Works in two steps: a search by first name, last name and preferred address picks candidates,
// then isPersonSameAsPerson compares the whole record. A person with none of these three, such as
// an entry with only an organization, is not looked for and counts as not found.
std::optional<ContactRecord> MailImporter::findPersonInAddressbook(const ContactRecord &person) const
{
    if (!m_appleAddressBook)
        return std::nullopt;
    QList<ContactCriterion> criteria;
    if (!person.firstName.isEmpty())
        criteria << ContactCriterion{QStringLiteral("first"), person.firstName, {}};
    if (!person.lastName.isEmpty())
        criteria << ContactCriterion{QStringLiteral("last"), person.lastName, {}};
    for (const ContactRecord::Email &e : person.emails) {
        if (sameText(e.type, QStringLiteral("preferred"))) {
            if (!e.address.isEmpty())
                criteria << ContactCriterion{QStringLiteral("email"), e.address, QStringLiteral("preferred")};
            // Only the first address of type "preferred" is considered, even when it is empty.
            break;
        }
    }
    if (criteria.isEmpty())
        return std::nullopt;
    // Sharing a name is not enough: two people called the same but with different phones stay
    // separate contacts.
    for (const ContactRecord &candidate : m_appleAddressBook->search(criteria))
        if (isPersonSameAsPerson(person, candidate))
            return candidate;
    return std::nullopt;
}

bool MailImporter::isPersonSameAsPerson(const ContactRecord &a, const ContactRecord &b)
{
    auto text = [](const QString &x, const QString &y) {
        // Two empty fields agree; an empty and a filled one do not, so a record with more detail
        // counts as a different person.
        return (x.isEmpty() && y.isEmpty()) || (!x.isEmpty() && !y.isEmpty() && sameText(x, y));
    };
    if (!text(a.firstName, b.firstName) || !text(a.middleName, b.middleName) || !text(a.lastName, b.lastName)
        || !text(a.jobTitle, b.jobTitle) || !text(a.organization, b.organization)
        || !text(a.department, b.department) || !text(a.note, b.note) || a.birthday != b.birthday)
        return false;
    // Addresses may come in any order: with equal counts, "a, b" matches "b, a". The count test is
    // needed because the loop only looks from a to b and would miss an extra address in b.
    if (a.emails.size() != b.emails.size())
        return false;
    for (const auto &e : a.emails)
        if (std::none_of(b.emails.begin(), b.emails.end(), [&e](const auto &f) { return sameText(e.address, f.address); }))
            return false;
    if (a.phones.size() != b.phones.size())
        return false;
    // A phone has to agree in label and number, so the same number under "home" and "work" does
    // not match.
    for (const auto &p : a.phones)
        if (std::none_of(b.phones.begin(), b.phones.end(),
                         [&p](const auto &q) { return sameText(p.label, q.label) && sameText(p.value, q.value); }))
            return false;
    if (a.addresses.size() != b.addresses.size())
        return false;
    // Postal addresses, unlike mail addresses and phones, are compared position by position, so
    // the same two in reverse order make the records differ.
    for (qsizetype i = 0; i < a.addresses.size(); ++i) {
        const auto &x = a.addresses[i];
        const auto &y = b.addresses[i];
        if (!text(x.street, y.street) || !text(x.city, y.city) || !text(x.state, y.state) || !text(x.zip, y.zip)
            || !text(x.country, y.country))
            return false;
    }
    return true;
}

QString MailImporter::rootLocalFolderName()
{
    return L("rootLocalFolderName", "Local Folders");
}

// Builds an account record without adding it to the account list. The settings are cautious about
// mail on the server: messages stay there, and neither moving nor ageing deletes them. An
// smtpServerID left unset is filled in by the install step when the entry has a server.
MailAccountPtr MailImporter::newAccount(const QString &name, const QString &user, const QString &server,
                                        const QString &fullName, const QString &email, int type,
                                        std::optional<int> smtpServerID)
{
    MailAccount::Settings s;
    s.name = name;
    s.username = user;
    s.serverAddress = server;
    s.fullName = fullName;
    s.emailAddress = email;
    s.accountType = type;
    s.smtpServerID = smtpServerID;
    s.leaveMessagesOnServer = true;
    s.deleteFromServerWhenMoved = false;
    s.deleteOldMessages = false;
    s.maximumMailAgeInDays = 7;
    // No port and no security setting: the record's defaults (STARTTLS) apply.
    return MailAccount::accountWithSettings(s, false);
}

MailAccountPtr MailImporter::newLocalFoldersAccount()
{
    const QString name = rootLocalFolderName();
    // The folder name serves as both account name and server address; user, full name and mail
    // address stay empty because no login takes place.
    return newAccount(name, QString(), name, QString(), QString(), kAccountTypeLocal, 0);
}

SMTPServerPtr MailImporter::newSmtpServer(const QString &user, const QString &server)
{
    return SMTPServer::smtpServerWithUsername(user, std::nullopt, server, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, false);
}

// Runs the callback over the accounts of each flagged user and merges the codes. Entries are
// passed on whether flagged or not, so the callback itself has to look at importFlag. A client
// that belongs to another importer gives "nothing" without any callback.
int MailImporter::importEachAccount(ImportClientInfo &client, ImportReport *report,
                                    const std::function<int(ImportAccountInfo &, ImportReport *)> &importAccount)
{
    if (client.clientName.compare(m_clientName, Qt::CaseInsensitive) != 0 || !client.importFlag
        || client.clientUsers.isEmpty())
        return kImportNothing;
    int result = kImportNothing;
    for (ImportUserInfo &user : client.clientUsers) {
        if (!m_hasAccountsToImport || !user.importFlag || user.userAccounts.isEmpty())
            continue;
        for (ImportAccountInfo &entry : user.userAccounts) {
            // Checked before each entry, and a cancelled run returns at once, whatever earlier
            // accounts gave. Stopping in the middle of an account is up to the callback.
            if (report && report->isCancelled())
                return kImportCancelled;
            // Codes 2, 1, 0 for three accounts give 2, 2 and finally 0: one successful account
            // makes the whole run a success.
            result = mergeImportResult(result, importAccount(entry, report));
        }
    }
    return result;
}

} // namespace tbv::importers
