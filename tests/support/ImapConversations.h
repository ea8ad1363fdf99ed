#pragma once
// The test dovecot writes the IMAP conversations of a user's connections (what the client sent in
// *.in) into a folder of the user's home once that folder exists: tests count the commands a
// session sent there.
#include "support/Peers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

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

} // namespace tbv::test
