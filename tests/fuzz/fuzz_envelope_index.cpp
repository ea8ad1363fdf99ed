// Fuzz target: Apple Mail's "Envelope Index" as the importer finds it on disk (the bytes after the
// first line) and an .emlx file name (the first line) whose leading digits pick the row. A damaged
// or hostile database answers nothing, never more.
#include "importers/applemail/AppleMailIndex.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

using tbv::importers::AppleMailIndex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir *dir = new QTemporaryDir;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype line = bytes.indexOf('\n');
    const QString fileName = QString::fromUtf8(line < 0 ? QByteArray() : bytes.left(line));
    const QString path = dir->filePath(QStringLiteral("Envelope Index"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(bytes.mid(line + 1));
    }
    AppleMailIndex index(path);
    if (index.isOpen())
        for (const QString &name : {fileName, QStringLiteral("1.emlx"), QStringLiteral("2.partial.emlx"),
                                    QStringLiteral("9223372036854775807.emlx"), QStringLiteral("99999999999999999999.emlx")})
            (void)index.messageInformation(name);
    return 0;
}
