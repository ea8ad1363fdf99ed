#include "cclient-ext/ImapReplyCheck.h"

#include <cstring>
#include <strings.h>

namespace tbv {

namespace {

constexpr int kMaxNesting = kMaxImapBodyNesting; // body parts within parts; the library reads them by recursion

// What stands in for a structure cut at the bound: one plain part, which the message view shows as
// the message's raw text.
constexpr char kCutStructure[] = "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 0 0)";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// A word the library's item loop takes for an item it reads a value after: met among the words of
// an item it does not know (which it reads as further item names), it would read past the line.
bool libraryReadsValueAfter(const std::string &word)
{
    const std::string w = upper(word);
    return w == "FLAGS" || w == "UID" || w == "INTERNALDATE" || w == "ENVELOPE" || !w.compare(0, 4, "BODY")
        || w == "RFC822" || !w.compare(0, 7, "RFC822.");
}

enum class Place { Inside, Item }; // a string within a structure, or the value of an item

// Reads a reply as the library will, strictly by the protocol's grammar: the library's readers are
// safe on every reply that follows it and on none that stops early.
class Reader {
public:
    Reader(ImapLookAhead &ahead, unsigned long long maxLiteral, ImapReplyCheck &out)
        : m_ahead(ahead), m_maxLiteral(maxLiteral), m_out(out)
    {
    }

    bool reply(const std::string &line, bool continues)
    {
        setLine(line);
        if (continues)
            return items(true);
        size_t text = 0;
        const std::string key = untaggedKey(text);
        if (key == "NAMESPACE") {
            if (strncasecmp(m_text.c_str(), "* NAMESPACE ", 12) != 0)
                return fail("a namespace reply is malformed");
            m_at = 12;
            return namespaces();
        }
        if (key == "LIST" || key == "LSUB")
            return listReply(text);
        if (key == "ANNOTATION") {
            if (strncasecmp(m_text.c_str(), "* ANNOTATION ", 13) != 0)
                return fail("an annotation reply is malformed");
            m_at = 13;
            return annotations();
        }
        // The library reads the word after a number as what the number is about, and cannot do
        // without one.
        if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos
            && m_text.find_first_not_of(' ', text) == std::string::npos)
            return fail("a numbered reply says nothing about its number");
        if (!isFetch())
            return true;
        // "* 12 FETCH (": the library takes the list from the character after "FETCH " on
        if (!eat('*') || !eat(' ') || !number() || !eat(' '))
            return fail("a message's reply does not begin as it should");
        if (strncasecmp(m_text.c_str() + m_at, "FETCH", 5) != 0 && strncasecmp(m_text.c_str() + m_at, "STORE", 5) != 0)
            return fail("a message's reply does not begin as it should");
        m_at += 5;
        if (!eat(' ') || !eat('('))
            return fail("a message's reply has no list of items");
        if (eat(')'))
            return atEnd();
        return items(false);
    }

private:
    ImapLookAhead &m_ahead;
    unsigned long long m_maxLiteral;
    ImapReplyCheck &m_out;
    std::string m_text; // the line as the library sees it: up to its first NUL
    size_t m_at = 0;
    bool m_stopped = false; // the line ended at an item's literal value
    // What the library reads before m_text (from the checked line on, CRLF after each line), kept
    // for a rewrite of the reply.
    std::string m_head;
    bool m_tooDeep = false; // the last refusal was for a structure nested too deeply

public:
    // The reply as the library is to read it after a rewrite: the first line, and what follows it.
    void rewritten(std::string &line, std::string &after) const
    {
        const size_t firstEnd = m_head.find("\r\n");
        if (firstEnd == std::string::npos) {
            line = m_text;
            after.clear();
            return;
        }
        line = m_head.substr(0, firstEnd);
        after = m_head.substr(firstEnd + 2) + m_text + "\r\n";
    }

private:
    void setLine(const std::string &line)
    {
        m_text.assign(line.c_str());
        m_at = 0;
    }

    // The key of an untagged reply, upper case, as the library splits it (after any number of
    // spaces), and where its text begins (one character after the key); empty for any other line.
    std::string untaggedKey(size_t &text) const
    {
        size_t at = m_text.find_first_not_of(' ');
        if (at == std::string::npos || m_text.compare(at, 2, "* ") != 0)
            return std::string();
        at = m_text.find_first_not_of(' ', at + 1);
        if (at == std::string::npos)
            return std::string();
        const size_t end = std::min(m_text.find(' ', at), m_text.size());
        text = std::min(end + 1, m_text.size());
        return upper(m_text.substr(at, end - at));
    }

    // Untagged message data (FETCH, or the older STORE the library reads alike), split as the
    // library splits it: tag, number, data name, each after any number of spaces.
    bool isFetch() const
    {
        const char *at = m_text.c_str();
        auto word = [&at]() {
            while (*at == ' ')
                ++at;
            const char *start = at;
            while (*at && *at != ' ')
                ++at;
            return std::string(start, at);
        };
        if (word() != "*")
            return false;
        const std::string number = word();
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const std::string name = upper(word());
        return name == "FETCH" || name == "STORE";
    }

    bool fail(const char *what)
    {
        if (m_out.refusal.empty())
            m_out.refusal = what;
        return false;
    }

    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    bool atEnd() { return m_at >= m_text.size() || fail("a message's reply goes on after its end"); }

    bool eat(char c)
    {
        if (!c || peek() != c)
            return false;
        ++m_at;
        return true;
    }

    bool space() { return eat(' ') || fail("a space is missing in a message's reply"); }

    bool nil()
    {
        if (m_text.size() - m_at < 3 || strncasecmp(m_text.c_str() + m_at, "NIL", 3) != 0)
            return false;
        m_at += 3;
        return true;
    }

    bool number()
    {
        const size_t start = m_at;
        while (isDigit(peek()))
            ++m_at;
        return m_at > start || fail("a number is missing in a message's reply");
    }

    // A quoted string; its text up to any NUL into *value.
    bool quoted(std::string *value)
    {
        std::string text;
        ++m_at;
        for (;;) {
            char c = peek();
            if (!c)
                return fail("a quoted string in a message's reply has no end");
            ++m_at;
            if (c == '"')
                break;
            if (c == '\\') {
                c = peek();
                if (!c)
                    return fail("a quoted string in a message's reply has no end");
                ++m_at;
            }
            text.push_back(c);
        }
        if (value)
            *value = text;
        return true;
    }

    // "{n}" at the end of the line. Within a structure the literal and the line after it are read
    // ahead and the reading goes on there; as an item's value it is left to the library.
    bool literal(std::string *value, Place place)
    {
        ++m_at;
        const size_t start = m_at;
        unsigned long long n = 0;
        for (; isDigit(peek()); ++m_at)
            n = n > (~0ull - 9) / 10 ? ~0ull : n * 10 + unsigned(peek() - '0');
        if (m_at == start || !eat('}') || m_at != m_text.size())
            return fail("a literal in a message's reply is malformed");
        if (n > m_maxLiteral)
            return fail("a literal in a message's reply is too long");
        if (n)
            m_out.reads.push_back({false, n});
        if (place == Place::Item) {
            m_out.continues = true;
            m_stopped = true;
            return true;
        }
        std::string bytes, next;
        if (!m_ahead.bytes(n, bytes) || !m_ahead.line(next))
            return fail("the connection ended inside a message's reply");
        m_out.reads.push_back({true, 0});
        m_head.append(m_text).append("\r\n").append(bytes);
        setLine(next);
        if (value)
            value->assign(bytes.c_str());
        return true;
    }

    // A string or NIL (*isNil set); the library reads the string's text up to any NUL.
    bool nstring(std::string *value = nullptr, bool *isNil = nullptr, Place place = Place::Inside)
    {
        if (peek() == '"')
            return quoted(value);
        if (peek() == '{')
            return literal(value, place);
        if (nil()) {
            if (isNil)
                *isNil = true;
            return true;
        }
        return fail("a string is missing in a message's reply");
    }

    // The items after "(" (continuing: after an item's literal value, on the line after it).
    bool items(bool continuing)
    {
        if (!continuing && !item())
            return false;
        for (;;) {
            if (m_stopped)
                return true;
            if (eat(')'))
                return atEnd();
            if (!space() || !item())
                return false;
        }
    }

    bool item()
    {
        const size_t start = m_at;
        if (m_text.size() - m_at >= 5 && strncasecmp(m_text.c_str() + m_at, "BODY[", 5) == 0) {
            m_at += 5;
            return section();
        }
        while (peek() && !strchr(" ()", peek()))
            ++m_at;
        const std::string name = upper(m_text.substr(start, m_at - start));
        if (name.empty())
            return fail("an item of a message's reply has no name");
        if (!space())
            return false;
        if (name == "FLAGS")
            return flags();
        if (name == "UID" || name == "RFC822.SIZE")
            return number();
        if (name == "INTERNALDATE" || name == "RFC822" || name == "RFC822.HEADER" || name == "RFC822.TEXT")
            return nstring(nullptr, nullptr, Place::Item);
        if (name == "ENVELOPE")
            return envelope();
        if (name == "BODY" || name == "BODYSTRUCTURE")
            return structure();
        return unknownItem();
    }

    // A body structure; one nested too deeply is skipped to its end and one plain part put in its
    // place: the sender decides how deep a message's parts lie, and one message must not cost the
    // mailbox.
    bool structure()
    {
        const size_t headAt = m_head.size(), at = m_at, reads = m_out.reads.size();
        const std::string text = m_text;
        m_tooDeep = false;
        if (body(0))
            return true;
        if (!m_tooDeep)
            return false;
        m_out.refusal.clear();
        std::string all = m_head + m_text;
        size_t end = 0;
        if (!skipStructure(all, headAt + at, end))
            return false;
        m_head.resize(headAt);
        m_text = text.substr(0, at) + kCutStructure + all.substr(end);
        m_at = at + strlen(kCutStructure);
        m_out.reads.resize(reads);
        m_out.structureCut = true;
        return true;
    }

    // Finds the end of the parenthesised value at `from` in `all` (what was read so far, the current
    // line last), without recursion, taking further lines and literals from the connection as the
    // value goes on; `end` is left just past it, on the last line.
    bool skipStructure(std::string &all, size_t from, size_t &end)
    {
        unsigned long long depth = 0;
        for (size_t p = from;;) {
            if (p >= all.size())
                return fail("a body structure ends early");
            const char c = all[p];
            if (c == '(') {
                ++depth;
                ++p;
            } else if (c == ')') {
                ++p;
                if (--depth == 0) {
                    end = p;
                    return true;
                }
            } else if (c == '"') {
                for (++p;; ++p) {
                    if (p >= all.size() || all[p] == '\r' || all[p] == '\n')
                        return fail("a quoted string in a message's reply has no end");
                    if (all[p] == '\\')
                        ++p;
                    else if (all[p] == '"')
                        break;
                }
                ++p;
            } else if (c == '{') {
                if (!skipLiteral(all, p))
                    return false;
            } else {
                ++p;
            }
            if (depth == 0)
                return fail("a body structure is malformed");
        }
    }

    // A literal "{n}" at `p`, which must end its line: skipped with its bytes, to the line after it.
    bool skipLiteral(std::string &all, size_t &p)
    {
        unsigned long long n = 0;
        size_t q = p + 1;
        for (; q < all.size() && isDigit(all[q]); ++q)
            n = n > (~0ull - 9) / 10 ? ~0ull : n * 10 + unsigned(all[q] - '0');
        if (q == p + 1 || q >= all.size() || all[q] != '}')
            return fail("a literal in a message's reply is malformed");
        if (n > m_maxLiteral)
            return fail("a literal in a message's reply is too long");
        ++q;
        if (q == all.size()) { // the line ends here: the literal and the line after it come next
            std::string bytes, next;
            if (!m_ahead.bytes(n, bytes) || !m_ahead.line(next))
                return fail("the connection ended inside a message's reply");
            next.assign(next.c_str());
            all.append("\r\n").append(bytes);
            p = all.size();
            all.append(next);
            return true;
        }
        // Looked at before, while the structure was read: CRLF, the bytes, then the next line.
        if (all.compare(q, 2, "\r\n") != 0 || all.size() - q - 2 < n)
            return fail("a literal in a message's reply is malformed");
        p = q + 2 + size_t(n);
        return true;
    }

    bool flags()
    {
        if (!eat('('))
            return fail("a flag list is malformed");
        if (eat(')'))
            return true;
        for (;;) {
            const size_t start = m_at;
            while (peek() && !strchr(" ()", peek()))
                ++m_at;
            if (m_at == start)
                return fail("a flag list is malformed");
            if (eat(')'))
                return true;
            if (!eat(' '))
                return fail("a flag list is malformed");
        }
    }

    // After "BODY[": a part, an optional header list, the end, an optional origin and the text.
    bool section()
    {
        while (isDigit(peek()) || peek() == '.')
            ++m_at;
        const size_t start = m_at;
        while (isalnum(static_cast<unsigned char>(peek())) || peek() == '.')
            ++m_at;
        if (eat(' ')) {
            const std::string text = upper(m_text.substr(start, m_at - 1 - start));
            if (text != "HEADER.FIELDS" && text != "HEADER.FIELDS.NOT")
                return fail("a section of a message's reply is malformed");
            if (!eat('('))
                return fail("a header list of a message's reply is malformed");
            do
                if (!headerName())
                    return false;
            while (eat(' '));
            if (!eat(')'))
                return fail("a header list of a message's reply is malformed");
        }
        if (!eat(']'))
            return fail("a section of a message's reply is malformed");
        if (eat('<') && (!number() || !eat('>')))
            return fail("a section of a message's reply is malformed");
        return space() && nstring(nullptr, nullptr, Place::Item);
    }

    bool headerName()
    {
        if (peek() == '"')
            return quoted(nullptr);
        return atom("(){%*\"\\]") || fail("a header list of a message's reply is malformed");
    }

    // Printable characters but spaces and `specials`; false when there is none.
    bool atom(const char *specials)
    {
        const size_t start = m_at;
        for (char c = peek(); c > ' ' && c < 0x7f && !strchr(specials, c); c = peek())
            ++m_at;
        return m_at > start;
    }

    bool envelope()
    {
        if (!eat('('))
            return fail("an envelope is malformed");
        if (!nstring() || !space() || !nstring()) // date, subject
            return false;
        for (int i = 0; i < 6; ++i) // from, sender, reply-to, to, cc, bcc
            if (!space() || !addressList())
                return false;
        for (int i = 0; i < 2; ++i) // in-reply-to, message-id
            if (!space() || !nstring())
                return false;
        return eat(')') || fail("an envelope does not end where it should");
    }

    bool addressList()
    {
        if (nil())
            return true;
        if (!eat('('))
            return fail("an address list is malformed");
        do {
            if (!address())
                return false;
            while (eat(' ')) // the library lets spaces stand between addresses
                ;
        } while (peek() == '(');
        return eat(')') || fail("an address list does not end where it should");
    }

    bool address()
    {
        if (!eat('('))
            return fail("an address is malformed");
        if (!nstring()) // name, route, mailbox, host
            return false;
        for (int i = 0; i < 3; ++i)
            if (!space() || !nstring())
                return false;
        return eat(')') || fail("an address does not end where it should");
    }

    bool body(int depth)
    {
        if (depth > kMaxNesting) {
            m_tooDeep = m_out.refusal.empty();
            return fail("a body structure is nested too deeply");
        }
        if (!eat('('))
            return fail("a body structure is malformed");
        if (peek() == '(') { // parts, subtype, then parameters and what may follow them
            do
                if (!body(depth + 1))
                    return false;
            while (peek() == '(');
            if (!space() || !nstring())
                return false;
            if (eat(' ') && (!parameters() || !extensionData(depth)))
                return false;
            return eat(')') || fail("a body structure does not end where it should");
        }
        std::string type, subtype;
        bool noSubtype = false;
        if (!nstring(&type) || !space() || !nstring(&subtype, &noSubtype) || !space() || !parameters())
            return false;
        for (int i = 0; i < 3; ++i) // id, description, encoding
            if (!space() || !nstring())
                return false;
        if (!space() || !number()) // size in bytes
            return false;
        type = upper(type);
        // The library reads an envelope, a body and a line count after a message part (a missing
        // subtype stands for RFC822), a line count after a text part.
        if (type == "MESSAGE" && (noSubtype || upper(subtype) == "RFC822")) {
            if (!space() || !envelope() || !space() || !body(depth + 1) || !space() || !number())
                return false;
        } else if (type == "TEXT" && (!space() || !number())) {
            return false;
        }
        if (eat(' ') && (!nstring() || !extensionData(depth))) // digest, then what may follow it
            return false;
        return eat(')') || fail("a body structure does not end where it should");
    }

    // Disposition, language, location and further extensions, each after a space and each optional
    // once the one before it is missing.
    bool extensionData(int depth)
    {
        if (!eat(' '))
            return true;
        if (!disposition())
            return false;
        if (!eat(' '))
            return true;
        if (!language())
            return false;
        if (!eat(' '))
            return true;
        if (!nstring())
            return false;
        while (eat(' '))
            if (!extension(depth))
                return false;
        return true;
    }

    bool parameters()
    {
        if (nil())
            return true;
        if (!eat('('))
            return fail("a parameter list is malformed");
        for (;;) {
            if (!nstring() || !space() || !nstring())
                return false;
            if (eat(')'))
                return true;
            if (!eat(' '))
                return fail("a parameter list is malformed");
        }
    }

    bool disposition()
    {
        if (nil())
            return true;
        if (!eat('('))
            return fail("a disposition is malformed");
        if (!nstring() || !space() || !parameters())
            return false;
        return eat(')') || fail("a disposition does not end where it should");
    }

    bool language()
    {
        if (!eat('('))
            return nstring();
        do {
            if (peek() != '"' && peek() != '{')
                return fail("a language list is malformed");
            if (!nstring())
                return false;
        } while (eat(' '));
        return eat(')') || fail("a language list does not end where it should");
    }

    bool extension(int depth)
    {
        if (depth > kMaxNesting) {
            m_tooDeep = m_out.refusal.empty();
            return fail("a body structure is nested too deeply");
        }
        if (eat('(')) {
            do
                if (!extension(depth + 1))
                    return false;
            while (eat(' '));
            return eat(')') || fail("a body extension does not end where it should");
        }
        if (isDigit(peek()))
            return number();
        return nstring();
    }

    // "NAMESPACE" and a space read; three namespace lists, each NIL or a list of prefixes with their
    // separator and extensions, as the library reads them.
    bool namespaces()
    {
        for (int i = 0; i < 3; ++i) {
            if (i && !space())
                return false;
            if (nil())
                continue;
            if (!eat('('))
                return fail("a namespace reply is malformed");
            do
                if (!namespaceEntry())
                    return false;
            while (peek() == '(');
            if (!eat(')'))
                return fail("a namespace list does not end where it should");
        }
        return atEnd();
    }

    bool namespaceEntry()
    {
        if (!eat('(') || !string() || !space())
            return false;
        if (!nil() && !quotedCharacter())
            return fail("a namespace's separator is malformed");
        while (eat(' ')) { // name ("value" ...)
            if (!string() || !space() || !eat('('))
                return fail("a namespace's extension is malformed");
            do
                if (!string())
                    return false;
            while (eat(' '));
            if (!eat(')'))
                return fail("a namespace's extension is malformed");
        }
        return eat(')') || fail("a namespace does not end where it should");
    }

    // A string, not NIL.
    bool string()
    {
        if (peek() != '"' && peek() != '{')
            return fail("a string is missing in a reply");
        return nstring();
    }

    // One character in quotes: a separator.
    bool quotedCharacter()
    {
        if (!eat('"'))
            return false;
        const char c = peek();
        if (!c || c == '"')
            return false;
        ++m_at;
        if (c == '\\') {
            if (peek() != '"' && peek() != '\\')
                return false;
            ++m_at;
        }
        return eat('"');
    }

    // "ANNOTATION" and a space read: a mailbox, then one entry after another with its list of
    // attributes and values, or a list of entries alone. The library reads a reply that stops early
    // or goes on otherwise in an endless loop.
    bool annotations()
    {
        const bool mailbox = peek() == '"' || peek() == '{' ? string() : atom("(){%*\"\\");
        if (!mailbox || !eat(' '))
            return fail("an annotation reply is malformed");
        if (eat('(')) {
            do
                if (!string())
                    return false;
            while (eat(' '));
            return (eat(')') || fail("an annotation's list of entries does not end where it should")) && atEnd();
        }
        do {
            if (!string() || !eat(' ') || !eat('('))
                return fail("an annotation reply is malformed");
            do
                if (!string() || !space() || !nstring())
                    return false;
            while (eat(' '));
            if (!eat(')'))
                return fail("an annotation's values do not end where they should");
        } while (eat(' '));
        return atEnd();
    }

    // A folder listing, which the library reads only when its text opens with "(" and a space
    // follows the first ")": then the separator (NIL or one quoted character) and a space must come
    // next, and a name after them.
    bool listReply(size_t text)
    {
        const size_t close = m_text.find(')', text);
        if (text >= m_text.size() || m_text[text] != '(' || close == std::string::npos || close + 1 >= m_text.size()
            || m_text[close + 1] != ' ')
            return true;
        m_at = close + 2;
        if (!nil() && !quotedCharacter())
            return fail("a folder listing's separator is malformed");
        return (eat(' ') && !atEndQuietly()) || fail("a folder listing has no name");
    }

    bool atEndQuietly() const { return m_at >= m_text.size(); }

    // An item the library does not know: it reads the words of its value as further item names, so
    // the value may hold no literal and no word it would read a value after.
    bool unknownItem()
    {
        const size_t start = m_at;
        if (!plainValue(0))
            return false;
        std::string word;
        for (size_t i = start; i <= m_at; ++i) {
            const char c = i < m_at ? m_text[i] : ' ';
            if (c != ' ' && c != ')') {
                word.push_back(c);
                continue;
            }
            if (libraryReadsValueAfter(word))
                return fail("an item of a message's reply holds the name of another");
            word.clear();
        }
        return true;
    }

    bool plainValue(int depth)
    {
        if (depth > kMaxNesting)
            return fail("an item of a message's reply is nested too deeply");
        if (eat('(')) {
            if (eat(')'))
                return true;
            do
                if (!plainValue(depth + 1))
                    return false;
            while (eat(' '));
            return eat(')') || fail("an item of a message's reply does not end where it should");
        }
        if (peek() == '"')
            return quoted(nullptr);
        const size_t start = m_at;
        while (peek() && !strchr(" ()\"{", peek()))
            ++m_at;
        return m_at > start || fail("an item of a message's reply is malformed");
    }
};

} // namespace

ImapReplyCheck checkImapReply(const std::string &line, bool continuesFetch, ImapLookAhead &ahead,
                              unsigned long long maxLiteral)
{
    ImapReplyCheck out;
    Reader reader(ahead, maxLiteral, out);
    if (!reader.reply(line, continuesFetch) && out.refusal.empty())
        out.refusal = "a message's reply is malformed";
    if (!out.refusal.empty()) {
        out.reads.clear();
        out.continues = false;
        out.structureCut = false;
    } else if (out.structureCut) {
        reader.rewritten(out.line, out.after);
    }
    return out;
}

} // namespace tbv
