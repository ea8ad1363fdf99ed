/*
 * Turns stored conditions into rows of controls and the controls back into conditions. On the way
 * in, setSliceContent has the codec read a Predicate into a ConditionChoice, and displayContent
 * builds the controls that fit the chosen filter. On the way out, sliceContent gathers the
 * controls through choiceFromControls and has the codec build a Predicate, marking the row when
 * none results. Picking another filter starts again from the codec's initial choice. The rows
 * reach the codec and the name sources through their editor, and their controls exist once
 * populateSliceIntoEditor has run.
 */
#include "views/rules/RuleFilterView.h"

#include "core/Log.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "views/rules/RuleEditorSources.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTimeEdit>

namespace tbv::views {

namespace {

// Negative, so it cannot be mistaken for an index into the filter definitions, which is what the
// other entries carry as their data.
constexpr int kKeptItem = -2; // the filter pop-up's entry of a condition no filter describes

QComboBox *smallPopup(QWidget *parent)
{
    auto *popup = new QComboBox(parent);
    popup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return popup;
}

// A pop-up of names that shows a stored name even when it is no longer offered, so that showing a
// rule never changes it.
QComboBox *namePopup(QWidget *parent, QStringList names, const QString &value, const QString &emptyTitle)
{
    auto *popup = smallPopup(parent);
    if (names.isEmpty() && !emptyTitle.isEmpty())
        names << emptyTitle;
    if (!value.isEmpty() && !names.contains(value))
        names.prepend(value);
    popup->addItems(names);
    // A non-empty value is in the list by now, so indexOf gives -1 only for an empty one; that is
    // raised to 0 and shows the first name.
    popup->setCurrentIndex(std::max(0, int(names.indexOf(value))));
    return popup;
}

} // namespace

// The view keeps a reference to the sources, so they must outlive it.
RuleFilterView::RuleFilterView(const FilterDefinitions &definitions, const RuleEditorSources &sources, QWidget *parent)
    : TBVSliceEditor(parent), m_codec(definitions), m_sources(sources)
{
    assertMainThread("widgets are made and used on the GUI thread");
    setObjectName(QStringLiteral("m_filterView"));
}

TBVSliceView *RuleFilterView::createNewSlice()
{
    // The editor is handed over as a plain pointer; the row becomes its child widget later, in
    // populateSliceIntoEditor.
    return new RuleFilterSliceView(this);
}

int RuleFilterView::firstInvalidRow(QString *reason)
{
    // Asks the rows themselves, not slicesContent(), which leaves out rows without content and so
    // loses their numbers.
    for (int i = 0; i < sliceCount(); ++i) {
        auto *row = static_cast<RuleFilterSliceView *>(sliceAtIndex(i));
        // sliceContent() has to run before error() is read: it is the call that sets or clears the
        // row's error text.
        if (!row->sliceContent().isValid()) {
            if (reason)
                *reason = row->error();
            return i;
        }
    }
    return -1;
}

RuleFilterSliceView::RuleFilterSliceView(RuleFilterView *editor) : m_editor(editor) {}

void RuleFilterSliceView::populateSliceIntoEditor(TBVSliceEditor *editor)
{
    // Sets the parent editor and creates the layout that controlsLayout() returns; the code below
    // needs the layout.
    TBVSliceView::populateSliceIntoEditor(editor);
    m_filterPopup = smallPopup(this);
    m_filterPopup->setObjectName(QStringLiteral("m_filterPopup"));
    const QList<FilterDefinition> &defs = m_editor->codec().definitions().predicates;
    for (int i = 0; i < defs.size(); ++i) {
        if (defs.at(i).isSeparator()) {
            m_filterPopup->insertSeparator(m_filterPopup->count());
            continue;
        }
        // The entry's data is the definition's index. Positions alone would not do, since the kept
        // condition's entry, when present, moves the others down by one.
        m_filterPopup->addItem(defs.at(i).description, i);
        m_filterPopup->setItemData(m_filterPopup->count() - 1, defs.at(i).tooltip, Qt::ToolTipRole);
    }
    controlsLayout()->addWidget(m_filterPopup);
    // This stretch has to stay the last item: displayContent inserts its controls before it and
    // finds it again at count() - 1.
    controlsLayout()->addStretch(1);
    connect(m_filterPopup, &QComboBox::activated, this, [this] { handleFilterPopupClick(); });
    m_filterPopup->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, so the handler is called by hand to build the first
    // filter's controls. It also reports a change to the editor, at a time when the row is in the
    // editor's list but still has index -1.
    handleFilterPopupClick();
}

void RuleFilterSliceView::handleFilterPopupClick()
{
    const int filter = m_filterPopup->currentData().toInt();
    TBVLog("NSPopUpButton clicked: filter = %d", filter);
    if (m_filterPopup->currentIndex() == m_indexOfLastSelectedFilter)
        return; // the controls already belong to this filter: the typed value stays
    if (filter == kKeptItem)
        return;
    m_kept.reset();
    if (m_keptLabel) {
        // Removing the first entry moves the others up: a filter picked at position 4 is then at
        // 3. So its number is read before this, and its position is recorded after displayContent.
        m_filterPopup->removeItem(m_filterPopup->findData(kKeptItem));
        delete m_keptLabel;
        m_keptLabel = nullptr;
    }
    m_choice = m_editor->codec().initialChoice(filter);
    displayContent();
    m_indexOfLastSelectedFilter = m_filterPopup->currentIndex();
    if (!m_building)
        sendSliceDidChangeNotification();
}

void RuleFilterSliceView::setSliceContent(const QVariant &content)
{
    const Predicate predicate = content.value<Predicate>();
    // The choice and the kept condition must both be set before the base class is called, because
    // that call runs displayContent, which reads them.
    m_choice = m_editor->codec().read(predicate);
    m_kept.reset();
    // A negative filter is the codec's answer for a condition it cannot express as a choice.
    if (m_choice.filter < 0) {
        m_kept = predicate;
        TBVLogString(QStringLiteral("Filter Slice #%1 keeps a condition no filter describes: %2").arg(index()).arg(predicate.format()));
    }
    TBVSliceView::setSliceContent(content);
    // Records the entry now shown, so that picking the same filter again does not replace the
    // stored value with the initial choice.
    m_indexOfLastSelectedFilter = m_filterPopup->currentIndex();
}

void RuleFilterSliceView::removeAllControls()
{
    // The pointers are cleared as well as the widgets, because showError, choiceFromControls and
    // activate take a null pointer to mean that the row has no such control.
    delete m_operatorPopup;
    m_operatorPopup = nullptr;
    delete m_valueControl;
    m_valueControl = nullptr;
}

void RuleFilterSliceView::displayContent()
{
    // While this is set, controlDidChange drops what the controls report, so building them is not
    // taken for an edit.
    m_building = true;
    removeAllControls();
    // With the value control gone this clears the mark on the filter pop-up, and its tooltip too,
    // so the filter's own tooltip has to be set after it.
    showError(QString());
    if (m_kept) {
        // Shown as written, in the filter pop-up's first entry, and kept until another is chosen.
        if (!m_keptLabel) {
            m_filterPopup->insertItem(0, L("ruleOtherCondition", "Other condition"), kKeptItem);
            m_keptLabel = new QLabel(this);
            m_keptLabel->setObjectName(QStringLiteral("keptCondition"));
            controlsLayout()->insertWidget(1, m_keptLabel, 1);
        }
        m_filterPopup->setCurrentIndex(0);
        const QString text = m_kept->format();
        // The row shows at most 360 pixels of the text; the tooltip holds all of it.
        m_keptLabel->setText(m_keptLabel->fontMetrics().elidedText(text, Qt::ElideRight, 360));
        m_keptLabel->setToolTip(text);
        m_building = false;
        return;
    }
    const int item = m_filterPopup->findData(m_choice.filter);
    if (item >= 0)
        m_filterPopup->setCurrentIndex(item);
    // value() gives a default-made definition when the index is out of range, where at() would
    // assert.
    const FilterDefinition def = m_editor->codec().definitions().predicates.value(m_choice.filter);
    m_filterPopup->setToolTip(def.tooltip);
    if (!def.isFixed()) {
        const QList<OperatorDefinition> ops = m_editor->codec().operatorsOf(m_choice.filter);
        int position = 1;
        if (ops.size() >= 2) {
            m_operatorPopup = smallPopup(this);
            m_operatorPopup->setObjectName(QStringLiteral("m_operatorPopup"));
            for (const OperatorDefinition &op : ops)
                m_operatorPopup->addItem(op.description);
            // A stored operator outside the list is brought to the nearest entry: with three
            // operators, 5 becomes 2.
            m_operatorPopup->setCurrentIndex(qBound(0, m_choice.op, int(ops.size()) - 1));
            // The filter pop-up is item 0, so the value control goes to position 2 after an
            // operator pop-up and to position 1 without one.
            controlsLayout()->insertWidget(position++, m_operatorPopup);
            m_operatorPopup->show();
            connect(m_operatorPopup, &QComboBox::activated, this, [this] { controlDidChange(); });
        }
        m_valueControl = createValueControl(def.groupName, m_choice.value);
        if (m_valueControl) {
            m_valueControl->setObjectName(QStringLiteral("valueControl"));
            controlsLayout()->insertWidget(position, m_valueControl, qobject_cast<QLineEdit *>(m_valueControl) ? 1 : 0);
            // Shown now, not when the layout gets round to it, so a new row can take the focus at once.
            m_valueControl->show();
        }
    }
    // A text field takes the row's room; otherwise the space after the controls does.
    controlsLayout()->setStretch(controlsLayout()->count() - 1, qobject_cast<QLineEdit *>(m_valueControl) ? 0 : 1);
    m_building = false;
}

// Makes the control for a group's kind of value. Each control is filled before its change signal
// is connected, so filling it reports nothing. A group not named here gives nullptr, and the row
// then has no value control.
QWidget *RuleFilterSliceView::createValueControl(const QString &group, const QVariant &value)
{
    const RuleEditorSources &sources = m_editor->sources();
    if (group == QLatin1String("standard-text") || group == QLatin1String("large-text") || group == QLatin1String("age")) {
        auto *field = new QLineEdit(value.toString(), this);
        if (group == QLatin1String("age")) {
            // The validator keeps letters out but still lets the user empty the field, so a
            // missing number only shows when the condition is built.
            field->setValidator(new QIntValidator(0, 1000000, field));
            field->setFixedWidth(60);
            if (field->text().isEmpty())
                field->setText(QStringLiteral("0"));
        } else {
            field->setMinimumWidth(120);
        }
        connect(field, &QLineEdit::textEdited, this, [this] { controlDidChange(); });
        return field;
    }
    if (group == QLatin1String("day")) {
        auto *popup = smallPopup(this);
        for (int day = 1; day <= 31; ++day)
            popup->addItem(day == 31 ? L("localizedLastDayOfMonthString", "Last Day") : QString::number(day), day);
        // findData gives -1 for a day that is not in the list, such as 0, and the pop-up then
        // shows day 1.
        popup->setCurrentIndex(std::max(0, popup->findData(value.toInt())));
        connect(popup, &QComboBox::activated, this, [this] { controlDidChange(); });
        return popup;
    }
    if (group == QLatin1String("time")) {
        auto *picker = new QTimeEdit(this);
        picker->setDisplayFormat(QStringLiteral("HH:mm"));
        const int v = value.toInt();
        // The time is stored as hours times 100 plus minutes: 830 is 08:30. Parts out of range are
        // cut to the last valid one, so 2575 shows as 23:59.
        picker->setTime(QTime(qBound(0, v / 100, 23), qBound(0, v % 100, 59)));
        connect(picker, &QTimeEdit::timeChanged, this, [this] { controlDidChange(); });
        return picker;
    }
    if (group == QLatin1String("date")) {
        auto *picker = new QDateEdit(this);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // Without a valid stored date the picker starts at today.
        picker->setDate(value.toDate().isValid() ? value.toDate() : QDate::currentDate());
        connect(picker, &QDateEdit::dateChanged, this, [this] { controlDidChange(); });
        return picker;
    }
    if (group == QLatin1String("time-popup")) {
        auto *popup = smallPopup(this);
        for (const MenuChoice &entry : filterTimeMenu())
            popup->addItem(entry.title, entry.tag);
        popup->setCurrentIndex(std::max(0, popup->findData(value.toInt())));
        connect(popup, &QComboBox::activated, this, [this] { controlDidChange(); });
        return popup;
    }
    if (group == QLatin1String("tag-popup")) {
        auto *popup = smallPopup(this);
        QStringList names = sources.tagNames ? sources.tagNames() : QStringList();
        // A tag since removed stays the rule's until another is chosen: showing a rule never changes it.
        const QString stored = value.toString();
        if (!stored.isEmpty() && !names.contains(stored))
            names.prepend(stored);
        for (const QString &name : names)
            popup->addItem(name, name);
        if (names.isEmpty())
            popup->addItem(L("noTagsString", "(No tags)"), QString()); // chooses nothing: the row says so
        popup->setCurrentIndex(std::max(0, int(names.indexOf(stored))));
        connect(popup, &QComboBox::activated, this, [this] { controlDidChange(); });
        return popup;
    }
    if (group == QLatin1String("account") || group == QLatin1String("has-group") ||
        group == QLatin1String("has-not-group")) {
        const bool account = group == QLatin1String("account");
        const QStringList names = account ? (sources.accountNames ? sources.accountNames() : QStringList())
                                          : (sources.groupNames ? sources.groupNames() : QStringList());
        // These entries carry no item data, so choiceFromControls takes their text as the value.
        QComboBox *popup = namePopup(this, names, value.toString(),
                                     account ? QString() : L("noGroupsString", "(No groups in Address Book)"));
        connect(popup, &QComboBox::activated, this, [this] { controlDidChange(); });
        return popup;
    }
    return nullptr;
}

ConditionChoice RuleFilterSliceView::choiceFromControls() const
{
    ConditionChoice choice;
    choice.filter = m_filterPopup->currentData().toInt();
    // A group with a single operator has no pop-up, and its operator is number 0.
    choice.op = m_operatorPopup ? m_operatorPopup->currentIndex() : 0;
    if (auto *field = qobject_cast<QLineEdit *>(m_valueControl))
        choice.value = field->text();
    else if (auto *time = qobject_cast<QTimeEdit *>(m_valueControl))
        choice.value = qint64(time->time().hour() * 100 + time->time().minute());
    else if (auto *date = qobject_cast<QDateEdit *>(m_valueControl))
        choice.value = date->date();
    else if (auto *popup = qobject_cast<QComboBox *>(m_valueControl))
        choice.value = popup->currentData().isValid() ? popup->currentData() : QVariant(popup->currentText());
    return choice;
}

QVariant RuleFilterSliceView::sliceContent()
{
    // A kept condition goes back as it came, without passing through the codec, so saving the rule
    // does not alter it.
    if (m_kept)
        return QVariant::fromValue(*m_kept);
    QString why;
    const auto predicate = m_editor->codec().build(choiceFromControls(), &why);
    // Called on success too, so that a mark left by an earlier failure goes away.
    showError(predicate ? QString() : why);
    // The invalid QVariant makes slicesContent leave this row out and firstInvalidRow report it.
    if (!predicate)
        return {};
    return QVariant::fromValue(*predicate);
}

void RuleFilterSliceView::controlDidChange()
{
    if (m_building)
        return;
    TBVLog("Filter Slice #%d did change", index());
    sendSliceDidChangeNotification();
}

void RuleFilterSliceView::showError(const QString &error)
{
    m_error = error;
    // A row without a value control carries the mark on its filter pop-up instead.
    QWidget *marked = m_valueControl ? m_valueControl : m_filterPopup;
    if (!marked)
        return;
    marked->setStyleSheet(error.isEmpty() ? QString() : QStringLiteral("border: 2px solid #d02020;"));
    marked->setToolTip(error);
}

void RuleFilterSliceView::activate()
{
    // Only a text field takes the focus; rows with other controls leave it where it is. The text
    // is selected so that typing replaces it.
    if (auto *field = qobject_cast<QLineEdit *>(m_valueControl)) {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    }
}

} // namespace tbv::views
