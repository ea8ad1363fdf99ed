/*
 * Sends, redirects and saves outgoing mail on one worker thread. A send builds the message from
 * the command's parameters, passes it to the SMTP connection and then, if asked, has the account's
 * own session append a copy; a save renders a draft and only appends it, without SMTP. The
 * connection and the store exist from worker initialization to finalization. m_runningCommand ties
 * the connection's callbacks to the command in progress, and cmdSMTPOpen has to choose m_server
 * before a login can ask for a password. Outcomes are recorded on the command, not returned by the
 * dispatcher.
 */
#include "sessions/CClientSMTPSession.h"

#include "cclient-ext/CClientConversions.h"
#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/MessageRepresentation.h"
#include "core/StringAdditions.h"
#include "core/URLAdditions.h"
#include "database/MessageCacheService.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "platform/Localized.h"
#include "platform/UrlString.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/IMAPSession.h"
#include "sessions/LocalFolderSession.h"
#include "sessions/OutgoingMimeBuilder.h"
#include "core/ErrorCodes.h"
#include "core/SessionCommands.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <chrono>
#include <cstdlib>
#include <span>
#include <utility>

namespace tbv::sessions {

namespace {

// An absent parameter arrives as an invalid QVariant and gives null, as does a missing controller,
// so callers must check the result.
std::shared_ptr<MailAccount> accountWithID(const QVariant &id)
{
    auto controller = MailAccountsController::sharedController();
    if (!controller || !id.isValid())
        return nullptr;
    return controller->accountWithID(id.toInt());
}

QString zoneOffset(const QDateTime &time)
{
    const int minutes = time.offsetFromUtc() / 60;
    // The sign comes from the whole offset and the parts from its absolute value. Minus 210
    // minutes gives "-0330", and minus 30 gives "-0030", where the hour alone would have lost the
    // sign.
    return QString::asprintf("%c%02d%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60, std::abs(minutes) % 60);
}

// "%d-%B-%Y %H:%M:%S %z" of now, in English whatever the user's locale.
QString appendDate()
{
    // The clock is read once, so that the time and its zone offset belong to the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    return QLocale::c().toString(now, QStringLiteral("d-MMMM-yyyy HH:mm:ss ")) + zoneOffset(now);
}

// "%a, %d %b %Y %H:%M:%S %z" of now (local time), in English.
QString resentDate()
{
    const QDateTime now = QDateTime::currentDateTime();
    return QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + zoneOffset(now);
}

// Each CR and each LF becomes a space of its own, so a CRLF turns into two spaces and the length
// stays the same.
QString oneLine(QString text)
{
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// The result of each removal is ignored: a file that is already gone does not stop the rest.
void removeFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        QFile::remove(path);
}

// An address field with a control character is refused, never made one line: a line break would
// turn "a@b<CR><LF>Bcc: c@d" into the recipient c@d, or bend the sender. Empty when all are clean.
using AddressField = std::pair<const char *, const char *>; // the parameter's key, the field's name

// The returned text is also the signal: callers go on only when it is empty. The first offending
// field in table order is the one reported, and a missing parameter is read as an empty string.
QString addressFieldRefusal(const QVariantMap &parameters, std::span<const AddressField> fields)
{
    for (const auto &[key, field] : fields) {
        const QString value = parameters.value(QLatin1String(key)).toString();
        if (hasControlCharacter(value))
            return L("controlCharacterAddressError", "The %1 address holds a control character, such as a line break: %2")
                .arg(QLatin1String(field), visibleControlCharacters(value));
    }
    return {};
}

// The sender comes in three parameters, all reported under the one header name the user knows.
constexpr AddressField kMessageAddressFields[] = {
    {"senderDisplayName", "From"}, {"senderUserName", "From"}, {"senderDomain", "From"}, {"toAddrs", "To"},
    {"ccAddrs", "Cc"},             {"bccAddrs", "Bcc"},        {"replyToAddrs", "Reply-To"}};

} // namespace

CClientSMTPSession::CClientSMTPSession(const QString &url, const QString &password,
                                       std::function<std::shared_ptr<SessionStore>()> store)
    : AccountSession(nullptr, false), m_url(url), m_userPassword(password), m_storeSource(std::move(store))
{
    // The source is only stored here; the worker thread calls it in workerThreadInitialization, so
    // the store is made on the thread that uses it.
    if (!m_storeSource)
        m_storeSource = [] { return std::make_shared<DatabaseSessionStore>(); };
    const UrlString u(url);
    // The user part of a URL is percent-encoded: "joe%40host" becomes "joe@host" before it is used
    // as a login name.
    m_userName = UrlString::percentDecoded(u.user());
    m_serverAddress = u.host();
}

// This has to happen in this destructor and not only in the base's: once this body ends, the
// members and overrides that a running worker uses are gone.
CClientSMTPSession::~CClientSMTPSession()
{
    terminateForDestruction();
}

void CClientSMTPSession::startSession()
{
    // One worker is a condition for the rest: m_connection, m_server and m_runningCommand are
    // single and used without a lock here, and stopping asks only about worker 0.
    setNumberOfSessionThreads(1);
}

void CClientSMTPSession::workerThreadInitialization(SessionWorkerContext &)
{
    // Made on the worker and not in the constructor, because bindToThread ties the connection to
    // the thread that calls it.
    m_connection = std::make_unique<SmtpConnection>(this);
    m_connection->bindToThread();
    m_store = m_storeSource();
}

void CClientSMTPSession::workerThreadFinalize(SessionWorkerContext &)
{
    m_connection.reset(); // closes the connection the last send left open
    // A static call, so it can still run after the connection object is gone.
    SmtpConnection::unbindThread();
    m_store.reset();
}

// Asks the store to open on each call and gives null when there is none or it will not open. The
// pointer stays owned by m_store and must not be kept past workerThreadFinalize.
SessionStore *CClientSMTPSession::store()
{
    return m_store && m_store->open() ? m_store.get() : nullptr;
}

// True means the command was recognized, not that it succeeded; a failure is found on the command.
// False is kept for names this session does not handle. Both ways out clear m_runningCommand, so
// that later callbacks do not touch a finished command.
bool CClientSMTPSession::dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &)
{
    const QString name = command->command();
    const QVariantMap parameters = command->parameters();
    m_runningCommand = command;
    // Without this, fail could give the error text of an earlier command as the reason for this
    // one.
    m_connection->clearLastError();
    if (name == kCommandOpen) {
        const int error = cmdSMTPOpen(parameters);
        m_connection->close(); // only the outcome counts
        if (error)
            fail(command, error);
    } else if (name == kCommandSendMail) {
        cmdSendMail(command, parameters);
    } else if (name == kCommandSaveMail) {
        cmdSaveMail(command, parameters);
    } else {
        m_runningCommand = nullptr;
        return false;
    }
    m_runningCommand = nullptr;
    return true;
}

// Picks the text in a fixed order: none for an abort, then the caller's message, then the
// connection's last error. If neither of the last two has words, the message already on the
// command stays.
void CClientSMTPSession::fail(const TaskCommandRef &command, int error, const QString &message)
{
    command->setError(error);
    if (error == kErrorAborted)
        command->setErrorMessage(QString());
    else if (!message.isEmpty())
        command->setErrorMessage(message);
    else if (!m_connection->lastError().empty())
        command->setErrorMessage(QString::fromStdString(m_connection->lastError()));
}

// Other open errors are reported as kErrorNoStream with no message, so that fail falls back on the
// connection's own last error.
void CClientSMTPSession::failOpen(const TaskCommandRef &command, int error)
{
    // No server to go through is its own failure with its own words, not a connection that failed.
    if (error == kErrorNoOutgoingServer)
        fail(command, error, L("noOutgoingServerError", "No outgoing server is set for this account."));
    else
        fail(command, kErrorNoStream);
}

// Covers both an abort of this command and the end of the worker itself, so a wait on another
// session ends in either case.
bool CClientSMTPSession::stopping(const TaskCommandRef &command) const
{
    return command->isAborting() || !isRunning(0);
}

// --- connection ------------------------------------------------------------------------------------

int CClientSMTPSession::cmdSMTPOpen(const QVariantMap &parameters)
{
    // Cleared first, so that a lookup that finds nothing does not leave the previous command's
    // server in use.
    m_server.reset();
    // The server the sender chose (another one, for an account without its own) goes before the
    // account's: its port and security belong to the address this session was made for.
    if (const QVariant chosen = parameters.value(kKeySMTPServerID); chosen.isValid())
        m_server = SMTPServersController::sharedController()->serverWithID(chosen.toInt());
    else if (std::shared_ptr<MailAccount> account = accountWithID(parameters.value(QStringLiteral("accountID"))))
        m_server = account->smtpServer();
    if (!m_server)
        return kErrorNoOutgoingServer;
    SmtpServerSettings settings;
    // The host and user name come from this session's URL, while the port, security and
    // authentication come from the server record chosen above.
    settings.host = m_serverAddress.toStdString();
    settings.port = m_server->serverPort();
    settings.security = m_server->secureConnectionType();
    settings.authenticate = m_server->useAuthentication();
    settings.user = m_userName.toStdString();
    return m_connection->open(settings, m_allow8bit) ? 0 : kErrorNoStream;
}

// The local copy keeps the command alive during the check. Between commands there is none, and the
// answer is then no.
bool CClientSMTPSession::connectionShouldAbort()
{
    const TaskCommandRef command = m_runningCommand;
    return command && command->isAborting();
}

// Supplies the stored password at first and asks the user when none is stored, on a later trial,
// or after a refusal. For example, with "old" stored, attempt 0 and trial 0 send "old" unasked.
// Attempt 1 asks with the server's refusal text: an answer of "new" is stored and sent, while
// "old" again returns with password left as it came.
void CClientSMTPSession::connectionLogin(const LoginRequest &request, std::string &user, std::string &password)
{
    TBVLog("{%p} mm_login %s (%ld) ", (void *)this, request.user.c_str(), request.trial);
    QString current;
    {
        // The lock is held only to copy the password here and to store it below, never across
        // queryPassword. That call waits for the main thread, which would be stuck if it needed
        // the lock meanwhile.
        std::lock_guard lock(m_passwordLock);
        current = m_userPassword;
    }
    // Remembered before the query can overwrite current, so that the two can be compared
    // afterwards.
    const QString refused = request.attempt > 0 ? current : QString();
    if ((request.attempt > 0 || request.trial > 0 || current.isEmpty()) && m_server) {
        // on the main thread, given up at quit
        m_server->queryPassword(current, request.attempt > 0 ? QString::fromStdString(request.refusalText()) : QString());
        std::lock_guard lock(m_passwordLock);
        m_userPassword = current;
    }
    user = request.user.empty() ? m_userName.toStdString() : request.user;
    // The server refused this password on this connection: it would only be refused again.
    if (!refused.isEmpty() && current == refused)
        return;
    password = current.toStdString();
    if (const TaskCommandRef command = m_runningCommand)
        setCommandStatus(command.get(), L("sendingLoginInfoStatus", "sending login information"));
}

void CClientSMTPSession::connectionWriteProgress(unsigned long bytes)
{
    // The count is added to the progress, so bytes is taken as the amount written since the last
    // call, not a running total.
    if (const TaskCommandRef command = m_runningCommand)
        addCommandProgress(command.get(), double(bytes));
}

// --- building --------------------------------------------------------------------------------------

namespace {

// The two flags matter only to cmdSaveMail, which waits a moment before rendering when either is
// set.
struct BuiltMessage {
    OutgoingMessage message;
    bool hasAttachment = false;
    bool hasForward = false;
};

// The builder fills the envelope and the flags in place and returns the body. The list of
// temporary files can already hold paths when the result is null, so the caller has to remove them
// in both cases.
std::optional<BuiltMessage> build(const QVariantMap &parameters, bool &allow8bit, QStringList &temporaryFiles)
{
    BuiltMessage built;
    OutgoingMimeBuilder builder(allow8bit);
    std::optional<OutgoingPart> body = builder.deriveMainBody(parameters, built.message.envelope,
                                                              built.hasAttachment, built.hasForward, temporaryFiles);
    if (!body)
        return std::nullopt;
    built.message.body = std::move(*body);
    return built;
}

// Temporary archives of attached folders go on every path, failure or success.
struct TemporaryFiles {
    QStringList paths;
    ~TemporaryFiles() { removeFiles(paths); }
};

// The build step of send and save, with its status and log lines.
std::optional<BuiltMessage> assemble(const TaskCommandRef &command, const QVariantMap &parameters,
                                     std::atomic<bool> &allow8bitSetting, TemporaryFiles &files, bool save)
{
    setCommandStatus(command.get(), L("assemblingMessageLabel", "assembling message"));
    setCommandProgress(command.get(), 0, 0);
    // build takes a plain bool by reference, which cannot bind to the atomic, so the setting is
    // copied in and written back after the build.
    bool allow8bit = allow8bitSetting;
    std::optional<BuiltMessage> built = build(parameters, allow8bit, files.paths);
    allow8bitSetting = allow8bit; // only ever turns off
    if (!built)
        TBVLog(save ? "[SAVE MESSAGE BUILD FAILED]" : "[SEND MESSAGE BUILD FAILED]");
    else
        TBVLog(save ? "[SAVE MESSAGE BUILT OK, now attempt to do save it...]"
                    : "[SEND MESSAGE BUILT OK, now attempt to do an SMTP send...]");
    return built;
}

} // namespace

bool CClientSMTPSession::renderMessage(const QVariantMap &parameters, bool sending, QByteArray &text,
                                       QStringList *temporaryFiles)
{
    // Starts from its own setting and leaves the session's m_allow8bit alone; no connection is
    // opened.
    bool allow8bit = true;
    QStringList files;
    std::optional<BuiltMessage> built = build(parameters, allow8bit, files);
    std::string rendered;
    const auto rendering = sending ? SmtpConnection::Rendering::Sending : SmtpConnection::Rendering::Copy;
    const bool ok = built && SmtpConnection::render(built->message, rendering, rendered);
    // A caller that passes a list takes over the removal of the files. Otherwise they go now, and
    // not earlier, since the rendering above may still read them.
    if (temporaryFiles)
        *temporaryFiles = files;
    else
        removeFiles(files);
    text = QByteArray::fromStdString(rendered);
    return ok;
}

// --- send ------------------------------------------------------------------------------------------

void CClientSMTPSession::cmdSendMail(const TaskCommandRef &command, const QVariantMap &parameters)
{
    // The presence of the key alone selects the redirect, whatever its value; an unusable id is
    // refused there.
    if (parameters.contains(QStringLiteral("messageAsRfc822Message"))) {
        cmdSendRfc822Message(command, parameters);
        return;
    }
    // Checked before the build, so a refused address costs neither temporary files nor a
    // connection.
    if (const QString refusal = addressFieldRefusal(parameters, kMessageAddressFields); !refusal.isEmpty()) {
        fail(command, kErrorBuildFailed, refusal);
        return;
    }
    // Declared before built, so it is destroyed after it: the files are still there as long as the
    // message that may refer to them.
    TemporaryFiles temporaryFiles;
    std::optional<BuiltMessage> built = assemble(command, parameters, m_allow8bit, temporaryFiles, false);
    if (!built) {
        fail(command, kErrorBuildFailed);
        return;
    }
    // This refers into built rather than copying, and is read again after the send for the replied
    // id and the recipients, so built must stay in place until then.
    const OutgoingEnvelope &envelope = built->message.envelope;
    // A message for nobody is refused before any connection is made.
    if (!SmtpConnection::hasAddress(envelope.to, envelope.defaultHost)
        && !SmtpConnection::hasAddress(envelope.cc, envelope.defaultHost)
        && !SmtpConnection::hasAddress(envelope.bcc, envelope.defaultHost)) {
        fail(command, kErrorMissingParameter, L("noRecipientsError", "The message has no recipients."));
        return;
    }
    built->message.envelope.date = SmtpConnection::currentDate(); // one date for the wire and the copy

    if (const int error = cmdSMTPOpen(parameters); error != 0) {
        // A command aborted while connecting is not reported as a connection failure.
        if (!command->isAborting())
            failOpen(command, error);
        return;
    }
    setCommandStatus(command.get(), L("transmittingMessageLabel", "transmitting message"));
    std::string copy;
    // The text serves twice: its size is the progress total of the transmission, and it becomes
    // the copy in the Sent folder. A failed rendering does not stop the send here; it counts as an
    // error below only when a copy was asked for.
    const bool rendered = SmtpConnection::render(built->message, SmtpConnection::Rendering::Sending, copy);
    if (!copy.empty()) {
        if (tbv::Ref<Task> task = command->task())
            task->setValueType(2);
        setCommandProgress(command.get(), 0, double(copy.size()));
    }
    if (!m_connection->send(built->message)) {
        // send answers false for both an abort and a refusal, so the command itself tells which it
        // was.
        fail(command, command->isAborting() ? kErrorAborted : kErrorServerRefused);
        return;
    }
    // The two steps that touch the user's records wait for a successful send, so a failed attempt
    // leaves no answered mark and no recorded recipients.
    markAnswered(QString::fromStdString(envelope.inReplyTo));
    flagRecipients(SmtpConnection::recipients(envelope));
    TBVLog("[SMTP SEND OK, now attempt to copy to the Sent Messages folder...]");
    // Set before the copy is tried: if only the copy fails, the command carries an error, but its
    // response still says that the mail went out.
    setResponseValue(command.get(), QStringLiteral("sendSuccessful"), true);

    const QString fcc = parameters.value(QStringLiteral("fccFolder")).toString();
    if (fcc.isEmpty())
        return; // no copy asked for
    setCommandStatus(command.get(), L("copyMessageToSentFolderLabel", "copying message"));
    setCommandProgress(command.get(), 0, double(copy.size()));
    std::shared_ptr<MailAccount> account = accountWithID(parameters.value(QStringLiteral("accountID")));
    int error = 0;
    if (!rendered || !account)
        error = kErrorAppendFailed;
    else
        error = appendCopy(command, fcc, account, QByteArray::fromStdString(copy), true, nullptr);
    // appendCopy may have left its own words on the command. Passing them back keeps fail from
    // replacing them with the connection's last error.
    if (error)
        fail(command, error, command->errorMessage());
    setCommandProgress(command.get(), 0, 0);
}

// Marks the message that was replied to, looked up by its message id. The account's session does
// it when one can; otherwise the flag is written straight to the store. An empty id, a closed
// store or an unknown message ends it quietly.
void CClientSMTPSession::markAnswered(const QString &inReplyTo)
{
    const QString key = tbvNSStringCClientAdditions::stringWithMessageID(inReplyTo.toUtf8().constData());
    SessionStore *rows = key.isEmpty() ? nullptr : store();
    const QList<qint64> found = rows ? rows->messagesWithMessageID(key, 1) : QList<qint64>();
    qint64 mailboxID = 0;
    // A found row implies that rows is not null, so it can be used from here on without another
    // check.
    const std::optional<StoredMessage> message = found.isEmpty() ? std::nullopt : rows->message(found.first(), &mailboxID);
    if (!message)
        return;
    // Through the message's own account session, as a mark made in the window: the row changes
    // at once, and a mark the server refuses is taken off again and announced.
    const std::optional<StoredMailbox> mailbox = message->remoteID != 0 ? rows->mailbox(mailboxID) : std::nullopt;
    // A remoteID of 0 leaves mailbox empty, so no session is asked and the direct write below does
    // the work.
    const AccountSession::Ptr session = mailbox ? AccountSession::sessionForURL(mailbox->url) : nullptr;
    TaskCommandRef marked;
    if (auto imap = std::dynamic_pointer_cast<IMAPSession>(session))
        marked = imap->addMessageFlags(message->id, kMessageAnswered);
    else if (auto local = std::dynamic_pointer_cast<LocalFolderSession>(session))
        marked = local->addMessageFlags(message->id, kMessageAnswered);
    if (marked)
        return;
    // Reached when no session took the mark. Adding the bit to message->flags keeps the flags
    // already set, and a failure is only logged, because the mail has already gone.
    SessionStore::Transaction transaction(*rows);
    if (!rows->setFlags(message->id, message->flags | kMessageAnswered) || !transaction.commit())
        TBVLog("Cannot mark the replied message answered");
}

void CClientSMTPSession::flagRecipients(const std::vector<OutgoingAddress> &recipients)
{
    SessionStore *rows = store();
    if (!rows)
        return;
    QList<SentRecipient> sent;
    for (const OutgoingAddress &a : recipients)
        sent << SentRecipient{QString::fromStdString(a.address), QString::fromStdString(a.personal), a.type};
    // All recipients are recorded in one transaction. Without a store nothing is recorded, and a
    // failure is only logged, since the message is already sent.
    SessionStore::Transaction transaction(*rows);
    if (!rows->recordSentRecipients(sent) || !transaction.commit())
        TBVLog("Cannot record the recipients of a sent message");
}

// --- the copy --------------------------------------------------------------------------------------

int CClientSMTPSession::runOnSession(const TaskCommandRef &command, const std::shared_ptr<AccountSession> &session,
                                     const TaskCommandRef &sub, unsigned priority)
{
    command->setSubCommand(sub); // aborted with the command
    session->pushCommand(sub, priority, false);
    // The wait polls stopping, so an abort or the end of this worker does not hang on a slow
    // command in another session.
    const bool done = sub->waitForCompletion(true, [this, command] { return stopping(command); });
    // Detached on either outcome, so that a later abort of the command does not reach a step it
    // has finished with.
    command->setSubCommand(TaskCommandRef());
    if (!done) {
        // Nobody will read the result any more, so the other session is told to give the step up.
        sub->abort();
        return kErrorAborted;
    }
    return sub->error();
}

// The target may be the URL of a mailbox in some account or a bare path. A plain "Sent" that
// matches no account becomes that path in the sending account, while a URL that matches another
// account files the copy there. An empty target ends in kErrorNoCopyMailbox.
int CClientSMTPSession::appendCopy(const TaskCommandRef &command, const QString &targetURL,
                                   const std::shared_ptr<MailAccount> &sendingAccount, const QByteArray &data,
                                   bool withTask, QVariantMap *response)
{
    auto controller = MailAccountsController::sharedController();
    std::shared_ptr<MailAccount> account = controller ? controller->accountMatchingURL(targetURL) : nullptr;
    QString path = account ? mailboxPathForURL(UrlString(targetURL)) : QString();
    if (!targetURL.isEmpty() && (!account || path.isEmpty())) {
        account = sendingAccount;
        path = targetURL;
    }
    if (!account || path.isEmpty())
        return kErrorNoCopyMailbox;
    AccountSession::Ptr session = AccountSession::sessionForURL(account->urlString());
    if (!session)
        return kErrorAppendFailed;
    // The copy is stored as already seen, so the user's own mail does not show up as unread.
    TaskCommandRef append = TaskCommand::createWithCommand(kCommandAppend, {{kKeyMessageData, data},
                                                                            {kKeyMailbox, path},
                                                                            {QStringLiteral("date"), appendDate()},
                                                                            {kKeyFlags, qint64(kMessageSeen)}});
    // Sharing the task lets the append report its progress where the user already follows the
    // send; a save passes false.
    if (withTask)
        if (tbv::Ref<Task> task = command->task())
            append->setTask(task.get());
    const int error = runOnSession(command, session, append, kPriorityDefault);
    // Handed over whether or not the append worked, so the caller must look at the returned error
    // first.
    if (response)
        *response = append->response();
    // The user reads where the copy was to go and what the server said of it.
    if (error && error != kErrorAborted)
        command->setErrorMessage(QStringLiteral("The message could not be saved in \"%1\": %2")
                                     .arg(path, sessionFailureText(append->error(), append->errorMessage())));
    return error;
}

// --- redirect ----------------------------------------------------------------------------------------

QByteArray CClientSMTPSession::redirectText(const QByteArray &raw, const QString &recipients,
                                            const QString &resentFrom, const QString &date)
{
    // A single pass normalizes line ends and finds the end of the headers. A bare LF becomes CRLF,
    // so "a\nb" turns into "a\r\nb", while an existing CRLF is copied as it is.
    QByteArray out;
    // Leaves room for one added CR per 50 bytes plus the new header lines: 10000 bytes reserve
    // 10712. A low estimate only costs a reallocation.
    out.reserve(raw.size() + raw.size() / 50 + 512);
    bool inserted = false;
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = raw[i];
        if (c == '\n' && (i == 0 || raw[i - 1] != '\r'))
            out += "\r\n";
        else
            out += c;
        // Only a line end can complete the header block, and once the lines are in, blank lines in
        // the body must not attract them again.
        if (c != '\n' || inserted)
            continue;
        // The end of the header block, with a body after it: the Resent- lines close the block.
        if (out.size() > 3 && out.endsWith("\r\n\r\n") && n - (i + 1) >= 2) {
            // Takes off the CRLF of the blank line; the Resent-Date line below puts it back. With
            // "A: b\r\n\r\nHi", out holds "A: b\r\n\r\n" here and "A: b\r\n" after the cut, so the
            // new lines join the headers instead of starting the body.
            out.chop(2);
            if (!recipients.isEmpty())
                out += "Resent-To: " + tbvNSStringCClientAdditions::quotedPrintableEmailAddressesString(oneLine(recipients)).toUtf8() + "\r\n";
            if (!resentFrom.isEmpty())
                out += "Resent-From: " + tbvNSStringCClientAdditions::quotedPrintableEmailAddressesString(oneLine(resentFrom)).toUtf8() + "\r\n";
            out += "Resent-Date: " + oneLine(date).toUtf8() + "\r\n\r\n";
            inserted = true;
        }
    }
    return out;
}

// Sends a stored message on to new recipients. Its text comes from the cache, or is first fetched
// by the mailbox's own session, and goes out with Resent- lines added. Unlike an ordinary send, it
// neither marks a message answered nor records the recipients.
void CClientSMTPSession::cmdSendRfc822Message(const TaskCommandRef &command, const QVariantMap &parameters)
{
    // The message to redirect: its row id (or a record carrying it as "uid").
    const QVariant given = parameters.value(QStringLiteral("messageAsRfc822Message"));
    // A value that is not a number converts to 0, which the uid check below refuses.
    const qint64 uid = given.typeId() == QMetaType::QVariantMap ? given.toMap().value(QStringLiteral("uid")).toLongLong()
                                                                : given.toLongLong();
    const QString recipients = parameters.value(QStringLiteral("recipients")).toString();
    constexpr AddressField kRedirectAddressFields[] = {{"recipients", "Resent-To"}, {"sender", "From"}, {"resentFrom", "Resent-From"}};
    if (const QString refusal = addressFieldRefusal(parameters, kRedirectAddressFields); !refusal.isEmpty()) {
        fail(command, kErrorBuildFailed, refusal);
        return;
    }
    if (uid <= 0 || recipients.isEmpty() || !SmtpConnection::hasAddress(recipients.toStdString())) {
        fail(command, kErrorMissingParameter, L("noRecipientsError", "The message has no recipients."));
        return;
    }
    SessionStore *rows = store();
    qint64 mailboxID = 0;
    const std::optional<StoredMessage> message = rows ? rows->message(uid, &mailboxID) : std::nullopt;
    const std::optional<StoredMailbox> mailbox = message ? rows->mailbox(mailboxID) : std::nullopt;
    // One test covers a closed store, an unknown row and a missing mailbox, because each leaves
    // the next optional empty. Past it, message is set too and can be used without a check.
    if (!mailbox) {
        fail(command, kErrorMissingParameter, L("unknownMessageError", "The message is not in the database."));
        return;
    }
    const QString mailboxURL = mailbox->url;
    // Called before and after the fetch, so both ways of obtaining the message read it from the
    // same place.
    auto readCached = [&]() -> std::optional<QByteArray> {
        std::shared_ptr<MessageCacheService> cache = MessageCacheService::defaultMessageCache();
        if (!cache)
            return std::nullopt;
        // The cached copy, or a local folder's message file under whatever name it is stored.
        const QString path = LocalFolderSession::fileForMessage(cache->cacheFolderPathForMailbox(mailboxURL), uid,
                                                                message->fileName);
        if (path.isEmpty())
            return std::nullopt;
        return LocalFolderSession::messageFileContents(path);
    };
    std::optional<QByteArray> raw = readCached();
    if (!raw) {
        AccountSession::Ptr session = AccountSession::sessionForURL(mailboxURL);
        if (session) {
            TaskCommandRef fetch = TaskCommand::createWithCommand(kCommandFetchMessage,
                                                                  {{kKeyMessageURL, QString()},
                                                                   {kKeyMessageUID, uid},
                                                                   {kKeyRemoteUID, qulonglong(message->remoteID)},
                                                                   {kKeyRepresentation, int(RepFullMessage)},
                                                                   {kKeySection, QString()}});
            // The text is not taken from the fetch's response: success is followed by a second
            // look in the cache. After a failure that is no abort, raw stays unset and the check
            // below reports it.
            if (runOnSession(command, session, fetch, kPriorityDisplayFetch) == 0)
                raw = readCached();
            else if (command->isAborting())
                return;
        }
    }
    if (!raw || raw->isEmpty()) {
        fail(command, kErrorBuildFailed, L("redirectFetchError", "The message could not be read."));
        return;
    }
    std::shared_ptr<MailAccount> account = accountWithID(parameters.value(QStringLiteral("accountID")));
    QString resentFrom;
    // The account's own name and address win over the parameters: the loop below fills only an
    // empty resentFrom, trying the "resentFrom" key before "sender".
    if (account) {
        resentFrom = account->emailAddress();
        if (!account->fullName().isEmpty() && !resentFrom.isEmpty())
            resentFrom = QStringLiteral("%1 <%2>").arg(account->fullName(), resentFrom);
    }
    // A resent message names who resent it, also when its account keeps no address.
    for (const char *key : {"resentFrom", "sender"})
        if (resentFrom.isEmpty())
            resentFrom = parameters.value(QLatin1String(key)).toString();
    // Made once, so the text sent and the copy in the Sent folder are the same bytes.
    const QByteArray output = redirectText(*raw, recipients, resentFrom, resentDate());

    // Redirects come in series through one session: the connection the last one left open is
    // used again while it answers.
    if (!(m_server && m_connection->reset())) {
        // Needed when no server has been chosen yet or when the open connection no longer answers
        // the reset.
        if (const int error = cmdSMTPOpen(parameters); error != 0) {
            if (!command->isAborting())
                failOpen(command, error);
            return;
        }
    }
    setCommandStatus(command.get(), L("transmittingMessageLabel", "transmitting message"));
    if (tbv::Ref<Task> task = command->task())
        task->setValueType(2);
    setCommandProgress(command.get(), 0, double(output.size()));
    const QString sender = parameters.value(QStringLiteral("sender")).toString();
    // The delivery addresses come from the parameters, not from the text: its original To lines
    // are still there and still name the first recipients, who must not get the message again.
    if (!m_connection->sendText(output.toStdString(), oneLine(sender).toStdString(), oneLine(recipients).toStdString())) {
        fail(command, command->isAborting() ? kErrorAborted : kErrorServerRefused);
        return;
    }
    TBVLog("[SMTP SEND OK, now attempt to copy to the Sent Messages folder...]");
    setResponseValue(command.get(), QStringLiteral("sendSuccessful"), true);
    if (!parameters.value(QStringLiteral("copyToSentFolder")).toBool())
        return;
    // The mail is already out and sendSuccessful stays set; the error concerns only the copy,
    // which has no account to go to.
    if (!account) {
        fail(command, kErrorAppendFailed);
        return;
    }
    setCommandStatus(command.get(), L("copyMessageToSentFolderLabel", "copying message"));
    setCommandProgress(command.get(), 0, double(output.size()));
    QString sentURL = account->urlLForDefaultMailbox(QStringLiteral("Sent"));
    if (sentURL.isEmpty()) // an account record without its link: ask its session directly
        if (AccountSession::Ptr accountSession = AccountSession::sessionForURL(account->urlString()))
            sentURL = accountSession->urlLForDefaultMailbox(QStringLiteral("Sent"));
    // If sentURL is still empty at this point, appendCopy answers kErrorNoCopyMailbox.
    const int error = appendCopy(command, sentURL, account, output, true, nullptr);
    // An abort during the copy is not turned into a failure here, because the message itself was
    // sent.
    if (error && error != kErrorAborted)
        fail(command, error, command->errorMessage());
}

// --- save --------------------------------------------------------------------------------------------

void CClientSMTPSession::cmdSaveMail(const TaskCommandRef &command, const QVariantMap &parameters)
{
    // The addresses are checked as for a send, but nothing asks for a recipient: a draft may have
    // none yet.
    if (const QString refusal = addressFieldRefusal(parameters, kMessageAddressFields); !refusal.isEmpty()) {
        fail(command, kErrorBuildFailed, refusal);
        return;
    }
    TemporaryFiles temporaryFiles;
    std::optional<BuiltMessage> built = assemble(command, parameters, m_allow8bit, temporaryFiles, true);
    if (!built) {
        fail(command, kErrorBuildFailed);
        return;
    }
    if (built->hasAttachment || built->hasForward) // attached files settle before they are read back
        command->waitForAbortFor(std::chrono::seconds(1));
    std::string text;
    // Rendering needs no open connection, so a draft can be saved without reaching the SMTP
    // server.
    const bool rendered = SmtpConnection::render(built->message, SmtpConnection::Rendering::Draft, text);
    TBVLog("rfc822_output result = %ld", long(rendered));
    if (!rendered) {
        fail(command, kErrorAppendFailed);
        return;
    }
    setCommandStatus(command.get(), L("savingMessageLabel", "saving message"));
    if (tbv::Ref<Task> task = command->task())
        task->setValueType(2);
    setCommandProgress(command.get(), 0, double(text.size()));
    std::shared_ptr<MailAccount> account = accountWithID(parameters.value(QStringLiteral("accountID")));
    // Starts as a failure, so that a missing account is reported without a branch of its own.
    int error = kErrorAppendFailed;
    QVariantMap response;
    if (account)
        error = appendCopy(command, parameters.value(QStringLiteral("fccFolder")).toString(), account,
                           QByteArray::fromStdString(text), false, &response);
    if (error)
        fail(command, error, command->errorMessage());
    // Set after a failure as well; it is empty when no append was run.
    command->setResponse(response);
    setCommandProgress(command.get(), 0, 0);
}

} // namespace tbv::sessions
