/*
 * Ties a list of names and a rich text view to a store that is reached by row number through a
 * small adapter. The store is the only source: an added, removed or moved entry is changed there
 * first, then the list is rebuilt from it and a row is selected, which loads that entry's text.
 * Edits flow back through the widgets' signals, and m_loading mutes the handlers while the editor
 * itself fills the widgets. m_shownRow records whose text is on view, so that typing reaches that
 * entry.
 */
#include "compose/StoreListEditor.h"

#include "compose/RowReorderList.h"
#include "compose/SignatureManager.h"
#include "compose/SnippetManager.h"
#include "compose/TokenTextView.h"
#include "core/Log.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace tbv::compose {

// ---------------------------------------------------------------- entries

int SnippetEntries::count() { return store ? store->count() : 0; }
// Only count() copes with an absent store. The row methods use the pointer unchecked, so they may
// be called only for rows below count().
QString SnippetEntries::nameAt(int row) { return store->snippetNameAtIndex(row); }
void SnippetEntries::setNameAt(const QString &name, int row) { store->setSnippetName(name, row); }
QString SnippetEntries::htmlAt(int row) { return QString::fromUtf8(store->snippetAtIndex(row)); }
void SnippetEntries::setHTMLAt(const QString &html, int row) { store->setSnippet(html.toUtf8(), row); }
bool SnippetEntries::matchFontAt(int row) { return store->snippetMatchFontAtIndex(row); }
void SnippetEntries::setMatchFontAt(bool matchFont, int row) { store->setSnippetMatchFont(matchFont, row); }
void SnippetEntries::addEntry() { store->addNewEmptySnippet(); }
void SnippetEntries::removeEntry(int row) { store->removeSnippetAtIndex(row); }
void SnippetEntries::moveEntry(int from, int to) { store->moveSnippet(from, to); }

int SignatureEntries::count() { return store ? store->count() : 0; }
QString SignatureEntries::nameAt(int row) { return store->signatureNameAtIndex(row); }
void SignatureEntries::setNameAt(const QString &name, int row) { store->setSignatureNameAtIndex(name, row); }
QString SignatureEntries::htmlAt(int row) { return QString::fromUtf8(store->signatureAtIndex(row)); }
void SignatureEntries::setHTMLAt(const QString &html, int row) { store->setSignatureAtIndex(html.toUtf8(), row); }
bool SignatureEntries::matchFontAt(int row) { return store->signatureMatchFontAtIndex(row); }
void SignatureEntries::setMatchFontAt(bool matchFont, int row) { store->setSignatureMatchFontAtIndex(matchFont, row); }
void SignatureEntries::addEntry() { store->addNewEmptySignature(); }
void SignatureEntries::removeEntry(int row) { store->removeSignatureAtIndex(row); }

void SignatureEntries::moveEntry(int from, int to)
{
    // `to` is counted before the removal, which shifts later rows up by one. With A B C D, moving
    // 0 to 3 leaves B C D and inserts A at 2, giving B C A D, so A stands before D.
    QVariantList list = store->signatures();
    const QVariant moved = list.takeAt(from);
    list.insert(to > from ? to - 1 : to, moved);
    store->setSignatures(list);
}

// ---------------------------------------------------------------- the editor

StoreListEditor::StoreListEditor(StoreEntries &entries, StoreTextView *text, QWidget *aboveText, Rules rules,
                                 QWidget *parent)
    : QWidget(parent), m_entries(entries), m_rules(rules),
      m_table(new RowReorderList(this, [this](int from, int to) { acceptDrop(from, to); })), m_text(text),
      m_matchMessageFontCheckbox(new QCheckBox(L("matchMessageFontCheckbox", "Use message font"), this)),
      m_add(new QPushButton(QStringLiteral("+"), this)), m_remove(new QPushButton(QStringLiteral("\u2212"), this))
{
    assertMainThread("widgets are made and used on the GUI thread");
    m_table->setObjectName(QStringLiteral("tableView"));
    m_matchMessageFontCheckbox->setObjectName(QStringLiteral("m_matchMessageFontCheckbox"));
    m_add->setObjectName(QStringLiteral("addButton"));
    m_remove->setObjectName(QStringLiteral("removeButton"));

    auto *split = new QSplitter(this);
    auto *left = new QWidget(split);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_table, 1);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {m_add, m_remove}) {
        b->setFixedWidth(32);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    leftLayout->addLayout(buttons);
    auto *right = new QWidget(split);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    if (aboveText)
        bar->addWidget(aboveText);
    bar->addStretch(1);
    bar->addWidget(m_matchMessageFontCheckbox);
    rightLayout->addLayout(bar);
    // The right-hand side owns the view from here on.
    m_text->setParent(right);
    m_text->document()->setDocumentMargin(4);
    rightLayout->addWidget(m_text, 1);
    split->addWidget(left);
    split->addWidget(right);
    // Resizing widens the text; the list keeps its width.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({180, 420});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // A click makes the row current before it selects it: the text follows the selection.
    connect(m_table, &QListWidget::itemSelectionChanged, this, [this] { selectionDidChange(); });
    // itemChanged also fires when the flags are set in reloadTable(); m_loading keeps those
    // changes from writing names back into the store.
    connect(m_table, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (!m_loading)
            m_entries.setNameAt(item->text(), m_table->row(item));
    });
    connect(m_text, &QTextEdit::textChanged, this, [this] { textDidChange(); });
    // clicked comes from the user alone. setChecked(), used when an entry is loaded, does not
    // raise it, so loading never stores a flag.
    connect(m_matchMessageFontCheckbox, &QCheckBox::clicked, this, [this] {
        matchMessageFont();
        emit matchFontChanged();
    });
    connect(m_add, &QPushButton::clicked, this, &StoreListEditor::add);
    connect(m_remove, &QPushButton::clicked, this, &StoreListEditor::remove);
}

int StoreListEditor::selectedRow() const
{
    const QList<QListWidgetItem *> selected = m_table->selectedItems();
    return selected.isEmpty() ? -1 : m_table->row(selected.first());
}

// A row out of range, such as -1, clears the selection and empties the text.
void StoreListEditor::selectRow(int row)
{
    if (row < 0 || row >= m_table->count()) {
        m_table->clearSelection();
        m_table->setCurrentRow(-1);
    } else {
        m_table->setCurrentRow(row);
    }
    // Called directly as well, because setting a row that is already current raises no selection
    // signal and the view would keep its earlier text.
    selectionDidChange();
}

void StoreListEditor::reloadTable()
{
    // Clearing and refilling the list raise selection signals; without the flag a text would be
    // loaded from a half-built list.
    m_loading = true;
    // The row is kept by number, not by entry. After a move or a removal another entry may stand
    // there, so those callers select a row themselves afterwards.
    const int keep = selectedRow();
    m_table->clear();
    const int n = m_entries.count();
    for (int i = 0; i < n; ++i) {
        auto *item = new QListWidgetItem(m_entries.nameAt(i), m_table);
        item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
    }
    if (keep >= 0 && keep < n)
        m_table->setCurrentRow(keep);
    // The text shown stays that of the kept row; with none kept, edits go nowhere until one is shown.
    m_shownRow = keep >= 0 && keep < n ? keep : -1;
    m_loading = false;
}

void StoreListEditor::selectionDidChange()
{
    if (m_loading)
        return;
    const int row = selectedRow();
    // Setting the text raises textChanged, which would write the text just loaded back into the
    // store.
    m_loading = true;
    m_shownRow = row;
    const bool matchFont = row >= 0 && m_entries.matchFontAt(row);
    m_text->setStoredHTML(row >= 0 ? m_entries.htmlAt(row) : QString());
    m_text->moveCursor(QTextCursor::Start);
    if (m_rules.lockTextWithoutSelection) {
        m_text->setReadOnly(row < 0);
        m_matchMessageFontCheckbox->setEnabled(row >= 0);
    }
    m_matchMessageFontCheckbox->setChecked(matchFont);
    m_remove->setEnabled(row >= 0);
    // Applied while m_loading is still set, so the message font is only shown; the stored text
    // changes with the next edit or a click on the check box.
    if (matchFont)
        m_text->applyMessageFont();
    m_loading = false;
}

void StoreListEditor::textDidChange()
{
    // Uses the row shown, not the selected one, and drops the edit if the store no longer has that
    // many entries.
    const int row = m_shownRow;
    if (m_loading || row < 0 || row >= m_entries.count())
        return;
    m_entries.setHTMLAt(m_text->storedHTML(), row);
}

void StoreListEditor::matchMessageFont()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    m_entries.setMatchFontAt(m_matchMessageFontCheckbox->isChecked(), row);
    // Ticking the box rewrites the text in the message font; unticking stores the flag alone and
    // leaves the text as it is.
    if (m_matchMessageFontCheckbox->isChecked()) {
        m_text->applyMessageFont();
        // Stores the text whether or not applying the font raised a change signal.
        textDidChange();
    }
}

void StoreListEditor::add()
{
    m_entries.addEntry();
    reloadTable();
    // Relies on addEntry() putting the new entry at the end.
    const int last = m_table->count() - 1;
    selectRow(last);
    m_table->scrollToItem(m_table->item(last));
    m_table->editItem(m_table->item(last));
    // Shows the rule's starting value; setChecked() raises no clicked signal, so this line stores
    // nothing.
    m_matchMessageFontCheckbox->setChecked(m_rules.newEntryMatchesFont);
}

void StoreListEditor::remove()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const int n = m_table->count();
    // True only for the last of several rows. Of three, removing row 2 selects row 1 beforehand;
    // removing row 1 leaves the selection to the end of this method, where min(1, 1) shows the
    // next entry. Removing a single row gives min(0, -1), no selection.
    const bool above = m_rules.selectAboveWhenRemovingLast && row > 0 && row == n - 1;
    if (above)
        selectRow(row - 1);
    m_entries.removeEntry(row);
    reloadTable();
    // The removed row's place now holds the next entry, which is shown; none when it was the only.
    selectRow(above ? row - 1 : std::min(row, m_table->count() - 1));
}

void StoreListEditor::acceptDrop(int from, int to)
{
    TBVLog("acceptDrop from %d to %d", from, to);
    // `to` may equal the count, which means behind the last entry; `from` must be an existing row.
    if (to == from || from < 0 || from >= m_entries.count() || to < 0 || to > m_entries.count())
        return;
    m_entries.moveEntry(from, to);
    reloadTable();
    // Finds the entry where it landed: moved from 1 to 4 it is at 3, since its own removal closed
    // a gap; moved from 3 to 1 it is at 1.
    selectRow(to > from ? to - 1 : to);
}

} // namespace tbv::compose
