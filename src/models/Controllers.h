#pragma once
// Ordered lists of records kept in the user defaults: the accounts ("MailAccounts") and the outgoing
// servers ("SMTPServers"). The list is read from several threads: readers get a snapshot, every
// change happens under the list's mutex.
#include "models/MailAccount.h"
#include "platform/NotificationCenter.h"

#include <QList>
#include <mutex>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

namespace tbv {

class UserDefaults;

// The user defaults the controllers read and write (the standard ones unless a test sets others).
UserDefaults &modelDefaults();
void setModelDefaults(UserDefaults *defaults);

class Controller
{
public:
    using RecordPtr = std::shared_ptr<ModelRecord>;

    virtual ~Controller();

    QList<RecordPtr> objects() const;   // a snapshot
    void setObjects(const QList<RecordPtr> &objects);
    RecordPtr addObject(const RecordPtr &record) { return addObject(record, true); }
    virtual RecordPtr addObject(const RecordPtr &record, bool save);
    void removeObject(const RecordPtr &record) { removeObject(record, true); }
    virtual void removeObject(const RecordPtr &record, bool save);
    // Writes the list to the user defaults and synchronises them; returns the written array. Stored
    // items this build could not read are written back unchanged, each at the position it was read from.
    QVariantList save();
    QVariantMap dictionaryForArchiving() const;

    RecordPtr objectWithID(std::optional<int> id) const;
    QList<RecordPtr> objectsWithIDs(const QList<int> &ids) const;
    RecordPtr objectWithAttribute(const QVariant &value, const QString &key) const;
    RecordPtr objectWithAttributes(const QVariantList &values, const QStringList &keys) const;
    RecordPtr findFirstObjectByAttribute(const QString &key, const QVariant &value) const;
    // The first record whose URL is, ignoring case, a prefix of the given URL.
    RecordPtr objectWithURL(const QString &url) const;

    QString managedClass() const { return m_managedClass; }
    int saveRestoreID();
    void setSaveRestoreID(std::optional<int> id) { m_saveRestoreID = id; }
    QString defaultsKey() const;

    virtual void applicationWillTerminate();

protected:
    Controller(const QString &managedClass, std::optional<int> saveRestoreID);
    // Loads the list from dictionary's "objectDicts", else from the user defaults.
    virtual void initializeObjectsWithDictionary(const QVariantMap *dictionary);
    void load(const QVariantMap *dictionary);
    // Appends the record unless a listed one conflicts with it; that one is returned and the list
    // stays as it was. Check and append happen under one lock.
    RecordPtr appendUnlessConflicting(const RecordPtr &record,
                                      const std::function<bool(const RecordPtr &)> &conflicts);

    mutable std::mutex m_lock;
    QList<RecordPtr> m_objects;

private:
    // The records followed by the unread items, as the list is stored.
    QVariantList storedList() const;

    QList<std::pair<int, QVariant>> m_unreadable; // position in the stored list, the item as read
    QString m_managedClass;
    std::optional<int> m_saveRestoreID;
};

struct ControllerError {
    QString domain;
    int code = 0;
    QString localizedDescription;
    QString localizedFailureReason;
};
using SMTPServerError = ControllerError;

// Changes a record's "serverAddress" or "username" and keeps its password: the keychain item, keyed
// by both, moves to the new pair; the old item is deleted unless another record still logs in with
// it. False when the password could not be written under the new pair (the new value is kept).
bool changeLoginKeepingPassword(const std::shared_ptr<ModelRecord> &record, const QString &key, const QString &value);

class SMTPServersController : public Controller
{
public:
    static inline constexpr const char *kErrorDomain = "org.tamblevor.mail.SMTPServer";

    static std::shared_ptr<SMTPServersController> sharedController();

    // A server with the same user name and address is returned as it is, with error 100.
    SMTPServerPtr addNewSMTPServer(const QString &username, const std::optional<QString> &password,
                                   const QString &serverAddress, std::optional<int> serverPort,
                                   std::optional<int> secureConnectionType, std::optional<bool> useAuthentication,
                                   SMTPServerError *error = nullptr);
    void removeObject(const RecordPtr &record, bool save) override;
    using Controller::removeObject;

    QList<SMTPServerPtr> servers() const;
    SMTPServerPtr serverWithID(int id) const;

    void applicationWillTerminate() override;

    SMTPServersController();
};

class MailAccountsController : public Controller
{
public:
    static inline constexpr const char *kErrorDomain = "org.tamblevor.mail.MailAccount";

    static std::shared_ptr<MailAccountsController> sharedController();
    // The shared controller when something loaded it already, else null (loading it has effects).
    static std::shared_ptr<MailAccountsController> loadedController();

    // An account with the same URL (for IMAP and POP: the same user at the same server) as a listed
    // one is refused: the listed one is returned as it is, with error 100.
    RecordPtr addObject(const RecordPtr &record, bool save, ControllerError *error);
    RecordPtr addObject(const RecordPtr &record, bool save) override { return addObject(record, save, nullptr); }
    using Controller::addObject;
    void removeObject(const RecordPtr &record, bool save) override;
    using Controller::removeObject;

    // Adds, announces, and asks the new account's session for its mailboxes. A duplicate is refused
    // as addObject does, and nothing is announced.
    MailAccountPtr addNewAccount(const MailAccountPtr &account, ControllerError *error = nullptr);
    // Lists the account as addObject does but leaves its server alone (no capabilities, mailbox list
    // or reading of the other installations' commands): for tools that only write through it.
    RecordPtr addObjectWithoutStartUp(const RecordPtr &record, bool save) { return addAccount(record, save, true, nullptr, false); }
    // Whether the stored accounts begin reading their servers as they load (the application, the
    // default); headless tools leave them alone until a command needs one. The composition root sets it.
    static void setStartsStoredAccounts(bool start);
    MailAccountPtr addNewAccountWithSettings(const MailAccount::Settings &settings, ControllerError *error = nullptr);

    QList<MailAccountPtr> accounts() const;
    MailAccountPtr accountWithID(int id) const;
    // The first account (list order) whose key the URL names: its scheme, user, host and port as
    // written (case-sensitively), then the end or a path (urlIsUnderAccountKey).
    MailAccountPtr accountMatchingURL(const QString &url) const;
    MailAccountPtr localFoldersAccount() const;
    // Whether the account can send: it has an address and an outgoing server.
    static bool canSend(const MailAccount &account);
    // The account a new message is written from when none is chosen: the first (list order) that
    // can send; null when none can.
    MailAccountPtr defaultSendingAccount() const;
    bool isAccountObject(const void *object) const;

    // Makes the local-folders account when there is none (found by type and ID, not by name).
    void setupDefaultAccounts();

    void applicationWillTerminate() override;

    MailAccountsController();

protected:
    void initializeObjectsWithDictionary(const QVariantMap *dictionary) override;

private:
    RecordPtr addAccount(const RecordPtr &record, bool save, bool refuseDuplicates, ControllerError *error,
                         bool startUp = true);
    void signatureRemoved(const Notification &n);
    bool m_loadingStored = false;   // stored lists load as they are
    ScopedObserver m_signatureObserver;
};

// Drops the shared controllers (after termination); the next request loads them again.
void releaseSharedControllers();

} // namespace tbv
