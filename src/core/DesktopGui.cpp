#include "core/DesktopGui.h"

#include "core/TBVPrefs.h"

#include <QColor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>

namespace tbv {

namespace desktop {

// Named fonts of the original desktop are used when installed; otherwise the desktop's own
// proportional and fixed fonts. Without a GUI application there is no font database to ask.
void chooseFontFamilies(QString *proportional, QString *monospace)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    *proportional = QFontDatabase::hasFamily(QStringLiteral("Lucida Grande"))
        ? QStringLiteral("Lucida Grande")
        : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    if (QFontDatabase::hasFamily(QStringLiteral("Monaco")))
        *monospace = QStringLiteral("Monaco");
    else
        *monospace = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

QVariant colorValue(const QString &text)
{
    return QVariant(QColor::fromString(text));
}

QString colorText(const QVariant &value)
{
    if (value.typeId() != QMetaType::QColor)
        return QString();
    return value.value<QColor>().name(QColor::HexArgb);
}

bool colorComponents(const QString &text, double *red, double *green, double *blue)
{
    const QColor color = QColor::fromString(text);
    if (text.isEmpty() || !color.isValid())
        return false;
    *red = color.redF();
    *green = color.greenF();
    *blue = color.blueF();
    return true;
}

bool isImageData(const QByteArray &data)
{
    return !QImage::fromData(data).isNull();
}

} // namespace desktop

QColor TBVPrefs::colorForKey(const QString &key)
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QColor)
        return v.value<QColor>();
    return QColor(v.toString());
}

void TBVPrefs::setColor(const QColor &color, const QString &key)
{
    setObject(QVariant(color), key);
}

} // namespace tbv
