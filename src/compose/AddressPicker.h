#pragma once
// The address picker of a compose window: a small tool window over the contacts store. On the
// left the groups ("All Contacts" first), on the right the people of the chosen group that match
// the search text, each with its e-mail addresses below it; the To, Cc, Bcc and Reply-To buttons
// hand the chosen addresses to the window's field of that name.
//
// What a selection gives: for each selected person, the selected addresses of that person, or
// its first address when none of its addresses is selected; each as "First Last <address>" (the
// one name present, or the address alone without a name; a name that would split a header is
// quoted). People without an address are not listed.
//
// Threads: main thread only. Ownership: a widget; the compose window owns it (or its parent does).
// The contacts store is shared. Errors: none; a missing store lists nobody.
#include "core/ContactsStore.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

namespace tbv::compose {

class AddressPicker : public QWidget {
    Q_OBJECT
public:
    enum class Field { To, Cc, Bcc, ReplyTo };
    // Receives the full address strings for one field, in the order the people are listed.
    using AddHandler = std::function<void(Field field, const QStringList &addresses)>;

    explicit AddressPicker(std::shared_ptr<ContactsStore> contacts, QWidget *parent = nullptr);

    void setAddHandler(AddHandler handler) { m_addHandler = std::move(handler); }
    // The compose window's Address command: hides the picker when it is visible, otherwise reads
    // the store again and shows and raises it.
    void toggle();
    // Reads the groups and people of the store again (the selection is lost).
    void reload();

    // The search text: people whose first, last or full name or an address contains it (ignoring
    // case) are listed.
    void setSearchText(const QString &text);
    // Chooses a group by name ("" : all contacts); false when there is no such group.
    bool selectGroup(const QString &name);
    // Selects the listed person (by any of its addresses) or the one address; false when not listed.
    bool selectAddress(const QString &address, bool onlyThatAddress, bool extendSelection);

    QStringList selectedAddresses() const;
    // The buttons' action: the selection to the handler for that field (nothing when empty).
    void addSelectedEmails(Field field);

    // "First Last <address>" as a selection gives it.
    static QString pickerAddress(const ContactRecord &person, const QString &address);

    // The contacts window (what the contacts store's show asks for): one picker of its own, with no
    // compose window to hand addresses to, read again and showing the record (a group chosen, or a
    // person selected among all contacts). Main thread.
    static ContactsShowResult showContactsWindow(const ContactRecord &record);
    static AddressPicker *contactsWindow();

    QLineEdit *searchField() const { return m_search; }
    QListWidget *groupList() const { return m_groups; }
    QTreeWidget *peopleList() const { return m_people; }
    QPushButton *button(Field field) const;

private:
    void fillPeople();

    std::shared_ptr<ContactsStore> m_contacts;
    AddHandler m_addHandler;
    QLineEdit *m_search;
    QListWidget *m_groups;
    QTreeWidget *m_people;
    QPushButton *m_buttons[4];
};

} // namespace tbv::compose
