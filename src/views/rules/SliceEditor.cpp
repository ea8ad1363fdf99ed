/*
 * Stacks rows of equal height by hand, without a layout, and keeps their numbers, geometry and
 * buttons in step with the list of rows. The plus and minus buttons call insertSlice and
 * removeSlice, which change the list, move the focus and then announce the change; the AtIndex
 * methods below them do the list work. A change inside a row travels through
 * sendSliceDidChangeNotification to the editor, which drops its cached content before it emits
 * contentDidChange. Whatever alters the rows has to drop that cache, since slicesContent answers
 * from it.
 */
#include "views/rules/SliceEditor.h"

#include "core/Log.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace tbv::views {

namespace {

QToolButton *circularButton(QWidget *parent, const QString &text, const QString &tip)
{
    auto *b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(false);
    // The fixed 24 pixel square and the 12 pixel radius in the style sheet belong together: half
    // the side makes the button round.
    b->setFixedSize(24, 24);
    // A click leaves the keyboard focus alone, so insertSlice and removeSlice decide which row
    // gets it.
    b->setFocusPolicy(Qt::TabFocus);
    b->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid palette(mid); border-radius: 12px; "
                                    "background: palette(button); font-weight: bold; }"
                                    "QToolButton:pressed { background: palette(midlight); }"
                                    "QToolButton:disabled { color: palette(mid); }"));
    return b;
}

} // namespace

TBVSliceView::TBVSliceView(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(kInnerHeight);
}

void TBVSliceView::populateSliceIntoEditor(TBVSliceEditor *editor)
{
    m_parentEditor = editor;
    setParent(editor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    m_controls = new QHBoxLayout;
    m_controls->setSpacing(4);
    row->addLayout(m_controls, 1);
    m_removeButton = circularButton(this, QStringLiteral("\u2212"), tr("Remove this row"));
    m_addButton = circularButton(this, QStringLiteral("+"), tr("Add a row below this one"));
    m_removeButton->setObjectName(QStringLiteral("removeButton"));
    m_addButton->setObjectName(QStringLiteral("addButton"));
    row->addWidget(m_removeButton);
    row->addWidget(m_addButton);
    // The row's number is read when the button is clicked, not when it is connected, so it stays
    // right after rows above were added or removed.
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        if (m_parentEditor)
            m_parentEditor->insertSlice(m_index);
    });
    connect(m_removeButton, &QToolButton::clicked, this, [this] {
        if (m_parentEditor)
            m_parentEditor->removeSlice(m_index);
    });
    // setParent leaves a widget hidden, so the row has to be shown explicitly.
    show();
}

void TBVSliceView::setSliceContent(const QVariant &)
{
    // The base class stores nothing: a subclass takes over the content first and then calls this
    // to show it.
    displayContent();
}

QVariant TBVSliceView::sliceContent()
{
    return {};
}

void TBVSliceView::setIndex(int index)
{
    if (index == m_index)
        return;
    m_index = index;
    if (QWidget *p = parentWidget())
        setGeometry(0, sliceHeight() * index, p->width(), kInnerHeight);
}

void TBVSliceView::enableAddButton(bool enable)
{
    if (m_addButton)
        m_addButton->setEnabled(enable);
}

void TBVSliceView::enableRemoveButton(bool enable)
{
    if (m_removeButton)
        m_removeButton->setEnabled(enable);
}

void TBVSliceView::sendSliceDidChangeNotification()
{
    if (m_parentEditor)
        m_parentEditor->sliceDidChange(this);
}

TBVSliceEditor::TBVSliceEditor(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(0);
}

TBVSliceEditor::~TBVSliceEditor() = default;

TBVSliceView *TBVSliceEditor::createNewSlice()
{
    return new TBVSliceView;
}

TBVSliceView *TBVSliceEditor::sliceAtIndex(int index) const
{
    // An index out of range gives nullptr, so callers have to check or stay within sliceCount().
    return index >= 0 && index < m_slices.size() ? m_slices.at(index) : nullptr;
}

QVariantList TBVSliceEditor::slicesContent()
{
    if (m_cachedContent)
        return *m_cachedContent;
    QVariantList content;
    for (TBVSliceView *slice : std::as_const(m_slices)) {
        // A row without content is skipped, so places in the result need not match row numbers: if
        // row 1 of three has none, entry 1 comes from row 2.
        const QVariant c = slice->sliceContent();
        if (c.isValid())
            content << c;
        else
            TBVLog("TBVSliceView returns empty content");
    }
    m_cachedContent = content;
    return content;
}

void TBVSliceEditor::setSlicesContent(const QVariantList &content)
{
    for (TBVSliceView *slice : std::as_const(m_slices))
        delete slice;
    m_slices.clear();
    for (int n = 0; n < content.size(); ++n)
        if (TBVSliceView *slice = insertSliceAtIndex(n))
            slice->setSliceContent(content.at(n));
    // Needed although each insertion calls it too: it brings the height to 0 for an empty list,
    // and it drops content cached before the last row was filled.
    sliceCountDidChange();
}

TBVSliceView *TBVSliceEditor::insertSliceAtIndex(int index)
{
    // An index equal to the count appends. maxSliceCount() is not checked here; the limit works
    // through the plus buttons that renumber disables.
    if (index < 0 || index > m_slices.size())
        return nullptr;
    TBVSliceView *slice = createNewSlice();
    // The row joins the list before it is populated, so a change it reports while building its
    // controls finds it there. It gets its number only in renumber.
    m_slices.insert(index, slice);
    slice->populateSliceIntoEditor(this);
    renumber();
    sliceCountDidChange();
    return slice;
}

void TBVSliceEditor::removeSliceAtIndex(int index)
{
    if (index < 0 || index >= m_slices.size())
        return;
    delete m_slices.takeAt(index);
    renumber();
    sliceCountDidChange();
}

void TBVSliceEditor::insertSlice(int index)
{
    // The new row goes below the one whose plus was clicked: row 0 inserts at 1.
    if (TBVSliceView *slice = insertSliceAtIndex(index + 1))
        slice->activate();
    sendEditorDidChangeNotification();
}

void TBVSliceEditor::removeSlice(int index)
{
    removeSliceAtIndex(index);
    // The focus goes to the row that moved into the gap, or to the new last one: removing row 2 of
    // three activates min(2, 1) = 1.
    if (!m_slices.isEmpty())
        m_slices.at(std::min(index, int(m_slices.size()) - 1))->activate();
    sendEditorDidChangeNotification();
}

void TBVSliceEditor::sliceDidChange(TBVSliceView *)
{
    sendEditorDidChangeNotification();
}

void TBVSliceEditor::sendEditorDidChangeNotification()
{
    // Dropped before the signal, so that a listener calling slicesContent() reads the rows afresh.
    m_cachedContent.reset();
    emit contentDidChange();
}

void TBVSliceEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout manages the rows, so a new width has to be passed on to them here.
    renumber();
}

void TBVSliceEditor::renumber()
{
    const int count = int(m_slices.size());
    for (int n = 0; n < count; ++n) {
        TBVSliceView *slice = m_slices.at(n);
        slice->setIndex(n);
        // Set here as well as in setIndex, which returns early for an unchanged number and would
        // miss a new width.
        slice->setGeometry(0, slice->sliceHeight() * n, width(), TBVSliceView::kInnerHeight);
        // At the limit of maxSliceCount() every plus is disabled, and a single remaining row
        // cannot be removed with its minus.
        slice->enableAddButton(count < maxSliceCount());
        slice->enableRemoveButton(count > 1);
    }
}

void TBVSliceEditor::sliceCountDidChange()
{
    m_cachedContent.reset();
    // Three rows of 36 pixels make 108; no rows make 0.
    const int height = m_slices.isEmpty() ? 0 : int(m_slices.size()) * m_slices.first()->sliceHeight();
    // The minimum height is compared too, because height() alone can match while the fixed height
    // is still a different one.
    if (height == this->height() && minimumHeight() == height)
        return;
    setFixedHeight(height);
    renumber();
    emit heightDidChange(height);
}

} // namespace tbv::views
