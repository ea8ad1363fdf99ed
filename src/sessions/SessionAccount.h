#pragma once
// What a session needs of the account it serves. The account records implement it (or an adapter
// does); tests give a plain struct.
#include "core/AccountTypes.h"

#include <QString>

namespace tbv::sessions {

class SessionAccount {
public:
    virtual ~SessionAccount() = default;
    // "imap://user@host/" (ends in "/").
    virtual QString urlString() const = 0;
    virtual int accountType() const = 0;
    virtual int objectID() const = 0;
    virtual QString name() const { return urlString(); }
    virtual QString username() const = 0;
    virtual QString serverAddress() const = 0;
    virtual int serverPort() const = 0; // 0: the protocol's default
    virtual int secureConnectionType() const = 0;
    virtual QString emailAddress() const { return {}; }
    // The stored password (empty when none).
    virtual QString password() const = 0;
    // Asks the user (on the main thread, bounded by the shutdown switch); empty when refused.
    // `refusal`: the server's answer to the password it refused (empty: none was refused).
    virtual QString queryPassword(const QString &refusal = QString()) { Q_UNUSED(refusal); return {}; }
    // Whether another attempt could bring another password (the keychain, the user). A fixed
    // password (given once, as the command-line tool's) is tried once: the server's refusal is
    // reported at once instead of being earned again.
    virtual bool passwordCanChange() const { return true; }
    // Seconds between Inbox checks; a negative value asks for IDLE.
    virtual double updateInboxInterval() const { return 300; }
    virtual QString userNameSpace() const { return {}; }
    // The role ("Sent", "Trash", "Junk", "Drafts") assigned to this mailbox URL, or empty.
    virtual QString specialFolderForMailboxURL(const QString &url) const { Q_UNUSED(url); return {}; }
    // The mailbox URL assigned to a role, or empty.
    virtual QString mailboxForSpecialFolder(const QString &role) const { Q_UNUSED(role); return {}; }
    virtual bool ignoreSubscribedMailboxList() const { return false; }
    // POP: what happens on the server to messages that were downloaded.
    virtual bool leaveMessagesOnServer() const { return true; }
    virtual bool deleteOldMessages() const { return false; }
    virtual int maximumMailAgeInDays() const { return 0; }
    virtual bool deleteFromServerWhenMoved() const { return false; }
};

} // namespace tbv::sessions
