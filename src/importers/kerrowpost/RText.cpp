/*
 * Holds text constants that can be read as C strings or as length-prefixed strings, with a default
 * that a resource may replace. A constant built with a resource name and a nonzero index puts its
 * own address in one shared list and takes it out again when destroyed. The static compile() sorts
 * a copy of that list, writes it as resource source text and then drops the list, so a second call
 * covers just the constants built since. Readers take the resource text first and fall back to the
 * built-in one.
 */
#include "importers/kerrowpost/RText.h"

#include "importers/macfiles/ResourceChain.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

// The two extra bytes are the length in front and a zero at the end, so "OK" becomes 2, 'O', 'K',
// 0. The length byte stops at 255, but longer text is still stored whole for c_str().
std::vector<char> lengthPrefixed(const std::string &text)
{
    std::vector<char> out(text.size() + 2, 0);
    out[0] = char(std::min<size_t>(text.size(), 255));
    std::memcpy(out.data() + 1, text.data(), text.size());
    return out;
}

std::string replaceFirst(std::string text, const std::string &placeholder, const char *arg)
{
    const size_t at = text.find(placeholder);
    if (at != std::string::npos)
        text.replace(at, placeholder.size(), arg);
    return text;
}

std::string format(const char *pattern, long v) { return replaceFirst(pattern, "{1}", std::to_string(v).c_str()); }

} // namespace

// The pointer is a function-local static, so constants built during static initialisation find it
// ready whichever source file they are in. It is returned by reference because the constructor and
// compile() both assign to it.
std::vector<const rtext *> *&rtext::compileList()
{
    static std::vector<const rtext *> *list = nullptr;
    return list;
}

rtext::rtext(const init &i, const tbv::macfiles::ResourceChain *chain)
    : mResource(i.resource), mIndex(i.index), mPath(i.path), mDefault(lengthPrefixed(i.text ? i.text : ""))
{
    if (!mResource || !mIndex)
        return;
    if (!compileList())
        compileList() = new std::vector<const rtext *>;
    // Registration comes before the chain test, so compile() sees constants built with and without
    // a chain. The list holds bare addresses, which the destructor must remove.
    compileList()->push_back(this);
    if (!chain)
        return;
    // If the resource or the entry is not found, mResourceText stays empty and the default is
    // used. An empty entry still gives a two-byte buffer, so it does override the default.
    if (const auto *r = chain->getNamed(tbv::macfiles::fourCC("RTXT"), mResource))
        if (auto text = entry(r->data, mIndex, mPath))
            mResourceText = lengthPrefixed(*text);
}

// Only the pointer is kept, so the caller's text must outlive the object. This form is not
// registered and compile() does not write it.
rtext::rtext(const char *text) : mPlain(text) {}

rtext::~rtext()
{
    if (auto *list = compileList())
        list->erase(std::remove(list->begin(), list->end(), this), list->end());
}

std::optional<std::string> rtext::entry(const std::vector<uint8_t> &data, int index, bool path)
{
    if (data.size() < 2 || index < 1 || index > ((data[0] << 8) | data[1]))
        return std::nullopt;
    size_t at = 2;
    for (int i = 1; i < index; ++i) {
        // Each entry ends at the zero byte after its length byte.
        if (at >= data.size())
            return std::nullopt;
        // The search starts after the length byte, since a length of 0 would otherwise pass for
        // the end. With the bytes 0 2, 2 'O' 'K' 0, 0 0, entry 1 starts at offset 2 and its zero
        // is at 5, so entry 2 starts at 6 and is empty.
        const auto zero = std::find(data.begin() + ptrdiff_t(at) + 1, data.end(), 0);
        if (zero == data.end())
            return std::nullopt;
        at = size_t(zero - data.begin()) + 1;
    }
    if (at >= data.size())
        return std::nullopt;
    const auto zero = std::find(data.begin() + ptrdiff_t(at) + 1, data.end(), 0);
    if (zero == data.end())
        return std::nullopt;
    std::string text(data.begin() + ptrdiff_t(at) + 1, zero); // the characters after the length byte
    if (path && text.rfind("PATH:", 0) == 0)
        text.erase(0, 5);
    return text;
}

const char *rtext::c_str() const
{
    if (!mResourceText.empty())
        return mResourceText.data() + 1;
    if (mPlain)
        return mPlain;
    return mDefault.empty() ? "" : mDefault.data() + 1;
}

const unsigned char *rtext::p_str() const
{
    static const unsigned char empty[1] = {0};
    if (!mResourceText.empty())
        return reinterpret_cast<const unsigned char *>(mResourceText.data());
    return mDefault.empty() ? empty : reinterpret_cast<const unsigned char *>(mDefault.data());
}

void rtext::pcopy(unsigned char *dst, int n) const
{
    const unsigned char *p = p_str();
    // The unsigned comparison sends a negative n to 255 as well. dst needs room for the length
    // byte plus that many characters, and no closing zero is written.
    const unsigned limit = unsigned(n) >= 256 ? 255 : unsigned(n);
    const unsigned len = std::min<unsigned>(p[0], limit);
    dst[0] = (unsigned char)len;
    std::memcpy(dst + 1, p + 1, len);
}

std::string rtext::fill(std::initializer_list<const char *> args) const
{
    std::string out = c_str();
    int k = 1;
    // Each argument is put into the result of the one before: "{2} of {1}" with a and b becomes
    // "{2} of a", then "b of a". A placeholder that is not in the text is passed over.
    for (const char *a : args)
        out = replaceFirst(out, "{" + std::to_string(k++) + "}", a);
    return out;
}

std::string rtext::str1(const char *a) const { return fill({a}); }
std::string rtext::str2(const char *a, const char *b) const { return fill({a, b}); }
std::string rtext::str3(const char *a, const char *b, const char *c) const { return fill({a, b, c}); }
std::string rtext::str4(const char *a, const char *b, const char *c, const char *d) const { return fill({a, b, c, d}); }
std::string rtext::str5(const char *a, const char *b, const char *c, const char *d, const char *e) const
{
    return fill({a, b, c, d, e});
}

bool rtext::less_than(const rtext *a, const rtext *b)
{
    const int c = std::strcmp(a->mResource ? a->mResource : "", b->mResource ? b->mResource : "");
    return c != 0 ? c < 0 : a->mIndex < b->mIndex;
}

std::string rtext::encode(const char *text, bool path)
{
    std::string out = path ? "PATH:" : "";
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        default: out += *p;
        }
    }
    return out;
}

bool rtext::compile(const char *file)
{
    auto *list = compileList();
    if (!list || list->empty())
        return true;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    // The sort is stable, so constants sharing a name and index stay in registration order and the
    // first one registered supplies the real entry.
    std::vector<const rtext *> sorted(*list);
    std::stable_sort(sorted.begin(), sorted.end(), less_than);
    out << "#include \"BuildVersion.h\"\n"
        << "#if verMajorVersion!=" << 3 << " || verMinorVersion!=" << 82 << " || verStageVersion!=" << 1 << "\n"
        << "#error WRONG VERSION\n#endif\n\n#include \"rtext.r\"\n";
    int number = 128;
    for (size_t i = 0; i < sorted.size();) {
        size_t end = i;
        while (end < sorted.size() && std::strcmp(sorted[end]->mResource, sorted[i]->mResource) == 0)
            ++end;
        out << "\n"
            << replaceFirst(format("resource 'RTXT' ({1}, \"{2}\", locked, preload) {", number++), "{2}",
                            sorted[i]->mResource)
            << "\n\t{\n";
        int entryNo = 1;
        for (size_t j = i; j < end;) {
            // An entry's position in the resource is its index, so gaps must be filled: with
            // indexes 1 and 3, an empty string is written for 2.
            const rtext *c = sorted[j];
            for (; entryNo < c->mIndex; ++entryNo)
                out << "\t\t" << format("/* [{1}] */", entryNo) << "\n\t\t\"" << encode("", c->mPath) << "\", "
                    << replaceFirst("/* {1} */", "{1}", "<unassigned>") << "\n";
            out << "\t\t" << format("/* [{1}] */", entryNo) << "\n\t\t\"" << encode(c->mDefault.data() + 1, c->mPath)
                << "\"";
            size_t k = j + 1;
            while (k < end && sorted[k]->mIndex == c->mIndex)
                ++k;
            out << (k == end ? "" : ",") << "\n";
            // Further constants with the same index appear only inside comments, because another
            // real string would shift the entries after it.
            for (size_t d = j + 1; d < k; ++d)
                out << "\t\t" << format("/* [{1}] <duplicate> */", entryNo) << "\n\t\t"
                    << replaceFirst("/* {1} */", "{1}",
                                    ("\"" + encode(sorted[d]->mDefault.data() + 1, sorted[d]->mPath) + "\"").c_str())
                    << "\n";
            ++entryNo;
            j = k;
        }
        out << "\t}\n};\n";
        i = end;
    }
    // Resetting the pointer to null matters: destructors that run later test it, and a constant
    // built later starts a new list. If the file could not be opened, the list is still there for
    // another try.
    list->clear();
    delete list;
    compileList() = nullptr;
    return bool(out);
}

#define KR_MODULE "Mail Importers/Kerrowpost Importer/KRPrefs/Data/rtext"
// The second value is the entry number in the module's resource, so renumbering a constant makes
// it read a different entry there.
const rtext rtext_OK({KR_MODULE, 1, false, "OK"});
const rtext rtext_Cancel({KR_MODULE, 2, false, "Cancel"});
const rtext rtext_Yes({KR_MODULE, 3, false, "Yes"});
const rtext rtext_No({KR_MODULE, 4, false, "No"});
const rtext rtext_Ignore({KR_MODULE, 5, false, "Ignore"});
const rtext rtext_Save({KR_MODULE, 6, false, "Save"});
const rtext rtext_Dont_Save({KR_MODULE, 7, false, "Don\xABt Save"});
const rtext rtext_Delete({KR_MODULE, 8, false, "Delete"});
const rtext rtext_Quit({KR_MODULE, 9, false, "Quit"});
const rtext rtext_Untitled({KR_MODULE, 10, false, "Untitled"});
const rtext rtext_Quote_x1({KR_MODULE, 11, false, "\xD2{1}\xD3"});
