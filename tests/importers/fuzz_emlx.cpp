// The .emlx reader: any bytes give a message no longer than the file, or none.
#include "importers/applemail/AppleMailAccountImporter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QByteArray> message = tbv::importers::AppleMailAccountImporter::emlxMessage(bytes);
    if (message && message->size() > bytes.size())
        __builtin_trap();
    return 0;
}
