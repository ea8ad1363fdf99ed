#pragma once
// The test dovecot writes the IMAP conversations of a user's connections (what the client sent in
// *.in) into a folder of the user's home once that folder exists: tests count the commands a
// session sent there.
#include "support/EventLoop.h"
#include "support/Peers.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace tbv::test {

inline QString conversationFolder(const QString &user)
{
    return peers::stateDir() + QStringLiteral("/mail/") + user + QStringLiteral("/dovecot.rawlog");
}

// Makes the folder, owned as the user's home is; false when it cannot.
inline bool recordConversations(const QString &user)
{
    const QString home = QFileInfo(conversationFolder(user)).absolutePath();
    struct stat owner {};
    if (::stat(QFile::encodeName(home).constData(), &owner) != 0 || !QDir().mkpath(conversationFolder(user)))
        return false;
    return ::chown(QFile::encodeName(conversationFolder(user)).constData(), owner.st_uid, owner.st_gid) == 0;
}

// Every command line the client sent in the recorded conversations (written when each ends).
inline QList<QByteArray> sentCommands(const QString &user)
{
    QList<QByteArray> lines;
    const QDir folder(conversationFolder(user));
    for (const QString &name : folder.entryList({QStringLiteral("*.in")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    lines << line.trimmed();
    }
    return lines;
}

// The command lines holding `what` that the client sent, once the server has written them out: the
// user's connections are ended, and their conversations read again until such a line is there.
inline QList<QByteArray> sentCommandsContaining(const QString &user, const QByteArray &what)
{
    QList<QByteArray> lines;
    if (!peers::kick(user).ok)
        return lines;
    for (QDeadlineTimer deadline(kStateWait); lines.isEmpty() && !deadline.hasExpired();) {
        for (const QByteArray &line : sentCommands(user))
            if (line.contains(what))
                lines << line;
        if (lines.isEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
}

// The uids of a "UID FETCH <set> ..." or "UID STORE <set> ..." line.
inline QSet<quint32> uidsOfCommand(const QByteArray &line)
{
    QSet<quint32> uids;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("UID (?:FETCH|STORE) ([0-9:,]+) ")).match(QString::fromLatin1(line));
    for (const QString &range : m.captured(1).split(u',', Qt::SkipEmptyParts))
        for (quint32 u = range.section(u':', 0, 0).toUInt(); u <= range.section(u':', -1).toUInt(); ++u)
            uids.insert(u);
    return uids;
}

} // namespace tbv::test
