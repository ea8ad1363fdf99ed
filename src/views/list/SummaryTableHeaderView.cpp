#include "views/list/SummaryTableHeaderView.h"

#include "platform/Localized.h"
#include "views/list/ListCells.h"
#include "views/list/MessageListModel.h"
#include "views/list/SummaryTableView.h"

#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QToolButton>

namespace tbv::views {

namespace {

QColor grey(double g, double alpha = 1.0)
{
    return QColor::fromRgbF(float(g), float(g), float(g), float(alpha));
}

// Light at the top, darker at the bottom.
void fillGradient(QPainter *painter, const QRectF &rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, grey(0.875));
    gradient.setColorAt(1, grey(0.706));
    painter->fillRect(rect, gradient);
}

constexpr int kConfigImageSize = 14;
constexpr int kSortIndicatorWidth = 16;

// The configuration button: a dark disc with a light ring, drawn once per scale.
QPixmap configOpenImage(qreal scale)
{
    QPixmap image(QSize(kConfigImageSize, kConfigImageSize) * scale);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(grey(0.30));
    p.drawEllipse(QRectF(0.5, 0.5, kConfigImageSize - 1, kConfigImageSize - 1));
    p.setPen(QPen(grey(0.95), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(4, 4, kConfigImageSize - 8, kConfigImageSize - 8));
    return image;
}

// Title widths of the account and mailbox columns, measured once per process.
double &accountTitleWidth()
{
    static double width = 0;
    return width;
}
double &mailboxTitleWidth()
{
    static double width = 0;
    return width;
}

} // namespace

SummaryTableHeaderView::SummaryTableHeaderView(SummaryTableView *table)
    : QHeaderView(Qt::Horizontal, table), m_table(table)
{
    setFixedHeight(kHeight);
    setObjectName(QStringLiteral("summaryTableHeader"));
    m_sortByButton = new QToolButton(viewport());
    m_sortByButton->setObjectName(QStringLiteral("sortByButton"));
    m_sortByButton->setAccessibleName(L("sortByButtonAccessibleName", "Sort by"));
    m_sortByButton->setToolTip(L("sortByButtonAccessibleName", "Sort by"));
    m_sortByButton->setPopupMode(QToolButton::InstantPopup);
    m_sortByButton->setAutoRaise(true);
    m_sortByButton->setFocusPolicy(Qt::NoFocus);
    // Invisible: the engraved cell beneath shows the title, the button only catches the click.
    m_sortByButton->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: transparent; }"
                                                 "QToolButton::menu-indicator { image: none; }"));
    auto *menu = new QMenu(m_sortByButton);
    menu->setObjectName(QStringLiteral("sortByMenu"));
    m_sortByButton->setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        const QString own = columnTitle(columnToAlignSummaryToIdenentifier());
        for (const QString &title : {own, L("sortBySender", "Sender")})
            connect(menu->addAction(title), &QAction::triggered, this, [this, title] { sort(title); });
    });
    m_sortByButton->hide();
}

QFont SummaryTableHeaderView::titleFont()
{
    QFont font(QStringLiteral("Lucida Grande"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}

void SummaryTableHeaderView::sort(const QString &title)
{
    const int column = MessageListModel::columnOf(columnToAlignSummaryToIdenentifier());
    if (column < 0)
        return;
    m_table->setAlignmentColumnChoice(title, title.toLower());
    viewport()->repaint();
}

void SummaryTableHeaderView::placeSortByButton()
{
    const int column = MessageListModel::columnOf(columnToAlignSummaryToIdenentifier());
    const int sender = MessageListModel::columnOf(subHeadingTableColumnIdentifier());
    const bool wanted = m_table->layoutStyle() == SummaryStyle && !m_draggingColumn && column >= 0
                        && !isSectionHidden(column) && (sender < 0 || isSectionHidden(sender));
    if (!wanted) {
        if (m_sortByButton->isVisible())
            m_sortByButton->hide();
        return;
    }
    const QSize size(std::max(40, fontMetrics().horizontalAdvance(m_table->headerTitle(column)) + 30), height() - 2);
    const QPoint origin(sectionViewportPosition(column), height() / 2 - size.height() / 2);
    if (m_sortByButton->geometry() != QRect(origin, size))
        m_sortByButton->setGeometry(QRect(origin, size));
    if (minimumSectionSize() < size.width() && sectionSize(column) < size.width())
        resizeSection(column, size.width());
    if (!m_sortByButton->isVisible())
        m_sortByButton->show();
}

void SummaryTableHeaderView::paintEvent(QPaintEvent *event)
{
    placeSortByButton();
    // The cells keep their sort indicators clear of the button: its place first.
    const double w = kConfigImageSize, h = kConfigImageSize;
    m_configOpenImageRect = QRectF(viewport()->width() - w - 4, height() / 2.0 - h / 2 - 0.5, w, h);
    QHeaderView::paintEvent(event);
    QPainter painter(viewport());
    // The strip right of the last column has the same gradient as the cells.
    const int end = length() - offset();
    if (end < viewport()->width())
        fillGradient(&painter, QRectF(end, 2, viewport()->width() - end, height() - 3));
    painter.drawPixmap(m_configOpenImageRect.topLeft(), configOpenImage(devicePixelRatioF()));
}

void SummaryTableHeaderView::drawFrame(QPainter *painter, const QRectF &f, bool lastWithScroller) const
{
    const auto line = [painter](const QColor &colour, QPointF a, QPointF b) {
        painter->setPen(QPen(colour, 1));
        painter->drawLine(a, b);
    };
    line(Qt::white, {f.x(), f.y() + 0.5}, {f.right(), f.y() + 0.5});
    line(grey(0.929), {f.x(), f.y() + 1.5}, {f.right(), f.y() + 1.5});
    line(grey(0.51), {f.x(), f.bottom() - 0.5}, {f.right(), f.bottom() - 0.5});
    line(grey(1.0, 0.35), {f.x() + 0.5, f.y() + 0.5}, {f.x() + 0.5, f.bottom() - 1});
    if (!lastWithScroller)
        line(grey(0.318, 0.5), {f.right() - 0.5, f.y() + 0.5}, {f.right() - 0.5, f.bottom() - 1});
}

void SummaryTableHeaderView::drawText(QPainter *painter, const QString &text, const QRectF &rect, const QFont &font,
                                      bool rightAligned)
{
    painter->save();
    painter->setClipRect(rect);
    painter->setFont(font);
    const QFontMetricsF metrics(font);
    double x = rect.x() + 10;
    if (rightAligned)
        x = rect.x() + rect.width() - 10 - metrics.horizontalAdvance(text);
    // The baseline puts the text's middle on the rectangle's middle.
    const double baseline = rect.y() + rect.height() / 2 + (metrics.ascent() - metrics.descent()) / 2;
    painter->setPen(grey(0.8));
    painter->drawText(QPointF(x, baseline + 1), text);
    painter->setPen(grey(0.125));
    painter->drawText(QPointF(x, baseline), text);
    painter->restore();
}

void SummaryTableHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    painter->save();
    const QRectF f(rect);
    fillGradient(painter, QRectF(f.x(), f.y() + 2, f.width(), f.height() - 3));
    const bool scroller = m_table->verticalScrollBar() && m_table->verticalScrollBar()->isVisible();
    int lastShown = count() - 1;
    while (lastShown > 0 && isSectionHidden(this->logicalIndex(lastShown)))
        --lastShown;
    drawFrame(painter, f, scroller && visualIndex(logicalIndex) == lastShown);
    const QString id = MessageListModel::columnIdentifiers().value(logicalIndex);
    QRectF text = f;
    if (!isImageColumn(id)) {
        // The sort indicator at the cell's right end, kept clear of the configuration button.
        double right = f.right();
        const QRectF &config = m_configOpenImageRect;
        if (!config.isEmpty() && config.x() > f.x() && f.right() >= config.right())
            right = config.x();
        if (m_table->sortKeyForColumn(logicalIndex) == m_table->sortKey()) {
            QStyleOptionHeader option;
            option.initFrom(this);
            option.rect = QRect(int(right) - kSortIndicatorWidth, rect.y(), kSortIndicatorWidth - 4, rect.height());
            // Qt's arrow direction follows the platform: Down for ascending as the platform draws it.
            option.sortIndicator = m_table->sortAscending() ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;
            style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &option, painter, this);
        }
        text.setWidth(std::max(0.0, right - f.x() - kSortIndicatorWidth));
    }
    const QFont font = titleFont();
    const QString title = m_table->headerTitle(logicalIndex);
    if (id == QLatin1String("accountName") && accountTitleWidth() == 0)
        accountTitleWidth() = QFontMetricsF(font).horizontalAdvance(title) + 10;
    if (id == QLatin1String("mailbox") && mailboxTitleWidth() == 0)
        mailboxTitleWidth() = QFontMetricsF(font).horizontalAdvance(title) + 10;
    const QIcon picture = isImageColumn(id) && model() ? model()->headerData(logicalIndex, Qt::Horizontal, Qt::DecorationRole).value<QIcon>()
                                                      : QIcon();
    if (!picture.isNull()) {
        picture.paint(painter, QRect(rect.x() + (rect.width() - 16) / 2, rect.y() + (rect.height() - 16) / 2, 16, 16));
    } else if (isImageColumn(id)) {
        // The column's mark, 16 points wide and centred.
        QFont mark = font;
        mark.setBold(false);
        mark.setPixelSize(12);
        painter->setFont(mark);
        painter->setPen(grey(0.2));
        painter->drawText(f.adjusted((f.width() - 16) / 2, 2, -(f.width() - 16) / 2, -2), Qt::AlignCenter,
                          model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString());
    } else if (id == QLatin1String("accountName") && accountTitleWidth() >= f.width()) {
        style()->standardIcon(QStyle::SP_DriveNetIcon).paint(painter, QRect(rect.x() + 4, rect.y() + 3, 14, rect.height() - 6));
    } else if (id == QLatin1String("mailbox") && mailboxTitleWidth() >= f.width()) {
        style()->standardIcon(QStyle::SP_DirIcon).paint(painter, QRect(rect.x() + 3, rect.y(), 16, 19));
    } else {
        const bool right = model() && (model()->headerData(logicalIndex, Qt::Horizontal, Qt::TextAlignmentRole).toInt()
                                       & Qt::AlignRight);
        drawText(painter, title, text, font, right);
    }
    painter->restore();
}

void SummaryTableHeaderView::mousePressEvent(QMouseEvent *event)
{
    // A click on the configuration button opens the panel and neither selects nor sorts.
    if (event->button() == Qt::LeftButton && m_configOpenImageRect.contains(event->position())) {
        emit configRequested();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && sectionsMovable())
        m_draggingColumn = true;
    QHeaderView::mousePressEvent(event);
}

void SummaryTableHeaderView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_configOpenImageRect.contains(event->position()) && !m_draggingColumn) {
        event->accept();
        return;
    }
    m_draggingColumn = false;
    QHeaderView::mouseReleaseEvent(event);
    viewport()->update();
}

} // namespace tbv::views
