#include "shell/ToolbarIcons.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

namespace tbv::shell {

namespace {

QStringList &folderOverride()
{
    static QStringList folders;
    return folders;
}

QString symbolicFile(const QString &name)
{
    for (const QString &folder : symbolicIconFolders()) {
        const QString path = QDir(folder).filePath(name + QStringLiteral("-symbolic.svg"));
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

// The symbolic picture is a one-colour shape: its coverage is kept and the colour replaced.
QPixmap tinted(const QString &file, int side, const QColor &color)
{
    QImageReader reader(file);
    reader.setScaledSize(QSize(side, side));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

QStringList symbolicIconFolders()
{
    if (!folderOverride().isEmpty())
        return folderOverride();
    const QString root = QStringLiteral("/usr/share/icons/Adwaita/scalable/");
    return {root + QStringLiteral("actions"), root + QStringLiteral("status"), root + QStringLiteral("places"),
            root + QStringLiteral("mimetypes")};
}

void setSymbolicIconFoldersForTesting(const QStringList &folders)
{
    folderOverride() = folders;
}

QIcon toolbarIcon(const QString &name, const QPalette &palette)
{
    // A theme of the desktop ("hicolor" alone is the bare fallback and holds no action pictures).
    if (!QIcon::themeName().isEmpty() && QIcon::themeName() != QLatin1String("hicolor") && QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    const QString file = symbolicFile(name);
    if (file.isEmpty())
        return {};
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48}) {
        icon.addPixmap(tinted(file, side, palette.color(QPalette::Active, QPalette::ButtonText)), QIcon::Normal);
        icon.addPixmap(tinted(file, side, palette.color(QPalette::Disabled, QPalette::ButtonText)), QIcon::Disabled);
    }
    return icon;
}

} // namespace tbv::shell
