#pragma once
// What the pipeline asks of the account sessions: whether they are idle, fetching a message's text
// into the cache, bringing a mailbox up to date and changing flags on the server. The manager takes
// one at install; tests give it a fake.
#include "core/Task.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace tbv {

class PipelineSessions {
public:
    using FetchCompletion = std::function<void(TaskCommand *command)>;
    virtual ~PipelineSessions() = default;

    // True when every account session is idle (false before any session exists).
    virtual bool isIdling() = 0;
    // Pushes "fetchmessage" with the parameters on the session of the mailbox URL, priority 1, not
    // ahead; the completion runs when it ends (on any thread). False when there is no session.
    virtual bool pushFetch(const QString &mailboxURL, const QVariantMap &parameters, FetchCompletion completion) = 0;
    // Brings the mailbox up to date (full: a full synchronisation); nothing without a session.
    virtual void updateMessages(const QString &mailboxURL, bool full) = 0;
    // Adds or removes message flag bits on the server (the session's "addflags"/"remflags").
    virtual void changeFlags(qint64 messageRow, const QString &mailboxURL, qint64 flags, bool add) = 0;
    // The URL of the account's default mailbox ("Inbox", "Trash", ...), or empty.
    virtual QString urlForDefaultMailbox(const QString &mailboxURL, const QString &name) = 0;
};

// Over the process-wide session map (AccountSession::sessionForURL).
class AccountPipelineSessions : public PipelineSessions {
public:
    bool isIdling() override;
    bool pushFetch(const QString &mailboxURL, const QVariantMap &parameters, FetchCompletion completion) override;
    void updateMessages(const QString &mailboxURL, bool full) override;
    void changeFlags(qint64 messageRow, const QString &mailboxURL, qint64 flags, bool add) override;
    QString urlForDefaultMailbox(const QString &mailboxURL, const QString &name) override;
};

} // namespace tbv
