#pragma once
// The desktop keychain's jobs live in a module of their own (tbv_keychain, KeychainJobs.cpp), loaded
// the first time a password is read from or written to the keychain: QtKeychain brings D-Bus and a
// chain of system libraries whose loading would otherwise slow every start, also of the programs
// that take their password elsewhere.
#include <QByteArray>
#include <QString>

#include <functional>

namespace tbv::keychain {

enum class Operation { Read, Write, Delete };
enum class Outcome { Ok, NotFound, Failed };

struct Answer {
    Outcome outcome = Outcome::Failed;
    QByteArray data;  // the secret read
    QString error;    // the keychain's own words when it failed
};

// Creates and starts one job for (service, account) on the calling thread, whose event loop delivers
// its end; done runs there, once. data is the secret to write.
using StartJob = void (*)(Operation operation, const QString &service, const QString &account,
                          const QByteArray &data, std::function<void(const Answer &)> done);

// The name of the module's StartJob.
inline constexpr const char *kStartJobSymbol = "tbvKeychainStartJob";

// Whether a keychain answers on this desktop: empty when a Secret Service is running on the session
// bus or can be started there, else why not in the user's words. Asks the bus (bounded) and never
// starts a bus of its own; any thread.
using Unavailable = QString (*)();
inline constexpr const char *kUnavailableSymbol = "tbvKeychainUnavailable";

} // namespace tbv::keychain
