#pragma once
// For tests that run the application's own sessions against the test servers: the test account's
// password from a store that always has it, and waiting for a session's command to complete.
#include "models/AccountSessionLink.h"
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

} // namespace tbv::test
