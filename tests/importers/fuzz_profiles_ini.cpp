// profiles.ini into profiles; no profile folder may lie outside the Thunderbird folder.
#include "importers/thunderbird/ThunderbirdPrefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString library = QStringLiteral("/home/u/.thunderbird");
    for (const tbv::importers::ThunderbirdProfile &p : tbv::importers::parseProfilesIni(bytes, library))
        if (!p.profilePath.isEmpty() && !p.profilePath.startsWith(library + u'/'))
            __builtin_trap();
    return 0;
}
