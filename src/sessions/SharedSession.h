#pragma once
// The one session that belongs to no account. It copies and moves messages and folders between any
// two mailboxes by driving the account sessions' own commands and waiting for them, tests which
// kinds of connection a server offers, defers messages, marks messages with attachments in the
// background and checks the news feed once a day. It starts on first use and stops at quit.
//
// An account session never waits for the shared session; the shared session waits for account
// sessions' commands only.
#include "sessions/AccountSession.h"
#include "sessions/SessionStore.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace tbv {
class ModelRecord;
} // namespace tbv

namespace tbv::sessions {

class SharedSession : public AccountSession {
public:
    struct Services {
        std::shared_ptr<SessionMessageCache> cache; // may be null: no attachment scan
        // Makes a thread's message store (database connections are per thread); empty: the store
        // over messages.db.
        std::function<std::shared_ptr<SessionStore>()> store;
        // Where copied and moved messages are handed on to be learnt; empty: the registered queues.
        PipelineQueueFunction pipeline;
    };

    explicit SharedSession(Services services);
    ~SharedSession() override;

    // The composition root allows the session (with the services the source gives when it
    // starts) and forbids it again with an empty source at the end, which stops a running one.
    static void setServicesSource(std::function<Services()> source);
    // The running session, started when allowed and not running yet; null otherwise.
    static std::shared_ptr<SharedSession> startSharedSession();
    static std::shared_ptr<SharedSession> runningSharedSession();
    static void stopSharedSession();

    // "copymove" {"isCopy", "destination" or "destinationURL", "folders" or "messages"} on the
    // shared session. Without a completion the session's default callback reports failures to the
    // destination's account. Null when the session cannot start.
    static TaskCommandRef copyMove(const QVariantMap &parameters, TaskCompletion completion = {},
                                   const QVariant &context = {});
    // "defermsgs" for message rows; see deferralDate for `seconds`.
    static TaskCommandRef deferMessages(const QList<qint64> &rows, int seconds, const QDateTime &picked = {},
                                        TaskCompletion completion = {});
    // "testconnection"; protocol 0 IMAP, 1 POP3, 5 SMTP; port 0: the default. The response has
    // "SSL", "unsecure", "TLS" (a port or false), "validAuthentication", and "error" (why, in
    // words) when no kind reached the server.
    static TaskCommandRef testConnection(int protocol, const QString &host, int port, const QString &user,
                                         const QString &password, TaskCompletion completion = {});
    // "checklogin": one connection with that security (100, 101, 102) and a login; the response
    // has "loggedIn", or "error" with the server's own text ("untrustedCertificate" when the
    // certificate was refused).
    static TaskCommandRef checkLogin(int protocol, const QString &host, int port, int security, const QString &user,
                                     const QString &password, TaskCompletion completion = {});
    // The same for a stored record: an IMAP account (protocol 0), a POP account (1) or an outgoing
    // server (5), with its address, port, user name and stored password. Null for any other record.
    static TaskCommandRef testConnectionForAccount(const std::shared_ptr<ModelRecord> &record,
                                                   TaskCompletion completion = {});
    // GET of an https URL on the calling thread: the certificate validated (or pinned), 15 s for each
    // step, at most `cap` bytes of body; a redirect or any answer but 200 is a failure.
    static std::optional<QByteArray> fetchHttps(const QString &url, qsizetype cap, QString *error = nullptr);

    // When a deferral of `seconds` made at `now` (local time) ends: > 0 that many seconds later;
    // -1 tomorrow 08:00; -2 the Monday of the week a week from now, 08:00; -3 the first of next
    // month, 08:00; -4 the picked date. Invalid for anything else (and for -100, a cancellation).
    static QDateTime deferralDate(int seconds, const QDateTime &now, const QDateTime &picked = {});

    // What the commands between installations are told of deferrals: the command name ("Defer",
    // "CancelDeferment", "ClearDeferment"), the message row and its account URL. Unset: nothing.
    using DefermentCommandHook = std::function<void(const QString &name, qint64 messageRow, const QString &accountURL)>;
    static void setDefermentCommandHook(DefermentCommandHook hook);
    // Asks the user for the date of a -4 deferral that came without one (the date sheet, run on the
    // main thread while the worker waits); an invalid date when cancelled. Unset: nothing deferred.
    using DatePicker = std::function<QDateTime()>;
    static void setDatePicker(DatePicker picker);
    static void tellDefermentCommand(const QString &name, qint64 messageRow, const QString &accountURL);

    // User-defaults keys.
    static QString attachmentCursorKey();  // "lastAttachmentMessageIdToCheck"
    static QString newsStateKey();         // "TBVCheck"
    static QString newsFeedKey();          // "TBVNewsFeedURL": the feed's https address; none: no check
    // The running application's version for the feed's version bounds (set by the shell).
    static void setApplicationVersion(const QString &version);
    static QString applicationVersion();
    // Numeric order of dotted versions ("1.10" after "1.9"); -1, 0 or 1.
    static int compareVersions(const QString &a, const QString &b);

    // Runs one pass of the attachment scan now (the scheduled work runs it every 5 s while the
    // cursor is above 0); answers the cursor afterwards.
    qint64 scanForAttachments();

protected:
    bool dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context) override;
    void performScheduledWork(long seconds) override;
    void defaultTaskCommandCallback(const TaskCommandRef &command) override;

private:
    struct Outcome {
        int done = 0;
        int failed = 0;
        QString reason; // the server's words on a failure, when it gave any
        QList<qint64> failedRows; // the message rows among `failed`
        QHash<qint64, QString> rowReasons; // why a row failed, in words
        void fail(qint64 row, const QString &why)
        {
            ++failed;
            failedRows << row;
            if (!why.isEmpty())
                rowReasons.insert(row, why);
        }
    };
    struct MessagePlan;

    // copymove
    void commandCopyMove(const TaskCommandRef &command);
    Outcome copyOrMoveMessages(const QList<qint64> &ids, const StoredMailbox &destination, bool copy,
                               const TaskCommandRef &command, SessionStore &store);
    Outcome copyOrMoveFolders(const QStringList &folders, const QString &destinationURL, bool copy,
                              const TaskCommandRef &command, SessionStore &store);
    bool folderIsEmpty(const AccountSession::Ptr &session, const QStringList &mailboxURLs, SessionStore &store,
                       const TaskCommandRef &command);
    // Fetches whole messages into the cache; answers the rows whose cache then holds them whole,
    // each also handed to `whole` as soon as it is there.
    QList<qint64> fetchMessages(const QList<MessagePlan> &messages, const TaskCommandRef &command,
                                SessionStore &store, const std::function<void(qint64)> &whole = {});
    // Pushes a sub-command on a session and waits for it; aborts reach it through `parent`.
    TaskCommandRef runOn(const AccountSession::Ptr &session, const QString &name, const QVariantMap &parameters,
                         const TaskCommandRef &parent, bool asSubCommand = true);

    void commandTestConnection(const TaskCommandRef &command);
    void commandCheckLogin(const TaskCommandRef &command);
    void commandDeferMessages(const TaskCommandRef &command);
    void commandCheckNews(const TaskCommandRef &command);

    bool isStopping() const { return !isRunning(0); }
    // The calling thread's message store, opened; null when it cannot be.
    std::shared_ptr<SessionStore> openStore() const;

    Services m_services;
    qint64 m_lastScheduledWork = 0;
};

// The full cache file of a message row (its own file, or "<uid>.f.eml"), or empty when the cache
// does not hold the whole message.
QString fullCacheFileForMessage(const StoredMessage &message, const QString &mailboxURL, SessionMessageCache *cache);

} // namespace tbv::sessions
