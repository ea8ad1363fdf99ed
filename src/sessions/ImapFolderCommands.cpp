/*
 * Carries out folder and message commands on the server through sub-commands and brings the local
 * rows and cache folders in line afterwards. The public methods take their parameters from the
 * unit's command and leave errors and responses on it. Copying, moving and appending normally pass
 * through ensureFolder first, so that the destination exists before messages go there. Emptying a
 * folder and deleting messages share deleteOnServer, which a message update can follow. A server
 * step that fails ends a rename or delete before the cache folders are touched.
 */
#include "sessions/ImapFolderCommands.h"

#include "core/ErrorCodes.h"
#include "core/FolderLayoutKeys.h"
#include "core/Log.h"
#include "core/MailFlags.h"
#include "core/ModelNotifications.h"
#include "core/SessionCommands.h"
#include "sessions/ImapFolderList.h"
#include "sessions/ImapMessageUpdate.h"
#include "sessions/RemoteImapCommandManager.h"

#include <QDir>
#include <QFileInfo>

namespace tbv::sessions {

namespace {

// A folder path of the user's below the personal namespace (a path such as "INBOX/"), unless it
// already lies in it: "Fresh" is "INBOX/Fresh", "INBOX/Fresh" stays.
QString inPersonalNamespace(const QString &prefix, const QString &path)
{
    const QString name = path.startsWith(u'/') ? path.mid(1) : path;
    // Empty sections are skipped, so a prefix of "INBOX/" gives "INBOX".
    const QString top = prefix.section(u'/', 0, 0, QString::SectionSkipEmpty);
    // Whole first components are compared, not leading characters: with the prefix "INBOX/", the
    // name "INBOXES/a" is still outside and becomes "INBOX/INBOXES/a". An empty prefix only costs
    // the path its leading slash.
    if (prefix.isEmpty() || name.section(u'/', 0, 0, QString::SectionSkipEmpty) == top)
        return name;
    return prefix + name;
}

} // namespace

void ImapFolderCommands::folderExists()
{
    const QString wanted = command()->parameters().value(kKeyMailbox).toString();
    const std::optional<bool> exists = ImapFolderList(session(), command()).lists(wanted);
    // No value means the listing gave no answer, which must not be reported as "does not exist":
    // the response is then left unset, as it is for an empty name.
    if (exists && !wanted.isEmpty())
        command()->setResponse({{kKeyExists, *exists}});
}

// The error of the sub-command stays on the unit's command, where ensureFolder reads it; the
// return value only says whether to go on. The notification asks for the mailbox list to be
// synchronized, so it is posted only after the server made the folder.
bool ImapFolderCommands::create(const QString &path)
{
    const int error = runSubCommand(kCommandCreateFolder, {{kKeyMailbox, path}});
    if (error != 0) {
        TBVLog("Cannot create new folder: %s, err=%d", qPrintable(path), error);
        return false;
    }
    postOnMain(kMailAccountSynchronizeMailMailboxesWithServerNotification, {{kKeyAccount, account().urlString()}});
    return true;
}

void ImapFolderCommands::createFolder()
{
    QString path = command()->parameters().value(kKeyMailbox).toString();
    if (command()->parameters().value(kKeyInPersonalNamespace).toBool()) {
        // Named before the server's namespace was known, the name had none put in front of it.
        if (!executor().useServerLayout()) {
            command()->setError(kErrorNoStream);
            command()->setErrorMessage(QString::fromStdString(executor().connection().lastError()));
            return;
        }
        path = inPersonalNamespace(account().serverLayout().prefix, path);
    }
    create(path);
}

// Goes from the cheapest check to the dearest: the local row, the server's list, creating the
// folder, then updating the rows. When a server step fails, the row is looked up once more, and if
// it has turned up meanwhile the result is 0 instead of the step's error.
int ImapFolderCommands::ensureFolder(const QString &path)
{
    if (path.isEmpty())
        return kErrorEmptyPath;
    if (!storeOpens()) {
        TBVLog("Create folder if needed failed! Unable to open the db");
        return kErrorNoDatabase;
    }
    const QString url = account().urlString() + path;
    // A known row settles it without asking the server.
    if (store().mailboxForURL(url))
        return 0;
    const TaskCommandRef listing = TaskCommand::createWithCommand(kCommandFolderExists, {});
    const std::optional<bool> exists = ImapFolderList(session(), listing).lists(url);
    int result = listing->error();
    if (!exists) {
        TBVLog("Create folder if needed failed! Cannot list mailboxes, err=%d", result);
        return store().mailboxForURL(url) ? 0 : result;
    }
    // A folder that the server lists but that has no row yet skips the creation and only needs the
    // update of the rows below.
    if (!*exists) {
        const TaskCommandRef create = TaskCommand::createWithCommand(kCommandCreateFolder, {});
        if (!ImapFolderCommands(session(), create).create(path)) {
            TBVLog("Create folder if needed failed! Cannot create new folder: %s, err=%d", qPrintable(path),
                   create->error());
            // The caller gets only the error code from the return value, so the text has to be
            // carried over from the separate command here.
            command()->setErrorMessage(create->errorMessage());
            return store().mailboxForURL(url) ? 0 : create->error();
        }
    }
    // Creating the folder only posts a notification for its row. The update runs here directly, so
    // that the row can be found before the caller goes on.
    const TaskCommandRef list = TaskCommand::createWithCommand(kCommandUpdateMailboxes, {});
    ImapFolderList(session(), list).update();
    result = list->error();
    if (result != 0)
        TBVLog("Create folder if needed failed! Cannot update mailboxes, err=%d", result);
    return store().mailboxForURL(url) ? 0 : result;
}

void ImapFolderCommands::createFolderIfNeeded()
{
    const QVariantMap p = command()->parameters();
    QString path = p.value(kKeyMailbox).toString();
    // The mailbox URL is only a fallback for a missing or empty path. If both are empty,
    // ensureFolder answers with kErrorEmptyPath.
    if (path.isEmpty() && p.contains(kKeyMailboxURL))
        path = pathForMailboxURL(p.value(kKeyMailboxURL).toString());
    command()->setError(ensureFolder(path));
}

bool ImapFolderCommands::removeCacheFolder(const QString &mailboxURL)
{
    const std::shared_ptr<SessionMessageCache> &cache = services().cache;
    if (!cache)
        return false;
    const QString folder = cache->cacheFolderPathForMailbox(mailboxURL);
    // A server name such as "../../x" must never reach a folder outside the cache.
    if (folder.isEmpty() || !IMAPSession::pathIsInside(cache->cacheRoot(), folder)) {
        TBVLog("Refusing to remove cache folder outside the cache: %s", qPrintable(folder));
        return false;
    }
    return QDir(folder).removeRecursively();
}

// Both ends are checked against the cache root, since either name could lead out of it. True means
// that the cache matches the new name, which includes the case that nothing was cached.
bool ImapFolderCommands::moveCacheFolder(const QString &fromURL, const QString &toURL)
{
    const std::shared_ptr<SessionMessageCache> &cache = services().cache;
    if (!cache)
        return false;
    const QString root = cache->cacheRoot();
    const QString from = cache->cacheFolderPathForMailbox(fromURL);
    const QString to = cache->cacheFolderPathForMailbox(toURL);
    if (from.isEmpty() || to.isEmpty() || !IMAPSession::pathIsInside(root, from) || !IMAPSession::pathIsInside(root, to)) {
        TBVLog("Refusing to move cache folder outside the cache: %s -> %s", qPrintable(from), qPrintable(to));
        return false;
    }
    // With no folder under the old name there is nothing to move, and the caller may treat the
    // rename as complete.
    if (!QFileInfo::exists(from))
        return true;
    // The rename does not create missing parents, so the folder above the new place has to be
    // there first.
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QDir().rename(from, to);
}

// The rows of the mailbox and of every mailbox below it take the new URL, all or none.
bool ImapFolderCommands::renameMailboxRows(const QString &oldURL, const QString &newURL, QList<qint64> *renamedRows)
{
    if (!openStore())
        return false;
    int changed = 0;
    SessionStore::Transaction transaction(store());
    // Each row is a copy, because its URL is changed before it is saved.
    for (StoredMailbox row : store().mailboxesForAccount(account().objectID())) {
        // The slash keeps siblings out: renaming "Work" takes "Work/2023" along but leaves
        // "Workshop" alone.
        if (row.url != oldURL && !row.url.startsWith(oldURL + u'/'))
            continue;
        // Only the leading part is exchanged: with "Work" renamed to "Jobs", the rest "/2023" is
        // kept and "Work/2023" becomes "Jobs/2023".
        const QString renamed = newURL + row.url.mid(oldURL.size());
        TBVLog("RENAMING FOLDER: %s --> %s", qPrintable(row.url), qPrintable(renamed));
        row.url = renamed;
        if (!store().saveMailbox(row)) {
            reportStoreFailure("renaming a mailbox row");
            return false;
        }
        ++changed;
        renamedRows->append(row.id);
    }
    // The commit comes before the cache folder moves, so a failed commit leaves the files where
    // the unchanged rows expect them. A failed move, in turn, does not undo the rows: the method
    // still returns true, but with an empty list.
    if (!transaction.commit()) {
        reportStoreFailure("renaming the mailbox rows");
        return false;
    }
    // The auto-filer follows only cache folders that did move.
    if (changed && !moveCacheFolder(oldURL, newURL))
        renamedRows->clear();
    return true;
}

void ImapFolderCommands::renameFolder()
{
    const QString path = command()->parameters().value(kKeyMailbox).toString();
    const QString newPath = command()->parameters().value(kKeyNewName).toString();
    const QString base = account().urlString();
    const QString oldURL = base + path;
    const QString newURL = base + newPath;
    const int error = runSubCommand(kCommandRenameFolder, {{kKeyMailbox, path}, {kKeyNewName, newPath}});
    if (error != 0) {
        TBVLog("Cannot rename folder: %s, err=%d", qPrintable(oldURL), error);
        return;
    }
    const std::shared_ptr<SessionMessageCache> &cache = services().cache;
    // The lock spans both the row changes and the folder move, so that other holders of it do not
    // see one without the other.
    if (cache)
        cache->lock();
    QList<qint64> rows;
    const bool renamed = renameMailboxRows(oldURL, newURL, &rows);
    // Released before the result is looked at, so that a failed rename does not leave the cache
    // locked.
    if (cache)
        cache->unlock();
    if (!renamed)
        return;
    // The auto-filer's corpus of each renamed mailbox follows its cache folder.
    if (services().pipeline)
        for (qint64 mailbox : rows)
            services().pipeline(0, 4, {{QStringLiteral("action"), QStringLiteral("changemailbox")}, {QStringLiteral("mailbox"), mailbox}});
    postOnMain(kMailAccountSynchronizeMailMailboxesWithServerNotification, {{kKeyAccount, account().urlString()}});
}

void ImapFolderCommands::deleteFolder()
{
    const QString url = account().urlString() + command()->parameters().value(kKeyMailbox).toString();
    if (storeOpens()) {
        // Children first: a server may refuse to delete a mailbox that still has some.
        QList<StoredMailbox> rows = store().mailboxesForAccount(account().objectID());
        // Walking backwards gives the children first as long as the store lists a parent before
        // what lies below it; a change of that order would break this.
        for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
            if (it->url != url && !it->url.startsWith(url + u'/'))
                continue;
            TBVLog("DELETING FOLDER: %s", qPrintable(it->url));
            // The first refusal ends the command: the remaining mailboxes, among them the parents,
            // are not tried, and the cache folder stays.
            const int error = runSubCommand(kCommandDeleteFolder, {{kKeyMailbox, pathForMailboxURL(it->url)}});
            if (error != 0) {
                TBVLog("Cannot delete folder: %s, err=%d", qPrintable(it->url), error);
                return;
            }
        }
        removeCacheFolder(url);
    }
    postOnMain(kMailAccountSynchronizeMailMailboxesWithServerNotification, {{kKeyAccount, account().urlString()}});
}

// Updates around the delete: the rows to delete are the server's current ones, and afterwards the
// mailbox matches the server again.
void ImapFolderCommands::emptyFolder()
{
    const QVariantMap p = command()->parameters();
    const ImapMessageUpdate::Request update = ImapMessageUpdate::Request::fromParameters(p);
    ImapMessageUpdate(session(), command(), update).run();
    if (command()->error() != 0 || !storeOpens())
        return;
    const std::optional<StoredMailbox> mailbox =
        store().mailboxForURL(session().urlLForMailboxPath(p.value(kKeyMailbox).toString()));
    // A mailbox without a row counts as empty, and the command ends without a delete.
    const QList<StoredMessage> rows = mailbox ? store().messagesForMailbox(mailbox->id, false) : QList<StoredMessage>();
    if (rows.isEmpty())
        return;
    DeleteRequest remove;
    remove.mailbox = p.value(kKeyMailbox).toString();
    // Setting an empty list, rather than none, tells deleteOnServer that the uids are given and
    // need no look-up from rows.
    remove.remoteIDs = QVariantList();
    // A message the server had marked deleted already is another program's to expunge (with its
    // own expunge, or its undo): it is left as it is, and only the messages marked here go.
    for (const StoredMessage &m : rows) {
        // A uid of 0 means that the message has no counterpart on the server to delete.
        if (!m.remoteID)
            continue;
        if (const std::optional<StoredMessage> stored = store().message(m.id, nullptr); stored && (stored->flags & kMessageDeleted))
            continue;
        remove.remoteIDs->append(qulonglong(m.remoteID));
    }
    remove.expunge = true;
    // With nothing left to delete, neither a delete request nor a second update is made. The
    // second update is also skipped when the delete fails, which leaves the error on the command.
    if (remove.remoteIDs->isEmpty() || !deleteOnServer(remove))
        return;
    ImapMessageUpdate(session(), command(), update).run();
}

// Server uids win when both keys are present; the values under kKeyUIDs are row ids here. Only the
// absence of both keys counts as missing, so an empty list is a valid request. Without
// kKeySkipUpdateMailbox, the update afterwards is on.
ImapFolderCommands::DeleteRequest ImapFolderCommands::DeleteRequest::fromParameters(const QVariantMap &p)
{
    DeleteRequest request;
    request.mailbox = p.value(kKeyMailbox).toString();
    if (p.contains(kKeyRemoteIDs))
        request.remoteIDs = p.value(kKeyRemoteIDs).toList();
    else if (p.contains(kKeyUIDs))
        request.rows = p.value(kKeyUIDs).toList();
    else
        request.missing = true;
    request.expunge = p.value(kKeyExpunge).toBool();
    request.updateAfterwards = !p.value(kKeySkipUpdateMailbox).toBool();
    return request;
}

// Deletes the messages on the server; true on success.
bool ImapFolderCommands::deleteOnServer(DeleteRequest request)
{
    if (request.missing) {
        command()->setError(kErrorMissingParameter);
        return false;
    }
    if (!request.remoteIDs) {
        if (!openStore())
            return false;
        // Rows never stored on the server have no uid and nothing to delete there.
        QVariantList remote;
        // The values are row ids despite the variable's name. Rows that no longer exist drop out
        // as well: of rows 10, 11 and 12 with 11 gone, the uids of 10 and 12 are sent.
        for (const QVariant &uid : request.rows)
            if (std::optional<StoredMessage> m = store().message(uid.toLongLong(), nullptr); m && m->remoteID)
                remote << qulonglong(m->remoteID);
        request.remoteIDs = remote;
    }
    QVariantMap response;
    if (runSubCommand(kCommandDeleteMessages,
                      {{kKeyMailbox, request.mailbox}, {kKeyRemoteIDs, *request.remoteIDs}, {kKeyExpunge, request.expunge}},
                      &response) != 0)
        return false;
    // Messages left marked are not a failure: the method still returns true, and the count goes to
    // the log, the command's status and its response.
    if (const qlonglong left = response.value(kKeyLeftMarkedDeleted).toLongLong()) {
        const QString note = QStringLiteral("The server %1 cannot remove single messages (it lacks UIDPLUS): %2 deleted "
                                            "messages stay marked deleted in %3, so that no message another program marked "
                                            "is removed with them.")
                                 .arg(account().serverAddress())
                                 .arg(left)
                                 .arg(request.mailbox);
        TBVLogString(note);
        setCommandStatus(command().get(), note);
        setResponseValue(command().get(), kKeyLeftMarkedDeleted, left);
    }
    return true;
}

void ImapFolderCommands::deleteMessages()
{
    const DeleteRequest request = DeleteRequest::fromParameters(command()->parameters());
    if (!deleteOnServer(request) || !request.updateAfterwards)
        return;
    ImapMessageUpdate::Request update;
    // An empty mailbox name stands for the inbox in the update.
    update.mailbox = request.mailbox.isEmpty() ? QStringLiteral("INBOX") : request.mailbox;
    ImapMessageUpdate(session(), command(), update).run();
}

void ImapFolderCommands::copyOrMove()
{
    const QVariantMap p = command()->parameters();
    // The destination has to exist before the server is asked to put messages there; if it cannot
    // be had, nothing is sent.
    const int error = ensureFolder(p.value(kKeyDestMailbox).toString());
    if (error != 0) {
        command()->setError(error);
        return;
    }
    const bool move = command()->command() == kCommandMoveMessages;
    // The ids go on as kKeyRemoteIDs whichever key brought them, with kKeyUIDs first when both are
    // given. Unlike in DeleteRequest, the values under kKeyUIDs are not looked up as rows but
    // passed on as they are.
    const QVariantMap sub{{kKeyMailbox, p.value(kKeyMailbox)},
                          {kKeyDestMailbox, p.value(kKeyDestMailbox)},
                          {kKeyRemoteIDs, p.value(kKeyUIDs, p.value(kKeyRemoteIDs))}};
    QVariantMap response;
    runSubCommand(move ? kCommandMoveMessages : kCommandCopyMessages, sub, &response);
    // The response is handed on after a failure too, so the caller has to check the command's
    // error first.
    command()->setResponse(response);
    if (move && command()->error() == 0)
        TBVLog("Messages successfully moved: %d", int(response.value(kKeyRemoteIDs).toList().size()));
}

void ImapFolderCommands::append()
{
    // A copy of many messages finds its destination's row once: a look-up per append would wait on
    // the fetching session's write transaction for a row that was just read.
    QVariantMap p = command()->parameters();
    // The path of the sync folder depends on the server's layout, so the layout has to be known
    // before the path is formed. The path then replaces the mailbox in the local copy of the
    // parameters, and the rest runs as for any other append.
    if (p.value(kKeyToSyncFolder).toBool()) {
        if (!executor().useServerLayout()) {
            command()->setError(kErrorNoStream);
            command()->setErrorMessage(QString::fromStdString(executor().connection().lastError()));
            return;
        }
        p.insert(kKeyMailbox, RemoteImapCommandManager::syncFolderPath(account().serverLayout()));
        p.remove(kKeyToSyncFolder);
    }
    // With kKeyMailboxKnown the caller vouches for the destination, and neither the row nor the
    // server's list is checked here.
    const int error = p.value(kKeyMailboxKnown).toBool() ? 0 : ensureFolder(p.value(kKeyMailbox).toString());
    if (error != 0) {
        command()->setError(error);
        return;
    }
    QVariantMap response;
    runSubCommand(kCommandAppend, p, &response);
    command()->setResponse(response);
}

} // namespace tbv::sessions
