/*
 * Keeps contacts and groups as one vCard file each in a folder and answers lookups from memory.
 * loadLocked parses the files into m_records, and indexLocked derives the lookup tables from them;
 * writeLocked renders a record with toVCard and replaces its file. save writes at once, while
 * stage and stageMember change memory only, until saveChanges. m_mutex guards a store's records
 * and tables, and the methods ending in Locked expect the caller to hold it; s_sharedMutex guards
 * the process-wide store and the show handler. Lookups hand out copies, so results stay valid
 * after the lock is released.
 */
#include "core/ContactsStore.h"

#include "core/ApplicationServices.h"
#include "platform/ProcessObjects.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace tbv {

namespace {

// Guards the two variables below, not the contents of a store, which has its own m_mutex.
std::mutex s_sharedMutex;
std::shared_ptr<ContactsStore> s_shared;
ContactsStore::ShowHandler s_showHandler;

// Text values escape backslash, comma, semicolon and line breaks.
QString escapeText(const QString &value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (QChar c : value) {
        if (c == u'\\' || c == u',' || c == u';') {
            out += u'\\';
            out += c;
        } else if (c == u'\n') {
            // A line break becomes the two characters backslash and n, since a real one would end
            // the property. Carriage returns are dropped, so CR LF in a value gives a single \n.
            out += QStringLiteral("\\n");
        } else if (c != u'\r') {
            out += c;
        }
    }
    return out;
}

// Undoes escapeText. It reads each backslash together with the character after it, so an escaped
// backslash followed by n stays a backslash and an n; replacing \n throughout the text would turn
// it into a line break. A lone backslash at the end is kept.
QString unescapeText(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        QChar c = value[i];
        if (c == u'\\' && i + 1 < value.size()) {
            QChar n = value[++i];
            out += (n == u'n' || n == u'N') ? QChar(u'\n') : n;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits a structured value at unescaped separators, leaving the escapes in place.
QStringList splitStructured(const QString &value, QChar separator)
{
    // The escapes stay in so that the caller can split first and unescape each part afterwards:
    // Doe\;Co;Jane gives Doe\;Co and Jane, and only then does the first become Doe;Co. There is
    // always at least one part, even for an empty value.
    QStringList parts;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        QChar c = value[i];
        if (c == u'\\' && i + 1 < value.size()) {
            current += c;
            current += value[++i];
        } else if (c == separator) {
            parts << current;
            current.clear();
        } else {
            current += c;
        }
    }
    parts << current;
    return parts;
}

// Folds a content line at 75 octets without splitting a UTF-8 sequence.
void appendFolded(QByteArray &out, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    qsizetype pos = 0;
    bool first = true;
    while (pos < bytes.size()) {
        // Continuation lines start with a blank that counts towards the 75 octets, which leaves 74
        // for content.
        qsizetype room = first ? 75 : 74;
        qsizetype end = std::min(bytes.size(), pos + room);
        // A byte of the form 10xxxxxx continues a character, so the cut moves back to where that
        // character starts. With a two-byte character at offsets 74 and 75, end goes from 75 to 74
        // and the line carries 74 octets. Stopping at pos + 1 makes sure that each round consumes
        // something.
        while (end < bytes.size() && end > pos + 1 && (uchar(bytes[end]) & 0xC0) == 0x80)
            --end;
        if (!first)
            out += ' ';
        out += bytes.mid(pos, end - pos);
        out += "\r\n";
        pos = end;
        first = false;
    }
    // The loop writes nothing for an empty line, so its line break is added here.
    if (bytes.isEmpty())
        out += "\r\n";
}

// One unfolded property line taken apart by parseContentLine. The value still has its escapes,
// because only the caller knows whether it must be split before unescaping.
struct ContentLine {
    QString name;                       // upper case, group prefix removed
    QList<QPair<QString, QString>> params; // upper-cased names
    QString value;
    QString raw;
};

// Splits a line into name, parameters and value: item1.TEL;TYPE="a:b":555 gives the name TEL, TYPE
// with a:b, and the value 555. Parameters are appended to what out already holds, so the caller
// passes a fresh ContentLine for each line. Returns false when there is no colon or no name in
// front of it.
bool parseContentLine(const QString &line, ContentLine *out)
{
    // The value starts at the first colon outside a quoted parameter value.
    bool quoted = false;
    qsizetype colon = -1;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'"')
            quoted = !quoted;
        else if (line[i] == u':' && !quoted) {
            colon = i;
            break;
        }
    }
    // Covers both a missing colon (-1) and a line that starts with one (0).
    if (colon <= 0)
        return false;
    const QString head = line.left(colon);
    out->value = line.mid(colon + 1);
    out->raw = line;
    QStringList pieces;
    QString current;
    quoted = false;
    for (QChar c : head) {
        // The quotes stay in the piece for now; they only decide whether a semicolon separates,
        // and are removed from the parameter value further down.
        if (c == u'"')
            quoted = !quoted;
        if (c == u';' && !quoted) {
            pieces << current;
            current.clear();
        } else {
            current += c;
        }
    }
    pieces << current;
    QString name = pieces.takeFirst().trimmed().toUpper();
    // A group prefix such as item1. is cut off, so a grouped property is recognised by its plain
    // name.
    qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name = name.mid(dot + 1);
    if (name.isEmpty())
        return false;
    out->name = name;
    for (const QString &p : pieces) {
        // A parameter without an equals sign, as in TEL;HOME:555, is stored under its own name
        // with an empty value.
        qsizetype eq = p.indexOf(u'=');
        QString key = (eq < 0 ? p : p.left(eq)).trimmed().toUpper();
        QString val = eq < 0 ? QString() : p.mid(eq + 1);
        val.remove(u'"');
        out->params.append({key, val});
    }
    return true;
}

// ";TYPE=label", quoted when the label holds characters a parameter value cannot carry bare.
QString typeParam(const QString &label)
{
    // An unlabelled entry gets no TYPE parameter at all, and parseVCard reads it back with an
    // empty label.
    if (label.isEmpty())
        return QString();
    QString clean = label;
    clean.remove(u'"');
    clean.remove(u'\r');
    clean.remove(u'\n');
    // A label such as work,voice holds a comma and is written as ;TYPE="work,voice".
    // parseContentLine drops the quotes again, so the label survives the round trip. Quotes and
    // line breaks inside a label cannot be carried this way and were removed above.
    const bool bare = std::all_of(clean.begin(), clean.end(), [](QChar c) { return c.isLetterOrNumber() || c == u'-'; });
    return bare ? QStringLiteral(";TYPE=") + clean : QStringLiteral(";TYPE=\"%1\"").arg(clean);
}

// The first parameter with this name wins. key must be in upper case, as parseContentLine stores
// the names. A missing parameter and an empty one both give an empty string.
QString paramValue(const ContentLine &line, const QString &key)
{
    for (const auto &p : line.params)
        if (p.first == key)
            return p.second;
    return QString();
}

} // namespace

ContactsStore::ContactsStore(const QString &folder) : m_folder(folder)
{
    std::lock_guard lock(m_mutex);
    QDir().mkpath(m_folder);
    loadLocked();
}

// Makes the store on first use. While the application has no data folder the result is null and
// nothing is remembered, so a later call tries again; callers must be ready for null.
std::shared_ptr<ContactsStore> ContactsStore::shared()
{
    std::lock_guard lock(s_sharedMutex);
    if (!s_shared) {
        const QString data = ApplicationServices::instance().applicationSupportFolder();
        if (!data.isEmpty()) {
            s_shared = std::make_shared<ContactsStore>(QDir(data).filePath(QStringLiteral("Contacts")));
            ProcessObjects::own(&s_shared, [] { setSharedFolder(QString()); });
        }
    }
    return s_shared;
}

void ContactsStore::setSharedFolder(const QString &folder)
{
    // An empty folder drops the store: the next use makes the one in the data folder.
    auto store = folder.isEmpty() ? nullptr : std::make_shared<ContactsStore>(folder);
    if (store)
        ProcessObjects::own(&s_shared, [] { setSharedFolder(QString()); });
    std::lock_guard lock(s_sharedMutex);
    s_shared = std::move(store);
}

QStringList ContactsStore::loadProblems() const
{
    std::lock_guard lock(m_mutex);
    return m_problems;
}

void ContactsStore::reload()
{
    std::lock_guard lock(m_mutex);
    loadLocked();
}

// Rebuilds the records and file names from the folder. A file that cannot be opened, parsed or
// told apart by its UID is noted in m_problems and skipped, and the rest still load. Such a file
// is not entered in m_fileOfUid, so no later save writes over it.
void ContactsStore::loadLocked()
{
    m_records.clear();
    m_fileOfUid.clear();
    m_problems.clear();
    QDir dir(m_folder);
    // The order by name makes loading repeatable and decides which of two files with the same UID
    // counts: the first one.
    const QStringList names = dir.entryList({QStringLiteral("*.vcf")}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            m_problems << QStringLiteral("%1: %2").arg(name, file.errorString());
            continue;
        }
        ContactRecord record;
        QString error;
        if (!parseVCard(file.readAll(), &record, &error)) {
            m_problems << QStringLiteral("%1: %2").arg(name, error);
            continue;
        }
        // A card without a UID gets one made from its file name, so a.vcf becomes
        // urn:tbv-file:a.vcf at every load. It reaches the file itself only when the record is
        // next written.
        if (record.uid.isEmpty())
            record.uid = QStringLiteral("urn:tbv-file:") + name;
        if (m_fileOfUid.contains(record.uid)) {
            m_problems << QStringLiteral("%1: %2").arg(name, QStringLiteral("duplicate UID %1").arg(record.uid));
            continue;
        }
        m_fileOfUid.insert(record.uid, name);
        m_records << record;
    }
    indexLocked();
}

// Both tables hold positions in m_records, so they must be rebuilt after records are added,
// removed or replaced. Groups can be found by UID but are left out of the address table.
void ContactsStore::indexLocked()
{
    m_indexOfUid.clear();
    m_byEmail.clear();
    for (int i = 0; i < m_records.size(); ++i) {
        m_indexOfUid.insert(m_records[i].uid, i);
        if (m_records[i].isGroup)
            continue;
        for (const auto &email : m_records[i].emails) {
            // The key is the trimmed, lower-case address; peopleWithEmail must form its key in the
            // same way or lookups miss.
            QList<int> &list = m_byEmail[email.address.trimmed().toLower()];
            // A contact that lists the same address twice is still returned once.
            if (!list.contains(i))
                list << i;
        }
    }
}

QList<ContactRecord> ContactsStore::people() const
{
    std::lock_guard lock(m_mutex);
    QList<ContactRecord> out;
    for (const auto &r : m_records)
        if (!r.isGroup)
            out << r;
    return out;
}

QList<ContactRecord> ContactsStore::groups() const
{
    std::lock_guard lock(m_mutex);
    QList<ContactRecord> out;
    for (const auto &r : m_records)
        if (r.isGroup)
            out << r;
    return out;
}

// out may be null when the caller only wants to know whether the record exists. It is left
// untouched when the UID is unknown.
bool ContactsStore::record(const QString &uid, ContactRecord *out) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_indexOfUid.constFind(uid);
    if (it == m_indexOfUid.cend())
        return false;
    if (out)
        *out = m_records[*it];
    return true;
}

// Several contacts may share an address; they come in record order, and an unknown address gives
// an empty list.
QList<ContactRecord> ContactsStore::peopleWithEmail(const QString &address) const
{
    std::lock_guard lock(m_mutex);
    QList<ContactRecord> out;
    for (int i : m_byEmail.value(address.trimmed().toLower()))
        out << m_records[i];
    return out;
}

// Takes the first contact with this address whose names agree, ignoring case. An empty name is not
// compared, so with both names empty the address alone decides. m_mutex is not taken here because
// peopleWithEmail does that and returns copies.
bool ContactsStore::findPerson(const QString &address, const QString &firstName,
                               const QString &lastName, ContactRecord *out) const
{
    if (address.trimmed().isEmpty())
        return false;
    for (const ContactRecord &r : peopleWithEmail(address)) {
        if (!firstName.isEmpty() && r.firstName.compare(firstName, Qt::CaseInsensitive) != 0)
            continue;
        if (!lastName.isEmpty() && r.lastName.compare(lastName, Qt::CaseInsensitive) != 0)
            continue;
        if (out)
            *out = r;
        return true;
    }
    return false;
}

// The name must match exactly, including case. If several groups share it, the first in record
// order is returned.
bool ContactsStore::findGroupNamed(const QString &name, ContactRecord *out) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &r : m_records) {
        if (r.isGroup && r.formattedName == name) {
            if (out)
                *out = r;
            return true;
        }
    }
    return false;
}

// Members may be people or groups. A member UID without a record in this store is passed over, so
// the list can be shorter than memberUids. An unknown UID, or one that belongs to a person, gives
// an empty list.
QList<ContactRecord> ContactsStore::membersOfGroup(const QString &groupUid) const
{
    std::lock_guard lock(m_mutex);
    QList<ContactRecord> out;
    auto it = m_indexOfUid.constFind(groupUid);
    if (it == m_indexOfUid.cend() || !m_records[*it].isGroup)
        return out;
    for (const QString &member : m_records[*it].memberUids) {
        auto m = m_indexOfUid.constFind(member);
        if (m != m_indexOfUid.cend())
            out << m_records[*m];
    }
    return out;
}

QList<ContactRecord> ContactsStore::groupsOfPerson(const QString &personUid) const
{
    std::lock_guard lock(m_mutex);
    QList<ContactRecord> out;
    for (const auto &r : m_records)
        if (r.isGroup && r.memberUids.contains(personUid))
            out << r;
    return out;
}

// A record that already has a file keeps it, so saving again replaces that file instead of adding
// a second one. For a new record this only picks a free name; writeLocked registers it once the
// file is written.
QString ContactsStore::fileNameForLocked(const QString &uid)
{
    auto it = m_fileOfUid.constFind(uid);
    if (it != m_fileOfUid.cend())
        return *it;
    // File names never come from the record: a UID may hold any text.
    QString name;
    do {
        name = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".vcf");
    } while (QFileInfo::exists(QDir(m_folder).filePath(name)));
    return name;
}

bool ContactsStore::writeLocked(const ContactRecord &record, QString *error)
{
    const QString name = fileNameForLocked(record.uid);
    const QString path = QDir(m_folder).filePath(name);
    if (const QString why = replaceFileContents(path, toVCard(record)); !why.isEmpty()) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    }
    // Registered only after the write succeeded, so m_fileOfUid does not name a file that was
    // never made.
    m_fileOfUid.insert(record.uid, name);
    return true;
}

// Stores the record and returns its UID, making one if the record has none. The file is written
// before memory changes, so on failure the store stays as it was and an empty string comes back. A
// record with a known UID is replaced as a whole, not merged.
QString ContactsStore::save(ContactRecord record, QString *error)
{
    std::lock_guard lock(m_mutex);
    if (record.uid.isEmpty())
        record.uid = QStringLiteral("urn:uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!writeLocked(record, error))
        return QString();
    auto it = m_indexOfUid.constFind(record.uid);
    if (it != m_indexOfUid.cend())
        m_records[*it] = record;
    else
        m_records << record;
    // Needed even when a record was replaced in place, since its addresses may have changed.
    indexLocked();
    return record.uid;
}

bool ContactsStore::remove(const QString &uid, QString *error)
{
    std::lock_guard lock(m_mutex);
    auto it = m_indexOfUid.constFind(uid);
    if (it == m_indexOfUid.cend()) {
        if (error)
            *error = QStringLiteral("no contact with this UID");
        return false;
    }
    const QString path = QDir(m_folder).filePath(m_fileOfUid.value(uid));
    // The file goes first: if it cannot be deleted, the record stays in memory and matches the
    // disk. A file that has already vanished is no obstacle.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        if (error)
            *error = QStringLiteral("cannot remove %1").arg(path);
        return false;
    }
    m_fileOfUid.remove(uid);
    // This shifts all later records down by one, so the positions in the tables are wrong until
    // indexLocked runs below. The loop in between uses only m_records and m_fileOfUid.
    m_records.removeAt(*it);
    // Groups keep no member that is gone.
    for (auto &r : m_records) {
        if (r.isGroup && r.memberUids.removeAll(uid) > 0) {
            // The contact itself is already gone, so a group file that cannot be rewritten does
            // not turn the removal into a failure. membersOfGroup passes over a UID it cannot
            // find.
            QString ignored;
            writeLocked(r, &ignored);
        }
    }
    indexLocked();
    return true;
}

// Looks one level down only; groups inside the subgroups are not followed. membersOfGroup takes
// the lock.
QList<ContactRecord> ContactsStore::subgroupsOfGroup(const QString &groupUid) const
{
    QList<ContactRecord> out;
    for (const ContactRecord &r : membersOfGroup(groupUid))
        if (r.isGroup)
            out << r;
    return out;
}

namespace {

// Compares whole values without regard to case, so "Ann" does not match "Anna". The label is
// looked at only for email, phone, url and aim, where an empty label accepts any entry. A property
// name not listed here matches nobody.
bool matchesCriterion(const ContactRecord &r, const ContactCriterion &c)
{
    auto same = [&c](const QString &v) { return v.compare(c.value, Qt::CaseInsensitive) == 0; };
    auto labelled = [&](const QList<ContactRecord::Labelled> &values) {
        // Label and value must fit the same entry: a home number does not satisfy a criterion that
        // asks for it under work.
        return std::any_of(values.begin(), values.end(), [&](const ContactRecord::Labelled &l) {
            return (c.label.isEmpty() || l.label.compare(c.label, Qt::CaseInsensitive) == 0) && same(l.value);
        });
    };
    const QString p = c.property.toLower();
    if (p == u"first")
        return same(r.firstName);
    if (p == u"last")
        return same(r.lastName);
    if (p == u"middle")
        return same(r.middleName);
    if (p == u"title")
        return same(r.jobTitle);
    if (p == u"organization")
        return same(r.organization);
    if (p == u"department")
        return same(r.department);
    if (p == u"note")
        return same(r.note);
    if (p == u"name")
        return same(r.formattedName);
    if (p == u"email")
        return std::any_of(r.emails.begin(), r.emails.end(), [&](const ContactRecord::Email &e) {
            return (c.label.isEmpty() || e.type.compare(c.label, Qt::CaseInsensitive) == 0) && same(e.address);
        });
    if (p == u"phone")
        return labelled(r.phones);
    if (p == u"url")
        return labelled(r.urls);
    if (p == u"aim")
        return labelled(r.aimNames);
    return false;
}

} // namespace

QList<ContactRecord> ContactsStore::search(const QList<ContactCriterion> &criteria) const
{
    QList<ContactRecord> out;
    // all_of is true for an empty list, so without this check a search with no criteria would
    // return every person.
    if (criteria.isEmpty())
        return out;
    std::lock_guard lock(m_mutex);
    for (const ContactRecord &r : m_records) {
        if (r.isGroup)
            continue;
        // All criteria must hold, but each is tested on its own, so two phone criteria may be met
        // by two different numbers of one person.
        if (std::all_of(criteria.begin(), criteria.end(), [&r](const ContactCriterion &c) { return matchesCriterion(r, c); }))
            out << r;
    }
    return out;
}

// Like save, but nothing is written: the record can be found at once, and its UID is remembered in
// m_unsaved for saveChanges. A UID is made here if needed, so the caller can already pass it to
// stageMember.
QString ContactsStore::stage(ContactRecord record)
{
    std::lock_guard lock(m_mutex);
    if (record.uid.isEmpty())
        record.uid = QStringLiteral("urn:uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto it = m_indexOfUid.constFind(record.uid);
    if (it != m_indexOfUid.cend())
        m_records[*it] = record;
    else
        m_records << record;
    m_unsaved.insert(record.uid);
    indexLocked();
    return record.uid;
}

bool ContactsStore::stageMember(const QString &groupUid, const QString &memberUid)
{
    std::lock_guard lock(m_mutex);
    auto it = m_indexOfUid.constFind(groupUid);
    // A group cannot be staged as a member of itself.
    if (it == m_indexOfUid.cend() || !m_records[*it].isGroup || groupUid == memberUid)
        return false;
    ContactRecord &group = m_records[*it];
    // Adding a member that is already there succeeds without marking the group as changed. The
    // tables need no rebuild, since neither positions nor addresses change.
    if (!group.memberUids.contains(memberUid)) {
        group.memberUids << memberUid;
        m_unsaved.insert(groupUid);
    }
    return true;
}

bool ContactsStore::hasUnsavedChanges() const
{
    std::lock_guard lock(m_mutex);
    return !m_unsaved.isEmpty();
}

// Writes the staged records one by one and carries on after a failure. A record leaves m_unsaved
// only when its file is written, so calling this again retries just those that failed. The result
// is false if any write failed, and error then holds the first reason.
bool ContactsStore::saveChanges(QString *error)
{
    std::lock_guard lock(m_mutex);
    bool ok = true;
    // In record order, so files appear in the order the changes were made.
    for (const ContactRecord &r : m_records) {
        if (!m_unsaved.contains(r.uid))
            continue;
        QString why;
        if (writeLocked(r, &why)) {
            m_unsaved.remove(r.uid);
        } else if (ok) {
            ok = false;
            if (error)
                *error = why;
        }
    }
    return ok;
}

// Does not look for a group of the same name; a caller that wants only one must ask findGroupNamed
// first, as addSender does.
QString ContactsStore::addGroup(const QString &name, QString *error)
{
    ContactRecord group;
    group.isGroup = true;
    group.formattedName = name;
    return save(group, error);
}

// Unlike stageMember, this writes the group's file at once. It does not check that personUid
// belongs to a known record. Adding an existing member succeeds without a write.
bool ContactsStore::addMember(const QString &groupUid, const QString &personUid, QString *error)
{
    std::lock_guard lock(m_mutex);
    auto it = m_indexOfUid.constFind(groupUid);
    if (it == m_indexOfUid.cend() || !m_records[*it].isGroup) {
        if (error)
            *error = QStringLiteral("no group with this UID");
        return false;
    }
    // Works on a copy, so a failed write leaves the group in memory as it was.
    ContactRecord group = m_records[*it];
    if (group.memberUids.contains(personUid))
        return true;
    group.memberUids << personUid;
    if (!writeLocked(group, error))
        return false;
    m_records[*it] = group;
    return true;
}

// Returns the UID of a contact that already fits the address and names, and otherwise creates one
// and puts it in the senders group, making that group if needed. An existing contact is returned
// as it is and is not added to the group. An empty result means that there was no address or that
// the person could not be saved. Each call made here takes m_mutex itself, so it is not held
// across them.
QString ContactsStore::addSender(const QString &address, const QString &firstName,
                                 const QString &lastName, QString *error)
{
    if (address.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("no address");
        return QString();
    }
    ContactRecord existing;
    if (findPerson(address, firstName, lastName, &existing))
        return existing.uid;
    ContactRecord person;
    person.firstName = firstName;
    person.lastName = lastName;
    // With only one name given, trimming removes the joining blank; with none, the address serves
    // as the displayed name.
    person.formattedName = (firstName + u' ' + lastName).trimmed();
    if (person.formattedName.isEmpty())
        person.formattedName = address;
    person.emails << ContactRecord::Email{address, QStringLiteral("work")};
    const QString uid = save(person, error);
    if (uid.isEmpty())
        return QString();
    ContactRecord group;
    QString groupUid;
    if (findGroupNamed(QString::fromUtf8(kSendersGroupName), &group))
        groupUid = group.uid;
    else
        groupUid = addGroup(QString::fromUtf8(kSendersGroupName));
    // A person that could not join the group stays in the contacts all the same.
    if (!groupUid.isEmpty())
        addMember(groupUid, uid);
    return uid;
}

void ContactsStore::setShowHandler(ShowHandler handler)
{
    std::lock_guard lock(s_sharedMutex);
    s_showHandler = std::move(handler);
}

ContactsShowResult ContactsStore::show(const QString &uid) const
{
    ContactRecord r;
    if (!record(uid, &r))
        return {false, QStringLiteral("The contact could not be found.")};
    // The handler is copied under the lock and called with no lock held, so it may use the store
    // or set another handler without deadlock.
    ShowHandler handler;
    {
        std::lock_guard lock(s_sharedMutex);
        handler = s_showHandler;
    }
    if (!handler)
        return {false, QStringLiteral("Showing contacts is not available: there is no contacts window yet.")};
    return handler(r);
}

// Writes version 4.0, whichever version the record was read from. Empty fields are left out,
// except that FN is always written, as is N for a person. The lines in otherLines go back
// unchanged before END, so properties that parseVCard does not interpret survive a save.
QByteArray ContactsStore::toVCard(const ContactRecord &r)
{
    QByteArray out;
    appendFolded(out, QStringLiteral("BEGIN:VCARD"));
    appendFolded(out, QStringLiteral("VERSION:4.0"));
    appendFolded(out, QStringLiteral("UID:") + r.uid);
    if (r.isGroup)
        appendFolded(out, QStringLiteral("KIND:group"));
    appendFolded(out, QStringLiteral("FN:") + escapeText(r.formattedName));
    // N has five parts: last, first, middle, prefix and suffix; the last two are left empty. arg()
    // with several strings fills all places in one pass, so a name that contains %1 is not
    // expanded again.
    if (!r.isGroup)
        appendFolded(out, QStringLiteral("N:%1;%2;%3;;")
                              .arg(escapeText(r.lastName), escapeText(r.firstName), escapeText(r.middleName)));
    if (!r.jobTitle.isEmpty())
        appendFolded(out, QStringLiteral("TITLE:") + escapeText(r.jobTitle));
    // Both parts are written if either is set, so a department without an organization keeps its
    // place: ORG:;Sales.
    if (!r.organization.isEmpty() || !r.department.isEmpty())
        appendFolded(out, QStringLiteral("ORG:%1;%2").arg(escapeText(r.organization), escapeText(r.department)));
    if (r.birthday.isValid())
        appendFolded(out, QStringLiteral("BDAY:") + r.birthday.toString(QStringLiteral("yyyyMMdd")));
    if (!r.note.isEmpty())
        appendFolded(out, QStringLiteral("NOTE:") + escapeText(r.note));
    for (const auto &e : r.emails)
        appendFolded(out, QStringLiteral("EMAIL") + typeParam(e.type) + u':' + escapeText(e.address));
    for (const auto &p : r.phones)
        appendFolded(out, QStringLiteral("TEL") + typeParam(p.label) + u':' + escapeText(p.value));
    // The two empty parts in front are the post office box and the extended address, so the street
    // is part 2, which is where parseVCard looks for it.
    for (const auto &a : r.addresses)
        appendFolded(out, QStringLiteral("ADR%1:;;%2;%3;%4;%5;%6")
                              .arg(typeParam(a.label), escapeText(a.street), escapeText(a.city), escapeText(a.state),
                                   escapeText(a.zip), escapeText(a.country)));
    // URLs are written without escaping, and parseVCard reads them without unescaping; change both
    // together.
    for (const auto &u : r.urls)
        appendFolded(out, QStringLiteral("URL") + typeParam(u.label) + u':' + u.value);
    for (const auto &a : r.aimNames)
        appendFolded(out, QStringLiteral("IMPP") + typeParam(a.label) + QStringLiteral(":aim:") + a.value);
    if (!r.photo.isEmpty()) {
        // A photo whose type is not known is labelled as JPEG, because the data URI is written
        // with a media type.
        const QString mime = r.photoMimeType.isEmpty() ? QStringLiteral("image/jpeg") : r.photoMimeType;
        appendFolded(out, QStringLiteral("PHOTO:data:%1;base64,%2")
                              .arg(mime, QString::fromLatin1(r.photo.toBase64())));
    }
    for (const QString &m : r.memberUids)
        appendFolded(out, QStringLiteral("MEMBER:") + m);
    for (const QString &l : r.otherLines)
        appendFolded(out, l);
    appendFolded(out, QStringLiteral("END:VCARD"));
    return out;
}

// Reads exactly one vCard, version 3.0 or 4.0. Lines are unfolded first, then each is parsed and
// stored by name, and what is not understood goes to otherLines. The UID may be missing, in which
// case it stays empty and loadLocked supplies one. out must not be null; error may be.
bool ContactsStore::parseVCard(const QByteArray &text, ContactRecord *out, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QString body = QString::fromUtf8(text);
    // Decoding turns invalid bytes into U+FFFD. The text may also hold that character itself, as
    // the bytes EF BF BD, so its presence counts as an error only when those bytes are absent.
    if (body.contains(QChar::ReplacementCharacter) && !text.contains("\xEF\xBF\xBD"))
        return fail(QStringLiteral("not UTF-8 text"));
    // The pair is replaced before the single CR; the other way round, each CR LF would become two
    // line breaks.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(u'\r', u'\n');
    // Unfold: a line break followed by one blank or tab continues the line.
    QStringList lines;
    for (const QString &l : body.split(u'\n')) {
        if ((l.startsWith(u' ') || l.startsWith(u'\t')) && !lines.isEmpty())
            lines.last() += l.mid(1);
        else
            lines << l;
    }
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    while (!lines.isEmpty() && lines.first().trimmed().isEmpty())
        lines.removeFirst();
    if (lines.isEmpty())
        return fail(QStringLiteral("empty file"));
    if (lines.first().trimmed().compare(QStringLiteral("BEGIN:VCARD"), Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("does not begin with BEGIN:VCARD"));
    if (lines.last().trimmed().compare(QStringLiteral("END:VCARD"), Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("does not end with END:VCARD"));

    // Filled separately and copied to out after the last check, so a failure leaves the caller's
    // record untouched.
    ContactRecord r;
    QString version;
    bool haveName = false;
    // The first and last lines are the BEGIN and END already checked, so the loop covers what lies
    // between them.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        // A line kept as written must not start with a blank: written again, it would continue the
        // line before it.
        QString raw = lines[i];
        const qsizetype indent = std::find_if(raw.cbegin(), raw.cend(), [](QChar c) { return c != u' ' && c != u'\t'; })
            - raw.cbegin();
        raw.remove(0, indent);
        if (raw.trimmed().isEmpty())
            continue;
        ContentLine line;
        // The number in the message counts lines after unfolding, so a folded property counts as
        // one.
        if (!parseContentLine(raw, &line))
            return fail(QStringLiteral("line %1 is not a vCard property").arg(i + 1));
        if (line.name == u"BEGIN" || line.name == u"END")
            return fail(QStringLiteral("more than one vCard in the file"));
        if (line.name == u"VERSION") {
            version = line.value.trimmed();
        } else if (line.name == u"UID") {
            r.uid = line.value.trimmed();
        } else if (line.name == u"KIND") {
            // A kind we do not know is kept as written and leaves the one we know alone.
            const QString kind = line.value.trimmed().toLower();
            if (kind == u"group" || kind == u"individual")
                r.isGroup = kind == u"group";
            else
                r.otherLines << raw;
        } else if (line.name == u"FN") {
            r.formattedName = unescapeText(line.value);
            haveName = true;
        } else if (line.name == u"N") {
            // value() gives an empty string for a part that is not there, so N:Doe sets the last
            // name and leaves the others empty.
            const QStringList parts = splitStructured(line.value, u';');
            r.lastName = unescapeText(parts.value(0));
            r.firstName = unescapeText(parts.value(1));
            r.middleName = unescapeText(parts.value(2));
            haveName = true;
        } else if (line.name == u"TITLE") {
            r.jobTitle = unescapeText(line.value);
        } else if (line.name == u"ORG") {
            const QStringList parts = splitStructured(line.value, u';');
            r.organization = unescapeText(parts.value(0));
            r.department = unescapeText(parts.value(1));
        } else if (line.name == u"NOTE") {
            // NOTE, like FN and TITLE, is a single text, so it is unescaped whole and not split at
            // semicolons.
            r.note = unescapeText(line.value);
        } else if (line.name == u"BDAY" && !line.value.trimmed().startsWith(u'-')) {
            const QString v = line.value.trimmed();
            // Any time of day after the date is cut off: 1985-04-12T08:00 is read from its first
            // 10 characters, 19850412T0800 from its first 8.
            const QDate date = v.contains(u'-') ? QDate::fromString(v.left(10), Qt::ISODate)
                                                : QDate::fromString(v.left(8), QStringLiteral("yyyyMMdd"));
            // A second BDAY we cannot read is kept as written; it must not wipe the one we could.
            if (date.isValid())
                r.birthday = date;
            else
                r.otherLines << raw;
        } else if (line.name == u"TEL") {
            r.phones << ContactRecord::Labelled{paramValue(line, QStringLiteral("TYPE")).toLower(), unescapeText(line.value)};
        } else if (line.name == u"URL") {
            r.urls << ContactRecord::Labelled{paramValue(line, QStringLiteral("TYPE")).toLower(), line.value.trimmed()};
        } else if (line.name == u"IMPP" && line.value.trimmed().startsWith(QStringLiteral("aim:"), Qt::CaseInsensitive)) {
            r.aimNames << ContactRecord::Labelled{paramValue(line, QStringLiteral("TYPE")).toLower(), line.value.trimmed().mid(4)};
        } else if (line.name == u"ADR") {
            const QStringList parts = splitStructured(line.value, u';');
            r.addresses << ContactRecord::Address{paramValue(line, QStringLiteral("TYPE")).toLower(), unescapeText(parts.value(2)),
                                                  unescapeText(parts.value(3)), unescapeText(parts.value(4)),
                                                  unescapeText(parts.value(5)), unescapeText(parts.value(6))};
        } else if (line.name == u"EMAIL") {
            QString type = paramValue(line, QStringLiteral("TYPE")).toLower();
            const QString address = unescapeText(line.value).trimmed();
            // An EMAIL line without an address is dropped, so it cannot count as the address that
            // the check at the end asks for.
            if (!address.isEmpty())
                r.emails << ContactRecord::Email{address, type};
        } else if (line.name == u"MEMBER") {
            r.memberUids << line.value.trimmed();
        } else if (line.name == u"PHOTO") {
            const QString value = line.value.trimmed();
            if (value.startsWith(QStringLiteral("data:"), Qt::CaseInsensitive)) {
                const qsizetype comma = value.indexOf(u',');
                // For data:image/png;base64,AAAA the comma is at 21, so meta is the 16 characters
                // image/png;base64.
                const QString meta = value.mid(5, comma < 0 ? -1 : comma - 5);
                if (comma < 0 || !meta.endsWith(QStringLiteral(";base64"), Qt::CaseInsensitive))
                    return fail(QStringLiteral("PHOTO is not a base64 data URI"));
                // Decoding is strict, so damaged data rejects the card instead of leaving a broken
                // picture in the record.
                auto decoded = QByteArray::fromBase64Encoding(value.mid(comma + 1).toLatin1(),
                                                              QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    return fail(QStringLiteral("PHOTO holds invalid base64"));
                r.photo = *decoded;
                // The 7 characters cut off are ;base64, which leaves image/png in the example
                // above.
                r.photoMimeType = meta.left(meta.size() - 7);
            } else if (paramValue(line, QStringLiteral("ENCODING")).compare(u"b", Qt::CaseInsensitive) == 0
                       || paramValue(line, QStringLiteral("ENCODING")).compare(u"base64", Qt::CaseInsensitive) == 0) {
                auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(),
                                                              QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    return fail(QStringLiteral("PHOTO holds invalid base64"));
                r.photo = *decoded;
                const QString type = paramValue(line, QStringLiteral("TYPE")).toLower();
                // The older inline form names only the format, so TYPE=JPEG becomes image/jpeg.
                // Without a TYPE the media type stays empty, and toVCard chooses one when writing.
                r.photoMimeType = type.isEmpty() ? QString() : QStringLiteral("image/") + type;
            } else {
                r.otherLines << raw; // a photo given by URL is kept, never fetched
            }
        } else {
            r.otherLines << raw;
        }
    }
    if (version.isEmpty())
        return fail(QStringLiteral("no VERSION"));
    if (version != u"4.0" && version != u"3.0")
        return fail(QStringLiteral("unsupported VERSION %1").arg(version));
    // An FN or N line counts as a name even when its value is empty.
    if (!haveName && r.emails.isEmpty())
        return fail(QStringLiteral("neither a name nor an e-mail address"));
    // A person with only N:Doe;Jane gets the displayed name "Jane Doe". A group has no such parts
    // to build one from and keeps its empty name.
    if (r.formattedName.isEmpty() && !r.isGroup)
        r.formattedName = (r.firstName + u' ' + r.lastName).trimmed();
    *out = r;
    return true;
}

} // namespace tbv
