/*
 * Turns contact settings into records and keeps each kind as one named group in preference
 * storage, read and written through load and save. Each record lists its fields once, and the
 * KR_FIELDS macros build both writing and reading from that list. Initialize fills the cached
 * address books and directory servers, and must run before ids are handed out, since the id
 * counter is shared static state that it loads. The window, filter, sort and field settings are
 * not cached: their getters read storage on each call. GetStorageName uses both cached lists to
 * describe where a contact is kept.
 */
#include "importers/kerrowpost/KrContactPreferences.h"

#include "importers/kerrowpost/KrAddressBookItem.h"
#include "importers/kerrowpost/KrInfoRecords.h"
#include "importers/kerrowpost/KrNewPreferences.h"
#include "importers/kerrowpost/KrPrefStorageUtils.h"
#include "importers/kerrowpost/StringUtils.h"

using krrec::get;
using krrec::has;
using krrec::put;

namespace {
const char kPrefs[] = "Mail Importers/Kerrowpost Importer/KRCContacts/KrContactPreferences";
const char kData[] = "Mail Importers/Kerrowpost Importer/KRCContacts/KrContactsData";
} // namespace

// The texts with {1} take a book or server name in GetStorageName. The ones ending in Pref are
// group names under which load and save find an item, so changing one would lose sight of what is
// already stored.
const rtext rtext_LocalAddressBook_x1({kPrefs, 1, false, "Address Book: {1}"});
const rtext rtext_RemoteAddressBook_x1({kPrefs, 2, false, "Remote: {1}"});
const rtext rtext_DirectoryServer_x1({kPrefs, 3, false, "Directory: {1}"});
const rtext rtext_AddressBookPref({kPrefs, 4, true, "Address Books"});
const rtext rtext_DirectoryServersPref({kPrefs, 5, true, "Directory Servers"});
const rtext rtext_DataIDPref({kPrefs, 6, true, "Free Data ID"});
const rtext rtext_FieldSetPref({kPrefs, 7, true, "View Fields"});
const rtext rtext_SortOrderPref({kPrefs, 8, true, "Sort Order"});
const rtext rtext_EnabledItemsPref({kPrefs, 9, true, "Enabled Items"});
const rtext rtext_WindowPref({kPrefs, 10, true, "Window Dimension"});
const rtext rtext_FilterViewPref({kPrefs, 11, true, "Filter View"});
const rtext rtext_WinOptionsPref({kPrefs, 12, true, "Window Options"});
const rtext rtext_DefaultAddressBookName({kData, 1, false, "Main Address Book"});

KrContactPreferences *KrContactPreferences::gContactPrefs = nullptr;
int32_t KrContactPreferences::gNextAvailableDataId = 0;

namespace {

pascal_string<255> group(const rtext &name) { return pascal_string<255>(name.c_str()); }
Data load(const rtext &name) { return KrPrefStorageUtils::Load(0, group(name)); }
void save(const rtext &name, const Data &item) { KrPrefStorageUtils::Save(0, group(name), item); }

} // namespace

// ---- records ----

KR_FIELDS(SAddressBook)
{
    // Keys must be exactly four characters, because the visitor takes a char[5] with its
    // terminator. Short ones such as "acc " are padded with a space, and without it the call would
    // not compile.
    visit("dtyp", self.dtyp);
    visit("name", self.name);
    visit("tabc", self.tabc);
    visit("data", self.data);
    visit("doma", self.doma);
    visit("adr6", self.adr6);
    visit("adr5", self.adr5);
    visit("adr4", self.adr4);
    visit("impT", self.impT);
    visit("host", self.host);
    visit("oprt", self.oprt);
    visit("port", self.port);
    visit("fetc", self.fetc);
    visit("uaut", self.uaut);
    visit("udau", self.udau);
    visit("acc ", self.acc);
    visit("pwd ", self.pwd);
}
KR_READ_FIELDS(SAddressBook)

Data SAddressBook::ExternalizeVec(std::vector<SAddressBook> &list) { return untype(list); }

std::vector<SAddressBook> SAddressBook::InternalizeVec(Data list)
{
    std::vector<SAddressBook> out;
    list >>= out;
    return out;
}

// Takes an id from the shared counter, which also stores the advanced counter, so the counter must
// be loaded first. On first use the counter is 1: the book gets data 1 and 2 is stored as the next
// free id.
std::vector<SAddressBook> SAddressBook::CreateDefaults()
{
    SAddressBook b;
    b.dtyp = 1;
    b.name = rtext_DefaultAddressBookName.c_str();
    b.tabc = true;
    b.data = int32_t(KrContactPreferences::GetNextAvailableDataID());
    return {b};
}

// The data id is left out, so two books with equal settings but different ids compare equal.
bool SAddressBook::operator==(const SAddressBook &o) const
{
    return dtyp == o.dtyp && name.compare(o.name) == 0 && tabc == o.tabc && doma == o.doma && adr6 == o.adr6
        && adr5 == o.adr5 && adr4 == o.adr4 && impT == o.impT && host.compare(o.host) == 0 && oprt == o.oprt
        && port == o.port && fetc.compare(o.fetc) == 0 && uaut == o.uaut && udau == o.udau && acc.compare(o.acc) == 0
        && pwd.compare(o.pwd) == 0;
}

KR_FIELDS(KrIcon)
{
    visit("them", self.them);
    visit("icid", self.icid);
}
KR_READ_FIELDS(KrIcon)

namespace {
unsigned long numbered(const char (&base)[5], int i)
{
    return krCode(base) + unsigned(i); // "atr1".."atr5": the last character counts up
}
} // namespace

KR_FIELDS(SSearchQuery)
{
    visit("oc  ", self.oc);
    visit("many", self.many);
    visit("nums", self.nums);
    // The five rows become fifteen numbered members: i = 0 gives atr1, mat1 and val1, and i = 4
    // gives atr5, mat5 and val5. The keys must stay within one digit, as only the last character
    // is counted up.
    for (int i = 0; i < 5; ++i) {
        visit(numbered("atr1", i), self.atr[i]);
        visit(numbered("mat1", i), self.mat[i]);
        visit(numbered("val1", i), self.val[i]);
    }
}
KR_READ_FIELDS(SSearchQuery)

// The icon is read when a record has one, and never written.
KR_FIELDS(SDirectoryServer)
{
    visit("dtyp", self.dtyp);
    visit("name", self.name);
    visit("ptcl", self.ptcl);
    visit("host", self.host);
    visit("ove?", self.ove);
    visit("port", self.port);
    visit("esch", self.esch);
    visit("maxh", self.maxh);
    visit("time", self.time);
    visit("root", self.root);
    visit("aut?", self.aut);
    visit("defa", self.defa);
    visit("acco", self.acco);
    visit("pass", self.pass);
    visit("data", self.data);
    visit("lqry", self.lqry);
}

// Written by hand because the icon is not in the field list: the list is read first, then the icon
// on its own.
void SDirectoryServer::Internalize(Data r)
{
    krrec::readFields(r, KR_LIST(SDirectoryServer));
    // Reset first, so an object that is read into twice doesn't keep the icon of the earlier
    // record.
    icon = KrIcon();
    if (has(r, krCode("icon")))
        get(r, krCode("icon"), icon);
}

Data SDirectoryServer::ExternalizeVec(std::vector<SDirectoryServer> &list) { return untype(list); }

std::vector<SDirectoryServer> SDirectoryServer::InternalizeVec(Data list)
{
    std::vector<SDirectoryServer> out;
    list >>= out;
    return out;
}

// The icon, the data id and the saved query lqry are not compared, so servers that differ only in
// these count as equal.
bool SDirectoryServer::operator==(const SDirectoryServer &o) const
{
    return dtyp == o.dtyp && name.compare(o.name) == 0 && host.compare(o.host) == 0 && ptcl == o.ptcl && ove == o.ove
        && port == o.port && esch == o.esch && maxh == o.maxh && time == o.time && root.compare(o.root) == 0
        && aut == o.aut && defa == o.defa && acco.compare(o.acco) == 0 && pass.compare(o.pass) == 0;
}

KR_FIELDS(SWindowSettings)
{
    // These keys are the field names padded or cut to four characters, so "widt" and "heig" must
    // keep that spelling to match stored records.
    visit("top ", self.top);
    visit("left", self.left);
    visit("widt", self.width);
    visit("heig", self.height);
}
KR_READ_FIELDS(SWindowSettings)

KR_FIELDS(SFilterViewSettings)
{
    visit("oc  ", self.oc);
    visit("catg", self.catg);
    visit("filt", self.filt);
}
KR_READ_FIELDS(SFilterViewSettings)

// ---- KrContactPreferences ----

KrContactPreferences::KrContactPreferences() { gContactPrefs = this; }

// Clears the shared pointer only if it still points here. When a newer object has replaced this
// one, destroying the older must not unset it.
KrContactPreferences::~KrContactPreferences()
{
    if (gContactPrefs == this)
        gContactPrefs = nullptr;
}

// Each of the first three groups is either read or, when absent, given a first value that is saved
// at once. The counter comes before the address books because CreateDefaults draws an id from it.
void KrContactPreferences::Initialize()
{
    const Data freeId = load(rtext_DataIDPref);
    if (!freeId.empty()) {
        freeId >>= gNextAvailableDataId;
    } else {
        // Ids start at 1 on first use. The value is saved before the address books are handled,
        // which may advance it again.
        gNextAvailableDataId = 1;
        save(rtext_DataIDPref, untype(gNextAvailableDataId));
    }
    const Data books = load(rtext_AddressBookPref);
    if (!books.empty()) {
        mAddressBooks = SAddressBook::InternalizeVec(books);
    } else {
        mAddressBooks = SAddressBook::CreateDefaults();
        save(rtext_AddressBookPref, SAddressBook::ExternalizeVec(mAddressBooks));
    }
    const Data servers = load(rtext_DirectoryServersPref);
    if (!servers.empty()) {
        mServers = SDirectoryServer::InternalizeVec(servers);
    } else {
        mServers.clear();
        save(rtext_DirectoryServersPref, SDirectoryServer::ExternalizeVec(mServers));
    }
    // The loaded items are dropped, since the getters read these groups again when asked. Nothing
    // is caught here, so an exception from one of these loads leaves Initialize.
    for (const rtext *g : {&rtext_FieldSetPref, &rtext_SortOrderPref, &rtext_EnabledItemsPref, &rtext_WindowPref,
                           &rtext_FilterViewPref, &rtext_WinOptionsPref})
        load(*g);
}

// Replaces the cached list and saves it whole, so the caller passes all books and not just the
// changed one.
void KrContactPreferences::SetAddressBooks(std::vector<SAddressBook> &books)
{
    mAddressBooks = books;
    save(rtext_AddressBookPref, SAddressBook::ExternalizeVec(mAddressBooks));
}

void KrContactPreferences::SetDirectoryServers(std::vector<SDirectoryServer> &servers)
{
    mServers = servers;
    save(rtext_DirectoryServersPref, SDirectoryServer::ExternalizeVec(mServers));
}

// Returns the current counter and stores the next one before returning, so a later run that loads
// it doesn't hand out the same id. With the counter at 7 the caller gets 7 and 8 is saved.
long KrContactPreferences::GetNextAvailableDataID()
{
    const long id = gNextAvailableDataId++;
    save(rtext_DataIDPref, untype(gNextAvailableDataId));
    return id;
}

// Returns false and leaves settings untouched when no window group is stored, so the caller's own
// starting values survive.
bool KrContactPreferences::GetContactWinSettings(SWindowSettings &settings)
{
    const Data item = load(rtext_WindowPref);
    if (item.empty())
        return false;
    item >>= settings;
    return true;
}

void KrContactPreferences::SetContactWinSettings(SWindowSettings &settings) { save(rtext_WindowPref, untype(settings)); }

// Without a stored group the result has oc set to -20, which differs from the struct's own default
// of 0, while catg is 0 and filt is empty.
SFilterViewSettings KrContactPreferences::GetFilterViewSettings()
{
    SFilterViewSettings s;
    const Data item = load(rtext_FilterViewPref);
    if (!item.empty())
        item >>= s;
    else
        s.oc = -20;
    return s;
}

void KrContactPreferences::SetFilterViewSettings(SFilterViewSettings &settings)
{
    save(rtext_FilterViewPref, untype(settings));
}

// Gives 0 when no order has been stored.
short KrContactPreferences::GetSortOrder()
{
    short order = 0;
    const Data item = load(rtext_SortOrderPref);
    if (!item.empty())
        item >>= order;
    return order;
}

void KrContactPreferences::SetSortOrder(short order) { save(rtext_SortOrderPref, untype(order)); }

// Reads the single member "open" from the group's record. A missing group means closed.
bool KrContactPreferences::IsContactWinOpen()
{
    const Data item = load(rtext_WinOptionsPref);
    bool open = false;
    if (!item.empty())
        item.member(krCode("open")) >>= open;
    return open;
}

// Builds a fresh record holding only "open", so a further window option would have to be put in
// here as well or it would not be saved.
void KrContactPreferences::SetContactWinOpen(bool open)
{
    Data r = DataRec(krCode("reco"));
    put(r, krCode("open"), open);
    save(rtext_WinOptionsPref, r);
}

std::vector<long> KrContactPreferences::GetEnabledTableDataId()
{
    std::vector<long> ids;
    load(rtext_EnabledItemsPref) >>= ids;
    return ids;
}

void KrContactPreferences::SetEnabledTableDataId(std::vector<long> ids) { save(rtext_EnabledItemsPref, untype(ids)); }

std::vector<long> KrContactPreferences::GetFieldSettings()
{
    std::vector<long> fields;
    load(rtext_FieldSetPref) >>= fields;
    return fields;
}

void KrContactPreferences::SetFieldSettings(std::vector<long> &fields) { save(rtext_FieldSetPref, untype(fields)); }

// Builds a readable place name from the item's address book id, which must come from a non-null
// item. Books are searched first, then directory servers, and no match gives an empty string. A
// book "Home" of dtyp 1 with the categories "Family" and "Work" gives "Address Book: Home (Family,
// Work)".
pascal_string<255> KrContactPreferences::GetStorageName(const KrAddressBookItem *item)
{
    const long book = item->GetAddressBook();
    for (const SAddressBook &b : mAddressBooks) {
        // Books of dtyp 4 are passed over even when the id matches, so the search goes on to later
        // books and the servers.
        if (b.dtyp == 4 || b.data != book)
            continue;
        const std::string name(b.name.data(), size_t(b.name.size()));
        // Only dtyp 1 and 2 have a prefix text. Another type starts empty and shows just its
        // categories.
        std::string text = b.dtyp == 1 ? rtext_LocalAddressBook_x1.str(name)
            : b.dtyp == 2              ? rtext_RemoteAddressBook_x1.str(name)
                                       : std::string();
        bool any = false;
        // Walks the values of property 1000 by index and stops at the first empty one, so values
        // after a gap are not seen.
        for (short i = 0;; ++i) {
            const std::string value = item->GetValueAsString(1000, i);
            if (value.empty())
                break;
            if (!any)
                text += " (";
            any = true;
            // A value that is not an integer becomes id 0 instead of being passed to StrToInt.
            const long id = IsInteger(value) ? StrToInt(value) : 0;
            // Category names come from the other preferences object, which may not be open. The
            // shared instance is used only after this check.
            if (KrNewPreferences::IsOpen())
                for (const SCategoryInfo &c : KrNewPreferences::gInstance->GetCategoriesClientPrefs().cate)
                    if (c.caid == id)
                        text += std::string(c.cinf.data(), size_t(c.cinf.size()));
            text += ", ";
        }
        if (any) {
            // Each value added ", " after itself, so the last two characters are a separator to
            // drop before the parenthesis closes. This is done only if there was at least one
            // value.
            text.resize(text.size() - 2);
            text += ")";
        }
        // Keeps the text below the 255 bytes a pascal_string<255> can hold. The cut counts bytes
        // and comes after the closing parenthesis is added.
        if (text.size() > 250)
            text.resize(250);
        return pascal_string<255>(text);
    }
    // Reached only when no address book matched, so a book wins over a server with the same id.
    for (const SDirectoryServer &s : mServers)
        if (s.dtyp == 3 && s.data == book)
            return pascal_string<255>(rtext_DirectoryServer_x1.str(std::string(s.name.data(), size_t(s.name.size()))));
    return {};
}

void KrContactPreferences::Backup() { KrPrefStorageUtils::Backup(0); }
void KrContactPreferences::Restore() { KrPrefStorageUtils::Restore(0); }

// Tries every group and drops the settings that can't be loaded. The first three loads stand
// outside the try block: an exception from the ids, books or servers goes to the caller, and
// nothing has been removed by then.
void KrContactPreferences::Rebuild()
{
    load(rtext_DataIDPref);
    load(rtext_AddressBookPref);
    load(rtext_DirectoryServersPref);
    for (const rtext *g : {&rtext_FieldSetPref, &rtext_SortOrderPref, &rtext_EnabledItemsPref, &rtext_WindowPref,
                           &rtext_FilterViewPref, &rtext_WinOptionsPref}) {
        // Losing one of these groups costs only window, sort, filter or field settings. Each is
        // tried on its own, so one bad group doesn't stop the check of the rest.
        try {
            load(*g);
        } catch (...) {
            KrPrefStorageUtils::Remove(0, group(*g));
        }
    }
}
