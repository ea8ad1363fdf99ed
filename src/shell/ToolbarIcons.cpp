#include "shell/ToolbarIcons.h"

#include <QDir>
#include <QFileInfo>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPaintDevice>
#include <QPixmap>

#include <map>
#include <utility>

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

// The symbolic picture, drawn when a size is first asked for and kept. A toolbar shows one size:
// drawing every size of every item's picture when the items are made took most of the toolbar's
// share of the start-up.
class TintedIconEngine : public QIconEngine {
public:
    TintedIconEngine(QString file, QColor normal, QColor disabled)
        : m_file(std::move(file)), m_normal(normal), m_disabled(disabled)
    {
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        if (side <= 0)
            return {};
        const bool disabled = mode == QIcon::Disabled;
        QPixmap &drawn = m_drawn[{side, disabled}];
        if (drawn.isNull())
            drawn = tinted(m_file, side, disabled ? m_disabled : m_normal);
        return drawn;
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmap(rect.size() * scale, mode, state));
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}};
    }
    QString key() const override { return QStringLiteral("tbvTintedSymbolic"); }
    QIconEngine *clone() const override { return new TintedIconEngine(*this); }

private:
    QString m_file;
    QColor m_normal, m_disabled;
    std::map<std::pair<int, bool>, QPixmap> m_drawn;
};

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
    return QIcon(new TintedIconEngine(file, palette.color(QPalette::Active, QPalette::ButtonText),
                                      palette.color(QPalette::Disabled, QPalette::ButtonText)));
}

} // namespace tbv::shell
