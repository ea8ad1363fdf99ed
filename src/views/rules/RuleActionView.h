#pragma once
// The action rows of the rule editor: an action pop-up and the chosen action's parameter controls
// per row, at most 9 rows. Actions that exclude each other (junk or not, seen or unseen, the moves,
// the deletions, the replies, white or black list) are offered once per rule; every other action
// once as well, and the tag actions only in a row that already holds them. A row's content is its
// action dictionary; keys of an earlier choice stay, so switching from reply to forward keeps the
// text. A stored action the definitions lack is shown by its name and kept as it is.
//
// Threads: main thread only.
#include "views/rules/RuleDefinitions.h"
#include "views/rules/SliceEditor.h"

#include <QVariantMap>

class QComboBox;
class QLabel;

namespace tbv::views {

struct RuleEditorSources;

class RuleActionView : public TBVSliceEditor {
    Q_OBJECT
public:
    RuleActionView(const ActionDefinitions &definitions, const RuleEditorSources &sources, QWidget *parent = nullptr);

    int maxSliceCount() const override { return 9; }
    TBVSliceView *createNewSlice() override;
    void setSlicesContent(const QVariantList &content) override;
    void sendEditorDidChangeNotification() override;

    const ActionDefinitions &definitions() const { return m_definitions; }
    const RuleEditorSources &sources() const { return m_sources; }

    // The actions taken in this rule (groups whole), with the tag actions.
    QStringList calculateAlreadyUsedActions();
    // The taken actions as seen from a row holding `action`: its own group is free to it.
    QStringList calculateAlreadyUsedActionsForSelectedAction(const QString &action);
    bool validateActionForSlice(const QString &actionName, const QString &rowAction);
    // Every row's pop-up entries enabled or not for the current rows.
    void updateEnabledEntries();
    // The group of an action (1-6), 0 when it has none.
    static int actionGroup(const QString &action);

private:
    const ActionDefinitions &m_definitions;
    const RuleEditorSources &m_sources;
    std::optional<QStringList> m_usedActions;
    bool m_loading = false;
};

class RuleActionSliceView : public TBVSliceView {
    Q_OBJECT
public:
    explicit RuleActionSliceView(RuleActionView *editor);

    void populateSliceIntoEditor(TBVSliceEditor *editor) override;
    // A QVariantMap (an action dictionary).
    void setSliceContent(const QVariant &content) override;
    QVariant sliceContent() override;
    void displayContent() override;
    void activate() override;

    QComboBox *actionPopup() const { return m_actionPopup; }
    QList<QWidget *> controls() const { return m_controls; }
    QVariantMap actionDictionary() const { return m_actionDictionary; }
    // The action now held ("" when none).
    QString currentAction() const;
    // An entry was chosen in the pop-up.
    void handleActionPopupClick();
    void updateEnabledEntries();
    // The controls are read again at the next content request.
    void sendSliceDidChangeNotification() override;

private:
    void removeAllControls();
    void addControl(QWidget *control);
    QWidget *createControl(const QString &type, int position, const QVariant &value, bool fullWidth);
    void controlDidChange();

    RuleActionView *m_editor;
    QVariantMap m_actionDictionary;
    bool m_refreshContent = false;
    QComboBox *m_actionPopup = nullptr;
    QList<QWidget *> m_controls;
};

} // namespace tbv::views
