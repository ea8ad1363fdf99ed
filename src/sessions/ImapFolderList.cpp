#include "sessions/ImapFolderList.h"

#include "core/FolderLayoutKeys.h"
#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/ModelNotifications.h"
#include "core/SessionCommands.h"
#include "platform/Localized.h"
#include "sessions/SpecialUseFolders.h"

#include <algorithm>

namespace tbv::sessions {

bool ImapFolderList::update()
{
    const std::optional<ServerMailboxes> server = listServerMailboxes();
    if (!server)
        return false;
    setCommandStatus(command().get(), L("SynchronizingFoldersStatus", "synchronizing folders..."));
    if (storeOpens()) {
        const std::optional<MailboxRowChanges> changes = refreshListedRows(*server);
        if (!changes || !addAndRemoveRows(*server, *changes))
            return false;
    }
    postOnMain(kAccountSessionDidModifySQLMailboxesForAccount, {{kKeyAccount, account().urlString()}});
    return true;
}

std::optional<bool> ImapFolderList::lists(const QString &mailboxURL)
{
    // LIST, not LSUB: a subscription outlives its mailbox, deleted by another client, and a
    // mailbox taken for there by its subscription would never be made again.
    QVariantMap response;
    const int error = runSubCommand(kCommandList, {}, &response);
    if (error != 0) {
        TBVLog("Cannot list mailboxes, err=%d", error);
        return std::nullopt;
    }
    const QVariantList listed = response.value(kKeyMailboxes).toList();
    return std::any_of(listed.cbegin(), listed.cend(),
                       [&](const QVariant &entry) { return urlOfListedMailbox(entry) == mailboxURL; });
}

QString ImapFolderList::urlOfListedMailbox(const QVariant &entry) const
{
    const QVariantMap e = entry.toMap();
    return session().getMailboxURLForIMAPMailbox(e.value(kKeyName).toString().toUtf8(),
                                                 e.value(kKeyDelimiter).toString());
}

std::optional<ImapFolderList::ServerMailboxes> ImapFolderList::listServerMailboxes()
{
    QVariantMap response;
    int error = runSubCommand(kCommandList, {}, &response);
    if (error != 0) {
        TBVLog("Cannot list mailboxes, err=%d", error);
        return std::nullopt;
    }
    ServerMailboxes server;
    // A name is needed: an empty one would stand for the account itself, not for a mailbox in it.
    for (const QVariant &entry : response.value(kKeyMailboxes).toList())
        if (!entry.toMap().value(kKeyName).toString().isEmpty())
            server.listed << entry;
    QVariantList subscribed = server.listed;
    if (!account().ignoreSubscribedMailboxList()) {
        QVariantMap subResponse;
        error = runSubCommand(kCommandListSubscribed, {}, &subResponse);
        if (error != 0) {
            TBVLog("Cannot list subscribed mailboxes, err=%d", error);
            return std::nullopt;
        }
        subscribed = subResponse.value(kKeyMailboxes).toList();
    }
    for (const QVariant &e : subscribed)
        server.subscribed.insert(urlOfListedMailbox(e));
    QHash<QString, QString> marked;
    bool hasInbox = false;
    for (const QVariant &e : server.listed) {
        const QVariantMap entry = e.toMap();
        const QString path = pathForMailboxURL(urlOfListedMailbox(e));
        hasInbox = hasInbox || isImapInboxPath(path);
        if (entry.value(kKeyNoSelect).toBool())
            server.noSelect.insert(urlOfListedMailbox(e));
        if (const QString role = entry.value(kKeySpecialUse).toString(); !role.isEmpty() && !marked.contains(role))
            marked.insert(role, path);
    }
    // A complete listing says which folders the server now marks for a role (before the rows'
    // special bits are worked out from it).
    if (hasInbox && account().serverLayout().known())
        rememberSpecialUseFolders(account().urlString(), marked);
    return server;
}

quint32 ImapFolderList::flagsForNewMailbox(const QString &url, const ServerMailboxes &server) const
{
    const QString path = pathForMailboxURL(url);
    quint32 flags;
    if (isImapInboxPath(path)) {
        flags = kMailboxInbox | kMailboxSubscribed;
    } else {
        flags = AccountSession::specialMailboxFlagForPath(path, &account());
        if (server.subscribed.count(url))
            flags |= kMailboxSubscribed;
    }
    // The mailbox of commands between installations is never shown.
    if (flags & kMailboxSync)
        flags |= kMailboxHidden;
    if (server.noSelect.count(url))
        flags |= kMailboxNoSelect;
    return flags;
}

// A listed mailbox's row keeps its own bits; the special, subscription and container bits are the
// listing's.
quint32 ImapFolderList::flagsOfListedRow(const StoredMailbox &row, const QString &url,
                                         const ServerMailboxes &server) const
{
    const QString path = pathForMailboxURL(url);
    quint32 flags = row.flags & kMailboxKeptOnSync & ~quint32(kMailboxNoSelect);
    if (server.noSelect.count(url))
        flags |= kMailboxNoSelect;
    flags |= isImapInboxPath(path) ? quint32(kMailboxInbox | kMailboxSubscribed)
                                   : AccountSession::specialMailboxFlagForPath(path, &account());
    if (server.subscribed.count(url))
        flags |= kMailboxSubscribed;
    return flags;
}

// Rows of listed mailboxes get their bits recomputed and are saved at once; what is left to add and
// to remove is answered.
std::optional<ImapFolderList::MailboxRowChanges> ImapFolderList::refreshListedRows(const ServerMailboxes &server)
{
    QList<StoredMailbox> rows = store().mailboxesForAccount(account().objectID());
    std::vector<bool> consumed(size_t(rows.size()), false);
    MailboxRowChanges changes;
    for (const QVariant &entry : server.listed) {
        const QString url = urlOfListedMailbox(entry);
        changes.hasInbox = changes.hasInbox || isImapInboxPath(pathForMailboxURL(url));
        qsizetype match = 0;
        while (match < rows.size() && (consumed[size_t(match)] || rows[match].url != url))
            ++match;
        if (match == rows.size()) {
            changes.added.push_back(url);
            continue;
        }
        consumed[size_t(match)] = true;
        StoredMailbox &row = rows[match];
        const quint32 flags = flagsOfListedRow(row, url, server);
        if (flags == row.flags)
            continue;
        row.flags = flags;
        if (!store().saveMailbox(row)) {
            reportStoreFailure("saving a mailbox row");
            return std::nullopt;
        }
    }
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (!consumed[size_t(i)])
            changes.unlisted << rows[i];
    return changes;
}

// New mailboxes become rows and unlisted rows go, in one transaction.
bool ImapFolderList::addAndRemoveRows(const ServerMailboxes &server, const MailboxRowChanges &changes)
{
    SessionStore::Transaction transaction(store());
    for (const QString &url : changes.added) {
        const quint32 flags = flagsForNewMailbox(url, server);
        TBVLog("MAILBOX SYNC - ADD %s [flags=%x]", qPrintable(url), flags);
        if (store().createMailbox(url, account().objectID(), flags) <= 0) {
            reportStoreFailure("adding a mailbox row");
            return false;
        }
    }
    // A listing without INBOX (or an empty one) is not believed: removing a row removes all of
    // its messages, so rows go only when a complete listing no longer has them.
    if (changes.hasInbox) {
        for (const StoredMailbox &row : changes.unlisted) {
            TBVLog("MAILBOX SYNC - REMOVE %s", qPrintable(row.url));
            if (!store().removeMailbox(row.id)) {
                reportStoreFailure("removing a mailbox row");
                return false;
            }
        }
    } else {
        TBVLog("MAILBOX SYNC - listing without INBOX (%d entries): no mailbox removed", int(server.listed.size()));
    }
    if (!transaction.commit()) {
        reportStoreFailure("the mailbox list update");
        return false;
    }
    return true;
}

} // namespace tbv::sessions
