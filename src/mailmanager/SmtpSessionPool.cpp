/*
 * Lends sessions by server URL and counts the holders of each in a list guarded by one mutex.
 * Every session obtained from smtpSessionForServer needs one matching releaseSMTPSession, as the
 * count alone decides when it ends. clear ends sessions whatever their counts; a release that
 * comes later finds no entry and does nothing.
 */
#include "mailmanager/SmtpSessionPool.h"

#include "core/Log.h"
#include "sessions/CClientSMTPSession.h"

namespace tbv {

namespace {

void endSession(const SmtpSessionPool::SessionPtr &session)
{
    // Bounded: a session whose command is still running is aborted after the wait.
    if (session)
        session->sessionWillTerminate(false, std::chrono::milliseconds(5000));
}

} // namespace

SmtpSessionPool::SmtpSessionPool(Factory factory) : m_factory(std::move(factory))
{
    if (!m_factory)
        m_factory = [](const QString &url, const QString &password) -> SessionPtr {
            auto session = std::make_shared<sessions::CClientSMTPSession>(url, password);
            session->startSession();
            return session;
        };
}

SmtpSessionPool::~SmtpSessionPool()
{
    clear();
}

SmtpSessionPool::SessionPtr SmtpSessionPool::smtpSessionForServer(const QString &url, const QString &password)
{
    // Held through the factory call as well, so two callers cannot both count two sessions and
    // bring the server to four.
    std::lock_guard lock(m_lock);
    int matching = 0;
    Entry *least = nullptr;
    for (Entry &e : m_entries)
        if (e.url == url) {
            ++matching;
            if (!least || e.numberOfCustomers < least->numberOfCustomers)
                least = &e;
        }
    // Past this branch at least three entries matched, so `least` is set. It points into the
    // vector, which grows only on the path that returns without using it.
    if (matching < kMaxSessionsPerServer) {
        SessionPtr session = m_factory(url, password);
        // No entry is added for a failed session, so the caller has nothing to give back.
        if (!session)
            return nullptr;
        m_entries.push_back({url, session, 1});
        return session;
    }
    ++least->numberOfCustomers;
    return least->session;
}

void SmtpSessionPool::releaseSMTPSession(const SessionPtr &session)
{
    SessionPtr ended;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            if (it->session != session)
                continue;
            TBVLog("CClientSMTPSession customers: %d", it->numberOfCustomers);
            if (it->numberOfCustomers <= 1) {
                ended = it->session;
                // A reverse iterator's base() lies one element further on, so it is advanced first
                // to make erase hit the entry found.
                m_entries.erase(std::next(it).base());
            } else {
                --it->numberOfCustomers;
            }
            break;
        }
    }
    endSession(ended); // outside the lock: it waits for the session's thread
}

int SmtpSessionPool::sessionCount(const QString &url) const
{
    std::lock_guard lock(m_lock);
    int n = 0;
    for (const Entry &e : m_entries)
        n += e.url == url;
    return n;
}

int SmtpSessionPool::customers(const SessionPtr &session) const
{
    std::lock_guard lock(m_lock);
    for (const Entry &e : m_entries)
        if (e.session == session)
            return e.numberOfCustomers;
    // Also the answer for a session that has left the pool.
    return 0;
}

void SmtpSessionPool::clear()
{
    std::vector<Entry> entries;
    {
        std::lock_guard lock(m_lock);
        // Swapping empties the pool under the lock, while the ending, which may wait up to five
        // seconds per session, runs without blocking other callers.
        entries.swap(m_entries);
    }
    for (const Entry &e : entries)
        endSession(e.session);
}

} // namespace tbv
