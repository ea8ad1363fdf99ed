// Data items: the byte format, handles with copy on write, conversions and recipients.
#include "importers/kerrowpost/Data.h"
#include "importers/kerrowpost/KRProPreferences.h"
#include "importers/kerrowpost/KrInfoRecords.h"
#include "importers/kerrowpost/KrdbObject.h"
#include "importers/kerrowpost/Recipient.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
// Packs four characters, first one highest, for keys known only at run time: "name" gives
// 0x6E616D65. The uint8_t casts stop a character above 0x7F from being sign-extended over the
// others.
unsigned long code(const char *k) { return (unsigned long)(uint8_t(k[0])) << 24 | uint8_t(k[1]) << 16 | uint8_t(k[2]) << 8 | uint8_t(k[3]); }
// The stored bytes, header included; the explicit length keeps embedded NULs.
std::string image(const Data &d) { return d.empty() ? std::string() : std::string(d.data(), d.size()); }
} // namespace

TEST(DataItems, RecordsKeepSortedKeysAndEditInPlace)
{
    Data rec = DataRec(krCode("reco"));
    // Kept to show that adding and removing a member restores the exact bytes, not just the count.
    const std::string fresh = image(rec);
    rec.member(krCode("port")) <<= 143L;
    EXPECT_EQ(rec.count(), 1u);
    // Assigning an empty Data removes the member.
    rec.member(krCode("port")) = Data();
    EXPECT_EQ(rec.count(), 0u);
    EXPECT_EQ(image(rec), fresh);

    // Added out of order on purpose; the hashes below must come back sorted.
    for (const char *key : {"name", "addr", "data"})
        rec.member(code(key)) <<= std::string(key);
    rec.member(0x80000000UL | krCode("zzzz")) <<= 1L;
    ASSERT_EQ(rec.count(), 4u);
    // Keys sort as signed 32-bit numbers. This one is 0xFA7A7A7A, negative when signed, so it
    // comes first; in unsigned order it would be last.
    EXPECT_EQ(rec.member_hash(0), 0x80000000UL | krCode("zzzz"));
    EXPECT_EQ(rec.member_hash(1), krCode("addr"));
    EXPECT_EQ(rec.member_hash(2), krCode("data"));
    EXPECT_EQ(rec.member_hash(3), krCode("name"));

    // The copy may share its bytes with rec until it is edited, so the edit must detach it first.
    Data copy = rec;
    const std::string before = image(rec);
    copy.member(krCode("addr")) <<= std::string("changed");
    EXPECT_EQ(image(rec), before);
    std::string addr;
    copy.member(krCode("addr")) >>= addr;
    EXPECT_EQ(addr, "changed");
    EXPECT_EQ(rec.toString().substr(0, 5), "reco{");
}

TEST(DataItems, AdoptionChecksEveryHeader)
{
    const Data rec = DataRec(krCode("reco"));
    const std::string bytes = image(rec);
    Data adopted;
    adopted.assign(bytes.data(), bytes.size());
    EXPECT_EQ(adopted.count(), 0u);

    // Each image breaks one rule, and each must be refused as data_corrupt.
    const struct {
        const char *what;
        std::string bytes;
    } damaged[] = {
        {"trailing byte", bytes + "x"},
        {"checksum", std::string(1, char(bytes[0] ^ 0x01)) + bytes.substr(1)},
        {"short", bytes.substr(0, 5)},
        {"member past end", std::string("\x40\x00\x00\x01", 4) + "list"},
        {"huge scalar", std::string("\x00\xFF\xFF\xFF", 4) + "TEXT"},
    };
    for (const auto &d : damaged) {
        std::string b = d.bytes;
        // The low six bits of the first byte are a checksum over the type's characters. It is made
        // right here so that the missing member is what gets refused: "list" sums to 444, which
        // leaves 0x3C, and with 0x40 the byte is 0x7C.
        if (d.what == std::string("member past end"))
            b[0] = char(0x40 | (('l' + 'i' + 's' + 't') & 0x3F));
        // Likewise for a claimed length of 0xFFFFFF with no data behind it: "TEXT" sums to 325,
        // which leaves 0x05.
        if (d.what == std::string("huge scalar"))
            b[0] = char(('T' + 'E' + 'X' + 'T') & 0x3F);
        // Starts as a list so that a failed assign that cleared or replaced it would show.
        Data target = DataList(krCode("list"));
        EXPECT_THROW(target.assign(b.data(), b.size()), data_corrupt) << d.what;
        EXPECT_EQ(target.Type(), krCode("list")) << d.what; // unchanged
    }

    // 64 levels of nesting are accepted, 65 are corrupt.
    auto nested = [](int depth) {
        // The depth counts the wrappings around the innermost list, so nested(64) holds 65 lists
        // in all.
        Data item = DataList(krCode("list"));
        for (int i = 0; i < depth; ++i) {
            Data outer = DataList(krCode("list"));
            outer.append(item);
            item = outer;
        }
        return image(item);
    };
    Data deep;
    const std::string ok = nested(64), bad = nested(65);
    EXPECT_NO_THROW(deep.assign(ok.data(), ok.size()));
    EXPECT_THROW(deep.assign(bad.data(), bad.size()), data_corrupt);

    // An empty item differs from an empty list: it has type "null" and no bytes at all, not even a
    // header.
    const Data empty;
    EXPECT_EQ(empty.Type(), krCode("null"));
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty == Data());
    EXPECT_EQ(empty.toString(), "null");
}

TEST(DataItems, ListsAndIndexing)
{
    Data list = DataList(krCode("list"));
    for (int i = 0; i < 1000; ++i)
        list.append(ExternalizeBinary("x", 1, krCode("TEXT")));
    EXPECT_EQ(list.count(), 1000u);
    // The list's own header takes 8 bytes, and each member takes 8 more plus its one character.
    EXPECT_EQ(list.size(), 8u + 1000u * 9u);
    Data three = DataList(krCode("list"));
    for (long v : {1L, 2L, 3L})
        three.append(untype(v));
    // An index past the end gives an empty item rather than an exception, on both sides of the
    // signed 16-bit limit.
    EXPECT_TRUE(three[0x7FFF].empty());
    EXPECT_TRUE(three[0x8000].empty());
    three.erase(1);
    long v = 0;
    // After the erase the later member moves down, so index 1 now holds the 3.
    three[1] >>= v;
    EXPECT_EQ(v, 3);

    // Joining records merges them by key and the rightmost value wins: "aaaa" is set to 1, then to
    // 3, and two members remain.
    const Data joined = (krCode("aaaa") << untype(1L)) + (krCode("bbbb") << untype(2L)) + (krCode("aaaa") << untype(3L));
    EXPECT_EQ(joined.count(), 2u);
    long first = 0;
    joined.member(krCode("aaaa")) >>= first;
    EXPECT_EQ(first, 3);
    EXPECT_EQ(long(internalize_cast<long>(untype(5L))), 5);
    EXPECT_EQ(Data(externalize_cast<krCode("TEXT")>("ab", 2)).Size(), 2u);
    Data more = DataList(krCode("list"));
    // concat adds the members of the other list one by one; append would have added the list
    // itself as a single member.
    more.concat(three);
    EXPECT_EQ(more.count(), 2u);

    const Data one = untype(1L);
    // A long is stored in four bytes after the 8-byte header, lowest byte first.
    EXPECT_EQ(image(one).substr(8), std::string("\x01\x00\x00\x00", 4));
}

TEST(DataConversions, IntegersTextsVectorsAndRecipients)
{
    const Data minusTwo = untype(short(-2));
    EXPECT_EQ(minusTwo.Type(), krCode("shor"));
    EXPECT_EQ(minusTwo.Size(), 2u);
    long l = 0;
    // Widening keeps the sign: the two bytes FE FF read as -2, not as 65534.
    minusTwo >>= l;
    EXPECT_EQ(l, -2);
    short s = 0;
    untype(true) >>= s;
    EXPECT_EQ(s, 1);
    untype(70000L) >>= s;
    // Narrowing keeps the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(s, 4464);
    bool b = false;
    // An item of type "true" has its value in the type and carries no data, so it reads as a bool
    // but not as a number.
    ExternalizeBinary(nullptr, 0, krCode("true")) >>= b;
    EXPECT_TRUE(b);
    EXPECT_THROW(ExternalizeBinary(nullptr, 0, krCode("true")) >>= l, data_coercion_fail);
    // A width of 9 bytes throws a plain text pointer, which a handler for data_error would not
    // catch.
    EXPECT_THROW(InternalizeInteger(&l, 9, Data()), const char *);

    Data rec = DataRec(krCode("reco"));
    // A missing member reads as zero or as empty text and overwrites what the variable held.
    rec.member(krCode("none")) >>= l;
    EXPECT_EQ(l, 0);
    std::string text = "x";
    rec.member(krCode("none")) >>= text;
    EXPECT_EQ(text, "");

    Data stxt = DataRec(krCode("STXT"));
    stxt.member(krCode("ktxt")) <<= std::string("abc");
    // A std::string is taken from the record's "ktxt" member, while a pascal_string refuses the
    // same record.
    stxt >>= text;
    EXPECT_EQ(text, "abc");
    pascal_string<255> p;
    EXPECT_THROW(stxt >>= p, data_coercion_fail);
    const unsigned char pstr[] = {3, 'a', 'b', 'c'};
    ExternalizeBinary(pstr, 4, krCode("STR ")) >>= p;
    EXPECT_EQ(std::string(p), "abc");
    const unsigned char lying[] = {9, 'a'}; // a length byte beyond the stored characters
    EXPECT_THROW(ExternalizeBinary(lying, 2, krCode("STR ")) >>= p, data_coercion_fail);
    // One character more than the length byte can count. This has an exception of its own, so
    // handlers that catch only data_coercion_fail are not enough.
    EXPECT_THROW(untype(std::string(256, 'a')) >>= p, pascal_length_error);

    // back starts with a 9 to show that reading a list replaces the vector instead of adding to
    // it.
    std::vector<long> values{1, 2, 3}, back{9};
    const Data list = untype(values);
    EXPECT_EQ(list.Type(), krCode("list"));
    EXPECT_EQ(list.count(), 3u);
    EXPECT_EQ(list[0].Type(), krCode("long"));
    list >>= back;
    EXPECT_EQ(back, values);

    KRDB::Recipient missing;
    missing.Internalize(DataRec(krCode("reco")));
    // Without a stored id the recipient gets -1, not 0.
    EXPECT_EQ(missing.itemID, -1);
    KRDB::Recipient r;
    // The spaces between phrase and bracket are dropped.
    r.SetPhrasedAddress("Ann Lee  <A1>");
    EXPECT_EQ(r.phrase, "Ann Lee");
    EXPECT_EQ(r.address, "A1");
    // Here '>' comes before '<', so the text is not split and all of it becomes the address. A
    // missing '>', as in "A <b" below, still splits.
    r.SetPhrasedAddress("x>y<z");
    EXPECT_EQ(r.phrase, "");
    EXPECT_EQ(r.address, "x>y<z");
    r.SetPhrasedAddress("A <b");
    EXPECT_EQ(r.phrase, "A");
    EXPECT_EQ(r.address, "b");
    r.phrase.clear();
    // With no phrase the address is written bare, without brackets.
    EXPECT_EQ(r.GetPhrasedAddress(), "b");
    r.itemID = 7;
    r.addressType = -3;
    KRDB::Recipient back2;
    r.Externalize() >>= back2;
    EXPECT_EQ(back2.itemID, 7);
    EXPECT_EQ(back2.addressType, -3);
    EXPECT_EQ(back2.address, "b");
    EXPECT_EQ(r.Externalize().member_hash(0), krCode("addr"));

    unsigned char bits[16] = {};
    // Bit 128 is one past the last, and testing it gives 0 instead of reading beyond the array.
    EXPECT_EQ(TestPackedArray128(bits, 128), 0);
    // Index 9 does not fit an 8-bit array, so nothing is written.
    SetPackedArray8(bits, 9, true);
    EXPECT_EQ(bits[1], 0);
    SetPackedArray16(bits, 10, true);
    // Bits count from the low end of each byte: 10 is byte 1, bit 2, which is 0x04.
    EXPECT_EQ(bits[1], 0x04);
}

// A stored "bool" byte is true when it is not zero: copied into a bool as it stands, 0x41 would make
// a value that is neither true nor false (what a record's flag then reads as is undefined).
TEST(DataConversions, AStoredBoolByteIsComparedWithZero)
{
    // Looks at the stored byte itself; comparing two bools would not reliably show a value such as
    // 0x41.
    const auto byteOf = [](bool b) {
        unsigned char byte;
        std::memcpy(&byte, &b, 1);
        return int(byte);
    };
    for (const unsigned char stored : {0x00, 0x01, 0x41, 0xff}) {
        SCOPED_TRACE(int(stored));
        const Data item = ExternalizeBinary(&stored, 1, krCode("bool"));
        // Starts as the opposite of the expected value, so a conversion that writes nothing fails.
        bool b = stored == 0;
        item >>= b;
        EXPECT_EQ(byteOf(b), stored ? 1 : 0);

        // The same through a record, as a preferences file's mailbox flags are read.
        Data record = DataRec(krCode("reco"));
        record.member(krCode("bsub")) = item;
        SMailBoxInfo box;
        box.Internalize(record);
        EXPECT_EQ(byteOf(box.bsub), stored ? 1 : 0);
    }
}

TEST(ProPreferences, OptionChoiceAndRoundTrip)
{
    PrefsRec classic{};
    PrefsProRec pro{};
    PrefsPro15Rec pro15{};
    PrefsPro152Rec pro152{};
    KRProPreferences out{};
    unsigned char *options = classic.bytes + 358;
    // Options 6 and 7 are both set, and 7 wins: the choice becomes 2, and on the way back only
    // option 7 is set again.
    SetPackedArray128(options, 6, true);
    SetPackedArray128(options, 7, true);
    SetPackedArray128(options, 36, true);
    pro.bytes[1066] = 0x5A;
    pro15.bytes[0] = 40; // longer than its 32-byte field can hold
    KRClassicToKRProPrefs(&classic, &pro, &pro15, &pro152, &out);
    uint16_t choice;
    // Copied out because the offset lies in a plain byte array, which must not be read through a
    // uint16_t pointer.
    std::memcpy(&choice, out.bytes + 768, 2);
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(out.bytes[775], 1);
    EXPECT_EQ(out.bytes[772], 0x5A);
    // The length byte takes one of the 32 bytes, so the 40 is cut to 31.
    EXPECT_EQ(out.bytes[1122], 31);
    PrefsRec back{};
    PrefsProRec proBack{};
    KRProToKRClassicPrefs(&out, &back, &proBack, &pro15, &pro152);
    EXPECT_TRUE(TestPackedArray128(back.bytes + 358, 7));
    EXPECT_FALSE(TestPackedArray128(back.bytes + 358, 6));
    EXPECT_FALSE(TestPackedArray128(back.bytes + 358, 45));
    EXPECT_TRUE(TestPackedArray128(back.bytes + 358, 36));
    EXPECT_EQ(proBack.bytes[1066], 0x5A);

    // With neither option 6 nor 7 set the choice is 0, which goes back to the classic form as
    // option 45.
    PrefsRec none{};
    KRClassicToKRProPrefs(&none, &pro, &pro15, &pro152, &out);
    std::memcpy(&choice, out.bytes + 768, 2);
    EXPECT_EQ(choice, 0);
    KRProToKRClassicPrefs(&out, &back, &proBack, &pro15, &pro152);
    EXPECT_TRUE(TestPackedArray128(back.bytes + 358, 45));

    KRProDefaultPreferences defaults;
    const KRProPreferences zero{};
    EXPECT_EQ(std::memcmp(&gDefaultKRProPreferences, &zero, sizeof zero), 0);
}

namespace {
// Records which object reported and how many events it said were pending; the event itself is
// ignored.
struct Counting : KRDB::Listener {
    std::vector<std::pair<KRDB::Object *, long>> heard;
    void ReceiveMailEvent(const KRDB::MailEvent &, KRDB::Object *from, long pending) override { heard.emplace_back(from, pending); }
};
} // namespace

TEST(KrdbObjects, EventsWalkUpTheTreeOncePerListener)
{
    // Compared again at the end, so an object that is not deleted fails the test whatever other
    // tests left alive.
    const long live = KRDB::Object::gObjectDebugCount;
    auto *root = new KRDB::Object(nullptr);
    auto *child = new KRDB::Object(root);
    EXPECT_EQ(root->ChildrenCount(), 1);
    Counting both, top;
    root->AddListener(&both);
    // This listener sits on both levels and must still hear an event once; the next one sits only
    // on the root.
    child->AddListener(&both);
    root->AddListener(&top);
    child->AddMoreMailEvents(2);
    // Events announced on the child count on its parent as well.
    EXPECT_EQ(root->PendingMailEvents(), 2);
    child->BroadcastMailEvent(KRDB::MailEvent());
    ASSERT_EQ(both.heard.size(), 1u); // at the lowest level only
    EXPECT_EQ(both.heard[0], std::make_pair(child, 1L));
    ASSERT_EQ(top.heard.size(), 1u);
    // The sender is the object the listener is attached to, not the one that broadcast. The event
    // has already been taken off: 2 announced leave 1.
    EXPECT_EQ(top.heard[0], std::make_pair(root, 1L));
    child->AddMoreMailEvents(-1);
    // A negative number is not added up: 1 pending and -1 would give 0, but the count becomes -1.
    EXPECT_EQ(root->PendingMailEvents(), -1);
    child->NoMoreMailEvents();
    EXPECT_EQ(child->PendingMailEvents(), 0);
    EXPECT_EQ(root->PendingMailEvents(), 0);
    // The child is never told to stop idling; releasing it must end that too, as the final
    // UseIdleTime check shows.
    child->StartIdling();
    EXPECT_EQ(KRDB::UseIdleTime(), 1);
    KRDB::Object::_release(child); // handed to its parent, which deletes it
    EXPECT_EQ(root->ChildrenCount(), 0);
    KRDB::Object::_release(root);
    EXPECT_EQ(KRDB::UseIdleTime(), 0);
    EXPECT_EQ(KRDB::Object::gObjectDebugCount, live);
}
