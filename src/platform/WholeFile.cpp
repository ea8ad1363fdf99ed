#include "platform/WholeFile.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tbv {

QString replaceFileContents(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // A write that fits the buffer only fails when the buffer is flushed at commit(), and commit()
    // would still put the cut file in place of the good one: flush and sync here, and replace the
    // old file only when both worked.
    QString why;
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        why = file.errorString();
    else if (::fsync(file.handle()) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    else if (!file.commit())
        why = file.errorString();
    if (!why.isEmpty())
        file.cancelWriting();
    return why;
}

} // namespace tbv
