// The file-type table of the Disk layer and the FileType descriptor.
#include "importers/kerrowpost/Disk.h"

namespace Disk {

namespace {

// Packs a four-character code into one number with the first character in the top byte, so
// krc("TEXT") is 0x54455854. The array parameter takes exactly four characters and the closing
// NUL. A literal of another length does not compile, which catches a forgotten trailing space in
// codes such as "PDF " or "XLS ".
constexpr uint32_t krc(const char (&s)[5])
{
    // Each character passes through uint8_t first, because plain char may be signed and a value
    // above 0x7F would otherwise spread its sign bits over the higher bytes.
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// One row of the table that FileType::Resolve() walks. Rows may share a creator and type, and
// different creators may share a type, so the position of a row decides which extension a lookup
// gives. Putting a new row above an old one with the same codes changes the result for those
// codes.
struct FileTypeRow {
    uint32_t creator;
    uint32_t type;
    // Null only in the closing row, where it ends both loops in Resolve(). The first row holds an
    // empty string instead, which is not null and so does not end them.
    const char *extension;
    const char *mime;
};

// Creator, type, extension (without the dot) and MIME type; searched in order, the first match wins.
const FileTypeRow sFileTypeLookupTable[] = {
    {krc("????"), krc("????"), "", "application/octet-stream"},
    {krc("ttxt"), krc("TEXT"), "txt", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "faq", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "asm", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "c", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "cp", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "cpp", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "h", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "p", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "pas", "text/plain"},
    {krc("QnLP"), krc("MAIL"), "krp", "application/kerrowpost"},
    {krc("QnLP"), krc("MAIL"), "eml", "application/kerrowpost"},
    {krc("QnLP"), krc("VCRD"), "vcf", "text/plain"},
    {0x556DC536, krc("TEXT"), "htm", "text/html"},
    {0x556DC536, krc("TEXT"), "html", "text/html"},
    {krc("SITx"), krc("SIT!"), "sit", "application/octet-stream"},
    {krc("SITx"), krc("SITD"), "sit", "application/octet-stream"},
    {krc("CPCT"), krc("PACT"), "cpt", "application/octet-stream"},
    {krc("Gzip"), krc("Gzip"), "gz", "application/octet-stream"},
    {krc("LARC"), 0x4C484100, "lha", "application/octet-stream"},
    {krc("LARC"), 0x4C484100, "lzh", "application/octet-stream"},
    {krc("DArj"), krc("BINA"), "arj", "application/octet-stream"},
    {krc("pZIP"), krc("pZIP"), "zip", "application/zip"},
    {krc("TAR "), krc("TARF"), "tar", "application/octet-stream"},
    {krc("dCpy"), krc("dImg"), "ima", "application/octet-stream"},
    {krc("FMPR"), krc("FMPR"), "fm", "application/octet-stream"},
    {krc("CARO"), krc("PDF "), "pdf", "application/pdf"},
    {krc("vgrd"), krc("TEXT"), "ps", "application/postscript"},
    {krc("dPro"), krc("EPSF"), "eps", "application/postscript"},
    {krc("MSWD"), krc("W8BN"), "doc", "application/msword"},
    {krc("MSWD"), krc("MSW3"), "doc", "application/msword"},
    {krc("MSWD"), krc("MSW4"), "doc", "application/msword"},
    {krc("MSWD"), krc("MSW5"), "doc", "application/msword"},
    {krc("MSWD"), krc("WDBN"), "doc", "application/msword"},
    {krc("MSWD"), krc("TEXT"), "rtf", "application/rtf"},
    {krc("XCEL"), krc("XLS "), "xls", "application/octet-stream"},
    {krc("XCEL"), krc("XLS3"), "xls", "application/octet-stream"},
    {krc("XCEL"), krc("XLS4"), "xls", "application/octet-stream"},
    {krc("XCEL"), krc("XLS5"), "xls", "application/octet-stream"},
    {krc("XCEL"), krc("XLS8"), "xls", "application/octet-stream"},
    {krc("XCEL"), krc("XLC "), "xlc", "application/octet-stream"},
    {krc("XCEL"), krc("XLC3"), "xlc", "application/octet-stream"},
    {krc("XCEL"), krc("XLM "), "xlm", "application/octet-stream"},
    {krc("XCEL"), krc("XLM3"), "xlm", "application/octet-stream"},
    {krc("XCEL"), krc("XLM4"), "xlm", "application/octet-stream"},
    {krc("XCEL"), krc("XLW "), "xlw", "application/octet-stream"},
    {krc("XCEL"), krc("TEXT"), "csv", "application/octet-stream"},
    {krc("XCEL"), krc("TEXT"), "dif", "application/octet-stream"},
    {krc("XCEL"), krc("TEXT"), "slk", "application/octet-stream"},
    {krc("PPT3"), krc("SLD3"), "ppt", "application/octet-stream"},
    {krc("JVWR"), krc("JPEG"), "jpg", "image/jpeg"},
    {krc("JVWR"), krc("JPEG"), "jpeg", "image/jpeg"},
    {krc("JVWR"), krc("BMPp"), "bga", "application/octet-stream"},
    {krc("JVWR"), krc("BMPp"), "bmp", "application/octet-stream"},
    {krc("JVWR"), krc("BMPp"), "vga", "application/octet-stream"},
    {krc("JVWR"), krc("GIFf"), "gif", "image/gif"},
    {krc("JVWR"), krc("TIFF"), "tif", "image/tiff"},
    {krc("JFIF"), krc("JPEG"), "jfif", "image/jpeg"},
    {krc("mMPG"), krc("MPEG"), "mpg", "video/mpeg"},
    {krc("mMPG"), krc("MPEG"), "mpeg", "video/mpeg"},
    {krc("TVOD"), krc("MooV"), "mov", "video/quicktime"},
    {krc("TVOD"), krc("MooV"), "qt", "video/quicktime"},
    {krc("SCPL"), krc("ULAW"), "au", "application/octet-stream"},
    {krc("SCPL"), krc("WAVE"), "wav", "audio/microsoft-wave"},
    {krc("SCPL"), krc("AIFF"), "aif", "application/octet-stream"},
    {krc("SCPL"), krc("STrk"), "mod", "application/octet-stream"},
    {krc("SCPL"), krc("8SVX"), "svx", "application/octet-stream"},
    {krc("OTEX"), krc("ODVI"), "dvi", "application/octet-stream"},
    {krc("OTEX"), krc("TEXT"), "tex", "application/octet-stream"},
    {krc("ttxt"), krc("TEXT"), "1st", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "asc", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "bas", "text/plain"},
    {krc("arc*"), krc("mArc"), "arc", "application/octet-stream"},
    {krc("ttxt"), krc("TEXT"), "cmd", "text/plain"},
    {krc("DAD2"), krc("drw2"), "cvs", "application/octet-stream"},
    {krc("mdos"), krc("BINA"), "exe", "application/octet-stream"},
    {krc("mdos"), krc("BINA"), "com", "application/octet-stream"},
    {krc("ttxt"), krc("TEXT"), "ini", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "bat", "text/plain"},
    {krc("GKON"), 0x574D4600, "wmf", "application/octet-stream"},
    {krc("GKON"), krc("CGMm"), "cgm", "application/octet-stream"},
    {krc("GKON"), krc("DLdI"), "dl", "application/octet-stream"},
    {krc("GKON"), 0x464C4900, "flc", "application/octet-stream"},
    {krc("GKON"), 0x464C4900, "fli", "application/octet-stream"},
    {krc("GKON"), 0x49434F00, "ico", "application/octet-stream"},
    {krc("GKON"), krc("ILBM"), "iff", "application/octet-stream"},
    {krc("GKON"), krc("IMGg"), "img", "application/octet-stream"},
    {krc("GKON"), krc("ILBM"), "lbm", "application/octet-stream"},
    {krc("GKON"), krc("MSPp"), "msp", "application/octet-stream"},
    {krc("GKON"), krc("STAD"), "PAC", "application/octet-stream"},
    {krc("GKON"), krc("PPGM"), "pbm", "application/octet-stream"},
    {krc("GKON"), krc("PICS"), "pcs", "application/octet-stream"},
    {krc("GKON"), krc("PCXx"), "pcx", "application/octet-stream"},
    {krc("GKON"), krc("PPGM"), "pgm", "application/octet-stream"},
    {krc("GKON"), krc("HPGL"), "plt", "application/octet-stream"},
    {krc("GKON"), krc("PMpm"), "pm", "application/octet-stream"},
    {krc("GKON"), krc("PPGM"), "ppm", "application/octet-stream"},
    {krc("GKON"), krc("RIFF"), "rif", "application/octet-stream"},
    {krc("GKON"), 0x524C4500, "rle", "application/octet-stream"},
    {krc("GKON"), krc("SHPp"), "shp", "application/octet-stream"},
    {krc("GKON"), krc("Spec"), "spc", "application/octet-stream"},
    {krc("GKON"), krc("SUNn"), "sr", "application/octet-stream"},
    {krc("GKON"), krc("SUNn"), "sun", "application/octet-stream"},
    {krc("GKON"), krc("SCRN"), "sup", "application/octet-stream"},
    {krc("GKON"), krc("TARG"), "tga", "application/octet-stream"},
    {krc("ttxt"), krc("TEXT"), "for", "text/plain"},
    {krc("AnVw"), 0x00000000, "gl", "application/octet-stream"},
    {krc("ttxt"), krc("TEXT"), "m3", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "mak", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "me", "text/plain"},
    {krc("ttxt"), krc("TEXT"), "out", "text/plain"},
    {krc("ttxt"), krc("PICT"), "pic", "application/octet-stream"},
    {krc("ttxt"), krc("PICT"), "pct", "application/octet-stream"},
    {krc("UPIT"), 0x50495400, "pit", "application/octet-stream"},
    {krc("dPro"), krc("PICT"), "mac", "application/octet-stream"},
    {krc("ALD3"), krc("ALB3"), "pm3", "application/octet-stream"},
    {krc("ALD4"), krc("ALB4"), "pm4", "application/octet-stream"},
    {krc("ALD5"), krc("ALB5"), "pm5", "application/octet-stream"},
    {krc("SPNT"), krc("PNTG"), "pntg", "application/octet-stream"},
    {krc("ttxt"), krc("TEXT"), "prn", "text/plain"},
    {krc("8BIM"), krc("8BPS"), "psd", "application/octet-stream"},
    {krc("8BIM"), krc("TPIC"), "tga", "application/octet-stream"},
    {krc("XPRS"), krc("XDOC"), "qxd", "application/octet-stream"},
    {krc("ttxt"), krc("TEXT"), "tx8", "text/plain"},
    {krc("L123"), 0x574B5300, "wks", "application/octet-stream"},
    {krc("WPC2"), krc(".WP5"), "wp", "application/wordperfect5.1"},
    {krc("WPC2"), krc(".WP5"), "wp5", "application/wordperfect5.1"},
    {krc("LZIV"), krc("ZIVU"), "z", "application/octet-stream"},
    {krc("Booz"), 0x5A6F6F00, "zoo", "application/octet-stream"},
    {0, 0, nullptr, nullptr},
};

bool codeSet(uint32_t c) { return c != 0 && c != krc("????"); }

} // namespace

// Sorts a string by its shape into an extension, a MIME type or a file name, and fills only the
// members that belong to that kind. The order of the tests matters: a leading dot wins over a
// slash, and a slash wins over a later dot, so "application/wordperfect5.1" is a MIME type and not
// a name with the extension ".1".
FileType::FileType(const std::string &s)
{
    if (s.empty())
        return;
    // The dot stays part of the extension, as it does for file names below and in Resolve(), so
    // that extensions from these sources can compare equal.
    if (s.front() == '.')
        mExtension = s;
    else if (s.find('/') != std::string::npos)
        mMime = s;
    else {
        // The last dot divides the name: "Report.final.txt" gives the base "Report.final" and the
        // extension ".txt", while "README" gives the base "README" and an empty extension.
        const size_t dot = s.rfind('.');
        mBase = dot == std::string::npos ? s : s.substr(0, dot);
        mExtension = dot == std::string::npos ? std::string() : s.substr(dot);
    }
}

// Gives 1 when all five members are equal, 0 when a member is known on both sides and differs, and
// 2 when nothing known contradicts. A caller that uses the result as a truth value treats 1 and 2
// alike. The relation is not transitive: ".txt" and ".doc" each give 2 against "text/plain", but 0
// against each other.
int FileType::operator==(const FileType &o) const
{
    if (mType == o.mType && mCreator == o.mCreator && mBase == o.mBase && mExtension == o.mExtension && mMime == o.mMime)
        return 1;
    const bool codeClash = (codeSet(mType) && codeSet(o.mType) && mType != o.mType)
        || (codeSet(mCreator) && codeSet(o.mCreator) && mCreator != o.mCreator);
    // An empty text is a wildcard. Two texts that are both present must match exactly, letter case
    // included, so ".TXT" and ".txt" clash.
    auto textClash = [](const std::string &a, const std::string &b) { return !a.empty() && !b.empty() && a != b; };
    if (codeClash || textClash(mBase, o.mBase) || textClash(mExtension, o.mExtension) || textClash(mMime, o.mMime))
        return 0;
    return 2;
}

// Derives a missing extension from the type and creator codes, trying the exact pair first and
// then the type alone. The codes themselves are not changed, and without a match the descriptor
// stays as it was. Once an extension is set, a further call returns at once.
void FileType::Resolve()
{
    if (!mExtension.empty())
        return;
    // Shared by both searches. The table stores extensions without the dot, so it is added here. A
    // MIME type that is already known is kept, even where the row has a different one.
    auto fill = [this](const FileTypeRow &row) {
        mExtension = std::string(".") + row.extension;
        if (mMime.empty())
            mMime = row.mime;
    };
    // The pair is tried first because the creator tells apart rows of the same type: 'XCEL' with
    // 'TEXT' gives ".csv", the first of the three rows with these codes, and not ".txt".
    if (mType && mCreator)
        for (const FileTypeRow *r = sFileTypeLookupTable; r->extension; ++r)
            if (r->creator == mCreator && r->type == mType) {
                fill(*r);
                return;
            }
    // Reached when the creator is zero or has no row with this type. The first row of the type
    // then decides: 'TEXT' from an unknown creator gives ".txt", and 'JPEG' gives ".jpg".
    if (mType)
        for (const FileTypeRow *r = sFileTypeLookupTable; r->extension; ++r)
            if (r->type == mType) {
                fill(*r);
                return;
            }
}

} // namespace Disk
