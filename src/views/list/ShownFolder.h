#pragma once
// A folder as the message list needs it: its identity for remembered states and the mailbox rows
// whose messages it shows. Made from the folder tree by the window; the list knows no tree.
#include <QList>
#include <QString>
#include <QVariantList>

namespace tbv::views {

struct ShownMailbox {
    qint64 id = 0;
    qint64 accountId = 0;
    QString name;        // folder name, for the folder search scope
    QString accountName; // for the account search scope
};

struct ShownFolder {
    enum Kind { Mailbox, Virtual, Smart, Other };
    QString url;
    QString name;
    QString tbvPath;
    QString parentPath; // empty without a parent
    Kind kind = Mailbox;
    QList<ShownMailbox> mailboxes;
    // A smart folder's messages may lie in any mailbox: every mailbox of the folder tree, with its
    // names, for the account and folder search scopes. Its messages are not these mailboxes'.
    QList<ShownMailbox> searchMailboxes;
    qint64 messageCount = 0; // from the mailbox rows
    // A smart folder's stored criteria: a where-text over the "messages" and "mailboxes" tables
    // (full column names) with "?" placeholders, and the values to bind, in order.
    QString smartWhere;
    QVariantList smartValues;
};

} // namespace tbv::views
