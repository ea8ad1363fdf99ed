/*
 * Shows one rule as a pop-up, condition rows, action rows and a checkbox, and turns them back into
 * rule entries. setContent() parses the stored predicate text and spreads it over pop-up and rows;
 * content() joins the rows into one predicate and formats it as text again. The two share
 * m_unreadablePredicate: setContent() sets it when the conditions cannot be shown, and content()
 * then gives no predicate entry. While setContent() fills the widgets, m_loading holds back
 * contentDidChange.
 */
#include "views/rules/RuleEditorView.h"

#include "core/Log.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "views/rules/RuleActionView.h"
#include "views/rules/RuleFilterView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tbv::views {

RuleEditorView::RuleEditorView(const FilterDefinitions &filters, const ActionDefinitions &actions,
                               const RuleEditorSources &sources, QWidget *parent)
    : QFrame(parent), m_filterCompoundPopup(new QComboBox(this)), m_filterView(new RuleFilterView(filters, sources, this)),
      m_actionView(new RuleActionView(actions, sources, this)),
      m_continueProcessingCheckbox(new QCheckBox(L("ruleContinueProcessing", "Apply the rules below after this one"), this)),
      m_notice(new QLabel(this))
{
    assertMainThread("widgets are made and used on the GUI thread");
    setObjectName(QStringLiteral("m_ruleEditor"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(228, 228, 228));
    setPalette(grey);

    m_filterCompoundPopup->setObjectName(QStringLiteral("m_filterCompoundPopup"));
    // The order matters: content() and setContent() use the indexes 0 for all, 1 for any and 2 for
    // none.
    m_filterCompoundPopup->addItems({L("ruleCompoundAll", "all"), L("ruleCompoundAny", "any"), L("ruleCompoundNone", "none")});
    m_continueProcessingCheckbox->setObjectName(QStringLiteral("m_continueProcessingCheckbox"));
    m_notice->setWordWrap(true);
    m_notice->setVisible(false);

    auto *ifRow = new QHBoxLayout;
    ifRow->addWidget(new QLabel(L("ruleIfPrefix", "If"), this));
    ifRow->addWidget(m_filterCompoundPopup);
    ifRow->addWidget(new QLabel(L("ruleIfSuffix", "of the following conditions are met:"), this));
    ifRow->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->addLayout(ifRow);
    layout->addWidget(m_notice);
    layout->addWidget(m_filterView);
    layout->addWidget(new QLabel(L("ruleActionsTitle", "Perform the following actions:"), this));
    layout->addWidget(m_actionView);
    layout->addWidget(m_continueProcessingCheckbox);
    layout->addStretch(1);

    // Without the m_loading test, rows filled by setContent() could be reported as edits by the
    // user.
    auto changed = [this] {
        if (!m_loading)
            emit contentDidChange();
    };
    connect(m_filterCompoundPopup, &QComboBox::activated, this, changed);
    connect(m_continueProcessingCheckbox, &QCheckBox::clicked, this, changed);
    connect(m_filterView, &TBVSliceEditor::contentDidChange, this, changed);
    connect(m_actionView, &TBVSliceEditor::contentDidChange, this, changed);
}

// Actions, trigger and the checkbox state are filled in before the conditions are checked, so a
// result with a problem still carries them. Callers must look at the problem before storing the
// entries.
RuleEditorView::Content RuleEditorView::content()
{
    Content c;
    QVariantList actions;
    for (const QVariant &action : m_actionView->slicesContent())
        actions << action;
    c.entries.insert(RuleKey::actions, actions);
    c.entries.insert(RuleKey::trigger, TBVRuleManager::kIncoming);
    c.entries.insert(RuleKey::continueProcessing, m_continueProcessingCheckbox->isChecked());
    // Tests whether the optional is set, not what text it holds, so a rule with no predicate at
    // all is covered too.
    if (m_unreadablePredicate)
        return c; // kept as written
    QString why;
    c.invalidRow = m_filterView->firstInvalidRow(&why);
    if (c.invalidRow >= 0) {
        // Rows count from 0 inside and from 1 in the message, so row 0 is named as condition 1.
        // The reason goes in last, so a "%1" within it is left alone.
        c.problem = L("ruleInvalidCondition", "condition %1 makes no condition: %2")
                        .replace(QLatin1String("%1"), QString::number(c.invalidRow + 1))
                        .replace(QLatin1String("%2"), why);
        return c;
    }
    QList<Predicate> rows;
    for (const QVariant &row : m_filterView->slicesContent())
        rows << row.value<Predicate>();
    if (rows.isEmpty()) {
        c.problem = L("ruleNoCondition", "it has no condition");
        return c;
    }
    Predicate predicate;
    switch (m_filterCompoundPopup->currentIndex()) {
    case 0: predicate = Predicate::andPredicate(rows); break;
    case 1: predicate = Predicate::orPredicate(rows); break;
    // None of A and B is written as NOT (A OR B), a shape setContent() recognises and shows as
    // "none" again.
    case 2: predicate = Predicate::notPredicate(Predicate::orPredicate(rows)); break;
    default: return Content{}; // no combination chosen: nothing changes
    }
    c.entries.insert(RuleKey::predicate, predicate.format());
    return c;
}

// Without a rule the view is blanked and disabled. Both ways out must clear m_loading, or later
// edits would go unreported.
void RuleEditorView::setContent(const std::optional<RuleDictionary> &rule)
{
    m_loading = true;
    // Drops the state of the rule shown before; if it stayed set, content() would leave out the
    // predicate of this one.
    m_unreadablePredicate.reset();
    m_notice->setVisible(false);
    m_filterView->setEnabled(true);
    m_filterCompoundPopup->setEnabled(true);
    if (!rule) {
        m_filterCompoundPopup->setCurrentIndex(0);
        m_filterView->setSlicesContent({});
        m_continueProcessingCheckbox->setChecked(false);
        m_actionView->setSlicesContent({});
        setEnabled(false);
        m_loading = false;
        return;
    }
    setEnabled(true);
    const QVariant predicateText = rule->value(RuleKey::predicate);
    QVariant actions = rule->value(RuleKey::actions);
    // Missing actions become one row with an empty action name, while a stored empty list is valid
    // and stays empty. Missing conditions are dealt with below.
    if (!predicateText.isValid() || !actions.isValid()) {
        TBVLog("Incomplete Rule content");
        if (!actions.isValid())
            actions = QVariantList{QVariantMap{{QStringLiteral("action"), QString()}}};
    }
    PredicateError error;
    const auto parsed = predicateText.isValid() ? Predicate::parse(predicateText.toString(), &error) : std::nullopt;
    QVariantList rows;
    // "Any" is the starting value and stays for a single condition and for conditions that cannot
    // be shown.
    int compound = 1;
    if (!predicateText.isValid()) {
        // A rule without conditions never runs; made to match every message it would move or delete
        // all mail, so it stays without them.
        m_unreadablePredicate = QString();
        m_notice->setText(L("ruleMissingCondition", "This rule has no conditions and never runs; it is kept as it is."));
        m_notice->setVisible(true);
        m_filterView->setEnabled(false);
        m_filterCompoundPopup->setEnabled(false);
    } else if (!parsed) {
        m_unreadablePredicate = predicateText.toString();
        // The predicate text is put in last, so a "%1" inside it is not mistaken for the place of
        // the error message.
        m_notice->setText(L("ruleUnreadableCondition", "The conditions of this rule cannot be read (%1) and are kept as they are:\n%2")
                              .replace(QLatin1String("%1"), error.message)
                              .replace(QLatin1String("%2"), predicateText.toString()));
        m_notice->setVisible(true);
        m_filterView->setEnabled(false);
        m_filterCompoundPopup->setEnabled(false);
    } else {
        Predicate p = *parsed;
        const auto children = [](const Predicate &q) {
            QVariantList list;
            for (const Predicate &c : q.subpredicates())
                list << QVariant::fromValue(c);
            return list;
        };
        // NOT (A OR B) opens as "none" with the rows A and B. This test must come before the next
        // one, which excludes only And and would take the whole Or as a single row.
        if (p.kind() == Predicate::Kind::Not && p.subpredicates().size() == 1 &&
            p.subpredicates().first().kind() == Predicate::Kind::Or) {
            compound = 2;
            rows = children(p.subpredicates().first());
        } else if (p.kind() == Predicate::Kind::Not && p.subpredicates().size() == 1 &&
                   p.subpredicates().first().kind() != Predicate::Kind::And) {
            // NOT A opens as "none" with the one row A, and content() writes it as NOT (OR of A),
            // which means the same. NOT (A AND B) is kept out because "none of A, B" would be a
            // stricter condition; it goes whole into one row in the last branch.
            compound = 2;
            rows = {QVariant::fromValue(p.subpredicates().first())};
        } else if (p.kind() == Predicate::Kind::And || p.kind() == Predicate::Kind::Or) {
            compound = p.kind() == Predicate::Kind::And ? 0 : 1;
            // Only the outer level is opened: A OR (B AND C) gives two rows, the second holding
            // the whole And.
            rows = children(p);
        } else {
            rows = {QVariant::fromValue(p)}; // one condition: "any" of one
        }
    }
    m_filterCompoundPopup->setCurrentIndex(compound);
    m_filterView->setSlicesContent(rows);
    // A rule without the key goes on to later rules: shown as it runs.
    m_continueProcessingCheckbox->setChecked(rule->value(RuleKey::continueProcessing, true).toBool());
    m_actionView->setSlicesContent(actions.toList());
    m_loading = false;
}

RuleEditorContainer::RuleEditorContainer(RuleEditorView *editor, QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("m_ruleEditorContainer"));
    // The scroll area takes ownership of the editor. With widgetResizable on, the editor follows
    // the viewport's size and scrolls only when it needs more room.
    setWidget(editor);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

} // namespace tbv::views
