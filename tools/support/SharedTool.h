#pragma once
// What the commands of the shared session (move, copy, defer, testconnection) share: the stack over
// a data folder with its stored accounts, accounts made from mailbox URLs, the local folders, the
// passwords, and the wait for a command on the main thread.
#include "app/CompositionRoot.h"
#include "models/MailAccount.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"
#include "sessions/CommandQueue.h"
#include "tools/support/ToolAccount.h"
#include "tools/tbvtool.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tbvtool {

// Thrown for bad input or a data folder that cannot be opened; the command prints it.
struct SharedToolFailure {
    QString text;
};

class SharedToolEnvironment {
public:
    // Opens the data folder (its messages.db, cache and account records); trusts the CA file when named.
    // Passwords: TBV_PASSWORD_<USER> (the user name upper-cased, other characters than letters and
    // digits as "_"), else TBV_PASSWORD, else the keychain.
    // Without mayCreate a DIR that is not there fails rather than being made.
    SharedToolEnvironment(const DataPlace &place, const QString &caFile, bool mayCreate = false);
    ~SharedToolEnvironment();

    // The mailbox URL as the accounts name it: a stored account's URL stays; an imap:// or
    // imaps://user@host[:port]/PATH URL gets an account (made, not stored, with the account id its
    // rows in messages.db already carry); local://Local%20Folders/PATH is the local folders.
    QString mailboxURL(const QString &url);
    // The account that holds messages.db's mailbox row `mailboxRow`, made from the first of `urls`
    // that names its server and user when none is stored; false when there is none.
    bool ensureAccountForMailbox(qint64 mailboxRow, const QStringList &urls);

private:
    std::unique_ptr<tbv::UserDefaults> m_defaults;
    std::unique_ptr<tbv::app::CompositionRoot> m_root;
};

// The key of the IMAP account an imap:// or imaps:// URL names (its port when not a standard one).
QString imapAccountKey(const tbv::UrlString &url);

// Keeps the main thread's events flowing until the command completed.
void waitForCommand(const tbv::sessions::TaskCommandRef &command);

} // namespace tbvtool
