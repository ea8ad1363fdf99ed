/*
 * Shows contacts by group, filtered by a search text, and hands the selected addresses to a
 * handler together with the field whose button was clicked. A change of group or search text runs
 * fillPeople, which rebuilds the tree from the store; person rows carry a uid and their child rows
 * an address, and selectedAddresses reads these back. reload() rebuilds the groups as well and
 * returns to the entry for all contacts. The same class also serves as the single contacts window,
 * tracked by s_contactsWindow, with its field buttons hidden.
 */
#include "compose/AddressPicker.h"

#include "compose/RecipientTokenRecord.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "shell/WindowController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tbv::compose {

namespace {

// Item data: a person row holds its uid, an address row its address.
constexpr int kUidRole = Qt::UserRole;
constexpr int kAddressRole = Qt::UserRole + 1;

// Joins the trimmed first and last name, or uses whichever one is present: "Ann" and "Lee" give
// "Ann Lee", "Ann" and "" give "Ann". The result can be empty, so callers need their own fallback.
QString personName(const ContactRecord &person)
{
    const QString first = person.firstName.trimmed();
    const QString last = person.lastName.trimmed();
    if (!first.isEmpty() && !last.isEmpty())
        return first + u' ' + last;
    if (!first.isEmpty() || !last.isEmpty())
        return first.isEmpty() ? last : first;
    // Cards written elsewhere may carry only a formatted name.
    return person.formattedName.trimmed();
}

// Blank entries are dropped and the card's order is kept, which matters because the first address
// stands for the person when the whole row is selected.
QStringList personAddresses(const ContactRecord &person)
{
    QStringList addresses;
    for (const ContactRecord::Email &email : person.emails)
        if (!email.address.trimmed().isEmpty())
            addresses << email.address.trimmed();
    return addresses;
}

// Case-insensitive substring search in which each value is tested by itself. With first name
// "Ann", last name "Lee" and no formatted name, "ann" matches but "ann lee" does not.
bool matches(const ContactRecord &person, const QString &text)
{
    if (text.isEmpty())
        return true;
    for (const QString &value : {person.firstName, person.lastName, person.formattedName})
        if (value.contains(text, Qt::CaseInsensitive))
            return true;
    for (const QString &address : personAddresses(person))
        if (address.contains(text, Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

AddressPicker::AddressPicker(std::shared_ptr<ContactsStore> contacts, QWidget *parent)
    : QWidget(parent, Qt::Tool), m_contacts(std::move(contacts)), m_search(new QLineEdit(this)),
      m_groups(new QListWidget(this)), m_people(new QTreeWidget(this))
{
    assertMainThread("widgets are made and used on the GUI thread");
    setObjectName(QStringLiteral("AddressPicker"));
    setWindowTitle(L("addressPickerTitle", "Addresses"));
    m_search->setObjectName(QStringLiteral("addressPickerSearch"));
    m_search->setPlaceholderText(L("addressPickerSearch", "Search"));
    m_search->setClearButtonEnabled(true);
    m_groups->setObjectName(QStringLiteral("addressPickerGroups"));
    m_people->setObjectName(QStringLiteral("addressPickerPeople"));
    m_people->setHeaderHidden(true);
    m_people->setColumnCount(1);
    m_people->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_people->setRootIsDecorated(true);

    auto *splitter = new QSplitter(this);
    splitter->addWidget(m_groups);
    splitter->addWidget(m_people);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({150, 310});

    // The position in this table is cast to Field on a click, and button() indexes m_buttons by
    // Field, so the order here must stay that of Field's values.
    static const struct {
        const char *key, *text, *name;
    } kButtons[] = {{"addressPickerTo", "To", "addressPickerTo"},
                    {"addressPickerCc", "Cc", "addressPickerCc"},
                    {"addressPickerBcc", "Bcc", "addressPickerBcc"},
                    {"addressPickerReplyTo", "Reply-To", "addressPickerReplyTo"}};
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    for (int i = 0; i < 4; ++i) {
        m_buttons[i] = new QPushButton(L(kButtons[i].key, kButtons[i].text), this);
        m_buttons[i]->setObjectName(QLatin1String(kButtons[i].name));
        m_buttons[i]->setAutoDefault(false);
        buttons->addWidget(m_buttons[i]);
        connect(m_buttons[i], &QPushButton::clicked, this, [this, i] { addSelectedEmails(Field(i)); });
    }

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_search);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);
    resize(480, 360);

    connect(m_search, &QLineEdit::textChanged, this, [this] { fillPeople(); });
    connect(m_groups, &QListWidget::currentRowChanged, this, [this] { fillPeople(); });
    auto updateButtons = [this] {
        const bool any = !m_people->selectedItems().isEmpty();
        for (QPushButton *b : m_buttons)
            b->setEnabled(any);
    };
    connect(m_people, &QTreeWidget::itemSelectionChanged, this, updateButtons);
    reload();
    // No selection change has been signalled for the new list, so the buttons get their disabled
    // starting state here.
    updateButtons();
}

QPushButton *AddressPicker::button(Field field) const
{
    return m_buttons[int(field)];
}

void AddressPicker::toggle()
{
    if (isVisible()) {
        hide();
        return;
    }
    // Refreshed at each showing, so contacts changed while the picker was hidden appear. The
    // search text survives, but the group goes back to all contacts.
    reload();
    show();
    raise();
    activateWindow();
}

void AddressPicker::reload()
{
    // Clearing the list and setting the row would emit currentRowChanged and fill the people from
    // a half-built list; with signals blocked, the one explicit fillPeople() at the end does it.
    const QSignalBlocker block(m_groups);
    m_groups->clear();
    auto *all = new QListWidgetItem(L("addressPickerAllContacts", "All Contacts"), m_groups);
    // An empty uid marks the entry for all contacts; fillPeople and selectGroup recognise it by
    // that, not by its translated text.
    all->setData(kUidRole, QString());
    if (m_contacts)
        for (const ContactRecord &group : m_contacts->groups()) {
            auto *item = new QListWidgetItem(group.formattedName, m_groups);
            item->setData(kUidRole, group.uid);
        }
    m_groups->setCurrentRow(0);
    fillPeople();
}

void AddressPicker::fillPeople()
{
    // The rows are made anew, so any selection and expansion is lost on each keystroke in the
    // search field or change of group.
    m_people->clear();
    if (!m_contacts)
        return;
    const QListWidgetItem *current = m_groups->currentItem();
    const QString groupUid = current ? current->data(kUidRole).toString() : QString();
    const QList<ContactRecord> people = groupUid.isEmpty() ? m_contacts->people() : m_contacts->membersOfGroup(groupUid);
    const QString text = m_search->text().trimmed();
    for (const ContactRecord &person : people) {
        const QStringList addresses = personAddresses(person);
        // A person without a usable address has nothing to hand over and is left out, which also
        // guarantees that addresses.first() below exists.
        if (person.isGroup || addresses.isEmpty() || !matches(person, text))
            continue;
        const QString name = personName(person);
        auto *row = new QTreeWidgetItem(m_people, {name.isEmpty() ? addresses.first() : name});
        row->setData(0, kUidRole, person.uid);
        for (const QString &address : addresses) {
            auto *child = new QTreeWidgetItem(row, {address});
            child->setData(0, kAddressRole, address);
        }
        // A single address stays folded away, since selecting the person's row already yields it.
        row->setExpanded(addresses.size() > 1);
    }
}

void AddressPicker::setSearchText(const QString &text)
{
    m_search->setText(text);
}

namespace {
// The window deletes itself on close; QPointer then turns null, which is how showContactsWindow
// knows to create a new one.
QPointer<AddressPicker> s_contactsWindow;
} // namespace

AddressPicker *AddressPicker::contactsWindow()
{
    return s_contactsWindow;
}

ContactsShowResult AddressPicker::showContactsWindow(const ContactRecord &record)
{
    const std::shared_ptr<ContactsStore> store = ContactsStore::shared();
    if (!store)
        return {false, L("contactsUnavailableText", "The contacts are not available.")};
    if (s_contactsWindow && s_contactsWindow->m_contacts != store)
        delete s_contactsWindow.data(); // the store was replaced: a window over the current one
    // Must be read after the deletion above, which empties the pointer and so makes a replaced
    // store count as a new window.
    const bool created = !s_contactsWindow;
    if (created) {
        s_contactsWindow = new AddressPicker(store);
        s_contactsWindow->setAttribute(Qt::WA_DeleteOnClose);
        s_contactsWindow->setWindowTitle(L("contactsWindowTitle", "Contacts"));
        // Nothing to hand addresses to: the field buttons would do nothing.
        for (QPushButton *b : s_contactsWindow->m_buttons)
            b->hide();
    }
    AddressPicker *w = s_contactsWindow;
    // Needed for a window that was already open: its lists may be older than the store's contents.
    w->reload();
    if (record.isGroup) {
        w->selectGroup(record.formattedName);
    } else {
        w->selectGroup(QString());
        if (!record.emails.isEmpty())
            w->selectAddress(record.emails.first().address, false, false);
    }
    // A new window over the one it was opened from; either way wholly on the screen.
    shell::keepWindowOnScreen(w, created);
    w->show();
    w->raise();
    w->activateWindow();
    return {true, {}};
}

// Takes the first group whose name matches without regard to case; an empty name means the entry
// for all contacts. A changed row refills the people through currentRowChanged before this
// returns, so selectAddress can follow directly. Without a match the current group stays.
bool AddressPicker::selectGroup(const QString &name)
{
    for (int i = 0; i < m_groups->count(); ++i) {
        const QListWidgetItem *item = m_groups->item(i);
        const bool isAll = item->data(kUidRole).toString().isEmpty();
        if ((name.isEmpty() && isAll) || (!isAll && item->text().compare(name, Qt::CaseInsensitive) == 0)) {
            m_groups->setCurrentRow(i);
            return true;
        }
    }
    return false;
}

// Searches only the rows now shown, so a person hidden by the group or the search text is not
// found. The first match wins, and onlyThatAddress selects the address row instead of the
// person's. Unless extendSelection is set, the old selection is cleared even when nothing matches.
bool AddressPicker::selectAddress(const QString &address, bool onlyThatAddress, bool extendSelection)
{
    if (!extendSelection)
        m_people->clearSelection();
    for (int i = 0; i < m_people->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_people->topLevelItem(i);
        for (int j = 0; j < row->childCount(); ++j) {
            QTreeWidgetItem *child = row->child(j);
            if (child->data(0, kAddressRole).toString().compare(address, Qt::CaseInsensitive) == 0) {
                (onlyThatAddress ? child : row)->setSelected(true);
                return true;
            }
        }
    }
    return false;
}

QString AddressPicker::pickerAddress(const ContactRecord &person, const QString &address)
{
    return nameWithAddress(personName(person), address);
}

// Results follow the order of the list, not of the clicks. For a person with addresses a and b,
// selecting just the person's row gives a; selecting that row and b gives only b, because chosen
// addresses take precedence.
QStringList AddressPicker::selectedAddresses() const
{
    QStringList result;
    if (!m_contacts)
        return result;
    for (int i = 0; i < m_people->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = m_people->topLevelItem(i);
        QStringList chosen;
        for (int j = 0; j < row->childCount(); ++j)
            if (row->child(j)->isSelected())
                chosen << row->child(j)->data(0, kAddressRole).toString();
        // A person chosen as a whole stands for its first address.
        if (chosen.isEmpty() && row->isSelected() && row->childCount() > 0)
            chosen << row->child(0)->data(0, kAddressRole).toString();
        if (chosen.isEmpty())
            continue;
        ContactRecord person;
        // The record is fetched again by uid for its name; a person no longer in the store is
        // skipped.
        if (!m_contacts->record(row->data(0, kUidRole).toString(), &person))
            continue;
        for (const QString &address : chosen)
            result << pickerAddress(person, address);
    }
    return result;
}

void AddressPicker::addSelectedEmails(Field field)
{
    const QStringList addresses = selectedAddresses();
    // The handler is optional and is never called with an empty list.
    if (!addresses.isEmpty() && m_addHandler)
        m_addHandler(field, addresses);
}

} // namespace tbv::compose
