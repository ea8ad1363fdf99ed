/*
 * Reads messages, headers and parts from an open mail stream and hands them on as strings or as a
 * MimeMessage tree. The fetches take message numbers, so a uid has to be turned into one first. A
 * structure comes either from the server's own description or from a local parse of the whole
 * text; both routes end in MessageParser::copyLibraryMessage, which leaves a tree independent of
 * library memory. Raw text passes through one helper that sets the output string on success and
 * failure alike.
 */
#include "content/MessageFetchBridge.h"

#include "content/MessageParser.h"

#include "cclient-ext/CClientCallbacks.h"
#include "cclient-ext/CClient.h"
#include "cclient-ext/CClientExt.h"

#include <cstdio>
#include <cstring>

namespace tbv {

namespace MessageFetchBridge {

namespace {

// An empty section becomes null; otherwise the pointer borrows the string's own buffer and holds
// only while section lives unchanged.
char *sectionArgument(const std::string &section)
{
    return section.empty() ? nullptr : const_cast<char *>(section.c_str());
}

bool assign(const char *data, unsigned long length, std::string &text)
{
    // Clearing here keeps a failed fetch from leaving the text of an earlier one in the caller's
    // string.
    if (!data) {
        text.clear();
        return false;
    }
    text.assign(data, length);
    return true;
}

char kHost[] = "unknown";

} // namespace

unsigned long messageCount(MAILSTREAM *stream)
{
    return stream ? stream->nmsgs : 0;
}

unsigned long messageNumber(MAILSTREAM *stream, uint32_t uid)
{
    if (!stream || uid == 0)
        return 0;
    const unsigned long msgno = tbv::tbv_msgno(stream, uid);
    // A number past the mailbox's count means not found: with 5 messages, 6 becomes 0.
    return msgno > stream->nmsgs ? 0 : msgno;
}

bool stillInMailbox(MAILSTREAM *stream, uint32_t uid)
{
    // Only a stream that answers the ping can report a message as gone. The lookup must follow the
    // ping to see the updated mailbox.
    if (!stream || !mail_ping(stream))
        return true;
    return messageNumber(stream, uid) != 0;
}

bool fetchStructure(MAILSTREAM *stream, unsigned long msgno, MimeMessage &message)
{
    BODY *body = nullptr;
    ENVELOPE *env = mail_fetch_structure(stream, msgno, &body, FT_PEEK | FT_NOHDRS);
    if (!env || !body)
        return false;
    MessageParser::copyLibraryMessage(env, body, message);
    // This has to come after the copy, which resets the whole message, flag included. The envelope
    // and body stay the stream's property, so they are not freed here.
    message.structureCut = message.structureCut || tbv_stream_structure_cut(stream, msgno);
    return true;
}

bool fetchStructureFromText(MAILSTREAM *stream, unsigned long msgno, MimeMessage &message)
{
    char sequence[16];
    std::snprintf(sequence, sizeof sequence, "%lu", msgno);
    mail_fetch_fast(stream, sequence, 0);
    unsigned long length = 0;
    const char *text = mail_fetch_message(stream, msgno, &length, FT_PEEK);
    if (!text || length <= 3)
        return false;
    // The header ends at the first CRLF CRLF from the fourth byte on, or with the text.
    unsigned long headerLength = length;
    // For "A: b", CRLF CRLF, "hi" (10 bytes) the match is at i = 4, so the header takes 8 bytes
    // and the rest is "hi".
    for (unsigned long i = 3; i + 3 < length; ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n') {
            headerLength = i + 4;
            break;
        }
    }
    // The parser gets private, writable copies; rest must outlive the parse because bs reads from
    // it.
    std::string header(text, headerLength);
    std::string rest(text + headerLength, length - headerLength);
    ENVELOPE *env = nullptr;
    BODY *body = nullptr;
    STRING bs{};
    INIT(&bs, mail_string, rest.data(), rest.size());
    rfc822_parse_msg_full(&env, &body, header.data(), header.size(), &bs, kHost, 0, 0);
    const bool ok = env && body;
    if (ok)
        MessageParser::copyLibraryMessage(env, body, message);
    if (env)
        mail_free_envelope(&env);
    if (body)
        mail_free_body(&body);
    return ok;
}

bool fetchMessage(MAILSTREAM *stream, unsigned long msgno, std::string &text)
{
    unsigned long length = 0;
    const char *data = mail_fetch_message(stream, msgno, &length, FT_PEEK);
    return assign(data, length, text);
}

bool fetchHeader(MAILSTREAM *stream, unsigned long msgno, const std::string &section, bool messageHeader,
                 std::string &text)
{
    unsigned long length = 0;
    const char *data = messageHeader
                           ? mail_fetch_header(stream, msgno, sectionArgument(section), nullptr, &length, FT_PEEK)
                           : mail_fetch_mime(stream, msgno, sectionArgument(section), &length, FT_PEEK);
    // An empty header counts as a failure, whereas fetchBody accepts an empty part.
    return assign(data, length, text) && length > 0;
}

bool fetchBody(MAILSTREAM *stream, unsigned long msgno, const std::string &section, std::string &text)
{
    unsigned long length = 0;
    const char *data = mail_fetch_body(stream, msgno, sectionArgument(section), &length, FT_PEEK);
    return assign(data, length, text);
}

} // namespace MessageFetchBridge

} // namespace tbv
