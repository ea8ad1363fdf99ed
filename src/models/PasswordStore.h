#pragma once
// Where account and outgoing-server passwords live: one generic item per (server address, user
// name). The real store is the desktop keychain; tests register a fake through the same interface.
#include <QString>
#include <memory>
#include <optional>

namespace tbv {

class PasswordStore
{
public:
    enum class Status { Ok, NotFound, Failed };

    struct ReadResult {
        Status status = Status::Failed;
        QString password;   // only with Status::Ok
        QString error;      // human-readable reason when Failed
    };

    virtual ~PasswordStore() = default;

    // service = server address, account = user name (both as given; an item is shared by every
    // record with the same pair).
    virtual ReadResult readPassword(const QString &service, const QString &account) = 0;
    // Adds the item or replaces its content. Returns an empty string on success, else the reason.
    virtual QString writePassword(const QString &service, const QString &account,
                                  const QString &password) = 0;
    virtual QString deletePassword(const QString &service, const QString &account) = 0;
    // Empty when passwords can be kept; otherwise why not (no keychain answers), in the user's
    // words. Asked anew on every call.
    virtual QString unavailableReason() { return {}; }

    // The process-wide store. Until one is registered, the desktop keychain is used.
    static std::shared_ptr<PasswordStore> shared();
    // Tests register a fake; the application may register nothing. Passing nullptr restores the
    // desktop keychain.
    static void setShared(std::shared_ptr<PasswordStore> store);
};

// The desktop keychain (Secret Service over D-Bus through QtKeychain). Its plain-text fallback is
// never enabled: without a keychain, reads and writes fail instead of storing secrets in a file.
// Jobs run on one private thread with its own event loop, so any thread may call it; every wait is
// bounded.
class KeychainPasswordStore : public PasswordStore
{
public:
    explicit KeychainPasswordStore(int timeoutMs = 15000);
    ~KeychainPasswordStore() override;

    ReadResult readPassword(const QString &service, const QString &account) override;
    QString writePassword(const QString &service, const QString &account,
                          const QString &password) override;
    QString deletePassword(const QString &service, const QString &account) override;
    // A Secret Service running on the session bus, or one the bus can start.
    QString unavailableReason() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// One password for every server, and nothing ever written (TBV_PASSWORD of the tools, tests).
class FixedPasswordStore : public PasswordStore
{
public:
    explicit FixedPasswordStore(QString password) : m_password(std::move(password)) {}
    ReadResult readPassword(const QString &, const QString &) override { return {Status::Ok, m_password, {}}; }
    QString writePassword(const QString &, const QString &, const QString &) override { return {}; }
    QString deletePassword(const QString &, const QString &) override { return {}; }

private:
    QString m_password;
};

} // namespace tbv
