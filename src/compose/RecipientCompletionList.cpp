/*
 * Wraps a QListWidget in a frameless tool-tip window that shows a field's completions without
 * activating itself. The field fills the rows, places the window and moves the highlight through
 * the methods here, while a mouse click comes back as chosen() with the row's index. Rows are
 * plain text, so the index is the link to the caller's own records.
 */
#include "compose/RecipientCompletionList.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>

namespace tbv::compose {

RecipientCompletionList::RecipientCompletionList(QWidget *owner)
    : QFrame(owner, Qt::ToolTip | Qt::FramelessWindowHint), m_list(new QListWidget(this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::Box);
    setObjectName(QStringLiteral("recipientCompletionList"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_list);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Set explicitly because a top-level window does not take over its parent's font. This also
    // means that owner must not be null.
    m_list->setFont(owner->font());
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { emit chosen(m_list->row(item)); });
}

void RecipientCompletionList::setEntries(const QStringList &entries)
{
    // Read before clear(), which drops the current row. The row is kept by index, not by text:
    // index 3 survives a new list of four entries, but a list of three falls back to index 0.
    const int current = m_list->currentRow();
    m_list->clear();
    m_list->addItems(entries);
    m_list->setCurrentRow(current >= 0 && current < entries.size() ? current : 0);
}

QStringList RecipientCompletionList::entries() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out << m_list->item(i)->text();
    return out;
}

int RecipientCompletionList::currentRow() const
{
    return m_list->currentRow();
}

void RecipientCompletionList::setCurrentRow(int row)
{
    m_list->setCurrentRow(row);
}

void RecipientCompletionList::moveCurrentRow(int delta)
{
    if (m_list->count() == 0)
        return;
    // A large step stops at the ends: from row 2 of 5, a delta of 10 gives row 4. The empty case
    // has to leave earlier, as the upper bound would be -1.
    m_list->setCurrentRow(qBound(0, m_list->currentRow() + delta, m_list->count() - 1));
}

void RecipientCompletionList::popUp(const QRect &globalAnchor, int width)
{
    const int rowHeight = qMax(m_list->sizeHintForRow(0), fontMetrics().height() + 2);
    // Between one and kVisibleRows rows decide the height, so even an empty list has one row's
    // height; longer lists scroll.
    const int rows = qBound(1, m_list->count(), kVisibleRows);
    const int wanted = qMax(width, m_list->sizeHintForColumn(0) + 24);
    QRect geometry(globalAnchor.bottomLeft() + QPoint(0, 1), QSize(wanted, rows * rowHeight + 2));
    // Kept on the screen: no wider than it, and above the text when there is no room below.
    if (const QScreen *screen = QGuiApplication::screenAt(globalAnchor.center())) {
        const QRect available = screen->availableGeometry();
        // The width is limited before the window is moved left; a wider one aligned to the right
        // edge would stick out on the left.
        geometry.setWidth(qMin(geometry.width(), available.width()));
        if (geometry.right() > available.right())
            geometry.moveRight(available.right());
        if (geometry.bottom() > available.bottom())
            geometry.moveBottom(globalAnchor.top() - 1);
    }
    setGeometry(geometry);
    show();
    raise();
    m_list->scrollToItem(m_list->currentItem());
}

} // namespace tbv::compose
