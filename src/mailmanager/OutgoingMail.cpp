/*
 * Picks the outgoing server for an account, then turns a request into a send or save command on an
 * SMTP session and pushes it. The session comes from the pool, from the caller's batch, or is
 * newly made. Only sessions made for a single message are held in the map under the lock, keyed by
 * their command. Whichever comes first, completion, an early end or destruction, takes the entry
 * out and terminates the session, so later calls find nothing to do.
 */
#include "mailmanager/OutgoingMail.h"

#include "core/SessionCommands.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "platform/Localized.h"
#include "sessions/CClientSMTPSession.h"

#include <QObject>

namespace tbv {

namespace {

// Replaces only the first "%@", so nested calls fill the places from left to right: "%@ via <%@>"
// with "Work" becomes "Work via <%@>", and the outer call fills the rest. A format without a place
// comes back unchanged.
QString fill(QString format, const QString &value)
{
    const qsizetype at = format.indexOf(QLatin1String("%@"));
    return at < 0 ? format : format.replace(at, 2, value);
}

} // namespace

OutgoingMail::OutgoingMail(std::shared_ptr<SmtpSessionPool> pool) : m_pool(std::move(pool)) {}

OutgoingMail::~OutgoingMail()
{
    // Emptying the map first leaves nothing for finished() to end a second time, and keeps the
    // waits of up to two seconds per session outside the lock.
    std::map<TaskCommand *, SessionPtr> sessions;
    {
        std::lock_guard lock(m_lock);
        sessions.swap(m_sessions);
    }
    for (const auto &[command, session] : sessions)
        session->sessionWillTerminate(false, std::chrono::milliseconds(2000));
}

OutgoingMail &OutgoingMail::shared()
{
    static OutgoingMail service;
    return service;
}

std::shared_ptr<SMTPServer> OutgoingMail::serverForAccount(const std::shared_ptr<MailAccount> &account,
                                                           const OutgoingServerAsk &ask)
{
    if (!account)
        return nullptr;
    if (std::shared_ptr<SMTPServer> own = account->smtpServer())
        return own;
    if (!ask)
        return nullptr;
    const QList<std::shared_ptr<SMTPServer>> servers = SMTPServersController::sharedController()->servers();
    OutgoingServerQuestion question;
    question.title = L("noSMTPServerTitle", "No Outgoing Server");
    if (servers.isEmpty()) {
        // With no server listed there is nothing to choose, so the answer is ignored.
        question.text = L("noSMTPServersMessage", "Tamblevor Mail cannot send messages. Please create an "
                                                  "Outgoing Account in the Preferences panel.");
        ask(question);
        return nullptr;
    }
    question.text = fill(fill(L("askTryDefaultSMTPServerMessage", "No SMTP server is associated with the mail account "
                                                                  "\"%@\". Try to send this mail using <%@>?"),
                              account->name()),
                         servers.first()->serverAddress());
    question.alternative = true;
    return ask(question) ? servers.first() : nullptr;
}

QString OutgoingMail::noServerText(const std::shared_ptr<MailAccount> &account)
{
    return fill(L("noSMTPServerMessage", "Send failed. No SMTP server is associated with the mail account \"%@\"."),
                account ? account->name() : QString());
}

void OutgoingMail::Batch::end(std::chrono::milliseconds wait)
{
    // The member is null before the session is terminated, so a repeated call, such as the
    // destructor's after an explicit end, does nothing.
    if (const SessionPtr session = std::exchange(m_session, nullptr))
        session->sessionWillTerminate(false, wait);
    m_url.clear();
}

tbv::Ref<TaskCommand> OutgoingMail::submit(Request request, Batch *batch)
{
    const std::shared_ptr<SMTPServer> &server = request.server;
    // A shared session is for one server; an own session without one answers with its error.
    if (m_pool && !server && !request.saving)
        return nullptr;
    const QString url = server ? server->urlString() : QString();
    // A save files the message through the account's own session: it has no use for the password.
    const QString password = server && !request.saving ? server->password() : QString();
    SessionPtr session;
    if (m_pool) {
        // With a pool the batch argument has no effect.
        session = m_pool->smtpSessionForServer(url, password);
    } else if (batch && batch->m_session && batch->m_url == url) {
        // For messages through servers A, A, B the second reuses the first's session; the third
        // ends it without waiting and opens one for B.
        session = batch->m_session;
    } else {
        auto own = std::make_shared<sessions::CClientSMTPSession>(url, password);
        own->startSession();
        session = own;
        if (batch) {
            // Must come before the two assignments, since it clears both members.
            batch->end(std::chrono::milliseconds(0));
            batch->m_url = url;
            batch->m_session = session;
        }
    }
    if (!session)
        return nullptr;

    // The session connects through the server chosen here, which need not be the account's own.
    if (server && !request.saving && server->objectID())
        request.record.insert(kKeySMTPServerID, *server->objectID());
    Done done = std::move(request.done);
    const QPointer<QObject> owner = request.owner;
    // A null QPointer looks the same whether no owner was given or it has been destroyed; this
    // flag tells them apart when the command completes.
    const bool owned = !owner.isNull();
    sessions::TaskCommandRef command;
    if (m_pool) {
        std::shared_ptr<SmtpSessionPool> pool = m_pool;
        // The callback holds the pool and the session, so both last until the release, which
        // follows done.
        command = session->newCommand(request.saving ? kCommandSaveMail : kCommandSendMail, request.record,
                                      [pool, session, done, owner, owned](TaskCommand *c) {
                                          if (done && (!owned || owner))
                                              done(c);
                                          pool->releaseSMTPSession(session);
                                      });
    } else {
        command = session->newCommand(request.saving ? kCommandSaveMail : kCommandSendMail, request.record,
                                      [this, done, owner, owned](TaskCommand *c) {
                                          if (done && (!owned || owner))
                                              done(c);
                                          // For a batch's command this finds no entry, and the
                                          // session stays open for the next message.
                                          finished(c, std::chrono::milliseconds(2000));
                                      });
        if (!batch) { // a batch's session is the batch's to end
            std::lock_guard lock(m_lock);
            m_sessions.emplace(command.get(), session);
        }
    }
    // An existing task takes precedence over the label; with neither, no task is attached.
    if (request.task)
        request.task->setCommand(command);
    else if (!request.label.isEmpty())
        TaskManager::defaultTaskManager().addTask(Task::TaskInfoForLabel(request.label, command));
    // Pushed last, so that the task and the map entry are in place before the command can
    // complete.
    session->pushCommand(command);
    return command;
}

// Does nothing for a pooled or batch command, or one already finished, as none of these has an
// entry.
void OutgoingMail::end(TaskCommand *command, std::chrono::milliseconds wait)
{
    finished(command, wait);
}

void OutgoingMail::finished(TaskCommand *command, std::chrono::milliseconds wait)
{
    SessionPtr session;
    {
        std::lock_guard lock(m_lock);
        auto it = m_sessions.find(command);
        if (it == m_sessions.end())
            return;
        session = it->second;
        m_sessions.erase(it);
    }
    // Outside the lock: the wait is for the session's thread.
    session->sessionWillTerminate(false, wait);
}

} // namespace tbv
