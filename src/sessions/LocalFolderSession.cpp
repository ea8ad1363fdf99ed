/*
 * Serves an account whose mailboxes are directories below one root and whose messages are .eml or
 * .emlx files in them, and keeps the database rows in step with the disk. Commands go through
 * pushCommand to dispatchCommand, which picks the handler; flag changes are made at once in the
 * caller's thread. A handler turns a mailbox path into a directory, the directory into a URL, and
 * finds the mailbox row by that URL. Message rows and files are matched by file name. Where a
 * command writes both a file and its row, a failed commit makes it undo the file's part itself.
 */
#include "sessions/LocalFolderSession.h"

#include "sessions/DatabaseSessionStore.h"

#include "cclient-ext/CClientConversions.h"
#include "cclient-ext/Conversions.h"
#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/MessageRepresentation.h"
#include "core/ModelNotifications.h"
#include "core/SessionCommands.h"
#include "database/SQLMessage.h"
#include "models/TagsManager.h"
#include "platform/Localized.h"
#include "platform/UrlString.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace tbv::sessions {

namespace {

// A header block larger than this is not a message header.
constexpr qint64 kMaxHeaderBytes = 4 * 1024 * 1024;

// A mailbox path without the slashes before and after it.
QString withoutOuterSlashes(const QString &path)
{
    QString relative = path;
    while (relative.startsWith(u'/'))
        relative.remove(0, 1);
    while (relative.endsWith(u'/'))
        relative.chop(1);
    return relative;
}

// Whether the store has a mailbox row for the URL.
bool mailboxRowExists(SessionStore *store, const QString &url)
{
    // A null store (one that did not open) and an empty URL (URLForMailbox gives one for a
    // directory outside the root) both count as having no row, so callers may pass either on
    // unchecked.
    return store && !url.isEmpty() && store->mailboxForURL(url).has_value();
}

// Completes a folder command with `error` and the reason when the path cannot name a folder.
bool refuseMailboxPath(const TaskCommandRef &command, const QString &path, int error)
{
    // An empty path passes here, because mailboxPathProblem reports nothing for it. Callers still
    // have to test directoryForMailboxPath for an empty result before they use the folder.
    const QString problem = LocalFolderSession::mailboxPathProblem(path);
    if (problem.isEmpty())
        return false;
    command->setError(error);
    command->setErrorMessage(problem);
    return true;
}

// Registers a task with this label for the command and returns the same command, so that the call
// can wrap the argument of pushCommand. The task is therefore known to the task manager before the
// command is queued.
TaskCommandRef withTask(TaskCommandRef command, const QString &label)
{
    TaskManager::defaultTaskManager().addTask(Task::TaskInfoForLabel(label, command));
    return command;
}

// True when path lies inside root (or is root, with allowRoot) once links and "." / ".." are
// resolved as far as the path exists.
bool confinedTo(const QString &root, const QString &path, bool allowRoot)
{
    // canonicalFilePath is empty for a path that does not exist, so a missing root confines
    // nothing and every path is refused. That is why directoryForMailboxPath makes the root before
    // it asks.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty() || path.isEmpty())
        return false;
    QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Resolve the longest existing prefix; the rest (not yet made) is taken as written.
    QString existing = clean, rest;
    // Moves one trailing component at a time from existing to rest. With /r present and /r/a/b
    // asked for, the first pass leaves existing "/r/a" and rest "/b", the second "/r" and "/a/b";
    // the resolved root plus rest is then compared. Links can sit only in the part that exists, so
    // only that part needs resolving.
    while (!QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(u'/');
        // The search has come up to the file system's root without meeting a directory that
        // exists, so there is nothing to resolve and the path is refused.
        if (slash <= 0)
            return false;
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath() + rest;
    if (rest.contains(QLatin1String("/../")) || rest.endsWith(QLatin1String("/..")))
        return false;
    if (resolved == canonicalRoot)
        return allowRoot;
    // The slash is part of the comparison so that a sibling with a longer name stays out: with the
    // root /r/Local, the path /r/Local2/a begins with the root's text but not with "/r/Local/".
    return resolved.startsWith(canonicalRoot + u'/');
}

// The header block of a message file (an .emlx file starts with its byte count on a line).
QByteArray readHeaderBlock(const QString &path, qint64 *fileSize)
{
    QFile file(path);
    *fileSize = 0;
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    *fileSize = file.size();
    QByteArray header;
    bool first = true;
    // The limit is tested between reads, so the block can exceed it by up to one read of 64 KiB. A
    // longer line arrives in pieces that the append joins again. Reading stops at the first blank
    // line, so the body of a large message is not loaded; fileSize still reports the whole file.
    while (!file.atEnd() && header.size() < kMaxHeaderBytes) {
        QByteArray line = file.readLine(64 * 1024);
        if (first) {
            first = false;
            static const QRegularExpression count(QStringLiteral("^\\s*\\d+\\s*$"));
            // The first line is dropped only when it is digits alone in an .emlx file. An .emlx
            // file that starts straight with a header field keeps that field, and so does every
            // .eml file.
            if (path.endsWith(QLatin1String(".emlx"), Qt::CaseInsensitive) && count.match(QString::fromLatin1(line)).hasMatch())
                continue;
        }
        if (line == "\r\n" || line == "\n")
            break;
        header += line;
    }
    return header;
}

// The has-attachment flag of a message from its header's Content-Type.
quint64 attachmentFlagOfHeader(const QByteArray &header)
{
    // Unfolded Content-Type value.
    static const QRegularExpression contentType(QStringLiteral("(?:^|\\n)content-type:[ \\t]*((?:[^\\r\\n]|\\r?\\n[ \\t])*)"),
                                                QRegularExpression::CaseInsensitiveOption);
    // Latin-1 maps each byte to one character, so no header byte can make the decoding fail. The
    // pattern must start at a line start, which keeps a field such as "X-Content-Type" out, and a
    // line break followed by a blank stays in the value. From "Content-Type: multipart/mixed;"
    // with a folded boundary below it, mediaType takes "multipart" and "mixed".
    const QRegularExpressionMatch m = contentType.match(QString::fromLatin1(header));
    if (!m.hasMatch())
        return 0;
    // "type/subtype", then parameters or comments.
    static const QRegularExpression mediaType(QStringLiteral("^\\s*([^/\\s;(]+)\\s*/\\s*([^\\s;(]+)"));
    const QRegularExpressionMatch type = mediaType.match(m.captured(1));
    if (!type.hasMatch())
        return 0;
    return attachmentFlagForStructure(type.captured(1).toStdString(), type.captured(2).toStdString());
}

// A file name of the folder (no separator, not "." or ".."), for names stored in rows.
bool plainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QChar(0));
}

// Writes data to a hidden file of the folder, flushes it to disk and renames it to a free
// "message-..." name: a failed write leaves no file a scan would import. The new name, or empty.
QString writeMessageFile(const QString &directory, const QByteArray &data, const QString &copyFrom)
{
    // The random number is padded to three digits: second 1700000000 and number 7 give
    // "message-1700000000007.f.eml", and "message-1700000000007-1.f.eml" if that exists. The
    // "message-" start matters beyond this function: addRowsForFiles and storeWrittenFile rename
    // files that have it after their row's id. Only the literal takes the arguments, so a "%1" in
    // the directory's own name is left alone.
    const QString base = directory + QStringLiteral("/message-%1%2")
                                         .arg(QDateTime::currentSecsSinceEpoch())
                                         .arg(QRandomGenerator::global()->bounded(1000), 3, 10, QChar(u'0'));
    QString target = base + QStringLiteral(".f.eml");
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = base + QStringLiteral("-%1.f.eml").arg(n);
    // The name starts with a dot and ends in ".part", so isMessageFileName refuses it while it is
    // being written. It lies in the target's own directory, so the final step is a rename within
    // one folder and not a copy.
    const QString hidden = directory + QStringLiteral("/.") + QFileInfo(target).fileName() + QStringLiteral(".part");
    QFile out(hidden);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    bool ok = true;
    // A null copyFrom selects the bytes in data; otherwise data is ignored and the named file is
    // copied, as copyMessage does by passing an empty array.
    if (!copyFrom.isNull()) {
        QFile in(copyFrom);
        ok = in.open(QIODevice::ReadOnly);
        while (ok && !in.atEnd()) {
            const QByteArray chunk = in.read(1 << 20);
            // An empty read is accepted only at the end of the input. Without this a read error
            // would keep the loop turning, as atEnd would stay false and nothing would be written.
            ok = !chunk.isEmpty() || in.atEnd();
            ok = ok && out.write(chunk) == chunk.size();
        }
        ok = ok && in.error() == QFileDevice::NoError;
    } else {
        ok = out.write(data) == data.size();
    }
    // flush hands Qt's own buffer to the system and fsync puts it on disk. Both come before the
    // rename, so the final name does not appear for contents that a crash could still lose.
    ok = ok && out.flush() && ::fsync(out.handle()) == 0;
    out.close();
    // The error state is read after close, which can itself report a failed write. QFile::rename
    // does not overwrite, so a target that someone made since the name was chosen makes this fail,
    // and the hidden file is removed below.
    ok = ok && out.error() == QFileDevice::NoError && QFile::rename(hidden, target);
    if (!ok) {
        QFile::remove(hidden);
        return QString();
    }
    return target;
}

// A message file as a folder scan counts it.
bool isListedMessageFile(const QFileInfo &file)
{
    // isFile follows links and is true for a link to a file, so links need their own test. The
    // same test is made again in removeRowsWithoutFiles, so that the listing and the later check
    // agree on what counts as a message.
    return LocalFolderSession::isMessageFileName(file.fileName()) && file.isFile() && !file.isSymLink();
}

// The names a row's file may have, in the order a scan pairs them: the stored name, else the row
// id's ".f.eml"; then its ".eml".
std::pair<QString, QString> pairedFileNames(const StoredMessage &row)
{
    const QString id = QString::number(row.id);
    // Row 42 without a stored name gives "42.f.eml" and "42.eml"; with the stored name "a.eml" it
    // gives "a.eml" and "42.eml", and "42.f.eml" is then not looked for.
    return {row.fileName.isEmpty() ? id + QStringLiteral(".f.eml") : row.fileName, id + QStringLiteral(".eml")};
}

} // namespace

LocalFolderSession::LocalFolderSession(std::shared_ptr<SessionAccount> account, Services services,
                                       bool startScheduledWork, bool startWorker)
    : AccountSession(std::move(account), startScheduledWork), m_services(std::move(services))
{
    if (!m_services.store)
        m_services.store = [] { return std::make_shared<DatabaseSessionStore>(); };
    // Without a cache service, or when it gives no folder for the account's URL, m_rootDirectory
    // stays empty. directoryForMailboxPath and URLForMailbox then return empty strings, and
    // commands that need a folder set an error or do nothing. The path is cleaned here because
    // later code compares it as text with other cleaned paths.
    if (m_services.cache) {
        const QString folder = m_services.cache->cacheFolderPathForMailbox(this->account()->urlString());
        if (!folder.isEmpty())
            m_rootDirectory = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    }
    if (startWorker)
        setNumberOfSessionThreads(1);
}

LocalFolderSession::~LocalFolderSession()
{
    // This has to run in this class's destructor, while its members and overrides still exist. In
    // the base destructor a command still at work would find m_services and the handlers already
    // gone.
    terminateForDestruction();
}

std::shared_ptr<SessionStore> LocalFolderSession::openStore() const
{
    // Asks the factory on each call, and the default factory makes a new store object each time.
    // Null means that there was no store or that it did not open, so each caller has to test the
    // result, and it must hold the pointer for as long as it uses the store or a transaction on
    // it.
    std::shared_ptr<SessionStore> store = m_services.store();
    return store && store->open() ? store : nullptr;
}

// --- constructors (any thread) ---

TaskCommandRef LocalFolderSession::updateMailboxes(TaskCompletion completion, const QVariant &context)
{
    return pushCommand(newCommand(kCommandUpdateMailboxes, {}, std::move(completion), context),
                       kPriorityUpdateMailboxes, false);
}

// The unnamed flag has no effect here: commandUpdateMessages lists the whole folder on each run,
// so there is no shorter kind of update to choose.
TaskCommandRef LocalFolderSession::updateMessages(const QString &mailbox, bool, TaskCompletion completion,
                                                    const QVariant &context)
{
    return pushCommand(withTask(newCommand(kCommandUpdateMessages, {{kKeyMailbox, mailbox}}, std::move(completion), context),
                                L("updatingMessagesLabel", "Updating Messages")),
                       kPriorityUpdateMessages, false);
}

TaskCommandRef LocalFolderSession::folderCommand(const QString &command, const QVariantMap &parameters,
                                                   TaskCompletion completion, const QVariant &context)
{
    return pushCommand(newCommand(command, parameters, std::move(completion), context), kPriorityDefault, false);
}

TaskCommandRef LocalFolderSession::addMessageFlags(qint64 messageRow, qint64 flags, TaskCompletion completion)
{
    TBVLog("add flags: %lld for message %lld", (long long)flags, (long long)messageRow);
    return changeMessageFlags(messageRow, flags, true, std::move(completion));
}

TaskCommandRef LocalFolderSession::removeMessageFlags(qint64 messageRow, qint64 flags, TaskCompletion completion)
{
    TBVLog("remove flags: %lld for message %lld", (long long)flags, (long long)messageRow);
    return changeMessageFlags(messageRow, flags, false, std::move(completion));
}

// Does its work in the calling thread and returns a command that is already completed; nothing is
// queued. The error tells the cases apart: -2 when the store did not open, -1 when the row id is 0
// or has no row, and 1 when the flags could not be saved.
TaskCommandRef LocalFolderSession::changeMessageFlags(qint64 messageRow, qint64 flags, bool add,
                                                        TaskCompletion completion)
{
    TaskCommandRef command = newCommand(add ? kCommandAddFlags : kCommandRemoveFlags, {{kKeyFlags, flags}},
                                        std::move(completion));
    const std::shared_ptr<SessionStore> store = openStore();
    const std::optional<StoredMessage> message = store && messageRow ? store->message(messageRow, nullptr) : std::nullopt;
    if (!store) {
        command->setError(-2);
    } else if (!message) {
        command->setError(-1);
    } else {
        QVariantMap p = command->parameters();
        p.insert(kKeyMessageUID, qulonglong(message->remoteID));
        command->setParameters(p);
        // The new value is worked out from the flags read above. For a row with flags 3, adding 6
        // stores 7 and removing 6 stores 1, so bits not named in the change keep their state.
        if (!store->setFlags(messageRow, add ? message->flags | flags : message->flags & ~flags))
            command->setError(1);
    }
    // Comes last, when the error and parameters are in place, and is reached on the failure
    // branches too. No worker handles this command, so nothing else here would complete it.
    command->setCompleted(true);
    return command;
}

// --- paths and URLs ---

bool LocalFolderSession::isMessageFileName(const QString &name)
{
    // The leading dot rules out hidden files, the unfinished ones of writeMessageFile among them.
    // The sizes ask for at least one character before the extension: "a.eml" has 5 and "a.emlx"
    // has 6.
    if (name.startsWith(u'.'))
        return false;
    return (name.size() >= 5 && name.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive))
           || (name.size() >= 6 && name.endsWith(QLatin1String(".emlx"), Qt::CaseInsensitive));
}

// Finds the file of a row, trying the stored name first and then the two names made from the row
// id. Unlike the pairing of a scan, it tries "<id>.f.eml" even when another name is stored. An
// empty stored name fails plainFileName and the loop goes on; an empty result means that no such
// file is there.
QString LocalFolderSession::fileForMessage(const QString &directory, qint64 rowID, const QString &storedName)
{
    if (directory.isEmpty())
        return QString();
    const QString id = QString::number(rowID);
    for (const QString &name : {storedName, id + QStringLiteral(".f.eml"), id + QStringLiteral(".eml")}) {
        const QFileInfo file(directory + u'/' + name);
        if (plainFileName(name) && file.isFile() && !file.isSymLink())
            return file.filePath();
    }
    return QString();
}

// Returns nullopt when the file cannot be opened or read to its end, which callers can tell from
// an empty file: that one gives an empty array.
std::optional<QByteArray> LocalFolderSession::messageFileContents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    if (!path.endsWith(QLatin1String(".emlx"), Qt::CaseInsensitive))
        return data;
    // "<byte count>\n", the message, then the property list.
    const qsizetype lineEnd = data.indexOf('\n');
    bool ok = false;
    // toLongLong accepts the trimmed first line only as a whole number, so a line such as "From:
    // x" leaves ok false. So does a file without a line break or one that starts with it, since
    // the conversion is then not tried.
    const qint64 count = lineEnd > 0 ? data.left(lineEnd).trimmed().toLongLong(&ok) : 0;
    if (!ok || count < 0)
        return data; // no count line: the file is the message
    // For "5\nhelloXYZ" the line end is at 1, the count is 5 and 8 bytes follow, so min(5, 8)
    // returns "hello". A count larger than the rest, as in a file cut short, is held to the bytes
    // that are there.
    return data.mid(lineEnd + 1, qsizetype(std::min<qint64>(count, data.size() - lineEnd - 1)));
}

// Turns a directory into the URL its mailbox row is stored under. The root gives the account's own
// URL, and a directory outside the root gives an empty string, which callers treat as no mailbox.
// The comparison is textual, so the directory must be spelled as m_rootDirectory is, without links
// resolved.
QString LocalFolderSession::URLForMailbox(const QString &directory) const
{
    if (m_rootDirectory.isEmpty())
        return QString();
    const QString clean = QDir::cleanPath(directory);
    if (clean == m_rootDirectory)
        return account()->urlString();
    if (!clean.startsWith(m_rootDirectory + u'/'))
        return QString();
    QStringList parts;
    // Each component is encoded by itself so that the separators remain plain slashes: "Work/A B"
    // below the root becomes "Work/A%20B". The result is appended straight to the account's URL,
    // which must therefore end in a slash.
    for (const QString &component : clean.mid(m_rootDirectory.size() + 1).split(u'/', Qt::SkipEmptyParts))
        parts << QString::fromUtf8(QUrl::toPercentEncoding(component));
    return account()->urlString() + parts.join(u'/');
}

// Returns the reason why the path cannot name a folder, or an empty string when it can. The empty
// path is no problem here, since whether it may stand for the root is for directoryForMailboxPath
// to decide. Slashes at the end are ignored, but "a//b" is refused for its empty middle name.
QString LocalFolderSession::mailboxPathProblem(const QString &path)
{
    // Paths are relative to the local folders; "/x" is not quietly read as "x".
    if (path.startsWith(u'/'))
        return QStringLiteral("The folder path \"%1\" is absolute: name a folder below the local folders, as \"a/b\".").arg(path);
    const QString relative = withoutOuterSlashes(path);
    if (relative.isEmpty())
        return QString();
    for (const QString &segment : relative.split(u'/')) {
        // The tests look at the decoded name, so an escape cannot hide what it stands for:
        // "%2E%2E" is refused as "..", and "a%2Fb" because its decoded name holds a slash that
        // would split it into two folders.
        const QString name = QUrl::fromPercentEncoding(segment.toUtf8());
        if (name.isEmpty())
            return QStringLiteral("The folder path \"%1\" holds an empty name.").arg(path);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            return QStringLiteral("\"%1\" is not a folder name: \".\" and \"..\" name no folder of their own.").arg(path);
        if (name.contains(u'/') || name.contains(QChar(0)))
            return QStringLiteral("The folder name \"%1\" holds an escaped \"/\" or NUL.").arg(segment);
        // A newline or other control character would break every list the name appears in; the
        // refusal shows each as "?" so that it stays on one line itself.
        const auto control = [](QChar ch) { return ch.category() == QChar::Other_Control; };
        if (std::any_of(name.begin(), name.end(), control)) {
            QString shown = name;
            std::replace_if(shown.begin(), shown.end(), control, QChar(u'?'));
            return QStringLiteral("The folder name \"%1\" holds a control character (a newline, a tab, ...).").arg(shown);
        }
        if (name.startsWith(u'.'))
            return QStringLiteral("The folder name \"%1\" starts with \".\": such folders are hidden and never listed.").arg(segment);
    }
    return QString();
}

// Gives the directory for a percent-encoded mailbox path, or an empty string when the path is
// malformed, leaves the root, or is empty without allowRoot. The directory need not exist yet. It
// is returned as spelled and not with links resolved, because URLForMailbox compares it as text
// with m_rootDirectory.
QString LocalFolderSession::directoryForMailboxPath(const QString &path, bool allowRoot) const
{
    if (m_rootDirectory.isEmpty() || !m_services.cache || !mailboxPathProblem(path).isEmpty())
        return QString();
    const QString relative = withoutOuterSlashes(path);
    if (relative.isEmpty())
        return allowRoot ? m_rootDirectory : QString();
    const QString folder = m_services.cache->cacheFolderPathForMailbox(account()->urlString() + relative);
    if (folder.isEmpty())
        return QString();
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QDir().mkpath(m_rootDirectory); // the canonical check needs the root to exist
    if (!confinedTo(m_rootDirectory, clean, allowRoot)) {
        TBVLog("Refusing local folder outside the account's root: %s", qPrintable(path));
        return QString();
    }
    return clean;
}

QString LocalFolderSession::pathForMailboxURL(const QString &url) const
{
    const QString base = account()->urlString();
    // A URL that does not begin with this account's URL is kept whole, apart from its trailing
    // slashes. The path stays percent-encoded, which is the form mailboxPathProblem and
    // directoryForMailboxPath expect.
    QString path = url.startsWith(base) ? url.mid(base.size()) : url;
    while (path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString LocalFolderSession::urlLForDefaultMailbox(const QString &name) const
{
    if (name.isNull() || !account())
        return QString();
    // The Inbox is settled before the special folders are asked, so an assignment cannot move it.
    // For other names an assigned folder is returned as it is stored, and otherwise the name
    // itself is added to the account's URL.
    if (name == QLatin1String("Inbox"))
        return account()->urlString() + QStringLiteral("INBOX");
    const QString assigned = account()->mailboxForSpecialFolder(name);
    return assigned.isEmpty() ? account()->urlString() + name : assigned;
}

int LocalFolderSession::scanChildrenForFolder(const QString &directory, QStringList &result)
{
    QSet<QString> visited;
    return scanFolder(directory, result, visited, 0);
}

int LocalFolderSession::scanFolder(const QString &directory, QStringList &result, QSet<QString> &visited, int depth)
{
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    // The resolved path is what marks a folder as seen, so one directory reached by two spellings
    // is listed once. A folder that has vanished, was seen before or lies more than 64 levels
    // below the start is passed over and is not an error.
    if (canonical.isEmpty() || visited.contains(canonical) || depth > 64)
        return 0;
    visited.insert(canonical);
    // The root is walked but not listed, since it is the account itself. Other folders are added
    // before their children, so a parent's URL precedes those below it.
    if (QDir::cleanPath(directory) != m_rootDirectory)
        result << URLForMailbox(directory);
    QDir dir(directory);
    // One unreadable folder ends the whole scan with -2. If it were passed over instead, the
    // folders below it would be absent from the result, and synchronizeMailboxes would take them
    // for deleted and remove their rows.
    if (!dir.isReadable())
        return -2;
    const QFileInfoList children = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &child : children) {
        // A link could lead out of the root or back into it: folders are real directories only.
        if (child.fileName().startsWith(u'.') || child.isSymLink())
            continue;
        if (const int error = scanFolder(child.absoluteFilePath(), result, visited, depth + 1))
            return error;
    }
    return 0;
}

// Collects the special-folder flags that any IMAP or POP account gives to this local folder. The
// flags are joined with OR, so a folder that serves two accounts in different roles carries both
// roles.
quint32 LocalFolderSession::specialFlagsForURL(const QString &url) const
{
    quint32 flags = 0;
    if (m_services.mailAccounts) {
        for (const std::shared_ptr<SessionAccount> &other : m_services.mailAccounts()) {
            if (!other || (other->accountType() != kAccountTypeIMAP && other->accountType() != kAccountTypePOP))
                continue;
            flags |= specialMailboxFlagForPath(pathForMailboxURL(url), other.get());
        }
    }
    return flags;
}

// --- worker ---

bool LocalFolderSession::dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context)
{
    const QString name = command->command();
    TBVLog("LOCAL dispatchCommand: %s", qPrintable(name));
    using Handler = void (LocalFolderSession::*)(const TaskCommandRef &);
    // Built once, on the first command. Copy and move share a handler, as do the two fetches;
    // those handlers read the command's name again to tell which was asked for.
    static const QHash<QString, Handler> handlers{
        {kCommandUpdateMailboxes, &LocalFolderSession::commandUpdateMailboxes},
        {kCommandUpdateMessages, &LocalFolderSession::commandUpdateMessages},
        {kCommandCreateFolder, &LocalFolderSession::commandCreateFolder},
        {kCommandRenameFolder, &LocalFolderSession::commandRenameFolder},
        {kCommandDeleteFolder, &LocalFolderSession::commandDeleteFolder},
        {kCommandEmptyFolder, &LocalFolderSession::commandEmptyFolder},
        {kCommandFolderExists, &LocalFolderSession::commandFolderExists},
        {kCommandDeleteMessages, &LocalFolderSession::commandDeleteMessages},
        {kCommandCopyMessages, &LocalFolderSession::commandCopyOrMove},
        {kCommandMoveMessages, &LocalFolderSession::commandCopyOrMove},
        {kCommandAppend, &LocalFolderSession::commandAppend},
        {kCommandFetchMessage, &LocalFolderSession::commandFetchMessage},
        {kCommandFetchSection, &LocalFolderSession::commandFetchMessage},
    };
    if (name == kCommandCheckDeferExpire) {
        checkForDefermentExpirations();
        return true;
    }
    // Handled apart from the table because createFolderIfNeeded returns its error instead of
    // setting it, and because the folder may be named by a path or, when that is empty, by a URL.
    if (name == kCommandCreateFolderIfNeeded) {
        QString path = command->parameters().value(kKeyMailbox).toString();
        if (path.isEmpty())
            path = pathForMailboxURL(command->parameters().value(kKeyMailboxURL).toString());
        if (!refuseMailboxPath(command, path, kErrorCreateFolder))
            command->setError(createFolderIfNeeded(path));
        return true;
    }
    // QHash::value returns a null member pointer for a name that is not in the table, and such a
    // command goes to the base class. A handler that fails still counts as having dealt with the
    // command: it reports through the command's error, and true is returned.
    if (const Handler handler = handlers.value(name)) {
        (this->*handler)(command);
        return true;
    }
    return AccountSession::dispatchCommand(command, context);
}

// A local message is its cache file: it is emitted as a server's would be, headers included, so that
// a reply to it is addressed and a forward carries its parts.
void LocalFolderSession::commandFetchMessage(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    // Here the key holds the local row id, while changeMessageFlags puts the remote id under the
    // same key. A missing or zero id opens no store and ends as an unknown message.
    const qint64 uid = p.value(kKeyMessageUID).toLongLong();
    const std::shared_ptr<SessionStore> store = uid ? openStore() : nullptr;
    qint64 mailboxID = 0;
    const std::optional<StoredMessage> row = store ? store->message(uid, &mailboxID) : std::nullopt;
    const std::optional<StoredMailbox> mailbox = row ? store->mailbox(mailboxID) : std::nullopt;
    if (!row || !mailbox || !m_services.cache) {
        command->setError(kErrorUnknownMessage);
        return;
    }
    const bool section = command->command() == kCommandFetchSection;
    SessionFetchRequest request = fetchRequestForParameters(p, section);
    request.messageUid = uid;
    request.mailboxURL = mailbox->url;
    request.remoteUid = row->remoteID;
    const SessionFetchResult result = m_services.cache->fetchAndEmit(request);
    if (result.error != 0) {
        command->setError(result.error);
        return;
    }
    command->setResponse(fetchResponse(result, section));
}

// Hands rows to the pipeline when there is one. The callers do this after their commit, since a
// row still inside a transaction could yet be taken back.
void LocalFolderSession::addMessages(const QList<qint64> &rows, int queue, const QVariantMap &parameters)
{
    if (!m_services.pipeline)
        return;
    for (qint64 row : rows)
        m_services.pipeline(row, queue, parameters);
}

void LocalFolderSession::commandUpdateMailboxes(const TaskCommandRef &command)
{
    synchronizeMailboxes(command);
}

void LocalFolderSession::synchronizeMailboxes(const TaskCommandRef &command)
{
    TBVLog("UPDATE MAILBOXES FOR %s", qPrintable(m_rootDirectory));
    if (m_rootDirectory.isEmpty() || (!QFileInfo(m_rootDirectory).isDir() && !QDir().mkpath(m_rootDirectory))) {
        TBVLog("Cannot access local folder root directory [%s]\n", qPrintable(m_rootDirectory));
        command->setError(-1);
        return;
    }
    QStringList found;
    // An incomplete scan must not reach the comparison below, where each row without a folder is
    // removed.
    if (const int error = scanChildrenForFolder(m_rootDirectory, found)) {
        command->setError(error);
        return;
    }
    if (const std::shared_ptr<SessionStore> store = openStore()) {
        QList<StoredMailbox> rows = store->mailboxesForAccount(account()->objectID());
        // Marks the rows that a folder has claimed. Each found URL claims the first free row with
        // that URL, so of two rows with the same URL the second stays unclaimed and is removed
        // with those whose folder is gone.
        std::vector<bool> consumed(size_t(rows.size()), false);
        QStringList added;
        QList<StoredMailbox> changed;
        for (const QString &url : found) {
            bool matched = false;
            for (int i = 0; i < rows.size(); ++i) {
                if (consumed[size_t(i)] || rows[i].url != url)
                    continue;
                consumed[size_t(i)] = true;
                matched = true;
                // Clears the special bits before setting them anew, so a role that an account no
                // longer gives this folder disappears. The subscribed bit is added and the other
                // bits keep what the row had. The row is written only if the result differs.
                const quint32 flags = (rows[i].flags & ~quint32(kMailboxSpecialMask)) | kMailboxSubscribed
                                      | specialFlagsForURL(url);
                if (flags != rows[i].flags) {
                    rows[i].flags = flags;
                    changed << rows[i];
                }
                break;
            }
            if (!matched)
                added << url;
        }
        // A scan that found no folder at all is not believed: removing a row removes its messages.
        QList<StoredMailbox> removed;
        if (!found.isEmpty())
            for (int i = 0; i < rows.size(); ++i)
                if (!consumed[size_t(i)])
                    removed << rows[i];
        // The write lock only when there is something to write: waiting for it keeps every reader
        // of the store waiting too (the windows among them).
        if (!changed.isEmpty() || !added.isEmpty() || !removed.isEmpty()) {
            SessionStore::Transaction transaction(*store);
            for (const StoredMailbox &row : std::as_const(changed))
                (void)store->saveMailbox(row);
            for (const QString &url : std::as_const(added)) {
                TBVLog("MAILBOX SYNC - ADD %s", qPrintable(url));
                (void)store->createMailbox(url, account()->objectID(), kMailboxSubscribed | specialFlagsForURL(url));
            }
            for (const StoredMailbox &row : std::as_const(removed)) {
                TBVLog("MAILBOX SYNC - REMOVE %s", qPrintable(row.url));
                (void)store->removeMailbox(row.id);
            }
            if (!transaction.commit())
                reportStoreFailure(command, "the mailbox list update");
        }
    }
    postOnMain(kAccountSessionDidModifySQLMailboxesForAccount, {{kKeyAccount, account()->urlString()}});
}

void LocalFolderSession::commandUpdateMessages(const TaskCommandRef &command)
{
    const QString path = command->parameters().value(kKeyMailbox).toString();
    // The root is allowed here, so an empty path scans the messages that lie directly in the
    // account's top folder.
    const QString directory = directoryForMailboxPath(path, true);
    TBVLog("UPDATE MESSAGES FOR %s", qPrintable(directory));
    QDir dir(directory);
    if (directory.isEmpty() || !dir.exists() || !dir.isReadable()) {
        command->setError(-1);
        return;
    }
    QSet<QString> files;
    for (const QFileInfo &f : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        if (isListedMessageFile(f))
            files.insert(f.fileName());

    const std::shared_ptr<SessionStore> store = openStore();
    if (!store)
        return;
    const QString url = directory == m_rootDirectory ? account()->urlString() : URLForMailbox(directory);
    const std::optional<StoredMailbox> mailbox = store->mailboxForURL(url);
    // A folder without a mailbox row is left alone and no error is set. Its row has to come first,
    // from synchronizeMailboxes or from one of the folder-creating commands.
    if (!mailbox)
        return;
    QList<StoredMessage> missing;
    for (const StoredMessage &row : store->messageFilesForMailbox(mailbox->id)) {
        const auto [first, second] = pairedFileNames(row);
        // Takes each paired file out of the set, so that what remains afterwards are files without
        // a row. The second name is tried only if the first is absent: with both "42.f.eml" and
        // "42.eml" on disk the latter stays in the set, and addRowsForFiles drops it because it is
        // a name paired with row 42.
        if (files.remove(first) || files.remove(second))
            continue;
        if (!keepRowWithoutFile(row.id))
            missing << row;
    }
    if (missing.isEmpty() && files.isEmpty())
        return;
    // Removal comes first and in its own transaction; if it fails, no rows are added either, and
    // the next scan finds the same differences again. A file renamed from outside goes through
    // both steps: its old row is removed and a new one is made.
    if (!removeRowsWithoutFiles(command, *store, mailbox->id, directory, missing))
        return;
    const QList<qint64> saved = addRowsForFiles(command, *store, *mailbox, directory, files);
    addMessages(saved, 0, {{QStringLiteral("new"), true}});
}

bool LocalFolderSession::removeRowsWithoutFiles(const TaskCommandRef &command, SessionStore &store, qint64 mailboxID,
                                                const QString &directory, const QList<StoredMessage> &missing)
{
    if (missing.isEmpty())
        return true;
    SessionStore::Transaction transaction(store);
    // Another session or program may have changed the folder since it was listed: a row it moved
    // elsewhere is no longer this folder's, and one it stored comes with its file in place.
    QSet<qint64> stillHere;
    for (const StoredMessage &row : store.messagesForMailbox(mailboxID, false))
        stillHere.insert(row.id);
    for (const StoredMessage &row : missing) {
        if (!stillHere.contains(row.id))
            continue;
        // Looks for both names on disk again, so a file that has come back since the listing keeps
        // its row.
        const auto [first, second] = pairedFileNames(row);
        if (isListedMessageFile(QFileInfo(directory + u'/' + first)) || isListedMessageFile(QFileInfo(directory + u'/' + second)))
            continue;
        (void)store.removeMessage(row.id);
    }
    if (transaction.commit())
        return true;
    reportStoreFailure(command, "removing the rows of vanished files");
    return false;
}

// New rows for the folder's files that have none, in one transaction; the ids of the rows stored
// (none when the commit failed: the files are then back under their own names for the next scan).
QList<qint64> LocalFolderSession::addRowsForFiles(const TaskCommandRef &command, SessionStore &store,
                                                  const StoredMailbox &mailbox, const QString &directory,
                                                  const QSet<QString> &files)
{
    // The order of a QSet is arbitrary; sorting makes the rows of one scan be added in the order
    // of their file names.
    QStringList names(files.begin(), files.end());
    names.sort();
    struct Parsed {
        QString name;
        MessageHeaders headers;
        qint64 flags;
    };
    QList<Parsed> made;
    const bool junkMailbox = mailbox.flags & kMailboxJunk;
    // The files are read and parsed before the transaction begins, so the store is not locked
    // while a large folder is read. Files without a usable header are passed over and get no row.
    for (const QString &name : names) {
        std::optional<MessageHeaders> headers = headersForFile(name, directory, QDateTime());
        if (!headers)
            continue;
        qint64 flags = qint64(headers->flags);
        // In a junk mailbox a message becomes junk only if neither mark is set, so an explicit
        // "not junk" stands.
        if (junkMailbox && !(flags & (kMessageJunk | kMessageNotJunk)))
            flags |= kMessageJunk;
        made << Parsed{name, *headers, flags};
    }
    QList<qint64> saved;
    QList<QPair<QString, QString>> renames; // from, to
    SessionStore::Transaction transaction(store);
    // What another session or program stored since the folder was listed has its row now, or its
    // file went under the row's name: such a file gets no second row.
    QSet<QString> paired;
    for (const StoredMessage &row : made.isEmpty() ? QList<StoredMessage>() : store.messageFilesForMailbox(mailbox.id)) {
        const auto [first, second] = pairedFileNames(row);
        paired << first << second;
    }
    for (const Parsed &file : std::as_const(made)) {
        // Repeats, under the transaction, the two facts that may have changed since the listing:
        // that no row has this name, and that the file is still there.
        if (paired.contains(file.name) || !QFileInfo::exists(directory + u'/' + file.name))
            continue;
        const qint64 id = store.addMessageForFile(mailbox.id, file.headers, file.flags, account()->emailAddress(), file.name);
        if (id <= 0)
            continue;
        saved << id;
        // A file with the name writeMessageFile gives is renamed after its new row: for id 42 it
        // becomes "42.f.eml". The row's name changes only if the rename worked, so after a failure
        // the row still names the file that exists. Files with other names keep them.
        if (file.name.startsWith(QLatin1String("message-"))) {
            const QString from = directory + u'/' + file.name;
            const QString renamed = QStringLiteral("%1.f.eml").arg(id);
            if (QFile::rename(from, directory + u'/' + renamed)) {
                renames << qMakePair(from, directory + u'/' + renamed);
                (void)store.setFileName(id, renamed);
            }
        }
    }
    if (transaction.commit())
        return saved;
    // Taking back the transaction does not touch the disk, so the renames are undone here.
    // Otherwise a file would keep the id of a row that was never stored.
    for (const auto &[from, to] : renames)
        QFile::rename(to, from);
    reportStoreFailure(command, "adding the rows of new files");
    return {};
}

std::optional<MessageHeaders> LocalFolderSession::headersForFile(const QString &fileName, const QString &directory,
                                                               const QDateTime &alternateDate)
{
    if (!plainFileName(fileName))
        return std::nullopt;
    const QString path = directory + u'/' + fileName;
    qint64 size = 0;
    const QByteArray header = readHeaderBlock(path, &size);
    // A header needs at least one field, and a field has a colon. A file that could not be opened
    // or is empty gives an empty block and ends here too.
    if (!header.contains(':'))
        return std::nullopt;
    // The envelope belongs to this function. It is freed as soon as its values have been taken and
    // before the result is tested, so it is released whether or not headers came of it.
    mail_envelope *envelope = tbv::parseHeader(header.toStdString());
    std::optional<MessageHeaders> headers = tbvNSDictionaryCClientAdditions::headersWithEnvelope(envelope);
    tbv::freeEnvelope(envelope);
    if (!headers)
        return std::nullopt;
    // The alternate date fills in only when the message has neither date; one valid date is enough
    // to leave both as they are. The scan and storeWrittenFile pass an invalid date, which turns
    // this off.
    if (!headers->dateSent.isValid() && !headers->dateReceived.isValid() && alternateDate.isValid())
        headers->dateSent = headers->dateReceived = alternateDate;
    // Assigned, not added: the flags now hold just what the Content-Type says about attachments.
    // Callers add marks such as junk afterwards.
    headers->flags = attachmentFlagOfHeader(header);
    // The size field has 32 bits. A file of 5368709120 bytes is recorded as 4294967295 instead of
    // wrapping round to 1073741824.
    headers->size = quint32(std::min<qint64>(size, 0xFFFFFFFF));
    return headers;
}

tbv::Ref<SQLMessage> LocalFolderSession::messageForFile(const QString &fileName, const QString &directory,
                                                        qint64 mailboxID, const QString &selfAddress,
                                                        const QDateTime &alternateDate)
{
    const std::optional<MessageHeaders> headers = headersForFile(fileName, directory, alternateDate);
    return headers ? SQLMessage::initMessage(*headers, mailboxID, selfAddress, fileName, nullptr) : nullptr;
}

// Makes the row for a file that is already in the folder, inside the caller's transaction, which
// the caller must commit. Three outcomes can be told apart: parsed false means no usable header,
// id 0 with parsed true means the store failed, and any other id is the new row.
LocalFolderSession::StoredFile LocalFolderSession::storeWrittenFile(SessionStore &store, const QString &fileName,
                                                                    const QString &directory, qint64 mailbox,
                                                                    qint64 flags)
{
    StoredFile stored;
    const std::optional<MessageHeaders> headers = headersForFile(fileName, directory, QDateTime());
    if (!headers)
        return stored;
    stored.parsed = true;
    stored.inReplyTo = headers->inReplyTo;
    stored.id = store.addMessageForFile(mailbox, *headers, qint64(headers->flags), account()->emailAddress(), fileName);
    if (stored.id <= 0) {
        stored.id = 0;
        return stored;
    }
    stored.storedName = fileName;
    // storedName has to follow the file through this rename, because removeUnstoredFile uses it to
    // find the file if the caller's commit fails.
    if (fileName.startsWith(QLatin1String("message-"))) {
        const QString renamed = QStringLiteral("%1.f.eml").arg(stored.id);
        if (QFile::rename(directory + u'/' + fileName, directory + u'/' + renamed)) {
            stored.storedName = renamed;
            (void)store.setFileName(stored.id, renamed);
        }
    }
    // When the flags cannot be set the id goes back to 0 but storedName stays, so the caller
    // treats the row as not stored and can still delete the renamed file.
    if (!store.setFlags(stored.id, flags))
        stored.id = 0;
    return stored;
}

// --- folder commands ---

void LocalFolderSession::commandCreateFolder(const TaskCommandRef &command)
{
    const QString path = command->parameters().value(kKeyMailbox).toString();
    if (refuseMailboxPath(command, path, kErrorCreateFolder))
        return;
    const QString directory = directoryForMailboxPath(path);
    const std::shared_ptr<SessionStore> store = directory.isEmpty() ? nullptr : openStore();
    const QString url = URLForMailbox(directory);
    // It is the mailbox row that decides whether the folder exists already. The message below is
    // chosen in the order in which the steps failed: no directory, no store, then an existing row.
    if (!store || url.isEmpty() || mailboxRowExists(store.get(), url)) {
        command->setError(kErrorCreateFolder);
        command->setErrorMessage(directory.isEmpty() ? QStringLiteral("No folder below the local folders was named.")
                                 : !store            ? QStringLiteral("The message store cannot be opened.")
                                                     : QStringLiteral("The folder \"%1\" exists already.").arg(path));
        return;
    }
    // mkpath also succeeds for a directory that is already there, so a folder on disk without a
    // row gets its row here. Missing parents are made as directories only; synchronizeMailboxes
    // gives them rows when it next scans.
    if (!QDir().mkpath(directory) || !store->createMailbox(url, account()->objectID(), 0)) {
        command->setError(kErrorCreateFolder);
    } else {
        postOnMain(kMailAccountSynchronizeMailMailboxesWithServerNotification, {{kKeyAccount, account()->urlString()}});
    }
}

// Returns 0 both when the folder was there and when it was made, so copy and append can call it
// without asking first. An empty path has its own error code, to set it apart from a folder that
// could not be made.
int LocalFolderSession::createFolderIfNeeded(const QString &path)
{
    const QString directory = directoryForMailboxPath(path);
    if (directory.isEmpty())
        return path.isEmpty() ? kErrorEmptyPath : kErrorCreateFolder;
    const std::shared_ptr<SessionStore> store = openStore();
    if (!store)
        return kErrorNoDatabase;
    const QString url = URLForMailbox(directory);
    int error = 0;
    if (!mailboxRowExists(store.get(), url)) {
        if (!QDir().mkpath(directory) || !store->createMailbox(url, account()->objectID(), kMailboxSubscribed))
            error = kErrorCreateFolder;
        else
            postOnMain(kMailAccountSynchronizeMailMailboxesWithServerNotification, {{kKeyAccount, account()->urlString()}});
    } else {
        // The row can outlive its directory, for instance when the folder was deleted outside the
        // program. Append and copy write into the directory right after this call, so it is made
        // again.
        QDir().mkpath(directory);
    }
    return error;
}

void LocalFolderSession::commandRenameFolder(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    const QString oldPath = p.value(kKeyMailbox).toString(), newPath = p.value(kKeyNewName).toString();
    if (refuseMailboxPath(command, oldPath, kErrorRenameFolder) || refuseMailboxPath(command, newPath, kErrorRenameFolder))
        return;
    const QString from = directoryForMailboxPath(oldPath);
    const QString to = directoryForMailboxPath(newPath);
    const QString oldURL = URLForMailbox(from);
    const QString newURL = URLForMailbox(to);
    // Neither may be the root, a folder cannot move into itself, and a rename names a folder there is.
    QString refusal;
    // The slash in the second test lets "Work" become "Work2" while "Work/Old" is refused as lying
    // inside it. The last test accepts a folder that has only a row or only a directory, since the
    // steps below can rename either one alone.
    if (from.isEmpty() || to.isEmpty())
        refusal = QStringLiteral("No folder below the local folders was named.");
    else if (to == from || to.startsWith(from + u'/'))
        refusal = QStringLiteral("The folder \"%1\" cannot move into itself.").arg(oldPath);
    else if (QFileInfo::exists(to))
        refusal = QStringLiteral("The folder \"%1\" exists already.").arg(newPath);
    else if (!QFileInfo(from).isDir() && !mailboxRowExists(openStore().get(), oldURL))
        refusal = QStringLiteral("There is no folder \"%1\".").arg(oldPath);
    if (!refusal.isEmpty()) {
        command->setError(kErrorRenameFolder);
        command->setErrorMessage(refusal);
        return;
    }
    // The cache stays locked while the directory and the rows change names, so that the two are
    // not seen out of step through it. There must be no return between here and the unlock below.
    if (m_services.cache)
        m_services.cache->lock();
    const std::shared_ptr<SessionStore> store = openStore();
    QList<qint64> renamed;
    bool moved = false;
    if (!store) {
        command->setError(kErrorNoDatabase);
    } else {
        // A rename does not make the folders above its target, so the new parent has to exist
        // first.
        QDir().mkpath(QFileInfo(to).absolutePath());
        // A folder with a row but no directory has nothing to move on disk; it counts as moved,
        // and its rows are renamed all the same.
        moved = !QFileInfo::exists(from) || QDir().rename(from, to);
        if (!moved) {
            command->setError(kErrorRenameFolder);
        } else {
            SessionStore::Transaction transaction(*store);
            for (StoredMailbox row : store->mailboxesForAccount(account()->objectID())) {
                if (row.url != oldURL && !row.url.startsWith(oldURL + u'/'))
                    continue;
                // Replaces just the leading part of the URL, so subfolders keep their place: when
                // "a" is renamed to "c", the row for "a/b" becomes "c/b". The slash in the test
                // above keeps a folder named "a2" out of it.
                const QString newName = newURL + row.url.mid(oldURL.size());
                TBVLog("RENAMING FOLDER: %s --> %s", qPrintable(row.url), qPrintable(newName));
                row.url = newName;
                if (store->saveMailbox(row))
                    renamed << row.id;
            }
            if (!transaction.commit()) {
                // The rows keep the old names: so does the folder, and nothing was renamed.
                if (QFileInfo::exists(to))
                    QDir().rename(to, from);
                renamed.clear();
                command->setError(kErrorRenameFolder);
            }
        }
    }
    if (m_services.cache)
        m_services.cache->unlock();
    // Runs after the commit and the unlock, once for each renamed mailbox. Row 0 stands in the
    // message's place, since the job is about the mailbox given in its parameters. After a failed
    // commit the list is empty and nothing is sent.
    for (qint64 mailbox : renamed)
        if (m_services.pipeline)
            m_services.pipeline(0, 4, {{QStringLiteral("action"), QStringLiteral("changemailbox")},
                                       {QStringLiteral("mailbox"), mailbox}});
    postOnMain(kMailAccountSynchronizeMailMailboxesWithServerNotification, {{kKeyAccount, account()->urlString()}});
}

void LocalFolderSession::commandFolderExists(const TaskCommandRef &command)
{
    QString value = command->parameters().value(kKeyMailbox).toString();
    // The parameter may be a full URL or a path below the account, and "://" tells them apart. The
    // answer comes from the rows alone, so a directory that has no row yet is reported as not
    // existing.
    const QString url = value.contains(QLatin1String("://")) ? value : account()->urlString() + value;
    const std::shared_ptr<SessionStore> store = openStore();
    if (!store) {
        command->setError(kErrorNoDatabase);
        command->setResponse({{kKeyExists, false}});
        return;
    }
    command->setResponse({{kKeyExists, mailboxRowExists(store.get(), url)}});
}

void LocalFolderSession::commandDeleteFolder(const TaskCommandRef &command)
{
    const QString path = command->parameters().value(kKeyMailbox).toString();
    if (refuseMailboxPath(command, path, kErrorDeleteFolder))
        return;
    // Called without allowRoot, so an empty path gives an empty directory and the command stops
    // below instead of deleting the root with all its folders.
    const QString directory = directoryForMailboxPath(path);
    if (directory.isEmpty()) {
        command->setError(kErrorDeleteFolder);
        command->setErrorMessage(QStringLiteral("No folder below the local folders was named."));
        return;
    }
    const QString url = URLForMailbox(directory);
    bool found = QFileInfo(directory).isDir();
    if (const std::shared_ptr<SessionStore> store = openStore()) {
        SessionStore::Transaction transaction(*store);
        for (const StoredMailbox &row : store->mailboxesForAccount(account()->objectID())) {
            // Subfolder rows are removed with the folder's own. The slash keeps a neighbour out:
            // deleting "Work" takes "Work/Old" but not "Work2".
            if (row.url == url || row.url.startsWith(url + u'/')) {
                (void)store->removeMailbox(row.id);
                found = true;
            }
        }
        if (!transaction.commit())
            reportStoreFailure(command, "removing the folder's rows");
    } else {
        command->setError(kErrorNoDatabase);
    }
    // A missing folder is reported only when no earlier step set an error, so a store failure is
    // not replaced by the claim that the folder does not exist.
    if (!found && command->error() == 0) {
        command->setError(kErrorDeleteFolder);
        command->setErrorMessage(QStringLiteral("There is no folder \"%1\".").arg(path));
    }
    // Links inside are removed as links; nothing outside the folder is touched.
    QDir(directory).removeRecursively();
    postOnMain(kMailAccountSynchronizeMailMailboxesWithServerNotification, {{kKeyAccount, account()->urlString()}});
}

void LocalFolderSession::commandEmptyFolder(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    if (refuseMailboxPath(command, p.value(kKeyMailbox).toString(), kErrorDeleteFolder))
        return;
    // The root is not allowed here, so an empty path ends in an error and does not empty the
    // account's top folder.
    if (directoryForMailboxPath(p.value(kKeyMailbox).toString()).isEmpty()) {
        command->setError(kErrorDeleteFolder);
        return;
    }
    // Scans first, so that files not yet known get rows, because the deletion below works from
    // rows. The scan runs on a command of its own, which keeps its errors away from the caller's
    // command.
    TaskCommandRef update = TaskCommand::createWithCommand(kCommandUpdateMessages, p);
    commandUpdateMessages(update);
    const std::shared_ptr<SessionStore> store = openStore();
    if (!store)
        return;
    // The mailbox of the folder just scanned, whose files the deletion removes.
    QVariantList uids;
    if (const auto mailbox = store->mailboxForURL(URLForMailbox(directoryForMailboxPath(p.value(kKeyMailbox).toString()))))
        for (const StoredMessage &row : store->messagesForMailbox(mailbox->id, false))
            uids << row.id;
    if (uids.isEmpty())
        return;
    const TaskCommandRef remove = TaskCommand::createWithCommand(
        kCommandDeleteMessages, {{kKeyUIDs, uids}, {kKeyMailbox, p.value(kKeyMailbox)}, {kKeyExpunge, true}});
    commandDeleteMessages(remove);
    if (remove->error() != 0) {
        command->setError(remove->error());
        command->setErrorMessage(remove->errorMessage());
    }
}

// --- message commands ---

void LocalFolderSession::commandDeleteMessages(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    if (!p.contains(kKeyUIDs))
        return;
    const QString path = p.value(kKeyMailbox).toString();
    const QString directory = directoryForMailboxPath(path, true);
    const std::shared_ptr<SessionStore> store = directory.isEmpty() ? nullptr : openStore();
    const std::optional<StoredMailbox> mailbox =
        store ? store->mailboxForURL(directory == m_rootDirectory ? account()->urlString() : URLForMailbox(directory))
              : std::nullopt;
    if (!mailbox)
        return;
    QList<qint64> removed;
    QStringList files;
    SessionStore::Transaction transaction(*store);
    for (const QVariant &v : p.value(kKeyUIDs).toList()) {
        qint64 rowMailbox = 0;
        const std::optional<StoredMessage> row = store->message(v.toLongLong(), &rowMailbox);
        // A row of another mailbox is skipped. Its file lies in another directory, so the names
        // built below would miss it and the row would go while the file stayed.
        if (!row || rowMailbox != mailbox->id)
            continue;
        // Collects each name the row's file may have: for row 42 "42.eml", "42.f.eml" and the
        // stored name. Some of them usually do not exist, which is why the result of the removal
        // below is not looked at.
        for (const QString &name : {QStringLiteral("%1.eml").arg(row->id), QStringLiteral("%1.f.eml").arg(row->id), row->fileName})
            if (plainFileName(name))
                files << directory + u'/' + name;
        if (store->removeMessage(row->id))
            removed << row->id;
    }
    if (!transaction.commit()) {
        // The rows stay, and so do their files.
        reportStoreFailure(command, "removing message rows");
        return;
    }
    // Files go only after the rows are gone for good. In the other order a failed commit would
    // leave rows whose messages could not be brought back.
    for (const QString &file : files)
        QFile::remove(file);
    store->forgetTokenSources(removed);
}

void LocalFolderSession::commandCopyOrMove(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    const bool move = command->command() == kCommandMoveMessages;
    const QString source = directoryForMailboxPath(p.value(kKeyMailbox).toString(), true);
    const QString destinationPath = p.value(QStringLiteral("destMailbox")).toString();
    if (refuseMailboxPath(command, destinationPath, kErrorCopy))
        return;
    const std::shared_ptr<SessionStore> store = openStore();
    if (!store) {
        command->setError(kErrorNoDatabase);
        return;
    }
    if (const int error = createFolderIfNeeded(destinationPath)) {
        command->setError(error);
        return;
    }
    const QString destination = directoryForMailboxPath(destinationPath);
    if (source.isEmpty() || destination.isEmpty()) {
        command->setError(kErrorCopy);
        return;
    }
    const std::optional<StoredMailbox> target = store->mailboxForURL(URLForMailbox(destination));
    if (!target) {
        command->setError(kErrorCopy);
        return;
    }
    QVariantMap newIDs;
    QList<qint64> copies;
    // The local ids are preferred, and the general list is used when they are not given. Ids
    // without a row are passed over without an error.
    for (const QVariant &v : p.value(kKeyLocalUIDs, p.value(kKeyUIDs)).toList()) {
        const std::optional<StoredMessage> row = store->message(v.toLongLong(), nullptr);
        if (!row)
            continue;
        const QString name = row->fileName.isEmpty() ? QStringLiteral("%1.f.eml").arg(row->id) : row->fileName;
        const QString from = source + u'/' + name;
        if (!plainFileName(name) || !QFileInfo(from).isFile() || QFileInfo(from).isSymLink()) {
            TBVLog("copy/move: no file for message %lld", (long long)row->id);
            command->setError(kErrorCopy);
            continue;
        }
        const qint64 made = move ? moveMessage(*store, *row, from, destination, target->id)
                                 : copyMessage(*store, *row, from, destination, target->id);
        // A message that fails sets the error but does not stop the rest, so a command can end
        // with an error and still return ids for the messages that went through.
        if (made == 0) {
            command->setError(kErrorCopy);
            continue;
        }
        // Maps the old id to the new one. A moved message keeps its row, so it maps to itself; a
        // copy maps to the id of its new row. Only copies are passed on as new messages below.
        newIDs.insert(QString::number(row->id), made);
        if (!move)
            copies << made;
    }
    command->setResponse({{kKeyNewMessageIDMap, newIDs}});
    addMessages(copies, 0, {{QStringLiteral("new"), true}});
}

// The row moves with its file: flags, tags and colours stay. The row id, or 0 when nothing moved.
qint64 LocalFolderSession::moveMessage(SessionStore &store, const StoredMessage &row, const QString &from,
                                       const QString &destination, qint64 target)
{
    const QString name = QFileInfo(from).fileName();
    QString targetName = name;
    // A name taken in the destination gets a prefix: "a.eml" becomes "temp0a.eml", then
    // "temp1a.eml", until one is free. The chosen name is stored in the row with the move, so the
    // next scan pairs the two.
    for (int n = 0; QFileInfo::exists(destination + u'/' + targetName); ++n)
        targetName = QStringLiteral("temp%1%2").arg(n).arg(name);
    if (!QFile::rename(from, destination + u'/' + targetName))
        return 0;
    SessionStore::Transaction transaction(store);
    // The file has moved by now and the row follows. If the row cannot be moved or committed, the
    // file goes back under its old name, which the unchanged row still carries.
    if (store.moveMessage(row.id, target, targetName) && transaction.commit())
        return row.id;
    QFile::rename(destination + u'/' + targetName, from);
    return 0;
}

// A new file and row with the original's flags. The new row id, or 0 when no copy was stored (and
// no file of it is left behind).
qint64 LocalFolderSession::copyMessage(SessionStore &store, const StoredMessage &row, const QString &from,
                                       const QString &destination, qint64 target)
{
    // Under the store's lock, as an append: no scan takes the new file meanwhile.
    SessionStore::Transaction transaction(store);
    const QString written = writeMessageFile(destination, QByteArray(), from);
    if (written.isEmpty())
        return 0;
    const StoredFile copy = storeWrittenFile(store, QFileInfo(written).fileName(), destination, target, row.flags);
    // The id is 0 when the copy had no usable header, when no row was made or when its flags were
    // not set. In each of these cases, as after a failed commit, the file is removed again.
    if (copy.id && transaction.commit())
        return copy.id;
    transaction.rollback();
    removeUnstoredFile(written, copy.storedName, destination);
    return 0;
}

// Tries the name the file was written under and the one it may have been given after its row,
// because the rename in storeWrittenFile may or may not have taken place. Removing a name that
// does not exist does nothing.
void LocalFolderSession::removeUnstoredFile(const QString &written, const QString &storedName, const QString &directory)
{
    // The file was named after the row made for it; that row went with the rollback.
    QFile::remove(written);
    if (!storedName.isEmpty() && plainFileName(storedName))
        QFile::remove(directory + u'/' + storedName);
}

void LocalFolderSession::commandAppend(const TaskCommandRef &command)
{
    const QVariantMap p = command->parameters();
    const QString path = p.value(kKeyMailbox).toString();
    if (refuseMailboxPath(command, path, kErrorAppendFailed))
        return;
    const std::shared_ptr<SessionStore> store = openStore();
    if (!store) {
        command->setError(kErrorNoDatabase);
        return;
    }
    if (const int error = createFolderIfNeeded(path)) {
        command->setError(error);
        return;
    }
    const QString directory = directoryForMailboxPath(path);
    const std::optional<StoredMailbox> mailbox =
        directory.isEmpty() ? std::nullopt : store->mailboxForURL(URLForMailbox(directory));
    if (!mailbox) {
        command->setError(kErrorAppendFailed);
        return;
    }
    // The file appears under the store's lock: a scan of the folder by another session or program
    // cannot take it for a row of its own before this row is stored.
    SessionStore::Transaction transaction(*store);
    QString written;
    // The first source present wins: raw bytes, then text, which is written as UTF-8, then a file
    // to copy. With none of them nothing is written, and the append fails on the empty name.
    if (p.contains(kKeyMessageData))
        written = writeMessageFile(directory, p.value(kKeyMessageData).toByteArray(), QString());
    else if (p.contains(kKeyMessageText))
        written = writeMessageFile(directory, p.value(kKeyMessageText).toString().toUtf8(), QString());
    else if (p.contains(kKeyMessageFile))
        written = writeMessageFile(directory, QByteArray(), p.value(kKeyMessageFile).toString());
    if (written.isEmpty()) {
        transaction.rollback();
        command->setError(kErrorAppendFailed);
        return;
    }
    const StoredFile row = storeWrittenFile(*store, QFileInfo(written).fileName(), directory, mailbox->id,
                                            p.value(kKeyFlags).toLongLong());
    if (!row.parsed)
        return; // no header to make a row of
    if (!row.id || !transaction.commit()) {
        // Told it failed, the caller may append again: no file may be left to turn up twice.
        transaction.rollback();
        removeUnstoredFile(written, row.storedName, directory);
        reportStoreFailure(command, "the appended message's row");
        return;
    }
    command->setResponse({{kKeyNewMessageID, row.id}});
    // Reached only after the commit, when the row is certain to stay; tags are not set for a
    // message that was not stored.
    inheritTags(*store, row.id, row.inReplyTo);
}

void LocalFolderSession::inheritTags(SessionStore &store, qint64 message, const QString &inReplyTo)
{
    if (inReplyTo.isEmpty())
        return;
    // Through the tags manager, after the append's transaction: its lock comes first.
    TagsManager &manager = TagsManager::defaultManager();
    // Gathers the tags of all the messages replied to before assigning any. A tag found on several
    // of them is then assigned once, and the new message is skipped in case it carries the same
    // message id.
    QList<TagPtr> tags;
    for (qint64 original : store.messagesWithMessageID(inReplyTo, 100))
        if (original != message)
            for (const TagPtr &tag : manager.getAllTagsAssignedToMessage(original))
                if (!tags.contains(tag))
                    tags << tag;
    for (const TagPtr &tag : tags)
        tag->assignToMessage(message, false);
}

} // namespace tbv::sessions
