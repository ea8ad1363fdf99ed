/*
 * Prepares one picture of a message being composed: it reads the original, turns and shrinks it,
 * and writes the result to a work file that the element then points to. displayImage() does this
 * work, run by the first presentation() and again by perform() after a turn or a change of size
 * class. Each run starts from the stored original, so repeated changes do not add up losses. The
 * element's attributes and the work file path are shared state: "open" and "save" use the work
 * file, so they reflect the turned and shrunk picture.
 */
#include "ImageView.h"

#include "platform/WholeFile.h"
#include "web/PluginFiles.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTransform>
#include <QUrl>

namespace tbv::web {

ImageView::ImageView(const QVariantMap &arguments, MessagePluginHost *host) : m_host(host), m_arguments(arguments)
{
    m_oversized = arguments.value(QStringLiteral("tbvoversizedimage")).toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    // Missing or non-numeric text gives 0, the class without a limit.
    m_preferredSize = arguments.value(QStringLiteral("tbvpreferredsize")).toString().toInt();
    const QString original = arguments.value(QStringLiteral("tbvoriginalpath")).toString();
    m_imagePath = QUrl::fromPercentEncoding(original.toUtf8());
    m_imageName = QFileInfo(m_imagePath).fileName();
    qDebug() << "ImageView created for" << m_imageName;
}

QSize ImageView::boxForSizeClass(int sizeClass)
{
    switch (sizeClass) {
    case 0: return QSize();
    case 2: return QSize(320, 240);
    case 3: return QSize(480, 360);
    case 4: return QSize(640, 480);
    case 5: return QSize(960, 720);
    case 6: return QSize(1280, 960);
    // Class 1 and unlisted numbers, negative ones included, get this smallest box.
    default: return QSize(128, 128);
    }
}

QImage ImageView::shrinkImage(const QImage &image, int sizeClass, bool invertDimensions)
{
    QSize box = boxForSizeClass(sizeClass);
    if (box.isEmpty() || image.isNull())
        return image;
    // A picture on its side gets a box on its side, so the scale stays the same: for class 2,
    // 4000x3000 becomes 320x240, and turned to 3000x4000 it becomes 240x320.
    if (invertDimensions)
        box.transpose();
    if (image.width() <= box.width() && image.height() <= box.height())
        return image;
    // The longer side sets the factor, and a square picture goes by its height. For class 3,
    // 3000x4000 gives 360 / 4000 = 0.09 and so 270x360.
    const double factor = image.width() > image.height() ? double(box.width()) / image.width() : double(box.height()) / image.height();
    // A very thin picture could round to nothing: 10000x2 in the 128 box has a height of 0.0256,
    // which is raised to 1.
    const QSize size(qMax(1, qRound(image.width() * factor)), qMax(1, qRound(image.height() * factor)));
    // The size already carries the proportions, up to rounding, so the scaler must not adjust it
    // again.
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage ImageView::rotateImage(const QImage &image, int angle)
{
    if (angle == 0 || image.isNull())
        return image;
    // Positive angles turn counter-clockwise on screen, so the transform turns the other way.
    return image.transformed(QTransform().rotate(-angle), Qt::SmoothTransformation);
}

QString ImageView::workFileName(const QString &originalPath)
{
    const QFileInfo info(originalPath);
    const QString suffix = info.suffix().toLower();
    // The lower-case suffix serves the comparison alone: "Photo.JPEG" keeps its spelling, while
    // "scan.tiff" becomes "scan.jpg".
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return sanitizedFileName(info.fileName());
    // completeBaseName() drops just the last suffix, so "a.b.png" becomes "a.b.jpg".
    const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return sanitizedFileName(base + QStringLiteral(".jpg"));
}

void ImageView::displayImage()
{
    if (!m_originalLoaded) {
        // Set before reading, so an original that cannot be read is tried once and not again at
        // each presentation.
        m_originalLoaded = true;
        QImageReader reader(m_imagePath);
        m_originalImage = reader.read();
        if (m_originalImage.isNull())
            qDebug() << "ImageView cannot read" << m_imageName << reader.errorString();
    }
    // Turning comes before shrinking, so the box has to be swapped for the two quarter-turn
    // angles.
    m_currentImage = shrinkImage(rotateImage(m_originalImage, m_rotationAngle), m_preferredSize,
                                 m_rotationAngle == 90 || m_rotationAngle == 270);
    // A null picture reports 0 for both sides, and these are written before the return below.
    m_host->setAttribute(QStringLiteral("width"), QString::number(m_currentImage.width()));
    m_host->setAttribute(QStringLiteral("height"), QString::number(m_currentImage.height()));
    if (m_currentImage.isNull())
        return;

    const QString suffix = QFileInfo(m_imagePath).suffix().toLower();
    QByteArray bytes;
    // An unturned JPEG without a size limit is sent byte for byte, which spares it a second lossy
    // compression. With any other size class it is encoded again, even when it already fits the
    // box.
    if (m_preferredSize == 0 && m_rotationAngle == 0 && (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))) {
        QFile original(m_imagePath);
        if (original.open(QIODevice::ReadOnly))
            bytes = original.readAll();
    } else {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        m_currentImage.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 75);
    }
    // One work file per view, in the private folder, rewritten by every display.
    QString why;
    // The first display creates the file and remembers its path; later displays replace the
    // contents at that same path.
    if (m_currentImagePath.isEmpty()) {
        const QString folder = QDir(m_host->dragFolder()).filePath(QStringLiteral("TBV Work Images"));
        QDir().mkpath(folder);
        m_currentImagePath = saveNewFile(folder, workFileName(m_imagePath), bytes);
    } else if (why = replaceFileContents(m_currentImagePath, bytes); !why.isEmpty()) {
        // Forgetting the path makes the next display create a new file, and until then "open"
        // shows its alert.
        m_currentImagePath.clear();
    }
    if (bytes.isEmpty() || m_currentImagePath.isEmpty()) {
        // What would be sent is not there: say so (with the system's reason when there is one), and
        // leave "src" and "size" as they were.
        QString text = m_host->localizedString("failedToSaveImageText", "The image in the selected attachment could not be saved.");
        if (!why.isEmpty())
            text += u' ' + why;
        m_host->showAlert(m_host->localizedString("failedToSaveImageTitle", "Failed to Save Image"), text);
        return;
    }
    m_host->setAttribute(QStringLiteral("size"), QString::number(bytes.size()));
    // Slashes stay as they are and other special characters are escaped, so "/tmp/TBV Work
    // Images/a.jpg" ends in "TBV%20Work%20Images/a.jpg".
    m_host->setAttribute(QStringLiteral("src"), QString::fromLatin1(QUrl::toPercentEncoding(m_currentImagePath, "/")));
}

QVariantMap ImageView::presentation()
{
    if (m_imagePath.isEmpty())
        return {};
    // Reading waits until the picture is first shown; later calls return the stored result without
    // writing the work file again.
    if (!m_originalLoaded)
        displayImage();
    return {{QStringLiteral("image"), m_currentImage},
            {QStringLiteral("title"), QString()},
            {QStringLiteral("toolTip"), m_imageName},
            {QStringLiteral("width"), m_currentImage.width()},
            {QStringLiteral("height"), m_currentImage.height()}};
}

QList<QPair<QString, QString>> ImageView::menu()
{
    if (m_imagePath.isEmpty())
        return {};
    QList<QPair<QString, QString>> items{
        {QStringLiteral("save"), m_host->localizedString("imageSaveImageMenuItem", "Save Image...")},
        {QStringLiteral("open"), m_host->localizedString("imageOpenImageMenuItem", "Open Image")}};
    // The turn controls of oversized pictures.
    if (m_oversized) {
        items.append({QStringLiteral("turnLeft"), QStringLiteral("\u21BA")});
        items.append({QStringLiteral("turnRight"), QStringLiteral("\u21BB")});
    }
    return items;
}

void ImageView::perform(const QString &action)
{
    qDebug() << "ImageView action" << action;
    if (action.startsWith(QLatin1String("preferredSize="))) {
        // "preferredSize=3" gives 3; text that is not a number gives 0, so no limit.
        m_preferredSize = action.section(u'=', 1).toInt();
        displayImage();
    } else if (action == QLatin1String("turnLeft")) {
        // Keeps the angle to 0, 90, 180 or 270, as displayImage() expects: 270 + 90 = 360 wraps to
        // 0, and turning right from 0 gives 270.
        m_rotationAngle = m_rotationAngle + 90 > 359 ? 0 : m_rotationAngle + 90;
        displayImage();
    } else if (action == QLatin1String("turnRight")) {
        m_rotationAngle = m_rotationAngle - 90 < 0 ? 270 : m_rotationAngle - 90;
        displayImage();
    } else if (action == QLatin1String("open")) {
        if (m_currentImagePath.isEmpty() || !m_host->openFile(m_currentImagePath))
            m_host->showAlert(m_host->localizedString("failedToOpenImageTitle", "Failed to Open Image"),
                              m_host->localizedString("failedToOpenImageText", "The image in the selected attachment could not be opened."));
    } else if (action == QLatin1String("save")) {
        const QString name = QUrl::fromPercentEncoding(m_arguments.value(QStringLiteral("name")).toString().toUtf8());
        // The element's own name is suggested first, and the original's file name when that is
        // empty.
        const QString chosen = m_host->chooseSaveFile(m_host->downloadsFolder(), sanitizedFileName(name.isEmpty() ? m_imageName : name));
        if (chosen.isEmpty())
            return;
        QFile work(m_currentImagePath);
        const QFileInfo target(chosen);
        if (!work.open(QIODevice::ReadOnly)
            || saveNewFile(target.absolutePath(), sanitizedFileName(target.fileName()), work.readAll()).isEmpty())
            m_host->showAlert(m_host->localizedString("failedToSaveImageTitle", "Failed to Save Image"),
                              m_host->localizedString("failedToSaveImageText", "The image in the selected attachment could not be saved."));
    }
}

} // namespace tbv::web
