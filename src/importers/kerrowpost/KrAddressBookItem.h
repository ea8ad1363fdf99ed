#pragma once
// One contact record of the earlier product (a person, group, organisation, unit, mailing list or
// list): a "reco" Data item with the members XXX1 (id), XXX2 (class), XXX3 (address book), XXX4
// (attributes by id, each with index flags XXX5, sort flags XXX6, field type XX10 and values XXX8)
// and XXX9 (locked). Reads and writes go through the current contacts database.
#include "importers/kerrowpost/Data.h"

#include <string>
#include <vector>

class KrAddressBookItem {
public:
    KrAddressBookItem(long objectClass, bool unused);
    explicit KrAddressBookItem(long objectId);
    explicit KrAddressBookItem(const Data &record);
    virtual ~KrAddressBookItem() = default;

    long GetObjectID() const;
    long GetObjectClass() const;
    long GetAddressBook() const;
    bool IsLocked() const;
    bool IsDirty() const { return mDirty; }
    bool IsNew() const { return mNew; }

    short CountValues(long attr) const;
    Data GetValueAsData(long attr, short n) const;
    std::string GetValueAsString(long attr, short n) const;
    pascal_string<255> GetValue(long attr, short n) const;
    long GetValueSize(long attr, short n) const;
    std::vector<long> GetExistingAttributes() const;
    std::string GetName() const;
    std::string GetEmail() const;
    std::string GetEmailAddress() const;
    std::string GetDistinguishedName() const;
    long GetValueType(long attr) const;
    pascal_string<255> GetAttrName(long attr) const;

    void AddValue(long attr, pascal_string<255> &value);
    void AddValue(long attr, std::string &value);
    void AddValue(long attr, void *bytes, long length);
    void AddValue(long attr, Data value);
    void DeleteValue(long attr, short n);
    void SetAddressBook(long book);
    void Lock();
    void Unlock();
    void Move(long book);
    long Save();
    void Delete();
    void FixEmails();
    void FixNames();

    const Data &Record() const { return mRecord; }

private:
    Data values(long attr) const;

    Data mRecord;
    bool mNew = false;
    bool mDirty = false;
    long mClass = 0;
};
