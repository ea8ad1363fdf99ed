#include "compose/StorePreferencePanes.h"

#include "compose/RowReorderList.h"
#include "compose/SignatureManager.h"
#include "compose/SnippetManager.h"
#include "compose/TokenTextView.h"
#include "models/SignatureStore.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace tbv::compose {

// ---------------------------------------------------------------- shared

StorePreferencePane::StorePreferencePane(StoreTextView *text, QWidget *parent)
    : PreferencePane(parent), m_table(new RowReorderList(this, [this](int from, int to) { acceptDrop(from, to); })),
      m_text(text), m_matchMessageFontCheckbox(new QCheckBox(L("matchMessageFontCheckbox", "Use message font"), this)),
      m_add(new QPushButton(QStringLiteral("+"), this)), m_remove(new QPushButton(QStringLiteral("\u2212"), this))
{
    m_text->setParent(this);
    m_table->setObjectName(QStringLiteral("tableView"));
    m_text->setObjectName(QStringLiteral("textView"));
    m_matchMessageFontCheckbox->setObjectName(QStringLiteral("m_matchMessageFontCheckbox"));
    m_add->setObjectName(QStringLiteral("addButton"));
    m_remove->setObjectName(QStringLiteral("removeButton"));
    connect(m_table, &QListWidget::currentRowChanged, this, [this] { selectionDidChange(); });
    connect(m_table, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (!m_loading)
            setNameAt(item->text(), m_table->row(item));
    });
    connect(m_text, &QTextEdit::textChanged, this, [this] { textDidChange(); });
    sendsAction(m_matchMessageFontCheckbox);
    connect(m_add, &QPushButton::clicked, this, &StorePreferencePane::add);
    connect(m_remove, &QPushButton::clicked, this, &StorePreferencePane::remove);
}

void StorePreferencePane::finishLayout(QWidget *aboveText)
{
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
    rightLayout->addWidget(m_text, 1);
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setSizes({180, 420});
    (new QVBoxLayout(this))->addWidget(split);
}

int StorePreferencePane::selectedRow() const
{
    const QList<QListWidgetItem *> selected = m_table->selectedItems();
    return selected.isEmpty() ? -1 : m_table->row(selected.first());
}

void StorePreferencePane::selectRow(int row)
{
    if (row < 0 || row >= m_table->count()) {
        m_table->clearSelection();
        m_table->setCurrentRow(-1);
    } else {
        m_table->setCurrentRow(row);
    }
    selectionDidChange();
}

void StorePreferencePane::reloadTable()
{
    m_loading = true;
    const int keep = selectedRow();
    m_table->clear();
    const int n = count();
    for (int i = 0; i < n; ++i) {
        auto *item = new QListWidgetItem(nameAt(i), m_table);
        item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
    }
    if (keep >= 0 && keep < n)
        m_table->setCurrentRow(keep);
    m_loading = false;
}

void StorePreferencePane::didBecomeCurrent()
{
    reloadTable();
    selectRow(m_table->count() > 0 ? 0 : -1);
}

void StorePreferencePane::selectionDidChange()
{
    if (m_loading)
        return;
    const int row = selectedRow();
    m_loading = true;
    const bool matchFont = row >= 0 && matchFontAt(row);
    m_text->setStoredHTML(row >= 0 ? htmlAt(row) : QString());
    m_text->moveCursor(QTextCursor::Start);
    m_matchMessageFontCheckbox->setChecked(matchFont);
    m_remove->setEnabled(row >= 0);
    if (matchFont)
        m_text->applyMessageFont();
    m_loading = false;
}

void StorePreferencePane::textDidChange()
{
    const int row = selectedRow();
    if (m_loading || row < 0)
        return;
    setHTMLAt(m_text->storedHTML(), row);
}

void StorePreferencePane::matchMessageFont()
{
    m_loading = true;
    m_text->applyMessageFont();
    m_loading = false;
    textDidChange();
}

void StorePreferencePane::controlAction(QObject *sender)
{
    const int row = selectedRow();
    if (sender == m_matchMessageFontCheckbox && row >= 0) {
        setMatchFontAt(m_matchMessageFontCheckbox->isChecked(), row);
        if (m_matchMessageFontCheckbox->isChecked())
            matchMessageFont();
    }
    defaults().synchronize();
}

void StorePreferencePane::add()
{
    addEntry();
    reloadTable();
    textDidChange();
    const int last = m_table->count() - 1;
    selectRow(last);
    m_table->scrollToItem(m_table->item(last));
    m_table->editItem(m_table->item(last));
    m_matchMessageFontCheckbox->setChecked(newEntryMatchesFont());
}

void StorePreferencePane::remove()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const int n = m_table->count();
    const bool above = selectsAboveWhenRemovingLast() && row > 0 && row == n - 1;
    if (above)
        selectRow(row - 1);
    removeEntry(row);
    reloadTable();
    selectRow(above ? row - 1 : std::min(row, m_table->count() - 1));
}

void StorePreferencePane::acceptDrop(int from, int to)
{
    if (to == from || from < 0 || from >= count() || to < 0 || to > count())
        return;
    moveEntry(from, to);
    reloadTable();
    selectRow(to > from ? to - 1 : to);
}

// ---------------------------------------------------------------- signatures

TBVSignaturesPreferences::TBVSignaturesPreferences(QWidget *parent, std::shared_ptr<TBVSignatureManager> store)
    : StorePreferencePane(new StoreTextView, parent),
      m_store(store ? std::move(store) : std::dynamic_pointer_cast<TBVSignatureManager>(SignatureStore::signatureManager()))
{
    m_table->setAccessibleName(L("signaturesTableName", "Signatures"));
    m_text->setAccessibleName(L("signatureTextName", "Signature text"));
    m_add->setAccessibleName(L("addSignatureTip", "Add a signature"));
    m_remove->setAccessibleName(L("removeSignatureTip", "Remove the selected signature"));
    finishLayout(nullptr);
    setEnabled(bool(m_store));
}

int TBVSignaturesPreferences::count() { return m_store ? m_store->count() : 0; }
QString TBVSignaturesPreferences::nameAt(int row) { return m_store->signatureNameAtIndex(row); }
void TBVSignaturesPreferences::setNameAt(const QString &name, int row) { m_store->setSignatureNameAtIndex(name, row); }
QString TBVSignaturesPreferences::htmlAt(int row) { return QString::fromUtf8(m_store->signatureAtIndex(row)); }
void TBVSignaturesPreferences::setHTMLAt(const QString &html, int row) { m_store->setSignatureAtIndex(html.toUtf8(), row); }
bool TBVSignaturesPreferences::matchFontAt(int row) { return m_store->signatureMatchFontAtIndex(row); }
void TBVSignaturesPreferences::setMatchFontAt(bool matchFont, int row) { m_store->setSignatureMatchFontAtIndex(matchFont, row); }
void TBVSignaturesPreferences::addEntry() { m_store->addNewEmptySignature(); }
void TBVSignaturesPreferences::removeEntry(int row) { m_store->removeSignatureAtIndex(row); }

void TBVSignaturesPreferences::moveEntry(int from, int to)
{
    QVariantList list = m_store->signatures();
    const QVariant moved = list.takeAt(from);
    list.insert(to > from ? to - 1 : to, moved);
    m_store->setSignatures(list);
}

// ---------------------------------------------------------------- templates

TBVSnippetsPreferences::TBVSnippetsPreferences(QWidget *parent)
    : StorePreferencePane(new TokenTextView, parent), m_tokensButton(new QPushButton(L("insertTokenButton", "Insert"), this))
{
    m_tokensButton->setObjectName(QStringLiteral("m_tokensButton"));
    m_tokensButton->setAccessibleName(L("insertTokenName", "Insert a token"));
    m_table->setAccessibleName(L("templatesTableName", "Templates"));
    m_text->setAccessibleName(L("templateTextName", "Template text"));
    m_add->setAccessibleName(L("addTemplateTip", "Add a template"));
    m_remove->setAccessibleName(L("removeTemplateTip", "Remove the selected template"));
    QMenu *tokens = makeTokenMenu(m_tokensButton);
    m_tokensButton->setMenu(tokens);
    snippetView()->setTokenDictionary(TokenTextView::buildTokenDictionaryFromMenu(tokens));
    connect(tokens, &QMenu::triggered, this,
            [this](QAction *item) { snippetView()->insertToken(item->text(), item->data().toString()); });
    finishLayout(m_tokensButton);
}

TokenTextView *TBVSnippetsPreferences::snippetView() const
{
    return static_cast<TokenTextView *>(m_text);
}

void TBVSnippetsPreferences::willBecomeCurrent()
{
    m_store = TBVSnippetManager::snippetManager();
}

void TBVSnippetsPreferences::didStopBeingCurrent()
{
    if (!m_store)
        return;
    QString error;
    if (!m_store->saveToDisk(&error)) {
        shell::AlertRequest alert;
        alert.messageText = L("templatesNotSavedTitle", "The templates could not be saved");
        alert.informativeText = error;
        shell::Alerts::show(alert);
    }
    m_store.reset();
}

int TBVSnippetsPreferences::count() { return m_store ? m_store->count() : 0; }
QString TBVSnippetsPreferences::nameAt(int row) { return m_store->snippetNameAtIndex(row); }
void TBVSnippetsPreferences::setNameAt(const QString &name, int row) { m_store->setSnippetName(name, row); }
QString TBVSnippetsPreferences::htmlAt(int row) { return QString::fromUtf8(m_store->snippetAtIndex(row)); }
void TBVSnippetsPreferences::setHTMLAt(const QString &html, int row) { m_store->setSnippet(html.toUtf8(), row); }
bool TBVSnippetsPreferences::matchFontAt(int row) { return m_store->snippetMatchFontAtIndex(row); }
void TBVSnippetsPreferences::setMatchFontAt(bool matchFont, int row) { m_store->setSnippetMatchFont(matchFont, row); }
void TBVSnippetsPreferences::addEntry() { m_store->addNewEmptySnippet(); }
void TBVSnippetsPreferences::removeEntry(int row) { m_store->removeSnippetAtIndex(row); }
void TBVSnippetsPreferences::moveEntry(int from, int to) { m_store->moveSnippet(from, to); }

QList<shell::PreferencePaneInfo> storePreferencePanes()
{
    return {{QStringLiteral("Signatures"), L("signaturesPaneTitle", "Signatures"), QStringLiteral("document-edit"),
             [] { return new TBVSignaturesPreferences; }},
            {QStringLiteral("Templates"), L("templatesPaneTitle", "Templates"), QStringLiteral("text-x-generic-template"),
             [] { return new TBVSnippetsPreferences; }}};
}

} // namespace tbv::compose
