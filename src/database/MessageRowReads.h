#pragma once
// Read-only answers about single message rows for callers above the store that must not hold its
// records (the windows, the template tokens, the rule actions): plain values, read through the
// calling thread's store connection. Nothing here writes, and no GUI library is needed, so that
// the tools use it too.
// Threads: any thread that may open a store connection; a batch that can be large (many rows) is
// for worker threads: the GUI thread reads single rows only.
// Errors: no store, or no such row, answers none; a row whose mailbox is gone has no mailbox URL.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tbv {

// What the rule actions and the template tokens name of one message.
struct MessageHeadline {
    qint64 uid = 0;
    quint32 remoteId = 0;
    QString fullSubject; // with its prefix
    QString subject;     // without
    QString senderName;  // the sender's display name
    QString senderEmail;
    QDateTime dateReceived; // invalid when unknown
};

// One row by its id; none when there is no such row.
std::optional<MessageHeadline> messageHeadline(qint64 uid);

// The addresses one message names, and where its cached text lies.
struct MessageAddresses {
    qint64 uid = 0;
    quint32 remoteId = 0;
    QString mailboxURL;      // empty when the mailbox row is gone
    QString fileName;        // its file in a local mailbox (the message cache's key with the URL)
    QString senderAddress;
    QStringList toAddresses; // the bare addresses of its To, Cc, Bcc and Reply-To recipients
};

// The given rows in their order, a uid without a row left out. stop is asked before each row; when
// it answers true the read ends with what it has.
QList<MessageAddresses> messageAddresses(const QList<qint64> &uids, const std::function<bool()> &stop = {});

} // namespace tbv
