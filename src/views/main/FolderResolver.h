#pragma once
// Folder URLs to what the message list shows: the folder's identity and its mailbox rows, read from
// the model's folder tree.
#include "views/list/ShownFolder.h"

#include <QStringList>

namespace tbv::views {

QList<ShownFolder> shownFoldersForURLs(const QStringList &urls);
// Every mailbox of the accounts with its names (the list shows these for messages of any mailbox).
QList<ShownMailbox> accountMailboxes();
// Whether a folder with that URL is in the tree (remembered states of gone folders are pruned).
bool folderExistsForURL(const QString &url);
// Every folder of the tree, unified folders first: (URL, display name, depth).
struct FolderEntry {
    QString url;
    QString name;
    int depth = 0;
    qint64 unread = 0;
};
QList<FolderEntry> allFolders();

} // namespace tbv::views
