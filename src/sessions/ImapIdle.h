#pragma once
// IDLE of an IMAP session: between commands the Inbox waits in IDLE when the account asks for it (a
// negative check interval), and any command ends the wait first. New mail, seen as a growing
// \Recent count or as the server's word during IDLE, queues a message update of the Inbox. Runs on
// the session's worker thread; mode() may be read from any thread.
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <utility>

namespace tbv::sessions {

class CClientSession;
class SessionAccount;

class ImapIdle {
public:
    // queueInboxUpdate queues a message update of the Inbox on the session.
    explicit ImapIdle(std::function<void()> queueInboxUpdate) : m_queueInboxUpdate(std::move(queueInboxUpdate)) {}

    // 1 in IDLE, 0 not (yet), -1 while a command runs or when the server has no IDLE.
    int mode() const { return m_mode.load(); }

    // An idle cycle of the worker, 10 s after the last command at the earliest.
    void whenIdle(CClientSession &executor, const SessionAccount &account);
    // Before a command: the wait ends, and with it the selection.
    void beforeCommand(CClientSession *executor);
    // After a command; inboxUpdated when it was a successful message update.
    void afterCommand(CClientSession *executor, bool messagesUpdated);
    // The worker stops.
    void finish(CClientSession *executor);

private:
    void startOrUpdate(CClientSession &executor);
    void answerIdle(CClientSession &executor);

    std::function<void()> m_queueInboxUpdate;
    std::atomic<qint64> m_since{0}; // the end of the last command (0: one runs)
    std::atomic<int> m_mode{0};
    unsigned long m_lastRecentCount = 0;
};

} // namespace tbv::sessions
