// The conversions that need the mail library: decoding, address lists, envelopes and the header
// dictionary collected by the parse-line hook.
#include "cclient-ext/BridgeInternal.h"
#include "cclient-ext/Conversions.h"

#include <cstring>
#include <memory>

namespace tbv {
namespace {

// Collects what the library writes through an RFC822BUFFER, however long it gets.
struct StringSink {
    std::string text;
    char buffer[1025];
    RFC822BUFFER buf;
    StringSink()
    {
        // The buffer points into this object, so a sink must stay where it was built: a copy would
        // still write through the old one.
        buf.f = &StringSink::flush;
        buf.s = this;
        buf.beg = buf.cur = buffer;
        // The last byte is held back for the NUL the library sets before it calls flush, which
        // reads the text as a C string.
        buf.end = buffer + sizeof buffer - 1;
    }
    static long flush(void *stream, char *string)
    {
        static_cast<StringSink *>(stream)->text += string;
        return LONGT;
    }
    std::string finish()
    {
        // Text that never filled the buffer is still waiting in it; without this flush a short
        // address would come out empty.
        rfc822_output_flush(&buf);
        return text;
    }
};

std::string addressText(ADDRESS *adr)
{
    StringSink sink;
    // A shallow copy: clearing next and personal limits the output to this one address without its
    // name and leaves the caller's list intact. The strings still belong to the original, so
    // nothing is freed here.
    ADDRESS one = *adr;
    one.next = nullptr;
    one.personal = nullptr;
    rfc822_output_address(&sink.buf, &one);
    return sink.finish();
}

// The dictionary hangs on the envelope's spare pointer and lives until tbv_freeenvelopesparep
// deletes it. Without create the result may be null.
HeaderDictionary *dictionaryOf(ENVELOPE *env, bool create)
{
    if (!env->sparep && create)
        env->sparep = new HeaderDictionary();
    return static_cast<HeaderDictionary *>(env->sparep);
}

// The comparison is case-sensitive, so the name has to arrive in upper case.
bool isAddressHeader(const char *name)
{
    for (const char *h : {"BCC", "CC", "FROM", "REPLY-TO", "SENDER", "TO"})
        if (!strcmp(name, h))
            return true;
    return false;
}

// A delivery date wins over the Received line. From the latter, only what follows the last
// semicolon counts: "from a; by b; DATE" gives "DATE", and a line without a semicolon gives
// nothing.
std::optional<std::string> receivedText(const HeaderDictionary &dict)
{
    if (const HeaderValue *value = dict.find("DELIVERY-DATE"); value && !value->items.empty())
        return value->items.front().text;
    const HeaderValue *value = dict.find("RECEIVED");
    if (!value || value->items.empty())
        return std::nullopt;
    const std::string &received = value->items.front().text;
    const size_t semicolon = received.rfind(';');
    if (semicolon == std::string::npos)
        return std::nullopt;
    std::string text = received.substr(semicolon + 1);
    const char *blanks = " \t\r\n";
    text.erase(0, text.find_first_not_of(blanks));
    const size_t end = text.find_last_not_of(blanks);
    text.erase(end == std::string::npos ? 0 : end + 1);
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace

// Null gives no value and an empty text gives an empty string. When the library cannot decode, the
// bytes come back as they were.
std::optional<std::string> decodeMime2(const char *bytes)
{
    if (!bytes)
        return std::nullopt;
    if (!*bytes)
        return std::string();
    // The library may write into the text it decodes: give it a copy.
    std::string copy = bytes;
    SIZEDTEXT src{reinterpret_cast<unsigned char *>(copy.data()), copy.size()};
    SIZEDTEXT dst{nullptr, 0};
    bridge::lockCharsets();
    const long ok = utf8_mime2text(&src, &dst, 0);
    bridge::unlockCharsets();
    if (!ok)
        return std::string(bytes);
    std::optional<std::string> result;
    if (dst.data && dst.size)
        result = std::string(reinterpret_cast<char *>(dst.data), dst.size);
    // The library may point the result at the source bytes when there was nothing to decode. Those
    // belong to the copy above, and freeing them here would corrupt the heap.
    if (dst.data && dst.data != src.data)
        fs_give(reinterpret_cast<void **>(&dst.data));
    return result;
}

// The caller owns the list and releases it with freeAddressList. An empty text and a list with no
// usable entry both give null.
mail_address *parseAddressList(const std::string &utf8)
{
    if (utf8.empty())
        return nullptr;
    ADDRESS *list = nullptr;
    std::string copy = utf8;
    rfc822_parse_adrlist(&list, copy.data(), const_cast<char *>(""));
    // Drop entries that hold nothing (what is left of a parse error).
    ADDRESS **link = &list;
    // The link is the pointer that leads to the current entry, either the list head or the
    // previous entry's next, so removing the first entry needs no case of its own.
    while (*link) {
        ADDRESS *adr = *link;
        if (!adr->mailbox && !adr->host && !adr->personal && !adr->adl) {
            *link = adr->next;
            // Freeing an address frees all that follow it too, so the entry is detached first.
            adr->next = nullptr;
            mail_free_address(&adr);
        } else {
            link = &adr->next;
        }
    }
    return list;
}

void freeAddressList(mail_address *list)
{
    if (list)
        mail_free_address(&list);
}

std::string writeAddressList(const mail_address *list)
{
    if (!list)
        return {};
    StringSink sink;
    rfc822_output_address_list(&sink.buf, const_cast<ADDRESS *>(list), 0, NIL);
    return sink.finish();
}

namespace {

// Control characters (line breaks above all) never reach a header through an address: they read
// as white space.
std::string withoutControls(const std::string &text)
{
    std::string out = text;
    // Each control byte becomes one blank, so the length stays the same: a CR and LF turn into two
    // spaces. The unsigned cast keeps UTF-8 bytes from reading as negative and being blanked as
    // well.
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return out;
}

// A list the parser did not have to repair: each address has a mailbox and a real host. Group
// delimiters (no host) pass; a list of delimiters alone holds no address.
bool isCleanAddressList(const ADDRESS *list)
{
    bool any = false;
    for (const ADDRESS *a = list; a; a = a->next) {
        if (!a->host)
            continue;
        // The library puts ERRHOST and BADHOST where a host was malformed or missing. An empty
        // host fails too, so an address without a host passes only when the parse was given a
        // default one.
        if (!a->mailbox || !*a->mailbox || !*a->host || !strcmp(a->host, ERRHOST) || !strcmp(a->host, BADHOST))
            return false;
        any = true;
    }
    return any;
}

// The parse of text with defaultHost, or nullptr when it is not clean (freed here).
ADDRESS *parseCleanList(const std::string &text, const std::string &defaultHost)
{
    // The parser takes writable text and host, hence both copies.
    std::string copy = withoutControls(text);
    std::string host = defaultHost;
    ADDRESS *list = nullptr;
    rfc822_parse_adrlist(&list, copy.data(), host.data());
    if (!isCleanAddressList(list)) {
        freeAddressList(list);
        return nullptr;
    }
    return list;
}

} // namespace

std::optional<std::string> normalizedAddressList(const std::string &utf8, const std::string &defaultHost)
{
    ADDRESS *list = parseCleanList(utf8, defaultHost);
    if (!list)
        return std::nullopt;
    std::string text = writeAddressList(list);
    freeAddressList(list);
    return text;
}

// Takes exactly one address: a second entry or a group is refused, and so is an address without a
// host, as the default host is empty. Any name already in the text is replaced, and an empty
// display name leaves the bare address.
std::optional<std::string> namedAddress(const std::string &address, const std::string &displayName)
{
    ADDRESS *list = parseCleanList(address, std::string());
    if (!list || list->next || !list->host) {
        freeAddressList(list);
        return std::nullopt;
    }
    if (list->personal)
        fs_give(reinterpret_cast<void **>(&list->personal));
    const std::string name = withoutControls(displayName);
    // The name must come from the library's own allocator, because freeAddressList releases it
    // together with the address.
    if (!name.empty())
        list->personal = cpystr(name.c_str());
    std::string text = writeAddressList(list);
    freeAddressList(list);
    return text;
}

// The dictionary stays the envelope's property; the pointer is good only as long as the envelope
// is.
const HeaderDictionary *headerDictionary(const mail_envelope *envelope)
{
    return envelope ? static_cast<const HeaderDictionary *>(envelope->sparep) : nullptr;
}

// The envelope must not be null. A dictionary is made if it has none yet.
void setEnvelopeHeader(mail_envelope *envelope, const std::string &name, const std::string &value)
{
    dictionaryOf(envelope, true)->set(name, value);
}

mail_envelope *parseHeader(const std::string &header)
{
    tbv_cclient_once();
    ENVELOPE *env = nullptr;
    std::string copy = header;
    // No body is asked for, so only the headers are read. With BADHOST as the default, an address
    // without a host carries the marker that isCleanAddressList rejects. The caller releases the
    // result with freeEnvelope.
    rfc822_parse_msg(&env, NIL, copy.data(), copy.size(), NIL, const_cast<char *>(BADHOST), 0);
    return env;
}

void freeEnvelope(mail_envelope *envelope)
{
    if (envelope)
        mail_free_envelope(&envelope);
}

std::optional<int64_t> parseMailDate(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    MESSAGECACHE elt;
    memset(&elt, 0, sizeof elt);
    std::string copy = text;
    if (!mail_parse_date(&elt, reinterpret_cast<unsigned char *>(copy.data())))
        return std::nullopt;
    const unsigned long seconds = mail_longdate(&elt);
    // Zero stands for "no date", so a text that names the epoch itself also gives no value.
    if (!seconds)
        return std::nullopt;
    return static_cast<int64_t>(seconds);
}

std::optional<EnvelopeFields> envelopeFields(const mail_envelope *envelope)
{
    if (!envelope)
        return std::nullopt;
    EnvelopeFields fields;
    fields.messageID = messageIdKey(envelope->message_id);
    fields.inReplyTo = messageIdKey(envelope->in_reply_to);
    fields.sender = writeAddressList(envelope->from);
    fields.to = writeAddressList(envelope->to);
    fields.replyTo = writeAddressList(envelope->reply_to);
    fields.cc = writeAddressList(envelope->cc);
    if (envelope->subject) {
        fields.subject = decodeMime2(envelope->subject).value_or(std::string());
        char *stripped = nullptr;
        bridge::lockCharsets();
        // This takes the raw subject, not the decoded one, and runs under the charset lock like
        // the decoding in decodeMime2. The library allocates the result, which is copied and then
        // given back.
        mail_strip_subject(envelope->subject, &stripped);
        bridge::unlockCharsets();
        if (stripped) {
            fields.subjectForSorting = stripped;
            fs_give(reinterpret_cast<void **>(&stripped));
        }
    }
    if (envelope->date)
        fields.sentDate = parseMailDate(reinterpret_cast<const char *>(envelope->date));
    // Read from the header dictionary, so it is independent of the Date header: either date can be
    // present without the other.
    fields.receivedDate = envelopeReceivedDate(envelope);
    return fields;
}

std::optional<int64_t> envelopeReceivedDate(const mail_envelope *envelope)
{
    const HeaderDictionary *dict = envelope ? headerDictionary(envelope) : nullptr;
    const auto text = dict ? receivedText(*dict) : std::nullopt;
    return text ? parseMailDate(*text) : std::nullopt;
}

} // namespace tbv

// Collects every header of a message the library parses into the envelope's dictionary.
void tbv_parseline(ENVELOPE *env, char *hdr, char *data, char *host)
{
    using namespace tbv;
    if (!env || !hdr)
        return;
    HeaderDictionary *dict = dictionaryOf(env, true);
    // Once the dictionary is full, further headers of the message are dropped.
    if (!dict || dict->full())
        return;
    HeaderValue value;
    if (isAddressHeader(hdr)) {
        if (!data)
            return;
        ADDRESS *list = nullptr;
        std::string copy = data;
        rfc822_parse_adrlist(&list, copy.data(), const_cast<char *>(""));
        bool firstKeptIsLast = false;
        for (ADDRESS *adr = list; adr; adr = adr->next) {
            HeaderItem item;
            item.isAddress = true;
            // The name is left out of this text and decoded separately into the comment.
            const std::string text = addressText(adr);
            if (!text.empty()) {
                item.address = decodeMime2(text.c_str()).value_or(std::string());
                item.comment = decodeMime2(adr->personal).value_or(std::string());
            } else {
                // An entry that writes no address, such as the opening of a group, keeps its
                // mailbox text as the comment. The end of a group has neither and is skipped
                // below.
                item.comment = decodeMime2(adr->mailbox).value_or(std::string());
            }
            if (item.address.empty() && item.comment.empty())
                continue;
            if (value.items.empty())
                firstKeptIsLast = adr->next == nullptr;
            value.items.push_back(std::move(item));
        }
        if (list)
            mail_free_address(&list);
        // False only when the first entry kept was also the last one parsed. One address gives
        // false, two give true, and a header from which nothing was kept gives true with no items,
        // so readers must test for an empty list.
        value.isList = !firstKeptIsLast;
    } else {
        // A null value decodes to nothing, so this one test covers null and empty data: such a
        // header is not recorded.
        auto text = decodeMime2(data);
        if (!text || text->empty())
            return;
        value.items.push_back(HeaderItem{false, *text, {}, {}});
    }
    dict->add(hdr, std::move(value));
}

void tbv_freeenvelopesparep(void **sparep)
{
    if (sparep && *sparep) {
        // The pointer is untyped, so the cast must name the type dictionaryOf created. Clearing
        // the slot afterwards makes a second call do nothing.
        delete static_cast<tbv::HeaderDictionary *>(*sparep);
        *sparep = nullptr;
    }
}
