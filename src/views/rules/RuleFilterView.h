#pragma once
// The condition rows of the rule editor. Each row has a filter pop-up (what is tested), an operator
// pop-up when the filter's group offers two or more comparisons, and a value control of the group's
// kind; its content is the condition as the engine's predicate tree. A stored condition that no
// filter describes is shown as it is written and kept unchanged until the user picks a filter. A
// row whose controls make no condition (a number field holding no number) is marked and gives no
// content: the editor reports it, so the rule is not saved without it.
//
// Threads: main thread only.
#include "views/rules/ConditionCodec.h"
#include "views/rules/SliceEditor.h"

#include <QMetaType>

class QComboBox;
class QLabel;

Q_DECLARE_METATYPE(tbv::Predicate)

namespace tbv::views {

struct RuleEditorSources;

class RuleFilterView : public TBVSliceEditor {
    Q_OBJECT
public:
    RuleFilterView(const FilterDefinitions &definitions, const RuleEditorSources &sources, QWidget *parent = nullptr);

    TBVSliceView *createNewSlice() override;
    const ConditionCodec &codec() const { return m_codec; }
    const RuleEditorSources &sources() const { return m_sources; }
    // The first row that gives no condition, with the reason; -1 when every row gives one.
    int firstInvalidRow(QString *reason = nullptr);

private:
    ConditionCodec m_codec;
    const RuleEditorSources &m_sources;
};

class RuleFilterSliceView : public TBVSliceView {
    Q_OBJECT
public:
    explicit RuleFilterSliceView(RuleFilterView *editor);

    void populateSliceIntoEditor(TBVSliceEditor *editor) override;
    // A Predicate in a QVariant.
    void setSliceContent(const QVariant &content) override;
    QVariant sliceContent() override;
    void displayContent() override;
    void activate() override;

    QComboBox *filterPopup() const { return m_filterPopup; }
    // The operator pop-up (or nullptr) and the value control (or nullptr).
    QComboBox *operatorPopup() const { return m_operatorPopup; }
    QWidget *valueControl() const { return m_valueControl; }
    // Why the row gives no condition; empty when it gives one.
    QString error() const { return m_error; }
    // A filter was chosen in the pop-up.
    void handleFilterPopupClick();

private:
    void removeAllControls();
    QWidget *createValueControl(const QString &group, const QVariant &value);
    ConditionChoice choiceFromControls() const;
    void controlDidChange();
    void showError(const QString &error);

    RuleFilterView *m_editor;
    ConditionChoice m_choice;
    std::optional<Predicate> m_kept; // a stored condition no filter describes
    int m_indexOfLastSelectedFilter = -1;
    QComboBox *m_filterPopup = nullptr;
    QComboBox *m_operatorPopup = nullptr;
    QWidget *m_valueControl = nullptr;
    QLabel *m_keptLabel = nullptr;
    QString m_error;
    bool m_building = false;
};

} // namespace tbv::views
