// An image the application ships under a theme image's name replaces the library's, for every
// scroller of that theme. This program carries such an image (":/images/b_ScrollThumb_Middle.tiff", a
// plain magenta knob middle) in its resources.

#include "scrollskins/BlackScroller.h"
#include "scrollskins/WhiteScroller.h"

#include <QImage>
#include <gtest/gtest.h>

using namespace tbv;

namespace {

const QColor magenta(255, 0, 255);

} // namespace

TEST(ScrollerImages, TheApplicationsImageWinsForEveryScrollerOfThatTheme)
{
    BlackScroller first, second(Qt::Horizontal);
    WhiteScroller light;
    EXPECT_EQ(first.imageThumbMid().pixelColor(4, 0), magenta);
    EXPECT_EQ(second.imageThumbMid().pixelColor(4, 0), magenta);
    // Only that one name is replaced.
    EXPECT_NE(light.imageThumbMid().pixelColor(4, 0), magenta);
    EXPECT_FALSE(first.imageThumbPost().isNull());
    EXPECT_NE(first.imageThumbPost().pixelColor(4, 2), magenta);

    // And it is what the knob shows, in both orientations.
    for (BlackScroller *s : {&first, &second}) {
        const bool vertical = s->orientation() == Qt::Vertical;
        s->resize(vertical ? QSize(11, 200) : QSize(200, 11));
        s->setRange(0, 100);
        s->setPageStep(100);
        s->setValue(0);
        const QRectF knob = s->rectForPart(ThemedScroller::Knob);
        ASSERT_FALSE(knob.isEmpty());
        QImage image(s->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        s->render(&image);
        EXPECT_EQ(image.pixelColor(knob.center().toPoint()), magenta);
    }
}
