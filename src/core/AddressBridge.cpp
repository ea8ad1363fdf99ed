// Bridge to the mail library's RFC 822 routines; this file includes no Qt header.
#include "core/AddressBridge.h"

#include "core/CharsetConversionLock.h"

#include <c-client.h>

#include <cstring>
#include <mutex>

namespace tbv {

namespace {

// The library's output goes through a small buffer that is flushed into a string whenever it
// fills, so no text of any length is written beyond it.
struct StringSink {
    std::string text;
    char buffer[1024];
};

long flushToString(void *stream, char *string)
{
    static_cast<StringSink *>(stream)->text.append(string);
    return 1;
}

void initBuffer(RFC822BUFFER &buf, StringSink &sink)
{
    buf.f = flushToString;
    buf.s = &sink;
    buf.beg = buf.cur = sink.buffer;
    buf.end = sink.buffer + sizeof sink.buffer - 1; // room for the terminator of a flush
}

std::string finish(RFC822BUFFER &buf, StringSink &sink)
{
    rfc822_output_flush(&buf);
    return sink.text;
}

} // namespace

std::vector<BridgeAddress> tbvParseAddressList(const char *text)
{
    std::vector<BridgeAddress> out;
    if (!text || !*text)
        return out;
    std::string copy(text); // the parser writes into its input
    ADDRESS *list = nullptr;
    char host[] = "";
    rfc822_parse_adrlist(&list, copy.data(), host);
    for (ADDRESS *a = list; a; a = a->next) {
        BridgeAddress b;
        b.hasHost = a->host != nullptr;
        if (a->mailbox)
            b.mailbox = a->mailbox;
        if (a->personal)
            b.personal = a->personal;
        if (b.hasHost) {
            // The library writes an empty host as "@\"\""; a host of "@" makes it write the mailbox
            // alone, as an address without a host should read.
            char noHost[] = "@";
            char *host = a->host;
            if (!*host)
                a->host = noHost;
            StringSink sink;
            RFC822BUFFER buf;
            initBuffer(buf, sink);
            ADDRESS *next = a->next;
            a->next = nullptr;
            rfc822_output_address(&buf, a);
            a->next = next;
            a->host = host;
            b.address = finish(buf, sink);
        }
        out.push_back(std::move(b));
    }
    if (list)
        mail_free_address(&list);
    return out;
}

std::string tbvFormatAddressList(const char *addressText, const char *personal)
{
    if (!addressText || !*addressText)
        return std::string();
    std::string copy(addressText);
    ADDRESS *list = nullptr;
    char host[] = "";
    rfc822_parse_adrlist(&list, copy.data(), host);
    if (!list)
        return std::string();
    if (list->personal)
        fs_give(reinterpret_cast<void **>(&list->personal));
    if (personal && *personal)
        list->personal = cpystr(personal);
    // Hosts left empty by the parser are written as none (see tbvParseAddressList).
    std::vector<std::pair<ADDRESS *, char *>> emptyHosts;
    char noHost[] = "@";
    for (ADDRESS *a = list; a; a = a->next) {
        if (a->host && !*a->host) {
            emptyHosts.emplace_back(a, a->host);
            a->host = noHost;
        }
    }
    StringSink sink;
    RFC822BUFFER buf;
    initBuffer(buf, sink);
    rfc822_output_address_list(&buf, list, 0, nullptr);
    std::string text = finish(buf, sink);
    for (auto &[a, host] : emptyHosts)
        a->host = host;
    mail_free_address(&list);
    return text;
}

std::string tbvDecodeMime2(const char *text)
{
    if (!text || !*text)
        return std::string();
    // Most addresses hold no encoded word: nothing to convert, and no wait for the charset lock.
    if (!std::strstr(text, "=?"))
        return std::string(text);
    // The library writes into the text it decodes (read-only input crashes it): give it a copy.
    std::string copy(text);
    SIZEDTEXT src, dst;
    src.data = reinterpret_cast<unsigned char *>(copy.data());
    src.size = copy.size();
    dst.data = nullptr;
    dst.size = 0;
    // The library's charset tables are process-wide: one conversion at a time in the process.
    std::lock_guard lock(tbv::charsetConversionMutex());
    if (!utf8_mime2text(&src, &dst, 0) || !dst.data)
        return std::string(text);
    std::string out(reinterpret_cast<const char *>(dst.data), dst.size);
    if (dst.data != src.data)
        fs_give(reinterpret_cast<void **>(&dst.data));
    return out;
}

} // namespace tbv
