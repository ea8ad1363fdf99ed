#pragma once
// What the menus ask of the accounts: deleting (the "TBVDeleteMessagesRequest" notices the delegate
// posts), copying and moving through the shared session, emptying the Trash and getting new mail per
// account. Accounts are those of the mail-account controller; each command goes to its session.
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tbv::shell {

struct AccountEntry {
    int id = 0;
    QString name;
    bool local = false; // the local folders: no new mail to get
};

// A mailbox of the copy and move menus: accounts at the top (no URL), path levels only (no URL either)
// with their children below them.
struct MailboxMenuEntry {
    QString name;
    QString url; // empty: choosing it does nothing
    QString smallImageName;
    QList<MailboxMenuEntry> children;
};

class MailCommands {
public:
    // Observes the delete requests while it lives.
    MailCommands();
    ~MailCommands();
    MailCommands(const MailCommands &) = delete;
    MailCommands &operator=(const MailCommands &) = delete;

    static QList<AccountEntry> accounts();
    // The folder tree's accounts, local folders first, with every mailbox below them.
    static QList<MailboxMenuEntry> mailboxTree();

    // One request of the delegate: {"accountURL", ...} with a delete ("uids", "remoteIDs", "mailbox",
    // "expunge") for the account's session, or a move ("isCopy", "destinationURL", "messages") for the
    // shared session. False when nothing could take it.
    static bool deleteMessages(const QVariantMap &request);
    // "copymove" of message rows on the shared session.
    static bool copyMove(bool isCopy, const QString &destinationURL, const QList<qint64> &uids);
    // The Trash of each account, emptied by its session; answers how many were asked.
    static int emptyTrash(const QList<int> &accountIDs);
    // The Inbox of one account, or of every account (the local folders have none to check). The
    // status area shows a task while they are checked, then the result for kResultShownSeconds:
    // how many messages arrived, or that some accounts could not be checked (each failure is also
    // shown as the account's alert).
    static void getNewMail(std::optional<int> accountID);
    static constexpr int kResultShownSeconds = 5;

private:
    quint64 m_observer = 0;
};

} // namespace tbv::shell

// ---------------------------------------------------------------- Next and Previous in the Message menu
class QMenu;

namespace tbv::shell {

// Appends Next Message and Previous Message to the Message menu; the active three-pane view answers
// them, moving through its list by the list's sort direction.
void appendMessageNavigationItems(QMenu *messagesMenu);

} // namespace tbv::shell
