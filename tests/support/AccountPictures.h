#pragma once
// A mail domain's account picture kept as the icon fetcher keeps one (a PNG in the defaults), so that
// the views show it without asking any site.
#include "platform/UserDefaults.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace tbv::test {

inline bool keepAccountPicture(UserDefaults &defaults, const QString &domain, const QColor &color)
{
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(color);
    QByteArray png;
    QBuffer buffer(&png);
    if (!picture.save(&buffer, "PNG"))
        return false;
    defaults.setObject(QStringLiteral("icon.") + domain, QString::fromLatin1(png.toBase64()));
    return true;
}

} // namespace tbv::test
