#pragma once
// The earlier product's contacts database of one user ("addressbook.dat" in the user's contacts
// folder) and its selections: filtered, sorted lists of object ids told about every change.
#include "importers/kerrowpost/ABDiskStorage.h"

#include <memory>
#include <vector>

class AddressBookSelection;

enum AddrBookAction { kAddrBookAdded = 0, kAddrBookDeleted = 1, kAddrBookChanged = 2 };

class AddressBookDB {
public:
    // Migrates an older "Objects.dat" first (into a private temporary copy when the folder is
    // read-only); does not open the file.
    explicit AddressBookDB(const Disk::Directory &contactsDir);
    virtual ~AddressBookDB();
    AddressBookDB(const AddressBookDB &) = delete;
    AddressBookDB &operator=(const AddressBookDB &) = delete;

    void Open();
    void Close();
    bool IsOpen() const;

    Data GetObject(long id);
    long AddObject(Data &object);
    void UpdateObject(const Data &object, bool unused = false);
    void DeleteObject(long id);
    AddressBookSelection *GetNewSelection();
    void Register(AddressBookSelection *selection);
    void Unregister(AddressBookSelection *selection);
    void Rebuild() {}
    void SuspendIndexing(long) {}

    ABDiskStorage *Storage() { return mStorage.get(); }
    // The file the store works on ("addressbook.dat", or the migrated private copy).
    const Disk::File &DataFile() const { return mDataFile; }

    static AddressBookDB *gDB;

private:
    void Announce(long id, AddrBookAction action, const Data &newRecord, const Data &oldRecord);

    Disk::File mDataFile;
    std::unique_ptr<ABDiskStorage> mStorage;
    std::vector<AddressBookSelection *> mSelections;
    bool mOpen = false;
};

class AddressBookSelection {
public:
    using NotifyProc = void (*)(void *, AddrBookAction, long, const Data &, const Data &);
    struct ABNotify {
        NotifyProc proc;
        void *pointer;
    };

    explicit AddressBookSelection(AddressBookDB *db);
    virtual ~AddressBookSelection();
    AddressBookSelection(const AddressBookSelection &) = delete;
    AddressBookSelection &operator=(const AddressBookSelection &) = delete;

    void SetAddressBookFilter(std::vector<long> books);
    void SetObjectClassFilter(unsigned long objectClass);
    void SetCategoryFilter(long category);
    void SetFilterString(pascal_string<255> text, long value);
    void SetSortOrder(short primary, short secondary);
    void SetFieldInclude(std::vector<long>) {}
    long Count();
    Data GetObjectByIndex(long index);
    long GetObjectID(long index);
    Data GetObjectByID(long id);
    long GetIndexFromSortString(pascal_string<255> text);
    void FilterSubSelection();
    long Exclude(const std::vector<long> &ids);
    void AddObject(long id);
    long GetFieldCount(long index, std::vector<long> types);
    void SuspendNotifications();
    bool ResumeNotifications();
    void AddNotifyProc(NotifyProc proc, void *pointer);
    void RemoveNotifyProc(NotifyProc proc, void *pointer);
    void Notify(long id, AddrBookAction action, const Data &newRecord, const Data &oldRecord);

    const std::vector<long> &Ids() const { return mCurSelection; }

private:
    void DoNewSelection();
    void DoSort();
    void PassOn(long id, AddrBookAction action, const Data &newRecord, const Data &oldRecord);

    std::vector<long> mBooks;
    long mClass = -1;
    pascal_string<255> mFilter;
    short mPrimary = 0, mSecondary = 0;
    long mCategory = 0;
    std::vector<long> mCurSelection;
    AddressBookDB *mDB;
    bool mIsEmpty = true;
    bool mCategoryChanged = false;
    long mFilterValue = 0;
    bool mResort = false;
    bool mNotify = false, mHeld = false;
    std::vector<ABNotify> mProcs;
};

// "Objects.dat", the older contacts file: a 128-byte header, then variable-length records each
// holding one contact record. Numbers are read big-endian; every length is checked against the file.
class CTreeReader {
public:
    explicit CTreeReader(const Disk::File &file);
    virtual ~CTreeReader();
    CTreeReader(const CTreeReader &) = delete;
    CTreeReader &operator=(const CTreeReader &) = delete;

    int ReadFileHeader();
    int Read(Data &object, short number);

private:
    FILE *mStream = nullptr;
    uint64_t mFileSize = 0;
    bool mRecords = false;
    long mCount = 0;
    uint64_t mNext = 0;
    uint16_t mSkip = 0;
    std::vector<unsigned char> mHeader;
};

// Fills a new "addressbook.dat" from "Objects.dat" when only the older file is there; returns the
// file the database should use (a private temporary copy when the folder cannot be written).
Disk::File MigrateAddressBookDB(const Disk::Directory &contactsDir);
