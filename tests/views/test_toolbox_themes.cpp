// The toolbox as the application builds it, in a program that links the themed scrollers the way
// the application does (naming none of their symbols): its column of panels and the quick search's
// results scroll with the light theme's scrollers, which draw themselves, not the style's.
#include "views/toolbox/TBVSQLQueryContentController.h"
#include "views/toolbox/TBVToolboxView.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::views;

TEST(ToolboxThemes, ThePanelsAndTheQuickSearchResultsScrollWithTheLightScrollers)
{
    TBVToolboxView toolbox;
    ASSERT_TRUE(toolbox.scrollView());
    EXPECT_TRUE(toolbox.scrollView()->inherits("tbv::WhiteScrollView")) << toolbox.scrollView()->metaObject()->className();
    EXPECT_TRUE(toolbox.scrollView()->verticalScrollBar()->inherits("tbv::ThemedScroller"))
        << toolbox.scrollView()->verticalScrollBar()->metaObject()->className();

    TBVSQLQueryContentController quickSearch;
    ASSERT_TRUE(quickSearch.resultsView());
    EXPECT_TRUE(quickSearch.resultsView()->verticalScrollBar()->inherits("tbv::WhiteScroller"))
        << quickSearch.resultsView()->verticalScrollBar()->metaObject()->className();
}
