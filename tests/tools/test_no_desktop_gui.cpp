// tbvtool's stand-in for core's GUI-library part reads the stored colour texts and knows pictures as
// the GUI library does, and leaves the rest alone.
#include "core/DesktopGui.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

using namespace tbv;

TEST(NoDesktopGui, ReadsTheHexadecimalColoursAsTheGuiLibrary)
{
    for (const char *text : {"#abc", "#A0b1C2", "#80a0b1c2", "#123456789", "#0000ffff8000", "#000000", "#ffffffff"}) {
        const QColor expected = QColor::fromString(QLatin1String(text));
        ASSERT_TRUE(expected.isValid()) << text;
        double red = -1, green = -1, blue = -1;
        ASSERT_TRUE(desktop::colorComponents(QLatin1String(text), &red, &green, &blue)) << text;
        EXPECT_NEAR(red, expected.redF(), 1e-3) << text;
        EXPECT_NEAR(green, expected.greenF(), 1e-3) << text;
        EXPECT_NEAR(blue, expected.blueF(), 1e-3) << text;
    }
    double r, g, b;
    for (const char *text : {"", "#", "#12", "#12 ", "#-12", "#ggg", "123456", "#1234567"})
        EXPECT_FALSE(desktop::colorComponents(QLatin1String(text), &r, &g, &b)) << text;
}

TEST(NoDesktopGui, KeepsColoursAsTextWithoutFontsToChoose)
{
    EXPECT_EQ(desktop::colorValue(QStringLiteral("#ffffffff")), QVariant(QStringLiteral("#ffffffff")));
    EXPECT_TRUE(desktop::colorText(QStringLiteral("#ffffffff")).isNull());
    QString proportional = QStringLiteral("a"), monospace = QStringLiteral("b");
    desktop::chooseFontFamilies(&proportional, &monospace);
    EXPECT_EQ(proportional, QStringLiteral("a"));
    EXPECT_EQ(monospace, QStringLiteral("b"));
}

TEST(NoDesktopGui, KnowsPicturesByTheirContent)
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
    EXPECT_TRUE(desktop::isImageData(png));
    for (const QByteArray &other : {QByteArray(), QByteArray("BEGIN:VCARD\r\nEND:VCARD\r\n"), QByteArray(64, '\0')}) {
        EXPECT_FALSE(desktop::isImageData(other)) << other.toStdString();
        EXPECT_TRUE(QImage::fromData(other).isNull());
    }
}
