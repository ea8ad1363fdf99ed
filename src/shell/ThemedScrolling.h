#pragma once
// Scroll views and scrollers of the themed scroller library, made by class name: the application
// names none of the library's symbols, and the library registers its classes with the widget
// factory when it is loaded. A program without it (a tool, a test of one pane) gets the toolkit's
// own scroll area and scroll bar, so every caller works either way.
//
// Threads: main thread only (widgets).
#include <QString>

class QAbstractScrollArea;
class QScrollArea;
class QWidget;

namespace tbv::shell {

enum class ScrollTheme {
    Dark,  // panels drawn dark
    Light, // panels drawn light grey or white
};

// A scroll area of the theme ("BlackScrollView", "WhiteScrollView"); a plain one without the library.
QScrollArea *makeThemedScrollView(ScrollTheme theme, QWidget *parent);
// Gives a list or table the theme's vertical scroller ("BlackScroller", "WhiteScroller"); leaves the
// toolkit's without the library.
void useThemedVerticalScroller(QAbstractScrollArea *view, ScrollTheme theme);

} // namespace tbv::shell
