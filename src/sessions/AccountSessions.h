#pragma once
// Connects the account records to their sessions: every IMAP account gets an IMAPSession over
// messages.db, filed in the session map under its URL, and reached by the account through the
// link the records know. The composition root registers the provider and the factory made here.
#include "models/AccountSessionLink.h"
#include "sessions/AccountSession.h"
#include "sessions/CommandQueue.h"
#include "sessions/IMAPSession.h"
#include "sessions/SessionAccount.h"

#include <functional>
#include <memory>

namespace tbv {
class AccountSessionProvider;
class MailAccount;
}

namespace tbv::sessions {

// A session's view of an account record (held weakly: the record owns its session).
class MailAccountAdapter : public SessionAccount {
public:
    explicit MailAccountAdapter(const std::shared_ptr<MailAccount> &account);
    QString urlString() const override;
    int accountType() const override;
    int objectID() const override;
    QString name() const override;
    QString username() const override;
    QString serverAddress() const override;
    int serverPort() const override;
    int secureConnectionType() const override;
    QString emailAddress() const override;
    QString password() const override;
    QString queryPassword() override;
    double updateInboxInterval() const override;
    QString userNameSpace() const override;
    QString specialFolderForMailboxURL(const QString &url) const override;
    QString mailboxForSpecialFolder(const QString &role) const override;
    bool ignoreSubscribedMailboxList() const override;

private:
    std::weak_ptr<MailAccount> m_account;
    QString m_url; // kept: a session may outlive its record briefly while it stops
};

// A session completion that hands the record's completion a SessionCommandResult.
TaskCompletion completionFor(SessionCompletion done);

// What each new session is made with; asked for every session, so that services registered after
// the sessions layer (the message cache) reach it.
using SessionServicesSource = std::function<IMAPSession::Services()>;
// The account of an account URL as its session sees it, or null when there is no IMAP account.
using SessionAccountSource = std::function<std::shared_ptr<SessionAccount>(const QString &accountURL)>;

// The account records' IMAP, POP or local-folders account matching the URL (the default account source).
std::shared_ptr<SessionAccount> recordAccountForURL(const QString &accountURL);

// The provider the account records reach their sessions through.
std::shared_ptr<AccountSessionProvider> makeAccountSessionProvider(SessionServicesSource services);
// The session map's factory: an IMAP, POP or local-folders session for the account the source finds.
AccountSession::SessionFactory makeAccountSessionFactory(SessionAccountSource accounts,
                                                         SessionServicesSource services);

} // namespace tbv::sessions
