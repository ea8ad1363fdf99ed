/*
 * Turns an account record into a running local-folders or POP session and the link the record
 * keeps to it. A record is first wrapped in an adapter chosen by its account type, then a session
 * is made from that adapter and a reduced copy of the IMAP services. Both choices switch on the
 * same two types and give null for the rest, so a new kind of account has to be added to both. One
 * entry point only builds the session; the other also files it in the session map and returns its
 * link.
 */
#include "sessions/LocalSessions.h"

#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "sessions/AccountSessions.h"
#include "sessions/POPSession.h"

namespace tbv::sessions {

namespace {

// The account record as a POP session reads it, with the server-deletion settings.
class PopAccountAdapter : public MailAccountAdapter {
public:
    explicit PopAccountAdapter(const std::shared_ptr<MailAccount> &account)
        : MailAccountAdapter(account), m_record(account)
    {
    }
    bool leaveMessagesOnServer() const override
    {
        auto a = m_record.lock();
        // With the record gone this answers true while the two deletion getters below answer
        // false, so a session that outlives its account is never told to delete mail from the
        // server.
        return !a || a->leaveMessagesOnServer();
    }
    bool deleteOldMessages() const override
    {
        auto a = m_record.lock();
        return a && a->deleteOldMessages();
    }
    int maximumMailAgeInDays() const override
    {
        auto a = m_record.lock();
        return a ? a->maximumMailAgeInDays() : 0;
    }
    bool deleteFromServerWhenMoved() const override
    {
        auto a = m_record.lock();
        return a && a->deleteFromServerWhenMoved();
    }

private:
    // Weak, so this member does not keep the record alive; each getter locks it anew and needs an
    // answer for null.
    std::weak_ptr<MailAccount> m_record;
};

// The local-folders (and POP) session's link: no server to subscribe with.
class LocalSessionLink : public FolderSessionLink<LocalFolderSession> {
public:
    using FolderSessionLink::FolderSessionLink;

    void getNewMessages(bool userAction, SessionCompletion done) override
    {
        // A false result is taken to mean that no command will report back, so done is called
        // here, before this method returns.
        if (!m_session->getNewMessages(userAction, completionFor(done)) && done) {
            SessionCommandResult nothing;
            nothing.command = kCommandUpdateMessages;
            done(nothing); // local folders get no mail from anywhere
        }
    }
    void subscribeFolder(const QString &, const QVariantMap &, SessionCompletion done) override
    {
        if (done) {
            SessionCommandResult result;
            result.command = kCommandSubscribe;
            done(result); // local folders are always subscribed
        }
    }
    void setSecureConnectionType(int, int) override {}
};

LocalFolderSession::Services servicesFor(const IMAPSession::Services &from)
{
    LocalFolderSession::Services services;
    services.store = from.store;
    services.pipeline = from.pipeline;
    services.cache = from.cache;
    // Built anew at each call, so accounts added after the session was made are seen; without a
    // controller the list is empty. POP accounts get the plain adapter here, not the one with the
    // server-deletion settings.
    services.mailAccounts = [] {
        std::vector<std::shared_ptr<SessionAccount>> list;
        if (auto controller = MailAccountsController::sharedController())
            for (const MailAccountPtr &a : controller->accounts())
                list.push_back(std::make_shared<MailAccountAdapter>(a));
        return list;
    };
    return services;
}

std::shared_ptr<LocalFolderSession> makeSession(const std::shared_ptr<SessionAccount> &account,
                                                const IMAPSession::Services &services)
{
    // A null account counts as type 0, which matches neither 103 nor 102 and so ends in the null
    // default.
    switch (account ? account->accountType() : 0) {
    case kAccountTypeLocal:
        return std::make_shared<LocalFolderSession>(account, servicesFor(services));
    case kAccountTypePOP:
        return std::make_shared<POPSession>(account, servicesFor(services));
    default:
        return nullptr;
    }
}

} // namespace

std::shared_ptr<SessionAccount> localOrPopAccount(const std::shared_ptr<MailAccount> &account)
{
    if (!account)
        return nullptr;
    switch (account->accountType()) {
    case kAccountTypeLocal:
        return std::make_shared<MailAccountAdapter>(account);
    case kAccountTypePOP:
        return std::make_shared<PopAccountAdapter>(account);
    default:
        return nullptr;
    }
}

AccountSession::Ptr makeLocalOrPopSession(const std::shared_ptr<SessionAccount> &account,
                                          const IMAPSession::Services &services)
{
    return makeSession(account, services);
}

std::shared_ptr<AccountSessionLink> addLocalOrPopSession(MailAccount &account, const IMAPSession::Services &services)
{
    // shared_from_this() needs a record already owned by a shared_ptr, so this cannot be called
    // from the record's constructor. An unsupported type gives a null adapter, then a null
    // session, and nothing is filed.
    std::shared_ptr<LocalFolderSession> session = makeSession(localOrPopAccount(account.shared_from_this()), services);
    if (!session)
        return nullptr;
    AccountSession::addSession(account.urlString(), session);
    return std::make_shared<LocalSessionLink>(session);
}

} // namespace tbv::sessions
