#pragma once
// What the folder tree and the smart folders read of the messages table: references to message rows
// of a mailbox or matching a smart folder's query. The production directory uses the calling
// thread's messages.db connection; tests use fixture rows.
#include <QList>
#include <QString>
#include <QVariantList>
#include <memory>
#include <optional>

namespace tbv {

struct MessageRef {
    qint64 uid = 0;          // the message row id
    qint64 mailboxUid = 0;
    qint64 remoteID = 0;     // the server uid
};

class MessageDirectory
{
public:
    virtual ~MessageDirectory() = default;
    virtual bool isAvailable() = 0;
    virtual QList<MessageRef> messagesForMailbox(qint64 mailboxUid) = 0;
    virtual std::optional<MessageRef> messageWithUID(qint64 uid) = 0;
    // The where-text of a smart folder with its values bound in order (the text names the mailboxes
    // table, which the query joins). nullopt when the database rejects the query.
    virtual std::optional<QList<MessageRef>> messagesMatching(const QString &where, const QVariantList &values) = 0;
    virtual std::optional<int> countMatching(const QString &where, const QVariantList &values) = 0;

    static std::shared_ptr<MessageDirectory> shared();
    static void setShared(std::shared_ptr<MessageDirectory> directory);
};

} // namespace tbv
