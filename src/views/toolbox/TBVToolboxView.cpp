/*
 * Builds and paints the toolbox: a header that draws itself once into a pixmap, a view that sets
 * this header over a scrolling column of panels, and a frameless window that wraps such a view.
 * Width changes come in through setContentWidth, resizeEvent or updateLayout and end in layoutFor,
 * which sizes the header, the scroller and the column in that order. Resizes of the scroller's
 * viewport reach the column through an event filter. Show and hide events are passed on to the
 * manager, if one is set.
 */
#include "views/toolbox/TBVToolboxView.h"

#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "shell/DrawingHelpers.h"
#include "shell/ThemedScrolling.h"
#include "views/toolbox/TBVToolboxManager.h"
#include "views/toolbox/TBVToolboxPanelView.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tbv::views {

namespace {
QColor grey(double g)
{
    return QColor::fromRgbF(float(g), float(g), float(g));
}
} // namespace

// ---------------------------------------------------------------- title bar

TBVToolboxHeaderView::TBVToolboxHeaderView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("toolboxHeaderView"));
    setAccessibleName(L("toolboxTitle", "Brain"));
}

void TBVToolboxHeaderView::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // The drawing, title included, is kept until the size in device pixels or the ratio changes. A
    // header 250 wide at ratio 2 needs 500 x 44 pixels. The first paint draws because a new
    // QPixmap is null and measures 0 x 0.
    if (m_background.size() != pixels || !qFuzzyCompare(m_background.devicePixelRatio(), dpr)) {
        m_background = QPixmap(pixels);
        m_background.setDevicePixelRatio(dpr);
        m_background.fill(Qt::transparent);
        QPainter p(&m_background);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal R = width(), B = height();
        // Rounded top corners, open at the bottom (y grows downwards here).
        QPainterPath outline;
        outline.moveTo(0.5, B);
        outline.lineTo(0.5, 14);
        outline.cubicTo(0.5, 0.5, 0.5, 0.5, 14.5, 0.5);
        outline.lineTo(R - 15.5, 0.5);
        outline.cubicTo(R - 0.5, 0, R, 0.5, R - 0.5, 14);
        outline.lineTo(R - 0.5, B);
        // The closed copy is the clip for the gradient. The open outline is what gets stroked, so
        // its pen leaves the bottom alone; that edge has its own line further down.
        QPainterPath closed = outline;
        closed.closeSubpath();
        p.save();
        p.setClipPath(closed);
        shell::drawLinearGradientInRect(p, QRectF(1, 1, R - 2, B - 2), grey(0.875), grey(0.706), 90, 1);
        p.restore();
        p.setPen(grey(0.51));
        p.drawPath(outline);
        QPainterPath highlight;
        highlight.moveTo(2, 7);
        highlight.cubicTo(2.5, 2, 2.5, 2, 15.5, 1.5);
        highlight.lineTo(R - 16.5, 1.5);
        highlight.cubicTo(R - 2.5, 1, R - 2, 1.5, R - 1.5, 7);
        p.setPen(Qt::white);
        p.drawPath(highlight);
        QPainterPath inner;
        inner.moveTo(3, 7);
        inner.cubicTo(3.5, 3, 3.5, 3, 16.5, 2.5);
        inner.lineTo(R - 17.5, 2.5);
        inner.cubicTo(R - 3.5, 2, R - 3, 2.5, R - 2.5, 6);
        p.setPen(grey(0.914));
        p.drawPath(inner);
        p.setPen(grey(0.51));
        p.drawLine(QPointF(0, B - 0.5), QPointF(R, B - 0.5));
        QFont f(QStringLiteral("Lucida Grande"));
        f.setBold(true);
        f.setPointSizeF(11);
        p.setFont(f);
        const QString title = L("toolboxTitle", "Brain");
        p.setPen(grey(0.8)); // the shadow, one below
        p.drawText(QRectF(0, 1, R, B), Qt::AlignCenter, title);
        p.setPen(grey(0.125));
        p.drawText(QRectF(0, 0, R, B), Qt::AlignCenter, title);
        ++m_drawings;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_background);
}

// ---------------------------------------------------------------- docked view

TBVToolboxView::TBVToolboxView(QWidget *parent) : SiblingPanel(parent)
{
    assertMainThread("widgets are made and used on the GUI thread");
    setObjectName(QStringLiteral("toolboxView"));
    setAccessibleName(L("toolboxTitle", "Brain"));
    m_headerView = new TBVToolboxHeaderView(this);
    // The panels' column is drawn light: its scrollers are the light theme's.
    m_scrollView = shell::makeThemedScrollView(shell::ScrollTheme::Light, this);
    m_scrollView->setObjectName(QStringLiteral("toolboxScrollView"));
    m_scrollView->setAccessibleName(L("toolboxPanelsAccessibleName", "Brain panels"));
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroller must not size the column itself: layoutFor and the event filter give it the
    // viewport's width, so there is nothing to scroll sideways.
    m_scrollView->setWidgetResizable(false);
    // Made without a parent because setWidget hands it to the scroll area, which then owns and
    // deletes it.
    m_panelView = new TBVToolboxPanelView;
    m_scrollView->setWidget(m_panelView);
    m_scrollView->viewport()->installEventFilter(this);
    updateLayout();
}

TBVToolboxView::~TBVToolboxView() = default;

void TBVToolboxView::setToolboxManager(TBVToolboxManager *manager)
{
    m_toolboxManager = manager;
}

TBVToolboxManager *TBVToolboxView::toolboxManager() const
{
    return m_toolboxManager;
}

TBVToolboxPanel *TBVToolboxView::addPanelWithTitle(const QString &title, const QString &identifier)
{
    TBVToolboxPanel *panel = m_panelView->addPanelWithTitle(title, identifier);
    // The window's Tab ring gives the view the focus: it lands on the first panel's title.
    if (panel && !focusProxy())
        setFocusProxy(panel->headerView());
    return panel;
}

QList<TBVToolboxPanel *> TBVToolboxView::panels() const
{
    return m_panelView->panels();
}

void TBVToolboxView::setContentWidth(int width)
{
    SiblingPanel::setContentWidth(width);
    layoutFor(width);
}

void TBVToolboxView::updateLayout()
{
    layoutFor(width());
}

// Sizes the parts for width w, which can differ from the view's own width while the host slides
// it. The scroller overlaps the header's last pixel row and stops one pixel short of w: at w 250
// and height 300 it starts at y 21 and is 249 x 279. The clamps to 0 keep a tiny view from asking
// for negative sizes.
void TBVToolboxView::layoutFor(int w)
{
    m_headerView->setGeometry(0, 0, w, TBVToolboxHeaderView::kHeight);
    m_scrollView->setGeometry(0, TBVToolboxHeaderView::kHeight - 1, std::max(0, w - 1),
                              std::max(0, height() - TBVToolboxHeaderView::kHeight + 1));
    // The viewport is read after the scroller has its new geometry, and the column's height after
    // the panel view knows the visible height.
    m_panelView->setVisibleHeight(m_scrollView->viewport()->height());
    const int columnWidth = m_scrollView->viewport()->width();
    m_panelView->setFrame(QRect(0, 0, columnWidth, m_panelView->height()));
}

// With autoresizing off and a content width of 250, a view slid to 120 still lays its parts out
// for 250, and its edge cuts them off. Without a content width the current width is used.
void TBVToolboxView::resizeEvent(QResizeEvent *event)
{
    SiblingPanel::resizeEvent(event);
    // While the host slides the view, its parts keep the width they will have when it is open.
    if (m_autoresizes)
        updateLayout();
    else
        layoutFor(contentWidth() > 0 ? contentWidth() : width());
}

// The viewport can change size without a resize of the view, for example when a vertical bar
// appears and takes some width. The column is then fitted again here.
bool TBVToolboxView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scrollView->viewport() && event->type() == QEvent::Resize) {
        m_panelView->setVisibleHeight(m_scrollView->viewport()->height());
        m_panelView->setFrame(QRect(0, 0, m_scrollView->viewport()->width(), m_panelView->height()));
    }
    return SiblingPanel::eventFilter(watched, event);
}

// The manager is held by a QPointer, so one destroyed before the view reads as null and is
// skipped, here and in hideEvent.
void TBVToolboxView::showEvent(QShowEvent *event)
{
    SiblingPanel::showEvent(event);
    if (m_toolboxManager)
        m_toolboxManager->toolboxViewWillMoveToWindow(true);
}

void TBVToolboxView::hideEvent(QHideEvent *event)
{
    SiblingPanel::hideEvent(event);
    if (m_toolboxManager)
        m_toolboxManager->toolboxViewWillMoveToWindow(false);
}

void TBVToolboxView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The fill starts below the header, so it puts no colour behind the header's rounded corners.
    p.fillRect(QRect(0, TBVToolboxHeaderView::kHeight, width(), height()), grey(0.894));
    p.setPen(grey(0.51));
    p.drawLine(QPointF(0.5, TBVToolboxHeaderView::kHeight), QPointF(0.5, height()));
    p.drawLine(QPointF(width() - 0.5, TBVToolboxHeaderView::kHeight), QPointF(width() - 0.5, height()));
}

// ---------------------------------------------------------------- floating window

TBVToolboxWindow::TBVToolboxWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setObjectName(QStringLiteral("toolboxWindow"));
    // Lets what lies behind the window show through the corners that the header's pixmap leaves
    // transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_toolboxView = new TBVToolboxView(this);
    layout->addWidget(m_toolboxView);
    resize(300, 300);
}

TBVToolboxPanel *TBVToolboxWindow::addPanelWithTitle(const QString &title, const QString &identifier)
{
    return m_toolboxView->addPanelWithTitle(title, identifier);
}

QList<TBVToolboxPanel *> TBVToolboxWindow::panels() const
{
    return m_toolboxView->panels();
}

} // namespace tbv::views
