/*
 * Holds the lists of mail accounts and SMTP servers in memory and keeps them in the user defaults
 * as arrays of class name and dictionary. A shared controller is created and registered under
 * s_registryLock, then load() turns the stored items into records, and save() writes the list back
 * through storedList(), unreadable items included. The list itself is guarded by m_lock, which is
 * released before records are archived or notifications are posted. Adding an account also gives
 * it a signature ID, saves and starts its server session, in that order; removing one also clears
 * its mailboxes. The last function moves a password when a login changes.
 */
#include "models/Controllers.h"

#include "models/IgnoredSettings.h"

#include "core/AccountTypes.h"
#include "core/ModelNotifications.h"
#include "core/URLAdditions.h"
#include "models/ModelLog.h"
#include "models/PortlessKeys.h"
#include "models/PasswordStore.h"
#include "models/SignatureStore.h"
#include "platform/Localized.h"
#include "platform/ProcessObjects.h"
#include "platform/UserDefaults.h"

#include <mutex>
#include <atomic>

namespace tbv {

namespace {

// Null means the standard user defaults; see modelDefaults().
std::atomic<UserDefaults *> s_defaults{nullptr};
// Counts constructed controllers and also hands out save/restore IDs: after two constructions the
// next saveRestoreID() gives 3.
std::atomic<int> s_controllerCounter{0};

// The singleton registry. Creation happens under it, including the load of the list and the start
// of the account sessions; the instance is registered before loading so that a record asking for
// its controller during the load gets this one.
std::recursive_mutex s_registryLock;
std::shared_ptr<MailAccountsController> s_accounts;
std::shared_ptr<SMTPServersController> s_servers;
std::atomic<bool> s_startStoredAccounts{true};

// At termination every shared controller saves, then the registry is released.
void watchTermination()
{
    // A function-local static, so the observer is registered on the first call only, although both
    // sharedController() functions call this.
    static ScopedObserver observer(QString::fromLatin1(kApplicationWillTerminateNotification), nullptr,
                                   [](const Notification &) {
                                       std::shared_ptr<MailAccountsController> accounts;
                                       std::shared_ptr<SMTPServersController> servers;
                                       {
                                           // Copied under the lock and used outside it: the saves
                                           // then do not block the registry, and the copies keep
                                           // both controllers alive meanwhile.
                                           std::lock_guard l(s_registryLock);
                                           accounts = s_accounts;
                                           servers = s_servers;
                                       }
                                       if (accounts)
                                           accounts->applicationWillTerminate();
                                       if (servers)
                                           servers->applicationWillTerminate();
                                       // Comes after both saves, since the registry may hold the
                                       // last references.
                                       releaseSharedControllers();
                                   });
}

bool sameValue(const QVariant &a, const QVariant &b)
{
    // Two absent values do not count as equal, so a search for an invalid value finds nothing
    // instead of the first record lacking the key.
    return a.isValid() && b.isValid() && a == b;
}

// A record's value is absent when the record has none for the key.
QVariant recordValue(const ModelRecord &r, const QString &key)
{
    QVariant v = r.valueForKey(key);
    return v.isNull() ? QVariant() : v;
}

} // namespace

UserDefaults &modelDefaults()
{
    UserDefaults *d = s_defaults.load();
    return d ? *d : UserDefaults::standard();
}

void setModelDefaults(UserDefaults *defaults)
{
    s_defaults.store(defaults);
}

// ---------------------------------------------------------------- Controller

Controller::Controller(const QString &managedClass, std::optional<int> saveRestoreID)
    : m_managedClass(managedClass), m_saveRestoreID(saveRestoreID)
{
    ++s_controllerCounter;
}

Controller::~Controller() = default;

// Kept apart from the constructor so that sharedController() can register the instance in between.
// Null reads the stored list from the user defaults, a dictionary is read in their place.
void Controller::load(const QVariantMap *dictionary)
{
    initializeObjectsWithDictionary(dictionary);
}

namespace {

// Why a stored item is not a record this build can use, or empty when it is one. Only what the
// loaders below rely on is checked: the class, its dictionary, the ID others refer to it by and, for
// an account, a kind this build knows.
QString unreadableReason(const QVariant &item)
{
    if (item.typeId() != QMetaType::QVariantMap)
        return QStringLiteral("not a dictionary");
    const QVariantMap rec = item.toMap();
    const QString cls = rec.value(QStringLiteral("objectClass")).toString();
    if (cls != QLatin1String("MailAccount") && cls != QLatin1String("SMTPServer"))
        return QStringLiteral("unknown class '%1'").arg(cls);
    const QVariant dictionary = rec.value(QStringLiteral("objectDictionary"));
    if (dictionary.typeId() != QMetaType::QVariantMap)
        return QStringLiteral("%1 without a dictionary").arg(cls);
    const QVariantMap dict = dictionary.toMap();
    bool ok = false;
    // Only the conversion's success matters here: text such as "12" passes, "abc" or a missing ID
    // does not.
    dict.value(QStringLiteral("objectID")).toInt(&ok);
    if (!ok)
        return QStringLiteral("%1 without a readable objectID").arg(cls);
    if (cls == QLatin1String("MailAccount")) {
        // A missing accountType fails the conversion, so it is treated like a number outside the
        // known range.
        const int type = dict.value(QStringLiteral("accountType")).toInt(&ok);
        if (!ok || type < kAccountTypeNotSet || type > kAccountTypeSmart)
            return QStringLiteral("MailAccount of unknown type '%1'").arg(dict.value(QStringLiteral("accountType")).toString());
    }
    return {};
}

} // namespace

// Reads everything into a local list first, then moves the old keys, then lists the records. Items
// that cannot be read go to m_unreadable with their index, which storedList() needs to put them
// back.
void Controller::initializeObjectsWithDictionary(const QVariantMap *dictionary)
{
    if (m_managedClass.isEmpty())
        return;
    QVariant stored = dictionary ? dictionary->value(QStringLiteral("objectDicts"))
                                 : modelDefaults().object(defaultsKey());
    if (!stored.isValid())
        return;
    if (stored.typeId() != QMetaType::QVariantList) {
        // Left as it is in the file (nothing is saved over it until the list changes here).
        noteIgnoredSetting(L("settingListIgnored", "The setting \u201c%1\u201d was ignored: it is not a list.").arg(defaultsKey()));
        return;
    }
    const QVariantList items = stored.toList();
    QList<RecordPtr> read;
    for (int i = 0; i < items.size(); ++i) {
        const QVariant &item = items[i];
        if (const QString why = unreadableReason(item); !why.isEmpty()) {
            // Written by a newer build, or edited by hand: it stays stored as it is, in its place,
            // so that saving this list does not lose it; it is neither shown nor used.
            noteIgnoredSetting(L("settingRecordIgnored",
                                 "Entry %1 of the setting \u201c%2\u201d was ignored (%3); it stays stored as it is.")
                                   .arg(i + 1)
                                   .arg(defaultsKey(), why));
            std::lock_guard l(m_lock);
            m_unreadable.append({i, item});
            continue;
        }
        const QVariantMap rec = item.toMap();
        const QString cls = rec.value(QStringLiteral("objectClass")).toString();
        const QVariantMap dict = rec.value(QStringLiteral("objectDictionary")).toMap();
        // unreadableReason() let only two classes through, so anything else here is an SMTPServer.
        if (cls == QLatin1String("MailAccount"))
            read << MailAccount::mailAccountWithDictionary(dict);
        else
            read << SMTPServer::smtpServerWithDictionary(dict);
    }
    // Before any record is listed (and an account's session starts on what it stored).
    const PortlessKeysReport moved =
        dictionary ? PortlessKeysReport{}
                   : movePortlessKeys(read, modelDefaults(), {QStringLiteral("MailAccounts"), QStringLiteral("SMTPServers"), defaultsKey()});
    // Saving is off because the list is only partly filled: a save at this point would store a
    // shortened one.
    for (const RecordPtr &record : std::as_const(read))
        addObject(record, false);
    // One save after the whole list is in place, and only when moving the keys changed a record.
    if (moved.recordsChanged)
        save();
}

QVariantList Controller::storedList() const
{
    QList<RecordPtr> records;
    QList<std::pair<int, QVariant>> unreadable;
    {
        // Both lists are copied under one lock so that they belong together; the records are
        // archived after it is released.
        std::lock_guard l(m_lock);
        records = m_objects;
        unreadable = m_unreadable;
    }
    // Example: stored A, X, B with X unreadable at index 1. The records give A, B, and inserting X
    // at 1 restores A, X, B. If A and B have been removed since, the index is cut to 0, the end of
    // the empty array.
    QVariantList array;
    for (const RecordPtr &r : records)
        array.append(QVariantMap{{QStringLiteral("objectClass"), r->className()},
                                 {QStringLiteral("objectDictionary"), r->dictionaryForArchiving()}});
    // Each unread item goes back where it was read from (in rising order, so earlier ones keep theirs).
    for (const auto &[position, item] : unreadable)
        array.insert(std::min<qsizetype>(position, array.size()), item);
    return array;
}

// Returns a copy, so callers can walk the list without the lock while others add or remove.
QList<Controller::RecordPtr> Controller::objects() const
{
    std::lock_guard l(m_lock);
    return m_objects;
}

// Replaces only the records: nothing is saved, and the unreadable items stay as they were.
void Controller::setObjects(const QList<RecordPtr> &objects)
{
    std::lock_guard l(m_lock);
    m_objects = objects;
}

Controller::RecordPtr Controller::addObject(const RecordPtr &record, bool save)
{
    if (!record)
        return record;
    // An empty function switches the conflict check off, so the record is appended even if it is
    // listed already.
    appendUnlessConflicting(record, {});
    if (save)
        this->save();
    return record;
}

// Returns the record already listed that conflicts, or null when the new one was appended. Search
// and append share one lock, so two threads adding the same account cannot both find no conflict.
// The conflicts function runs with that lock held.
Controller::RecordPtr Controller::appendUnlessConflicting(const RecordPtr &record,
                                                          const std::function<bool(const RecordPtr &)> &conflicts)
{
    std::lock_guard l(m_lock);
    if (conflicts)
        for (const RecordPtr &r : std::as_const(m_objects))
            if (conflicts(r))
                return r;
    m_objects.append(record);
    return nullptr;
}

void Controller::removeObject(const RecordPtr &record, bool save)
{
    {
        std::lock_guard l(m_lock);
        // Compares pointers, so another record with equal contents stays. The lock ends with this
        // block because save() takes it again in storedList().
        m_objects.removeAll(record);
    }
    if (save)
        this->save();
}

// Returns the array even when writing failed, which is only logged. A controller without a managed
// class writes nothing.
QVariantList Controller::save()
{
    const QVariantList array = storedList();
    if (!m_managedClass.isEmpty()) {
        UserDefaults &d = modelDefaults();
        d.setObject(defaultsKey(), array);
        if (!d.synchronize())
            TBV_MODEL_LOG("Controller: the user defaults could not be written (%s)", qUtf8Printable(defaultsKey()));
    }
    return array;
}

QVariantMap Controller::dictionaryForArchiving() const
{
    return {{QStringLiteral("objectDicts"), storedList()}};
}

// No ID finds nothing. If several records share an ID, the first in list order is returned.
Controller::RecordPtr Controller::objectWithID(std::optional<int> id) const
{
    if (!id)
        return nullptr;
    for (const RecordPtr &r : objects())
        if (r->objectID() == id)
            return r;
    return nullptr;
}

// Follows the order of the ids. Unknown ones are left out, so the result can be shorter, and an ID
// given twice gives its record twice.
QList<Controller::RecordPtr> Controller::objectsWithIDs(const QList<int> &ids) const
{
    QList<RecordPtr> result;
    for (int id : ids)
        if (RecordPtr r = objectWithID(id))
            result.append(r);
    return result;
}

Controller::RecordPtr Controller::objectWithAttribute(const QVariant &value, const QString &key) const
{
    for (const RecordPtr &r : objects())
        if (sameValue(recordValue(*r, key), value))
            return r;
    return nullptr;
}

// An attribute the record lacks does not speak against it: a record with server "smtp.example.org"
// and no username matches both {"user1", "smtp.example.org"} and {"user2", "smtp.example.org"}.
// Fewer values than keys match nothing, while no keys at all match the first record.
Controller::RecordPtr Controller::objectWithAttributes(const QVariantList &values, const QStringList &keys) const
{
    for (const RecordPtr &r : objects()) {
        bool match = true;
        for (int i = 0; i < keys.size() && match; ++i) {
            if (i >= values.size()) {
                match = false;
                break;
            }
            QVariant v = recordValue(*r, keys[i]);
            if (v.isValid() && !sameValue(v, values[i]))
                match = false;
        }
        if (match)
            return r;
    }
    return nullptr;
}

Controller::RecordPtr Controller::findFirstObjectByAttribute(const QString &key, const QVariant &value) const
{
    return objectWithAttribute(value, key);
}

Controller::RecordPtr Controller::objectWithURL(const QString &url) const
{
    for (const RecordPtr &r : objects()) {
        const QString own = r->urlString();
        // Every string starts with the empty one, so a record without a URL has to be skipped or
        // it would match any url.
        if (!own.isEmpty() && url.startsWith(own, Qt::CaseInsensitive))
            return r;
    }
    return nullptr;
}

// The ID is given on the first call and then kept. It also changes defaultsKey(), so a controller
// that loaded from "MailAccounts" saves under a key such as "MailAccounts_3" afterwards.
int Controller::saveRestoreID()
{
    if (!m_saveRestoreID)
        m_saveRestoreID = ++s_controllerCounter;
    return *m_saveRestoreID;
}

QString Controller::defaultsKey() const
{
    if (m_saveRestoreID)
        return QStringLiteral("%1s_%2").arg(m_managedClass).arg(*m_saveRestoreID);
    return m_managedClass + QLatin1Char('s');
}

void Controller::applicationWillTerminate()
{
    save();
}

// A controller is destroyed only when nobody else holds it. The next sharedController() call makes
// a new one from the stored list.
void releaseSharedControllers()
{
    std::lock_guard l(s_registryLock);
    s_accounts.reset();
    s_servers.reset();
}

// ---------------------------------------------------------------- SMTPServersController

SMTPServersController::SMTPServersController() : Controller(QStringLiteral("SMTPServer"), std::nullopt) {}

std::shared_ptr<SMTPServersController> SMTPServersController::sharedController()
{
    std::lock_guard l(s_registryLock);
    if (!s_servers) {
        watchTermination();
        auto c = std::make_shared<SMTPServersController>();
        s_servers = c;
        ProcessObjects::own(&s_accounts, &releaseSharedControllers);
        c->load(nullptr);
    }
    return s_servers;
}

// A server counts as a duplicate by username and address alone; another port or security type does
// not make it a new one. The listed server is then returned, so only the error, code 100, tells
// the caller that nothing was added.
SMTPServerPtr SMTPServersController::addNewSMTPServer(const QString &username, const std::optional<QString> &password,
                                                      const QString &serverAddress, std::optional<int> serverPort,
                                                      std::optional<int> secureConnectionType,
                                                      std::optional<bool> useAuthentication, SMTPServerError *error)
{
    RecordPtr existing = objectWithAttributes({username, serverAddress},
                                              {QStringLiteral("username"), QStringLiteral("serverAddress")});
    if (existing) {
        if (error)
            *error = {QString::fromLatin1(kErrorDomain), 100,
                      L("duplicateSMTPServerTitle", "SMTP Server exists!"),
                      L("duplicateSMTPServerText", "Cannot create duplicate smtp server")};
        return std::static_pointer_cast<SMTPServer>(existing);
    }
    auto server = SMTPServer::smtpServerWithUsername(username, password, serverAddress, serverPort,
                                                     secureConnectionType, useAuthentication, std::nullopt, false);
    // Listed and saved before the notification, so observers already find the server in the
    // controller.
    addObject(server, true);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kSMTPServersControllerDidAddSMTPServer), this,
                                             {{QStringLiteral("SMTPServer"), QVariant::fromValue(server)}});
    return server;
}

void SMTPServersController::removeObject(const RecordPtr &record, bool save)
{
    auto server = std::static_pointer_cast<SMTPServer>(record);   // kept alive across the removal
    Controller::removeObject(record, save);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kSMTPServersControllerDidRemoveSMTPServer), this,
                                             {{QStringLiteral("SMTPServer"), QVariant::fromValue(server)}});
}

QList<SMTPServerPtr> SMTPServersController::servers() const
{
    QList<SMTPServerPtr> list;
    for (const RecordPtr &r : objects())
        list.append(std::static_pointer_cast<SMTPServer>(r));
    return list;
}

SMTPServerPtr SMTPServersController::serverWithID(int id) const
{
    return std::static_pointer_cast<SMTPServer>(objectWithID(id));
}

void SMTPServersController::applicationWillTerminate()
{
    save();
}

// ---------------------------------------------------------------- MailAccountsController

MailAccountsController::MailAccountsController() : Controller(QStringLiteral("MailAccount"), std::nullopt)
{
    // The callback holds a bare this; the observer is a member, so it is destroyed along with the
    // controller.
    m_signatureObserver = ScopedObserver(QString::fromLatin1(kSignatureManagerDidRemoveSignature), nullptr,
                                         [this](const Notification &n) { signatureRemoved(n); });
}

std::shared_ptr<MailAccountsController> MailAccountsController::sharedController()
{
    std::lock_guard l(s_registryLock);
    if (!s_accounts) {
        watchTermination();
        auto c = std::make_shared<MailAccountsController>();
        s_accounts = c;
        ProcessObjects::own(&s_accounts, &releaseSharedControllers);
        c->load(nullptr);
    }
    return s_accounts;
}

// Null when no controller exists yet: asking here neither loads the list nor starts a session.
std::shared_ptr<MailAccountsController> MailAccountsController::loadedController()
{
    std::lock_guard l(s_registryLock);
    return s_accounts;
}

void MailAccountsController::initializeObjectsWithDictionary(const QVariantMap *dictionary)
{
    // Runs once, before the controller is shared. Refusing a stored duplicate would silently drop
    // the user's record on the next save; it is kept and logged.
    m_loadingStored = true;
    Controller::initializeObjectsWithDictionary(dictionary);
    // Local Folders is set up only after the stored records are in, so that a stored one is found
    // and not created again.
    m_loadingStored = false;
    setupDefaultAccounts();
}

namespace {

// One account per URL; for IMAP and POP the host is compared without case, as a mail server's
// name is, so the same user at the same server (and port) cannot be added twice.
bool isSameAccount(const MailAccount &a, const MailAccount &b)
{
    // Accounts without a URL are never treated as the same, otherwise two such accounts would
    // exclude each other.
    const QString url = a.urlString();
    if (url.isEmpty())
        return false;
    if (url == b.urlString())
        return true;
    // The whole URL is compared without case, but the username must match exactly: user1 at
    // Mail.example.org equals user1 at mail.example.org, while this test does not merge User1 with
    // user1.
    const int type = a.accountType();
    return (type == kAccountTypeIMAP || type == kAccountTypePOP) && b.accountType() == type
        && a.username() == b.username() && url.compare(b.urlString(), Qt::CaseInsensitive) == 0;
}

} // namespace

// An account added later always starts its session; one added while the stored list loads starts
// only if s_startStoredAccounts is set.
Controller::RecordPtr MailAccountsController::addObject(const RecordPtr &record, bool save, ControllerError *error)
{
    return addAccount(record, save, true, error, !m_loadingStored || s_startStoredAccounts.load());
}

// Has an effect only when called before the shared controller loads, since the flag is read as
// each stored account is added.
void MailAccountsController::setStartsStoredAccounts(bool start)
{
    s_startStoredAccounts = start;
}

// Returns the listed account when a duplicate is refused, otherwise the record given. The
// signature ID is set before the save so that it can be stored with the account, and the session
// starts last, when the account is listed and saved if asked.
Controller::RecordPtr MailAccountsController::addAccount(const RecordPtr &record, bool save, bool refuseDuplicates,
                                                         ControllerError *error, bool startUp)
{
    auto account = std::static_pointer_cast<MailAccount>(record);
    if (!account)
        return record;
    auto duplicate = [&](const RecordPtr &r) { return isSameAccount(*account, static_cast<const MailAccount &>(*r)); };
    if (RecordPtr existing = appendUnlessConflicting(record, duplicate)) {
        // A refusal ends here, with nothing saved and no session started. While loading, or when
        // the caller allows duplicates, the first append has added nothing, so the record is
        // appended below without a check.
        if (refuseDuplicates && !m_loadingStored) {
            if (error)
                *error = {QString::fromLatin1(kErrorDomain), 100, L("duplicateAccountTitle", "Account exists!"),
                          L("duplicateAccountText", "Cannot create duplicate account")};
            return existing;
        }
        TBV_MODEL_LOG("MailAccountsController: keeping a second account for %s", qUtf8Printable(account->urlString()));
        appendUnlessConflicting(record, {});
    }
    // IMAP and POP accounts get a starting signature of full name and e-mail address on two lines;
    // other types only the ID. An optional holding 0 counts as set, so this block does not run
    // again for the same account.
    if (!account->signatureID()) {
        int type = account->accountType();
        if (type == kAccountTypeIMAP || type == kAccountTypePOP)
            if (auto store = SignatureStore::signatureManager())
                store->addNewSignatureWithString(account->fullName() + QLatin1Char('\n') + account->emailAddress(),
                                                 account->name());
        account->setSignatureID(0);
    }
    if (save)
        this->save();
    if (startUp)
        account->instanciateCommunicationWithServer();
    return record;
}

// The account leaves the list and, if asked, the stored array first, then its autofile and
// property data and its mailboxes go, and the removal is announced last, so observers of that
// notification no longer find it in the list.
void MailAccountsController::removeObject(const RecordPtr &record, bool save)
{
    auto account = std::static_pointer_cast<MailAccount>(record);   // kept alive to the end
    if (!account)
        return;
    Controller::removeObject(record, save);
    const int id = account->accountID();
    ModelHooks::autofileRemoveAccount(id);
    ModelHooks::deletePropertiesForAccount(id);

    NotificationCenter &center = NotificationCenter::defaultCenter();
    const QVariant accountValue = QVariant::fromValue(account);
    // Without a mailbox directory there are no mailboxes to remove here, but the removal is still
    // announced below.
    if (auto dir = MailboxDirectory::shared()) {
        // The store announces the removed messages at the commit.
        dir->removeMailboxesOfAccount(
            id,
            [&] {
                center.post(QString::fromLatin1(kMailAccountsControllerDidModifySQLMailboxesForMailAccount), this,
                            {{QStringLiteral("MailAccount"), accountValue}});
            });
    }
    center.post(QString::fromLatin1(kMailAccountsControllerDidRemoveMailAccount), this,
                {{QStringLiteral("MailAccount"), accountValue}});
}

MailAccountPtr MailAccountsController::addNewAccount(const MailAccountPtr &account, ControllerError *error)
{
    if (!account)
        return account;
    ControllerError refused;
    // Both outcomes return an account, so the error code decides. On refusal the listed account is
    // returned, with no notification and no mailbox update.
    if (RecordPtr listed = addObject(account, true, &refused); refused.code != 0) {
        if (error)
            *error = refused;
        return std::static_pointer_cast<MailAccount>(listed);
    }
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kMailAccountsControllerDidAddMailAccount), this,
                                             {{QStringLiteral("MailAccount"), QVariant::fromValue(account)}});
    if (auto s = account->session()) {
        // The answer may come after the account was removed; a strong pointer in the callback
        // would keep it alive until then.
        std::weak_ptr<MailAccount> weak = account;
        s->updateMailboxes([weak](const SessionCommandResult &r) {
            auto a = weak.lock();
            if (!a)
                return;
            a->reportErrorToUser(r);
            // Messages are synced only after the mailbox list was updated without error, as the
            // sync goes through those mailboxes.
            if (r.errorCode != 0)
                return;
            a->syncMessagesForAllSQLMailboxes();
        });
    }
    return account;
}

MailAccountPtr MailAccountsController::addNewAccountWithSettings(const MailAccount::Settings &settings,
                                                                 ControllerError *error)
{
    return addNewAccount(MailAccount::accountWithSettings(settings, false), error);
}

QList<MailAccountPtr> MailAccountsController::accounts() const
{
    QList<MailAccountPtr> list;
    for (const RecordPtr &r : objects())
        list.append(std::static_pointer_cast<MailAccount>(r));
    return list;
}

MailAccountPtr MailAccountsController::accountWithID(int id) const
{
    return std::static_pointer_cast<MailAccount>(objectWithID(id));
}

MailAccountPtr MailAccountsController::accountMatchingURL(const QString &url) const
{
    for (const MailAccountPtr &a : accounts()) {
        if (urlIsUnderAccountKey(url, a->urlString()))
            return a;
    }
    return nullptr;
}

// Both the type and the fixed ID must match, so another account of the local type is not taken for
// it.
MailAccountPtr MailAccountsController::localFoldersAccount() const
{
    for (const MailAccountPtr &a : accounts())
        if (a->accountType() == kAccountTypeLocal && a->objectID() == kLocalFoldersAccountID)
            return a;
    return nullptr;
}

bool MailAccountsController::canSend(const MailAccount &account)
{
    return account.emailAddress().contains(u'@') && account.smtpServer() != nullptr;
}

// List order decides: the first active account with an "@" in its address and an SMTP server wins.
// Null when there is none.
MailAccountPtr MailAccountsController::defaultSendingAccount() const
{
    for (const MailAccountPtr &a : accounts())
        if (a->active() && canSend(*a))
            return a;
    return nullptr;
}

// Only compares addresses and never reads through object, so the pointer may belong to something
// already destroyed. The cast to MailAccount comes before the one to void because a base class
// pointer need not have the same address; callers must pass a pointer made from a MailAccount.
bool MailAccountsController::isAccountObject(const void *object) const
{
    for (const RecordPtr &r : objects())
        if (static_cast<const void *>(static_cast<const MailAccount *>(r.get())) == object)
            return true;
    return false;
}

// Does nothing when the account was loaded. Otherwise it calls addAccount directly with
// refuseDuplicates false: m_loadingStored is already cleared, so addObject would refuse an account
// whose URL is taken.
void MailAccountsController::setupDefaultAccounts()
{
    if (localFoldersAccount())
        return;
    MailAccount::Settings s;
    s.name = L("rootLocalFolderName", "Local Folders");
    s.serverAddress = s.name;
    s.username = s.fullName = s.emailAddress = QStringLiteral("");
    s.objectID = kLocalFoldersAccountID;
    s.smtpServerID = 0;
    s.accountType = kAccountTypeLocal;
    s.leaveMessagesOnServer = false;
    // The local-folders account must exist even if another stored record took its URL.
    addAccount(MailAccount::accountWithSettings(s, false), true, false, nullptr);
}

void MailAccountsController::signatureRemoved(const Notification &n)
{
    QVariant removed = n.userInfo.value(QStringLiteral("signatureDictionary")).toMap().value(QStringLiteral("id"));
    // A notification without the dictionary or its id ends here; read as a number it would be 0
    // and match accounts whose ID is 0.
    if (!removed.isValid())
        return;
    for (const MailAccountPtr &a : accounts())
        if (a->signatureID() && *a->signatureID() == removed.toInt())
            a->setSignatureID(0);
}

void MailAccountsController::applicationWillTerminate()
{
    save();
}

// Passwords are filed under server address and username, so changing either one would leave the
// record without its password. The password is read under the old pair, written under the new one,
// and the old item is deleted only if no other listed record uses that pair. False means an
// unsuitable record or key, or that the new item was not written.
bool changeLoginKeepingPassword(const std::shared_ptr<ModelRecord> &record, const QString &key, const QString &value)
{
    const auto account = std::dynamic_pointer_cast<MailAccount>(record);
    const auto server = std::dynamic_pointer_cast<SMTPServer>(record);
    if (!account && !server)
        return false;
    const bool user = key == QLatin1String("username");
    if (!user && key != QLatin1String("serverAddress"))
        return false;
    const QString oldServer = account ? account->serverAddress() : server->serverAddress();
    const QString oldUser = account ? account->username() : server->username();
    // Necessary beyond saving work: with old and new pair equal, the deletion at the end would
    // remove the password just written.
    if ((user ? oldUser : oldServer) == value)
        return true;
    // Has to be read before the setters run, while the record still names the old pair.
    const QString password = account ? account->password() : server->password();
    if (account)
        user ? account->setUsername(value) : account->setServerAddress(value);
    else
        user ? server->setUsername(value) : server->setServerAddress(value);
    if (password.isEmpty())
        return true;
    // Returns before the deletion, so the old item survives a failed write; the record keeps its
    // new login.
    if (!(account ? account->setPassword(password) : server->setPassword(password)))
        return false;
    // Another record with the old pair still reads the old item.
    const auto samePair = [&](const QString &address, const QString &name) { return address == oldServer && name == oldUser; };
    // Accounts and SMTP servers are both searched, since an account and a server with the same
    // address and username share one item. For an SMTP server record account is null, so no listed
    // account is left out.
    for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
        if (a != account && samePair(a->serverAddress(), a->username()))
            return true;
    for (const SMTPServerPtr &s : SMTPServersController::sharedController()->servers())
        if (s != server && samePair(s->serverAddress(), s->username()))
            return true;
    // A failed deletion is only logged and the result stays true, because the password is already
    // stored under the new pair.
    const QString error = PasswordStore::shared()->deletePassword(oldServer, oldUser);
    if (!error.isEmpty())
        TBVLog("The old keychain item of %s could not be deleted: %s", qPrintable(record->urlString()), qPrintable(error));
    return true;
}

} // namespace tbv
