/*
 * Keeps the action rows of a rule in step with each other. Choosing an entry stores the action's
 * name in the row's dictionary, and displayContent rebuilds the parameter controls from the
 * action's definition. A change in a control marks the dictionary as stale, and sliceContent reads
 * the controls back at the next request. The editor gathers the actions held by its rows, caches
 * them in m_usedActions, and each row disables the entries taken elsewhere; the cache has to be
 * dropped when a row's action changes.
 */
#include "views/rules/RuleActionView.h"

#include "core/Log.h"
#include "platform/ThreadChecks.h"
#include "views/rules/ActionControls.h"
#include "views/rules/RuleEditorSources.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardItemModel>

namespace tbv::views {

namespace {

const QString kAction = QStringLiteral("action");
// Negative, so it cannot be mistaken for an index into the definitions; code that looks an action
// up by item data checks for it first.
constexpr int kUnknownItem = -2; // the pop-up entry of a stored action the definitions lack

// The position in this list gives the group number, and a name belongs to one group at most. An
// action missing here excludes nothing but itself.
const QList<QStringList> &actionGroups()
{
    static const QList<QStringList> groups{
        {QStringLiteral("markAsJunk"), QStringLiteral("markAsNotJunk")},
        {QStringLiteral("markAsSeen"), QStringLiteral("markAsUnseen")},
        {QStringLiteral("moveJunkOut"), QStringLiteral("deleteMessage"), QStringLiteral("deleteImmediately")},
        {QStringLiteral("reply"), QStringLiteral("replyAll"), QStringLiteral("replyWithTemplate"),
         QStringLiteral("replyAllWithTemplate")},
        {QStringLiteral("moveTo"), QStringLiteral("suggestAutoFiling"), QStringLiteral("deferMessage")},
        {QStringLiteral("whitelistSender"), QStringLiteral("blacklistSender")},
    };
    return groups;
}

} // namespace

// Definitions and sources are kept as references, so both must outlive this editor and its rows.
RuleActionView::RuleActionView(const ActionDefinitions &definitions, const RuleEditorSources &sources, QWidget *parent)
    : TBVSliceEditor(parent), m_definitions(definitions), m_sources(sources)
{
    assertMainThread("widgets are made and used on the GUI thread");
    setObjectName(QStringLiteral("m_actionView"));
}

// The static casts of sliceAtIndex() in this class rely on the rows being made here.
TBVSliceView *RuleActionView::createNewSlice()
{
    return new RuleActionSliceView(this);
}

// Numbers start at 1 so that 0 can mean "no group": "reply" is in the fourth list and gives 4.
// Callers subtract 1 to get back to the list.
int RuleActionView::actionGroup(const QString &action)
{
    for (int g = 0; g < actionGroups().size(); ++g)
        if (actionGroups().at(g).contains(action))
            return g + 1;
    return 0;
}

// While m_loading is set, updateEnabledEntries does nothing, so the pop-ups are not worked out
// against a half-filled rule. One pass after the load covers the rows, with the cache dropped
// first.
void RuleActionView::setSlicesContent(const QVariantList &content)
{
    m_loading = true;
    TBVSliceEditor::setSlicesContent(content);
    m_loading = false;
    m_usedActions.reset();
    updateEnabledEntries();
}

void RuleActionView::sendEditorDidChangeNotification()
{
    // Dropped before the base class tells others, so that a check made during the notification
    // sees the new rows; the entries are refreshed afterwards.
    m_usedActions.reset();
    TBVSliceEditor::sendEditorDidChangeNotification();
    updateEnabledEntries();
}

// Rows holding "reply" and "moveTo" give the four reply actions, the three of the "moveTo" group
// and the two tag actions: nine names. An editor without rows gives an empty list, without the tag
// actions.
QStringList RuleActionView::calculateAlreadyUsedActions()
{
    if (sliceCount() == 0)
        return {};
    QStringList used;
    for (int i = 0; i < sliceCount(); ++i) {
        const QString name = static_cast<RuleActionSliceView *>(sliceAtIndex(i))->currentAction();
        // A row without an action takes nothing. A name already in the list came with its whole
        // group, so the group is not added twice.
        if (name.isEmpty() || used.contains(name))
            continue;
        const int group = actionGroup(name);
        if (group > 0)
            used << actionGroups().at(group - 1);
        else
            used << name;
    }
    used << QStringLiteral("addTag") << QStringLiteral("removeAllTags");
    return used;
}

// Works on a copy, since the cached list serves all rows. With "reply" and "moveTo" taken, the row
// holding "reply" gets its four reply actions back and still sees the "moveTo" group and the tag
// actions as taken. A row without an action gets the full list.
QStringList RuleActionView::calculateAlreadyUsedActionsForSelectedAction(const QString &action)
{
    if (!m_usedActions)
        m_usedActions = calculateAlreadyUsedActions();
    QStringList used = *m_usedActions;
    if (action.isEmpty())
        return used;
    const int group = actionGroup(action);
    if (group > 0)
        for (const QString &member : actionGroups().at(group - 1))
            used.removeAll(member);
    else
        used.removeAll(action);
    return used;
}

// An empty rowAction stands for a row that holds nothing yet, so everything in use counts as
// taken. An empty actionName is never valid.
bool RuleActionView::validateActionForSlice(const QString &actionName, const QString &rowAction)
{
    TBVLog("validateMenuItem %s", qPrintable(actionName));
    if (actionName.isEmpty())
        return false;
    return !calculateAlreadyUsedActionsForSelectedAction(rowAction).contains(actionName);
}

void RuleActionView::updateEnabledEntries()
{
    if (m_loading)
        return;
    for (int i = 0; i < sliceCount(); ++i)
        static_cast<RuleActionSliceView *>(sliceAtIndex(i))->updateEnabledEntries();
}

RuleActionSliceView::RuleActionSliceView(RuleActionView *editor) : m_editor(editor) {}

// Pop-up items carry their index in the definitions as data, and separators carry none. That
// index, not the item position, leads to the definition, because an unknown action inserted at the
// top shifts the positions.
void RuleActionSliceView::populateSliceIntoEditor(TBVSliceEditor *editor)
{
    TBVSliceView::populateSliceIntoEditor(editor);
    m_actionPopup = new QComboBox(this);
    m_actionPopup->setObjectName(QStringLiteral("m_actionPopup"));
    m_actionPopup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    const QList<ActionDefinition> &defs = m_editor->definitions().actions;
    for (int i = 0; i < defs.size(); ++i) {
        if (defs.at(i).isSeparator())
            m_actionPopup->insertSeparator(m_actionPopup->count());
        else
            m_actionPopup->addItem(defs.at(i).menuItem, i);
    }
    controlsLayout()->addWidget(m_actionPopup);
    // This stretch must stay the last item of the layout: displayContent addresses it as count() -
    // 1.
    controlsLayout()->addStretch(1);
    // activated comes from the user's choice, not from setCurrentIndex. The dictionary and
    // controls are renewed first, so the notification that follows reports the new action.
    connect(m_actionPopup, &QComboBox::activated, this, [this] {
        handleActionPopupClick();
        sendSliceDidChangeNotification();
    });
    // The first action this rule does not hold yet; none free: the row holds no action.
    m_actionPopup->setCurrentIndex(-1);
    for (int item = 0; item < m_actionPopup->count(); ++item) {
        const QVariant def = m_actionPopup->itemData(item);
        if (def.isValid() && m_editor->validateActionForSlice(defs.at(def.toInt()).actionName, QString())) {
            m_actionPopup->setCurrentIndex(item);
            // Called by hand because setCurrentIndex does not emit activated. No change
            // notification is sent from here.
            handleActionPopupClick();
            break;
        }
    }
}

QString RuleActionSliceView::currentAction() const
{
    return m_actionDictionary.value(kAction).toString();
}

// Separators and the entry of an unknown action leave the row as it is; the latter has no
// definition to look up.
void RuleActionSliceView::handleActionPopupClick()
{
    const QVariant def = m_actionPopup->currentData();
    if (!def.isValid() || def.toInt() == kUnknownItem)
        return;
    const QString name = m_editor->definitions().actions.at(def.toInt()).actionName;
    TBVLog("NSPopUpButton clicked: actionName = %s", qPrintable(name));
    // The other keys stay: a text typed for a reply is still there for a forward.
    QVariantMap dictionary = sliceContent().toMap();
    // sliceContent() has just read any pending input from the old controls, which displayContent
    // is about to delete. The name goes in afterwards, and the flag is cleared because the
    // dictionary is now current.
    dictionary.insert(kAction, name);
    m_actionDictionary = dictionary;
    m_refreshContent = false;
    displayContent();
}

// The flag is cleared so that the next request does not read the old controls over the content
// just set.
void RuleActionSliceView::setSliceContent(const QVariant &content)
{
    m_actionDictionary = content.toMap();
    m_refreshContent = false;
    TBVSliceView::setSliceContent(content);
}

// Deleted at once rather than later: a deleted widget leaves the layout immediately, and
// addControl computes its position from the number of controls.
void RuleActionSliceView::removeAllControls()
{
    for (QWidget *control : std::as_const(m_controls))
        delete control;
    m_controls.clear();
}

void RuleActionSliceView::addControl(QWidget *control)
{
    // Item 0 is the pop-up, so the first control goes to 1 and the third to 3, in front of the
    // closing stretch.
    controlsLayout()->insertWidget(int(m_controls.size()) + 1, control);
    m_controls << control;
    // Shown now, not when the layout gets round to it, so a new row can take the focus at once.
    if (!qobject_cast<ConfirmedField *>(control))
        control->show();
}

// Rebuilds the row from m_actionDictionary, so that must be up to date before the call. The old
// controls and any unknown entry go first, and the closing stretch gets its factor back for the
// early returns below.
void RuleActionSliceView::displayContent()
{
    TBVLog("Action Slice #%d create controls", index());
    removeAllControls();
    controlsLayout()->setStretch(controlsLayout()->count() - 1, 1);
    const int unknown = m_actionPopup->findData(kUnknownItem);
    if (unknown >= 0)
        m_actionPopup->removeItem(unknown);
    const QString action = currentAction();
    if (action.isEmpty())
        return;
    const ActionDefinition *def = m_editor->definitions().find(action);
    if (!def) {
        // Shown by its name and saved as it was read.
        m_actionPopup->insertItem(0, action, kUnknownItem);
        m_actionPopup->setCurrentIndex(0);
        return;
    }
    // find() returns a pointer into the definitions' own list, so the difference to its start is
    // the index stored as item data.
    m_actionPopup->setCurrentIndex(m_actionPopup->findData(int(def - m_editor->definitions().actions.constData())));
    if (!def->menuStaticText.isEmpty())
        addControl(new QLabel(def->menuStaticText, this));
    QWidget *first = nullptr;
    QWidget *second = nullptr;
    // A parameter names its dictionary key after one leading character: "@body" reads the value
    // under "body". An empty parameter gives an empty key and no control.
    const QString key1 = def->parameter[0].mid(1), key2 = def->parameter[1].mid(1);
    if (!def->parameter[0].isEmpty()) {
        first = createControl(def->parameter[0], 1, m_actionDictionary.value(key1), def->parameter1FullWidth);
        if (first)
            addControl(first);
    }
    if (!def->parameter[1].isEmpty()) {
        // A preview in second place has no value of its own and shows that of the first parameter:
        // "@body" followed by "@textPreview" passes the value of "body" to both.
        const bool preview = def->parameter[1] == QLatin1String("@textPreview") ||
                             def->parameter[1] == QLatin1String("@folderPreview");
        second = createControl(def->parameter[1], 2, m_actionDictionary.value(preview ? key1 : key2), false);
        if (second) {
            addControl(second);
            // The preview follows the button directly, without a rebuild of the row. qobject_cast
            // accepts a null first, so a missing first control just leaves the two unconnected.
            if (auto *p = qobject_cast<TextPreview *>(second); p && qobject_cast<BodyButton *>(first))
                connect(static_cast<BodyButton *>(first), &BodyButton::contentDidChange, p, &TextPreview::contentDidChange);
            if (auto *p = qobject_cast<FolderPreview *>(second); p && qobject_cast<FolderButton *>(first))
                connect(static_cast<FolderButton *>(first), &FolderButton::contentDidChange, p, &FolderPreview::contentDidChange);
        }
    }
    // A preview in third place shows the second parameter in the same way and follows it if that
    // is a BodyButton.
    if (def->parameter[2] == QLatin1String("@textPreview")) {
        auto *preview = new TextPreview(m_actionDictionary.value(key2), this);
        addControl(preview);
        if (auto *body = qobject_cast<BodyButton *>(second))
            connect(body, &BodyButton::contentDidChange, preview, &TextPreview::contentDidChange);
    }
    // Controls that stretch take the row's room; otherwise the space after them does.
    bool stretched = false;
    for (QWidget *control : std::as_const(m_controls))
        if (qobject_cast<TextPreview *>(control) || qobject_cast<FolderPreview *>(control) ||
            qobject_cast<RecipientsField *>(control)) {
            controlsLayout()->setStretchFactor(control, 1);
            stretched = true;
        }
    // With a stretching control in the row the closing space gets 0, otherwise 1, which keeps the
    // controls next to the pop-up.
    controlsLayout()->setStretch(controlsLayout()->count() - 1, stretched ? 0 : 1);
}

// The position decides which types are known: the first block returns for every type, so the ones
// below it apply to the second parameter. A null result means the parameter has no control, and
// callers check for it. fullWidth matters for recipients only.
QWidget *RuleActionSliceView::createControl(const QString &type, int position, const QVariant &value, bool fullWidth)
{
    const RuleEditorSources &sources = m_editor->sources();
    ControlChanged changed = [this] { controlDidChange(); };
    if (position == 1) {
        if (type == QLatin1String("@destination"))
            return new DestinationPopUp(sources, value.toString(), changed, this);
        if (type == QLatin1String("@body"))
            return new BodyButton(sources, value, changed, this);
        if (type == QLatin1String("@folder"))
            return new FolderButton(sources, value, changed, this);
        if (type == QLatin1String("@recipients")) {
            auto *field = new RecipientsField(value, changed, this);
            if (!fullWidth)
                field->setMaximumWidth(150);
            return field;
        }
        if (type == QLatin1String("@sound"))
            return new SoundPopUp(sources, value, changed, this);
        if (type == QLatin1String("@templateID"))
            return new TemplatePopUp(sources, value, changed, this);
        // The choice depends on currentAction(), so the dictionary must already hold the new
        // action when the controls are made.
        if (type == QLatin1String("@color"))
            return new ColorPopUp(currentAction() == QLatin1String("textColor"), value, changed, this);
        if (type == QLatin1String("@confirmed"))
            return new ConfirmedField(value, this);
        if (type == QLatin1String("@deferredDate"))
            return new DeferredDatePopUp(value, changed, this);
        return nullptr; // "@tags" and unknown types: no control
    }
    if (type == QLatin1String("@body"))
        return new BodyButton(sources, value, changed, this);
    if (type == QLatin1String("@deferredTime"))
        return new DeferredTimePicker(value, changed, this);
    if (type == QLatin1String("@textPreview"))
        return new TextPreview(value, this);
    if (type == QLatin1String("@folderPreview"))
        return new FolderPreview(value, this);
    return nullptr;
}

// Controls are read only after a change was reported; otherwise the stored dictionary is returned
// as it was set. Keys that no present control supplies stay in it.
QVariant RuleActionSliceView::sliceContent()
{
    if (m_refreshContent) {
        m_refreshContent = false;
        TBVLog("Action Slice #%d refresh content", index());
        QVariantMap dictionary = m_actionDictionary;
        const QVariant def = m_actionPopup->currentData();
        // The unknown entry carries -2 and is skipped here, so the stored action name survives a
        // refresh.
        if (def.isValid() && def.toInt() >= 0)
            dictionary.insert(kAction, m_editor->definitions().actions.at(def.toInt()).actionName);
        for (QWidget *control : std::as_const(m_controls))
            if (auto *c = dynamic_cast<ActionControl *>(control))
                if (const auto value = c->userValue())
                    dictionary.insert(*value);
        m_actionDictionary = dictionary;
    }
    // A row without an action key gives an invalid value; a stored dictionary whose action is
    // empty is still returned.
    if (currentAction().isEmpty() && !m_actionDictionary.contains(kAction))
        return {};
    return m_actionDictionary;
}

void RuleActionSliceView::controlDidChange()
{
    sendSliceDidChangeNotification();
}

void RuleActionSliceView::sendSliceDidChangeNotification()
{
    TBVLog("Action Slice #%d did change", index());
    // Set before the base class is called, so that a listener asking for the content during the
    // notification gets the new values.
    m_refreshContent = true;
    TBVSliceView::sendSliceDidChangeNotification();
}

// The row's own action is passed along, so its group stays selectable: a row holding "reply" can
// switch to "replyAll", while in other rows both are disabled.
void RuleActionSliceView::updateEnabledEntries()
{
    auto *model = qobject_cast<QStandardItemModel *>(m_actionPopup->model());
    if (!model)
        return;
    const QString own = currentAction();
    for (int item = 0; item < m_actionPopup->count(); ++item) {
        const QVariant def = m_actionPopup->itemData(item);
        if (!def.isValid() || def.toInt() < 0)
            continue;
        const QString name = m_editor->definitions().actions.at(def.toInt()).actionName;
        if (QStandardItem *entry = model->item(item))
            entry->setEnabled(m_editor->validateActionForSlice(name, own));
    }
}

// Puts the focus into the first visible, editable line field and selects its text. A row without
// one leaves the focus where it is.
void RuleActionSliceView::activate()
{
    for (QWidget *control : std::as_const(m_controls))
        if (auto *field = qobject_cast<QLineEdit *>(control); field && field->isVisible() && !field->isReadOnly()) {
            field->setFocus(Qt::OtherFocusReason);
            field->selectAll();
            return;
        }
}

} // namespace tbv::views
