/*
 * Claims mailbox updates and the message commands as handled before LocalFolderSession sees them,
 * so nothing runs for them, and passes other commands on to it.
 */
#include "sessions/RSSSession.h"

#include "core/Log.h"
#include "core/SessionCommands.h"

namespace tbv::sessions {

RSSSession::RSSSession(std::shared_ptr<SessionAccount> account, Services services, bool startScheduledWork)
    : LocalFolderSession(std::move(account), std::move(services), startScheduledWork, false)
{
    // One worker is set for the session.
    setNumberOfSessionThreads(1);
}

RSSSession::~RSSSession()
{
    // Called in this destructor because, once its body has ended, a virtual call such as
    // dispatchCommand no longer reaches this class.
    terminateForDestruction();
}

qint64 RSSSession::messageNumber(qint64 messageUID) const
{
    Q_UNUSED(messageUID);
    TBVLog("messageNumber");
    return 0;
}

QString RSSSession::messageRssUID(qint64 messageUID) const
{
    Q_UNUSED(messageUID);
    TBVLog("messageRssUID");
    return QString();
}

// True tells the caller that the command was taken.
bool RSSSession::dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context)
{
    const QString name = command->command();
    TBVLog("RSS dispatchCommand");
    if (name == kCommandUpdateMailboxes) {
        TBVLog("Executing command Update Mailboxes");
        return true;
    }
    // No feed is loaded: message updates, fetches and deletions do nothing.
    if (name == kCommandUpdateMessages || name == kCommandDeleteMessages
        || name == kCommandFetchMessage || name == kCommandFetchSection)
        return true;
    return LocalFolderSession::dispatchCommand(command, context);
}

} // namespace tbv::sessions
