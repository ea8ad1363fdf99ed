/*
 * Reads and edits one contact record held in memory as nested Data. Readers go through values() to
 * the list of an attribute and pick one value from it; what a number holds depends on the class,
 * so GetName and GetEmail choose by GetObjectClass. AddValue and DeleteValue rebuild the touched
 * branch and mark the item dirty. Changes reach the database through Save, Move or Delete, which
 * do no database work while AddressBookDB::gDB is null.
 */
#include "importers/kerrowpost/KrAddressBookItem.h"

#include "importers/kerrowpost/AddressBookDB.h"
#include "importers/kerrowpost/KrSchemaConverter.h"
#include "importers/kerrowpost/StringUtils.h"

namespace {

long longOf(const Data &item)
{
    long v = 0;
    item >>= v;
    return v;
}

// True for a first byte from 0x40 to 0x7F: the 0x40 bit set and the 0x80 bit clear. The empty test
// must come first, since otherwise there is no byte to look at.
bool isList(const Data &d) { return !d.empty() && (d.data()[0] & 0x40) && !(d.data()[0] & 0x80); }

} // namespace

// The bool parameter carries nothing; it only sets this constructor apart from the one that takes
// an object id, which is a long too.
KrAddressBookItem::KrAddressBookItem(long objectClass, bool) : mNew(true), mDirty(true), mClass(objectClass)
{
    mRecord = DataRec(krCode("reco"));
    mRecord.member(krCode("XXX2")) <<= int32_t(objectClass);
    mRecord.member(krCode("XXX9")) <<= false;
}

KrAddressBookItem::KrAddressBookItem(long objectId)
{
    // Without a database or a stored record, a bare "reco" takes the record's place. mNew stays
    // false, so Save would update and not add.
    if (AddressBookDB::gDB)
        mRecord = AddressBookDB::gDB->GetObject(objectId);
    if (mRecord.empty())
        mRecord = DataRec(krCode("reco"));
    mClass = longOf(Data(mRecord.member(krCode("XXX2"))));
}

KrAddressBookItem::KrAddressBookItem(const Data &record) : mRecord(record)
{
    mClass = longOf(Data(mRecord.member(krCode("XXX2"))));
}

long KrAddressBookItem::GetObjectID() const
{
    // A new item has no id yet. In the import driver, guarded catches the thrown int.
    if (mNew)
        throw -1;
    return longOf(Data(mRecord.member(krCode("XXX1"))));
}

long KrAddressBookItem::GetObjectClass() const { return longOf(Data(mRecord.member(krCode("XXX2")))); }

long KrAddressBookItem::GetAddressBook() const
{
    const Data book(mRecord.member(krCode("XXX3")));
    return book.empty() ? -1 : longOf(book);
}

bool KrAddressBookItem::IsLocked() const
{
    bool locked = false;
    mRecord.member(krCode("XXX9")) >>= locked;
    return locked;
}

// Goes from the record to the attribute to its value list. The result need not be a list, so
// callers check it with isList.
Data KrAddressBookItem::values(long attr) const
{
    return Data(Data(Data(mRecord.member(krCode("XXX4"))).member((unsigned long)attr)).member(krCode("XXX8")));
}

short KrAddressBookItem::CountValues(long attr) const
{
    const Data v = values(attr);
    return isList(v) ? short(v.count()) : 0;
}

Data KrAddressBookItem::GetValueAsData(long attr, short n) const
{
    const Data v = values(attr);
    if (!isList(v) || n < 0 || (unsigned long)n >= v.count())
        return Data();
    return Data(v[(unsigned long)n]);
}

std::string KrAddressBookItem::GetValueAsString(long attr, short n) const
{
    std::string s;
    GetValueAsData(attr, n) >>= s;
    return s;
}

pascal_string<255> KrAddressBookItem::GetValue(long attr, short n) const
{
    // Cut first, because a Pascal string's length byte counts to 255 at most.
    return pascal_string<255>(GetValueAsString(attr, n).substr(0, 255));
}

long KrAddressBookItem::GetValueSize(long attr, short n) const { return long(GetValueAsData(attr, n).Size()); }

std::vector<long> KrAddressBookItem::GetExistingAttributes() const
{
    std::vector<long> out;
    const Data attrs(mRecord.member(krCode("XXX4")));
    for (unsigned long i = 0; i < attrs.count(); ++i) {
        // Attributes are keyed by number, so the member keys are the ids. Key 0 is skipped, so
        // attribute 0, which GetDistinguishedName reads, is not listed.
        const long id = long(int32_t(attrs.member_hash(i)));
        if (id != 0)
            out.push_back(id);
    }
    return out;
}

std::string KrAddressBookItem::GetName() const
{
    const long c = GetObjectClass();
    if (c == 0) {
        const std::string first = GetValueAsString(12, 0), last = GetValueAsString(14, 0);
        if (!first.empty() && !last.empty())
            return first + " " + last;
        return first.empty() ? last : first;
    }
    if (c >= 1 && c <= 5)
        return GetValueAsString(12, 0);
    return {};
}

// Class 0 looks only at the preferred address in 21. One that is stored just in 20 shows up here
// after FixEmails has moved it.
std::string KrAddressBookItem::GetEmail() const
{
    switch (GetObjectClass()) {
    case 0: return GetValueAsString(21, 0);
    case 1: return GetValueAsString(13, 0);
    case 2: return GetValueAsString(21, 0);
    case 3: return GetValueAsString(14, 0);
    case 4: return GetValueAsString(22, 0);
    default: return {};
    }
}

std::string KrAddressBookItem::GetEmailAddress() const
{
    const std::string name = GetName(), email = GetEmail();
    if (name.empty())
        return email;
    return email.empty() ? name : name + " <" + email + ">";
}

std::string KrAddressBookItem::GetDistinguishedName() const
{
    if (CountValues(0) == 0)
        return "oid=krp2." + IntToStr(longOf(Data(mRecord.member(krCode("XXX1")))), 0);
    return GetValueAsString(0, 0);
}

long KrAddressBookItem::GetValueType(long attr) const
{
    return KrSchemaConverter::GetValueType(GetObjectClass(), attr);
}

pascal_string<255> KrAddressBookItem::GetAttrName(long attr) const
{
    return KrSchemaConverter::gConverter ? KrSchemaConverter::gConverter->GetGuiName(GetObjectClass(), attr)
                                         : pascal_string<255>();
}

void KrAddressBookItem::AddValue(long attr, Data value)
{
    // Each level is copied out, changed and stored back, so no reference outlives its container.
    Data attrs(mRecord.member(krCode("XXX4")));
    if (attrs.empty())
        attrs = DataRec(krCode("reco"));
    Data a(attrs.member((unsigned long)attr));
    if (a.empty()) {
        // These settings are made only when the attribute has no record yet. The low two bits of f
        // become the index setting and the next three the sort flags: f = 0x16 gives index 2 and
        // sort flags 0x1 + 0x4 = 5. Zero settings are not stored.
        const long f = KrSchemaConverter::GetIndexOption(GetObjectClass(), attr);
        a = DataRec(krCode("reco"));
        long index = 0;
        if ((f & 0x1) && (f & 0x2))
            index = 3;
        else if (f & 0x1)
            index = 1;
        else if (f & 0x2)
            index = 2;
        if (index)
            a.member(krCode("XXX5")) <<= int32_t(index);
        const long sortFlags = ((f & 0x4) ? 0x1 : 0) + ((f & 0x8) ? 0x2 : 0) + ((f & 0x10) ? 0x4 : 0);
        if (sortFlags)
            a.member(krCode("XXX6")) <<= int32_t(sortFlags);
        a.member(krCode("XX10")) <<= int32_t(KrSchemaConverter::GetFieldSet(GetObjectClass(), attr));
    }
    Data list(a.member(krCode("XXX8")));
    if (!isList(list))
        list = DataList(krCode("list"));
    list.append(value);
    // Stored back from the inside out; leaving out a level would lose the new value.
    a.member(krCode("XXX8")) = list;
    attrs.member((unsigned long)attr) = a;
    mRecord.member(krCode("XXX4")) = attrs;
    mDirty = true;
}

void KrAddressBookItem::AddValue(long attr, pascal_string<255> &value)
{
    AddValue(attr, Data(externalize_cast<krCode("TEXT")>(value.data(), (unsigned long)value.size())));
}

void KrAddressBookItem::AddValue(long attr, std::string &value)
{
    AddValue(attr, Data(externalize_cast<krCode("TEXT")>(value.data(), (unsigned long)value.size())));
}

void KrAddressBookItem::AddValue(long attr, void *bytes, long length)
{
    AddValue(attr, Data(externalize_cast<krCode("TEXT")>(bytes, (unsigned long)length)));
}

void KrAddressBookItem::DeleteValue(long attr, short n)
{
    Data attrs(mRecord.member(krCode("XXX4")));
    if (attrs.empty())
        return;
    // -1 removes all values along with the index and sort settings; another index removes just
    // that value. An index outside the list changes nothing and leaves mDirty as it was.
    if (n == -1) {
        attrs.member((unsigned long)attr) = DataRec(krCode("reco"));
    } else {
        Data a(attrs.member((unsigned long)attr));
        Data list(a.member(krCode("XXX8")));
        if (!isList(list) || n < 0 || (unsigned long)n >= list.count())
            return;
        list.erase((unsigned long)n);
        a.member(krCode("XXX8")) = list;
        attrs.member((unsigned long)attr) = a;
    }
    mRecord.member(krCode("XXX4")) = attrs;
    mDirty = true;
}

// Does not set mDirty, so a caller other than Move has to see to the writing itself.
void KrAddressBookItem::SetAddressBook(long book) { mRecord.member(krCode("XXX3")) <<= int32_t(book); }

void KrAddressBookItem::Lock()
{
    mRecord.member(krCode("XXX9")) <<= true;
    mDirty = true;
}

void KrAddressBookItem::Unlock()
{
    mRecord.member(krCode("XXX9")) <<= false;
    mDirty = true;
}

void KrAddressBookItem::Move(long book)
{
    SetAddressBook(book);
    if (mNew || mDirty)
        Save();
    else if (AddressBookDB::gDB)
        AddressBookDB::gDB->UpdateObject(mRecord);
}

long KrAddressBookItem::Save()
{
    long result = 0;
    if (AddressBookDB::gDB) {
        if (mNew)
            result = AddressBookDB::gDB->AddObject(mRecord);
        else
            AddressBookDB::gDB->UpdateObject(mRecord);
    }
    mNew = mDirty = false;
    return result;
}

void KrAddressBookItem::Delete()
{
    if (AddressBookDB::gDB)
        AddressBookDB::gDB->DeleteObject(longOf(Data(mRecord.member(krCode("XXX1")))));
    // From here on the item counts as new: GetObjectID throws, and a later Save adds it again.
    mNew = mDirty = true;
}

void KrAddressBookItem::FixEmails()
{
    if (GetObjectClass() != 0 || CountValues(21) != 0 || CountValues(20) == 0)
        return;
    Data first = GetValueAsData(20, 0);
    AddValue(21, first);
    DeleteValue(20, 0);
}

namespace {
void splitInto(KrAddressBookItem &item, const std::string &text)
{
    // The first blank decides: "Ann Mary Lee" gives first name Ann and last name "Mary Lee".
    // Without a blank no last name is added.
    const size_t blank = text.find(' ');
    std::string first = blank == std::string::npos ? text : text.substr(0, blank);
    item.AddValue(12, first);
    if (blank != std::string::npos) {
        std::string last = text.substr(blank + 1);
        item.AddValue(14, last);
    }
}
} // namespace

// Fills in missing names of a class 0 item. With no name at all they come from the e-mail address:
// ann.lee before the @ gives ann and lee. With only a full name in 15, that is split. With a last
// name but no first, the first word of 15 is taken unless it equals the last name, so "Lee Ann"
// with last name Lee adds nothing.
void KrAddressBookItem::FixNames()
{
    if (GetObjectClass() != 0)
        return;
    if (!CountValues(12) && !CountValues(14) && !CountValues(15) && (CountValues(21) || CountValues(20))) {
        // Moves an address into 21 if there is one only in 20, because the next line reads 21.
        FixEmails();
        std::string address = GetValueAsString(21, 0);
        address = address.substr(0, address.find('@'));
        for (char &c : address)
            if (c == '.')
                c = ' ';
        splitInto(*this, address);
    } else if (!CountValues(12) && !CountValues(14) && CountValues(15)) {
        splitInto(*this, GetValueAsString(15, 0));
    } else if (!CountValues(12) && CountValues(14) && CountValues(15)) {
        const std::string full = GetValueAsString(15, 0);
        const size_t blank = full.find(' ');
        if (blank != std::string::npos) {
            std::string part = full.substr(0, blank);
            if (!StringEqual(part, GetValueAsString(14, 0)))
                AddValue(12, part);
        }
    }
}
