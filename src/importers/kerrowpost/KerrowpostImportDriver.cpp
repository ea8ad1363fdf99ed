/*
 * Reads users, mail accounts and address books from a mounted home folder and hands a chosen entry
 * to the message exporter or the contacts store. listUsers comes first, since its entries carry
 * the paths and ids that importMessages and importContacts work from. Contact records pass through
 * ContactImport, which saves people as they come but holds group memberships back until flush.
 * Steps that can throw on bad data run inside guarded, whose reason text goes to m_problems while
 * work goes on with the next user or item.
 */
#include "importers/kerrowpost/KerrowpostImportDriver.h"

#include "core/ContactsStore.h"
#include "core/Log.h"
#include "importers/kerrowpost/AddressBookDB.h"
#include "importers/kerrowpost/DiskVolumes.h"
#include "importers/kerrowpost/KrAddressBookItem.h"
#include "importers/kerrowpost/KrContactPreferences.h"
#include "importers/kerrowpost/KrFolderLookup.h"
#include "importers/kerrowpost/KrNewPreferences.h"
#include "importers/kerrowpost/Recipient.h"
#include "importers/macfiles/MacRoman.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace tbv {

namespace {

constexpr const char *kVolume = "Kerrowpost Home";

QString roman(const std::string &bytes) { return macfiles::fromMacRoman(bytes); }
QString roman(const pascal_string<255> &p) { return roman(std::string(p.data(), size_t(p.size()))); }

// The earlier product's failures that end one item: the thrown types of its readers.
template <typename F> bool guarded(F &&work, QString &why)
{
    // why is written only on failure, which lets a caller test it for emptiness instead of the
    // result. A thrown type without a handler here passes through to the caller.
    try {
        work();
        return true;
    } catch (const data_corrupt &) {
        why = QStringLiteral("damaged data");
    } catch (const data_coercion_fail &) {
        why = QStringLiteral("a value of an unexpected type");
    } catch (const data_error &e) {
        why = QStringLiteral("data error %1").arg(e.code);
    } catch (const pascal_length_error &) {
        why = QStringLiteral("a text too long for its field");
    } catch (const pascal_out_of_range &) {
        why = QStringLiteral("a text position out of range");
    } catch (const Disk::exception &) {
        why = QStringLiteral("a path that cannot be used");
    } catch (int) {
        why = QStringLiteral("an internal error");
    } catch (const char *) {
        why = QStringLiteral("an internal error");
    }
    return false;
}

QString hostPath(const Disk::Directory &d)
{
    if (!d.Exists())
        return {};
    return QFile::decodeName(QByteArray::fromStdString(d.HostPath()));
}

// Builds the entry for one account record, or nothing when it has no POP user name. A non-zero
// acci makes a sub-account; otherwise a store folder called Personal Folders makes local folders,
// and the rest is the main account. listUsers gets two entries out of the same main record by
// passing two paths.
std::optional<KrImportEntry> mailEntry(const SAccountInfo &r, const QString &user, const QString &storePath)
{
    const QString pop = roman(r.paid);
    if (pop.isEmpty())
        return std::nullopt;
    KrImportEntry e;
    QString shortName;
    if (r.acci != 0) {
        e.kind = KrImportEntry::SubAccount;
        e.accountType = 102;
        shortName = roman(r.accn);
    } else if (QFileInfo(storePath).fileName().compare(QLatin1String("Personal Folders"), Qt::CaseInsensitive) == 0) {
        e.kind = KrImportEntry::PersonalFolders;
        e.accountType = 103;
        shortName = QStringLiteral("Personal Folders");
    } else {
        e.kind = KrImportEntry::MainAccount;
        e.accountType = 102;
        shortName = QStringLiteral("Main Account");
    }
    e.accountName = shortName;
    e.smtpUserName = pop;
    e.smtpServerAddress = roman(r.shos);
    e.smtpPort = r.sprt;
    e.smtpAuthentication = r.smus != 0;
    if (e.accountType == 103) {
        e.mailAccountName = QStringLiteral("%1 - %2").arg(user, QStringLiteral("Personal Folders"));
        // A slash in the user name would look like a further folder level once destinationFor puts
        // this name into a path. User A/B becomes "A%2fB - Personal Folders".
        e.mailAccountName.replace(QLatin1Char('/'), QStringLiteral("%2f"));
        e.serverAddress = QStringLiteral("Local Folders");
    } else {
        e.mailAccountName = user + QStringLiteral(" - ") + shortName;
        e.userName = pop;
        e.serverAddress = roman(r.phos);
        e.fullName = roman(r.mper.firs) + QLatin1Char(' ') + roman(r.mper.last);
        e.emailAddress = roman(r.mper.emai);
    }
    QString dir = storePath;
    if (r.acci > 0)
        dir += QStringLiteral("/KR SubAccounts/%1").arg(r.acci);
    // Without the first test, an empty storePath and acci 3 would give "/KR SubAccounts/3", a path
    // from the root of the disk. A missing folder leaves messageDirPath empty, and importMessages
    // then returns 0.
    if (!storePath.isEmpty() && QFileInfo(dir).isDir())
        e.messageDirPath = dir;
    return e;
}

// ---- contacts ----

QString vcardEscape(QString s)
{
    // Backslashes go first; later they would also double the ones added for commas, semicolons and
    // line ends. The text a,b\c becomes a\,b\\c.
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    s.replace(QLatin1Char(','), QStringLiteral("\\,"));
    s.replace(QLatin1Char(';'), QStringLiteral("\\;"));
    s.replace(QLatin1Char('\r'), QString());
    s.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return s;
}

// Takes the records of one address book into the contacts store. The caller sets userGroup and
// bookGroup before the first item and ends with flush; without it no membership is stored.
class ContactImport {
public:
    ContactImport(ContactsStore &store, QStringList &problems) : m_store(store), m_problems(problems)
    {
        // The vCard text without the uid is the key for finding equal people, so the uid is set
        // aside and cleared in a copy.
        for (ContactRecord p : m_store.people()) {
            const QString uid = p.uid;
            p.uid.clear();
            m_people.insert(ContactsStore::toVCard(p), uid);
        }
    }

    QString group(const QString &name)
    {
        ContactRecord g;
        if (m_store.findGroupNamed(name, &g))
            return g.uid;
        return m_store.addGroup(name);
    }

    // Memberships are gathered and written once per group at the end: adding them one by one would
    // rewrite a growing group file for every contact.
    void member(const QString &groupUid, const QString &uid)
    {
        // A list that contains itself leads back to its own group; the last test keeps that group
        // out of its own members.
        if (groupUid.isEmpty() || uid.isEmpty() || groupUid == uid)
            return;
        m_members[groupUid] << uid; // repeats are dropped when the group is written
    }

    void flush()
    {
        for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
            ContactRecord g;
            if (!m_store.record(it.key(), &g))
                continue;
            // Existing members keep their order and new ones follow once each: stored a, b and
            // gathered b, c, c give a, b, c. A group whose size has not changed is not written
            // again.
            const qsizetype before = g.memberUids.size();
            QSet<QString> present(g.memberUids.cbegin(), g.memberUids.cend());
            for (const QString &uid : it.value())
                if (!present.contains(uid)) {
                    present.insert(uid);
                    g.memberUids << uid;
                }
            if (g.memberUids.size() != before && m_store.save(g).isEmpty())
                m_problems << QStringLiteral("group %1: could not be saved").arg(g.formattedName);
        }
        m_members.clear();
    }

    // The person already in the store with the same content, or the new one saved.
    QString person(ContactRecord r)
    {
        const QByteArray key = ContactsStore::toVCard(r);
        auto it = m_people.constFind(key);
        if (it != m_people.cend())
            return *it;
        // A new person joins the map too, so an equal record met later in the run, for instance as
        // a list member, gets the same uid. A failed save is not remembered and returns an empty
        // uid.
        const QString uid = m_store.save(r);
        if (!uid.isEmpty())
            m_people.insert(key, uid);
        return uid;
    }

    void item(const KrAddressBookItem &c, const QString &g, int depth);

    QString userGroup, bookGroup;

private:
    ContactsStore &m_store;
    QStringList &m_problems;
    QHash<QByteArray, QString> m_people;
    QHash<QString, QStringList> m_members;
};

// Converts one record by its class: 0 and 1 become people, 5 becomes a group whose members are
// converted by recursion, and other classes are passed over. g is bookGroup for a record taken
// straight from the book and the list's own group for a list member.
void ContactImport::item(const KrAddressBookItem &c, const QString &g, int depth)
{
    // The attribute numbers mean different things in each class: 13 is the middle name in class 0,
    // an e-mail address in class 1 and the member list in class 5.
    auto v = [&](long attr, short n = 0) { return roman(c.GetValueAsString(attr, n)); };
    const long cls = c.GetObjectClass();
    if (cls == 0 || cls == 1) {
        ContactRecord r;
        QStringList lines;
        if (cls == 0) {
            r.firstName = v(12);
            r.lastName = v(14);
            const QString middle = v(13);
            QStringList name;
            for (const QString &s : {r.firstName, middle, r.lastName})
                if (!s.isEmpty())
                    name << s;
            r.formattedName = name.join(QLatin1Char(' '));
            if (!v(16).isEmpty())
                lines << QStringLiteral("TITLE:") + vcardEscape(v(16));
            // The semicolon is written even when one side is empty, so that a lone second part
            // stays in second place, as in "ORG:;Sales".
            if (!v(17).isEmpty() || !v(18).isEmpty())
                lines << QStringLiteral("ORG:") + vcardEscape(v(17)) + QLatin1Char(';') + vcardEscape(v(18));
            const QString preferred = v(21);
            QStringList others;
            for (short i = 0; i < c.CountValues(20); ++i) {
                const QString o = v(20, i);
                if (o.isEmpty())
                    break;
                others << o;
            }
            // The preferred address comes first with the pref mark, and others that differ from it
            // only in case are dropped: preferred ann with others Ann, lee gives ann, lee. Without
            // a preferred address the first of the others takes that place.
            if (!preferred.isEmpty()) {
                r.emails.append({preferred, QStringLiteral("pref")});
                for (const QString &o : others)
                    if (o.compare(preferred, Qt::CaseInsensitive) != 0)
                        r.emails.append({o, QString()});
            } else if (!others.isEmpty()) {
                r.emails.append({others.first(), QStringLiteral("pref")});
                for (const QString &o : others.mid(1))
                    if (o.compare(others.first(), Qt::CaseInsensitive) != 0)
                        r.emails.append({o, QString()});
            }
            const std::pair<long, const char *> phones[] = {{25, "work"}, {26, "home"}, {27, "fax"}, {28, "cell"}, {29, "pager"}};
            for (const auto &[attr, type] : phones)
                if (!v(attr).isEmpty())
                    lines << QStringLiteral("TEL;TYPE=%1:").arg(QLatin1String(type)) + vcardEscape(v(attr));
            bool address = false;
            for (long a = 30; a <= 35; ++a)
                address = address || !v(a).isEmpty();
            // vCard fixes the order of the parts: box, extension, street, town, region, postal
            // code, country. So attribute 31 goes before 30, and the extension stays empty.
            // Passing the six texts in one arg call keeps a "%1" inside an address from being
            // taken as a place marker.
            if (address)
                lines << QStringLiteral("ADR:%1;;%2;%3;%4;%5;%6")
                             .arg(vcardEscape(v(31)), vcardEscape(v(30)), vcardEscape(v(32)), vcardEscape(v(33)),
                                  vcardEscape(v(34)), vcardEscape(v(35)));
            const QString home = v(24);
            if (!home.isEmpty() && home.compare(QLatin1String("http://"), Qt::CaseInsensitive) != 0)
                lines << QStringLiteral("URL:") + vcardEscape(home);
            const QString birthday = v(36);
            // Text such as 19700231 has the right length but is no date, so it is left out.
            if (birthday.size() == 8 && QDate::fromString(birthday, QStringLiteral("yyyyMMdd")).isValid())
                lines << QStringLiteral("BDAY:") + birthday;
        } else {
            r.firstName = v(12);
            r.formattedName = r.firstName;
            if (!v(15).isEmpty() || !v(16).isEmpty())
                lines << QStringLiteral("ORG:") + vcardEscape(v(15)) + QLatin1Char(';') + vcardEscape(v(16));
            if (!v(13).isEmpty())
                r.emails.append({v(13), QString()});
            if (!v(17).isEmpty())
                lines << QStringLiteral("URL:") + vcardEscape(v(17));
        }
        if (!v(11).isEmpty())
            lines << QStringLiteral("NOTE:") + vcardEscape(v(11));
        r.otherLines = lines;
        // The fallback name is set before person builds its key, so equal nameless records lead to
        // the same person.
        if (r.formattedName.isEmpty())
            r.formattedName = r.emails.isEmpty() ? QStringLiteral("(no name)") : r.emails.first().address;
        const QString uid = person(r);
        if (uid.isEmpty()) {
            m_problems << QStringLiteral("contact %1: could not be saved").arg(r.formattedName);
            return;
        }
        // A class 0 person joins the book's group even when met as a list member, and the list's
        // group as well. A class 1 record joins only a list's group, so one taken straight from
        // the book gets no group here.
        if (cls == 0) {
            member(bookGroup, uid);
            if (!g.isEmpty() && g != bookGroup)
                member(g, uid);
        } else if (!g.isEmpty() && g != bookGroup) {
            member(g, uid);
        }
        return;
    }
    if (cls != 5)
        return;
    // A list can name itself or another list naming it: the nesting is bounded.
    if (depth > 8)
        return;
    ContactRecord bg;
    const QString base = m_store.record(bookGroup, &bg) ? bg.formattedName : userGroup;
    // Lists are named after their book, as in "Kerrowpost Imports - Ann - Address Book: Home -
    // Friends". Lists of the same name in one book therefore share a group.
    const QString listUid = group(base + QStringLiteral(" - ") + v(12));
    member(userGroup, listUid);
    member(bookGroup, listUid);
    if (g != userGroup)
        member(g, listUid);
    for (short i = 0; i < c.CountValues(13); ++i) {
        QString why;
        // Each member is guarded by itself, so a damaged one does not cost the rest of the list.
        // Members are looked up by id through AddressBookDB::gDB, so the database must still be
        // open here.
        guarded(
            [&] {
                KRDB::Recipient recipient;
                c.GetValueAsData(13, i) >>= recipient;
                const KrAddressBookItem memberItem(long(recipient.itemID));
                item(memberItem, listUid, depth + 1);
            },
            why);
        if (!why.isEmpty())
            m_problems << QStringLiteral("a member of list %1: %2").arg(v(12), why);
    }
}

} // namespace

KerrowpostImportDriver::KerrowpostImportDriver(const QString &home) : m_home(home)
{
    m_valid = Disk::VolumeTable::instance().mount(kVolume, QFile::encodeName(home).toStdString(), true) != 0;
    if (m_valid) {
        Disk::StandardFolders folders;
        folders.volume = kVolume;
        Disk::VolumeTable::instance().setStandardFolders(folders);
    }
}

// listUsers leaves a user active and the preferences open, so both are released here.
KerrowpostImportDriver::~KerrowpostImportDriver()
{
    KrNewPreferences::ClosePreferences();
    KrPrefStorageUtils::ClearActiveUser();
}

QList<KrImportUser> KerrowpostImportDriver::listUsers()
{
    QList<KrImportUser> users;
    if (!m_valid)
        return users;
    std::vector<KrFolderLookup> list;
    QString why;
    if (!guarded([&] { list = KrFolderLookup::GetUserList(); }, why)) {
        m_problems << QStringLiteral("the user list: ") + why;
        return users;
    }
    for (const KrFolderLookup &u : list) {
        KrImportUser info;
        info.userName = roman(u.Name());
        // The empty test must come first, because front() needs a character. Names that begin with
        // a dot are not taken as users.
        if (info.userName.isEmpty() || u.Name().front() == '.')
            continue;
        const bool ok = guarded(
            [&] {
                // The user is made active before the preferences are opened, as OpenPreferences is
                // not told whose to open. If that fails to take, the return leaves no entries, and
                // the user is dropped below without a problem being noted.
                KrPrefStorageUtils::SetActiveUser(u);
                if (KrPrefStorageUtils::GetActiveUser().Name().empty())
                    return;
                KrNewPreferences::OpenPreferences();
                const SAccountsNetworkerPrefs accounts = KrNewPreferences::gInstance->GetAccountsNetworkerPrefs();
                const QString store = hostPath(u.UserMessagesDir());
                const QString contacts = hostPath(u.UserContactsDir());
                KrContactPreferences contactPrefs;
                contactPrefs.Initialize();
                for (const SAddressBook &b : contactPrefs.GetAddressBooks()) {
                    KrImportEntry e;
                    e.kind = KrImportEntry::AddressBook;
                    e.accountName = QStringLiteral("Address Book: ") + roman(b.name);
                    // The stored id has its four bytes in the opposite order: 0x01000000 is read
                    // as 1. importContacts filters the book by this value.
                    e.addressbookID = qint32(__builtin_bswap32(uint32_t(b.data)));
                    e.contactsPath = contacts;
                    info.entries << e;
                }
                if (!store.isEmpty() && accounts.macc.acci == 0) {
                    // The local folders lie beside the message store, so only that part of the
                    // path is exchanged. mailEntry recognises the kind by the last path component,
                    // but only for acci 0, hence the test above.
                    QString personal = store;
                    personal.replace(QStringLiteral("Message Store"), QStringLiteral("Personal Folders"));
                    if (QFileInfo(personal).isDir())
                        if (auto e = mailEntry(accounts.macc, info.userName, personal))
                            info.entries << *e;
                }
                if (auto e = mailEntry(accounts.macc, info.userName, store))
                    info.entries << *e;
                for (const SAccountInfo &other : accounts.oacc)
                    if (auto e = mailEntry(other, info.userName, store))
                        info.entries << *e;
            },
            why);
        if (!ok) {
            // The file a damaged preference came from, so that the user knows what to look at.
            QString file;
            if (const auto target = KrPrefStorageUtils::LastLoadedTarget())
                guarded([&] { file = QFile::decodeName(QByteArray::fromStdString(KrPrefStorageUtils::GetPrefFile(*target).HostPath())); },
                        why);
            m_problems << (file.isEmpty() ? QStringLiteral("user %1: %2").arg(info.userName, why)
                                          : QStringLiteral("user %1 (%2): %3").arg(info.userName, file, why));
            TBVLog("Kerrowpost import: user %s left out: %s", qPrintable(info.userName), qPrintable(why));
            continue;
        }
        if (!info.entries.isEmpty())
            users << info;
    }
    return users;
}

QString KerrowpostImportDriver::destinationFor(const KrImportEntry &entry)
{
    if (entry.accountType == 103)
        return QLatin1String(kTopFolder) + QLatin1Char('/') + KRPExport::segment(entry.mailAccountName);
    return QString();
}

int KerrowpostImportDriver::importMessages(const KrImportEntry &entry, KRPExportTarget &target,
                                           const QString &statusFolder, std::function<void(const QString &)> status)
{
    if (entry.kind == KrImportEntry::AddressBook || entry.messageDirPath.isEmpty())
        return 0;
    // The exporter lives outside the guarded call, so its problems and its count can still be
    // taken when the run breaks off.
    KRPExport exporter;
    exporter.setTarget(&target);
    exporter.setStatusFolder(statusFolder);
    exporter.setStatusHandler(std::move(status));
    QString why;
    if (!guarded([&] { exporter.run(entry.messageDirPath, destinationFor(entry)); }, why))
        m_problems << entry.messageDirPath + QStringLiteral(": ") + why;
    m_problems << exporter.problems();
    return exporter.converted();
}

int KerrowpostImportDriver::importContacts(const QString &userName, const KrImportEntry &entry, ContactsStore &store,
                                           std::function<void(const QString &)> status)
{
    if (entry.kind != KrImportEntry::AddressBook || entry.contactsPath.isEmpty() || userName.isEmpty())
        return 0;
    // The path must lie under m_home, whose length is cut off the front. Home /mac and path
    // /mac/Documents/Ann leave /Documents/Ann, and the colon path becomes "Kerrowpost
    // Home:Documents:Ann" if toClassicName keeps the names.
    const std::string rel = QFile::encodeName(entry.contactsPath.mid(m_home.size())).toStdString();
    int handled = 0;
    QString why;
    const bool ok = guarded(
        [&] {
            // The contacts folder as a colon path on the home volume.
            std::string colon = kVolume;
            for (const QString &part : QString::fromStdString(rel).split(QLatin1Char('/'), Qt::SkipEmptyParts))
                colon += ":" + Disk::host::toClassicName(part.toStdString());
            // The braces matter: with round brackets this line would declare a function taking a
            // parameter named colon.
            AddressBookDB db{Disk::Directory(colon)};
            db.Open();
            if (!db.IsOpen())
                return;
            std::unique_ptr<AddressBookSelection> selection(db.GetNewSelection());
            selection->SuspendNotifications();
            selection->SetAddressBookFilter({long(entry.addressbookID)});
            const long count = selection->Count();
            // The people already in the store are read once, here. Both groups are found or made
            // before the loop because item links records to them, and the book's group goes inside
            // the user's.
            ContactImport import(store, m_problems);
            import.userGroup = import.group(QStringLiteral("Kerrowpost Imports - ") + userName);
            import.bookGroup = import.group(QStringLiteral("Kerrowpost Imports - %1 - %2").arg(userName, entry.accountName));
            import.member(import.userGroup, import.bookGroup);
            for (long i = 0; i < count; ++i) {
                if (status)
                    status(QStringLiteral("Importing Kerrowpost address %1 of %2 for user \"%3\"").arg(i + 1).arg(count).arg(userName));
                QString itemWhy;
                // A record that throws becomes a problem and the loop goes on. handled counts the
                // records that came through, and a list counts as one whatever happens to its
                // members.
                const bool itemOk = guarded(
                    [&] {
                        const Data record = selection->GetObjectByIndex(i);
                        if (record.empty())
                            throw data_corrupt();
                        import.item(KrAddressBookItem(record), import.bookGroup, 0);
                    },
                    itemWhy);
                if (itemOk)
                    ++handled;
                else
                    m_problems << QStringLiteral("contact %1 of %2: %3").arg(i + 1).arg(entry.accountName, itemWhy);
            }
            import.flush();
            // The selection came from db, so it is given up before db is closed.
            selection.reset();
            db.Close();
        },
        why);
    if (!ok)
        m_problems << entry.accountName + QStringLiteral(": ") + why;
    return handled;
}

} // namespace tbv
