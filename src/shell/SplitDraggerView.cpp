/*
 * Places a 6-pixel dragger and the panes on either side of it from one number, the dragger's x in
 * its parent. Mouse events become pressAt and dragTo, which, like collapsing and restoring, end in
 * adjustViewFrames. The neighbours are weak pointers, so a pane that is unset or already deleted
 * is skipped.
 */
#include "shell/SplitDraggerView.h"

#include "platform/Localized.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tbv::shell {

SplitDraggerView::SplitDraggerView(QWidget *parent) : QWidget(parent)
{
    setFixedWidth(6);
    setCursor(Qt::SplitHCursor);
    setAccessibleName(L("folderPaneDivider", "Mailboxes divider"));
}

// With x 200 in a parent 1000 wide, the left pane gets 0 to 200 and the right one starts at 206
// with width 794. The right pane keeps its own y.
void SplitDraggerView::adjustViewFrames(int x)
{
    const int height = parentWidget() ? parentWidget()->height() : this->height();
    setGeometry(x, 0, width(), height);
    const QRect f = geometry();
    if (m_left) {
        m_left->setGeometry(0, 0, std::max(0, f.x()), height);
        // A pane with no width is hidden as well, so the keyboard cannot wander into it.
        m_left->setVisible(f.x() > 0);
    }
    if (m_right) {
        const int right = m_right->parentWidget() ? m_right->parentWidget()->width() : f.right();
        const int start = f.x() + f.width();
        m_right->setGeometry(start, m_right->y(), std::max(0, right - start), height);
    }
}

void SplitDraggerView::showHideFolderPane()
{
    if (!m_collapsed) {
        m_collapsed = true;
        // Saved before the move, since adjustViewFrames overwrites x().
        m_cachedFrameOriginX = x();
        // Only the dragger's last column stays inside the window.
        adjustViewFrames(1 - width());
    } else {
        adjustViewFrames(int(m_cachedFrameOriginX));
        m_collapsed = false;
    }
}

QVariantMap SplitDraggerView::dictionaryForArchiving() const
{
    return {{"mLeftMinSize", m_leftMinSize}, {"mLeftMaxSize", m_leftMaxSize},   {"mOffset", m_offset},
            {"mCollapsed", m_collapsed},     {"mCachedFrameOriginX", m_cachedFrameOriginX}, {"originX", float(x())}};
}

void SplitDraggerView::restoreWithDictionary(const QVariantMap &archive)
{
    // A missing key reads as 0; the maximum always stays 1024.
    m_leftMinSize = archive.value("mLeftMinSize").toFloat();
    m_offset = archive.value("mOffset").toFloat();
    m_collapsed = archive.value("mCollapsed").toBool();
    m_cachedFrameOriginX = archive.value("mCachedFrameOriginX").toFloat();
    // A collapsed pane was archived with originX -5 (1 - 6), so this hides it again without a
    // toggle.
    adjustViewFrames(int(archive.value("originX").toFloat()));
}

void SplitDraggerView::pressAt(int x, bool toggle)
{
    if (toggle)
        showHideFolderPane();
    // Taken after the toggle, which may have moved the dragger. A press at 203 on a dragger at 200
    // gives 3, and a drag to 260 then puts it at 257.
    m_offset = float(x - this->x());
}

void SplitDraggerView::dragTo(int x)
{
    // Dragging the collapsed sliver reopens the pane at no less than the minimum width.
    m_collapsed = false;
    const float wanted = std::clamp(float(x) - m_offset, m_leftMinSize, m_leftMaxSize);
    adjustViewFrames(int(std::floor(wanted)));
    if (parentWidget())
        parentWidget()->update();
}

void SplitDraggerView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(QColor::fromRgbF(0.51, 0.51, 0.51));
    const int x = width() / 2;
    p.drawLine(x, 1, x, height());
}

void SplitDraggerView::mousePressEvent(QMouseEvent *event)
{
    pressAt(mapToParent(event->position().toPoint()).x(), event->modifiers() & Qt::AltModifier);
}

void SplitDraggerView::mouseDoubleClickEvent(QMouseEvent *event)
{
    pressAt(mapToParent(event->position().toPoint()).x(), true);
}

void SplitDraggerView::mouseMoveEvent(QMouseEvent *event)
{
    // Parent coordinates stay steady while the dragger moves under the pointer; its own would
    // shift with it.
    if (event->buttons() & Qt::LeftButton)
        dragTo(mapToParent(event->position().toPoint()).x());
}

void SplitDraggerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

} // namespace tbv::shell
