/*
 * Binds each theme to its six image names and gives a scroll area one matching scroller per
 * direction. A view's constructor passes a maker function up to the shared base, which calls it
 * once for each orientation and installs the result.
 */
#include "scrollskins/ThemedScrollView.h"

#include "scrollskins/BlackScrollView.h"
#include "scrollskins/BlackScroller.h"
#include "scrollskins/WhiteScrollView.h"
#include "scrollskins/WhiteScroller.h"

namespace tbv {

namespace {

// Filled by position: thumb start, middle and end, then the same three for the slot, as ImageNames
// declares them.
const ThemedScroller::ImageNames blackImages = {
    "b_ScrollThumb_Top.tiff",  "b_ScrollThumb_Middle.tiff",  "b_ScrollThumb_Bottom.tiff",
    "b_scroll_track_top.tiff", "b_scroll_track_middle.tiff", "b_scroll_track_bottom.tiff",
};

const ThemedScroller::ImageNames whiteImages = {
    "w_ScrollThumb_Top.tiff", "w_ScrollThumb_Middle.tiff", "w_ScrollThumb_Bottom.tiff",
    "w_ScrollTrack_Top.tiff", "w_ScrollTrack_Middle.tiff", "w_ScrollTrack_Bottom.tiff",
};

} // namespace

BlackScroller::BlackScroller(Qt::Orientation orientation, QWidget *parent)
    : ThemedScroller(orientation, blackImages, parent)
{
}

WhiteScroller::WhiteScroller(Qt::Orientation orientation, QWidget *parent)
    : ThemedScroller(orientation, whiteImages, parent)
{
}

ThemedScrollView::ThemedScrollView(const ScrollerMaker &makeScroller, QWidget *parent) : QScrollArea(parent)
{
    // The maker creates the bars without a parent; the scroll area takes ownership here and
    // deletes the bar it replaces.
    setVerticalScrollBar(makeScroller(Qt::Vertical));
    setHorizontalScrollBar(makeScroller(Qt::Horizontal));
}

BlackScrollView::BlackScrollView(QWidget *parent)
    : ThemedScrollView([](Qt::Orientation o) { return new BlackScroller(o); }, parent)
{
}

WhiteScrollView::WhiteScrollView(QWidget *parent)
    : ThemedScrollView([](Qt::Orientation o) { return new WhiteScroller(o); }, parent)
{
}

} // namespace tbv
