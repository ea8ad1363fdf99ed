/*
 * Translates between one 1160-byte record and four classic records by walking a single table, so
 * both directions share the same field mapping. Each row says where a field lies in the pro record
 * and whether its counterpart is a run of bytes, a length-prefixed string, an option bit or a
 * value spread over several bits. Bytes that no row names are left as the caller had them, so
 * output records should be initialised first. The default record is a separate global, filled on
 * request from a resource.
 */
#include "importers/kerrowpost/KRProPreferences.h"

#include "importers/kerrowpost/Data.h"
#include "importers/macfiles/ResourceChain.h"

#include <algorithm>
#include <cstring>

// Zero-filled at start and shared by the whole program; it stays so until a constructor call finds
// a resource of the exact size.
KRProPreferences gDefaultKRProPreferences = {};

namespace {

constexpr size_t kOptions = 358;

// The first four name a record to copy from; Option is a single bit and Choice a value made from
// several bits, both kept in the classic record.
enum Source { Classic, Pro, Pro15, Pro152, Option, Choice };
enum Kind { Bytes, PString };

struct Row {
    size_t proOffset;
    Kind kind;
    size_t width; // bytes, or the field size of a string
    Source source;
    size_t offset; // in the source record, or the option bit
};

// Pro offsets 1103, 1109, 1114 to 1121 and 1155 to 1157 have no row. A new row must fit its field
// in both records, since one width serves both directions.
const Row kRows[] = {
    {0, PString, 256, Pro, 0},      {256, PString, 256, Pro, 256}, {512, PString, 256, Pro, 512},
    {768, Bytes, 2, Choice, 0},     {770, Bytes, 2, Pro, 1060},    {772, Bytes, 1, Pro, 1066},
    {773, Bytes, 1, Pro, 1067},     {774, Bytes, 1, Pro, 1068},    {775, Bytes, 1, Option, 36},
    {776, Bytes, 1, Option, 10},    {777, Bytes, 1, Option, 9},    {778, Bytes, 1, Option, 8},
    {779, Bytes, 1, Option, 21},    {780, Bytes, 1, Pro, 1069},    {781, Bytes, 1, Pro, 1070},
    {782, Bytes, 2, Pro, 1062},     {784, PString, 32, Pro, 1024}, {816, Bytes, 1, Pro, 1071},
    {817, Bytes, 1, Option, 22},    {818, Bytes, 1, Option, 20},   {819, Bytes, 1, Option, 43},
    {820, Bytes, 1, Option, 44},    {821, Bytes, 1, Pro, 1072},    {822, Bytes, 2, Pro, 1064},
    {824, Bytes, 2, Classic, 198},  {826, Bytes, 1, Option, 16},   {827, Bytes, 1, Option, 28},
    {828, Bytes, 1, Option, 30},    {829, Bytes, 1, Option, 29},   {830, Bytes, 2, Classic, 202},
    {832, Bytes, 1, Pro, 1073},     {833, Bytes, 1, Option, 2},    {834, Bytes, 1, Option, 13},
    {835, Bytes, 1, Option, 11},    {836, Bytes, 1, Option, 4},    {837, Bytes, 1, Pro, 1074},
    {838, Bytes, 4, Classic, 184},  {842, Bytes, 4, Classic, 192}, {846, PString, 256, Pro, 768},
    {1102, Bytes, 1, Pro, 1075},    {1104, Bytes, 4, Pro, 1056},   {1108, Bytes, 1, Option, 15},
    {1110, Bytes, 2, Classic, 196}, {1112, Bytes, 1, Option, 1},   {1113, Bytes, 1, Option, 0},
    {1122, PString, 32, Pro15, 0},  {1154, Bytes, 1, Pro15, 32},   {1158, Bytes, 1, Pro152, 0},
    {1159, Bytes, 1, Pro152, 1},
};

// A length-prefixed string copied into a field of `width` bytes: a length byte beyond the field's
// capacity is cut to it.
void copyPString(unsigned char *dst, const unsigned char *src, size_t width)
{
    // With a width of 32, a length byte of 40 becomes 31, leaving room for the length byte itself.
    // Bytes after the text keep their old content.
    const size_t len = std::min<size_t>(src[0], width - 1);
    dst[0] = (unsigned char)len;
    std::memcpy(dst + 1, src + 1, len);
}

struct Records {
    unsigned char *classic, *pro, *pro15, *pro152;
    unsigned char *of(Source s) const
    {
        // Option and Choice would fall through to pro152, so callers handle those rows before
        // asking.
        return s == Classic ? classic : s == Pro ? pro : s == Pro15 ? pro15 : pro152;
    }
};

} // namespace

KRProDefaultPreferences::KRProDefaultPreferences(const tbv::macfiles::ResourceChain *chain)
{
    const auto *r = chain ? chain->get(tbv::macfiles::fourCC("KRPp"), 128) : nullptr;
    if (r && r->data.size() == sizeof(KRProPreferences))
        std::memcpy(gDefaultKRProPreferences.bytes, r->data.data(), sizeof(KRProPreferences));
}

void KRClassicToKRProPrefs(const PrefsRec *classic, const PrefsProRec *pro, PrefsPro15Rec *pro15,
                           PrefsPro152Rec *pro152, KRProPreferences *out)
{
    // The casts only let both directions share Records; nothing is written through these pointers
    // here.
    const Records rec{const_cast<unsigned char *>(classic->bytes), const_cast<unsigned char *>(pro->bytes), pro15->bytes,
                      pro152->bytes};
    const unsigned char *options = classic->bytes + kOptions;
    for (const Row &row : kRows) {
        unsigned char *dst = out->bytes + row.proOffset;
        if (row.source == Choice) {
            // Bit 7 wins when both are set, giving 2; bit 6 alone gives 1, neither gives 0.
            const uint16_t v = TestPackedArray128(options, 7) ? 2 : TestPackedArray128(options, 6) ? 1 : 0;
            std::memcpy(dst, &v, 2);
        } else if (row.source == Option) {
            dst[0] = TestPackedArray128(options, (unsigned short)row.offset);
        } else if (row.kind == PString) {
            copyPString(dst, rec.of(row.source) + row.offset, row.width);
        } else {
            std::memcpy(dst, rec.of(row.source) + row.offset, row.width);
        }
    }
}

void KRProToKRClassicPrefs(const KRProPreferences *in, PrefsRec *classic, PrefsProRec *pro, PrefsPro15Rec *pro15,
                           PrefsPro152Rec *pro152)
{
    const Records rec{classic->bytes, pro->bytes, pro15->bytes, pro152->bytes};
    unsigned char *options = classic->bytes + kOptions;
    for (const Row &row : kRows) {
        const unsigned char *src = in->bytes + row.proOffset;
        if (row.source == Choice) {
            uint16_t v;
            std::memcpy(&v, src, 2);
            SetPackedArray128(options, 6, v == 1);
            SetPackedArray128(options, 7, v == 2);
            // Exactly one of the three bits ends up set: 1 sets bit 6, 2 sets bit 7, and 0 or an
            // unexpected 9 sets bit 45, which reads back as 0.
            SetPackedArray128(options, 45, v != 1 && v != 2);
        } else if (row.source == Option) {
            // Any nonzero byte counts as on.
            SetPackedArray128(options, (unsigned short)row.offset, src[0] != 0);
        } else if (row.kind == PString) {
            copyPString(rec.of(row.source) + row.offset, src, row.width);
        } else {
            std::memcpy(rec.of(row.source) + row.offset, src, row.width);
        }
    }
}
