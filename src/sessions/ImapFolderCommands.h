#pragma once
// The folder commands of the IMAP session: "folderexists", "createfolder", "cfifneeded",
// "renamefolder", "deletefolder", "emptyfolder", "deletemessages", "copymessages", "movemessages"
// and "append". The server acts first; the mailbox rows and the cache folders follow what it did.
// Cache folders are only ever removed or moved inside the cache root.
#include "sessions/ImapCommandUnit.h"

#include <optional>

namespace tbv::sessions {

class ImapFolderCommands : private ImapCommandUnit {
public:
    using ImapCommandUnit::ImapCommandUnit;

    void folderExists();
    void createFolder();
    void createFolderIfNeeded();
    void renameFolder();
    void deleteFolder();
    void emptyFolder();
    void deleteMessages();
    void copyOrMove();
    void append();

private:
    struct DeleteRequest {
        QString mailbox;
        std::optional<QVariantList> remoteIDs; // server uids; else looked up from rows
        QVariantList rows;                     // message row ids
        bool missing = false;                  // neither was given
        bool expunge = false;
        bool updateAfterwards = true;          // a message update of the mailbox follows
        static DeleteRequest fromParameters(const QVariantMap &parameters);
    };
    bool create(const QString &path);
    // Error code: 0 when a mailbox row for the path exists at the end. The steps report into commands
    // of their own: only the outcome reaches the unit's command.
    int ensureFolder(const QString &path);
    bool renameMailboxRows(const QString &oldURL, const QString &newURL, QList<qint64> *renamedRows);
    bool deleteOnServer(DeleteRequest request);
    bool removeCacheFolder(const QString &mailboxURL);
    bool moveCacheFolder(const QString &fromURL, const QString &toURL);
};

} // namespace tbv::sessions
