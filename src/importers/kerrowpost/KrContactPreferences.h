/*
 * Declares the stored records and the class that loads, caches and saves them. Each record
 * converts itself with Externalize and Internalize, and the Vec functions do the same for whole
 * lists. An address book or directory server carries a data id, drawn from one static counter, by
 * which GetStorageName finds the place a contact belongs to. Initialize has to be called after
 * construction, because the constructor only registers the object.
 */
#pragma once
// A user's contact preferences (the "Preferences" file in the user's "Contacts" folder): the address
// books, the directory servers and the contacts window's settings, each a named preference group.
// The stored server passwords ("pwd ", "pass") are carried as stored and never shown or used.
#include "importers/kerrowpost/Data.h"
#include "importers/kerrowpost/RText.h"

#include <string>
#include <vector>

class KrAddressBookItem;

struct SAddressBook {
    // GetStorageName treats 1 as a local book and 2 as a remote one, and skips 4.
    int16_t dtyp = 0;
    pascal_string<255> name;
    bool tabc = false;
    // The id that a contact's GetAddressBook value is matched against. It is not part of equality.
    int32_t data = 0;
    std::string doma, adr6;
    unsigned long adr5 = 0, adr4 = 0, impT = 0;
    pascal_string<255> host;
    bool oprt = false;
    int16_t port = 0;
    pascal_string<255> fetc;
    bool uaut = false, udau = false;
    pascal_string<255> acc, pwd;

    Data Externalize() const;
    void Internalize(Data record);
    static Data ExternalizeVec(std::vector<SAddressBook> &list);
    static std::vector<SAddressBook> InternalizeVec(Data list);
    static std::vector<SAddressBook> CreateDefaults();
    bool operator==(const SAddressBook &o) const;
    bool operator!=(const SAddressBook &o) const { return !(*this == o); }
};

struct KrIcon {
    unsigned long them = 0;
    int16_t icid = 0;
    Data Externalize() const;
    void Internalize(Data record);
    bool operator==(const KrIcon &o) const { return them == o.them && icid == o.icid; }
    bool operator!=(const KrIcon &o) const { return !(*this == o); }
};

struct SSearchQuery {
    // Starts at -1, unlike the other numbers here, which start at 0.
    int32_t oc = -1;
    bool many = false;
    int16_t nums = 0;
    // Row i of atr, mat and val belongs together and is stored under keys ending in i + 1.
    int32_t atr[5] = {}, mat[5] = {};
    pascal_string<255> val[5];
    Data Externalize() const;
    void Internalize(Data record);
};

struct SDirectoryServer {
    int16_t dtyp = 0;
    pascal_string<255> name;
    // Filled by Internalize but not written by Externalize, so it is lost when a server list is
    // saved and read again.
    KrIcon icon;
    int16_t ptcl = 0;
    pascal_string<255> host;
    bool ove = false;
    int16_t port = 0;
    bool esch = false;
    int32_t maxh = 0, time = 0;
    pascal_string<255> root;
    bool aut = false, defa = false;
    pascal_string<255> acco, pass;
    // Compared with the same contact value as an address book's id, so the two kinds must not
    // share an id.
    int32_t data = 0;
    SSearchQuery lqry;

    Data Externalize() const;
    void Internalize(Data record);
    static Data ExternalizeVec(std::vector<SDirectoryServer> &list);
    static std::vector<SDirectoryServer> InternalizeVec(Data list);
    static std::vector<SDirectoryServer> CreateDefaults() { return {}; }
    bool operator==(const SDirectoryServer &o) const;
    bool operator!=(const SDirectoryServer &o) const { return !(*this == o); }
};

struct SWindowSettings {
    int32_t top = 0, left = 0, width = 0, height = 0;
    Data Externalize() const;
    void Internalize(Data record);
};

struct SFilterViewSettings {
    int32_t oc = 0, catg = 0;
    pascal_string<255> filt;
    Data Externalize() const;
    void Internalize(Data record);
};

class KrContactPreferences {
public:
    KrContactPreferences();
    virtual ~KrContactPreferences();
    KrContactPreferences(const KrContactPreferences &) = delete;
    KrContactPreferences &operator=(const KrContactPreferences &) = delete;

    void Initialize();
    // Hands out the live list. Changes made through the reference reach storage only when the list
    // is saved, for example by SetAddressBooks.
    std::vector<SAddressBook> &GetAddressBooks() { return mAddressBooks; }
    std::vector<SDirectoryServer> &GetDirectoryServers() { return mServers; }
    void SetAddressBooks(std::vector<SAddressBook> &books);
    void SetDirectoryServers(std::vector<SDirectoryServer> &servers);
    // Needs Initialize to have loaded the counter, and writes to storage on each call.
    static long GetNextAvailableDataID();
    bool GetContactWinSettings(SWindowSettings &settings);
    void SetContactWinSettings(SWindowSettings &settings);
    SFilterViewSettings GetFilterViewSettings();
    void SetFilterViewSettings(SFilterViewSettings &settings);
    short GetSortOrder();
    void SetSortOrder(short order);
    bool IsContactWinOpen();
    void SetContactWinOpen(bool open);
    std::vector<long> GetEnabledTableDataId();
    void SetEnabledTableDataId(std::vector<long> ids);
    std::vector<long> GetFieldSettings();
    void SetFieldSettings(std::vector<long> &fields);
    pascal_string<255> GetStorageName(const KrAddressBookItem *item);
    void Backup();
    void Restore();
    void Rebuild();

    // Points to the object constructed last and doesn't own it. It is null when that object has
    // been destroyed.
    static KrContactPreferences *gContactPrefs;
    // The next id to hand out, shared by all instances. It is 0 until Initialize sets it.
    static int32_t gNextAvailableDataId;

private:
    std::vector<SAddressBook> mAddressBooks;
    std::vector<SDirectoryServer> mServers;
};

extern const rtext rtext_DefaultAddressBookName;
