// A Eudora mailbox converted into messages, with a summary resource from the same input: the first
// two bytes give the length of the summary, the rest is the mailbox file.
#include "importers/eudora/EudoraMailbox.h"
#include "importers/macfiles/ForkLocator.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

namespace {

std::vector<uint8_t> forkWithSummary(const uint8_t *data, size_t size)
{
    // One resource TOCF 1001 holding the bytes, in the classic fork layout.
    std::vector<uint8_t> fork(256, 0);
    auto be32 = [](std::vector<uint8_t> &v, size_t at, uint32_t x) {
        v[at] = uint8_t(x >> 24); v[at + 1] = uint8_t(x >> 16); v[at + 2] = uint8_t(x >> 8); v[at + 3] = uint8_t(x);
    };
    const uint32_t dataLen = uint32_t(4 + size);
    fork.resize(256 + dataLen);
    be32(fork, 256, uint32_t(size));
    std::copy(data, data + size, fork.begin() + 260);
    const uint32_t mapOff = 256 + dataLen;
    std::vector<uint8_t> map(28 + 2 + 8 + 12, 0);
    map[24] = 0; map[25] = 28;                        // type list offset
    map[26] = 0; map[27] = uint8_t(map.size());       // name list offset
    map[28] = 0; map[29] = 0;                         // one type
    map[30] = 'T'; map[31] = 'O'; map[32] = 'C'; map[33] = 'F';
    map[34] = 0; map[35] = 0; map[36] = 0; map[37] = 10; // one resource, refs at 10 from the type list
    map[38] = 0x03; map[39] = 0xE9; map[40] = 0xFF; map[41] = 0xFF; // id 1001, no name
    fork.insert(fork.end(), map.begin(), map.end());
    be32(fork, 0, 256);
    be32(fork, 4, mapOff);
    be32(fork, 8, dataLen);
    be32(fork, 12, uint32_t(map.size()));
    return fork;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t summary = std::min<size_t>(size - 2, (size_t(data[0]) << 8) | data[1]);
    static const QString dir = [] {
        const QString d = QDir::tempPath() + QStringLiteral("/tbv-fuzz-eudora-%1").arg(::getpid());
        QDir().mkpath(d + QStringLiteral("/Parts Folder"));
        QDir().mkpath(d + QStringLiteral("/Attachments Folder"));
        return d;
    }();
    const QString path = dir + QStringLiteral("/In");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data + 2 + summary), qint64(size - 2 - summary));
    }
    tbv::macfiles::ForkLocator::writeFork(path.toStdString(), forkWithSummary(data + 2, summary));
    const int scanned = tbv::importers::createEudoraMessagesFromMbox(path, {}, true, 0);
    const QList<QByteArray> messages = tbv::importers::convertEudoraMailbox(
        path, dir + QStringLiteral("/Parts Folder"), dir + QStringLiteral("/Attachments Folder"));
    if (messages.size() != scanned)
        __builtin_trap();
    return 0;
}
