#include "compose/TemplateEditor.h"

#include "compose/RowReorderList.h"
#include "compose/SnippetManager.h"
#include "compose/TokenTextView.h"
#include "core/Log.h"
#include "platform/Localized.h"
#include "shell/Alerts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace tbv::compose {

namespace {

QPointer<TemplateEditor> s_templateEditor;
QRect s_saveFrame;

} // namespace

TemplateEditor *TemplateEditor::templateEditor()
{
    return s_templateEditor;
}

TemplateEditor *TemplateEditor::showEditor()
{
    if (!s_templateEditor)
        s_templateEditor = new TemplateEditor;
    s_templateEditor->show();
    s_templateEditor->raise();
    s_templateEditor->activateWindow();
    return s_templateEditor;
}

TemplateEditor::TemplateEditor()
    : QWidget(nullptr, Qt::Window), m_store(TBVSnippetManager::snippetManager()), m_splitView(new QSplitter(this)),
      m_snippetsTableView(new RowReorderList(this, [this](int from, int to) { acceptDrop(from, to); })), m_snippetView(new TokenTextView(this)),
      m_tokensDropDownButton(new QPushButton(L("insertTokenButton", "Insert"), this)),
      m_matchMessageFontCheckbox(new QCheckBox(L("matchMessageFontCheckbox", "Use message font"), this)),
      m_add(new QPushButton(QStringLiteral("+"), this)), m_remove(new QPushButton(QStringLiteral("\u2212"), this)),
      m_save(new QPushButton(L("templateEditorSave", "Save"), this)),
      m_cancel(new QPushButton(L("templateEditorCancel", "Cancel"), this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("TemplateEditor"));
    setWindowTitle(L("templateEditorTitle", "Templates"));

    QMenu *tokens = makeTokenMenu(m_tokensDropDownButton);
    m_tokensDropDownButton->setMenu(tokens);
    m_snippetView->setTokenDictionary(TokenTextView::buildTokenDictionaryFromMenu(tokens));
    m_snippetView->document()->setDocumentMargin(4);

    auto *left = new QWidget(m_splitView);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_snippetsTableView, 1);
    auto *addRemove = new QHBoxLayout;
    m_add->setToolTip(L("addTemplateTip", "Add a template"));
    m_remove->setToolTip(L("removeTemplateTip", "Remove the selected template"));
    for (QPushButton *b : {m_add, m_remove}) {
        b->setFixedWidth(32);
        addRemove->addWidget(b);
    }
    addRemove->addStretch(1);
    leftLayout->addLayout(addRemove);

    auto *right = new QWidget(m_splitView);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    bar->addWidget(m_tokensDropDownButton);
    bar->addStretch(1);
    bar->addWidget(m_matchMessageFontCheckbox);
    rightLayout->addLayout(bar);
    rightLayout->addWidget(m_snippetView, 1);

    m_splitView->addWidget(left);
    m_splitView->addWidget(right);
    // Resizing the window widens the text; the list keeps its width.
    m_splitView->setStretchFactor(0, 0);
    m_splitView->setStretchFactor(1, 1);
    m_splitView->setSizes({180, 420});

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    m_save->setDefault(false);
    m_save->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_splitView, 1);
    layout->addLayout(buttons);

    connect(m_snippetsTableView, &QListWidget::currentRowChanged, this, [this] { selectionDidChange(); });
    connect(m_snippetsTableView, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (!m_loading)
            m_store->setSnippetName(item->text(), m_snippetsTableView->row(item));
    });
    connect(m_snippetView, &QTextEdit::textChanged, this, [this] { textDidChange(); });
    connect(tokens, &QMenu::triggered, this,
            [this](QAction *item) { m_snippetView->insertToken(item->text(), item->data().toString()); });
    connect(m_matchMessageFontCheckbox, &QCheckBox::clicked, this, [this] { matchMessageFont(); });
    connect(m_add, &QPushButton::clicked, this, &TemplateEditor::addSnippet);
    connect(m_remove, &QPushButton::clicked, this, &TemplateEditor::removeSnippet);
    connect(m_save, &QPushButton::clicked, this, &TemplateEditor::save);
    connect(m_cancel, &QPushButton::clicked, this, &TemplateEditor::cancel);
    // The text view would take Return and Escape for itself; the window's keys come first.
    for (QWidget *w : {static_cast<QWidget *>(m_snippetView), static_cast<QWidget *>(m_snippetsTableView),
                       static_cast<QWidget *>(this)})
        w->installEventFilter(this);

    reloadTable();
    if (m_snippetsTableView->count() > 0)
        selectRow(0);
    selectionDidChange();
    if (s_saveFrame.isValid())
        setGeometry(s_saveFrame);
    else
        resize(640, 400);
}

TemplateEditor::~TemplateEditor() = default;

bool TemplateEditor::closingKey(QKeyEvent *event)
{
    const bool withModifier = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
    if (withModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        save();
        return true;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        escape();
        return true;
    }
    return false;
}

bool TemplateEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool ours = ((key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
                           (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) ||
                          (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier);
        if (ours && event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (ours)
            return closingKey(key);
    }
    return QWidget::eventFilter(watched, event);
}

void TemplateEditor::escape()
{
    // Cancel shows itself pressed before the window goes.
    m_cancel->setDown(true);
    QTimer::singleShot(100, this, &TemplateEditor::cancel);
}

int TemplateEditor::selectedRow() const
{
    const QList<QListWidgetItem *> selected = m_snippetsTableView->selectedItems();
    return selected.isEmpty() ? -1 : m_snippetsTableView->row(selected.first());
}

void TemplateEditor::selectRow(int row)
{
    if (row < 0 || row >= m_snippetsTableView->count()) {
        m_snippetsTableView->clearSelection();
        m_snippetsTableView->setCurrentRow(-1);
    } else {
        m_snippetsTableView->setCurrentRow(row);
    }
    selectionDidChange();
}

void TemplateEditor::reloadTable()
{
    m_loading = true;
    const int keep = selectedRow();
    m_snippetsTableView->clear();
    const int n = m_store->count();
    for (int i = 0; i < n; ++i) {
        auto *item = new QListWidgetItem(m_store->snippetNameAtIndex(i), m_snippetsTableView);
        item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
    }
    if (keep >= 0 && keep < n)
        m_snippetsTableView->setCurrentRow(keep);
    m_loading = false;
}

void TemplateEditor::selectionDidChange()
{
    if (m_loading)
        return;
    const int row = selectedRow();
    m_loading = true;
    const bool matchFont = row >= 0 && m_store->snippetMatchFontAtIndex(row);
    m_snippetView->setStoredHTML(row >= 0 ? QString::fromUtf8(m_store->snippetAtIndex(row)) : QString());
    m_snippetView->moveCursor(QTextCursor::Start);
    m_snippetView->setReadOnly(row < 0);
    m_matchMessageFontCheckbox->setChecked(matchFont);
    m_matchMessageFontCheckbox->setEnabled(row >= 0);
    m_remove->setEnabled(row >= 0);
    if (matchFont)
        m_snippetView->applyMessageFont();
    m_loading = false;
}

void TemplateEditor::textDidChange()
{
    const int row = selectedRow();
    if (m_loading || row < 0)
        return;
    m_store->setSnippet(m_snippetView->storedHTML().toUtf8(), row);
}

void TemplateEditor::matchMessageFont()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    m_store->setSnippetMatchFont(m_matchMessageFontCheckbox->isChecked(), row);
    if (m_matchMessageFontCheckbox->isChecked()) {
        m_snippetView->applyMessageFont();
        textDidChange();
    }
}

void TemplateEditor::addSnippet()
{
    m_store->addNewEmptySnippet();
    reloadTable();
    const int last = m_snippetsTableView->count() - 1;
    selectRow(last);
    m_snippetsTableView->scrollToItem(m_snippetsTableView->item(last));
    m_snippetsTableView->editItem(m_snippetsTableView->item(last));
    m_matchMessageFontCheckbox->setChecked(true);
}

void TemplateEditor::removeSnippet()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const int n = m_snippetsTableView->count();
    if (row > 0 && row == n - 1)
        selectRow(row - 1);
    m_store->removeSnippetAtIndex(row);
    reloadTable();
    // The removed row's place now holds the next template, which is shown; none when it was the only.
    const int shown = row > 0 && row == n - 1 ? row - 1 : (n > 1 ? row : -1);
    selectRow(shown);
}

void TemplateEditor::acceptDrop(int draggedRow, int targetRow)
{
    TBVLog("acceptDrop from %d to %d", draggedRow, targetRow);
    if (targetRow == draggedRow || draggedRow < 0 || targetRow < 0 || targetRow > m_store->count())
        return;
    m_store->moveSnippet(draggedRow, targetRow);
    reloadTable();
    selectRow(targetRow > draggedRow ? targetRow - 1 : targetRow);
}

void TemplateEditor::save()
{
    matchMessageFont();
    QString error;
    if (!m_store->saveToDisk(&error)) {
        shell::AlertRequest alert;
        alert.messageText = L("templatesNotSavedTitle", "The templates could not be saved");
        alert.informativeText = error;
        shell::Alerts::show(alert);
        return;
    }
    closeDialog();
}

void TemplateEditor::cancel()
{
    m_cancel->setDown(false);
    m_store->readFromDisk();
    closeDialog();
}

void TemplateEditor::closeDialog()
{
    s_saveFrame = geometry();
    m_closing = true;
    close();
}

void TemplateEditor::closeEvent(QCloseEvent *event)
{
    // The title bar's close button is Cancel.
    if (!m_closing) {
        m_store->readFromDisk();
        s_saveFrame = geometry();
        m_closing = true;
    }
    event->accept();
    if (s_templateEditor == this)
        s_templateEditor = nullptr;
}

} // namespace tbv::compose
