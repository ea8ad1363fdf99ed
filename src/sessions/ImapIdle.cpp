#include "sessions/ImapIdle.h"

#include "sessions/CClientSession.h"
#include "sessions/ImapCommandUnit.h"
#include "sessions/SessionAccount.h"

namespace tbv::sessions {

void ImapIdle::whenIdle(CClientSession &executor, const SessionAccount &account)
{
    if (imapNowSeconds() - m_since <= 9)
        return;
    if (m_mode == 0 && account.updateInboxInterval() < 0)
        startOrUpdate(executor);
    else if (m_mode == 1)
        answerIdle(executor);
}

void ImapIdle::startOrUpdate(CClientSession &executor)
{
    MailConnection &connection = executor.connection();
    if (!connection.open("INBOX") || !connection.ping()) {
        // Not again at the next cycle: a server that refused now is asked after the usual pause.
        m_since = imapNowSeconds();
        return;
    }
    // \Recent stays set for as long as this connection is open: only a count that grew since the
    // last look means new mail, or IDLE would never start after the first sync.
    const unsigned long recent = connection.recentCount();
    const bool grew = recent > m_lastRecentCount;
    m_lastRecentCount = recent;
    if (grew) {
        m_queueInboxUpdate();
        m_since = imapNowSeconds();
    } else if (connection.idleSupported()) {
        connection.idleStart();
        m_mode = 1;
    } else {
        m_mode = -1;
    }
}

void ImapIdle::answerIdle(CClientSession &executor)
{
    MailConnection &connection = executor.connection();
    if (!connection.alive()) {
        m_mode = 0;
    } else if (connection.pendingBytes() >= 3) {
        // The server said something: whatever it was, the Inbox is looked at again.
        connection.idleStop();
        m_mode = 0;
        m_queueInboxUpdate();
    }
}

void ImapIdle::beforeCommand(CClientSession *executor)
{
    m_since = 0;
    if (m_mode == 1 && executor) {
        executor->connection().idleStop();
        executor->setSelectedMailbox(QString());
    }
    m_mode = -1;
}

void ImapIdle::afterCommand(CClientSession *executor, bool messagesUpdated)
{
    // What an Inbox update just brought in no longer counts as news for the next idle cycle.
    if (messagesUpdated && executor && isImapInboxPath(executor->selectedMailbox()))
        m_lastRecentCount = executor->connection().recentCount();
    m_mode = 0;
    m_since = imapNowSeconds();
}

void ImapIdle::finish(CClientSession *executor)
{
    if (m_mode != 1 || !executor)
        return;
    m_mode = 0;
    // Not when stopping on an abort: the connection is being torn down anyway.
    if (executor->connection().alive() && !executor->connectionShouldAbort())
        executor->connection().idleStop();
}

} // namespace tbv::sessions
