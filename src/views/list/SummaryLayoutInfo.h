#pragma once
// The row metrics of the message list in its two styles: heading, sub-heading and content lines.
// The current values step from one style's targets to the other's so rows grow into summary rows or
// shrink back to single lines.
#include "views/list/ListCells.h"

#include <QFont>
#include <QString>

namespace tbv::views {

class SummaryLayoutInfo
{
public:
    SummaryLayoutInfo();
    void initializeIVars();

    int currentLayoutStyle() const { return m_style; }
    // Also stored in the preference useSummaryLayoutStyle.
    void setCurrentLayoutStyle(int style);
    bool growing() const { return m_style == SummaryStyle; }
    static constexpr double framesPerSecond() { return 5.0; }

    // Targets.
    static QString defaultHeadingFontName();
    static double defaultHeadingFontSize();
    static double defaultHeadingSpacing();
    static double defaultSummaryHeadingFontSize() { return defaultHeadingFontSize(); }
    static double defaultSummaryHeadingSpacing() { return 3.0; }
    static double defaultSummarySubHeadingFontSize() { return defaultHeadingFontSize(); }
    static double defaultSummarySubHeadingSpacing() { return 3.0; }
    static QString defaultSummaryContentFontName();
    static double defaultSummaryContentFontSize();
    static double defaultSummaryContentSpacingInner() { return 3.0; }
    static double defaultSummaryContentSpacingOuter() { return 3.0; }
    static int defaultSummaryNumberOfContentLines();
    static constexpr double kNoRoom = 0.0001;

    enum Metric { HeadingFontSize, HeadingSpacing, SubHeadingFontSize, SubHeadingSpacing, ContentFontSize,
                  ContentSpacingInner, ContentSpacingOuter, MetricCount };
    double current(Metric m) const { return m_current[m]; }
    void setCurrent(Metric m, double v) { m_current[m] = v; }
    double target(Metric m, int style) const;
    double ending(Metric m) const { return target(m, growing() ? SummaryStyle : StandardStyle); }
    double incrementer(Metric m) const { return m_step[m]; }

    double currentHeadingSize() const;
    double currentSubHeadingSize() const;
    double currentContentSize() const;
    double currentSize() const;
    double currentHeadingSizePlusSubHeadingSize() const { return currentHeadingSize() + currentSubHeadingSize(); }

    QFont currentHeadingFont() const;
    QFont currentSubHeadingFont() const;
    QFont currentContentFont() const;

    // One animation step; true while a metric still has to move.
    bool advanceOneStep();

    // Whether the summary set shows the sender as a column (then no sub-heading line is drawn).
    static bool isSubHeadingColumnActive();
    // The cached answer is read again at the next call.
    static void activeTableColumnsChanged();

private:
    int m_style = StandardStyle;
    double m_current[MetricCount] = {};
    double m_step[MetricCount] = {};
};

} // namespace tbv::views
