#pragma once
// What a session needs of the account it serves. The account records implement it (or an adapter
// does); tests give a plain struct.
#include "core/AccountTypes.h"

#include <QString>

#include <mutex>

namespace tbv::sessions {

// How the account's server names folders, learnt by the first session command that names one.
struct ServerLayout {
    char separator = 0; // between levels of the server's names; 0: not learnt yet
    QString prefix;     // the personal namespace as a path ("INBOX/" for "INBOX."), or empty
    bool known() const { return separator != 0; }
};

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
    // Kept here for the account's sessions, all of whose connections use it (any thread).
    virtual ServerLayout serverLayout() const
    {
        std::lock_guard lock(m_layoutLock);
        return m_layout;
    }
    virtual void rememberServerLayout(const ServerLayout &layout)
    {
        std::lock_guard lock(m_layoutLock);
        m_layout = layout;
    }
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

private:
    mutable std::mutex m_layoutLock;
    ServerLayout m_layout;
};

} // namespace tbv::sessions
