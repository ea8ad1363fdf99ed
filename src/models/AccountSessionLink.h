#pragma once
// What the account records and the folder tree ask of an account's session. The sessions layer
// implements it and registers a provider at start-up; tests register fakes. Completions are
// delivered on the main thread.
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace tbv {

class MailAccount;

struct SessionCommandResult {
    QString command;          // "capa", "umbxs", "cfifneeded", ...
    int errorCode = 0;        // 0 success, else a negative session error code
    QString errorMessage;
    QVariantMap parameters;   // what the command was given
    QVariantMap response;     // e.g. "namespaces" of "capa"
    QVariantMap context;
};
using SessionCompletion = std::function<void(const SessionCommandResult &)>;

class AccountSessionLink
{
public:
    virtual ~AccountSessionLink() = default;
    virtual void getServerCapabilities(SessionCompletion done) = 0;
    virtual void updateMailboxes(SessionCompletion done) = 0;
    virtual void getNewMessages(bool userAction, SessionCompletion done) = 0;
    virtual void updateMessages(const QString &mailboxPath, SessionCompletion done) = 0;
    virtual void createFolder(const QString &name, SessionCompletion done) = 0;
    virtual void renameFolder(const QString &oldName, const QString &newName, SessionCompletion done) = 0;
    virtual void subscribeFolder(const QString &path, const QVariantMap &context, SessionCompletion done) = 0;
    // {"uids", "remoteIDs", "mailbox", "expunge"}; no completion.
    virtual void deleteMessages(const QVariantMap &parameters) = 0;
    // A plain command ("prc", "cfifneeded") on the session's queue.
    virtual void pushCommand(const QString &command, const QVariantMap &parameters, int priority,
                             bool aheadOfEquals, const QVariantMap &context, SessionCompletion done) = 0;
    virtual QString urlLForDefaultMailbox(const QString &name) = 0;
    virtual void cancelWorkers(bool wait) = 0;
    virtual void sessionWillTerminate(bool wait) = 0;
    virtual void setSecureConnectionType(int type, int port) = 0;
    // Sets (add) or clears flag bits of one message row: the row at once, the server after
    // (priority of flag changes, no completion). Sessions without flags ignore it.
    virtual void changeMessageFlags(qint64 messageRow, quint64 flags, bool add) { (void)messageRow, (void)flags, (void)add; }
};

class AccountSessionProvider
{
public:
    virtual ~AccountSessionProvider() = default;
    // Makes the session of the account and files it under the account URL.
    virtual std::shared_ptr<AccountSessionLink> addSessionForAccount(MailAccount &account) = 0;
    virtual void removeSessionForAccount(MailAccount &account) = 0;
    // The shared session's "copymove": {"isCopy", "destinationURL", "messages" or "folders"}.
    virtual void move(const QVariantMap &parameters) = 0;

    // None until the sessions layer registers itself: accounts then have no session.
    static std::shared_ptr<AccountSessionProvider> shared();
    static void setShared(std::shared_ptr<AccountSessionProvider> provider);
};

// Errors of account commands and of the keychain reach the user through this hook (the shell shows
// an alert). Without a handler they are logged.
struct AccountErrorReport {
    QString accountName;
    QString title;
    QString text;
    int code = 0;
    QString host = {}; // the server the failure came from, when one did
};
using AccountErrorHandler = std::function<void(const AccountErrorReport &)>;
void setAccountErrorHandler(AccountErrorHandler handler);
// Delivers the report on the main thread without waiting.
void reportAccountError(const AccountErrorReport &report);

} // namespace tbv

namespace tbv {

// Services of higher layers that the account records and the controllers call: the auto-filer's
// queue (mail manager) and the properties of the commands between installations (sessions). Unset
// hooks do nothing.
struct ModelHooks {
    static inline std::function<void(int mailboxUID)> autofileAddMailbox = [](int) {};
    static inline std::function<void(int accountID)> autofileRemoveAccount = [](int) {};
    static inline std::function<void(int accountID)> deletePropertiesForAccount = [](int) {};
};

} // namespace tbv
