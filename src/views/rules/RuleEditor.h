#pragma once
// The rule editor window (Window > Rules): the rules in the order they run on the left, each with
// its on/off box and name (renamed in place, reordered by dragging, added and removed; the junk-mail
// rule cannot be removed), the selected rule's conditions and actions on the right, the rule log box
// and Show Log. Edits go into the rule store at once; Save writes "Mail Filters.plist" (the next
// message meets the new rules) and Cancel reads it again; either closes the window. One editor at a
// time; it reopens at its last frame.
//
// Threads: main thread only. Ownership: a top-level window that deletes itself when it closes; it
// holds the shared rule store while open and lets it go when it closes. Errors: a rule whose
// conditions cannot all be made (a row without a value among them) is neither saved nor left for
// another rule, and its edits stay out of the store (the alert names it and the row); a file that cannot
// be written is reported and the window stays open; an unreadable rule file is named with its reason
// and nothing is saved over it until the user has it moved aside.
#include "shell/PolishedWindow.h"
#include "views/rules/RuleDefinitions.h"
#include "views/rules/RuleEditorSources.h"

#include <memory>

class QCheckBox;
class QPushButton;
class QSplitter;
class QTableWidget;

namespace tbv {
class TBVRuleManager;
class UserDefaults;
} // namespace tbv

namespace tbv::views {

class RuleEditorView;
class RuleEditorContainer;

class RuleEditor : public shell::PolishedWindow {
    Q_OBJECT
public:
    struct Options {
        UserDefaults *defaults = nullptr; // null: the standard defaults
        std::optional<RuleEditorSources> sources; // null: the application's
        QString filtersPath, actionsPath;         // empty: the installed definitions
    };
    // The open editor raised, else a new one; nullptr when the rule file cannot be read and the
    // user keeps it.
    static RuleEditor *showEditor(Options options);
    static RuleEditor *showEditor();
    static RuleEditor *instance();
    ~RuleEditor() override;

    QTableWidget *rulesTableView() const { return m_rulesTableView; }
    RuleEditorView *ruleEditorView() const { return m_ruleEditor; }
    QPushButton *addButton() const { return m_addButton; }
    QPushButton *removeButton() const { return m_removeButton; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *showLogButton() const { return m_showLog; }
    QCheckBox *enableLogCheckbox() const { return m_enableLog; }
    const std::shared_ptr<TBVRuleManager> &store() const { return m_store; }

    int selectedRow() const;
    void selectRow(int row);
    void addRule();
    void removeRule();
    // Moves the dragged rule to stand before the target row (the gap above it); true when it moved.
    bool acceptDrop(int draggedRow, int targetRow);
    // False (with the reason shown) when nothing was saved and the window stays open.
    bool save();
    void cancel();
    void showLog();
    // Why the shown rule cannot be saved; empty when it can.
    QString problem() const { return m_problem; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    explicit RuleEditor(Options options);
    static bool prepareRuleFile();
    void reloadTable();
    void tableViewSelectionDidChange();
    void showRule(int row);
    // False, with the reason shown, while the shown rule lacks a value or a condition.
    bool mayLeaveShownRule();
    void refuse(const QString &problem);
    void ruleDidChange();
    void closeDialog();
    void finishClosing();

    Options m_options;
    RuleEditorSources m_sources;
    FilterDefinitions m_filters;
    ActionDefinitions m_actions;
    std::shared_ptr<TBVRuleManager> m_store;
    QSplitter *m_splitView;
    QTableWidget *m_rulesTableView;
    RuleEditorView *m_ruleEditor;
    RuleEditorContainer *m_ruleEditorContainer;
    QPushButton *m_addButton;
    QPushButton *m_removeButton;
    QPushButton *m_save;
    QPushButton *m_cancel;
    QPushButton *m_showLog;
    QCheckBox *m_enableLog;
    QString m_problem;
    int m_shownRow = -1;
    bool m_loading = false;
    bool m_closing = false;
};

} // namespace tbv::views
