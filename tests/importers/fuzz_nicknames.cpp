// A Eudora nickname file read into aliases and notes, and every note turned into a person.
#include "importers/eudora/EudoraNicknames.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/tbv-fuzz-nick-%1").arg(::getpid());
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const tbv::importers::EudoraNicknames file = tbv::importers::readNicknameFile(path);
    for (const std::string &note : file.notes)
        tbv::importers::personForNote(note, file.aliases, QDir::tempPath() + QStringLiteral("/tbv-no-pictures"));
    return 0;
}
