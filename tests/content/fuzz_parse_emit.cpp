// Fuzz target: any bytes as a cached message, parsed and emitted in every format and for a few parts.
#include "content/MessageCache.h"

#include <QString>
#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

using namespace tbv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One in-memory file, rewritten for every input.
    static const int fd = memfd_create("fuzz-message", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0)
        return 0;
    if (size && pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    static const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    MessageCache cache(path);
    cache.setMessageURL(QStringLiteral("x-tbv-message://m/INBOX?message=1"));
    if (cache.fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr) != 0) {
        (void)cache.envelope();
        return 0;
    }
    for (int format = EmitFormatRaw; format <= EmitFormatSummaryText; ++format) {
        QByteArray out;
        cache.emitMessageAs(format, QString(), &out, format == EmitFormatHTML ? EmittingReasonReply : EmittingReasonDisplay);
    }
    for (const char *part : {"1", "2", "1.1", "2.1"}) {
        QByteArray out;
        cache.emitMessageAs(EmitFormatPartData, QString::fromLatin1(part), &out);
    }
    QVariantMap headers;
    cache.emitMessageHeaderAs(EmitFormatHeaders, QString(), &headers);
    return 0;
}
