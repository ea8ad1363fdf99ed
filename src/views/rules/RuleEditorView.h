#pragma once
// The editor of one rule: how its conditions combine (all, any, none), the condition rows, the
// action rows and whether later rules still run after it matched. Its content is what the rule
// editor window merges into the selected rule; a condition that cannot be read from the rule file
// is shown as written and left out of the content, so it is kept as it is.
//
// Threads: main thread only.
#include "filters/TBVRuleManager.h"
#include "views/rules/RuleDefinitions.h"

#include <QFrame>
#include <QScrollArea>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;

namespace tbv::views {

class RuleActionView;
class RuleFilterView;
struct RuleEditorSources;

class RuleEditorView : public QFrame {
    Q_OBJECT
public:
    RuleEditorView(const FilterDefinitions &filters, const ActionDefinitions &actions, const RuleEditorSources &sources,
                   QWidget *parent = nullptr);

    struct Content {
        QVariantMap entries;  // predicate (text; absent when it cannot be made), actions, trigger, continueProcessing
        int invalidRow = -1;  // the first condition row that gives no condition
        QString problem;      // why the rule cannot be saved as shown; empty when it can
    };
    Content content();
    // Shows a rule; nothing empties the editor.
    void setContent(const std::optional<RuleDictionary> &rule);

    QComboBox *compoundPopup() const { return m_filterCompoundPopup; }
    RuleFilterView *filterView() const { return m_filterView; }
    RuleActionView *actionView() const { return m_actionView; }
    QCheckBox *continueProcessingCheckbox() const { return m_continueProcessingCheckbox; }
    QLabel *noticeLabel() const { return m_notice; }

signals:
    void contentDidChange();

private:
    QComboBox *m_filterCompoundPopup;
    RuleFilterView *m_filterView;
    RuleActionView *m_actionView;
    QCheckBox *m_continueProcessingCheckbox;
    QLabel *m_notice;
    std::optional<QString> m_unreadablePredicate;
    bool m_loading = false;
};

// The scrolled area that holds the rule editor view.
class RuleEditorContainer : public QScrollArea {
    Q_OBJECT
public:
    explicit RuleEditorContainer(RuleEditorView *editor, QWidget *parent = nullptr);
};

} // namespace tbv::views
