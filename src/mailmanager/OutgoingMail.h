#pragma once
// The one way mail leaves: the compose window, quick reply, redirect and the rules' answers hand a
// finished message (the record of SendMessageParameters, or a stored message to redirect) and the
// server it goes through to this service. It makes the outgoing session, runs the send (or the save
// into a mailbox), files the Sent copy through the session, and calls back with the finished
// command, whose error, errorMessage (the server's own text) and response ("sendSuccessful") say
// what happened. The progress is the command's task.
//
// Which server: the account's own; an account without one is asked about through the caller's
// question (the first listed outgoing server, or none at all); no question (background work) means
// no server.
//
// Sessions: without a pool each message has a session of its own, ended once it is done (or when
// the caller ends it early); with a pool (the rules' answers) the pool's sessions are shared.
// Threads: submit() on the thread that wants the completion (the main thread for windows); the
// completion comes on that thread.
#include "core/Task.h"
#include "mailmanager/SmtpSessionPool.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QObject;

namespace tbv {

class MailAccount;
class SMTPServer;

// What the user is asked when the sending account has no outgoing server. With alternative, the
// answer decides whether the other server is used; without, the text only says that nothing can be
// sent.
struct OutgoingServerQuestion {
    QString title;
    QString text;
    bool alternative = false;
};
using OutgoingServerAsk = std::function<bool(const OutgoingServerQuestion &)>;

class OutgoingMail {
public:
    using Done = std::function<void(TaskCommand *command)>;

    struct Request {
        std::shared_ptr<SMTPServer> server; // a save needs none
        QVariantMap record;
        bool saving = false;
        QString label;            // the label of a new task for the command
        tbv::Ref<Task> task;      // or an existing task that follows the command
        QPointer<QObject> owner;  // when given, done is skipped once it is gone
        Done done;
    };

    // Messages that go out one after another on one connection (a redirect of several): the
    // session stays for the next message through the same server until the batch ends.
    class Batch {
    public:
        Batch() = default;
        ~Batch() { end(); }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;
        // Ends the session, waiting at most wait for what it is doing.
        void end(std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

    private:
        friend class OutgoingMail;
        QString m_url;
        SmtpSessionPool::SessionPtr m_session;
    };

    explicit OutgoingMail(std::shared_ptr<SmtpSessionPool> pool = {});
    ~OutgoingMail();
    OutgoingMail(const OutgoingMail &) = delete;
    OutgoingMail &operator=(const OutgoingMail &) = delete;

    // The windows' service: a session for each message.
    static OutgoingMail &shared();

    // The server the account's mail goes through, or null (after saying why through ask, when given).
    static std::shared_ptr<SMTPServer> serverForAccount(const std::shared_ptr<MailAccount> &account,
                                                        const OutgoingServerAsk &ask);
    // The status-line text of an account without a server when nobody can be asked.
    static QString noServerText(const std::shared_ptr<MailAccount> &account);

    // Starts the send (or save). Null only from a pool that has no session for the server; an own
    // session answers a missing server with the command's error.
    tbv::Ref<TaskCommand> submit(Request request, Batch *batch = nullptr);
    // Ends the command's own session now, waiting at most wait for what it is doing (closing a
    // window); a pooled session stays with the pool until the command is done.
    void end(TaskCommand *command, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

private:
    using SessionPtr = SmtpSessionPool::SessionPtr;
    void finished(TaskCommand *command, std::chrono::milliseconds wait);

    std::shared_ptr<SmtpSessionPool> m_pool;
    std::mutex m_lock;
    std::map<TaskCommand *, SessionPtr> m_sessions;
};

} // namespace tbv
