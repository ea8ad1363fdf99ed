#pragma once
// "addressbook.dat": a chain of 512-byte-aligned blocks, each a 364-byte big-endian header followed
// by one contact record (a Data item) and 0xFF padding. The store keeps one summary per block in
// memory (class, address book, categories, field counts, keywords, sort values), so selections and
// sorts never read a record. On a read-only volume the file is opened for reading only and a missing
// file is not created.
#include "importers/kerrowpost/Data.h"
#include "importers/kerrowpost/Disk.h"

#include <array>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <vector>

class ABDiskStorage {
public:
    static constexpr uint32_t kHeaderMarker = 0x4B524142; // "KRAB"
    static constexpr uint32_t kLiveMarker = 0xFAFAFAFA;
    static constexpr uint32_t kFreeMarker = 0xFDFDFDFD;
    static constexpr uint32_t kMergedMarker = 0xFFFFFFFF;
    static constexpr size_t kHeaderSize = 364;

    struct DBContent {
        uint32_t marker = 0;
        uint32_t blockLength = 0;
        uint32_t id = 0;
        uint32_t objectClass = 0;
        uint32_t addressBook = 0;
        uint32_t categories = 0;
        std::array<uint16_t, 16> counts{};
        std::array<char, 256> keywords{};
        std::array<std::array<char, 16>, 3> sortValues{};
        uint32_t dataSize = 0;
        uint32_t offset = 0;
        std::shared_ptr<std::vector<char>> cached;
    };

    ABDiskStorage(const Disk::File &file, bool keepIds);
    ~ABDiskStorage();
    ABDiskStorage(const ABDiskStorage &) = delete;
    ABDiskStorage &operator=(const ABDiskStorage &) = delete;

    void Open();
    bool IsOpen() const { return mStream != nullptr; }
    void Close();

    long AddObject(Data &object);
    bool GetObject(long id, Data &object);
    void UpdateObject(long id, const Data &object);
    void DeleteObject(long id);
    void DoNewSelection(long addressBook, long objectClass, long category, std::vector<long> &ids) const;
    void FilterSubSelection(std::vector<long> &ids, const char *text) const;
    bool DoSortList(short primary, short secondary, std::vector<long> *ids) const;
    long GetIndexFromSortString(std::vector<long> &ids, short slot, const pascal_string<255> &text) const;
    long GetFieldCount(long id, std::vector<long> types) const;

    // Inspection for callers and tests: the summary of an id, or null.
    const DBContent *Entry(long id) const;
    static uint32_t NextID() { return m_nextID; }
    // How many record bodies were read from the file since opening (cache hits not counted).
    size_t BodiesRead() const { return mBodiesRead; }

    static uint32_t m_nextID;

private:
    static void Summarize(const Data &object, DBContent &entry);
    static std::array<unsigned char, kHeaderSize> Encode(const DBContent &entry);
    static DBContent Decode(const unsigned char *bytes);
    uint32_t FindPlace(uint32_t length);
    bool WriteBlock(DBContent &entry, const Data &object);
    bool WriteHeadOnly(const DBContent &entry, size_t bytes);
    void DropCache(DBContent &entry);
    std::string SortValue(long id, short slot) const;

    Disk::File mFile;
    bool mKeepIds;
    bool mReadOnly = false;
    FILE *mStream = nullptr;
    uint64_t mAppendOffset = 0;
    std::map<int32_t, DBContent> mEntries;
    std::vector<char> mReadBuffer;
    std::list<int32_t> mCacheList; // most recently read first
    size_t mBodiesRead = 0;
};
