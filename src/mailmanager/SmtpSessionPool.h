#pragma once
// The outgoing sessions that rule answers share: at most three per outgoing server. A caller holds a
// session from smtpSessionForServer until it gives it back; a fourth caller while three are held
// shares the session with the fewest customers (the first of them on a tie). A session is ended when
// its last customer gives it back.
#include "sessions/AccountSession.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tbv {

class SmtpSessionPool {
public:
    using SessionPtr = std::shared_ptr<sessions::AccountSession>;
    // Makes and starts a session for a server URL and password (null when none can be made).
    using Factory = std::function<SessionPtr(const QString &url, const QString &password)>;
    static constexpr int kMaxSessionsPerServer = 3;

    // Without a factory: the mail library's SMTP sessions.
    explicit SmtpSessionPool(Factory factory = {});
    ~SmtpSessionPool();

    SessionPtr smtpSessionForServer(const QString &url, const QString &password);
    void releaseSMTPSession(const SessionPtr &session);

    // For tests and logs.
    int sessionCount(const QString &url) const;
    int customers(const SessionPtr &session) const;
    // Ends every pooled session (quitting).
    void clear();

private:
    struct Entry {
        QString url;
        SessionPtr session;
        int numberOfCustomers = 0;
    };
    Factory m_factory;
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
};

} // namespace tbv
