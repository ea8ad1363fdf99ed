#pragma once
// For tests that run the application's own sessions against the test servers: the test account's
// password from a store that always has it, and waiting for a session's command to complete.
#include "models/AccountSessionLink.h"
#include "models/MailAccount.h"
#include "models/Controllers.h"
#include "models/PasswordStore.h"
#include "support/EventLoop.h"
#include "support/Peers.h"

#include <chrono>
#include <functional>

namespace tbv::test {

class PeerPasswords : public PasswordStore {
public:
    ReadResult readPassword(const QString &, const QString &) override
    {
        return {Status::Ok, QString::fromLatin1(peers::kPassword), {}};
    }
    QString writePassword(const QString &, const QString &, const QString &) override { return {}; }
    QString deletePassword(const QString &, const QString &) override { return {}; }
};

// Starts the command with a completion and runs the event loop until it completes; true on success.
inline bool waitForSession(const std::function<void(SessionCompletion)> &command,
                           std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    bool done = false;
    int error = 0;
    command([&](const SessionCommandResult &r) {
        done = true;
        error = r.errorCode;
    });
    return pumpUntil([&] { return done; }, timeout) && error == 0;
}

// The test user's IMAP account (id 42) with its SMTP server (id 7) on the test servers, registered with
// the accounts controller; the caller gives it a session.
struct PeerAccount {
    SMTPServerPtr server;
    MailAccountPtr account;
};

inline PeerAccount addPeerAccountWithSmtp(const peers::Layout &layout = peers::kFlat)
{
    PeerAccount p;
    p.server = SMTPServer::smtpServerWithUsername(peers::kUser, std::nullopt, peers::kHost, peers::ports().smtp, 101,
                                                  true, 7, true);
    p.account = MailAccount::mailAccountWithDictionary(
        {{"name", "Test"}, {"accountType", 101}, {"serverAddress", peers::kHost}, {"username", peers::kUser},
         {"serverPort", peers::imapsPort(layout)}, {"secureConnectionType", 102}, {"objectID", 42},
         {"smtpServerID", 7}, {"emailAddress", "tbvtest@localhost"}, {"fullName", "Test User"}});
    if (p.server && p.account) {
        MailAccountsController::sharedController()->addObject(p.account, false);
        p.account->setSMTPServer(p.server);
    }
    return p;
}

} // namespace tbv::test
