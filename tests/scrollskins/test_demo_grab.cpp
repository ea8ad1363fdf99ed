// Renders the demo offscreen in both themes and checks the picture: the track's fill blended over the
// window's colour, and the knob where the geometry puts it, drawn from the theme's knob image.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>
#include <cmath>
#include "support/TestPaths.h"

namespace {

// One scroller as the demo prints it: the rectangles are in window pixels, while range, page and
// value are in scroll-bar units.
struct Scroller
{
    QString view, cls;
    bool vertical = true;
    QRect frame, knob;
    int range = 0, page = 0, value = 0;
};

// The knob the scroller should draw, from its size and values (window pixels).
QRect expectedKnob(const Scroller &s)
{
    const int thickness = s.vertical ? s.frame.width() : s.frame.height();
    const int length = s.vertical ? s.frame.height() : s.frame.width();
    // A scroller too short for two square arrow boxes splits its length between them: at 15 by 11
    // each box is 7 long and the slot 1. At 100 by 11 the boxes are 11 and the slot 78.
    const int box = length < 2 * thickness ? length / 2 : thickness;
    const double slot = length - 2 * box;
    // A range of zero means everything fits. It counts as proportion 1, which also avoids dividing
    // zero by zero when the page is zero too.
    const double proportion = s.range > 0 ? double(s.page) / (s.range + s.page) : 1.0;
    // Rounded to whole pixels, but at least the thickness plus 20. With a slot of 78, range 500
    // and page 500 give 39; page 0 would give 0 and is raised to 31.
    const double knob = std::max(std::trunc(slot * proportion + 0.5), double(thickness + 20));
    // A knob that fills the slot or is longer than it is not drawn, which the empty rectangle
    // stands for.
    if (std::floor(knob) >= std::floor(slot))
        return QRect();
    const double value = s.range > 0 ? double(s.value) / s.range : 0.0;
    // The value is spread over the slot less the knob, so at value 1 the knob ends where the slot
    // ends: 11 + (78 - 39) = 50 for the knob of 39.
    const int start = box + int(std::floor((slot - knob) * value));
    return s.vertical ? QRect(s.frame.x(), s.frame.y() + start, thickness, int(knob))
                      : QRect(s.frame.x() + start, s.frame.y(), int(knob), thickness);
}

// Compares channel by channel and leaves alpha out; the tolerance takes up rounding in the blends.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string str(const QColor &c) { return c.name().toStdString(); }

} // namespace

TEST(ScrollSkinsDemo, GrabShowsTheFillOverTheBackgroundAndTheKnobInPlace)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("demo.png"));
    QProcess demo;
    demo.start(tbv::test::buildPath(u"/tools/scrollskins-demo/scrollskins-demo"), {QStringLiteral("--grab"), png});
    // Also false when the program could not be started, so the exit code is read only after a real
    // run.
    ASSERT_TRUE(demo.waitForFinished(60000));
    ASSERT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
    const QImage image(png);
    ASSERT_FALSE(image.isNull());

    QColor background;
    QList<Scroller> scrollers;
    // Kept in a variable because the stream reads through a pointer to it, and because the failure
    // messages print it.
    QString out = QString::fromUtf8(demo.readAllStandardOutput());
    QTextStream lines(&out);
    while (!lines.atEnd()) {
        // An empty line gives an empty list; value(0) then returns an empty string where f[0]
        // would be out of range.
        const QStringList f = lines.readLine().split(u' ', Qt::SkipEmptyParts);
        if (f.value(0) == QLatin1String("background") && f.size() == 4) {
            background = QColor(f[1].toInt(), f[2].toInt(), f[3].toInt());
        } else if (f.value(0) == QLatin1String("scroller") && f.size() == 19) {
            Scroller s;
            s.view = f[1];
            s.cls = f[2];
            s.vertical = f[3] == QLatin1String("vertical");
            s.frame = QRect(f[4].toInt(), f[5].toInt(), f[6].toInt(), f[7].toInt());
            // Fields 8, 10, 12 and 14 are passed over. A scroller line with another number of
            // fields is skipped whole and shows up in the count of four.
            s.range = f[9].toInt();
            s.page = f[11].toInt();
            s.value = f[13].toInt();
            s.knob = QRect(f[15].toInt(), f[16].toInt(), f[17].toInt(), f[18].toInt());
            scrollers.append(s);
        }
    }
    ASSERT_TRUE(background.isValid()) << out.toStdString();
    ASSERT_EQ(scrollers.size(), 4) << out.toStdString();

    // White 32/255 at alpha 100/255 over the window.
    const double alpha = 100.0 / 255.0;
    // One channel at a time: over a window channel of 255 this is 12.5 + 155 = 167.5, rounded to
    // 168.
    auto blend = [&](int bg) { return int(std::lround(32 * alpha + bg * (1 - alpha))); };
    const QColor fill(blend(background.red()), blend(background.green()), blend(background.blue()));

    int black = 0, white = 0;
    for (const Scroller &s : scrollers) {
        const char *orientation = s.vertical ? "vertical" : "horizontal";
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(s.view, s.cls, orientation).toStdString());
        const bool dark = s.cls == QLatin1String("tbv::BlackScroller");
        (dark ? black : white)++;
        const QString art = tbv::test::buildPath(u"/src/scrollskins/art");
        const QImage knobArt(art + (dark ? "/b_ScrollThumb_Middle.tiff" : "/w_ScrollThumb_Middle.tiff"));
        const QImage slotArt(art + (dark ? "/b_scroll_track_middle.tiff" : "/w_ScrollTrack_Middle.tiff"));
        ASSERT_FALSE(knobArt.isNull());
        ASSERT_FALSE(slotArt.isNull());
        const QColor knobColour = knobArt.pixelColor(4, 0);

        EXPECT_EQ(s.frame.width() == 11 || s.frame.height() == 11, true);
        // The demo's own figure is held against the separate calculation first, since the pixel
        // checks below take their positions from it.
        ASSERT_EQ(s.knob, expectedKnob(s));
        ASSERT_FALSE(s.knob.isEmpty());
        const QColor atKnob = image.pixelColor(s.knob.center());
        EXPECT_TRUE(near(atKnob, knobColour)) << str(atKnob) << " != " << str(knobColour);

        // A point of the track well away from the knob and the arrow boxes.
        const QRect f = s.frame;
        // The sample is taken towards the end farther from the knob's centre. Twenty pixels in
        // from that end clears an arrow box of 11.
        const bool knobNearStart = (s.vertical ? s.knob.center().y() - f.y() : s.knob.center().x() - f.x())
                                   < (s.vertical ? f.height() : f.width()) / 2;
        const int along = knobNearStart ? (s.vertical ? f.bottom() : f.right()) - 20
                                        : (s.vertical ? f.top() : f.left()) + 20;
        // The edge line of the scroller carries the fill alone; its middle line shows the track too.
        const QPoint edge = s.vertical ? QPoint(f.left(), along) : QPoint(along, f.top());
        // Offset 5 is the middle of the eleven pixel lines, 0 to 10.
        const QPoint middle = s.vertical ? QPoint(f.left() + 5, along) : QPoint(along, f.top() + 5);
        EXPECT_TRUE(near(image.pixelColor(edge), fill)) << str(image.pixelColor(edge)) << " != " << str(fill);
        // The track's middle at half opacity over the fill.
        const QColor slot = slotArt.pixelColor(4, 0);
        // The image's own alpha counts as well: an opaque pixel gets 0.5, so 200 over a fill of
        // 100 shows as 150.
        const double a = slot.alphaF() * 0.5;
        auto over = [&](int top, int under) { return int(std::lround(top * a + under * (1 - a))); };
        const QColor slotShown(over(slot.red(), fill.red()), over(slot.green(), fill.green()),
                               over(slot.blue(), fill.blue()));
        // This colour has gone through two rounded blends, so one step more is allowed than for
        // the fill.
        EXPECT_TRUE(near(image.pixelColor(middle), slotShown, 3))
            << str(image.pixelColor(middle)) << " != " << str(slotShown);
    }
    EXPECT_EQ(black, 2);
    EXPECT_EQ(white, 2);
}
