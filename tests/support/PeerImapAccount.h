#pragma once
// The test dovecot's IMAP account (IMAPS, the peers' user and password) as the sessions see it.
#include "support/Peers.h"

#include "app/CompositionRoot.h"

#include "core/AccountTypes.h"
#include "sessions/AccountSession.h"

struct PeerImapAccount : tbv::sessions::SessionAccount {
    explicit PeerImapAccount(int id) : m_id(id) {}
    // The key names the port, as a stored account's does: the test server's is never a standard one.
    QString urlString() const override
    {
        return QStringLiteral("imap://%1@localhost:%2/").arg(username()).arg(serverPort());
    }
    int accountType() const override { return tbv::kAccountTypeIMAP; }
    int objectID() const override { return m_id; }
    QString username() const override { return QString::fromLatin1(tbv::peers::kUser); }
    QString serverAddress() const override { return QString::fromLatin1(tbv::peers::kHost); }
    int serverPort() const override { return tbv::peers::ports().imaps; }
    int secureConnectionType() const override { return tbv::kSecuritySSL; }
    QString password() const override { return QString::fromLatin1(tbv::peers::kPassword); }
    QString emailAddress() const override { return username() + QStringLiteral("@localhost"); }
    double updateInboxInterval() const override { return 300; }

private:
    int m_id;
};

// The whole stack up to the content layer (a store test's databases), trusting the test CA, with
// this account for the sessions.
inline void useUpToContentWith(tbv::app::RootOptions &options, const std::shared_ptr<PeerImapAccount> &account)
{
    options.lastLayer = tbv::app::Layer::Content;
    options.extraCAFile = tbv::peers::caFile();
    options.overrides.sessionAccounts = [account](const QString &url) -> std::shared_ptr<tbv::sessions::SessionAccount> {
        return url == account->urlString() ? account : nullptr;
    };
}
