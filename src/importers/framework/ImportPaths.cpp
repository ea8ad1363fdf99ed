/*
 * Turns mailbox names from a source program into URL paths and decides which folders a walk may
 * enter. mailboxURLFor passes each name through mailboxSegment before joining, so a slash between
 * segments is a separator and not part of a name. FolderWalk keeps the folders it has entered in
 * the object itself, so one object has to serve a whole walk.
 */
#include "importers/framework/ImportPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

namespace tbv::importers {

QString mailboxSegment(const QString &name)
{
    // Percent-encoding leaves dots as they are, so without this case both names would come out as
    // path steps.
    if (name == u"." || name == u"..")
        return QString(name.size() == 1 ? QStringLiteral("%2E") : QStringLiteral("%2E%2E"));
    // toPercentEncoding keeps only unreserved characters; "/" and control characters are escaped.
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QString mailboxURLFor(const QString &accountURL, const QStringList &path)
{
    QStringList segments;
    for (const QString &name : path)
        segments << mailboxSegment(name);
    QString base = accountURL;
    if (!base.endsWith(u'/'))
        base += u'/';
    // With a base of "X/", the names "A/B" and "C" give "X/A%2FB/C". An empty path returns the
    // account URL as received, without an added slash.
    return segments.isEmpty() ? accountURL : base + segments.join(u'/');
}

bool isInsideFolder(const QString &path, const QString &root)
{
    const QString p = QFileInfo(path).canonicalFilePath();
    const QString r = QFileInfo(root).canonicalFilePath();
    // The canonical path of something that does not exist is empty; without this test two missing
    // paths would compare equal.
    if (p.isEmpty() || r.isEmpty())
        return false;
    // The slash keeps "/data2" from counting as inside "/data"; the root "/" already ends in one.
    return p == r || p.startsWith(r.endsWith(u'/') ? r : r + u'/');
}

FolderWalk::FolderWalk(const QString &refused)
    : m_refused(refused.isEmpty() ? QString() : QFileInfo(refused).canonicalFilePath())
{
}

bool FolderWalk::enter(const QString &folder)
{
    struct stat st {};
    // stat follows links, so a link and its target yield the same device and inode and count as
    // one folder.
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (!m_refused.isEmpty() && QFileInfo(folder).canonicalFilePath() == m_refused)
        return false;
    const std::pair<quint64, quint64> key{quint64(st.st_dev), quint64(st.st_ino)};
    if (m_seen.contains(key))
        return false;
    m_seen.insert(key);
    return true;
}

QStringList FolderWalk::entries(const QString &folder)
{
    // QDir::Hidden off: names beginning with "." are left out.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

} // namespace tbv::importers
