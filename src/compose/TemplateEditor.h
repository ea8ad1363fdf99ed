#pragma once
// The template editor window (Window > Templates): the templates' names on the left (rename in
// place, drag to reorder, add, remove), the selected template on the right with its tokens as
// bubbles, a pull-down of tokens and the match-font check box. Edits go into the template store at
// once; Save (or Ctrl/Alt+Return) writes the file, Cancel (Escape, or the title bar's close) reads it
// again, and either closes the window. One editor at a time; it reopens at its last frame.
//
// Threads: main thread only. Ownership: a top-level window that deletes itself when it closes; it
// holds a handle on the template store while open. Errors: a file that cannot be written is
// reported in an alert and the window stays open, so no edit is lost.
#include "compose/StoreListEditor.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QKeyEvent;
class QListWidget;
class QPushButton;

namespace tbv::compose {

class TBVSnippetManager;
class TokenTextView;

class TemplateEditor : public QWidget {
    Q_OBJECT
public:
    // The open editor, else a new one, shown and raised.
    static TemplateEditor *showEditor();
    // The open editor, or none.
    static TemplateEditor *templateEditor();

    ~TemplateEditor() override;

    QListWidget *snippetsTableView() const;
    TokenTextView *snippetView() const;
    QCheckBox *matchMessageFontCheckbox() const;
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *tokensDropDownButton() const { return m_tokensDropDownButton; }
    const std::shared_ptr<TBVSnippetManager> &store() const { return m_entries.store; }

    int selectedRow() const { return m_editor->selectedRow(); }
    void selectRow(int row) { m_editor->selectRow(row); }
    void addSnippet() { m_editor->add(); }
    void removeSnippet() { m_editor->remove(); }
    // Moves the dragged row to stand before the target row (between rows only); the moved
    // template stays selected.
    void acceptDrop(int draggedRow, int targetRow) { m_editor->acceptDrop(draggedRow, targetRow); }
    void save();
    void cancel();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TemplateEditor();
    void closeDialog();
    void escape();
    // Ctrl+Return, Alt+Return: Save; Escape: Cancel. True when the key was one of them.
    bool closingKey(QKeyEvent *event);

    SnippetEntries m_entries;
    QPushButton *m_tokensDropDownButton;
    StoreListEditor *m_editor;
    QPushButton *m_save;
    QPushButton *m_cancel;
    bool m_closing = false;
};

} // namespace tbv::compose
