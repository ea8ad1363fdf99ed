/*
 * Describes seven object classes and their attributes from two sources: built-in tables and id
 * lists, served by static functions, and names that Initialize reads from resources into the
 * instance. Ids 0 to 11 are common to the classes, while ids from 12 are numbered afresh in each
 * class and mean nothing without the class number. The name functions turn ids into positions in
 * those lists, and names into ids through sorted indexes, so Initialize must run with a chain
 * before they can give names. The static functions need no instance and no call order.
 */
#include "importers/kerrowpost/KrSchemaConverter.h"

#include "importers/kerrowpost/StringUtils.h"
#include "importers/macfiles/ResourceChain.h"

#include <algorithm>

// Points at the converter constructed last, without owning it.
KrSchemaConverter *KrSchemaConverter::gConverter = nullptr;

namespace {

struct Attr {
    long fieldSet, valueType, indexOption;
};

// Classes 0 to 5, attributes from 12 in id order.
const std::vector<std::vector<Attr>> kClassAttrs = {
    {{1, 1, 5},  {1, 1, 0},  {1, 1, 9},  {1, 1, 0},  {2, 1, 0},  {2, 1, 18}, {2, 1, 2},  {10, 1, 0},
     {3, 4, 0},  {3, 4, 3},  {10, 1, 0}, {10, 1, 0}, {4, 5, 0},  {5, 6, 0},  {5, 6, 0},  {5, 9, 0},
     {5, 8, 0},  {5, 7, 0},  {6, 1, 0},  {6, 1, 0},  {6, 1, 0},  {6, 1, 0},  {6, 1, 0},  {6, 11, 0},
     {10, 20, 0}, {11, 22, 0}, {10, 21, 0}, {10, 21, 0}, {10, 21, 0}},
    {{1, 1, 15}, {3, 4, 3}, {8, 10, 0}, {2, 1, 18}, {2, 1, 2}, {4, 5, 0}},
    {{1, 1, 31}, {2, 1, 2}, {6, 1, 0}, {6, 1, 0}, {6, 1, 0}, {6, 1, 0}, {6, 1, 0}, {6, 1, 0}, {6, 11, 0},
     {3, 4, 0},  {5, 6, 0}, {5, 9, 0}, {4, 5, 0}},
    {{1, 1, 31}, {2, 1, 2}, {3, 4, 0}, {6, 1, 0}, {6, 1, 0}, {6, 1, 0}, {6, 1, 0}, {6, 1, 0}, {6, 1, 0},
     {6, 11, 0}, {5, 6, 0}, {5, 9, 0}, {4, 5, 0}},
    {{1, 1, 15}, {4, 5, 0}, {10, 18, 0}, {4, 5, 0}, {4, 5, 0}, {8, 10, 0}, {4, 5, 0}, {4, 5, 0},
     {10, 17, 0}, {4, 5, 0}, {3, 4, 3}, {8, 10, 0}, {2, 1, 18}, {2, 1, 2}},
    {{1, 1, 31}, {8, 24, 0}, {10, 23, 0}},
};
// Value types of the common ids 0 to 11, indexed by the id itself; these ids have no row in
// kClassAttrs.
const long kCommonTypes[12] = {10, 3, 10, 3, 10, 2, 1, 2, 2, 1, 2, 1};

// Gives the row of a class attribute, or null for a common or negative id, a class outside 0 to 5,
// or an id past the end of the class's list. Class 1 has six rows, so id 17 is its last and 18
// gives null.
const Attr *attrOf(long objectClass, long attr)
{
    if (objectClass < 0 || objectClass >= long(kClassAttrs.size()) || attr < 12)
        return nullptr;
    const auto &list = kClassAttrs[size_t(objectClass)];
    return attr - 12 < long(list.size()) ? &list[size_t(attr - 12)] : nullptr;
}

// A length byte and that many characters; false when the bytes run out.
bool readName(const std::vector<uint8_t> &d, size_t &at, std::string &out)
{
    // The first test protects the read of the length byte in the second. On failure neither the
    // position nor the output changes.
    if (at >= d.size() || at + 1 + d[at] > d.size())
        return false;
    out.assign(reinterpret_cast<const char *>(&d[at + 1]), d[at]);
    at += 1 + d[at];
    return true;
}

// Reads a two-byte count and steps past it; with fewer than two bytes left it returns false and
// leaves both outputs alone.
bool readCount(const std::vector<uint8_t> &d, size_t &at, size_t &count)
{
    if (at + 2 > d.size())
        return false;
    count = size_t(d[at]) * 255 + d[at + 1];
    at += 2;
    return true;
}

// Copies by length rather than through the string conversion of pascal_string, which stops at a
// NUL and drops the last character of a full string.
std::string text(const pascal_string<255> &p) { return std::string(p.data(), size_t(p.size())); }
// Cuts at 255 characters first, because the pascal_string constructor throws on anything longer.
pascal_string<255> pstr(const std::string &s) { return pascal_string<255>(s.substr(0, 255)); }

} // namespace

KrSchemaConverter::KrSchemaConverter()
    : mClasses(7), mLists(8), mGuiIndex(8), mLdapIndex(8)
{
    gConverter = this;
}

// Clears the global pointer only while it still names this object, so destroying an older
// converter leaves a newer one reachable. Destroying the newer one does not bring the older one
// back.
KrSchemaConverter::~KrSchemaConverter()
{
    if (gConverter == this)
        gConverter = nullptr;
}

// Loads the names and then sorts the indexes. Without a chain the names stay empty, yet the
// converter still counts as initialized. List entries are appended, not replaced, so call it with
// a chain just once per instance.
void KrSchemaConverter::Initialize(const tbv::macfiles::ResourceChain *chain)
{
    using tbv::macfiles::fourCC;
    if (chain) {
        for (int c = 0; c < 7; ++c) {
            // A class whose resource is missing keeps its empty names; the others still load.
            const auto *r = chain->get1(fourCC("ocpr"), int16_t(2000 + c));
            if (!r)
                continue;
            size_t at = 0, count = 0;
            ClassInfo info;
            // The data is collected in a local ClassInfo and stored after the names and the count
            // have been read, so a resource that ends early in that part leaves the class
            // untouched.
            if (!readName(r->data, at, info.gui) || !readName(r->data, at, info.ldap) || !readCount(r->data, at, count))
                continue;
            for (size_t i = 0; i < count; ++i) {
                std::string name;
                // Running out of bytes here ends the loop, and the class is stored with the names
                // read so far.
                if (!readName(r->data, at, name))
                    break;
                info.objectClasses.push_back(name);
            }
            mClasses[size_t(c)] = info;
        }
        for (int l = 0; l < 8; ++l) {
            const auto *r = chain->get1(fourCC("attr"), int16_t(2000 + l));
            if (!r)
                continue;
            size_t at = 0, count = 0;
            if (!readCount(r->data, at, count))
                continue;
            // List 0 numbers its entries from 0 and the class lists from 12. The third entry of
            // list 2, which belongs to class 1, thus gets 12 + 2 = 14.
            const long first = l == 0 ? 0 : 12;
            for (size_t i = 0; i < count; ++i) {
                Names n;
                // Reading must stop at a damaged entry instead of skipping it: an entry's position
                // decides its id, so a gap would shift all later ids.
                if (!readName(r->data, at, n.gui) || !readName(r->data, at, n.ldap))
                    break;
                mLists[size_t(l)].push_back(n);
                mGuiIndex[size_t(l)].push_back({n.gui, first + long(i)});
                mLdapIndex[size_t(l)].push_back({n.ldap, first + long(i)});
            }
        }
    }
    // The lookups use a binary search, so sorting has to follow the loading. Pairs sort by name
    // and then by id, which puts the lowest id first among equal names.
    for (auto *indexes : {&mGuiIndex, &mLdapIndex})
        for (auto &index : *indexes)
            std::sort(index.begin(), index.end());
    mInitialized = true;
}

// Picks the name list for an id and sets the position within it. A common id uses list 0 whatever
// the class, even an invalid one. Class 0 with id 21 gives list 1, position 9. The position can be
// negative or past the end, so callers check it before indexing.
const std::vector<KrSchemaConverter::Names> &KrSchemaConverter::listFor(long objectClass, long attr, long &position) const
{
    // Static, because the function returns a reference that must outlive the call.
    static const std::vector<Names> none;
    if (attr >= 0 && attr < 12) {
        position = attr;
        return mLists[0];
    }
    if (objectClass < 0 || objectClass > 6) {
        position = -1;
        return none;
    }
    position = attr - 12;
    return mLists[size_t(objectClass + 1)];
}

// An id with no loaded name gives an empty string. That includes ids the built-in tables know when
// their resource was missing or short.
pascal_string<255> KrSchemaConverter::GetGuiName(long objectClass, long attr) const
{
    long at = 0;
    const auto &list = listFor(objectClass, attr, at);
    return at >= 0 && at < long(list.size()) ? pstr(list[size_t(at)].gui) : pascal_string<255>();
}

pascal_string<255> KrSchemaConverter::GetLdapName(long objectClass, long attr) const
{
    long at = 0;
    const auto &list = listFor(objectClass, attr, at);
    return at >= 0 && at < long(list.size()) ? pstr(list[size_t(at)].ldap) : pascal_string<255>();
}

// Searches the common names before the class's own, so a name found in both gives the common id.
// Returns -1 when neither has it.
long KrSchemaConverter::lookup(const Index &common, const Index &own, const pascal_string<255> &name) const
{
    const std::string n = text(name);
    for (const Index *index : {&common, &own}) {
        // Pairing the name with a number below any id makes the search land on the first entry of
        // that name. The comparison after it is still needed, since lower_bound also stops at the
        // next larger name.
        auto it = std::lower_bound(index->begin(), index->end(), std::make_pair(n, long(-0x7fffffff)));
        if (it != index->end() && StringEqual(it->first, n))
            return it->second;
    }
    return -1;
}

long KrSchemaConverter::GetGuiIndex(pascal_string<255> &name, long objectClass) const
{
    // With an unknown class the common names can still be found; an empty index stands in for the
    // class's own.
    if (objectClass < 0 || objectClass > 6)
        return lookup(mGuiIndex[0], Index(), name);
    return lookup(mGuiIndex[0], mGuiIndex[size_t(objectClass + 1)], name);
}

long KrSchemaConverter::GetLdapIndex(pascal_string<255> &name, long objectClass) const
{
    if (objectClass < 0 || objectClass > 6)
        return lookup(mLdapIndex[0], Index(), name);
    return lookup(mLdapIndex[0], mLdapIndex[size_t(objectClass + 1)], name);
}

pascal_string<255> KrSchemaConverter::GetGuiName(long objectClass) const
{
    return objectClass >= 0 && objectClass < 7 ? pstr(mClasses[size_t(objectClass)].gui) : pascal_string<255>();
}

pascal_string<255> KrSchemaConverter::GetLdapName(long objectClass) const
{
    return objectClass >= 0 && objectClass < 7 ? pstr(mClasses[size_t(objectClass)].ldap) : pascal_string<255>();
}

// Scans the classes in number order, so the lowest class wins when two share a display name.
long KrSchemaConverter::GetGuiIndex(pascal_string<255> &name) const
{
    for (size_t c = 0; c < mClasses.size(); ++c)
        if (StringEqual(mClasses[c].gui, text(name)))
            return long(c);
    return -1;
}

// Matches the object class names from the second entry on, not the directory name that GetLdapName
// returns. The first entry is skipped, so a class with fewer than two entries cannot be found
// here. The lowest matching class wins.
long KrSchemaConverter::GetLdapIndex(pascal_string<255> &name) const
{
    for (size_t c = 0; c < mClasses.size(); ++c)
        for (size_t i = 1; i < mClasses[c].objectClasses.size(); ++i)
            if (StringEqual(mClasses[c].objectClasses[i], text(name)))
                return long(c);
    return -1;
}

// Returns the names in resource order, including the first one that GetLdapIndex skips; an invalid
// class gives an empty list.
std::vector<pascal_string<255>> KrSchemaConverter::GetInheritance(long objectClass) const
{
    std::vector<pascal_string<255>> out;
    if (objectClass >= 0 && objectClass < 7)
        for (const auto &n : mClasses[size_t(objectClass)].objectClasses)
            out.push_back(pstr(n));
    return out;
}

// Ids 0 to 10 are in set 9 and id 11 is in set 7 for any class. An id without a row falls into set
// 10, which covers negative ids and, as class 6 has no table, its ids from 12.
long KrSchemaConverter::GetFieldSet(long objectClass, long attr)
{
    if (attr >= 0 && attr <= 10)
        return 9;
    if (attr == 11)
        return 7;
    const Attr *a = attrOf(objectClass, attr);
    return a ? a->fieldSet : 10;
}

long KrSchemaConverter::GetValueType(long objectClass, long attr)
{
    if (attr >= 0 && attr < 12)
        return kCommonTypes[attr];
    // Class 6 has no row to read a type from, so this throws the integer -1, and a caller must
    // catch an int. Other unknown ids give 0 instead.
    if (objectClass == 6 && attr >= 12)
        throw -1;
    const Attr *a = attrOf(objectClass, attr);
    return a ? a->valueType : 0;
}

// Common ids have no row, so they give 0 just like unknown ones.
long KrSchemaConverter::GetIndexOption(long objectClass, long attr)
{
    const Attr *a = attrOf(objectClass, attr);
    return a ? a->indexOption : 0;
}

// The reverse of GetFieldSet, written out by hand, so a change to a field set in kClassAttrs has
// to be repeated here. Ids come out in the order of the requested sets, and a set asked for twice
// adds its ids twice. Within a set the order is deliberate data rather than ascending: class 0
// with set 3 gives 21, then 20. Unknown sets add nothing.
std::vector<long> KrSchemaConverter::GetAttributesFromSet(long objectClass, std::vector<long> sets)
{
    std::vector<long> out;
    auto add = [&](std::initializer_list<long> ids) { out.insert(out.end(), ids); };
    for (long set : sets) {
        switch (set) {
        case 1:
            if (objectClass == 0)
                add({12, 13, 14, 15});
            else if (objectClass >= 1 && objectClass <= 6)
                add({12});
            break;
        case 2:
            if (objectClass == 0) add({16, 17, 18});
            else if (objectClass == 1) add({15, 16});
            else if (objectClass == 2 || objectClass == 3) add({13});
            else if (objectClass == 4) add({24, 25});
            break;
        case 3:
            if (objectClass == 0) add({21, 20});
            else if (objectClass == 1) add({13});
            else if (objectClass == 2) add({21});
            else if (objectClass == 3) add({14});
            else if (objectClass == 4) add({22});
            break;
        case 4:
            if (objectClass == 0) add({24});
            else if (objectClass == 1) add({17});
            else if (objectClass == 2 || objectClass == 3) add({24});
            else if (objectClass == 4) add({18, 19, 15, 21, 16, 13});
            break;
        case 5:
            if (objectClass == 0) add({25, 26, 28, 29, 27});
            else if (objectClass == 2) add({22, 23});
            else if (objectClass == 3) add({22, 23});
            break;
        case 6:
            if (objectClass == 0) add({30, 31, 32, 33, 34, 35});
            else if (objectClass == 2) add({14, 15, 16, 17, 18, 19, 20});
            else if (objectClass == 3) add({15, 16, 17, 18, 19, 20, 21});
            break;
        // Sets 7 and 9 hold common ids, so they ignore the class and work even for an invalid one.
        case 7: add({11}); break;
        case 8:
            if (objectClass == 4) add({17, 23});
            else if (objectClass == 5) add({13});
            else if (objectClass == 1) add({14});
            break;
        case 9: add({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); break;
        case 10:
            if (objectClass == 0) add({19, 36, 22, 23, 38, 39, 40});
            else if (objectClass == 4) add({20, 14});
            else if (objectClass == 5) add({14});
            break;
        case 11:
            if (objectClass == 0) add({37});
            break;
        default: break;
        }
    }
    return out;
}

// Starts with the common ids except 0, 9 and 10 and adds the class's own. Classes 1 to 4
// contribute all their ids, class 0 leaves out 20 and 23, and other class numbers get the common
// part alone.
std::vector<long> KrSchemaConverter::GetIncludeAttributes(long objectClass, bool include)
{
    if (!include)
        return {};
    std::vector<long> out = {1, 2, 3, 4, 5, 6, 7, 8, 11};
    auto add = [&](std::initializer_list<long> ids) { out.insert(out.end(), ids); };
    switch (objectClass) {
    case 0:
        add({12, 13, 14, 15, 16, 17, 18, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 19, 36, 37, 38, 39, 40});
        break;
    case 1: add({12, 13, 14, 15, 16, 17}); break;
    case 2: add({12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 21, 24}); break;
    case 3: add({12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 14, 24}); break;
    case 4: add({12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}); break;
    default: break;
    }
    return out;
}

// The flag matters for classes 0, 2 and 3 only. The short list is not always a subset of the full
// one: for class 0 it holds 15, which the full list lacks. Classes without a list give an empty
// result.
std::vector<long> KrSchemaConverter::GetSearchableAttributes(long objectClass, bool full)
{
    switch (objectClass) {
    case 0:
        return full ? std::vector<long>{12, 14, 21, 16, 17, 18, 30, 31, 32, 33, 34, 35, 25, 26, 27, 28, 29, 36, 11}
                    : std::vector<long>{15, 21, 16, 17, 18, 32, 33, 34, 35, 11};
    case 1: return {12, 13, 15, 16, 11};
    case 2:
        return full ? std::vector<long>{12, 21, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 11}
                    : std::vector<long>{12, 21, 13, 17, 18, 19, 20, 11};
    case 3:
        return full ? std::vector<long>{12, 14, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 11}
                    : std::vector<long>{12, 14, 13, 18, 19, 20, 21, 11};
    case 4: return {12, 22, 24, 25, 11};
    default: return {};
    }
}

std::vector<long> KrSchemaConverter::GetImportExportAttributes(long objectClass)
{
    std::vector<long> out;
    switch (objectClass) {
    case 0: out = {12, 13, 14, 21, 16, 17, 18, 19, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36}; break;
    case 1: out = {12, 13, 15, 16, 17}; break;
    case 2: out = {12, 21, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24}; break;
    case 3: out = {12, 14, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}; break;
    case 4: out = {12, 22, 19, 15, 13, 16, 18, 21, 24, 25}; break;
    default: break;
    }
    // Common id 11 goes last, and just for classes with a list, so that an unsupported class
    // returns an empty result and not {11}.
    if (!out.empty())
        out.push_back(11);
    return out;
}

// Layout 45 has its own column table and any other value uses the second one. Several columns may
// lead to one attribute: in layout 45, columns 31, 32 and 39 all give 25. The ids are those of
// class 0, the one class whose ids reach 30 to 35.
std::vector<long> KrSchemaConverter::GetOutlookImportOrder(int layout)
{
    std::vector<long> order(87, -1);
    auto set = [&](std::initializer_list<int> columns, long attr) {
        // The index is unchecked, so column numbers in the tables must stay within 0 to 86.
        for (int c : columns)
            order[size_t(c)] = attr;
    };
    if (layout == 45) {
        set({1}, 12), set({3}, 14), set({5}, 17), set({6}, 18), set({7}, 16), set({8}, 30), set({11}, 32);
        set({12}, 33), set({13}, 34), set({14}, 35), set({30, 36}, 27), set({31, 32, 39}, 25), set({34, 40}, 28);
        set({37, 38}, 26), set({43}, 29), set({56}, 21), set({58, 60}, 20), set({72}, 11), set({85, 86}, 24);
    } else {
        set({0}, 12), set({1}, 14), set({4}, 15), set({5}, 17), set({6}, 16), set({7}, 18), set({8}, 30);
        set({10}, 32), set({11}, 33), set({12}, 34), set({13}, 35), set({14}, 24), set({29, 31}, 26);
        set({33, 39, 43}, 27), set({35, 37, 41, 49, 51, 53, 55, 57, 59}, 25), set({45}, 29), set({47}, 28);
        set({61}, 21), set({62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73}, 20), set({86}, 11);
    }
    return order;
}
