/*
 * Converts text between QString and the bytes of Mac OS Roman, with a fresh codec made in each
 * call so no state passes from one conversion to the next.
 */
#include "importers/macfiles/MacRoman.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace tbv::macfiles {

QString fromMacRoman(const std::string &bytes)
{
    QStringDecoder decoder("macintosh");
    return decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

std::string toMacRoman(const QString &text)
{
    QStringEncoder encoder("macintosh", QStringEncoder::Flag::Default);
    const QByteArray bytes = encoder.encode(text);
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace tbv::macfiles
