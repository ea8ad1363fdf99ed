/*
 * Carries out mail account commands over one MailConnection to an IMAP or POP3 server and turns
 * the results into command responses. executeCommand is the way in: it publishes the running
 * command, makes sure the server's folder separator is known, lets dispatch pick the cmd method,
 * repeats a command whose connection died under it, and finally passes on flag changes heard
 * meanwhile. While a command runs, the connection calls back for login, progress and abort, and
 * those callbacks find the command through m_currentCommand, which m_lock guards. Folder paths use
 * "/" and percent escapes on this side and the server's own separator and modified UTF-7 on the
 * other, so the separator has to be set before a mailbox name is built.
 */
#include "sessions/CClientSession.h"
#include "sessions/RemoteImapCommandManager.h"
#include "sessions/SpecialUseFolders.h"

#include "core/ErrorCodes.h"
#include "core/FolderLayoutKeys.h"
#include "core/Log.h"
#include "core/SessionCommands.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <optional>

namespace tbv::sessions {

namespace {

// The password is left out, since connectionLogin supplies it when the server asks. The protocol
// is set for POP accounts alone; others keep MailServer's default.
MailServer serverOf(const SessionAccount &account)
{
    MailServer server;
    server.host = account.serverAddress().toStdString();
    server.port = account.serverPort();
    server.security = account.secureConnectionType();
    server.user = account.username().toStdString();
    if (account.accountType() == kAccountTypePOP)
        server.protocol = "pop3";
    return server;
}

std::string str(const QString &s)
{
    return s.toStdString();
}

QString qstr(const std::string &s)
{
    return QString::fromStdString(s);
}

// Seconds since the epoch become a UTC date; a missing value becomes an invalid QVariant rather
// than 1970.
QVariant dateValue(const std::optional<int64_t> &seconds)
{
    return seconds ? QVariant(QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC)) : QVariant();
}

// Reads uids given as numbers or as strings. Entries that do not parse and zeros are dropped, as 0
// is no valid IMAP uid: "12", "x", 0, "7" gives 12 and 7. The result may therefore be shorter than
// the list, or empty.
std::vector<unsigned long> uidsOf(const QVariant &value)
{
    std::vector<unsigned long> uids;
    for (const QVariant &v : value.toList()) {
        bool ok = false;
        const qulonglong uid = v.toString().toULongLong(&ok);
        if (ok && uid)
            uids.push_back(uid);
    }
    return uids;
}

// The message's own Message-ID ("<...>") from its header, unfolded; empty when it has none.
std::string messageIdOf(const QByteArray &message)
{
    // The header block ends at whichever blank line comes first, CR LF or bare LF. With "\r\n\r\n"
    // at 300 and "\n\n" at 120 the end is 120, so a mixed message does not have its body searched.
    qsizetype end = message.indexOf("\r\n\r\n");
    if (const qsizetype bare = message.indexOf("\n\n"); end < 0 || (bare >= 0 && bare < end))
        end = bare;
    // Without a blank line the whole text counts as header. Splitting at LF leaves a CR at the end
    // of each CR LF line; the trim below removes the outer ones, and one left inside the id makes
    // it unusable.
    const QList<QByteArray> lines = message.left(end < 0 ? message.size() : end).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).toLower().startsWith("message-id:"))
            continue;
        // 11 is the length of "message-id:". Continuation lines, which start with a space or a
        // tab, are joined on before the value is read, because a long id is often folded onto the
        // next line.
        QByteArray value = lines.at(i).mid(11);
        while (i + 1 < lines.size() && (lines.at(i + 1).startsWith(' ') || lines.at(i + 1).startsWith('\t')))
            value += lines.at(++i);
        value = value.trimmed();
        // What stands outside the angle brackets is dropped: "<a@b> (note)" gives "<a@b>".
        const qsizetype open = value.indexOf('<'), close = value.indexOf('>', open);
        if (open < 0 || close < 0)
            return {};
        const QByteArray id = value.mid(open, close - open + 1);
        // Pasted into a search: a line break or a NUL would end it early.
        return id.contains('\r') || id.contains('\n') || id.contains('\0') ? std::string() : id.toStdString();
    }
    return {};
}

} // namespace

// The connection gets this object as its delegate, so the connection callbacks below arrive here.
// When the account's layout is not known yet, the separator set here is provisional and
// useServerLayout replaces it before a command builds a mailbox name.
CClientSession::CClientSession(AccountSession *session, std::shared_ptr<SessionAccount> account)
    : m_session(session), m_account(std::move(account))
{
    m_connection = std::make_unique<MailConnection>(serverOf(*m_account), this);
    m_connection->bindToThread();
    m_connection->setDelimiter(m_account->serverLayout().separator);
}

// The stream is closed while the thread is still bound. The connection object itself is destroyed
// after this body, as a member.
CClientSession::~CClientSession()
{
    closeStreams();
    MailConnection::unbindThread();
}

// The server settings are fixed when a connection is built, so a change needs a new connection.
// Type and port override the account's for this connection alone; the account is not changed. The
// thread binding and the separator belong to the old object and have to be set again on the new
// one.
void CClientSession::setSecureConnectionType(int type, int port)
{
    MailServer server = serverOf(*m_account);
    server.security = type;
    server.port = port;
    m_connection->close();
    m_connection = std::make_unique<MailConnection>(server, this);
    m_connection->bindToThread();
    m_connection->setDelimiter(m_account->serverLayout().separator);
}

// Makes sure the separator is set before mailbox names are converted. The server is asked while
// the account's layout is unknown; after that the remembered one serves. POP3 has no folders and
// needs none. False means the server could not be asked, which executeCommand reports as
// kErrorNoStream.
bool CClientSession::useServerLayout()
{
    if (m_connection->isPop())
        return true;
    ServerLayout layout = m_account->serverLayout();
    if (!layout.known()) {
        MailLayout learnt;
        if (!m_connection->learnLayout(learnt))
            return false;
        layout.separator = learnt.separator;
        // The prefix is encoded first because pathFromCClientMailbox expects a name in modified
        // UTF-7; the marked names below are passed as they come. With the separator ".", a prefix
        // "INBOX." becomes "INBOX/".
        layout.prefix = pathFromCClientMailbox(QByteArray::fromStdString(utf8ToImapUtf7(learnt.prefix)), learnt.separator);
        QHash<QString, QString> marked;
        for (const MailListEntry &entry : learnt.marked)
            marked.insert(qstr(entry.specialUse), pathFromCClientMailbox(QByteArray::fromStdString(entry.name), learnt.separator));
        // The folder roles are recorded in this branch alone. Once the layout is remembered the
        // branch is no longer entered, so both have to be stored in the same pass.
        rememberSpecialUseFolders(m_account->urlString(), marked);
        TBVLog("Folder names of %s: separator '%c', personal namespace \"%s\", %d marked for a role",
               qPrintable(m_account->urlString()), layout.separator, qPrintable(layout.prefix), int(marked.size()));
        m_account->rememberServerLayout(layout);
    }
    // Needed even when nothing was learnt just now: the connection may have been built before the
    // account knew its layout.
    m_connection->setDelimiter(layout.separator);
    return true;
}

// Hands out a reference of its own, taken under the lock, so a caller can go on using the command
// after executeCommand has cleared the member.
TaskCommandRef CClientSession::currentCommand() const
{
    std::lock_guard lock(m_lock);
    return m_currentCommand;
}

void CClientSession::closeStreams()
{
    if (m_connection)
        m_connection->close();
}

// The selected mailbox as a path; a null string when none is selected, on which
// processMessageFlagsNotification relies.
QString CClientSession::selectedMailbox() const
{
    const std::string name = m_connection->selectedMailbox();
    return name.empty() ? QString() : pathFromCClientMailbox(QByteArray::fromStdString(name), m_connection->delimiter());
}

// Only a null path has an effect: it deselects. Other paths, even an empty non-null one, are
// ignored, since selecting is done by openMailbox.
void CClientSession::setSelectedMailbox(const QString &path)
{
    if (path.isNull())
        m_connection->deselect();
}

// Turns a "/" path with percent escapes into the server's mailbox name. With the separator ".",
// "Work/v1.2" becomes "Work.v1%2E2": the path's slash turns into the separator, and the dot that
// belongs to the name is escaped so that it does not split the folder. An empty path gives an
// empty name, which cmdFolder refuses and cmdList takes as "all folders".
QByteArray CClientSession::cclientMailboxFromPath(const QString &path, char delimiter)
{
    if (path.isEmpty())
        return path.toUtf8();
    QByteArray bytes = path.toUtf8();
    // Upper-case hex, "%2E" for ".", the form pathFromCClientMailbox looks for on the way back.
    const QByteArray escapedDelimiter = '%' + QByteArray(1, delimiter).toHex().toUpper();
    if (delimiter && delimiter != '/') {
        // The sync folder's name goes to the server as it stands: a server that will not have it
        // turns the commands between installations off, no escaped stand-in is made up.
        const QByteArray sync = RemoteImapCommandManager::syncFolderName().toUtf8();
        // Separators inside a segment are escaped before the segments are joined; afterwards they
        // could not be told from the joining ones.
        QList<QByteArray> segments = bytes.split('/');
        for (QByteArray &segment : segments)
            if (segment != sync)
                segment.replace(delimiter, escapedDelimiter);
        bytes = segments.join(delimiter);
    }
    // Remove percent escapes, except those of the delimiter, which must stay escaped in a name.
    QByteArray plain;
    for (int i = 0; i < bytes.size(); ++i) {
        // An escape needs two characters after the "%". One at the end of the name, as in "100%",
        // is kept as it stands, and so is one not followed by a hex number.
        if (bytes[i] == '%' && i + 2 < bytes.size() + 0 && i + 2 <= bytes.size() - 1) {
            const QByteArray hex = bytes.mid(i + 1, 2);
            bool ok = false;
            const int value = hex.toInt(&ok, 16);
            // With the separator ".", "%20" becomes a space while "%2E" stays, because a plain dot
            // here would be read by the server as a folder boundary.
            if (ok && !(delimiter && delimiter != '/' && value == uchar(delimiter))) {
                plain.append(char(value));
                i += 2;
                continue;
            }
        }
        plain.append(bytes[i]);
    }
    // Converted after the loop is done: a character may be spread over several escapes, as
    // "%C3%A9" is for one accented letter, and only the complete bytes are valid UTF-8.
    return QByteArray::fromStdString(utf8ToImapUtf7(plain.toStdString()));
}

// The way back from a server name to a path. With ".", "Work.a%2Eb" is first percent-encoded to
// "Work.a%252Eb", then split to "Work/a%252Eb", and the doubled escape becomes the dot it stood
// for: "Work/a.b". An empty name or an unknown separator gives a null string.
QString CClientSession::pathFromCClientMailbox(const QByteArray &name, char delimiter)
{
    if (name.isEmpty() || !delimiter)
        return QString();
    // The name is whole (the connection strips its own server part): a "}" in it is the name's.
    const QByteArray utf8 = QByteArray::fromStdString(imapUtf7ToUtf8(name.toStdString()));
    // Percent-escaped as a URL path, "?", "&" and "=" too: the path becomes part of a mailbox URL.
    QByteArray escaped = QUrl::toPercentEncoding(QString::fromUtf8(utf8), "/!$'()*+,;:@-._~", "?&=");
    if (delimiter == '/') {
        escaped.replace("%252F", "%2F");
    } else {
        // A slash that belongs to the name is escaped before the separators become slashes; in the
        // other order it would look like a folder boundary.
        escaped.replace('/', "%2F");
        // The escaped separators are restored after the plain ones were replaced, otherwise the
        // restored characters would be turned into slashes as well.
        const QByteArray escapedDelimiter = '%' + QByteArray(1, delimiter).toHex().toUpper();
        escaped.replace(delimiter, "/");
        // "a%2Eb" in the name (an escaped delimiter) is the delimiter character itself.
        escaped.replace("%25" + escapedDelimiter.mid(1), QByteArray(1, delimiter));
    }
    // "." and ".." segments are escaped so that no path made from the URL leaves its folder.
    QList<QByteArray> segments = escaped.split('/');
    for (QByteArray &segment : segments)
        if (segment == "." || segment == "..")
            segment.replace('.', "%2E");
    return QString::fromUtf8(segments.join('/'));
}

// True when the connection should give up its current work. Both this object's command and the
// session's own are asked, since they can differ: runSubCommand runs a subcommand here on behalf
// of a parent.
bool CClientSession::connectionShouldAbort()
{
    if (TaskCommandRef c = currentCommand(); c && c->isAborting())
        return true;
    if (m_session) {
        if (SessionWorkerContext *context = m_session->workerThreadContext()) {
            TaskCommandRef current = m_session->currentCommand();
            if (current && current->isAborting())
                return true;
            // A stopped session does not cut off a command that is still current; that one ends by
            // itself or by its own abort flag. Without a current command nothing is worth waiting
            // for.
            if (!m_session->isRunning(context->index) && !current)
                return true;
        }
    }
    return false;
}

// Supplies the login in one of two ways. If the account's password cannot change, it is offered
// once, and after a refusal the server's answer is remembered and repeated on later connections
// without a new attempt. Otherwise the user is asked again after a refusal. The user name is
// filled in before either path is taken; when the method returns early, the password is left
// untouched.
void CClientSession::connectionLogin(const LoginRequest &request, std::string &user, std::string &password)
{
    user = str(m_account->username());
    if (!m_account->passwordCanChange()) {
        // The same password would only be refused again: no attempt, the server's answer reported.
        std::lock_guard lock(m_lock);
        if (request.attempt > 0) {
            // Remembered beyond this connection, so that the next one is declined below. A text
            // starting with "[UNAVAILABLE]" is not kept, and the next connection tries the
            // password again.
            const std::string refusal = request.refusalText();
            // A temporary failure of the server's authentication (RFC 5530) is no verdict on the password.
            if (refusal.rfind("[UNAVAILABLE]", 0) != 0)
                m_refusedLogin = refusal;
            return; // refused already on this connection
        }
        // An earlier connection already had this password refused: the login is declined with that
        // same answer instead of being tried once more.
        if (!m_refusedLogin.empty()) {
            declineLoginRefusedBefore(m_refusedLogin);
            return;
        }
    }
    // The guard above has gone out of scope here, so m_lock is not held while the user is asked,
    // and currentCommand below can take it. An account with no stored password is asked for one
    // too; the question carries the server's text only after a refusal.
    QString pass = m_account->password();
    // After a refusal only the user can change the password: ask, never offer the same one again
    // (the library's trial count starts over with each login method, so it cannot tell).
    if (request.attempt > 0 || request.trial > 1 || pass.isEmpty())
        pass = m_account->queryPassword(request.attempt > 0 ? QString::fromStdString(request.refusalText()) : QString());
    password = str(pass);
    if (TaskCommandRef c = currentCommand())
        setCommandStatus(c.get(), L("sendingLoginInfoStatus", "sending login information"));
}

// The count replaces the command's value, whereas connectionWriteProgress adds its bytes to the
// progress.
void CClientSession::connectionReadProgress(unsigned long bytes)
{
    if (TaskCommandRef c = currentCommand())
        setCommandValue(c.get(), double(bytes));
}

// Bytes count only while m_writeProgress is set, which cmdAppend does around its upload; the
// traffic of other commands does not move the progress.
void CClientSession::connectionWriteProgress(unsigned long bytes)
{
    TaskCommandRef c = currentCommand();
    if (m_writeProgress && c)
        addCommandProgress(c.get(), double(bytes));
}

void CClientSession::fail(const TaskCommandRef &command, int error)
{
    command->setError(error);
}

// Opens the mailbox and shows the steps as status texts. It does not set the command's error:
// callers have to do so when it returns false, and use kErrorNoStream.
bool CClientSession::openMailbox(const TaskCommandRef &command, const QString &path)
{
    const QByteArray name = serverMailboxName(path);
    setCommandStatus(command.get(), L("openingConnectionStatus", "connecting to %@...")
                           .replace(QLatin1String("%@"), m_account->serverAddress()));
    if (m_connection->open(name.toStdString())) {
        setCommandStatus(command.get(), L("connectedToHostStatus", "connected to %@")
                               .replace(QLatin1String("%@"), m_account->serverAddress()));
        return true;
    }
    setCommandStatus(command.get(), L("openingConnectionFailedStatus", "cannot connect to %@...")
                           .replace(QLatin1String("%@"), m_account->serverAddress()));
    TBVLog("Cannot open the mail stream!");
    return false;
}

// Runs one command from start to end and returns its error, 0 for success. Failures of the server
// are reported through the command, with the connection's last error as message where the handler
// gave none. The command is marked completed on every path.
int CClientSession::executeCommand(const TaskCommandRef &command)
{
    command->setResponse({});
    {
        // Published before the connection is used, because the login, progress and abort callbacks
        // look the command up here. The lock is held for the assignment only, as those callbacks
        // take it again.
        std::lock_guard lock(m_lock);
        m_currentCommand = command;
    }
    m_connection->bindToThread();
    m_connection->clearLastError();
    // Changes heard during executeHeaders are held back and go out here, at the start of the next
    // ordinary command, so that the sink receives them in the order they were heard.
    if (!m_typedHeaders)
        deliverHeldFlagChanges(); // older than anything this command hears
    const QString name = command->command();
    // Handled before useServerLayout, which might otherwise ask the server for its layout just to
    // close the stream.
    if (name == kCommandClose) {
        m_connection->close();
    } else if (!useServerLayout()) {
        fail(command, kErrorNoStream);
    } else if (name == kCommandOpen) {
        if (!openMailbox(command, command->parameters().value(kKeyMailbox).toString()))
            fail(command, kErrorNoStream);
    } else {
        // Decides whether a repeat makes sense. A connection that was up and is gone after the
        // failure may have been dropped by the server while idle, and a second pass can connect
        // afresh. If it was down before, the first pass was already such a fresh try.
        const bool aliveBefore = m_connection->alive();
        for (int pass = 0; pass < 2; ++pass) {
            // A handler may run twice for one command, so it has to build its result from the
            // start each time, as cmdHeaders does by clearing its output.
            dispatch(command);
            // An abort outranks what the handler reported: the error becomes kErrorAborted and the
            // message is emptied, so no failure text is shown for something that was stopped on
            // purpose.
            if (command->isAborting()) {
                command->setError(kErrorAborted);
                command->setErrorMessage(QString());
                break;
            }
            if (pass == 0 && aliveBefore && command->error() != 0 && command->error() != kErrorUnknownCommand
                && !m_connection->alive()) {
                TBVLog("COMMAND RETRY");
                command->reset();
                m_connection->clearLastError();
                continue;
            }
            break;
        }
    }
    // Flag changes are passed on after a success only; after a failure they are left in the
    // connection. An abort gets no message, and a handler's own message is not overwritten by the
    // connection's last error.
    const int error = command->error();
    if (error == 0)
        processMessageFlagsNotification();
    else if (error != kErrorAborted && !m_connection->lastError().empty()) {
        m_lastErrorMessage = qstr(m_connection->lastError());
        if (command->errorMessage().isEmpty())
            command->setErrorMessage(m_lastErrorMessage);
    }
    // Set once error and message are final, so that whoever waits for completion finds both.
    command->setCompleted(true);
    {
        std::lock_guard lock(m_lock);
        m_currentCommand = nullptr;
    }
    return error;
}

// Chooses the handler by name; "open" and "close" are dealt with in executeCommand and do not get
// here. An unknown name sets kErrorUnknownCommand, which executeCommand does not retry.
void CClientSession::dispatch(const TaskCommandRef &command)
{
    const QString name = command->command();
    if (name == kCommandList || name == kCommandListSubscribed)
        cmdList(command, name == kCommandListSubscribed);
    else if (name == QLatin1String("status"))
        cmdStatus(command);
    else if (name == kCommandGetUIDs)
        cmdGetUIDs(command);
    else if (name == QLatin1String("getaheader"))
        cmdGetAHeader(command);
    else if (name == kCommandHeaders)
        cmdHeaders(command);
    else if (name == kCommandAddFlags || name == kCommandRemoveFlags)
        cmdFlags(command, name == kCommandAddFlags);
    else if (name == kCommandAppend)
        cmdAppend(command);
    else if (name == kCommandCreateFolder || name == kCommandRenameFolder
             || name == kCommandDeleteFolder || name == kCommandSubscribe
             || name == kCommandUnsubscribe)
        cmdFolder(command);
    else if (name == kCommandCopyMessages || name == kCommandMoveMessages)
        cmdCopy(command, name == kCommandMoveMessages);
    else if (name == kCommandDeleteMessages)
        cmdDeleteMessages(command);
    else if (name == kCommandExpunge)
        cmdExpunge(command);
    else if (name == kCommandGetNamespaces)
        cmdNamespaces(command);
    else
        command->setError(kErrorUnknownCommand);
}

// Passes the flag changes reported for the selected mailbox to the sink. They are taken from the
// connection before sink and path are checked, so changes that cannot be delivered are dropped and
// do not pile up.
void CClientSession::processMessageFlagsNotification()
{
    if (!m_connection->hasFlagChanges())
        return;
    const QString path = selectedMailbox();
    std::vector<MailFlagChange> changes = m_connection->takeFlagChanges();
    if (!m_flagSink || path.isEmpty() || changes.empty())
        return;
    // During executeHeaders the changes are stored with their path and mask, since another mailbox
    // may be selected by the time they are delivered.
    if (m_typedHeaders) {
        std::lock_guard lock(m_lock);
        m_heldFlagChanges.push_back({path, std::move(changes), m_connection->flagsMask()});
        return;
    }
    // Older changes first: for the same message the later state has to win.
    deliverHeldFlagChanges();
    m_flagSink(path, changes, m_connection->flagsMask());
}

// The list is swapped out under the lock and delivered without it, so the sink does not run with
// m_lock held. The sink is not tested here because changes are held only when there is one.
void CClientSession::deliverHeldFlagChanges()
{
    std::vector<HeldFlagChanges> held;
    {
        std::lock_guard lock(m_lock);
        held.swap(m_heldFlagChanges);
    }
    for (const HeldFlagChanges &h : held)
        m_flagSink(h.path, h.changes, h.mask);
}

// Names are returned in the server's own form together with the delimiter, which a caller needs to
// turn them into paths. The empty list set first means that a failed command still has a mailbox
// list in its response.
void CClientSession::cmdList(const TaskCommandRef &command, bool subscribed)
{
    setResponseValue(command.get(), kKeyMailboxes, QVariantList());
    setCommandStatus(command.get(), subscribed ? L("subscribedFolderListStatus", "looking for folders...")
                                  : L("FolderListStatus", "looking for folders..."));
    const QString path = command->parameters().value(kKeyMailbox).toString();
    QByteArray pattern = serverMailboxName(path);
    if (pattern.isEmpty())
        pattern = "*";
    std::vector<MailListEntry> entries;
    if (!m_connection->list(pattern.toStdString(), subscribed, entries)) {
        fail(command, kErrorNoStream);
        return;
    }
    QVariantList list;
    for (const MailListEntry &e : entries)
        list << QVariantMap{{kKeyName, qstr(e.name)},
                            {kKeyDelimiter, e.delimiter ? QString(QChar(e.delimiter)) : QString()},
                            {QStringLiteral("attributes"), qlonglong(e.attributes)},
                            {kKeyNoSelect, e.noSelect},
                            {kKeySpecialUse, qstr(e.specialUse)}};
    setResponseValue(command.get(), kKeyMailboxes, list);
}

void CClientSession::cmdStatus(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    unsigned long messages = 0, recent = 0;
    const QByteArray name = serverMailboxName(p.value(kKeyMailbox).toString());
    if (!m_connection->status(name.toStdString(), p.value(kKeyFlags).toLongLong(), messages, recent))
        fail(command, kErrorNoStream);
    else
        TBVLog("mm_status %s (%lu, %lu)", name.constData(), messages, recent);
}

// For POP3 the uids come from the stream that is already open; for IMAP the mailbox is opened
// first. A caller that sends what it knew last time may get the short "unchanged" answer instead
// of a list.
void CClientSession::cmdGetUIDs(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    if (m_connection->isPop()) {
        cmdGetPopUIDs(command);
        return;
    }
    if (!openMailbox(command, p.value(kKeyMailbox).toString())) {
        fail(command, kErrorNoStream);
        return;
    }
    // The earlier state is passed on only if the caller gave a mod-sequence; the other two values
    // count as 0 when absent. Without it the list is fetched in any case.
    std::optional<MailboxCheck> known;
    if (p.contains(kKeyKnownModSeq))
        known = MailboxCheck{p.value(kKeyKnownValidity).toULongLong(), p.value(kKeyKnownModSeq).toULongLong(),
                             p.value(kKeyKnownCount).toULongLong()};
    MailUidList list;
    if (!m_connection->getUids(p.value(kKeyFirstUID).toULongLong(), list, known ? &*known : nullptr)) {
        fail(command, kErrorNoStream);
        return;
    }
    // This response has no uid list, so a caller has to look at kKeyUnchanged before it reads
    // kKeyUIDs.
    if (list.unchanged) {
        command->setResponse({{kKeyUIDValidity, qulonglong(list.validity)},
                              {kKeyMessageCount, qulonglong(list.messageCount)},
                              {kKeyHighestModSeq, qulonglong(list.highestModseq)},
                              {kKeyUnchanged, true}});
        return;
    }
    // Zero-terminated; an empty folder's list is only the terminator (and its vector may hold no
    // storage at all, so nothing is copied from it).
    QByteArray uids(int((list.uids.size() + 1) * sizeof(uint32_t)), '\0');
    // For uids 5 and 9 the buffer is (2 + 1) * 4 = 12 bytes: 8 are copied, in the machine's byte
    // order, and the last 4 stay zero as the terminator. kKeyUIDCount does not count the
    // terminator.
    if (!list.uids.empty())
        memcpy(uids.data(), list.uids.data(), list.uids.size() * sizeof(uint32_t));
    command->setResponse({{kKeyUIDValidity, qulonglong(list.validity)},
                          {kKeyUIDCount, qulonglong(list.uids.size())},
                          {kKeyMessageCount, qulonglong(list.messageCount)},
                          {kKeyNewMessageCount, qulonglong(list.newCount)},
                          {kKeyLastUID, qulonglong(list.lastUid)},
                          {kKeyHighestModSeq, qulonglong(list.highestModseq)},
                          {kKeyUIDs, uids}});
}

// POP3: the UIDL list of the open stream, "nbruids" strings each ended by a zero byte, the k-th
// for message k (empty: no UID).
void CClientSession::cmdGetPopUIDs(const TaskCommandRef &command)
{
    std::vector<std::string> uids;
    // The stream is not opened here: unless an earlier command did that, the answer is
    // kErrorNoStream.
    if (!m_connection->isOpen() || !m_connection->popUids(uids)) {
        fail(command, kErrorNoStream);
        return;
    }
    QByteArray packed;
    for (const std::string &uid : uids) {
        // An empty uid still adds its zero byte, which keeps the numbering: "a1", "", "b2" is
        // packed as a1, 0, 0, b2, 0 and message 3 is still the third string.
        packed.append(uid.data(), qsizetype(uid.size()));
        packed.append('\0');
    }
    command->setResponse({{QStringLiteral("nbruids"), qulonglong(uids.size())}, {QStringLiteral("uids"), packed}});
}

namespace {

// Builds the response form of the headers. When a message has both dates, internalDateFirst
// decides whether the server's arrival time or the header's own date becomes "receivedDate"; when
// it has one, that one is used, and with neither the key is missing.
QVariantList headerList(const std::vector<MailHeader> &headers, bool internalDateFirst)
{
    QVariantList list;
    for (const MailHeader &h : headers) {
        QVariantMap d{{QStringLiteral("messageID"), qstr(h.fields.messageID)},
                      {QStringLiteral("inReplyTo"), qstr(h.fields.inReplyTo)},
                      {QStringLiteral("sender"), qstr(h.fields.sender)},
                      {QStringLiteral("to"), qstr(h.fields.to)},
                      {QStringLiteral("cc"), qstr(h.fields.cc)},
                      {QStringLiteral("replyTo"), qstr(h.fields.replyTo)},
                      {QStringLiteral("subject"), qstr(h.fields.subject)},
                      {QStringLiteral("subjectForSorting"), qstr(h.fields.subjectForSorting)},
                      {QStringLiteral("id"), qulonglong(h.msgno)},
                      {kKeyUID, qulonglong(h.uid)},
                      {QStringLiteral("size"), qulonglong(h.size)},
                      {kKeyFlags, qlonglong(h.flags)}};
        if (h.fields.sentDate)
            d.insert(QStringLiteral("sentDate"), dateValue(h.fields.sentDate));
        if (h.fields.receivedDate && !(internalDateFirst && h.internalDate))
            d.insert(QStringLiteral("receivedDate"), dateValue(h.fields.receivedDate));
        else if (h.internalDate)
            d.insert(QStringLiteral("receivedDate"), dateValue(h.internalDate));
        list << d;
    }
    return list;
}

// The typed counterpart of headerList. The header's own received date comes first and the server's
// arrival time stands in for it; a date that is missing on both sides stays invalid. Uid and size
// are narrowed to 32 bits, the range IMAP gives a uid.
MessageHeaders headerRecord(const MailHeader &h)
{
    MessageHeaders r;
    r.messageID = qstr(h.fields.messageID);
    r.inReplyTo = qstr(h.fields.inReplyTo);
    r.sender = qstr(h.fields.sender);
    r.subject = qstr(h.fields.subject);
    r.to = qstr(h.fields.to);
    r.cc = qstr(h.fields.cc);
    r.replyTo = qstr(h.fields.replyTo);
    if (h.fields.sentDate)
        r.dateSent = QDateTime::fromSecsSinceEpoch(*h.fields.sentDate, Qt::UTC);
    if (const auto received = h.fields.receivedDate ? h.fields.receivedDate : h.internalDate)
        r.dateReceived = QDateTime::fromSecsSinceEpoch(*received, Qt::UTC);
    r.remoteID = quint32(h.uid);
    r.size = quint32(h.size);
    r.flags = quint64(h.flags);
    r.structureCut = h.structureCut;
    return r;
}

// The lookahead of a typed header fetch: the next uids' headers come in the same request.
constexpr long kTypedHeaderLookahead = 1000;

} // namespace

// Runs a header command whose uids and results bypass the variant maps. Both pointers are set just
// for the duration of the call: they tell cmdHeaders to take its typed branch and
// processMessageFlagsNotification to hold changes back. On an error "out" may hold the records
// fetched so far.
int CClientSession::executeHeaders(const TaskCommandRef &command, const std::vector<quint32> &uids,
                                   std::vector<MessageHeaders> &out)
{
    m_typedHeaderUids = &uids;
    m_typedHeaders = &out;
    const int error = executeCommand(command);
    m_typedHeaderUids = nullptr;
    m_typedHeaders = nullptr;
    return error;
}

void CClientSession::cmdHeaders(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    if (!openMailbox(command, p.value(kKeyMailbox).toString())) {
        fail(command, kErrorNoStream);
        return;
    }
    // The typed branch fetches by uid, one call per uid. A uid that yields no header adds no
    // record, so the output can be shorter than the uid list and must be matched by remoteID, not
    // by position.
    if (m_typedHeaders) {
        m_typedHeaders->clear(); // a retry starts again
        m_typedHeaders->reserve(m_typedHeaderUids->size());
        std::vector<MailHeader> one;
        const size_t count = m_typedHeaderUids->size();
        // Start values for a running minimum and maximum of the message numbers. If no header
        // arrives, last stays 0 and the release below is skipped; this also covers an empty uid
        // list, for which count - 1 would wrap around.
        unsigned long first = ULONG_MAX, last = 0;
        for (size_t i = 0; i < count && !command->isAborting(); ++i) {
            // The uids still to come, capped at kTypedHeaderLookahead. For 2500 uids the first
            // call looks ahead 1000, the one at index 2000 looks ahead 499, and the last one 0.
            const long lookahead = long(std::min<size_t>(count - i - 1, kTypedHeaderLookahead));
            if (!m_connection->oneHeader(0, (*m_typedHeaderUids)[i], one, lookahead)) {
                fail(command, kErrorNoStream);
                return;
            }
            for (const MailHeader &h : one) {
                first = std::min(first, h.msgno);
                last = std::max(last, h.msgno);
                m_typedHeaders->push_back(headerRecord(h));
            }
        }
        // The records hold all that is wanted: a first synchronisation would otherwise keep every
        // message's envelope in memory until the stream closes. Beyond the last message asked, the
        // library fetched ahead at most the lookahead of the list's first request.
        if (last)
            m_connection->releaseMessageData(first, last + std::min<size_t>(count - 1, kTypedHeaderLookahead));
        return;
    }
    std::vector<MailHeader> headers;
    // The plain form takes a start by index or by uid, with 0 for the one not given, and reports
    // the position reached as the command's value.
    const bool ok = m_connection->headers(p.value(QStringLiteral("index")).toULongLong(),
                                          p.value(kKeyUID).toULongLong(), headers,
                                          [&](size_t position) {
                                              setCommandValue(command.get(), double(position));
                                          });
    if (!ok) {
        fail(command, kErrorNoStream);
        return;
    }
    setResponseValue(command.get(), kKeyHeaders, headerList(headers, false));
}

void CClientSession::cmdGetAHeader(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    if (!openMailbox(command, p.value(kKeyMailbox).toString())) {
        fail(command, kErrorNoStream);
        return;
    }
    std::vector<MailHeader> headers;
    if (!m_connection->oneHeader(p.value(QStringLiteral("index")).toULongLong(),
                                 p.value(kKeyUID).toULongLong(), headers)) {
        fail(command, kErrorNoStream);
        return;
    }
    // The server's arrival time is what this caller wants as the received date.
    setResponseValue(command.get(), kKeyHeaders, headerList(headers, true));
}


// Adds or removes flags for a list of uids or for a single one. Three failures are kept apart:
// message unknown, connection lost, and change refused by the server.
void CClientSession::cmdFlags(const TaskCommandRef &command, bool add)
{
    const QVariantMap p = command->parameters();
    if (!openMailbox(command, p.value(kKeyMailbox).toString())) {
        fail(command, kErrorNoStream);
        return;
    }
    // A positive result with an error text is taken below as a refused change, so a text left over
    // from opening the mailbox has to go first.
    m_connection->clearLastError();
    int result = 0;
    if (p.contains(kKeyRemoteIDs)) {
        // Several messages with the same change: one UID STORE, and the uids it did not find said.
        std::vector<unsigned long> uids, missing;
        for (const QVariant &uid : p.value(kKeyRemoteIDs).toList())
            uids.push_back(uid.toULongLong());
        result = m_connection->changeFlags(uids, p.value(kKeyFlags).toLongLong(), add, missing);
        QVariantList unknown;
        for (unsigned long uid : missing)
            unknown << qulonglong(uid);
        // Set before the result is judged, so the uids that were not found are reported even if
        // the command fails.
        setResponseValue(command.get(), kKeyUnknownUIDs, unknown);
    } else {
        result = m_connection->changeFlags(p.value(kKeyMessageUID).toULongLong(), p.value(kKeyFlags).toLongLong(), add);
    }
    // Negative means that the message is not there, zero that the stream failed. A positive result
    // means that the exchange took place, yet the server may have said no, which shows only in the
    // last error.
    if (result < 0)
        fail(command, kErrorUnknownMessage);
    else if (result == 0)
        fail(command, kErrorNoStream);
    else if (!m_connection->lastError().empty()) {
        fail(command, kErrorFlags); // a refused STORE leaves the connection as it was
        command->setErrorMessage(QString::fromStdString(m_connection->lastError()));
    }
}

// Stores a message given as text, as bytes or as a file name; the first of these present is used.
// The mailbox is passed along with the append, so openMailbox is not called.
void CClientSession::cmdAppend(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    QByteArray message;
    if (p.contains(QStringLiteral("messageAsRFC822Text")))
        message = p.value(QStringLiteral("messageAsRFC822Text")).toString().toUtf8();
    else if (p.contains(QStringLiteral("messageAsRFC822Data")))
        message = p.value(QStringLiteral("messageAsRFC822Data")).toByteArray();
    else if (p.contains(QStringLiteral("messageAsRFC822File"))) {
        QFile file(p.value(QStringLiteral("messageAsRFC822File")).toString());
        if (file.open(QIODevice::ReadOnly))
            message = file.readAll();
    }
    // A file that cannot be read ends here too, since it leaves the message empty.
    if (message.isEmpty()) {
        fail(command, kErrorAppendFailed);
        return;
    }
    const QByteArray name = serverMailboxName(p.value(kKeyMailbox).toString());
    // Lets connectionWriteProgress count bytes for the upload alone; it is cleared before the
    // search for the copy, whose traffic is no progress.
    m_writeProgress = true;
    unsigned long newUid = 0;
    const bool ok = m_connection->append(name.toStdString(), message.toStdString(),
                                         p.value(kKeyFlags).toLongLong(), newUid);
    m_writeProgress = false;
    if (!ok) {
        TBVLog("Cannot open the mail stream for mailbox '%s'!", name.constData());
        fail(command, kErrorAppendFailed);
        return;
    }
    // Without UIDPLUS the server does not say which uid it gave: the copy is found by its
    // Message-ID, so that the next save of a draft can replace it.
    if (!newUid)
        newUid = m_connection->findByMessageId(name.toStdString(), messageIdOf(message));
    // The append has succeeded even when no uid was found. The response then lacks
    // kKeyNewRemoteID, so callers must not take its absence for a failure.
    if (newUid)
        command->setResponse({{kKeyNewRemoteID, qlonglong(newUid)}});
}

// Creates, renames, deletes, subscribes or unsubscribes a folder. On create, rename and delete, a
// failure with the connection still up gets the folder command's own code, while a lost connection
// gives kErrorNoStream.
void CClientSession::cmdFolder(const TaskCommandRef &command)
{
    const QString name = command->command();
    const QVariantMap p = command->parameters();
    const char d = m_connection->delimiter();
    const std::string mailbox = cclientMailboxFromPath(p.value(kKeyMailbox).toString(), d).toStdString();
    if (mailbox.empty()) {
        fail(command, kErrorEmptyPath);
        return;
    }
    if (name == kCommandCreateFolder) {
        if (!m_connection->createMailbox(mailbox))
            fail(command, m_connection->alive() ? kErrorCreateFolder : kErrorNoStream);
    } else if (name == kCommandRenameFolder) {
        // An empty new name is not sent to the server; it fails like a refused rename.
        const std::string to = cclientMailboxFromPath(p.value(kKeyNewName).toString(), d).toStdString();
        if (to.empty() || !m_connection->renameMailbox(mailbox, to))
            fail(command, m_connection->alive() ? kErrorRenameFolder : kErrorNoStream);
    } else if (name == kCommandDeleteFolder) {
        if (!m_connection->deleteMailbox(mailbox))
            fail(command, m_connection->alive() ? kErrorDeleteFolder : kErrorNoStream);
    } else {
        // kKeyAction, when given, outranks the command's name: a "subscribe" command with the
        // action "unsubscribe" unsubscribes.
        const QString action = p.value(kKeyAction, name).toString();
        if (action != kCommandSubscribe && action != kCommandUnsubscribe) {
            fail(command, kErrorEmptyPath);
            return;
        }
        const bool on = action == kCommandSubscribe;
        if (!m_connection->subscribe(mailbox, on))
            fail(command, on ? kErrorSubscribe : kErrorUnsubscribe);
    }
}

// Copies or moves messages and reports, as far as the server tells, which new uid each one got.
// The response is filled in before the error is set, because part of the messages may have gone
// before a failure.
void CClientSession::cmdCopy(const TaskCommandRef &command, bool move)
{
    const QVariantMap p = command->parameters();
    if (!openMailbox(command, p.value(kKeyMailbox).toString())) {
        fail(command, kErrorNoStream);
        return;
    }
    const std::vector<unsigned long> uids = uidsOf(p.value(kKeyRemoteIDs));
    const QByteArray destination = cclientMailboxFromPath(p.value(kKeyDestMailbox).toString(),
                                                          m_connection->delimiter());
    std::vector<unsigned long> went;
    std::map<unsigned long, unsigned long> uidMap;
    // Cleared after the mailbox was opened, so that the message reported on a failure belongs to
    // the copy.
    m_connection->clearLastError();
    const bool ok = m_connection->copy(uids, destination.toStdString(), move, went, uidMap);
    QVariantMap map;
    // The keys are the old uids as strings, since a QVariantMap has string keys: uid 12 copied to
    // uid 40 is "12" with the value 40.
    for (const auto &[from, to] : uidMap)
        map.insert(QString::number(from), qlonglong(to));
    QVariantMap response;
    // Also empty when the server tells copied uids: then none of them was there any more. Kept on
    // a failure too: the sets before it went.
    if (!map.isEmpty() || m_connection->reportsCopiedUids())
        response.insert(QStringLiteral("newRemoteIDMap"), map);
    // For a move the uids that really went are listed, so the caller removes just those on its
    // side after a partial failure.
    if (move) {
        QVariantList moved;
        for (unsigned long uid : went)
            moved << qlonglong(uid);
        response.insert(kKeyRemoteIDs, moved);
    }
    command->setResponse(response);
    if (!ok) {
        fail(command, move ? kErrorNoStream : kErrorCopy);
        command->setErrorMessage(QString::fromStdString(m_connection->lastError())); // the server's words
    }
}

// Marks messages deleted and, if asked, removes them for good. cmdExpunge comes through here as
// well for IMAP; its command name is enough to ask for the removal.
void CClientSession::cmdDeleteMessages(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    if (!openMailbox(command, p.value(kKeyMailbox).toString())) {
        fail(command, kErrorNoStream);
        return;
    }
    const bool expunge = command->command() == kCommandExpunge || p.value(kKeyExpunge).toBool();
    // Changes heard so far are delivered before the messages they may concern are gone.
    if (expunge)
        processMessageFlagsNotification();
    const std::vector<unsigned long> uids = uidsOf(p.value(kKeyRemoteIDs));
    bool leftMarked = false;
    if (!m_connection->deleteMessages(uids, expunge, &leftMarked)) {
        fail(command, kErrorNoStream);
        return;
    }
    // The server could not remove just these messages, so they remain, marked deleted. The number
    // is that of the uids asked for, not a count from the server.
    if (leftMarked)
        setResponseValue(command.get(), kKeyLeftMarkedDeleted, qlonglong(uids.size()));
}

void CClientSession::cmdExpunge(const TaskCommandRef &command)
{
    if (!m_connection->isPop()) {
        // On IMAP a plain EXPUNGE would also remove what another client only marked deleted: only the
        // messages named go, as in a deletion (UID EXPUNGE; without UIDPLUS they stay marked).
        if (uidsOf(command->parameters().value(kKeyRemoteIDs)).empty())
            fail(command, kErrorMissingParameter);
        else
            cmdDeleteMessages(command);
        return;
    }
    // For POP3 the whole stream is expunged and a uid list in the parameters is not looked at.
    if (!openMailbox(command, command->parameters().value(kKeyMailbox).toString())) {
        fail(command, kErrorNoStream);
        return;
    }
    processMessageFlagsNotification();
    if (!m_connection->expunge())
        fail(command, kErrorNoStream);
}

// An empty group of namespaces is returned as a null entry instead of being left out, so the
// position still tells the group: a filled, an empty and a filled group give list, null, list.
void CClientSession::cmdNamespaces(const TaskCommandRef &command)
{
    std::vector<std::vector<MailNamespace>> spaces;
    if (!m_connection->namespaces(spaces)) {
        fail(command, kErrorNoStream);
        return;
    }
    QVariantList result;
    for (const auto &list : spaces) {
        if (list.empty()) {
            result << QVariant();
            continue;
        }
        QVariantList entries;
        for (const MailNamespace &ns : list)
            entries << QVariantMap{{kKeyName, qstr(ns.name)},
                                   {kKeyDelimiter, ns.delimiter ? QString(QChar(ns.delimiter)) : QString()}};
        result << QVariant(entries);
    }
    setResponseValue(command.get(), kKeyNamespaces, result);
}

// Runs sub on the executor as a part of parent. The parent knows its subcommand only while that
// runs, and takes over its error and message, or kErrorAborted when it is itself being aborted.
// After a success the parent's error is not touched. Without an executor kErrorNotRunning is
// returned and neither command is changed, so the caller has to look at the return value.
int runSubCommand(CClientSession *executor, const TaskCommandRef &parent, const TaskCommandRef &sub,
                  const SubCommandRun &execute)
{
    if (!executor)
        return kErrorNotRunning;
    sub->setPriority(parent->priority());
    parent->setSubCommand(sub);
    const int error = execute(*executor, sub);
    parent->setSubCommand(nullptr);
    if (error != 0) {
        parent->setError(parent->isAborting() ? kErrorAborted : error);
        parent->setErrorMessage(parent->isAborting() ? QString() : sub->errorMessage());
    }
    return error;
}

// Builds the subcommand from a name and parameters and runs it through executeCommand. The
// response is handed over after a failure too, as it may hold partial results such as the uids a
// move got through.
int runSubCommand(CClientSession *executor, const TaskCommandRef &parent, QLatin1String name,
                  const QVariantMap &parameters, QVariantMap *response)
{
    TaskCommandRef sub = TaskCommand::createWithCommand(name, parameters);
    const int error = runSubCommand(executor, parent, sub, [](CClientSession &session, const TaskCommandRef &command) {
        return session.executeCommand(command);
    });
    if (response)
        *response = sub->response();
    return error;
}

} // namespace tbv::sessions
