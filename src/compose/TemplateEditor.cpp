/*
 * Builds the one template window and decides how it ends. StoreListEditor joins the list, the text
 * view and the entries; the code here adds the buttons, the token menu and the window's keys.
 * Save, Cancel, Escape and the title bar all end in closeEvent(), and m_closing tells it whether
 * the store has already been dealt with. Two file-wide variables outlive the window: the pointer
 * to the open editor and the frame the next one takes over.
 */
#include "compose/TemplateEditor.h"

#include "compose/RowReorderList.h"
#include "compose/SnippetManager.h"
#include "compose/TokenTextView.h"
#include "core/Log.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "shell/Alerts.h"
#include "shell/WindowController.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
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
    if (!s_templateEditor) {
        // No parent owns the window: WA_DeleteOnClose, set in the constructor, ends its life, and
        // the QPointer here only watches it.
        s_templateEditor = new TemplateEditor;
        // Over the window it was opened from, wholly on its screen.
        shell::keepWindowOnScreen(s_templateEditor, !s_saveFrame.isValid());
    }
    s_templateEditor->show();
    s_templateEditor->raise();
    s_templateEditor->activateWindow();
    return s_templateEditor;
}

TemplateEditor::TemplateEditor()
    : QWidget(nullptr, Qt::Window), m_tokensDropDownButton(new QPushButton(L("insertTokenButton", "Insert"), this)),
      m_editor(new StoreListEditor(m_entries, new TokenTextView, m_tokensDropDownButton,
                                   {.selectAboveWhenRemovingLast = true, .newEntryMatchesFont = true,
                                    .lockTextWithoutSelection = true},
                                   this)),
      m_save(new QPushButton(L("templateEditorSave", "Save"), this)),
      m_cancel(new QPushButton(L("templateEditorCancel", "Cancel"), this))
{
    assertMainThread("widgets are made and used on the GUI thread");
    m_entries.store = TBVSnippetManager::snippetManager();
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("TemplateEditor"));
    setWindowTitle(L("templateEditorTitle", "Templates"));

    // The menu comes before a template is loaded, because attachTokenMenu() also gives the text
    // view the dictionary from which bubbles take their labels.
    attachTokenMenu(m_tokensDropDownButton, snippetView());
    m_editor->addButton()->setToolTip(L("addTemplateTip", "Add a template"));
    m_editor->removeButton()->setToolTip(L("removeTemplateTip", "Remove the selected template"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    m_save->setDefault(false);
    m_save->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_editor, 1);
    layout->addLayout(buttons);

    connect(m_save, &QPushButton::clicked, this, &TemplateEditor::save);
    connect(m_cancel, &QPushButton::clicked, this, &TemplateEditor::cancel);
    // The text view would take Return and Escape for itself; the window's keys come first.
    for (QWidget *w : {static_cast<QWidget *>(snippetView()), static_cast<QWidget *>(snippetsTableView()),
                       static_cast<QWidget *>(this)})
        w->installEventFilter(this);

    m_editor->reloadTable();
    if (snippetsTableView()->count() > 0)
        selectRow(0);
    // Runs for an empty list too, where selectRow() above is skipped.
    m_editor->selectionDidChange();
    if (s_saveFrame.isValid())
        setGeometry(s_saveFrame);
    else
        resize(640, 400);
}

TemplateEditor::~TemplateEditor() = default;

bool TemplateEditor::closingKey(QKeyEvent *event)
{
    // Other modifiers may be held as well, so Ctrl+Shift+Return also saves, while Escape counts
    // only with no modifier at all. eventFilter() tests for the same keys; change both together.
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
        // Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes
        // the key arrive as an ordinary KeyPress, which the next test hands to closingKey().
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
    // The timer is bound to this window, so nothing fires if the window is destroyed within the
    // 100 ms.
    QTimer::singleShot(100, this, &TemplateEditor::cancel);
}

QListWidget *TemplateEditor::snippetsTableView() const
{
    return m_editor->tableView();
}

TokenTextView *TemplateEditor::snippetView() const
{
    // The cast holds because the constructor hands StoreListEditor a TokenTextView.
    return static_cast<TokenTextView *>(m_editor->textView());
}

QCheckBox *TemplateEditor::matchMessageFontCheckbox() const
{
    return m_editor->matchMessageFontCheckbox();
}

void TemplateEditor::save()
{
    m_editor->matchMessageFont();
    QString error;
    // After a failure m_closing is still false, so closing by the title bar later still reads the
    // file again.
    if (!store()->saveToDisk(&error)) {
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
    store()->readFromDisk();
    closeDialog();
}

void TemplateEditor::closeDialog()
{
    // Callers settle the store first, by writing or reading the file; m_closing then keeps
    // closeEvent() from reading it once more.
    s_saveFrame = geometry();
    m_closing = true;
    close();
}

void TemplateEditor::closeEvent(QCloseEvent *event)
{
    // The title bar's close button is Cancel.
    if (!m_closing) {
        store()->readFromDisk();
        s_saveFrame = geometry();
        m_closing = true;
    }
    event->accept();
    // Cleared at once, because Qt deletes a WA_DeleteOnClose window later, from the event loop.
    // Until then showEditor() would bring back the window that is going away.
    if (s_templateEditor == this)
        s_templateEditor = nullptr;
}

} // namespace tbv::compose
