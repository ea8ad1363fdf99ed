#pragma once
// Deleting selected messages: grouped by account and source mailbox, each group either deleted at
// once (Option held, or already in the Trash) or moved to its account's Trash.
#include <QList>
#include <QString>
#include <QVariantMap>

namespace tbv::shell {

struct SelectedMessage {
    qint64 uid = 0;
    quint32 remoteUid = 0;
    int accountID = 0;
    QString accountURL;
    QString mailboxURL;
    QString mailboxPath;
    QString trashURL; // the account's Trash, else the "defaultTrashMailbox" default; may be empty
    QString subject;
};

struct DeleteGroup {
    QString accountURL;
    QString mailboxURL;
    QString mailboxPath;
    bool deleteAtOnce = false;
    QString destinationURL; // the Trash, when moving
    QList<qint64> uids;
    QList<quint32> remoteIDs;

    // The session's request: delete {"uids","remoteIDs","mailbox","expunge"} or copymove
    // {"isCopy","destinationURL","messages"}.
    QVariantMap parameters() const;
};

struct DeletePlan {
    QList<DeleteGroup> groups;
    // Messages with no Trash to go to: they stay, and the user is told.
    QList<SelectedMessage> stuck;
};

DeletePlan planDeletion(const QList<SelectedMessage> &messages, bool optionHeld);

} // namespace tbv::shell
