// tbvtool has no windows: it links these in place of core/DesktopGui.cpp, so that the GUI library
// (and the dozen libraries it brings) is not loaded, and relocated, at every start of the tool.
// Without a GUI application there are no fonts to ask for and no colour values; colours stay text,
// and a picture is known by its content type alone (the tool decodes none).
#include "core/DesktopGui.h"

#include <QMimeDatabase>

#include <algorithm>

namespace tbv::desktop {

void chooseFontFamilies(QString *, QString *) {}

QVariant colorValue(const QString &text)
{
    return text;
}

QString colorText(const QVariant &)
{
    return QString();
}

// The hexadecimal forms a colour is stored in: #RGB, #RRGGBB, #AARRGGBB, #RRRGGGBBB, #RRRRGGGGBBBB.
bool colorComponents(const QString &text, double *red, double *green, double *blue)
{
    if (!text.startsWith(u'#'))
        return false;
    const QString digits = text.mid(1);
    const auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    if (!std::all_of(digits.cbegin(), digits.cend(), isHex))
        return false;
    int width = 0;
    qsizetype first = 0;
    switch (digits.size()) {
    case 3: width = 1; break;
    case 6: width = 2; break;
    case 8: width = 2; first = 2; break;
    case 9: width = 3; break;
    case 12: width = 4; break;
    default: return false;
    }
    const double most = double((1u << (4 * width)) - 1);
    double *parts[] = {red, green, blue};
    for (int i = 0; i < 3; ++i)
        *parts[i] = digits.mid(first + i * width, width).toUInt(nullptr, 16) / most;
    return true;
}

bool isImageData(const QByteArray &data)
{
    return QMimeDatabase().mimeTypeForData(data).name().startsWith(QLatin1String("image/"));
}

} // namespace tbv::desktop
