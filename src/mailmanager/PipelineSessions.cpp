#include "mailmanager/PipelineSessions.h"

#include "core/Log.h"
#include "core/SessionCommands.h"
#include "sessions/AccountSession.h"
#include "sessions/IMAPSession.h"

namespace tbv {

using sessions::AccountSession;
using sessions::IMAPSession;

bool AccountPipelineSessions::isIdling()
{
    return AccountSession::allSessionsIdling();
}

bool AccountPipelineSessions::pushFetch(const QString &mailboxURL, const QVariantMap &parameters,
                                        FetchCompletion completion)
{
    AccountSession::Ptr session = AccountSession::sessionForURL(mailboxURL);
    if (!session)
        return false;
    // The completion only pushes into a worker's queue: it runs on the session's thread, so that a
    // scan of a large mailbox asks nothing of the window's thread for each message.
    // Fetched in groups with those queued behind it: their texts come a few requests for many
    // messages rather than one request each, and the user's fetches still run between two of them.
    QVariantMap grouped = parameters;
    grouped.insert(kKeyFetchInGroup, true);
    auto command = session->newCommand(kCommandFetchMessage, grouped, std::move(completion));
    command->setCallbackOnCompletingThread(true);
    session->pushCommand(command, kPriorityBackgroundFetch, false);
    return true;
}

void AccountPipelineSessions::updateMessages(const QString &mailboxURL, bool full)
{
    AccountSession::Ptr session = AccountSession::sessionForURL(mailboxURL);
    if (auto *imap = dynamic_cast<IMAPSession *>(session.get()))
        imap->updateMessages(imap->pathForMailboxURL(mailboxURL), full);
    else if (session)
        session->updateMessages(mailboxURL, full);
}

void AccountPipelineSessions::changeFlags(qint64 messageRow, const QString &mailboxURL, qint64 flags, bool add)
{
    AccountSession::Ptr session = AccountSession::sessionForURL(mailboxURL);
    auto *imap = dynamic_cast<IMAPSession *>(session.get());
    if (!imap) {
        // Local and POP mailboxes keep junk state only in the store.
        return;
    }
    // Behind the user's own commands, so that a scan of a large mailbox never delays a message's display.
    imap->changeMessageFlagsInBackground(messageRow, flags, add);
}

QString AccountPipelineSessions::urlForDefaultMailbox(const QString &mailboxURL, const QString &name)
{
    AccountSession::Ptr session = AccountSession::sessionForURL(mailboxURL);
    return session ? session->urlLForDefaultMailbox(name) : QString();
}

} // namespace tbv
