#pragma once
// The addresses and recipients tables of messages.db for MessageRecipient values. Every address the
// store has met lives once per (address, comment) pair in `addresses`; `recipients` links messages
// to those rows. Each call runs on the thread that owns `db`; a null database reads nothing and
// writes nothing.
#include "core/MessageRecipient.h"

#include <QList>
#include <QString>
#include <optional>

namespace tbv {

class SQLDatabase;

// Escapes backslash, "%" and "_" so that text is matched literally by "like ? escape '\'".
QString stringByEscapingSQLQuery(const QString &text);
// Turns an escaped text into a pattern: 0 begins with, 1 ends with, 2 contains, other: exact.
QString stringWithQueryOption(const QString &escaped, int option);

class RecipientStore {
public:
    // Finds or inserts the (address, comment) row, merging the flags, and with a message uid adds
    // its recipients row; one transaction. The row id, 0 on failure.
    static qint64 saveToDB(const MessageRecipient &recipient, SQLDatabase *db, qint64 messageUid);
    // Writes the flags (as they are, whitelisting winning over blacklisting) to every row of this
    // address and comment.
    static bool updateFlagsToDB(MessageRecipient &recipient, SQLDatabase *db);

    // The first row whose address and comment match (literally, ignoring ASCII case), type -1.
    static std::optional<MessageRecipient> findRecipientWithAddress(const QString &address, const QString &comment,
                                                                    SQLDatabase *db);
    // Sets and clears bits on every row of the address, whatever its comment.
    static void setFlags(qint64 setBits, qint64 clearBits, const QString &address, SQLDatabase *db);
    static void whitelistAddress(const QString &address, bool whitelist, SQLDatabase *db);
    static void blacklistAddress(const QString &address, bool blacklist, SQLDatabase *db);
    static bool isAddressTrusted(const QString &address, SQLDatabase *db);
    static void addNewAddress(const QString &address, const QString &comment, qint64 flags, SQLDatabase *db);

    // Completion: rows whose flags share a bit with acceptMask and none with rejectMask, matching
    // the typed words, ranked by the recency and number of messages that had them as recipients.
    static QList<MessageRecipient> findRecipientsWithString(const QString &text, int acceptMask, int rejectMask,
                                                            SQLDatabase *db);
    static QList<MessageRecipient> getRecipientsArrayForMessage(qint64 messageUid, int type, SQLDatabase *db);
    static QList<MessageRecipient> getRecipientsArrayForMessage(qint64 messageUid, SQLDatabase *db);
    static QList<MessageRecipient> getAllAutocompleRecipientsFromDb(SQLDatabase *db);
    static QList<MessageRecipient> getAllBlacklistedRecipientsFromDb(SQLDatabase *db);
    static QList<MessageRecipient> getAllWhitelistedRecipientsFromDb(SQLDatabase *db);
    static QList<MessageRecipient> getAllAddressesFromDb(SQLDatabase *db);
    static void removeFromDB(SQLDatabase *db, qint64 messageUid);
    // Whole-table sweeps for rows the delete triggers leave behind (a sender's address outlives its
    // last message). Each reads its own table once and looks every row up through an index, never
    // by reading the messages.
    static void removeObsoleteRecipientsFromDB(SQLDatabase *db);
    static void removeObsoleteAddressesFromDB(SQLDatabase *db);
    static constexpr const char *kObsoleteRecipientsSql =
        "delete from recipients where not exists (select 1 from messages where messages.ROWID = recipients.message_id)";
    // The one parameter is the protected flags' mask.
    static constexpr const char *kObsoleteAddressesSql =
        "delete from addresses where (flags & ?) = 0 and not exists (select 1 from recipients where "
        "recipients.address_id = addresses.ROWID) and not exists (select 1 from messages where messages.sender_id = "
        "addresses.ROWID)";
};

} // namespace tbv
