// Text conversions between the mail library's forms and ours: IMAP mailbox names (modified UTF-7),
// the Message-ID key, RFC 2047 encoded words, decoding, address lists, envelopes and the header
// dictionary that the parse-line hook collects. Plain C++ (UTF-8 std::string); the library's
// types are only named, so Qt files may include this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct mail_address;
struct mail_envelope;

namespace tbv {

// --- IMAP mailbox names (RFC 3501 modified UTF-7; URL escaping of RFC 2192) ----------------------
// dst holds at least 3 bytes per source byte plus the NUL; returns the pointer to dst's NUL.
char *IMAP4UTF72UTF8(char *dst, const char *src, bool urlEscape);
// dst holds at least 5 bytes per source byte plus the NUL; returns the pointer to dst's NUL.
char *UTF8IMAP4UTF7(char *dst, const char *src, bool urlUnescape);
std::string imapUtf7ToUtf8(const std::string &name, bool urlEscape = false);
std::string utf8ToImapUtf7(const std::string &text, bool urlUnescape = false);

// --- Message-ID key ------------------------------------------------------------------------------
// "Z%x%x" of both CRCs of the Message-ID (a leading "<" left out); "" for none or empty.
std::string messageIdKey(const char *messageId);

// --- RFC 2047 ------------------------------------------------------------------------------------
// The text as "Q" encoded words in the first charset that holds all of it; ASCII unchanged.
std::string encodedWords(const std::string &utf8);
// An address-list text with its non-ASCII words encoded; ASCII unchanged.
std::string encodedAddressList(const std::string &utf8);
// Encoded words decoded to UTF-8 bytes. nullopt for no input, or when decoding gave no bytes.
// Undecodable input comes back as it stands.
std::optional<std::string> decodeMime2(const char *bytes);

// --- Address lists -------------------------------------------------------------------------------
// The whole text parsed as one address list (quoted commas stay inside names); nullptr when no
// address parses. Free with freeAddressList.
mail_address *parseAddressList(const std::string &utf8);
void freeAddressList(mail_address *list);
// The library's text form of a list (display names as they stand).
std::string writeAddressList(const mail_address *list);
// The text parsed as an address list in which a bare local part takes defaultHost (none when it
// is empty), written back as a header value ("Name <box@host>", names quoted where needed, ", "
// between addresses). nullopt when the text holds no address, or anything the parser had to
// guess at: a syntax error, a missing host, an empty mailbox.
std::optional<std::string> normalizedAddressList(const std::string &utf8, const std::string &defaultHost);
// One complete address (no default host) written with displayName as its name (none when empty);
// nullopt when the text is not exactly one such address.
std::optional<std::string> namedAddress(const std::string &address, const std::string &displayName);

// --- Header dictionary ---------------------------------------------------------------------------
struct HeaderItem {
    bool isAddress = false;
    std::string text;    // a plain header value
    std::string address; // an address entry: "ADDRESS"
    std::string comment; // an address entry: "COMMENT"
};

// A single value, or a list (a header with several addresses, or a header that occurs again).
struct HeaderValue {
    bool isList = false;
    std::vector<HeaderItem> items;
};

// Header name (as the library passes it, upper case) to value, in the order first seen. It keeps
// at most kMaxItems values in all: a message with hundreds of thousands of header lines would
// otherwise cost every reader of its header that much again; no real message comes near.
struct HeaderDictionary {
    static constexpr size_t kMaxItems = 10000;
    std::vector<std::pair<std::string, HeaderValue>> entries;
    const HeaderValue *find(const std::string &name) const;
    // Stores a value; a name seen before becomes a flat list of all values in order. Nothing once
    // the dictionary is full.
    void add(const std::string &name, HeaderValue value);
    // Replaces the value of a name (or adds it) with one plain text, full or not.
    void set(const std::string &name, const std::string &text);
    bool full() const { return m_items >= kMaxItems; }

private:
    std::unordered_map<std::string, size_t> m_index; // name to its place in entries
    size_t m_items = 0;
};

// The dictionary the parse-line hook keeps in an envelope (nullptr when none).
const HeaderDictionary *headerDictionary(const mail_envelope *envelope);
// Sets a plain header value in an envelope's dictionary (made when missing), e.g. the template
// header that the writer of sent messages adds.
void setEnvelopeHeader(mail_envelope *envelope, const std::string &name, const std::string &value);
// Parses a header block as the library does when it reads a message; the envelope keeps the
// dictionary. Free with freeEnvelope.
mail_envelope *parseHeader(const std::string &header);
void freeEnvelope(mail_envelope *envelope);

// --- Envelope fields -----------------------------------------------------------------------------
struct EnvelopeFields {
    std::string messageID, inReplyTo, sender, to, subject, subjectForSorting, replyTo, cc;
    std::optional<int64_t> sentDate;     // seconds since 1970
    std::optional<int64_t> receivedDate; // seconds since 1970
};
std::optional<EnvelopeFields> envelopeFields(const mail_envelope *envelope);
// The received date alone (Delivery-Date, else the first Received header's date).
std::optional<int64_t> envelopeReceivedDate(const mail_envelope *envelope);
// A date header text as seconds since 1970; nullopt when it does not parse or gives 0.
std::optional<int64_t> parseMailDate(const std::string &text);

} // namespace tbv
