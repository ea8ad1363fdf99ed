// A Thunderbird mailbox file counted as the conversion counts it, and its separator dates.
#include "importers/framework/LineReader.h"
#include "importers/thunderbird/MboxConverter.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The process id in the name keeps fuzzers running side by side from overwriting each other's
    // file.
    static const QString path = QDir::tempPath() + QStringLiteral("/tbv-fuzz-mbox-%1").arg(::getpid());
    {
        // The inner block closes the file, which flushes the data before the path is opened for
        // reading.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    tbv::importers::createMessagesFromMbox(path, {}, true, 0);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    tbv::importers::LineReader reader(f);
    std::string line;
    size_t total = 0;
    while (reader.next(line)) {
        // The lines together can hold no more bytes than the file; a larger total means the reader
        // returned some twice.
        total += line.size();
        // The prefix is 7 characters long, so the date starts at offset 7; a shorter line simply
        // does not match.
        if (line.compare(0, 7, "From - ") == 0)
            tbv::importers::parseDateReceived(line.c_str() + 7);
    }
    if (total > size)
        __builtin_trap();
    return 0;
}
