/*
 * Copies fields of stored message rows into plain structs; each function opens the store, looks
 * rows up by uid and, once the open succeeded, leaves only through closeDB.
 */
#include "database/MessageRowReads.h"

#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"

#include <QHash>

namespace tbv {

std::optional<MessageHeadline> messageHeadline(qint64 uid)
{
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return std::nullopt;
    std::optional<MessageHeadline> out;
    if (const tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(uid, db)) {
        MessageHeadline h;
        h.uid = uid;
        h.remoteId = message->remoteID();
        h.fullSubject = message->fullSubject();
        h.subject = message->subject();
        h.senderName = message->sender().displayName();
        h.senderEmail = message->senderAddress();
        h.dateReceived = message->dateReceived();
        out = h;
    }
    // The record's reference ended with the if block, before the connection is closed.
    closeDB(db, false);
    return out;
}

QList<MessageAddresses> messageAddresses(const QList<qint64> &uids, const std::function<bool()> &stop)
{
    QList<MessageAddresses> out;
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return out;
    QHash<qint64, QString> mailboxURLs; // the rows of a batch mostly share one mailbox
    for (const qint64 uid : uids) {
        // Leaves by break, not return, so that closeDB below still runs.
        if (stop && stop())
            break;
        const tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(uid, db);
        if (!row)
            continue;
        auto url = mailboxURLs.constFind(row->mailbox());
        // A missing mailbox is remembered as an empty URL, so it too is looked up once: 500 rows
        // of one mailbox cost one lookup.
        if (url == mailboxURLs.constEnd()) {
            const tbv::Ref<SQLMailbox> mailbox = SQLMailbox::getObjectWithUID(row->mailbox(), db);
            url = mailboxURLs.insert(row->mailbox(), mailbox ? mailbox->url().toString() : QString());
        }
        // Filled by position: keep the order of MessageAddresses, as swapped strings would still
        // compile.
        out.append({uid, quint32(row->remoteID()), url.value(), row->fileName(), row->senderAddress(), row->toRecipientAddresses()});
    }
    closeDB(db, false);
    return out;
}

} // namespace tbv
