/*
 * Implements a tree of typed items stored as one flat byte image, shared between handles and
 * copied on write. An item has an 8-byte header: kind bits and checksum, a 24-bit payload size or
 * member count, and a type code. Lists follow it with their items, records with a sorted key table
 * and then the items in key order. Handles point into a reference-counted block; a DataRef also
 * remembers its container and slot, so assigning to it edits the container's bytes. Edits first
 * call prepareEdit() for a private block with enough room, then shift bytes and raise the block's
 * stamp, which outdates cached member offsets.
 */
#include "importers/kerrowpost/Data.h"

#include "importers/kerrowpost/KrAssert.h"

#include <algorithm>
#include <cstring>

static const char kModule[] = "Mail Importers/Kerrowpost Importer/KRPrefs/Data/Data";

const Data DNULL;

namespace {

uint32_t be32(const unsigned char *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint32_t be24(const unsigned char *p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
void put32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void put24(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}

// The low six bits of the sum of the four type bytes. For "reco" that is 114+101+99+111 = 425, and
// 425 & 0x3F = 0x29, so a record of this type starts with 0xA9. Payload and count are not covered.
unsigned char checksumOf(unsigned long type)
{
    return uint8_t(((type >> 24) + (type >> 16) + (type >> 8) + type) & 0x3F);
}
bool checksumOk(const unsigned char *p) { return (p[0] & 0x3F) == ((p[4] + p[5] + p[6] + p[7]) & 0x3F); }
bool recordKind(const unsigned char *p) { return p[0] & 0x80; }
bool listKind(const unsigned char *p) { return !(p[0] & 0x80) && (p[0] & 0x40); }

// The end of the item that starts at `at`, checking its headers and extent against `limit`.
size_t walk(const unsigned char *buf, size_t at, size_t limit, int depth)
{
    // The test of at against limit comes before the subtraction, which would otherwise wrap. The
    // depth limit bounds the recursion on nested input.
    if (depth > Data::kMaxDepth || at > limit || limit - at < 8 || !checksumOk(buf + at))
        throw data_corrupt();
    const unsigned char *p = buf + at;
    const size_t n = be24(p + 1);
    // A plain item ends right after its payload: at offset 20 with size 5 it ends at 33.
    if (!recordKind(p) && !listKind(p)) {
        if (limit - at - 8 < n)
            throw data_corrupt();
        return at + 8 + n;
    }
    size_t next = at + 8;
    if (recordKind(p)) {
        // Divides the space left instead of multiplying the count, so the test cannot overflow.
        if ((limit - next) / 4 < n)
            throw data_corrupt();
        next += 4 * n;
    }
    for (size_t i = 0; i < n; ++i)
        next = walk(buf, next, limit, depth + 1);
    return next;
}

std::string codeText(unsigned long code)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
    return s;
}

} // namespace

Data Data::makeBlock(size_t capacity, const unsigned char *bytes, size_t length)
{
    Data d;
    d.mStorage = new DataStorage;
    d.mStorage->buffer.assign(std::max(capacity, length), 0);
    if (length)
        std::memcpy(d.mStorage->buffer.data(), bytes, length);
    d.mStorage->finish = length;
    d.mPointer = 0;
    return d;
}

Data DataList(unsigned long type)
{
    unsigned char header[8] = {uint8_t(0x40 | checksumOf(type)), 0, 0, 0};
    put32(header + 4, uint32_t(type));
    // Leaves 256 bytes beyond the header, so the first small inserts need no new block.
    return Data::makeBlock(264, header, 8);
}

Data DataRec(unsigned long type)
{
    unsigned char header[8] = {uint8_t(0x80 | checksumOf(type)), 0, 0, 0};
    put32(header + 4, uint32_t(type));
    return Data::makeBlock(264, header, 8);
}

Data ExternalizeBinary(const void *bytes, unsigned long size, unsigned long type)
{
    // The header has only 24 bits for the size. A 4-byte payload gives a 12-byte image.
    if (size > 0xFFFFFF)
        throw data_coercion_fail();
    std::vector<unsigned char> image(8 + size);
    image[0] = checksumOf(type);
    put24(image.data() + 1, uint32_t(size));
    put32(image.data() + 4, uint32_t(type));
    if (size)
        std::memcpy(image.data() + 8, bytes, size);
    return Data::makeBlock(image.size(), image.data(), image.size());
}

void InternalizeBinary(void *dst, unsigned long length, const Data &item)
{
    // An empty item reads as zeros; otherwise it must be a plain item of exactly the requested
    // length.
    if (item.empty()) {
        std::memset(dst, 0, length);
        return;
    }
    const char *p = item.data();
    if ((p[0] & 0xC0) || item.Size() != length)
        throw data_coercion_fail();
    std::memcpy(dst, p + 8, length);
}

Data::Data(const Data &other)
{
    // Copying shares the block and checks the header, but the copy gets no container link, so
    // assigning to it leaves the source's container alone.
    other.verify();
    share(other);
}

DataRef::DataRef(const DataRef &other) : Data()
{
    // Unlike a plain copy, this keeps the link, so writing through the copy reaches the same slot.
    // The container is held by plain pointer and has to outlive the reference.
    share(other);
    if (other.mContainer)
        mContainer = other.mContainer, mSlot = other.mSlot;
}

Data::~Data() { release(); }

void Data::release()
{
    if (mStorage) {
        KR_ASSERT(kModule, mStorage->refcount > 0);
        if (--mStorage->refcount == 0)
            delete mStorage;
    }
    mStorage = nullptr;
    mPointer = -1;
    mContainer = nullptr;
    mSlot = 0;
    mItemCache.clear();
    mCacheStamp = 0;
}

void Data::share(const Data &other)
{
    // Takes a reference without dropping an earlier one, so the handle must be empty at this
    // point.
    mStorage = other.mStorage;
    if (mStorage)
        ++mStorage->refcount;
    mPointer = other.mPointer;
    mCacheStamp = 0;
}

void Data::linkTo(Data *container, unsigned long slot)
{
    mStorage = container->mStorage;
    if (mStorage)
        ++mStorage->refcount;
    mContainer = container;
    // The slot is a position if the container is a list and a key if it is a record. The caller
    // sets mPointer.
    mSlot = uint32_t(slot);
}

const unsigned char *Data::bytes() const
{
    KR_ASSERT(kModule, mPointer < 0 || mStorage);
    return mPointer < 0 ? nullptr : mStorage->buffer.data() + mPointer;
}

unsigned char *Data::mutableBytes() { return const_cast<unsigned char *>(bytes()); }

void Data::verify() const
{
    if (const unsigned char *p = bytes())
        if (!checksumOk(p))
            throw data_corrupt();
}

bool Data::isList() const { return !empty() && listKind(bytes()); }
bool Data::isRecord() const { return !empty() && recordKind(bytes()); }

unsigned long Data::Type() const { return empty() ? krCode("null") : be32(bytes() + 4); }
// Payload bytes of a plain item, 0 for lists and records; size() counts the whole image including
// headers.
unsigned long Data::Size() const { return empty() || isList() || isRecord() ? 0 : be24(bytes() + 1); }
unsigned long Data::count() const { return isList() || isRecord() ? be24(bytes() + 1) : 0; }

unsigned long Data::member_hash(unsigned long i) const
{
    if (!isRecord() || i >= count())
        return 0;
    return be32(bytes() + 8 + 4 * i);
}

unsigned long Data::size() const
{
    if (empty())
        return 0;
    if (!isList() && !isRecord())
        return 8 + be24(bytes() + 1);
    return members().back() - size_t(mPointer);
}

const char *Data::data() const
{
    verify();
    return reinterpret_cast<const char *>(bytes());
}

bool Data::operator==(const Data &o) const
{
    if (empty() || o.empty())
        return empty() && o.empty();
    const unsigned long n = size();
    return n == o.size() && std::memcmp(bytes(), o.bytes(), n) == 0;
}

const std::vector<size_t> &Data::members() const
{
    // Offsets are valid only for the stamp they were computed under; 0 stands for no cache.
    if (mCacheStamp != 0 && mStorage && mCacheStamp == mStorage->stamp)
        return mItemCache;
    mItemCache.clear();
    if (isList() || isRecord()) {
        const unsigned char *buf = mStorage->buffer.data();
        const unsigned long n = count();
        // The result has one entry more than there are members, the last being the end of the
        // item. A list at 0 with items of 12 and 9 bytes gives 8, 20, 29; a record with the same
        // items gives 16, 28, 37, its two keys coming first.
        size_t at = size_t(mPointer) + 8 + (isRecord() ? 4 * n : 0);
        for (unsigned long i = 0; i < n; ++i) {
            mItemCache.push_back(at);
            at = walk(buf, at, mStorage->finish, 0);
        }
        mItemCache.push_back(at);
    }
    mCacheStamp = mStorage ? mStorage->stamp : 0;
    return mItemCache;
}

size_t Data::keyPosition(unsigned long key, bool &present) const
{
    const unsigned char *keys = bytes() + 8;
    // Keys are ordered as signed numbers, so those from 0x80000000 up come first. The search
    // returns the key's position or, if absent, where it belongs: in the keys -1, 5, 9, looking
    // for 5 tries index 1, then 0, and ends at 1.
    const int32_t wanted = int32_t(uint32_t(key));
    size_t lo = 0, hi = count();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (int32_t(be32(keys + 4 * mid)) < wanted)
            lo = mid + 1;
        else
            hi = mid;
    }
    present = lo < count() && be32(keys + 4 * lo) == uint32_t(key);
    return lo;
}

DataRef Data::operator[](unsigned long n)
{
    // Values from 0x8000 up are taken as member keys, smaller ones as positions. A position out of
    // range gives an empty reference without a container.
    if (n >= 0x8000)
        return member(n);
    DataRef ref;
    if ((isList() || isRecord()) && n < count()) {
        ref.linkTo(this, n);
        ref.mPointer = long(members()[n]);
    }
    return ref;
}

ConstDataRef Data::operator[](unsigned long n) const
{
    if (n >= 0x8000)
        return member(n);
    ConstDataRef ref;
    if ((isList() || isRecord()) && n < count()) {
        ref.share(*this);
        ref.mPointer = long(members()[n]);
    }
    return ref;
}

DataRef Data::member(unsigned long key)
{
    DataRef ref;
    if (isRecord()) {
        // Linked even if the key is absent, so that assigning to the empty reference inserts the
        // member. The const version hands out an unlinked share instead.
        ref.linkTo(this, key);
        bool present = false;
        const size_t at = keyPosition(key, present);
        ref.mPointer = present ? long(members()[at]) : -1;
    }
    return ref;
}

ConstDataRef Data::member(unsigned long key) const
{
    ConstDataRef ref;
    if (isRecord()) {
        bool present = false;
        const size_t at = keyPosition(key, present);
        if (present) {
            ref.share(*this);
            ref.mPointer = long(members()[at]);
        }
    }
    return ref;
}

DataRef Data::operator>>(unsigned long key) { return member(key); }
ConstDataRef Data::operator>>(unsigned long key) const { return member(key); }

void Data::prepareEdit(long growth)
{
    std::vector<Data *> chain;
    for (Data *h = this; h; h = h->mContainer) {
        KR_ASSERT(kModule, h->mStorage == mStorage);
        chain.push_back(h);
    }
    DataStorage *old = mStorage;
    KR_ASSERT(kModule, old);
    // This handle and its containers each hold one reference; any beyond these belong to other
    // handles, whose view must not change. A record and a reference to its member make 2 for a
    // chain of 2, and one copy of the record makes 3 and forces a new block.
    const bool shared = old->refcount > chain.size();
    if (!shared && long(old->finish) + growth <= long(old->buffer.size()))
        return;
    auto *fresh = new DataStorage;
    fresh->refcount = 0;
    fresh->stamp = old->stamp + 1;
    const size_t needed = size_t(std::max<long>(0, long(old->finish) + growth));
    // Doubling spares later inserts a copy: with 260 bytes used and 40 more wanted, 300 are needed
    // and 600 allocated.
    fresh->buffer.assign(growth > 0 ? 2 * needed : std::max(old->buffer.size(), needed), 0);
    std::memcpy(fresh->buffer.data(), old->buffer.data(), old->finish);
    fresh->finish = old->finish;
    // The bytes keep their positions in the new block, so the handles' mPointer values stay right.
    // The count starts at 0 because each moved handle is added here.
    for (Data *h : chain) {
        h->mStorage = fresh;
        h->mCacheStamp = 0;
        ++fresh->refcount;
        --old->refcount;
    }
    if (old->refcount == 0)
        delete old;
}

void Data::insertBytes(size_t at, const unsigned char *src, size_t n)
{
    DataStorage *s = mStorage;
    // Room must have been reserved by prepareEdit(), since the buffer is not enlarged here.
    KR_ASSERT(kModule, s->finish + n <= s->buffer.size());
    std::memmove(s->buffer.data() + at + n, s->buffer.data() + at, s->finish - at);
    std::memcpy(s->buffer.data() + at, src, n);
    s->finish += n;
}

void Data::eraseBytes(size_t at, size_t n)
{
    DataStorage *s = mStorage;
    std::memmove(s->buffer.data() + at, s->buffer.data() + at + n, s->finish - at - n);
    s->finish -= n;
}

// Outer headers need no update when a nested item grows, because they hold member counts and not
// byte lengths.
void Data::setCount(unsigned long n) { put24(mutableBytes() + 1, uint32_t(n)); }

void Data::listInsert(unsigned long pos, const std::vector<unsigned char> &item)
{
    // A copy, because the offsets are still needed after the bytes have moved.
    const std::vector<size_t> m = members();
    const unsigned long n = count();
    const size_t at = pos < n ? m[pos] : m.back();
    insertBytes(at, item.data(), item.size());
    setCount(n + 1);
    ++mStorage->stamp;
    if (pos >= n) { // appending: the cache grows by one entry instead of a new walk
        mItemCache = m;
        mItemCache.push_back(at + item.size());
        mCacheStamp = mStorage->stamp;
    }
}

void Data::listErase(unsigned long pos)
{
    const std::vector<size_t> m = members();
    eraseBytes(m[pos], m[pos + 1] - m[pos]);
    setCount(count() - 1);
    ++mStorage->stamp;
}

void Data::recordInsert(unsigned long key, const std::vector<unsigned char> &item)
{
    bool present = false;
    const size_t kp = keyPosition(key, present);
    const std::vector<size_t> m = members();
    const unsigned long n = count();
    // The item goes in before its key: the key table lies in front of the items, so adding the key
    // first would shift the offsets in m by 4. The key must not be present yet.
    insertBytes(kp < n ? m[kp] : m.back(), item.data(), item.size());
    unsigned char k[4];
    put32(k, uint32_t(key));
    insertBytes(size_t(mPointer) + 8 + 4 * kp, k, 4);
    setCount(n + 1);
    ++mStorage->stamp;
}

void Data::recordErase(unsigned long key)
{
    bool present = false;
    const size_t kp = keyPosition(key, present);
    if (!present)
        return;
    const std::vector<size_t> m = members();
    // Items first here as well, for the same reason: removing the key moves them down by 4.
    eraseBytes(m[kp], m[kp + 1] - m[kp]);
    eraseBytes(size_t(mPointer) + 8 + 4 * kp, 4);
    setCount(count() - 1);
    ++mStorage->stamp;
}

void Data::assign(const Data &other)
{
    if (&other == this)
        return;
    other.verify();
    if (!mContainer) {
        Data keep(other); // other may be held only through this handle's block
        release();
        share(keep);
        return;
    }
    // Copied out first, since other may lie in the very block that is about to be moved or edited.
    const std::vector<unsigned char> image(other.bytes(), other.bytes() + other.size());
    // The 4 extra bytes allow for a new key. Replacing a 12-byte item by one of 20 reserves 20 -
    // 12 + 4 = 12.
    prepareEdit(long(image.size()) - long(size()) + 4);
    Data *c = mContainer;
    mStorage = c->mStorage;
    if (c->isList()) {
        if (mSlot >= c->count())
            return;
        c->listErase(mSlot);
        // Assigning an empty item removes the list element, and the later ones move down by one
        // position.
        if (image.empty()) {
            mPointer = -1;
            return;
        }
        c->listInsert(mSlot, image);
        mPointer = long(c->members()[mSlot]);
    } else if (c->isRecord()) {
        // Does nothing if the key is absent, so adding and replacing take the same path. An empty
        // image just removes the member.
        c->recordErase(mSlot);
        mPointer = -1;
        if (image.empty())
            return;
        c->recordInsert(mSlot, image);
        bool present = false;
        mPointer = long(c->members()[c->keyPosition(mSlot, present)]);
    }
    mCacheStamp = 0;
}

void Data::assign(const char *bytes, unsigned long length)
{
    if (!bytes || !length) {
        assign(Data());
        return;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    // The bytes must form exactly one complete item; trailing bytes are refused, and the handle is
    // unchanged when this throws.
    if (length < 8 || !checksumOk(p) || walk(p, 0, length, 0) != length)
        throw data_corrupt();
    assign(makeBlock(length, p, length));
}

void Data::insert(unsigned long pos, const Data &item)
{
    if (!isList())
        return;
    KR_ASSERT(kModule, !item.empty());
    item.verify();
    const std::vector<unsigned char> image(item.bytes(), item.bytes() + item.size());
    prepareEdit(long(image.size()));
    // A position past the end appends.
    listInsert(std::min(pos, count()), image);
}

void Data::concat(const Data &other)
{
    if (!isList())
        return;
    // Collected before the first append, so a list can be added to itself without its growing
    // count extending the loop.
    std::vector<Data> items;
    const Data &src = other;
    for (unsigned long i = 0; i < src.count(); ++i)
        items.push_back(src[i]);
    for (const Data &d : items)
        append(d);
}

void Data::erase(unsigned long pos)
{
    if (!isList() || pos >= count())
        return;
    prepareEdit(0);
    listErase(pos);
}

void Data::override(const Data &record)
{
    if (!isRecord())
        return;
    // The extra reference keeps the source's block alive and unchanged during the edits, even if
    // the record is applied to itself.
    const Data copy(record);
    for (unsigned long i = 0; i < copy.count(); ++i) {
        DataRef slot = member(copy.member_hash(i));
        slot.assign(static_cast<const Data &>(copy)[i]);
    }
}

Data operator+(const Data &a, const Data &b)
{
    Data out = DataRec(krCode("reco"));
    out.override(a);
    // Applied second, so b wins where both have the same key.
    out.override(b);
    return out;
}

Data operator<<(unsigned long key, const Data &item)
{
    Data out = DataRec(krCode("reco"));
    out.member(key) = item;
    return out;
}

// Codes and keys are written in their reading order ("reco"), whatever the host's byte order.
std::string Data::toString() const
{
    // An empty item prints as "null", a plain one as its type and hex payload, such as
    // long/00000001/, and a record as reco{XXX1:long/00000001/}.
    std::string out = codeText(Type());
    if (isList() || isRecord()) {
        const bool rec = isRecord();
        out += rec ? "{" : "[";
        for (unsigned long i = 0; i < count(); ++i) {
            if (i)
                out += ",";
            if (rec)
                out += codeText(member_hash(i)) + ":";
            out += static_cast<const Data &>(*this)[i].toString();
        }
        out += rec ? "}" : "]";
    } else if (!empty()) {
        static const char hex[] = "0123456789ABCDEF";
        out += "/";
        const unsigned char *p = bytes() + 8;
        for (unsigned long i = 0; i < Size(); ++i) {
            out += hex[p[i] >> 4];
            out += hex[p[i] & 0xF];
        }
        out += "/";
    }
    return out;
}
