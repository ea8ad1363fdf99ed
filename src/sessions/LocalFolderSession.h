#pragma once
// The session of the local-folders account, and the base of the POP3 session: mailboxes are plain
// folders below the account's cache folder and each message is one RFC 822 file in its mailbox's
// folder. The session keeps the mailbox and message rows in step with the folders, creates,
// renames, deletes and empties folders, stores appended messages as files, and changes flags in
// the database only.
//
// Every folder the commands name must resolve inside the account's root; nothing ever deletes,
// renames or empties the root itself.
#include "sessions/AccountSession.h"
#include "sessions/SessionStore.h"

#include <QDateTime>
#include <QSet>

#include <optional>

namespace tbv {
class SQLMessage;
} // namespace tbv

namespace tbv::sessions {

class LocalFolderSession : public AccountSession {
public:
    struct Services {
        // Makes a thread's message store (database connections are per thread); empty: the store
        // over messages.db.
        std::function<std::shared_ptr<SessionStore>()> store;
        PipelineQueueFunction pipeline;             // may be empty
        std::shared_ptr<SessionMessageCache> cache; // where the account's folders lie (required)
        // The IMAP and POP accounts whose special folders may be local folders (may be empty).
        std::function<std::vector<std::shared_ptr<SessionAccount>>()> mailAccounts;
    };

    // startWorker false: a subclass starts the worker from its own constructor, once it is whole.
    LocalFolderSession(std::shared_ptr<SessionAccount> account, Services services, bool startScheduledWork = true,
                       bool startWorker = true);
    ~LocalFolderSession() override;

    TaskCommandRef updateMailboxes(TaskCompletion completion = {}, const QVariant &context = {}) override;
    TaskCommandRef updateMessages(const QString &mailbox, bool forceFullUpdate = false,
                                    TaskCompletion completion = {}, const QVariant &context = {}) override;
    // "createfolder", "renamefolder", "deletefolder", "emptyfolder", "deletemessages", "append",
    // "copymessages", "movemessages", "folderexists" (priority 10).
    TaskCommandRef folderCommand(const QString &command, const QVariantMap &parameters,
                                   TaskCompletion completion = {}, const QVariant &context = {});

    // Flags change at once on the calling thread; the answer is an already completed command
    // (error -1 no message, -2 no database, 1 the save failed).
    TaskCommandRef addMessageFlags(qint64 messageRow, qint64 flags, TaskCompletion completion = {});
    TaskCommandRef removeMessageFlags(qint64 messageRow, qint64 flags, TaskCompletion completion = {}) override;

    // The header fields of one message file as a row takes them (a date-less message dated
    // alternateDate, the attachment mark, the size); nullopt when the file has no parsable header.
    static std::optional<MessageHeaders> headersForFile(const QString &fileName, const QString &directory,
                                                        const QDateTime &alternateDate);
    // One message file as a message row, not saved: null when the file has no parsable header.
    // Importers use it.
    static tbv::Ref<SQLMessage> messageForFile(const QString &fileName, const QString &directory, qint64 mailboxID,
                                               const QString &selfAddress, const QDateTime &alternateDate);
    // Whether a file name is a message file (not hidden, ".eml" or ".emlx" in any case, with a name
    // before the extension).
    static bool isMessageFileName(const QString &name);
    // The file of a message row in its mailbox's folder, found as scans, appends and imports name
    // them: the stored name, else "<row id>.f.eml", else "<row id>.eml"; empty when none is there.
    static QString fileForMessage(const QString &directory, qint64 rowID, const QString &storedName);
    // The message a message file holds (an .emlx file's byte-count line and trailing property list
    // left out); nullopt when it cannot be read.
    static std::optional<QByteArray> messageFileContents(const QString &path);

    // The account's root folder (its cache folder), made absolute.
    QString rootDirectory() const { return m_rootDirectory; }
    // Folder path -> mailbox URL (the account URL for the root); empty when not below the root.
    QString URLForMailbox(const QString &directory) const;
    // Mailbox path (relative to the account URL) -> its folder, confined to the root; empty when
    // refused. An empty path is the root itself (allowRoot) or refused.
    QString directoryForMailboxPath(const QString &path, bool allowRoot = false) const;
    // Why a mailbox path cannot name a local folder, or empty: a name that is "." or "..", empty
    // ("a//b"), holds an escaped "/" or NUL, or starts with "." (the scan never lists such folders).
    // The folder commands refuse such paths with this text, the cache would keep them as literal names.
    static QString mailboxPathProblem(const QString &path);
    // Adds the mailbox URLs of the folder's sub-folders (and the folder itself unless it is the root)
    // to result; 0, or -2 when a folder cannot be read. Links are not followed; no folder twice.
    int scanChildrenForFolder(const QString &directory, QStringList &result);

    QString urlLForDefaultMailbox(const QString &name) const override;

protected:
    bool dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context) override;
    std::shared_ptr<SessionStore> workerStore() override { return openStore(); }

    void commandUpdateMailboxes(const TaskCommandRef &command);
    void commandUpdateMessages(const TaskCommandRef &command);
    void commandCreateFolder(const TaskCommandRef &command);
    void commandRenameFolder(const TaskCommandRef &command);
    void commandDeleteFolder(const TaskCommandRef &command);
    void commandEmptyFolder(const TaskCommandRef &command);
    void commandFolderExists(const TaskCommandRef &command);
    void commandDeleteMessages(const TaskCommandRef &command);
    void commandCopyOrMove(const TaskCommandRef &command);
    void commandAppend(const TaskCommandRef &command);
    void commandFetchMessage(const TaskCommandRef &command);
    // 0 when a mailbox row (and folder) for the path exists at the end.
    int createFolderIfNeeded(const QString &path);

    // Runs the local mailbox synchronisation on the root.
    void synchronizeMailboxes(const TaskCommandRef &command);
    // A row without its file is normally gone; a subclass may keep rows whose file comes later.
    virtual bool keepRowWithoutFile(qint64 row) { Q_UNUSED(row); return false; }
    // Special-folder flags of a mailbox URL of this account.
    virtual quint32 specialFlagsForURL(const QString &url) const;

    void addMessages(const QList<qint64> &rows, int queue, const QVariantMap &parameters);
    QString pathForMailboxURL(const QString &url) const;
    const Services &services() const { return m_services; }
    // A message store of the calling thread, opened; null when it cannot be.
    std::shared_ptr<SessionStore> openStore() const;

private:
    // The steps of a folder's message update; each reports its own failed commit on command.
    bool removeRowsWithoutFiles(const TaskCommandRef &command, SessionStore &store, qint64 mailboxID,
                                const QString &directory, const QList<StoredMessage> &missing);
    QList<qint64> addRowsForFiles(const TaskCommandRef &command, SessionStore &store, const StoredMailbox &mailbox,
                                  const QString &directory, const QSet<QString> &files);
    // A new row for a file just written into the folder, then given `flags` as a flag change; a
    // "message-..." file is renamed to "<row id>.f.eml". The row id, or 0 (no parsable header:
    // *parsed false). *storedName: the file's name now.
    struct StoredFile {
        qint64 id = 0;
        bool parsed = false;
        QString storedName;
        QString inReplyTo;
    };
    StoredFile storeWrittenFile(SessionStore &store, const QString &fileName, const QString &directory,
                                qint64 mailbox, qint64 flags);
    // The steps of a copy or move of one message: the row id in the target, or 0 (nothing stored).
    qint64 moveMessage(SessionStore &store, const StoredMessage &row, const QString &from, const QString &destination,
                       qint64 target);
    qint64 copyMessage(SessionStore &store, const StoredMessage &row, const QString &from, const QString &destination,
                       qint64 target);
    // The file of a message whose row did not reach the disk (under either of its names).
    static void removeUnstoredFile(const QString &written, const QString &storedName, const QString &directory);
    TaskCommandRef changeMessageFlags(qint64 messageRow, qint64 flags, bool add, TaskCompletion completion);
    int scanFolder(const QString &directory, QStringList &result, QSet<QString> &visited, int depth);
    void inheritTags(SessionStore &store, qint64 message, const QString &inReplyTo);

    Services m_services;
    QString m_rootDirectory;
};

} // namespace tbv::sessions
