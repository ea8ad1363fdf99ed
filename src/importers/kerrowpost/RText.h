#pragma once
// rtext: a text constant with a built-in default and an optional replacement from entry `index` of
// the "RTXT" resource named after the defining module. Texts may hold the placeholders {1} to {5}.
// The application carries no resources of its own, so the constants built at start use their
// defaults; a caller with a resource chain can build constants that read it.
#include "importers/kerrowpost/PascalString.h"

#include <optional>
#include <string>
#include <vector>

namespace tbv::macfiles {
class ResourceChain;
}

class rtext {
public:
    struct init {
        const char *resource;
        int32_t index;
        bool path;
        const char *text;
    };

    explicit rtext(const init &i, const tbv::macfiles::ResourceChain *chain = nullptr);
    explicit rtext(const char *text);
    rtext(const rtext &) = delete;
    rtext &operator=(const rtext &) = delete;
    ~rtext();

    const char *c_str() const;
    const unsigned char *p_str() const;
    void pcopy(unsigned char *dst, int n) const;
    std::string str() const { return c_str(); }
    std::string str1(const char *a) const;
    std::string str2(const char *a, const char *b) const;
    std::string str3(const char *a, const char *b, const char *c) const;
    std::string str4(const char *a, const char *b, const char *c, const char *d) const;
    std::string str5(const char *a, const char *b, const char *c, const char *d, const char *e) const;
    template <typename A> std::string str(const A &a) const { return str1(text(a).c_str()); }
    template <typename A, typename B> std::string str(const A &a, const B &b) const
    {
        return str2(text(a).c_str(), text(b).c_str());
    }

    static bool less_than(const rtext *a, const rtext *b);
    static std::string encode(const char *text, bool path);
    // Writes the resource description of every registered constant; false when the file cannot be
    // written.
    static bool compile(const char *file);

    // Entry `index` (from 1) of "RTXT" data: a big-endian 16-bit count, then entries of a length
    // byte, the characters and a zero byte. With `path`, a leading "PATH:" is skipped. nullopt when
    // the index is out of range or the entry runs past the data.
    static std::optional<std::string> entry(const std::vector<uint8_t> &data, int index, bool path);

private:
    static std::string text(int v) { return std::to_string(v); }
    static std::string text(const std::string &s) { return s; }
    static std::string text(const char *s) { return s; }
    static std::string text(const pascal_string<255> &s) { return std::string(s.data(), size_t(s.size())); }
    std::string fill(std::initializer_list<const char *> args) const;
    static std::vector<const rtext *> *&compileList();

    const char *mResource = nullptr;
    int32_t mIndex = 0;
    bool mPath = false;
    std::vector<char> mDefault;  // length byte, characters, zero; empty for the plain-text form
    const char *mPlain = nullptr; // the plain-text form's text, used in place
    std::vector<char> mResourceText; // the same layout, when the resource supplied the text
};

extern const rtext rtext_OK, rtext_Cancel, rtext_Yes, rtext_No, rtext_Ignore, rtext_Save, rtext_Dont_Save,
    rtext_Delete, rtext_Quit, rtext_Untitled, rtext_Quote_x1;
