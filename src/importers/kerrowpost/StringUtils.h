#pragma once
// Text helpers of the earlier product's readers: numbers and four-character codes, case conversion
// in Mac OS Roman, ordering and equality that ignore the case of ASCII letters, classic
// length-prefixed buffers and the script helpers. Resources are read from a caller's chain.
#include "importers/kerrowpost/PascalString.h"

#include <string>

namespace tbv::macfiles {
class ResourceChain;
}

using IntToStringFormat = int; // 0 decimal; 1, 2, 3 upper-case hexadecimal of 2, 4, 8 digits
using LanguageMode = int;      // 0 byte order after lower-casing ASCII; otherwise the text order

pascal_string<255> IntToPStr(long value, IntToStringFormat format = 0);
std::string IntToStr(long value, IntToStringFormat format = 0);
long StrToInt(const pascal_string<255> &s);
long StrToInt(const std::string &s);
bool IsInteger(const pascal_string<255> &s);
bool IsInteger(const std::string &s);
// The code's four characters in their written order ("TEXT").
std::string TypeToStr(unsigned long code);

void MakeUppercase(pascal_string<255> &s);
void MakeLowercase(pascal_string<255> &s);
void StripDiacritical(pascal_string<255> &s);
void MakeUppercase(std::string &s);
void MakeLowercase(std::string &s);
void StripDiacritical(std::string &s);

int StringCompare(const pascal_string<255> &a, const pascal_string<255> &b, LanguageMode mode = 0);
int StringCompare(const std::string &a, const std::string &b, LanguageMode mode = 0);
bool StringLessThan(const pascal_string<255> &a, const pascal_string<255> &b, LanguageMode mode = 0);
bool StringLessThan(const std::string &a, const std::string &b, LanguageMode mode = 0);
bool StringEqual(const pascal_string<255> &a, const pascal_string<255> &b);
bool StringEqual(const std::string &a, const std::string &b);
bool StringBeginsWith(const pascal_string<255> &s, const pascal_string<255> &prefix);
bool StringBeginsWith(const std::string &s, const std::string &prefix);
bool StringEndsWith(const pascal_string<255> &s, const pascal_string<255> &suffix);
bool StringEndsWith(const std::string &s, const std::string &suffix);
// Replaces every non-overlapping occurrence (the last possible position included). An empty pattern
// throws the C string "ERROR".
void StringReplace(pascal_string<255> &s, const pascal_string<255> &pattern, const pascal_string<255> &replacement);
void StringReplace(std::string &s, const std::string &pattern, const std::string &replacement);

// Classic length-prefixed buffers (a length byte and up to 255 characters).
void CopyPString(const unsigned char *src, unsigned char *dst);
void ConcatPString(const unsigned char *src, unsigned char *dst, short count);
unsigned char *TruncatePString(unsigned char *s, short width);
bool SameText(const unsigned char *a, long alen, const unsigned char *b, long blen, unsigned char ignoreCase);
bool EqualCharacters(unsigned char a, unsigned char b, unsigned char caseSensitive);
bool Find(const unsigned char *pattern, long patternLen, const unsigned char *text, long textLen, long start,
          unsigned char caseSensitive, long *foundAt);
// The index-th string of the "STR#" listID along the chain; an empty string when there is none.
unsigned char *ResString(const tbv::macfiles::ResourceChain &chain, short listID, short index, unsigned char *s);
bool ResFont(const tbv::macfiles::ResourceChain &chain, short id, short *font, short *size, short *style,
             unsigned char flag);
short GetCurrentKeyboardScript();
short ScriptToSystemFont(short script);
short FontIDToScript(short fontID);
short ScriptToFontID(short script, unsigned char = 0);
bool IsDoubleByteScript(short script);
void TENoHiliteHook();

// The Mac OS Roman text services for script 0, one byte for one byte.
namespace krtext {
void UppercaseText(unsigned char *text, long length);
void LowercaseText(unsigned char *text, long length);
void StripDiacritics(unsigned char *text, long length);
int StringOrder(const unsigned char *a, const unsigned char *b);
short GetFNum(const unsigned char *name);
} // namespace krtext
