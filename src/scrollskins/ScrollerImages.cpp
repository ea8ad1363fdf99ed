/*
 * Reads theme images from Qt resources and keeps them, with their turned copies, in one
 * process-wide table. Both entry points look in the table first and do the reading or turning
 * while they still hold its mutex, so a second caller that wants the same image waits and then
 * finds it filed.
 */
#include "scrollskins/ScrollerImages.h"

#include <QFile>
#include <QHash>
#include <QTransform>
#include <mutex>

namespace tbv {

namespace {

struct Table
{
    std::mutex mutex;
    QHash<QString, QImage> named;
    // Keyed by QImage::cacheKey(), which changes when an image's pixels are altered, so an altered
    // image gets a turned copy of its own.
    QHash<qint64, QImage> turned;
};

Table &table()
{
    static Table t;
    return t;
}

QImage readImage(const QString &path)
{
    QImage image(path);
    if (image.isNull())
        qWarning("ScrollSkins: cannot read the image %s (is the TIFF image plug-in installed?)",
                 qPrintable(path));
    return image;
}

} // namespace

QImage ScrollerImages::frameworkImageNamed(const QString &name)
{
    Table &t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.named.constFind(name);
    if (it != t.named.constEnd())
        return *it;
    QImage image;
    const QString application = QStringLiteral(":/images/") + name;
    const QString library = QStringLiteral(":/scrollskins/") + name;
    if (QFile::exists(application))
        image = readImage(application);
    else if (QFile::exists(library))
        image = readImage(library);
    // A null result is filed too: a name that was missing once is not looked up again in this
    // process.
    t.named.insert(name, image);
    return image;
}

QImage ScrollerImages::turnedImage(const QImage &image)
{
    if (image.isNull())
        return image;
    Table &t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.turned.constFind(image.cacheKey());
    if (it != t.turned.constEnd())
        return *it;
    // Qt's angles turn clockwise on screen: -90 is a quarter counter-clockwise.
    QImage turned = image.transformed(QTransform().rotate(-90));
    t.turned.insert(image.cacheKey(), turned);
    return turned;
}

} // namespace tbv
