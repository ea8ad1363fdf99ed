/*
 * Helpers shared by the IMAP command units: an Inbox name test, the clock in whole seconds, and a
 * store check that records its failure.
 */
#include "sessions/ImapCommandUnit.h"

#include "core/ErrorCodes.h"

#include <QDateTime>

namespace tbv::sessions {

bool isImapInboxPath(const QString &path)
{
    // The whole path is compared, so "inbox" matches but "INBOX/Work" does not.
    return path.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0;
}

qint64 imapNowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

bool ImapCommandUnit::openStore() const
{
    if (storeOpens())
        return true;
    m_command->setError(kErrorNoDatabase);
    return false;
}

} // namespace tbv::sessions
