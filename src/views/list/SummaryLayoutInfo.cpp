#include "views/list/SummaryLayoutInfo.h"

#include "core/TBVPrefs.h"
#include "platform/UserDefaults.h"
#include "shell/DrawingHelpers.h"

#include <cmath>

namespace tbv::views {

namespace {
bool gReadSubHeadingColumnStatusFromPrefs = true;
bool gSubHeadingColumnIsActive = false;
} // namespace

SummaryLayoutInfo::SummaryLayoutInfo()
{
    initializeIVars();
}

void SummaryLayoutInfo::initializeIVars()
{
    m_style = TBVPrefs::boolForKey(QStringLiteral("useSummaryLayoutStyle")) ? SummaryStyle : StandardStyle;
    for (int m = 0; m < MetricCount; ++m) {
        m_current[m] = target(Metric(m), m_style);
        m_step[m] = 0;
    }
}

void SummaryLayoutInfo::setCurrentLayoutStyle(int style)
{
    m_style = style;
    TBVPrefs::setBool(style == SummaryStyle, QStringLiteral("useSummaryLayoutStyle"));
}

QString SummaryLayoutInfo::defaultHeadingFontName()
{
    return TBVPrefs::stringForKey(QStringLiteral("MessageListFont"));
}

double SummaryLayoutInfo::defaultHeadingFontSize()
{
    return TBVPrefs::floatForKey(QStringLiteral("MessageListFontSize"));
}

double SummaryLayoutInfo::defaultHeadingSpacing()
{
    return (shell::rowHeightForFont(defaultHeadingFontName(), defaultHeadingFontSize()) - defaultHeadingFontSize()) / 2;
}

QString SummaryLayoutInfo::defaultSummaryContentFontName()
{
    return TBVPrefs::stringForKey(QStringLiteral("MessageFont"));
}

double SummaryLayoutInfo::defaultSummaryContentFontSize()
{
    const double size = TBVPrefs::floatForKey(QStringLiteral("MessageFontSize"));
    return TBVPrefs::boolForKey(QStringLiteral("SmallFontSizeForSummaryContent")) ? std::round(size * 0.75) : size;
}

int SummaryLayoutInfo::defaultSummaryNumberOfContentLines()
{
    return int(TBVPrefs::integerForKey(QStringLiteral("SummaryContentNumberOfLines")));
}

double SummaryLayoutInfo::target(Metric m, int style) const
{
    const bool summary = style == SummaryStyle;
    switch (m) {
    case HeadingFontSize: return defaultHeadingFontSize();
    case HeadingSpacing: return summary ? defaultSummaryHeadingSpacing() : defaultHeadingSpacing();
    case SubHeadingFontSize: return summary ? defaultSummarySubHeadingFontSize() : kNoRoom;
    case SubHeadingSpacing: return summary ? defaultSummarySubHeadingSpacing() : kNoRoom;
    case ContentFontSize: return summary ? defaultSummaryContentFontSize() : kNoRoom;
    case ContentSpacingInner: return summary ? defaultSummaryContentSpacingInner() : kNoRoom;
    case ContentSpacingOuter: return summary ? defaultSummaryContentSpacingOuter() : kNoRoom;
    case MetricCount: break;
    }
    return 0;
}

double SummaryLayoutInfo::currentHeadingSize() const
{
    return m_current[HeadingFontSize] + 2 * m_current[HeadingSpacing];
}

double SummaryLayoutInfo::currentSubHeadingSize() const
{
    if (isSubHeadingColumnActive())
        return 0;
    return m_current[SubHeadingFontSize] + 2 * m_current[SubHeadingSpacing];
}

double SummaryLayoutInfo::currentContentSize() const
{
    const int n = defaultSummaryNumberOfContentLines();
    return 2 * m_current[ContentSpacingOuter] + n * (m_current[ContentFontSize] + 2 * m_current[ContentSpacingInner]);
}

double SummaryLayoutInfo::currentSize() const
{
    return currentHeadingSize() + currentSubHeadingSize() + currentContentSize();
}

QFont SummaryLayoutInfo::currentHeadingFont() const
{
    QFont font(defaultHeadingFontName());
    font.setPointSizeF(std::max(1.0, m_current[HeadingFontSize]));
    return font;
}

QFont SummaryLayoutInfo::currentSubHeadingFont() const
{
    QFont font(defaultHeadingFontName());
    font.setPointSizeF(std::max(1.0, m_current[SubHeadingFontSize]));
    return font;
}

QFont SummaryLayoutInfo::currentContentFont() const
{
    QFont font(defaultSummaryContentFontName());
    font.setPointSizeF(std::max(1.0, m_current[ContentFontSize]));
    return font;
}

bool SummaryLayoutInfo::advanceOneStep()
{
    const bool grow = growing();
    bool more = false;
    for (int m = 0; m < MetricCount; ++m) {
        const double targetValue = ending(Metric(m));
        if (m_step[m] == 0)
            m_step[m] = std::max(kNoRoom, std::fabs(targetValue - m_current[m]) / framesPerSecond());
        m_step[m] = grow ? std::fabs(m_step[m]) : -std::fabs(m_step[m]);
        m_current[m] += m_step[m];
        // NaN compares false: counts as arrived.
        const bool arrived = grow ? !(targetValue > m_current[m]) : !(m_current[m] > targetValue);
        if (arrived)
            m_current[m] = targetValue;
        else
            more = true;
    }
    if (!more)
        for (double &step : m_step)
            step = 0;
    return more;
}

bool SummaryLayoutInfo::isSubHeadingColumnActive()
{
    if (!gReadSubHeadingColumnStatusFromPrefs)
        return gSubHeadingColumnIsActive;
    gReadSubHeadingColumnStatusFromPrefs = false;
    gSubHeadingColumnIsActive = false;
    const QString id = subHeadingTableColumnIdentifier();
    const QVariantList set = UserDefaults::standard().array(QStringLiteral("SummaryColumns"));
    for (const QVariant &entry : set) {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("identifier")).toString() == id) {
            gSubHeadingColumnIsActive = map.value(QStringLiteral("active")).toBool();
            break;
        }
    }
    return gSubHeadingColumnIsActive;
}

void SummaryLayoutInfo::activeTableColumnsChanged()
{
    gReadSubHeadingColumnStatusFromPrefs = true;
}

} // namespace tbv::views
