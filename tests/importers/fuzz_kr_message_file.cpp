// One earlier-product message file converted, and the name kept in a "Message Index".
#include "importers/kerrowpost/KRPExport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto converted = tbv::KRPExport::parseMsg(bytes, 1);
    if (converted && converted->message.isEmpty())
        __builtin_trap();
    const QString name = tbv::KRPExport::IndexDisplayName(bytes);
    const QString segment = tbv::KRPExport::segment(name);
    if (segment.contains(QLatin1Char('/')) || segment == QLatin1String(".") || segment == QLatin1String(".."))
        __builtin_trap();
    return 0;
}
