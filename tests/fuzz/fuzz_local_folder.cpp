// Fuzz target: a file dropped into a local mailbox folder: its name (the first line) and its bytes
// (the rest), as the folder scan meets it. The file becomes a message row or nothing; a stored name
// never leads out of the folder.
#include "database/SQLMessage.h"
#include "sessions/LocalFolderSession.h"

#include "../support/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using tbv::sessions::LocalFolderSession;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir *root = [] {
        auto *dir = new QTemporaryDir;
        QDir().mkpath(dir->filePath(QStringLiteral("box")));
        writeFileBytes(dir->filePath(QStringLiteral("outside.eml")), "From: a@b\r\n\r\noutside\r\n");
        return dir;
    }();
    const QString box = root->filePath(QStringLiteral("box"));
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype line = bytes.indexOf('\n');
    const QString name = QString::fromUtf8(line < 0 ? QByteArray() : bytes.left(line));
    const QByteArray content = bytes.mid(line + 1);

    (void)LocalFolderSession::isMessageFileName(name);
    const QString found = LocalFolderSession::fileForMessage(box, 7, name);
    if (!found.isEmpty() && QFileInfo(found).canonicalPath() != QFileInfo(box).canonicalFilePath())
        std::abort();
    for (const QString &file : {QStringLiteral("m.eml"), QStringLiteral("m.emlx")}) {
        writeFileBytes(box + u'/' + file, content);
        (void)LocalFolderSession::messageFileContents(box + u'/' + file);
        (void)LocalFolderSession::messageForFile(file, box, 1, QStringLiteral("me@example.org"), QDateTime());
    }
    return 0;
}
