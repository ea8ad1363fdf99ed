#pragma once
// "umbxs": the account's mailbox rows made to match the server's listing (LIST, and LSUB unless the
// account ignores subscriptions). Rows of listed mailboxes get their special and subscription bits
// anew, listed mailboxes without a row get one, and rows the listing lacks go, but only after a
// complete listing. Also the listing's answer to "is this mailbox there?".
#include "sessions/ImapCommandUnit.h"

#include <optional>
#include <set>
#include <vector>

namespace tbv::sessions {

class ImapFolderList : private ImapCommandUnit {
public:
    using ImapCommandUnit::ImapCommandUnit;

    // True when the rows match the listing (and the windows were told); false with the command's
    // error.
    bool update();
    // Whether the server lists the mailbox (subscribed or not); nullopt when it did not answer.
    std::optional<bool> lists(const QString &mailboxURL);

private:
    struct ServerMailboxes {
        QVariantList listed;          // "name" and "delimiter" of every mailbox
        std::set<QString> subscribed; // URLs of the subscribed ones
        std::set<QString> noSelect;   // URLs of the containers (\Noselect)
    };
    struct MailboxRowChanges {
        std::vector<QString> added;    // URLs of listed mailboxes without a row
        QList<StoredMailbox> unlisted; // rows of mailboxes the listing lacks
        bool hasInbox = false;         // the listing holds the Inbox
    };
    std::optional<ServerMailboxes> listServerMailboxes();
    std::optional<MailboxRowChanges> refreshListedRows(const ServerMailboxes &server);
    bool addAndRemoveRows(const ServerMailboxes &server, const MailboxRowChanges &changes);
    quint32 flagsOfListedRow(const StoredMailbox &row, const QString &url, const ServerMailboxes &server) const;
    quint32 flagsForNewMailbox(const QString &url, const ServerMailboxes &server) const;
    QString urlOfListedMailbox(const QVariant &entry) const;
};

} // namespace tbv::sessions
