/*
 * Lays a message's content and an optional side panel next to each other and animates the panel's
 * width. m_siblingOffset is the width the panel asks for: toggling sets its starting value and
 * starts the timer, the timer's ticks change it step by step, and tile() turns it into geometry
 * within the minimum widths. Resizing tiles again from the same offset, so a panel squeezed out of
 * a narrow window returns when there is room.
 */
#include "views/message/MessageScrollView.h"

namespace tbv::views {

MessageScrollView::MessageScrollView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("messageScrollView"));
    m_timer.setInterval(kSlideMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &MessageScrollView::openCloseSibling);
}

void MessageScrollView::setDocumentView(QWidget *document, int minWidth)
{
    m_document = document;
    m_documentMinWidth = minWidth;
    document->setParent(this);
    tile();
}

void MessageScrollView::setSiblingView(SiblingPanel *sibling)
{
    m_sibling = sibling;
    sibling->setParent(this);
    m_siblingOffset = sibling->preferedWidth();
    m_siblingViewOpen = true;
    sibling->show();
    tile();
}

void MessageScrollView::tile()
{
    const int cw = width();
    const int ch = height();
    if (!m_document)
        return;
    if (!m_sibling) {
        m_document->setGeometry(0, 0, cw, ch);
        return;
    }
    int off = m_siblingOffset;
    int w = cw - off;
    if (m_documentMinWidth >= w) {
        off = cw - m_documentMinWidth;
        w = m_documentMinWidth;
    }
    // At rest, a panel left with no more than its minimum width gets none. With 500 in all, a
    // preferred width of 200, a document minimum of 350 and a panel minimum of 150, the offset is
    // cut to 150 and then to 0. During a slide the test is skipped, or the narrow first steps
    // would not show.
    if (m_sibling->minWidth() >= off && !m_openingOrClosingSibling) {
        off = 0;
        w = cw;
    }
    m_document->setGeometry(0, 0, w, ch);
    m_sibling->setGeometry(cw - off, 0, std::max(0, off), ch);
}

int MessageScrollView::siblingOpenWidth() const
{
    if (!m_sibling)
        return 0;
    const int preferred = m_sibling->preferedWidth();
    const int room = width() - m_documentMinWidth;
    // Negative when the view is narrower than the document's minimum width.
    return room <= preferred ? room : preferred;
}

void MessageScrollView::toggleSiblingViewOpenClosed()
{
    if (!m_sibling)
        return;
    m_siblingViewOpen = !m_siblingViewOpen;
    // A slide starts from its far end: opening from 0, closing from the full preferred width.
    m_siblingOffset = m_siblingViewOpen ? 0 : m_sibling->preferedWidth();
    m_openingOrClosingSibling = true;
    if (m_siblingViewOpen)
        m_sibling->show();
    m_sibling->setContentWidth(siblingOpenWidth());
    if (!m_timer.isActive())
        m_timer.start();
}

void MessageScrollView::openCloseSibling()
{
    if (!m_sibling) {
        m_timer.stop();
        return;
    }
    bool ended = false;
    if (m_siblingViewOpen) {
        m_siblingOffset += kSlideStep;
        if (m_siblingOffset >= m_sibling->preferedWidth()) {
            m_siblingOffset = m_sibling->preferedWidth();
            ended = true;
        }
    } else {
        m_siblingOffset -= kSlideStep;
        if (m_siblingOffset <= 0) {
            m_siblingOffset = 0;
            ended = true;
        }
    }
    if (ended) {
        // Cleared before tile() below, so that the resting layout applies the panel's minimum
        // width again. A preferred width of 200 ends on the seventh tick, at 210 cut back to 200.
        m_openingOrClosingSibling = false;
        m_timer.stop();
        if (!m_siblingViewOpen)
            m_sibling->hide();
    }
    tile();
    update();
    if (m_adjustLayout)
        m_adjustLayout();
}

QVariantMap MessageScrollView::defaultsDictionary() const
{
    return {{QStringLiteral("siblingViewOpen"), m_siblingViewOpen}};
}

void MessageScrollView::restoreWithDefaults(const QVariantMap &defaults)
{
    // Called only with a saved dictionary; its key missing or off: the panel is closed at once.
    if (defaults.value(QStringLiteral("siblingViewOpen")).toBool())
        return;
    // Missing or off: closed at once, without a slide.
    m_siblingViewOpen = false;
    m_siblingOffset = 0;
    m_openingOrClosingSibling = false;
    m_timer.stop();
    tile();
    update();
    if (m_adjustLayout)
        m_adjustLayout();
    if (m_sibling)
        m_sibling->hide();
}

void MessageScrollView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    tile();
}

} // namespace tbv::views
