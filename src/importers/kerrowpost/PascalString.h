/*
 * Implements a fixed-capacity string whose text mostly enters through two private writers,
 * setBytes to replace it and insertBytes to open a gap and fill it. Neither validates positions,
 * so public methods first pass their arguments through the checking helpers. Searches and
 * comparisons instead work on temporary std::string copies and translate positions back to short.
 * The text stays inside the object, so pointers into it remain usable after an edit, though the
 * characters under them may have moved.
 */
#pragma once
// pascal_string<N>: a text of at most N bytes kept inside the object as a length byte followed by the
// characters, so that its address is a classic length-prefixed string. Positions and counts are short;
// -1 as a count means "to the end" where a count is taken within a source text. Exceeding the capacity
// throws pascal_length_error, a position outside the text pascal_out_of_range (the position is checked
// first). The C-string view writes a NUL after the text, over the last character of a full string.
#include <algorithm>
#include <cstring>
#include <string>

// These do not derive from std::exception, so a handler for that type does not catch them.
struct pascal_length_error {};
struct pascal_out_of_range {};

// The largest capacity is 255 because the length has to fit in one byte.
template <short N> class pascal_string {
    static_assert(N == 13 || N == 31 || N == 63 || N == 255, "pascal_string exists for 13, 31, 63 and 255");

public:
    // Leaves the characters uninitialized; the methods rely on mLen to know which are valid.
    pascal_string() : mLen(0) {}
    pascal_string(const char *s, short n) { assign(s, n); }
    pascal_string(const char *s) { assign(s); }
    // The pointer type decides the reading: unsigned char means a length-prefixed string, plain
    // char a NUL-terminated one.
    pascal_string(const unsigned char *p) { *this = p; }
    pascal_string(short n, char c) { assign(n, c); }
    pascal_string(short n, unsigned char c) { assign(n, char(c)); }
    // A reversed range gives a negative count, which throws pascal_length_error.
    pascal_string(const char *first, const char *last) { setBytes(first, checkedCount(last - first)); }
    pascal_string(const pascal_string &s) = default;
    pascal_string(const pascal_string &s, short pos, short n) { assign(s, pos, n); }
    // Converting to a smaller capacity throws rather than cuts: 40 characters from a
    // pascal_string<63> do not go into a pascal_string<31>, while 20 do.
    template <short M, typename = std::enable_if_t<M != N>> pascal_string(const pascal_string<M> &s)
    {
        setBytes(s.data(), checkedCount(s.size()));
    }
    pascal_string(const std::string &s) { setBytes(s.data(), checkedCount(s.size())); }

    pascal_string &operator=(const pascal_string &s) = default;
    template <short M, typename = std::enable_if_t<M != N>> pascal_string &operator=(const pascal_string<M> &s)
    {
        setBytes(s.data(), checkedCount(s.size()));
        return *this;
    }
    // The length byte is checked against N before copying, so an overlong source leaves the text
    // as it was.
    pascal_string &operator=(const unsigned char *p)
    {
        setBytes(reinterpret_cast<const char *>(p + 1), checkedCount(p[0]));
        return *this;
    }
    pascal_string &operator=(const char *s) { return assign(s); }
    pascal_string &operator=(char c) { return assign(1, c); }
    pascal_string &assign(const pascal_string &s) { return *this = s; }
    pascal_string &assign(const char *s) { return setBytes(s, checkedCount(std::strlen(s))); }
    pascal_string &assign(const char *s, short n) { return setBytes(s, checkedCount(n)); }
    pascal_string &assign(short n, char c)
    {
        const size_t count = checkedCount(n);
        std::memset(mChars, c, count);
        mLen = (unsigned char)count;
        return *this;
    }
    // From "abcdef", position 2 and count 3 give "cde", and count -1 gives "cdef". The part is
    // built in a temporary, so s may be this string.
    pascal_string &assign(const pascal_string &s, short pos, short n)
    {
        const size_t count = s.clampedFrom(pos, n);
        pascal_string tmp;
        tmp.setBytes(s.data() + pos, count);
        return *this = tmp;
    }

    short size() const { return mLen; }
    short length() const { return mLen; }
    short max_size() const { return N; }
    short capacity() const { return N; }
    // Storage is fixed, so this just throws when n would not fit.
    void reserve(short n) const { checkedCount(n); }
    bool empty() const { return mLen == 0; }
    char *data() { return reinterpret_cast<char *>(mChars); }
    const char *data() const { return reinterpret_cast<const char *>(mChars); }
    char *begin() { return data(); }
    const char *begin() const { return data(); }
    char *end() { return data() + mLen; }
    const char *end() const { return data() + mLen; }
    unsigned char *p_str() { return &mLen; }
    const unsigned char *p_str() const { return &mLen; }
    // Lets the object be passed where a classic length-prefixed buffer is expected. A callee that
    // writes through the pointer must keep to N characters, as no check runs there.
    operator unsigned char *() { return &mLen; }
    operator const unsigned char *() const { return &mLen; }

    // On a const object the index just past the text reads as 0. The non-const operator below
    // refuses it, since it returns a reference that could be written: for a text of 3, index 3
    // gives 0 here and throws there.
    char operator[](short i) const
    {
        if (i < 0 || i > mLen)
            throw pascal_out_of_range();
        return i == mLen ? char(0) : char(mChars[i]);
    }
    char &operator[](short i) { return at(i); }
    char &at(short i)
    {
        if (i < 0 || i >= mLen)
            throw pascal_out_of_range();
        return data()[i];
    }
    const char &at(short i) const
    {
        if (i < 0 || i >= mLen)
            throw pascal_out_of_range();
        return data()[i];
    }

    // Writes the terminator into the object (over the last character of a full string).
    const char *c_str() const
    {
        auto *self = const_cast<pascal_string *>(this);
        // With 13 characters in a pascal_string<13> this overwrites mChars[12], and the length
        // stays 13. With 5 characters it writes mChars[5], outside the text. Searches and compare
        // come through here, so they write to the object too.
        self->mChars[mLen < N ? mLen : N - 1] = 0;
        return data();
    }
    // Adds no terminator; the caller uses the returned count and provides room for it.
    short copy(char *dst, short pos, short n) const
    {
        const size_t count = clampedFrom(pos, n);
        std::memcpy(dst, mChars + pos, count);
        return short(count);
    }
    // Growing "ab" to 4 with 'x' gives "abxx". Shrinking changes the length alone.
    void resize(short n, char c = 0)
    {
        const size_t count = checkedCount(n);
        if (count > mLen)
            std::memset(mChars + mLen, c, count - mLen);
        mLen = (unsigned char)count;
    }
    void swap(pascal_string &other) { std::swap(*this, other); }
    pascal_string substr(short pos, short n = -1) const { return pascal_string(*this, pos, n); }

    pascal_string &operator+=(const pascal_string &s) { return insertBytes(mLen, s.data(), s.size()); }
    // The raw strlen needs no check here, because insertBytes compares the total length with N.
    pascal_string &operator+=(const char *s) { return insertBytes(mLen, s, std::strlen(s)); }
    pascal_string &operator+=(char c) { return insertBytes(mLen, &c, 1); }
    pascal_string &append(const pascal_string &s) { return *this += s; }
    pascal_string &append(const char *s, short n) { return insertBytes(mLen, s, checkedCount(n)); }
    pascal_string &append(const char *s) { return *this += s; }
    pascal_string &append(short n, char c) { return insert(mLen, n, c); }
    pascal_string &append(const char *first, const char *last) { return insertBytes(mLen, first, checkedCount(last - first)); }
    pascal_string &append(const pascal_string &s, short pos, short n)
    {
        const size_t count = s.clampedFrom(pos, n);
        return insertBytes(mLen, s.data() + pos, count);
    }

    pascal_string &insert(short pos, const pascal_string &s) { return insertBytes(checkedPos(pos), s.data(), s.size()); }
    pascal_string &insert(short pos, const pascal_string &s, short spos, short n)
    {
        // Checked before the source range, so a bad target position is reported first.
        checkedPos(pos);
        const size_t count = s.clampedFrom(spos, n);
        const pascal_string copy(s); // s may be this string
        return insertBytes(pos, copy.data() + spos, count);
    }
    pascal_string &insert(short pos, const char *s, short n) { return insertBytes(checkedPos(pos), s, checkedCount(n)); }
    pascal_string &insert(short pos, const char *s) { return insertBytes(checkedPos(pos), s, std::strlen(s)); }
    pascal_string &insert(short pos, short n, char c)
    {
        checkedPos(pos);
        const size_t count = checkedCount(n);
        const std::string fill(count, c);
        return insertBytes(pos, fill.data(), count);
    }
    char *insert(char *p, char c) { return insert(p, 1, c); }
    // Returns p unchanged: the text does not move to other storage, so p now points at the first
    // inserted character.
    char *insert(char *p, short n, char c)
    {
        insert(iterPos(p), n, c);
        return p;
    }
    char *insert(char *p, const char *first, const char *last)
    {
        insertBytes(iterPos(p), first, checkedCount(last - first));
        return p;
    }

    // With the default arguments it empties the string. Erasing 2 characters at position 1 of
    // "abcdef" moves the last 3 down and leaves "adef".
    pascal_string &erase(short pos = 0, short n = -1)
    {
        const size_t count = clampedFrom(pos, n);
        std::memmove(mChars + pos, mChars + pos + count, mLen - pos - count);
        mLen = (unsigned char)(mLen - count);
        return *this;
    }
    char *erase(char *p)
    {
        // The end is refused because no character stands there; the range form below accepts an
        // empty range at the end.
        if (p < begin() || p >= end())
            throw pascal_out_of_range();
        erase(short(p - begin()), 1);
        return p;
    }
    char *erase(char *first, char *last)
    {
        if (first < begin() || first > last || last > end())
            throw pascal_out_of_range();
        erase(short(first - begin()), short(last - first));
        return first;
    }

    // Replacing 2 characters at position 1 of "abcdef" with "XYZ" erases to "adef" and inserts to
    // "aXYZdef". The copy is taken first because s may be this string, which the erase changes. If
    // the result exceeds N, the insert throws after the erase has taken place.
    pascal_string &replace(short pos, short n, const pascal_string &s)
    {
        const pascal_string copy(s);
        erase(pos, n);
        return insert(pos, copy);
    }
    pascal_string &replace(short pos, short n, const pascal_string &s, short spos, short sn)
    {
        // Copying the part first also validates its range before anything is erased.
        const pascal_string copy(s, spos, sn);
        erase(pos, n);
        return insert(pos, copy);
    }
    pascal_string &replace(short pos, short n, const char *s, short sn)
    {
        // Taken before the erase, since s may point into this string.
        const std::string copy(s, checkedCount(sn));
        erase(pos, n);
        return insertBytes(pos, copy.data(), copy.size());
    }
    pascal_string &replace(short pos, short n, const char *s)
    {
        const std::string copy(s);
        erase(pos, n);
        return insertBytes(pos, copy.data(), copy.size());
    }
    pascal_string &replace(short pos, short n, short count, char c)
    {
        erase(pos, n);
        return insert(pos, count, c);
    }
    // The pointer forms turn the range into a position and count; rangePos throws unless both
    // pointers lie in order within this text.
    pascal_string &replace(char *first, char *last, const pascal_string &s) { return replace(rangePos(first, last), short(last - first), s); }
    pascal_string &replace(char *first, char *last, const char *s, short sn) { return replace(rangePos(first, last), short(last - first), s, sn); }
    pascal_string &replace(char *first, char *last, const char *s) { return replace(rangePos(first, last), short(last - first), s); }
    pascal_string &replace(char *first, char *last, short count, char c) { return replace(rangePos(first, last), short(last - first), count, c); }
    pascal_string &replace(char *first, char *last, const char *sfirst, const char *slast)
    {
        const short pos = rangePos(first, last);
        const std::string copy(sfirst, slast);
        erase(pos, short(last - first));
        return insertBytes(pos, copy.data(), copy.size());
    }

    // Searches work on the C-string views (see c_str).
    short find(const pascal_string &s, short pos = 0) const { return result(view().find(s.view(), npos(pos))); }
    // A negative position becomes npos, which lies past the end, so a forward search finds
    // nothing.
    short find(const char *s, short pos = 0) const { return result(view().find(s, npos(pos))); }
    short find(char c, short pos = 0) const { return result(view().find(c, npos(pos))); }
    // The count precedes the position here, unlike in rfind and the find_ functions below, where
    // the position comes first.
    short find(const char *s, short n, short pos) const { return result(view().find(s, npos(pos), size_t(n))); }
    // For backward searches the default -1 becomes npos and means starting from the end.
    short rfind(const pascal_string &s, short pos = -1) const { return result(view().rfind(s.view(), npos(pos))); }
    short rfind(const char *s, short pos = -1) const { return result(view().rfind(s, npos(pos))); }
    short rfind(char c, short pos = -1) const { return result(view().rfind(c, npos(pos))); }
    short rfind(const char *s, short pos, short n) const { return result(view().rfind(s, npos(pos), size_t(n))); }
    short find_first_of(const pascal_string &s, short pos = 0) const { return result(view().find_first_of(s.view(), npos(pos))); }
    short find_first_of(const char *s, short pos = 0) const { return result(view().find_first_of(s, npos(pos))); }
    short find_first_of(char c, short pos = 0) const { return result(view().find_first_of(c, npos(pos))); }
    short find_first_of(const char *s, short pos, short n) const { return result(view().find_first_of(s, npos(pos), size_t(n))); }
    short find_last_of(const pascal_string &s, short pos = -1) const { return result(view().find_last_of(s.view(), npos(pos))); }
    short find_last_of(const char *s, short pos = -1) const { return result(view().find_last_of(s, npos(pos))); }
    short find_last_of(char c, short pos = -1) const { return result(view().find_last_of(c, npos(pos))); }
    short find_last_of(const char *s, short pos, short n) const { return result(view().find_last_of(s, npos(pos), size_t(n))); }
    short find_first_not_of(const pascal_string &s, short pos = 0) const { return result(view().find_first_not_of(s.view(), npos(pos))); }
    short find_first_not_of(const char *s, short pos = 0) const { return result(view().find_first_not_of(s, npos(pos))); }
    short find_first_not_of(char c, short pos = 0) const { return result(view().find_first_not_of(c, npos(pos))); }
    short find_first_not_of(const char *s, short pos, short n) const { return result(view().find_first_not_of(s, npos(pos), size_t(n))); }
    short find_last_not_of(const pascal_string &s, short pos = -1) const { return result(view().find_last_not_of(s.view(), npos(pos))); }
    short find_last_not_of(const char *s, short pos = -1) const { return result(view().find_last_not_of(s, npos(pos))); }
    short find_last_not_of(char c, short pos = -1) const { return result(view().find_last_not_of(c, npos(pos))); }
    short find_last_not_of(const char *s, short pos, short n) const { return result(view().find_last_not_of(s, npos(pos), size_t(n))); }

    // Both sides go through view(), so characters after an embedded NUL do not count.
    int compare(const pascal_string &s) const { return compareBytes(view(), s.view()); }
    int compare(const char *s) const { return compareBytes(view(), std::string(s)); }

    operator std::string() const { return view(); }
    // Passes the bytes with their length, so unlike the std::string conversion it keeps embedded
    // NULs and a full string's last character. Throws if the text exceeds M.
    template <short M> explicit operator pascal_string<M>() const { return pascal_string<M>(data(), size()); }

private:
    // The checks take counts as unsigned 16-bit values, so a negative count is above N.
    static size_t checkedCount(long n)
    {
        // Tested as a long before any narrowing; as a 16-bit value 70000 would wrap to 4464 and be
        // mistaken for a real count.
        if (n < 0 || n > N)
            throw pascal_length_error();
        return size_t(n);
    }
    // The position just past the text is valid, so that text can be inserted at the end and an
    // empty tail can be taken.
    short checkedPos(short pos) const
    {
        if (pos < 0 || pos > mLen)
            throw pascal_out_of_range();
        return pos;
    }
    short iterPos(const char *p) const
    {
        if (p < begin() || p > end())
            throw pascal_out_of_range();
        return short(p - begin());
    }
    short rangePos(const char *first, const char *last) const
    {
        if (first < begin() || first > last || last > end())
            throw pascal_out_of_range();
        return short(first - begin());
    }
    // The count of characters from pos, with -1 or an overlong count meaning "to the end"; other
    // negative counts are refused so that nothing is written outside the object.
    size_t clampedFrom(short pos, short n) const
    {
        // For a text of 5 and position 2 the rest is 3: counts -1 and 10 both give 3, count 2
        // gives 2, and -2 throws.
        checkedPos(pos);
        const size_t rest = size_t(mLen - pos);
        if (n == -1 || (n >= 0 && size_t(n) > rest))
            return rest;
        if (n < 0)
            throw pascal_length_error();
        return size_t(n);
    }
    // The caller must already have limited n to N. The move tolerates a source inside this string.
    pascal_string &setBytes(const char *s, size_t n)
    {
        std::memmove(mChars, s, n);
        mLen = (unsigned char)n;
        return *this;
    }
    // Expects a position already checked against the text. Inserting 3 characters at position 1 of
    // "adef" moves "def" from 1 to 4, fills 1 to 3 and sets the length to 7.
    pascal_string &insertBytes(short pos, const char *s, size_t n)
    {
        // Thrown before any byte changes, so a failed insertion leaves the string intact.
        if (mLen + n > size_t(N))
            throw pascal_length_error();
        const std::string copy(s, n); // the source may lie inside this string
        std::memmove(mChars + pos + n, mChars + pos, mLen - pos);
        std::memcpy(mChars + pos, copy.data(), n);
        mLen = (unsigned char)(mLen + n);
        return *this;
    }
    // Built from the NUL-terminated form, so the copy ends at the first NUL, and a full string
    // appears one character shorter.
    std::string view() const { return std::string(c_str()); }
    static size_t npos(short pos) { return pos < 0 ? std::string::npos : size_t(pos); }
    // Positions lie below 255, so they fit in a short.
    static short result(size_t r) { return r == std::string::npos ? short(-1) : short(r); }
    // Orders by unsigned byte value, so characters above 127 follow ASCII. When one text begins
    // with the other, the shorter comes first: "ab" against "abc" gives -1.
    static int compareBytes(const std::string &a, const std::string &b)
    {
        const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
        if (c != 0)
            return c;
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    }

    // The length must directly precede the characters, since p_str hands out its address as a
    // length-prefixed string. Another member between them, or a virtual method, would break the
    // layout asserted below.
    unsigned char mLen;
    unsigned char mChars[N];
};

static_assert(sizeof(pascal_string<13>) == 14 && sizeof(pascal_string<255>) == 256);

// Classic length-prefixed buffers of 256 bytes.
void pstrcpy(unsigned char *dst, const char *src);
// Here n limits the characters, not the bytes: up to n + 1 bytes are written, counting the length
// byte. A zero or negative n gives an empty string.
void pstrncpy(unsigned char *dst, const char *src, int n);
void pstrcpy(unsigned char *dst, const unsigned char *src);
void pstrncpy(unsigned char *dst, const unsigned char *src, int n);
