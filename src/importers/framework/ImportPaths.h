#pragma once
// Path rules of every importer: a source name becomes exactly one mailbox segment, folder walks skip
// hidden entries, never visit a folder twice (links, bind mounts) and never enter the data folder.
#include <QSet>
#include <QString>
#include <QStringList>
#include <utility>

namespace tbv::importers {

// One URL path segment for a source mailbox name: percent-escaped as UTF-8 ("/" included), "." and
// ".." escaped as well, so a name can never climb or split.
QString mailboxSegment(const QString &name);
// The mailbox URL of a destination path (its names unescaped) below an account URL ending in "/".
// An empty path is the account itself.
QString mailboxURLFor(const QString &accountURL, const QStringList &path);
// True when path, canonically, is root or lies below it (both must exist).
bool isInsideFolder(const QString &path, const QString &root);

class FolderWalk {
public:
    // refused: a folder (canonical path) never entered, the data folder.
    explicit FolderWalk(const QString &refused = QString());
    // False when the folder was visited before, is the refused folder, or cannot be read.
    bool enter(const QString &folder);
    // The entries of a folder without hidden names (beginning with "."), in name order.
    static QStringList entries(const QString &folder);

private:
    QString m_refused;
    QSet<std::pair<quint64, quint64>> m_seen;
};

} // namespace tbv::importers
