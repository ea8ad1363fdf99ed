#pragma once
// The theme images, loaded once per process and shared by every scroller of a theme.

#include <QImage>
#include <QString>

namespace tbv {

class ScrollerImages
{
public:
    // The image of that name: the application's own (resource ":/images/<name>") when it has one, else
    // the library's. Null when neither exists or the image cannot be read.
    static QImage frameworkImageNamed(const QString &name);
    // The image turned a quarter counter-clockwise, as horizontal scrollers draw it; made once per image.
    static QImage turnedImage(const QImage &image);
};

} // namespace tbv
