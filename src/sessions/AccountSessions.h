#pragma once
// Connects the account records to their sessions: every IMAP account gets an IMAPSession over
// messages.db, filed in the session map under its URL, and reached by the account through the
// link the records know. The composition root registers the provider and the factory made here.
#include "core/FolderLayoutKeys.h"
#include "core/SessionCommands.h"
#include "models/AccountSessionLink.h"
#include "sessions/AccountSession.h"
#include "sessions/CommandQueue.h"
#include "sessions/IMAPSession.h"
#include "sessions/SessionAccount.h"

#include <algorithm>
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
    QString queryPassword(const QString &refusal = QString()) override;
    double updateInboxInterval() const override;
    QString userNameSpace() const override;
    ServerLayout serverLayout() const override;
    void rememberServerLayout(const ServerLayout &layout) override;
    QString specialFolderForMailboxURL(const QString &url) const override;
    QString mailboxForSpecialFolder(const QString &role) const override;
    bool ignoreSubscribedMailboxList() const override;

private:
    std::weak_ptr<MailAccount> m_account;
    QString m_url; // kept: a session may outlive its record briefly while it stops
};

// A session completion that hands the record's completion a SessionCommandResult.
TaskCompletion completionFor(SessionCompletion done);

// What an account record holds of its session: the folder commands and the queue every session
// kind answers alike. The IMAP and the local-folders links add what differs.
template <class Session>
class FolderSessionLink : public AccountSessionLink {
public:
    explicit FolderSessionLink(std::shared_ptr<Session> session) : m_session(std::move(session)) {}
    const std::shared_ptr<Session> &session() const { return m_session; }

    void getServerCapabilities(SessionCompletion done) override { m_session->getServerCapabilities(completionFor(done)); }
    void updateMailboxes(SessionCompletion done) override { m_session->updateMailboxes(completionFor(done)); }
    void updateMessages(const QString &mailboxPath, SessionCompletion done) override
    {
        m_session->updateMessages(mailboxPath, false, completionFor(done));
    }
    // A folder the user names goes under the server's personal namespace ("Fresh" becomes
    // "INBOX/Fresh"), learnt first when the session does not know it yet.
    void createFolder(const QString &name, SessionCompletion done) override
    {
        m_session->folderCommand(kCommandCreateFolder, {{kKeyMailbox, name}, {kKeyInPersonalNamespace, true}},
                                 completionFor(done));
    }
    void renameFolder(const QString &oldName, const QString &newName, SessionCompletion done) override
    {
        m_session->folderCommand(kCommandRenameFolder, {{kKeyMailbox, oldName}, {kKeyNewName, newName}},
                                 completionFor(done));
    }
    void deleteMessages(const QVariantMap &parameters) override
    {
        m_session->pushCommand(TaskCommand::createWithCommand(kCommandDeleteMessages, parameters));
    }
    void pushCommand(const QString &command, const QVariantMap &parameters, int priority, bool aheadOfEquals,
                     const QVariantMap &context, SessionCompletion done) override
    {
        m_session->pushCommand(m_session->newCommand(command, parameters, completionFor(done), context),
                               unsigned(std::max(0, priority)), aheadOfEquals);
    }
    QString urlLForDefaultMailbox(const QString &name) override { return m_session->urlLForDefaultMailbox(name); }
    void cancelWorkers(bool wait) override { m_session->cancelWorkers(wait); }
    void sessionWillTerminate(bool wait) override { m_session->sessionWillTerminate(wait); }
    void changeMessageFlags(qint64 messageRow, quint64 flags, bool add) override
    {
        if (add)
            m_session->addMessageFlags(messageRow, qint64(flags));
        else
            m_session->removeMessageFlags(messageRow, qint64(flags));
    }

protected:
    std::shared_ptr<Session> m_session;
};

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
