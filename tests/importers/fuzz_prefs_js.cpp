// prefs.js into the preference tree, and the extractor in every mode against the same text.
#include "importers/thunderbird/Extract.h"
#include "importers/thunderbird/ThunderbirdPrefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    tbv::importers::parsePrefsJs(bytes);
    tbv::importers::Extract e;
    const QString text = QString::fromUtf8(bytes);
    for (int mode = 0; mode < 8; ++mode)
        e.process(text, {QStringLiteral("user_pref("), QStringLiteral("(")}, {QStringLiteral(");\n"), QStringLiteral(")")}, mode);
    return 0;
}
