/*
 * Joins account records to the sessions that work for them. An adapter presents a MailAccount as
 * the SessionAccount that a session reads, locking a weak pointer for each value it takes from the
 * record. The provider starts from a record: local and POP accounts are tried first, then an
 * IMAPSession is reused or made, filed under the account's URL and handed back inside a link. The
 * factory starts from a URL alone and leaves the filing to its caller. Both ask the services
 * source afresh for each session they make.
 */
#include "sessions/AccountSessions.h"

#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/SessionCommands.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "sessions/IMAPSession.h"
#include "sessions/LocalSessions.h"
#include "sessions/SharedSession.h"

namespace tbv::sessions {

MailAccountAdapter::MailAccountAdapter(const std::shared_ptr<MailAccount> &account)
    : m_account(account), m_url(account->urlString())
{
}

// Returns from the enclosing method when the record is gone, so it must stand before the first use
// of a. The strong pointer it declares keeps the record alive until the method ends. Void methods
// pass an empty fallback.
#define WITH_ACCOUNT(fallback)          \
    auto a = m_account.lock();          \
    if (!a)                             \
        return fallback;

QString MailAccountAdapter::urlString() const { return m_url; }
int MailAccountAdapter::accountType() const { WITH_ACCOUNT(0) return a->accountType(); }
int MailAccountAdapter::objectID() const { WITH_ACCOUNT(0) return a->accountID(); }
QString MailAccountAdapter::name() const { WITH_ACCOUNT(m_url) return a->nameForUser(); }
QString MailAccountAdapter::username() const { WITH_ACCOUNT({}) return a->username(); }
QString MailAccountAdapter::serverAddress() const { WITH_ACCOUNT({}) return a->serverAddress(); }
int MailAccountAdapter::serverPort() const { WITH_ACCOUNT(0) return a->serverPort(); }
// With the record gone the answer is SSL, so a caller that still connects is not told to go
// without encryption.
int MailAccountAdapter::secureConnectionType() const { WITH_ACCOUNT(kSecuritySSL) return a->secureConnectionType(); }
QString MailAccountAdapter::emailAddress() const { WITH_ACCOUNT({}) return a->emailAddress(); }
QString MailAccountAdapter::password() const { WITH_ACCOUNT({}) return a->password(); }
double MailAccountAdapter::updateInboxInterval() const { WITH_ACCOUNT(300) return a->updateInboxInterval(); }
QString MailAccountAdapter::userNameSpace() const { WITH_ACCOUNT({}) return a->userNameSpace(); }
bool MailAccountAdapter::ignoreSubscribedMailboxList() const { WITH_ACCOUNT(false) return a->ignoreSubscribedMailboxList(); }

ServerLayout MailAccountAdapter::serverLayout() const
{
    // The base class answers for a lost record; rememberServerLayout hands it each layout too.
    WITH_ACCOUNT(SessionAccount::serverLayout())
    return {a->mailboxSeparator(), a->userNameSpace()};
}

void MailAccountAdapter::rememberServerLayout(const ServerLayout &layout)
{
    // This must come before the lock: the macro returns when the record is gone, and the layout
    // would then reach neither place.
    SessionAccount::rememberServerLayout(layout);
    WITH_ACCOUNT()
    a->setUserNameSpace(layout.prefix);
    a->setMailboxSeparator(layout.separator);
}

QString MailAccountAdapter::queryPassword(const QString &refusal)
{
    WITH_ACCOUNT({})
    QString password;
    // The password starts empty, so a query that leaves it untouched gives the caller an empty
    // string.
    a->queryPassword(password, refusal); // waits for the main thread, given up at shutdown
    return password;
}

QString MailAccountAdapter::specialFolderForMailboxURL(const QString &url) const
{
    WITH_ACCOUNT({})
    return a->specialFolderForMailboxURL(url);
}

QString MailAccountAdapter::mailboxForSpecialFolder(const QString &role) const
{
    WITH_ACCOUNT({})
    return a->mailboxForSpecialFolder(role);
}

#undef WITH_ACCOUNT

// Copies what the record needs out of the finished command into a plain result. An empty done
// gives an empty completion, so the lambda never calls a callback that is not there.
TaskCompletion completionFor(SessionCompletion done)
{
    if (!done)
        return {};
    return [done](TaskCommand *c) {
        SessionCommandResult r;
        r.command = c->command();
        r.errorCode = c->error();
        r.errorMessage = c->errorMessage();
        r.parameters = c->parameters();
        r.response = c->response();
        r.context = c->context().toMap();
        done(r);
    };
}

namespace {

// The IMAP session's link: get new mail and subscriptions go to the server.
class IMAPSessionLink : public FolderSessionLink<IMAPSession> {
public:
    using FolderSessionLink::FolderSessionLink;

    void getNewMessages(bool userAction, SessionCompletion done) override
    {
        m_session->getNewMessages(userAction, completionFor(done));
    }
    void subscribeFolder(const QString &path, const QVariantMap &context, SessionCompletion done) override
    {
        m_session->pushCommand(m_session->newCommand(
            kCommandSubscribe, {{kKeyMailbox, path}, {kKeyAction, kCommandSubscribe}}, completionFor(done), context));
    }
    void setSecureConnectionType(int, int) override
    {
        // The worker reads type and port from the account whenever it connects anew.
    }
};

class Provider : public AccountSessionProvider {
public:
    explicit Provider(SessionServicesSource services) : m_services(std::move(services)) {}
    std::shared_ptr<AccountSessionLink> addSessionForAccount(MailAccount &account) override
    {
        // Local and POP accounts are settled here; null means the account is of another kind, and
        // the type check below lets only IMAP through.
        if (std::shared_ptr<AccountSessionLink> link = addLocalOrPopSession(account, m_services()))
            return link;
        if (account.accountType() != kAccountTypeIMAP) {
            TBVLog("No session for account type %d of %s yet", account.accountType(), qPrintable(account.urlString()));
            return nullptr;
        }
        // One session per account: one made for a mailbox URL before the account asked (the pipeline,
        // a tool's own) is the account's. Replacing it would end it under the commands it runs, a
        // move between its copy and its deletion among them.
        if (auto filed = std::dynamic_pointer_cast<IMAPSession>(AccountSession::filedSessionForAccountURI(account.urlString())))
            return std::make_shared<IMAPSessionLink>(filed);
        // shared_from_this needs an account already owned by a shared_ptr. The adapter keeps only
        // a weak reference, so the session does not hold its own account alive.
        auto session = std::make_shared<IMAPSession>(std::make_shared<MailAccountAdapter>(account.shared_from_this()),
                                                     m_services());
        // Filed under the same URL that the lookup above uses, so a second call for this account
        // wraps this session in a new link.
        AccountSession::addSession(account.urlString(), session);
        return std::make_shared<IMAPSessionLink>(session);
    }
    void removeSessionForAccount(MailAccount &account) override
    {
        // This takes the session out by URL, whatever its kind. A link still held shares ownership
        // and keeps the session object alive.
        AccountSession::removeSessionForAccountURI(account.urlString());
    }
    void move(const QVariantMap &parameters) override
    {
        // The shared session starts on first use; its default callback reports a failure.
        SharedSession::copyMove(parameters);
    }

private:
    SessionServicesSource m_services;
};

} // namespace

// Answers null when there is no controller, no matching account, or an account that is neither
// local, POP nor IMAP; the factory then makes no session.
std::shared_ptr<SessionAccount> recordAccountForURL(const QString &accountURL)
{
    auto controller = MailAccountsController::sharedController();
    MailAccountPtr account = controller ? controller->accountMatchingURL(accountURL) : nullptr;
    if (std::shared_ptr<SessionAccount> local = account ? localOrPopAccount(account) : nullptr)
        return local;
    if (!account || account->accountType() != kAccountTypeIMAP)
        return nullptr;
    return std::make_shared<MailAccountAdapter>(account);
}

std::shared_ptr<AccountSessionProvider> makeAccountSessionProvider(SessionServicesSource services)
{
    return std::make_shared<Provider>(std::move(services));
}

AccountSession::SessionFactory makeAccountSessionFactory(SessionAccountSource accounts, SessionServicesSource services)
{
    // Both sources move into the lambda and live as long as the factory. An empty account source
    // is accepted and finds no account, but the services source must be callable.
    return [accounts = std::move(accounts), services = std::move(services)](const QString &url) -> AccountSession::Ptr {
        std::shared_ptr<SessionAccount> account = accounts ? accounts(url) : nullptr;
        if (AccountSession::Ptr session = account ? makeLocalOrPopSession(account, services()) : nullptr)
            return session;
        if (!account || account->accountType() != kAccountTypeIMAP)
            return nullptr;
        return std::make_shared<IMAPSession>(account, services());
    };
}

} // namespace tbv::sessions
