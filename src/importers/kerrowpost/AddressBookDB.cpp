/*
 * Keeps a contacts store and its live, filtered id lists in step, and converts an older contacts
 * file into that store's format. Writes go through AddressBookDB, which hands them to the store
 * and announces them to the registered selections. A selection registers itself when constructed;
 * setting a filter only marks its list as out of date, and Count() rebuilds and sorts it, so
 * Count() has to come before access by index. Conversion runs in the database constructor, before
 * Open(), and copies record by record through CTreeReader.
 */
#include "importers/kerrowpost/AddressBookDB.h"

#include "importers/kerrowpost/KrAssert.h"
#include "importers/kerrowpost/StringUtils.h"

#include <algorithm>

static const char kModule[] = "Mail Importers/Kerrowpost Importer/KRCContacts/AddressBookDB";

AddressBookDB *AddressBookDB::gDB = nullptr;

// ---- AddressBookDB ----

AddressBookDB::AddressBookDB(const Disk::Directory &contactsDir)
{
    mDataFile = MigrateAddressBookDB(contactsDir);
    mStorage = std::make_unique<ABDiskStorage>(mDataFile, false);
    // The database constructed last becomes gDB. The destructor clears the pointer only if it
    // still refers to the dying object, so a newer database keeps its place.
    gDB = this;
}

AddressBookDB::~AddressBookDB()
{
    mStorage.reset();
    if (gDB == this)
        gDB = nullptr;
}

void AddressBookDB::Open()
{
    KR_ASSERT(kModule, !IsOpen());
    mStorage->Open();
    mOpen = true;
}

void AddressBookDB::Close()
{
    KR_ASSERT(kModule, IsOpen());
    mStorage->Close();
    mOpen = false;
}

// Answers from the store's stream, so an Open() that got no file still counts as closed.
bool AddressBookDB::IsOpen() const { return mStorage && mStorage->IsOpen(); }

Data AddressBookDB::GetObject(long id)
{
    Data object;
    // A failed read yields a fresh empty item, so nothing a partial read left in object reaches
    // the caller.
    if (!mStorage->GetObject(id, object))
        return Data();
    return object;
}

long AddressBookDB::AddObject(Data &object)
{
    const long id = mStorage->AddObject(object);
    Announce(id, kAddrBookAdded, object, Data());
    return id;
}

void AddressBookDB::UpdateObject(const Data &object, bool)
{
    long id = 0;
    object.member(krCode("XXX1")) >>= id;
    // The record names its own id under XXX1. The old version has to be read before the store
    // overwrites it, since selections are handed both.
    const Data old = GetObject(id);
    mStorage->UpdateObject(id, object);
    Announce(id, kAddrBookChanged, object, old);
}

void AddressBookDB::DeleteObject(long id)
{
    // Announced before the deletion, because the record must be fetched while the store still
    // holds it. Listeners receive it in the place of the new record.
    Announce(id, kAddrBookDeleted, GetObject(id), Data());
    mStorage->DeleteObject(id);
}

// The caller owns the returned object; the database keeps only a plain pointer, which the
// selection's destructor takes out again.
AddressBookSelection *AddressBookDB::GetNewSelection() { return new AddressBookSelection(this); }

void AddressBookDB::Register(AddressBookSelection *s) { mSelections.push_back(s); }

void AddressBookDB::Unregister(AddressBookSelection *s)
{
    auto it = std::find(mSelections.begin(), mSelections.end(), s);
    if (it != mSelections.end())
        mSelections.erase(it);
}

void AddressBookDB::Announce(long id, AddrBookAction action, const Data &newRecord, const Data &oldRecord)
{
    // Loops over a copy, so that a callback which registers another selection does not invalidate
    // the iteration.
    for (AddressBookSelection *s : std::vector<AddressBookSelection *>(mSelections))
        s->Notify(id, action, newRecord, oldRecord);
}

// ---- AddressBookSelection ----

AddressBookSelection::AddressBookSelection(AddressBookDB *db) : mDB(db)
{
    if (mDB)
        mDB->Register(this);
}

AddressBookSelection::~AddressBookSelection()
{
    if (mDB)
        mDB->Unregister(this);
}

void AddressBookSelection::SetAddressBookFilter(std::vector<long> books)
{
    mBooks = std::move(books);
    mIsEmpty = true;
}

void AddressBookSelection::SetObjectClassFilter(unsigned long objectClass)
{
    // Narrowing to a signed 32-bit value turns 0xFFFFFFFF into -1, which DoNewSelection() takes as
    // no class given, even where long has 64 bits.
    mClass = long(int32_t(objectClass));
    mIsEmpty = true;
}

void AddressBookSelection::SetCategoryFilter(long category)
{
    mCategory = category;
    mIsEmpty = true;
    mCategoryChanged = true;
}

void AddressBookSelection::SetFilterString(pascal_string<255> text, long value)
{
    MakeLowercase(text);
    mFilter = text;
    mFilterValue = value;
    mIsEmpty = true;
}

void AddressBookSelection::SetSortOrder(short primary, short secondary)
{
    if (primary == mPrimary)
        return;
    mPrimary = primary;
    mSecondary = secondary;
    // A list already due for a rebuild is sorted by Count() anyway, so only a current list needs
    // the separate mark.
    if (!mIsEmpty)
        mResort = true;
}

void AddressBookSelection::DoNewSelection()
{
    mCurSelection.clear();
    std::vector<long> ids;
    ABDiskStorage *store = mDB ? mDB->Storage() : nullptr;
    if (!store)
        return;
    // Without books, a class filter is required: if mClass is -1 too, the store is not asked and
    // the selection comes out empty instead of holding the whole file.
    if (!mBooks.empty()) {
        for (long book : mBooks)
            store->DoNewSelection(book, mClass, mCategory, ids);
    } else if (mClass != -1) {
        store->DoNewSelection(-1, mClass, mCategory, ids);
    }
    // The counted string is copied into a std::string to gain the terminating zero; the temporary
    // lives until the call returns.
    if (!mFilter.empty())
        store->FilterSubSelection(ids, std::string(mFilter.data(), size_t(mFilter.size())).c_str());
    mCurSelection = std::move(ids);
}

void AddressBookSelection::DoSort()
{
    // A primary order of 0 leaves the ids in the order the store delivered them.
    if (mPrimary != 0 && mDB && mDB->Storage())
        mDB->Storage()->DoSortList(mPrimary, mSecondary, &mCurSelection);
}

long AddressBookSelection::Count()
{
    // A rebuild includes the sort and so settles all three marks. If only the sort order changed,
    // the existing ids are just put in order again.
    if (mIsEmpty) {
        DoNewSelection();
        DoSort();
        mIsEmpty = mCategoryChanged = mResort = false;
    } else if (mResort) {
        mResort = false;
        DoSort();
    }
    return long(mCurSelection.size());
}

Data AddressBookSelection::GetObjectByIndex(long index)
{
    KR_ASSERT(kModule, !mIsEmpty);
    KR_ASSERT(kModule, index >= 0 && index < long(mCurSelection.size()));
    return mDB->GetObject(mCurSelection[size_t(index)]);
}

long AddressBookSelection::GetObjectID(long index)
{
    KR_ASSERT(kModule, index >= 0 && index < long(mCurSelection.size()));
    return mCurSelection[size_t(index)];
}

Data AddressBookSelection::GetObjectByID(long id) { return mDB->GetObject(id); }

long AddressBookSelection::GetIndexFromSortString(pascal_string<255> text)
{
    if (!mDB || !mDB->Storage())
        return 0;
    return mDB->Storage()->GetIndexFromSortString(mCurSelection, mPrimary, text);
}

void AddressBookSelection::FilterSubSelection()
{
    if (mDB && mDB->Storage())
        mDB->Storage()->FilterSubSelection(mCurSelection, std::string(mFilter.data(), size_t(mFilter.size())).c_str());
}

long AddressBookSelection::Exclude(const std::vector<long> &ids)
{
    // Works on the current list only; the next rebuild can bring these ids back.
    for (long id : ids) {
        auto it = std::find(mCurSelection.begin(), mCurSelection.end(), id);
        if (it != mCurSelection.end())
            mCurSelection.erase(it);
    }
    return long(ids.size());
}

void AddressBookSelection::AddObject(long id)
{
    // The id is taken without a check against the filters. Procs get empty records here and have
    // to fetch the object by its id.
    mCurSelection.push_back(id);
    DoSort();
    if (mNotify)
        for (const ABNotify &n : mProcs)
            n.proc(n.pointer, kAddrBookAdded, id, Data(), Data());
}

long AddressBookSelection::GetFieldCount(long index, std::vector<long> types)
{
    KR_ASSERT(kModule, index >= 0 && index < long(mCurSelection.size()));
    return mDB->Storage()->GetFieldCount(mCurSelection[size_t(index)], std::move(types));
}

void AddressBookSelection::SuspendNotifications()
{
    mNotify = false;
    mHeld = false;
}

bool AddressBookSelection::ResumeNotifications()
{
    mNotify = true;
    // True when the owner should refresh: a notification was held back during the suspension, or a
    // filter or sort change still waits for Count().
    return mHeld || mIsEmpty || mCategoryChanged || mResort;
}

void AddressBookSelection::AddNotifyProc(NotifyProc proc, void *pointer)
{
    mProcs.push_back({proc, pointer});
    mNotify = true;
}

void AddressBookSelection::RemoveNotifyProc(NotifyProc proc, void *pointer)
{
    mProcs.erase(std::remove_if(mProcs.begin(), mProcs.end(),
                                [&](const ABNotify &n) { return n.proc == proc && n.pointer == pointer; }),
                 mProcs.end());
}

void AddressBookSelection::PassOn(long id, AddrBookAction action, const Data &newRecord, const Data &oldRecord)
{
    if (!mNotify) {
        mHeld = true;
        return;
    }
    // The copy lets a proc add or remove entries in mProcs while the loop runs.
    for (const ABNotify &n : std::vector<ABNotify>(mProcs))
        n.proc(n.pointer, action, id, newRecord, oldRecord);
}

void AddressBookSelection::Notify(long id, AddrBookAction action, const Data &newRecord, const Data &oldRecord)
{
    // A marked list is rebuilt by the next Count() in any case, so after one announced addition
    // the procs hear nothing more until Count() has been called.
    if (mIsEmpty)
        return;
    long book = 0;
    newRecord.member(krCode("XXX3")) >>= book;
    const bool inBooks = std::find(mBooks.begin(), mBooks.end(), book) != mBooks.end();
    auto at = std::find(mCurSelection.begin(), mCurSelection.end(), id);
    const bool inSelection = at != mCurSelection.end();
    switch (action) {
    case kAddrBookChanged:
        // The record has left the books this list covers, so for its procs the change is a
        // deletion.
        if (inSelection && !inBooks) {
            mCurSelection.erase(at);
            PassOn(id, kAddrBookDeleted, newRecord, oldRecord);
        } else if (inBooks) {
            // Marked before the procs run: a proc that calls Count() gets the rebuilt list, and
            // the mark it clears stays cleared.
            mIsEmpty = true;
            PassOn(id, kAddrBookChanged, newRecord, oldRecord);
        }
        break;
    case kAddrBookDeleted:
        if (inSelection) {
            // Erased in place instead of marked, because the store has not yet deleted the object
            // and a rebuild started by a proc could pick it up again.
            mCurSelection.erase(at);
            PassOn(id, action, newRecord, oldRecord);
        }
        break;
    case kAddrBookAdded:
        if (inBooks) {
            mIsEmpty = true;
            PassOn(id, action, newRecord, oldRecord);
        }
        break;
    }
}

// ---- CTreeReader ----

namespace {
uint16_t be16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
} // namespace

CTreeReader::CTreeReader(const Disk::File &file)
{
    // A failure in here leaves mStream null, and Read() then returns 1, so callers see a reader
    // without records instead of an exception.
    try {
        if (!file.Exists())
            return;
        mStream = Disk::fopen(file, "rb");
        if (!mStream)
            return;
        std::fseek(mStream, 0, SEEK_END);
        const long size = std::ftell(mStream);
        mFileSize = size < 0 ? 0 : uint64_t(size);
        if (ReadFileHeader() != 0) {
            std::fclose(mStream);
            mStream = nullptr;
        }
    } catch (...) {
        if (mStream)
            std::fclose(mStream);
        mStream = nullptr;
    }
}

CTreeReader::~CTreeReader()
{
    if (mStream)
        std::fclose(mStream);
}

int CTreeReader::ReadFileHeader()
{
    if (!mStream)
        return 1;
    mHeader.assign(128, 0);
    if (std::fseek(mStream, 0, SEEK_SET) != 0)
        return 3;
    if (std::fread(mHeader.data(), 1, 128, mStream) != 128)
        return 4;
    // Without this bit Read() refuses with 5. The header also supplies the offset of the first
    // block and the length of the prefix cut from each record.
    mRecords = (be16(&mHeader[48]) & 0x4) != 0;
    mNext = mRecords ? be16(&mHeader[42]) : 128;
    mSkip = be16(&mHeader[44]);
    mCount = 0;
    if (std::fseek(mStream, long(mNext), SEEK_SET) != 0)
        return 3;
    return 0;
}

int CTreeReader::Read(Data &object, short number)
{
    if (!mStream)
        return 1;
    // -1 asks for the next record. Another number must equal mCount, which counts block headers
    // read, including those of skipped blocks.
    if ((number != -1 && number != mCount) || !mRecords)
        return 5;
    for (;;) {
        if (mNext >= mFileSize || std::fseek(mStream, long(mNext), SEEK_SET) != 0)
            return 3;
        unsigned char h[10];
        if (std::fread(h, 1, 10, mStream) != 10)
            return 4;
        ++mCount;
        const uint16_t marker = be16(h);
        const uint32_t distance = be32(h + 2);
        const uint32_t length = be32(h + 6);
        if (marker == 0xFFFF)
            return 6;
        const uint64_t next = mNext + distance;
        // Each block gives the distance to the next one, which must lead forward; a distance of 0
        // would read the same header for ever.
        if (next <= mNext)
            return 4;
        if (marker != 0xFAFA) {
            mNext = next;
            continue;
        }
        // The data must lie inside the file before a buffer is sized from it.
        if (uint64_t(length) > mFileSize - mNext - 10)
            return 4;
        // The subtraction in the check cannot wrap, as the 10 header bytes were just read: in a
        // 1000-byte file, a block at 900 may hold at most 90 bytes.
        std::vector<char> bytes(length);
        if (length && std::fread(bytes.data(), 1, length, mStream) != length)
            return 4;
        // Moved on before the content is judged, so a call after a result of 7 starts at the
        // following block.
        mNext = next;
        if (length < mSkip)
            return 7;
        // A record with nothing after its prefix holds no object: passed over like a free block, so
        // that a migration neither adds an empty entry nor stops before the records after it.
        if (length == mSkip)
            continue;
        try {
            object.assign(bytes.data() + mSkip, length - mSkip);
        } catch (const data_error &) {
            return 7;
        }
        return 0;
    }
}

// ---- migration ----

namespace {

void copyRecords(const Disk::File &from, const Disk::File &to)
{
    CTreeReader reader(from);
    ABDiskStorage store(to, true);
    store.Open();
    if (!store.IsOpen())
        return;
    Data record;
    // Any nonzero result ends the copy and keeps the records added so far, while a record that
    // raises data_error is skipped alone.
    while (reader.Read(record, -1) == 0) {
        try {
            store.AddObject(record);
        } catch (const data_error &) {
        }
    }
    store.Close();
}

} // namespace

Disk::File MigrateAddressBookDB(const Disk::Directory &contactsDir)
{
    const Disk::File current = contactsDir.GetFile("addressbook.dat");
    // An existing new file wins, so the conversion is not repeated over it. If neither file
    // exists, the path of the missing one is returned.
    if (current.Exists())
        return current;
    const Disk::File older = contactsDir.GetFile("Objects.dat");
    if (!older.Exists())
        return current;
    if (!contactsDir.IsReadOnly()) {
        copyRecords(older, current);
        return current;
    }
    // The source stays untouched: the new file goes to a private folder of this process.
    Disk::Directory temp = Disk::GetTemporaryFolder();
    if (!temp.Exists())
        return current;
    Disk::Directory holder = temp.CreateDir(Disk::randomize_name("Contacts"), Disk::kUnique);
    if (!holder.Exists())
        return current;
    const Disk::File copy = holder.GetFile("addressbook.dat");
    copyRecords(older, copy);
    return copy;
}
