#pragma once
// The user's contacts: one vCard 4 file per contact or group in a folder of the data folder, indexed
// in memory by e-mail address. Compose, rules, the header view and the importers all use this store.
#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

namespace tbv {

// One vCard: a person (KIND individual, the default) or a group (KIND group with MEMBER lines).
struct ContactRecord {
    QString uid;             // UID property, "urn:uuid:..." for records made here
    bool isGroup = false;
    QString formattedName;   // FN; a group's name
    QString firstName;       // N given-name component
    QString lastName;        // N family-name component
    QString middleName;      // N additional-names component
    QString jobTitle;        // TITLE
    QString organization;    // ORG first component
    QString department;      // ORG second component
    QString note;            // NOTE
    QDate birthday;          // BDAY (a date without time)
    struct Email {
        QString address;
        QString type;        // TYPE parameter ("work", "home", ...), may be empty
    };
    QList<Email> emails;
    // A labelled value of a multi-valued property (TEL, URL, IMPP with "aim:").
    struct Labelled {
        QString label;
        QString value;
        bool operator==(const Labelled &) const = default;
    };
    QList<Labelled> phones;
    QList<Labelled> urls;
    QList<Labelled> aimNames;
    struct Address {
        QString label, street, city, state, zip, country;
        bool operator==(const Address &) const = default;
    };
    QList<Address> addresses;
    QByteArray photo;        // PHOTO bytes (decoded from a data: URI), empty when none
    QString photoMimeType;
    QStringList memberUids;  // groups only: the members' UIDs (persons and subgroups)
    // Properties we do not interpret are kept as written, so a rewrite loses nothing.
    QStringList otherLines;
};

// One equality test of a search: a property ("first", "last", "middle", "email", "phone",
// "organization", ...) compared ignoring case with a value, optionally only among the values of one
// label of a multi-valued property.
struct ContactCriterion {
    QString property;
    QString value;
    QString label;
};

// The result of asking for a record to be shown in the contacts window.
struct ContactsShowResult {
    bool shown = false;
    QString error;
};

class ContactsStore {
public:
    // The group into which senders added from a message go.
    static constexpr const char *kSendersGroupName = "Tamblevor Mail";

    // A store over `folder` (created when missing). Loads every *.vcf there; a file that cannot be
    // read or parsed is skipped and reported through loadProblems().
    explicit ContactsStore(const QString &folder);

    // The process-wide store: over the folder given to setSharedFolder, else "Contacts" in the
    // application-support folder (made on first use); an empty folder goes back to that default.
    static std::shared_ptr<ContactsStore> shared();
    static void setSharedFolder(const QString &folder);

    QString folder() const { return m_folder; }
    // "file name: reason" for each file skipped at load.
    QStringList loadProblems() const;
    void reload();

    QList<ContactRecord> people() const;
    QList<ContactRecord> groups() const;
    bool record(const QString &uid, ContactRecord *out) const;

    // People with this e-mail address (compared ignoring case), in load order.
    QList<ContactRecord> peopleWithEmail(const QString &address) const;
    // The first person with this address and, when given and not empty, this first and last name
    // (each compared ignoring case). False when there is none or the address is empty.
    bool findPerson(const QString &address, const QString &firstName, const QString &lastName,
                    ContactRecord *out) const;
    bool findGroupNamed(const QString &name, ContactRecord *out) const;
    QList<ContactRecord> membersOfGroup(const QString &groupUid) const;
    // The groups among a group's members.
    QList<ContactRecord> subgroupsOfGroup(const QString &groupUid) const;
    // People for whom every criterion holds (AND); none for an empty list.
    QList<ContactRecord> search(const QList<ContactCriterion> &criteria) const;

    // Changes kept in memory until saveChanges(): a record added or replaced (uid empty: a new uid is
    // made; the uid is returned), a member added to a group. Readers see them at once.
    QString stage(ContactRecord record);
    bool stageMember(const QString &groupUid, const QString &memberUid);
    bool hasUnsavedChanges() const;
    // Writes each changed record's file atomically. False (with the first error) when one could not
    // be written; those stay unsaved.
    bool saveChanges(QString *error = nullptr);
    QList<ContactRecord> groupsOfPerson(const QString &personUid) const;

    // Adds (uid empty: a new uid is made) or replaces a record and writes its file atomically.
    // Returns the record's uid, or an empty string with `error` set when the file cannot be written.
    QString save(ContactRecord record, QString *error = nullptr);
    bool remove(const QString &uid, QString *error = nullptr);
    QString addGroup(const QString &name, QString *error = nullptr);
    bool addMember(const QString &groupUid, const QString &personUid, QString *error = nullptr);

    // Adds a person with one work e-mail address unless a person with that address and names exists
    // already, and puts a new person into the senders' group (created when missing). Returns the
    // uid of the person found or added; empty on failure.
    QString addSender(const QString &address, const QString &firstName, const QString &lastName,
                      QString *error = nullptr);

    // Asks the contacts window to show a person or group. The window is registered by the user
    // interface; without one the answer says that showing is not available.
    using ShowHandler = std::function<ContactsShowResult(const ContactRecord &)>;
    static void setShowHandler(ShowHandler handler);
    ContactsShowResult show(const QString &uid) const;

    // vCard text of a record, and the parse of one file's text (false with `error` when it is not a
    // vCard 4 we can use).
    static QByteArray toVCard(const ContactRecord &record);
    static bool parseVCard(const QByteArray &text, ContactRecord *out, QString *error);

private:
    void loadLocked();
    bool writeLocked(const ContactRecord &record, QString *error);
    void indexLocked();
    QString fileNameForLocked(const QString &uid);

    QString m_folder;
    mutable std::mutex m_mutex;
    QList<ContactRecord> m_records;          // load order, then order of addition
    QHash<QString, QString> m_fileOfUid;      // uid -> file name in the folder
    QHash<QString, int> m_indexOfUid;
    QHash<QString, QList<int>> m_byEmail;     // lower-cased address -> record indexes
    QStringList m_problems;
    QSet<QString> m_unsaved;                  // uids changed by stage() and not yet written
};

} // namespace tbv
