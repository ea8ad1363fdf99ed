/*
 * Stores address-book records in one file as a chain of blocks, each with a summary header, the
 * record's body and padding; the next block begins where blockLength says. Open() walks the chain
 * into mEntries, and selecting, filtering and sorting then use these summaries alone. GetObject()
 * reads a body on demand and keeps recent ones cached. New records pass through Summarize(),
 * FindPlace() and WriteBlock(), and space given up by deleted or moved records stays in the chain
 * as free blocks for FindPlace() to reuse. Open() has to come first, since without a stream
 * nothing is added, changed or deleted.
 */
#include "importers/kerrowpost/ABDiskStorage.h"

#include "importers/kerrowpost/StringUtils.h"

#include <algorithm>
#include <cstring>

// Shared by all storage objects. Opening an existing file sets it from that file's ids; a new file
// carries on from the present value, or from 1 when it is zero.
uint32_t ABDiskStorage::m_nextID = 0;

namespace {

constexpr uint32_t kBlock = 512;

// Numbers are stored high byte first whatever the machine's own order: 512 is written as the bytes
// 00 00 02 00.
uint32_t rd32(const unsigned char *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t rd16(const unsigned char *p) { return uint16_t(p[0] << 8 | p[1]); }
void wr32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}
void wr16(unsigned char *p, uint16_t v)
{
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

// The word separators of the keyword index: control characters, the blank, ",", ";" and "@".
bool wordbreak(unsigned char c) { return c <= 0x20 || c == ',' || c == ';' || c == '@'; }

std::string textOf(const Data &item)
{
    std::string s;
    item >>= s;
    return s;
}

long longOf(const Data &item)
{
    long v = 0;
    item >>= v;
    return v;
}

// Adds each word of four or more characters after a tab. With skipFirst, "anna maria lee" adds
// only "maria": "anna" is skipped because the caller has already written the whole text behind a
// tab, and "lee" is too short. Neighbouring separators give empty words, which the length test
// drops.
void appendWords(std::string &out, const std::string &text, bool skipFirst)
{
    size_t start = 0;
    bool first = true;
    // The loop runs one step past the end, so that the last word is closed like the others.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !wordbreak((unsigned char)text[i]))
            continue;
        const std::string word = text.substr(start, i - start);
        if (!(first && skipFirst) && word.size() >= 4)
            out += "\t" + word;
        first = false;
        start = i + 1;
    }
}

// Also false for a null stream. Reads and writes of blocks start with it, and on a stream open for
// both, C requires such a repositioning when switching from one to the other.
bool seek(FILE *f, uint64_t at) { return f && std::fseek(f, long(at), SEEK_SET) == 0; }

} // namespace

ABDiskStorage::ABDiskStorage(const Disk::File &file, bool keepIds) : mFile(file), mKeepIds(keepIds) {}

ABDiskStorage::~ABDiskStorage() { Close(); }

void ABDiskStorage::Close()
{
    if (mStream)
        std::fclose(mStream);
    mStream = nullptr;
}

// Marker and blockLength come first so that WriteHeadOnly() can change these two with 8 bytes.
// Then follow four more numbers, the counts from 24, keywords from 56, sort values from 312 and
// dataSize at 360. The offset and the cached body are not stored. Decode() must keep the same
// layout.
std::array<unsigned char, ABDiskStorage::kHeaderSize> ABDiskStorage::Encode(const DBContent &e)
{
    std::array<unsigned char, kHeaderSize> h{};
    wr32(&h[0], e.marker);
    wr32(&h[4], e.blockLength);
    wr32(&h[8], e.id);
    wr32(&h[12], e.objectClass);
    wr32(&h[16], e.addressBook);
    wr32(&h[20], e.categories);
    for (size_t i = 0; i < 16; ++i)
        wr16(&h[24 + 2 * i], e.counts[i]);
    std::memcpy(&h[56], e.keywords.data(), 256);
    for (size_t i = 0; i < 3; ++i)
        std::memcpy(&h[312 + 16 * i], e.sortValues[i].data(), 16);
    wr32(&h[360], e.dataSize);
    return h;
}

ABDiskStorage::DBContent ABDiskStorage::Decode(const unsigned char *h)
{
    DBContent e;
    e.marker = rd32(h);
    e.blockLength = rd32(h + 4);
    e.id = rd32(h + 8);
    e.objectClass = rd32(h + 12);
    e.addressBook = rd32(h + 16);
    e.categories = rd32(h + 20);
    for (size_t i = 0; i < 16; ++i)
        e.counts[i] = rd16(h + 24 + 2 * i);
    std::memcpy(e.keywords.data(), h + 56, 256);
    // The text fields are later read as C strings, so their last byte is forced to zero whatever
    // the file holds.
    e.keywords[255] = 0;
    for (size_t i = 0; i < 3; ++i) {
        std::memcpy(e.sortValues[i].data(), h + 312 + 16 * i, 16);
        e.sortValues[i][15] = 0;
    }
    e.dataSize = rd32(h + 360);
    return e;
}

// Does nothing when already open. An existing file is walked block by block, and any break in the
// chain closes the stream again; a file that doesn't exist is created with its head block.
void ABDiskStorage::Open()
{
    if (mStream)
        return;
    mReadOnly = mFile.Parent().IsReadOnly();
    if (mFile.Exists()) {
        mStream = Disk::fopen(mFile, mReadOnly ? "rb" : "r+b");
        if (!mStream)
            return;
        m_nextID = 0;
        std::fseek(mStream, 0, SEEK_END);
        const uint64_t fileSize = uint64_t(std::ftell(mStream));
        uint64_t offset = 0;
        bool first = true;
        if (!seek(mStream, 0)) {
            Close();
            return;
        }
        for (;;) {
            unsigned char h[kHeaderSize];
            const size_t got = std::fread(h, 1, kHeaderSize, mStream);
            // The one successful end of the walk: the file stops exactly at a block boundary. With
            // ids 3, 7 and 5 read, m_nextID stands at 7 and becomes 8, and new blocks are appended
            // here.
            if (got == 0 && std::feof(mStream)) {
                m_nextID += 1;
                mAppendOffset = offset;
                return;
            }
            if (got != kHeaderSize) {
                Close();
                return;
            }
            DBContent e = Decode(h);
            if (first) {
                // The first block must carry the file's own marker; otherwise this is not a
                // storage file.
                if (e.marker != kHeaderMarker) {
                    Close();
                    return;
                }
                first = false;
            } else if (e.id > m_nextID) {
                m_nextID = e.id;
            }
            // The position is known only from the walk, not from the header.
            e.offset = uint32_t(offset);
            // A record must fit its own block; one that claims more is left out, before any
            // buffer is sized from it.
            const bool fits = uint64_t(e.dataSize) + kHeaderSize <= e.blockLength;
            // Id 0 means no record, and of two blocks with the same id the first one counts. A
            // block left out here is still stepped over by its length.
            if (e.id != 0 && fits && !mEntries.count(int32_t(e.id)))
                mEntries.emplace(int32_t(e.id), e);
            const uint64_t next = offset + e.blockLength;
            // A zero length would repeat the same block forever, so next must move forward, stay
            // within the file and fall on a multiple of 512. Being equal to the file size is
            // allowed: the next read then finds the end.
            if (next <= offset || next > fileSize || offset >= fileSize || next % kBlock != 0 || !seek(mStream, next)) {
                Close();
                return;
            }
            offset = next;
        }
    }
    if (mReadOnly)
        return; // nothing is created on a read-only volume
    mStream = Disk::fopen(mFile, "w+b");
    if (!mStream)
        return;
    // The head takes the whole first block, so no record can lie at offset 0, and FindPlace() can
    // use 0 for failure.
    DBContent head;
    head.marker = kHeaderMarker;
    head.blockLength = kBlock;
    const auto bytes = Encode(head);
    const std::vector<unsigned char> pad(kBlock - kHeaderSize, 0xFF);
    if (std::fwrite(bytes.data(), 1, bytes.size(), mStream) != bytes.size()
        || std::fwrite(pad.data(), 1, pad.size(), mStream) != pad.size() || std::fflush(mStream) != 0) {
        Close();
        return;
    }
    mAppendOffset = kBlock;
    if (m_nextID == 0)
        m_nextID = 1;
}

// Derives the searchable part of the header from the object: class, address book, categories,
// counts, keywords and sort texts. It has to run before WriteBlock(), which writes these fields;
// marker, id, offset and lengths are left alone.
void ABDiskStorage::Summarize(const Data &object, DBContent &e)
{
    e.objectClass = uint32_t(longOf(Data(object.member(krCode("XXX2")))));
    e.addressBook = uint32_t(longOf(Data(object.member(krCode("XXX3")))));
    const Data attrs(object.member(krCode("XXX4")));

    e.categories = 0;
    const Data catValues(Data(attrs.member(1000)).member(krCode("XXX8")));
    for (unsigned long i = catValues.count(); i-- > 0;) {
        const long c = StrToInt(textOf(Data(catValues[i])));
        // Categories 1 to 16 become bits 0 to 15, so category 3 sets the value 4. Other numbers
        // are ignored.
        if (c >= 1 && c <= 16)
            e.categories |= 1u << (c - 1);
    }

    e.counts.fill(0);
    std::string keywords;
    std::array<std::string, 3> sort;
    for (unsigned long i = 0; i < attrs.count(); ++i) {
        const Data attr(attrs[i]);
        const unsigned long key = attrs.member_hash(i);
        const long type = longOf(Data(attr.member(krCode("XX10"))));
        const Data values(attr.member(krCode("XXX8")));
        const bool isList = !values.empty() && values.Type() == krCode("list") && (values.data()[0] & 0x40);
        // A list adds its number of items to its type, anything else adds 1.
        if (type >= 0 && type <= 15)
            e.counts[size_t(type)] = uint16_t(e.counts[size_t(type)] + (isList ? values.count() : 1));

        const long indexFlags = longOf(Data(attr.member(krCode("XXX5"))));
        const long sortFlags = longOf(Data(attr.member(krCode("XXX6"))));
        std::vector<Data> items;
        if (isList)
            for (unsigned long v = 0; v < values.count(); ++v)
                items.push_back(Data(values[v]));
        else
            items.push_back(values);
        const std::string firstText = items.empty() ? std::string() : textOf(items.front());
        // The lowest three bits pick the sort slots. If several attributes set the same bit, the
        // last one read supplies the text.
        for (int s = 0; s < 3; ++s)
            if (sortFlags & (1 << s))
                sort[size_t(s)] = firstText;
        if (indexFlags == 0)
            continue;
        // Searchable text follows a tab, which FilterSubSelection() relies on. Flag 0x4 writes the
        // attribute's key before the tab and takes precedence over 0x1, which writes none; 0x2
        // adds single words. With flags 0x3, "Anna Maria" gives newline, tab, "anna maria", tab,
        // "maria".
        for (const Data &item : items) {
            std::string text = textOf(item);
            MakeLowercase(text);
            if (indexFlags & 0x4)
                keywords += "\n" + TypeToStr(key) + "\t" + text;
            else if (indexFlags & 0x1)
                keywords += "\n\t" + text;
            if (indexFlags & 0x2)
                appendWords(keywords, text, (indexFlags & 0x5) != 0);
        }
    }
    // Leaves one of the 256 bytes for the closing zero. Keywords beyond the cut can't be found by
    // the filter.
    if (keywords.size() > 255)
        keywords.resize(255);
    e.keywords.fill(0);
    std::memcpy(e.keywords.data(), keywords.data(), keywords.size());

    for (auto &s : sort) {
        if (s.size() > 15)
            s.resize(15);
        MakeLowercase(s);
    }
    // An empty slot borrows the first text found in the others, so a record with one sort text
    // sorts by it in every slot: "", "smith", "anna" becomes "smith", "smith", "anna". Trailing
    // blanks, which the cut to 15 characters may expose, are removed afterwards.
    for (size_t s = 0; s < 3; ++s) {
        if (sort[s].empty())
            for (const auto &candidate : sort)
                if (!candidate.empty()) {
                    sort[s] = candidate;
                    break;
                }
        while (!sort[s].empty() && (unsigned char)sort[s].back() <= 0x20)
            sort[s].pop_back();
        e.sortValues[s].fill(0);
        std::memcpy(e.sortValues[s].data(), sort[s].data(), sort[s].size());
    }
}

// The cached body and the id in mCacheList have to go together, because eviction works from the
// list.
void ABDiskStorage::DropCache(DBContent &e)
{
    if (!e.cached)
        return;
    e.cached.reset();
    mCacheList.remove(int32_t(e.id));
}

// Returns the offset for a block of this length, or 0 on failure. The first free block that is
// long enough is taken, and failing that the end of the file. WriteBlock() moves mAppendOffset
// later, so a place at the end is not reserved until it is written.
uint32_t ABDiskStorage::FindPlace(uint32_t length)
{
    for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
        DBContent &e = it->second;
        if (e.marker != kFreeMarker || e.blockLength < length)
            continue;
        // Copied now, because e is either erased or overwritten below.
        const uint32_t at = e.offset;
        if (e.blockLength == length) {
            DropCache(e);
            mEntries.erase(it);
            return at;
        }
        // The front is handed out and the rest stays free under the same id: 512 bytes from a free
        // block of 2048 at 4096 return 4096 and leave 1536 at 4608. The rest's header is written
        // first; until the new block is written, the old header at 4096 still spans both parts and
        // the chain stays whole.
        DBContent rest;
        rest.marker = kFreeMarker;
        rest.blockLength = e.blockLength - length;
        rest.id = e.id;
        rest.offset = e.offset + length;
        e = rest;
        if (rest.blockLength % kBlock != 0 || !WriteHeadOnly(e, kHeaderSize))
            return 0;
        return at;
    }
    if (!seek(mStream, mAppendOffset))
        return 0;
    const long pos = std::ftell(mStream);
    return pos < 0 ? 0 : uint32_t(pos);
}

// Rewrites the first bytes of a header in place: 8 for marker and length, kHeaderSize for all of
// it.
bool ABDiskStorage::WriteHeadOnly(const DBContent &e, size_t bytes)
{
    const auto h = Encode(e);
    return seek(mStream, e.offset) && std::fwrite(h.data(), 1, bytes, mStream) == bytes && std::fflush(mStream) == 0;
}

// Writes header, body and padding at e.offset. blockLength must cover the header and dataSize, or
// the unsigned padding size would wrap around.
bool ABDiskStorage::WriteBlock(DBContent &e, const Data &object)
{
    if (!mStream || mReadOnly || !seek(mStream, e.offset))
        return false;
    const auto h = Encode(e);
    if (std::fwrite(h.data(), 1, h.size(), mStream) != h.size())
        return false;
    if (std::fwrite(object.data(), 1, e.dataSize, mStream) != e.dataSize)
        return false;
    const std::vector<unsigned char> pad(e.blockLength - e.dataSize - kHeaderSize, 0xFF);
    if (std::fwrite(pad.data(), 1, pad.size(), mStream) != pad.size())
        return false;
    // Only a block written at the end lengthens the chain; a reused place leaves the append
    // position alone.
    if (e.offset == mAppendOffset)
        mAppendOffset += e.blockLength;
    return std::fflush(mStream) == 0;
}

// Returns the record's id, or 0 when nothing was added. With mKeepIds the object's own id is used,
// and zero or an id already present is refused.
long ABDiskStorage::AddObject(Data &object)
{
    if (!mStream || mReadOnly)
        return 0;
    DBContent e;
    e.marker = kLiveMarker;
    if (mKeepIds) {
        e.id = uint32_t(longOf(Data(object.member(krCode("XXX1")))));
    } else {
        e.id = m_nextID++;
        // The new id goes into the object before its size is taken, since this may change the
        // size.
        object.member(krCode("XXX1")) <<= int32_t(e.id);
    }
    if (e.id == 0 || mEntries.count(int32_t(e.id)))
        return 0;
    e.dataSize = uint32_t(object.size());
    // Rounds up to whole blocks, always to more than dataSize + 492: 19 bytes of data give 512, 20
    // bytes give 1024. The slack lets a record grow a little without moving.
    e.blockLength = ((e.dataSize + 492) / kBlock + 1) * kBlock;
    Summarize(object, e);
    e.offset = FindPlace(e.blockLength);
    if (e.offset == 0 || !WriteBlock(e, object))
        return 0;
    mEntries[int32_t(e.id)] = e;
    return long(int32_t(e.id));
}

// A cached body is served from memory and its id moves to the front of mCacheList, so the back
// holds the one unused longest.
bool ABDiskStorage::GetObject(long id, Data &object)
{
    auto it = mEntries.find(int32_t(id));
    if (it == mEntries.end())
        return false;
    DBContent &e = it->second;
    if (e.cached) {
        object.assign(e.cached->data(), e.cached->size());
        mCacheList.remove(int32_t(id));
        mCacheList.push_front(int32_t(id));
        return true;
    }
    if (!mStream || !seek(mStream, uint64_t(e.offset) + kHeaderSize))
        return false;
    // The buffer only grows and may hold the tail of a longer record, so dataSize, not its size,
    // limits what is used.
    if (mReadBuffer.size() < e.dataSize)
        mReadBuffer.resize(e.dataSize); // bounded by the block, checked when the chain was read
    if (std::fread(mReadBuffer.data(), 1, e.dataSize, mStream) != e.dataSize)
        return false;
    ++mBodiesRead;
    try {
        object.assign(mReadBuffer.data(), e.dataSize);
    } catch (const data_error &) {
        return false; // a damaged record is no record
    }
    e.cached = std::make_shared<std::vector<char>>(mReadBuffer.begin(), mReadBuffer.begin() + e.dataSize);
    // Making room before the new id is added keeps the cache at 128 bodies at most.
    if (mCacheList.size() >= 128) {
        auto last = mEntries.find(mCacheList.back());
        if (last != mEntries.end())
            last->second.cached.reset();
        mCacheList.pop_back();
    }
    mCacheList.push_front(int32_t(id));
    return true;
}

// Rewrites a record in its block when it still fits, and otherwise moves it to a larger one. The
// id stays the same either way.
void ABDiskStorage::UpdateObject(long id, const Data &object)
{
    auto it = mEntries.find(int32_t(id));
    if (it == mEntries.end() || !mStream || mReadOnly)
        return;
    DBContent &e = it->second;
    const DBContent old = e;
    e.dataSize = uint32_t(object.size());
    e.blockLength = e.dataSize + uint32_t(kHeaderSize);
    DropCache(e);
    Summarize(object, e);
    if (e.dataSize + kHeaderSize <= old.blockLength) {
        // The full old length is kept even when the record shrank, since the next block still
        // begins at the old end.
        e.blockLength = old.blockLength;
        e.offset = old.offset;
        WriteBlock(e, object);
        return;
    }
    // The id moves with the record, so the old block stays in the chain as a free one under a new
    // id.
    DBContent freed = old;
    freed.marker = kFreeMarker;
    freed.id = m_nextID++;
    // The copy still shares the old cached body, but its id is not in mCacheList, so eviction
    // would never release it.
    freed.cached.reset();
    WriteHeadOnly(freed, kHeaderSize);
    mEntries[int32_t(freed.id)] = freed;
    DBContent &moved = mEntries[int32_t(id)];
    moved.blockLength = ((moved.dataSize + uint32_t(kHeaderSize) + 128) / kBlock + 1) * kBlock;
    // The block just freed can't be chosen again, because it is shorter than the length asked for.
    moved.offset = FindPlace(moved.blockLength);
    if (moved.offset != 0)
        WriteBlock(mEntries[int32_t(id)], object);
}

// Frees a record's block and joins it with free neighbours. With free blocks of 512 bytes at 512
// and at 2048, deleting the 1024 bytes between them leaves one free block of 2048 at 512.
void ABDiskStorage::DeleteObject(long id)
{
    auto it = mEntries.find(int32_t(id));
    if (it == mEntries.end() || !mStream || mReadOnly)
        return;
    DBContent &e = it->second;
    int32_t following = 0, preceding = 0;
    bool haveFollowing = false, havePreceding = false;
    // Entries are found by id and not by position, so neighbours are recognized by comparing
    // offsets and lengths.
    for (const auto &[key, f] : mEntries) {
        if (f.marker != kFreeMarker || key == int32_t(id))
            continue;
        if (!haveFollowing && f.offset == e.offset + e.blockLength) {
            following = key;
            haveFollowing = true;
        } else if (!havePreceding && f.offset + f.blockLength == e.offset) {
            preceding = key;
            havePreceding = true;
        }
        if (haveFollowing && havePreceding)
            break;
    }
    DropCache(e);
    if (haveFollowing) {
        DBContent &f = mEntries[following];
        f.marker = kMergedMarker;
        if (!WriteHeadOnly(f, 8))
            return;
        e.blockLength += f.blockLength;
        mEntries.erase(following);
    }
    DBContent &d = mEntries[int32_t(id)];
    if (havePreceding) {
        DBContent &p = mEntries[preceding];
        // The preceding block's longer length is written first; from then on the chain steps over
        // the deleted block, whose entry can go.
        p.blockLength += d.blockLength;
        if (!WriteHeadOnly(p, 8))
            return;
        d.marker = kMergedMarker;
        WriteHeadOnly(d, kHeaderSize);
        mEntries.erase(int32_t(id));
    } else {
        // With no free block before it, the entry stays under its own id with its summary, marked
        // free. That is why selections have to test the marker.
        d.marker = kFreeMarker;
        WriteHeadOnly(d, 8);
    }
    std::fflush(mStream);
}

// Appends matching ids without clearing the list. -1 leaves address book or class open, and a
// category outside 1 to 16 does not filter.
void ABDiskStorage::DoNewSelection(long addressBook, long objectClass, long category, std::vector<long> &ids) const
{
    for (const auto &[key, e] : mEntries) {
        if (e.marker != kLiveMarker)
            continue;
        if (addressBook != -1 && int32_t(e.addressBook) != int32_t(addressBook))
            continue;
        if (objectClass != -1 && int32_t(e.objectClass) != int32_t(objectClass))
            continue;
        if (category >= 1 && category <= 16 && !(e.categories & (1u << (category - 1))))
            continue;
        ids.push_back(key);
    }
}

// Finds text only at the start of a keyword or whole entry: "mar" matches "maria" but not
// "anamaria". Keywords are stored in lower case and text is compared as given, so it has to be
// lower case already. An empty list means a search of the whole file.
void ABDiskStorage::FilterSubSelection(std::vector<long> &ids, const char *text) const
{
    const std::string pattern = std::string("\t") + text;
    auto matches = [&](const DBContent &e) { return std::string(e.keywords.data()).find(pattern) != std::string::npos; };
    if (ids.empty()) {
        // The whole file, live records only: a deleted record's kept header is no contact.
        for (const auto &[key, e] : mEntries)
            if (e.marker == kLiveMarker && matches(e))
                ids.push_back(key);
        return;
    }
    // Runs backwards so that erasing does not shift ids still to be checked. Ids without an entry
    // stay in the list.
    for (size_t i = ids.size(); i-- > 0;) {
        auto it = mEntries.find(int32_t(ids[i]));
        if (it != mEntries.end() && !matches(it->second))
            ids.erase(ids.begin() + long(i));
    }
}

// Slots are numbered 1 to 3; an unknown id or any other slot gives an empty string.
std::string ABDiskStorage::SortValue(long id, short slot) const
{
    auto it = mEntries.find(int32_t(id));
    if (it == mEntries.end() || slot < 1 || slot > 3)
        return {};
    return std::string(it->second.sortValues[size_t(slot - 1)].data());
}

bool ABDiskStorage::DoSortList(short primary, short secondary, std::vector<long> *ids) const
{
    if (primary < 1 || !ids)
        return false;
    // Ids without a summary go first, so that the order stays a strict weak ordering.
    std::sort(ids->begin(), ids->end(), [&](long a, long b) {
        const bool ha = mEntries.count(int32_t(a)), hb = mEntries.count(int32_t(b));
        if (!ha || !hb)
            return !ha && hb;
        const int c = StringCompare(SortValue(a, primary), SortValue(b, primary), 0);
        if (c != 0)
            return c < 0;
        // The second slot decides only ties in the first. Records equal in both may come out in
        // any order, as std::sort is not stable.
        if (secondary >= 1 && secondary <= 3)
            return StringCompare(SortValue(a, secondary), SortValue(b, secondary), 0) < 0;
        return false;
    });
    return true;
}

// Binary search for the first id whose sort value is not below text, in a list sorted by the same
// slot. For "adam", "berg", "cole", "dorn" the text "c" gives 2. The result is always a usable
// index: "z" gives 3, the last one, though it is past every name.
long ABDiskStorage::GetIndexFromSortString(std::vector<long> &ids, short slot, const pascal_string<255> &text) const
{
    if (ids.empty())
        return 0;
    const std::string t(text.data(), size_t(text.size()));
    long lo = 0, hi = long(ids.size()) - 1;
    while (lo < hi) {
        const long mid = (lo + hi) / 2;
        const bool known = mEntries.count(int32_t(ids[size_t(mid)]));
        if (known && StringLessThan(SortValue(ids[size_t(mid)], slot), t, 0))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Adds up the stored counts without reading the body. Types outside 0 to 15 add nothing, and a
// type listed twice counts twice.
long ABDiskStorage::GetFieldCount(long id, std::vector<long> types) const
{
    auto it = mEntries.find(int32_t(id));
    if (it == mEntries.end())
        return 0;
    long sum = 0;
    for (long t : types)
        if (t >= 0 && t <= 15)
            sum += it->second.counts[size_t(t)];
    return sum;
}

// The pointer leads into mEntries and must not be kept across changes, since deleting and adding
// can erase entries.
const ABDiskStorage::DBContent *ABDiskStorage::Entry(long id) const
{
    auto it = mEntries.find(int32_t(id));
    return it == mEntries.end() ? nullptr : &it->second;
}
