/*
 * Shows contact entries in a scrolling list on a dark rounded panel that fades in. The constructor
 * fills the controller and connects the table to it; a show or parent-change event then leads to
 * viewDidMoveToWindow, which puts the table into the scroll view once. Painting drives the fade: a
 * paint below the target raises the opacity and makes sure a repeating timer is asking for more
 * paints, and a paint that finds the target reached cancels it. The table paints its highlight
 * first and its cells over it, which is why the usual backgrounds are made transparent.
 */
#include "compose/AutoCompletionView.h"

#include "core/Log.h"
#include "shell/DrawingHelpers.h"

#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <vector>

namespace tbv::compose {

namespace {

// Margin around the panel that leaves room for the shadow: 4 of offset plus two blur passes of
// radius 2 reach 8 below the panel, inside these 10.
constexpr int kPanelInset = 10;
constexpr int kPanelRadius = 15;
constexpr int kShadowOffset = 4; // downwards
constexpr int kShadowBlur = 10;
constexpr int kHighlightRadius = 3;

void makeTransparent(QAbstractScrollArea *area)
{
    area->setFrameShape(QFrame::NoFrame);
    // The viewport is a widget of its own and would otherwise fill its background behind the
    // cells.
    area->viewport()->setAutoFillBackground(false);
    QPalette palette = area->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    area->setPalette(palette);
}

// One pass of a box blur of the given radius along rows or columns.
void boxBlur(QImage &alpha, int radius, bool alongRows)
{
    const int lines = alongRows ? alpha.height() : alpha.width();
    const int length = alongRows ? alpha.width() : alpha.height();
    // A copy of the old values: pixels are overwritten in place while the window still has to
    // subtract the originals.
    std::vector<int> line(length);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> uchar & { return alongRows ? alpha.scanLine(l)[i] : alpha.scanLine(i)[l]; };
        for (int i = 0; i < length; ++i)
            line[i] = at(i);
        // The window starts centred on pixel 0; positions outside the image count as 0.
        int sum = 0;
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? line[i] : 0;
        for (int i = 0; i < length; ++i) {
            // Divides by the full window even at the edges. With radius 2, a single 255 among
            // zeros becomes 51 at five neighbouring positions.
            at(i) = uchar(sum / (2 * radius + 1));
            // Moving the window one step on drops the pixel at i - radius and takes in the one at
            // i + radius + 1, so the cost does not grow with the radius.
            const int out = i - radius;
            const int in = i + radius + 1;
            sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
        }
    }
}

// The panel's shadow: its shape at the panel's opacity, moved down and softened (two box passes
// each way come close to a Gaussian of the blur radius).
QImage panelShadow(const QPainterPath &panel, const QSize &size, qreal opacity)
{
    // One byte per pixel, as boxBlur indexes the scan lines directly. A new QImage is
    // uninitialised, hence the fill.
    QImage alpha(size, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        // The inner scope ends the painter before the blur writes to the pixels.
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(panel.translated(0, kShadowOffset), QColor(0, 0, 0, int(255 * opacity)));
    }
    for (int pass = 0; pass < 2; ++pass) {
        // 10 / 4 is 2 in whole numbers, a window of five pixels.
        boxBlur(alpha, kShadowBlur / 4, true);
        boxBlur(alpha, kShadowBlur / 4, false);
    }
    return alpha;
}

} // namespace

QRect frameWithOffset(const QRect &frame, int offset)
{
    // The height stays, so the bottom edge moves up too: (100, 50, 200 x 300) with offset 10 gives
    // (90, 40, 220 x 300).
    if (offset == 0)
        return frame;
    return QRect(frame.x() - offset, frame.y() - offset, frame.width() + 2 * offset, frame.height());
}

// --- Scroll view ---------------------------------------------------------------------------------

AutoCompletionScrollView::AutoCompletionScrollView(QWidget *parent) : QScrollArea(parent)
{
    makeTransparent(this);
    setFocusPolicy(Qt::StrongFocus);
    // The table keeps its own height, which is what there is to scroll; resizeEvent below adjusts
    // only its width.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void AutoCompletionScrollView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // The table is as wide as the list and as tall as its rows.
    if (widget())
        widget()->resize(viewport()->width(), widget()->height());
}

void AutoCompletionScrollView::keyPressEvent(QKeyEvent *event)
{
    TBVLog("keyDown");
    QScrollArea::keyPressEvent(event);
}

// --- Table ---------------------------------------------------------------------------------------

AutoCompletionTableView::AutoCompletionTableView(QWidget *parent) : QTableView(parent)
{
    makeTransparent(this);
    // The selected rows are drawn by highlightSelectionInClipRect alone.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Highlight, Qt::transparent);
    setPalette(palette);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setShowGrid(false);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Fixed sections ignore the size of their content, so the larger font of a selected row does
    // not change its height.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(AutoCompletionTableViewDelegate::kRowHeight +
                                            AutoCompletionTableViewDelegate::kIntercellHeight);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setMinimumSectionSize(0);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The table is made as tall as its rows, so the scroll view around it does the scrolling.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void AutoCompletionTableView::sizeToFit()
{
    // The sum of the row heights: 8 rows of 30 give 240, no rows give 0.
    resize(width(), verticalHeader()->length());
}

void AutoCompletionTableView::keyPressEvent(QKeyEvent *event)
{
    TBVLog("AutoCompletionTableView keyDown");
    QTableView::keyPressEvent(event);
}

void AutoCompletionTableView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QTableView::selectionChanged(selected, deselected);
    // A row stays selected while there are rows.
    if (model() && model()->rowCount() > 0 && !selectionModel()->hasSelection()) {
        // Without a current cell the row is -1, which becomes 0. select() calls this method again,
        // but by then there is a selection and it goes no deeper.
        const int row = qMax(0, currentIndex().row());
        selectionModel()->select(model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Repaints everything shown, because the highlight covers whole rows, beyond the cells' own
    // drawing.
    viewport()->update();
}

void AutoCompletionTableView::highlightSelectionInClipRect(QPainter &painter, const QRect &clip)
{
    if (!selectionModel())
        return;
    for (const QModelIndex &index : selectionModel()->selectedRows()) {
        // Joins both columns into one rectangle, so that the highlight is a single rounded shape.
        const QRect row = visualRect(index).united(visualRect(index.siblingAtColumn(1)));
        if (!row.intersects(clip))
            continue;
        painter.save();
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(row), kHighlightRadius, kHighlightRadius);
        // The gradient fills a plain rectangle; the clip rounds its corners, and restore() lifts
        // it before the next row.
        painter.setClipPath(rounded);
        shell::drawLinearGradientInRect(painter, row, Qt::white, Qt::black, 90, 0.3);
        painter.restore();
    }
}

void AutoCompletionTableView::paintEvent(QPaintEvent *event)
{
    {
        // This painter must be gone before the base class opens its own on the same viewport.
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        highlightSelectionInClipRect(painter, event->rect());
    }
    QTableView::paintEvent(event);
}

// --- The popup -----------------------------------------------------------------------------------

AutoCompletionView::AutoCompletionView(const QRect &frame, QWidget *parent, int offset,
                                       std::shared_ptr<ContactsStore> contacts)
    : QWidget(parent),
      m_scrollView(new AutoCompletionScrollView(this)),
      m_tableView(new AutoCompletionTableView(this)),
      m_tableViewDelegate(new AutoCompletionTableViewDelegate(this)),
      m_acController(new AutoCompletionController(this)),
      m_timers(1)
{
    setGeometry(frameWithOffset(frame, offset));
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // 10 for the margin outside the panel and 10 more between its edge and the list.
    const int inset = 2 * kPanelInset;
    m_scrollView->setGeometry(rect().adjusted(inset, inset, -inset, -inset));
    m_scrollView->hide();
    m_tableView->hide();
    m_tableView->setItemDelegate(m_tableViewDelegate);
    // The shared store may be missing as well; the model then stays empty.
    if (!contacts)
        contacts = ContactsStore::shared();
    if (contacts)
        m_acController->setAbEntries(AutoCompletionController::entriesFromContacts(*contacts));
    // Must precede the column settings: the header has no sections to size before it has a model.
    m_tableView->setModel(m_acController);
    m_tableView->setColumnWidth(AutoCompletionController::kImageColumn,
                                AutoCompletionTableViewDelegate::kImageMaximumWidth +
                                    AutoCompletionTableViewDelegate::kIntercellWidth);
    m_tableView->horizontalHeader()->setSectionResizeMode(AutoCompletionController::kImageColumn, QHeaderView::Fixed);
    m_tableView->horizontalHeader()->setSectionResizeMode(AutoCompletionController::kTextColumn, QHeaderView::Interactive);
    m_tableView->resize(m_scrollView->width(), 0);
    m_tableView->sizeToFit();
    if (m_acController->rowCount() > 0)
        m_tableView->selectRow(0);
}

AutoCompletionView::~AutoCompletionView() = default;

void AutoCompletionView::setTimerScheduler(shell::TimerScheduler *timers)
{
    // With the flag cleared, the next paint below the target schedules the timer anew, on the new
    // scheduler.
    m_fadeInTimer = false;
    m_timers.setScheduler(timers);
}

void AutoCompletionView::stopFade()
{
    // The flag makes this cheap to call from each paint after the fade has ended.
    if (m_fadeInTimer)
        m_timers.cancel(0);
    m_fadeInTimer = false;
}

void AutoCompletionView::viewDidMoveToWindow()
{
    // Runs its body once. A view without a parent never gets past this, and its list stays hidden.
    if (m_attached || !window() || !parentWidget())
        return;
    m_attached = true;
    // From here on the scroll view owns the table.
    m_scrollView->setWidget(m_tableView);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->resize(m_scrollView->maximumViewportSize().width(), 0);
    m_tableView->sizeToFit();
    m_tableView->show();
    m_scrollView->show();
}

bool AutoCompletionView::event(QEvent *event)
{
    // Either event may be the first at which the view has a parent, so both are tried.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        viewDidMoveToWindow();
    return QWidget::event(event);
}

void AutoCompletionView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The list fills the panel's inside: a layout gives the view its frame only after making it.
    const int inset = 2 * kPanelInset;
    m_scrollView->setGeometry(rect().adjusted(inset, inset, -inset, -inset));
}

void AutoCompletionView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    // About ten steps of 0.03 lead from 0 to 0.3. Paints with another cause, such as a resize,
    // advance the fade too.
    if (m_currentAlpha < kFadeTarget) {
        m_currentAlpha += kFadeStep;
        if (!m_fadeInTimer) {
            m_fadeInTimer = true;
            m_timers.schedule(0, kFadeInterval, true, [this] { update(); });
        }
    } else {
        stopFade();
    }
    QPainterPath panel;
    shell::appendRoundedRectangle(panel, kPanelRadius, QRectF(rect()).adjusted(kPanelInset, kPanelInset, -kPanelInset, -kPanelInset));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shadow is made anew for the current size and opacity, and goes first so that the panel
    // covers it.
    painter.drawImage(0, 0, panelShadow(panel, size(), qMin(m_currentAlpha, 1.0)));
    painter.fillPath(panel, QColor::fromRgbF(0, 0, 0, qMin(m_currentAlpha, 1.0)));
}

AutoCompletionControlView::AutoCompletionControlView(const QRect &frame, QWidget *parent, int offset) : QWidget(parent)
{
    // Sets only the frame; both pointers start null, and being QPointers they become null again
    // when their widget is destroyed.
    setGeometry(frameWithOffset(frame, offset));
}

} // namespace tbv::compose
