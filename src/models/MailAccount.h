#pragma once
// The account and outgoing-server records. Both are kept by the list controllers in the user
// defaults as dictionaries; passwords live in the keychain only. Fields are guarded by a per-record
// mutex: the session threads read them while the main thread edits.
#include "core/AccountTypes.h"
#include "models/AccountSessionLink.h"
#include "models/MailboxDirectory.h"

#include <atomic>
#include <mutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

class QImage;

namespace tbv {

class SMTPServer;

// New records use TLS unless "no encryption" is chosen explicitly.
inline constexpr int kDefaultSecureConnectionType = kSecurityStartTLS;

// Percent-escapes text (UTF-8) for a URL: every character a URL does not allow, and the characters
// of extra ("@/" for user names and folder names).
QString escapeForURL(const QString &text, const QString &extra = QStringLiteral("@/"));
QString unescapeFromURL(const QString &text);

// What the list controllers need of a record.
class ModelRecord
{
public:
    virtual ~ModelRecord() = default;
    virtual QString className() const = 0;
    virtual std::optional<int> objectID() const = 0;
    virtual QVariant valueForKey(const QString &key) const = 0;
    virtual QVariantMap dictionaryForArchiving() const = 0;
    virtual QString urlString() const = 0;
};

class SMTPServer : public ModelRecord, public std::enable_shared_from_this<SMTPServer>
{
public:
    static std::shared_ptr<SMTPServer> smtpServerWithDictionary(const QVariantMap &dictionary);
    // Absent optionals are skipped; without an ID the server takes a fresh one. When asked, it is
    // added to the shared SMTPServersController (which saves the list).
    static std::shared_ptr<SMTPServer> smtpServerWithUsername(
        const QString &username, const std::optional<QString> &password, const QString &serverAddress,
        std::optional<int> serverPort, std::optional<int> secureConnectionType,
        std::optional<bool> useAuthentication, std::optional<int> objectID, bool addToSharedSMTPServers);
    SMTPServer();
    ~SMTPServer() override;

    QString className() const override { return QStringLiteral("SMTPServer"); }
    std::optional<int> objectID() const override;
    QVariant valueForKey(const QString &key) const override;
    QVariantMap dictionaryForArchiving() const override { return dictionaryWithID(true); }
    QString urlString() const override;

    QString username() const;
    void setUsername(const QString &v);
    QString serverAddress() const;
    void setServerAddress(const QString &v);
    void setObjectID(int id);
    int serverPort() const;
    void setServerPort(int v);
    int secureConnectionType() const;
    void setSecureConnectionType(int v);
    bool useAuthentication() const;
    void setUseAuthentication(bool v);
    QList<int> accountIDs() const;
    void addAccountID(int id);
    void removeAccountID(int id);

    // "%@:%@" of server address and user name.
    QString name() const;
    QString url() const { return urlString(); }

    static QStringList keysWithID(bool withID);
    QVariantMap dictionaryWithID(bool withID) const;

    // The keychain is read on every call; nothing is cached (a password kept until quit aside).
    QString password() const;
    // False (and the error reported to the user) when the keychain refused.
    bool setPassword(const QString &password);
    // Without a keychain: the password is held in memory only, until quit or until the server's
    // address or user name changes; nothing is written.
    void keepPasswordUntilQuit(const QString &password);
    // Asks the user on the main thread (waiting); password is replaced when confirmed.
    // `refusal`: the server's answer to the password it refused (empty: none was refused).
    void queryPassword(QString &password, const QString &refusal = QString());

private:
    mutable std::mutex m_lock;
    QString m_username;
    QString m_serverAddress;
    QList<int> m_accountIDs;
    std::optional<int> m_objectID;
    int m_serverPort = 25;
    int m_secureConnectionType = kDefaultSecureConnectionType;
    bool m_useAuthentication = true;
    std::optional<QString> m_passwordUntilQuit;
};

class MailAccount : public ModelRecord, public std::enable_shared_from_this<MailAccount>
{
public:
    struct Settings {   // the arguments of the full initializer; absent values are skipped
        QString name, username;
        std::optional<QString> password;
        QString serverAddress, fullName, emailAddress;
        std::optional<int> objectID, smtpServerID;
        int accountType = kAccountTypeNotSet;
        bool leaveMessagesOnServer = true, deleteFromServerWhenMoved = false, deleteOldMessages = false;
        int maximumMailAgeInDays = 0;
        std::optional<int> serverPort, secureConnectionType;
    };

    static std::shared_ptr<MailAccount> mailAccountWithDictionary(const QVariantMap &dictionary);
    static std::shared_ptr<MailAccount> accountWithSettings(const Settings &settings, bool addToSharedAccounts);
    MailAccount();
    ~MailAccount() override;

    QString className() const override { return QStringLiteral("MailAccount"); }
    std::optional<int> objectID() const override;
    QVariant valueForKey(const QString &key) const override;
    QVariantMap dictionaryForArchiving() const override;
    QString urlString() const override;
    QString url() const { return urlString(); }
    QString rootPath() const;
    // The account's server as a person writes it, scheme and port as stored
    // ("imaps://user@host:993/"); for an account without a server, urlString().
    QString serverURLText() const;
    // What the user knows the account by in alerts and prompts: the name given to it, else
    // serverURLText() (never the store's own "imap://user@host/").
    QString nameForUser() const;

    // Key-value writes; unknown keys are logged and ignored.
    void setValueForKey(const QString &key, const QVariant &value);
    static QStringList keysForArchiving();

    QString name() const;
    void setName(const QString &v);
    QString serverAddress() const;
    void setServerAddress(const QString &v);
    int accountType() const;
    void setAccountType(int v);
    QString username() const;
    void setUsername(const QString &v);
    QString emailAddress() const;
    void setEmailAddress(const QString &v);
    QString fullName() const;
    void setFullName(const QString &v);
    std::optional<int> smtpServerID() const;
    void setSmtpServerID(std::optional<int> v);
    void setObjectID(int id);
    int accountID() const { return objectID().value_or(0); }
    bool leaveMessagesOnServer() const;
    void setLeaveMessagesOnServer(bool v);
    bool deleteFromServerWhenMoved() const;
    void setDeleteFromServerWhenMoved(bool v);
    bool deleteOldMessages() const;
    void setDeleteOldMessages(bool v);
    int maximumMailAgeInDays() const;
    void setMaximumMailAgeInDays(int v);
    bool active() const;
    void setActive(bool v);
    QString userNameSpace() const;
    void setUserNameSpace(const QString &v);
    // The separator between levels of the server's folder names, once a session learnt it (0
    // before); like userNameSpace, not stored.
    char mailboxSeparator() const;
    void setMailboxSeparator(char v);
    int junkMailAction() const;
    void setJunkMailAction(std::optional<int> v);
    QString signature() const;
    void setSignature(const QString &v);
    // Rich-text signature (kept as HTML); reading converts an earlier plain signature once.
    QByteArray rtfdSignature();
    void setRtfdSignature(const QByteArray &v);
    bool signatureIsValid() const;
    void setSignatureIsValid(bool v);
    std::optional<int> signatureID() const;
    void setSignatureID(std::optional<int> v);
    int serverPort() const;            // 143 IMAP, 110 POP, else 0 when not set
    void setServerPort(std::optional<int> v);
    int secureConnectionType() const;
    void setSecureConnectionType(int v);
    int updateInboxInterval() const;   // 300 when not set
    void setUpdateInboxInterval(std::optional<int> v);
    QVariantMap specialFolderAssignments() const;
    void setSpecialFolderAssignments(const QVariantMap &v);

    std::shared_ptr<SMTPServer> smtpServer() const;
    void setSMTPServer(const std::shared_ptr<SMTPServer> &server);
    QString accountTypeString() const;
    QString generatedIdentity() const;
    bool isEqualToAccount(const MailAccount &other) const { return urlString() == other.urlString(); }
    bool ignoreSubscribedMailboxList() const;
    QString mailboxForSpecialFolder(const QString &name) const;
    QString specialFolderForMailboxURL(const QString &url) const;

    // The site icon of the account's mail domain, through the account's one icon fetcher (main
    // thread only). An account not held by a shared pointer has no fetcher: null image, nothing done.
    // In tbv_models_icon, which brings the GUI and network libraries (models/TBVAccountIconFetcher.h).
    QImage icon();
    QImage fetchIconAndCallBack(const char *method, QObject *object, bool acceptDefaultIcon);
    void reEnableAccountIconFetcher();

    // Passwords. -password is safe on any thread; the cache is guarded.
    QString password();
    bool setPassword(const QString &password);
    // Without a keychain: the password is cached only (until quit, or until the server's address or
    // user name changes); nothing is written.
    void keepPasswordUntilQuit(const QString &password);
    // `refusal`: the server's answer to the password it refused (empty: none was refused).
    void queryPassword(QString &password, const QString &refusal = QString());

    // Mailbox queries (types 101 to 103; the smart account lists by name).
    QList<MailboxRow> sqlMailboxes() const;
    int countOfSQLMailboxes() const;
    QStringList URLsOfSQLMailboxes() const;
    QList<MailboxRow> sqlMailboxesMatchingURL(const QString &url) const;

    // Session hooks.
    std::shared_ptr<AccountSessionLink> session();
    void setSession(std::shared_ptr<AccountSessionLink> session);
    void instanciateCommunicationWithServer();
    void serverCapabilities(const SessionCommandResult &result);
    void synchronizeMailMailboxesWithServer();
    // New mail for the Inbox; errors are shown to the user, and done (when given) follows on the
    // main thread, also when there is no session (with no error).
    void synchronizeInboxWithServer(SessionCompletion done = {});
    void synchronizeMessagesWithServerForMailbox(const std::optional<MailboxRow> &mailbox);
    void syncMessagesForSQLMailboxWithURL(const QString &url);
    void syncMessagesForAllSQLMailboxes();
    void synchronizeRemoteMessages();
    void addMailboxNamed(const QString &name);
    void renameMailbox(const QString &oldName, const QString &newName);
    // Deletes the mailbox at the path (as its URL has it, below the account URL) with its children.
    void deleteMailbox(const QString &path);
    void setSpecialFolder(const QString &folder, const QString &mailboxURL);
    QString urlLForDefaultMailbox(const QString &name);
    void abortSession();
    void applicationWillTerminate();
    // Completion of the account's commands: an error reaches the user. A failed connection is shown
    // once, then only logged until a command of the account succeeds again (an unreachable server
    // fails every command of a check, and every check).
    void reportErrorToUser(const SessionCommandResult &result);
    // "MailAccountSynchronizeMailMailboxesWithServerNotification" concerns this account unless its
    // object is another account or its "accountID" is another account's ID.
    bool validateNotification(const void *object, const QVariantMap &userInfo) const;

    // The namespace rule for folder names sent to IMAP servers.
    QString applyNameSpace(const QString &folderName) const;

private:
    void setSpecialFolderCallback(const SessionCommandResult &result);
    void migrateSignature(const QVariantMap &dictionary);

    mutable std::mutex m_lock;
    QString m_name, m_serverAddress, m_username, m_emailAddress, m_fullName;
    int m_accountType = kAccountTypeNotSet;
    std::optional<QString> m_password;
    std::optional<int> m_smtpServerID, m_objectID, m_junkMailAction, m_signatureID, m_serverPort,
        m_updateInboxInterval;
    bool m_leaveMessagesOnServer = true, m_deleteFromServerWhenMoved = false, m_deleteOldMessages = false;
    int m_maximumMailAgeInDays = 0;
    bool m_active = true;
    QString m_userNameSpace, m_signature;
    char m_mailboxSeparator = 0;
    QByteArray m_rtfdSignature;
    bool m_signatureIsValid = false;
    int m_secureConnectionType = kDefaultSecureConnectionType;
    QVariantMap m_specialFolderAssignments;
    std::shared_ptr<AccountSessionLink> m_session;
    quint64 m_syncObserver = 0;
    std::atomic<bool> m_errorShown{false};
};

using MailAccountPtr = std::shared_ptr<MailAccount>;
using SMTPServerPtr = std::shared_ptr<SMTPServer>;

} // namespace tbv

Q_DECLARE_METATYPE(tbv::MailAccountPtr)
Q_DECLARE_METATYPE(tbv::SMTPServerPtr)
