/*
 * Gives callers access to account sessions by URL, so they need not look up a session themselves.
 * An empty URL or one without a session yields false; true from fetchMessage means the command was
 * queued, not that it has finished.
 */
#include "mailmanager/AccountAccess.h"

#include "models/MailboxDirectory.h"
#include "sessions/AccountSession.h"
#include "sessions/SharedSession.h"

namespace tbv::AccountAccess {

using sessions::AccountSession;

bool fetchMessage(const QString &mailboxURL, const tbv::Ref<TaskCommand> &command, int priority, bool aheadOfEquals)
{
    const AccountSession::Ptr session = mailboxURL.isEmpty() ? nullptr : AccountSession::sessionForURL(mailboxURL);
    if (!session || !command)
        return false;
    session->pushCommand(command, unsigned(priority), aheadOfEquals);
    return true;
}

// Without a session, done is dropped uncalled, so the caller has to act on the false result.
bool refreshFolder(const QString &folderURL, TaskCommand::Callback done)
{
    const AccountSession::Ptr session = folderURL.isEmpty() ? nullptr : AccountSession::sessionForURL(folderURL);
    if (!session)
        return false;
    return bool(session->updateMessages(MailboxRow::pathForURL(folderURL), false, std::move(done), {}));
}

tbv::Ref<TaskCommand> testConnection(const std::shared_ptr<ModelRecord> &record, TaskCommand::Callback done)
{
    return sessions::SharedSession::testConnectionForAccount(record, std::move(done));
}

} // namespace tbv::AccountAccess
