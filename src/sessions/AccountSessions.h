#pragma once
// Connects the account records to their sessions: every IMAP account gets an IMAPSession over
// messages.db, filed in the session map under its URL, and reached by the account through the
// link the records know. Call registerAccountSessions() once at start-up.
#include "models/AccountSessionLink.h"
#include "sessions/CommandQueue.h"
#include "sessions/SessionAccount.h"

#include <memory>

namespace tbv {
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

// Registers the provider with the account records and the session map's factory.
void registerAccountSessions();
// Stops every session (the end of the application).
void terminateAccountSessions();

} // namespace tbv::sessions
