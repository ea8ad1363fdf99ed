// The mail library's side of message parsing: the RFC 822 parser over the header bytes and, for the
// body, a library string over the open file, read in blocks; then a copy into the plain tree.
#include "content/MessageParser.h"

#include "cclient-ext/CClientCallbacks.h"
#include "cclient-ext/CClient.h"
#include "cclient-ext/Conversions.h"

extern "C" {
#include <fdstring.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tbv {

namespace MessageParser {

namespace {

constexpr size_t kHeaderChunk = 64 * 1024;

std::string text(const char *s)
{
    return s ? std::string(s) : std::string();
}

std::vector<MimeParameter> parameters(const PARAMETER *p)
{
    std::vector<MimeParameter> list;
    for (; p; p = p->next)
        list.push_back({text(p->attribute), text(p->value)});
    return list;
}

void copyEnvelope(const ENVELOPE *env, MimeEnvelope &out)
{
    out.headers.clear();
    const tbv::HeaderDictionary *dictionary = env ? tbv::headerDictionary(env) : nullptr;
    if (!dictionary)
        return;
    out.headers.reserve(dictionary->entries.size());
    for (const auto &[name, value] : dictionary->entries) {
        MimeHeaderValue copy;
        copy.isList = value.isList;
        copy.items.reserve(value.items.size());
        for (const tbv::HeaderItem &item : value.items)
            copy.items.push_back({item.isAddress, item.text, item.address, item.comment});
        out.headers.emplace_back(name, std::move(copy));
    }
}

void copyBody(const BODY *body, MimeBody &out, int depth, bool &cut);

void copyMessage(const ENVELOPE *env, const BODY *body, MimeMessage &out, int depth, bool &cut)
{
    copyEnvelope(env, out.envelope);
    if (depth == 0 && env) {
        out.envelope.messageID = tbv::messageIdKey(env->message_id);
        out.envelope.inReplyTo = tbv::messageIdKey(env->in_reply_to);
        out.envelope.receivedDate = tbv::envelopeReceivedDate(env).value_or(0);
    }
    if (body)
        copyBody(body, out.body, depth, cut);
}

void copyBody(const BODY *body, MimeBody &out, int depth, bool &cut)
{
    out.type = int(body->type);
    out.typeName = body->type <= TYPEMAX ? text(body_types[body->type]) : std::string();
    out.subtype = text(body->subtype);
    out.encoding = int(body->encoding);
    out.parameters = parameters(body->parameter);
    out.disposition = text(body->disposition.type);
    out.dispositionParameters = parameters(body->disposition.parameter);
    out.id = text(body->id);
    out.description = text(body->description);
    out.mimeHeaderOffset = uint32_t(body->mime.offset);
    out.mimeHeaderSize = uint32_t(body->mime.text.size);
    out.contentOffset = uint32_t(body->contents.offset);
    out.contentSize = uint32_t(body->contents.text.size);
    out.bytes = uint32_t(body->size.bytes);
    out.contentInMemory = body->contents.text.data != nullptr;
    // The library reads parts no deeper than this and takes what lies deeper for one text: the
    // message is shown cut, and says so.
    if (depth >= MAXMIMEDEPTH)
        cut = true;
    if (depth > MAXMIMEDEPTH + 2)
        return;
    if (body->type == TYPEMULTIPART) {
        for (const PART *part = body->nested.part; part; part = part->next) {
            out.parts.emplace_back();
            copyBody(&part->body, out.parts.back(), depth + 1, cut);
        }
    } else if (body->type == TYPEMESSAGE && body->nested.msg) {
        const MESSAGE *msg = body->nested.msg;
        if (msg->env || msg->body) {
            out.message = std::make_shared<MimeMessage>();
            copyMessage(msg->env, msg->body, *out.message, depth + 1, cut);
            // The "MIME header" of an encapsulated message's body is that message's header.
            out.message->body.mimeHeaderOffset = uint32_t(msg->header.offset);
            out.message->body.mimeHeaderSize = uint32_t(msg->header.text.size);
        }
    }
}

// Finds the header's end, blank line included: the first line that is only "\n" or "\r\n" (or a lone
// "\r" at the end). Scanning starts at *lineStart (the start of a line) and leaves it at the start of
// the last incomplete line, so that a growing buffer is scanned once.
bool findHeaderEnd(const char *bytes, size_t length, size_t *lineStart, size_t *headerLength)
{
    for (size_t i = *lineStart; i < length; ++i) {
        if (bytes[i] != '\n')
            continue;
        const size_t lineLength = i - *lineStart;
        if (lineLength == 0 || (lineLength == 1 && bytes[*lineStart] == '\r')) {
            *headerLength = i + 1;
            return true;
        }
        *lineStart = i + 1;
    }
    return false;
}

bool findHeaderEndAtEnd(const char *bytes, size_t length, size_t lineStart, size_t *headerLength)
{
    if (length > lineStart && length - lineStart == 1 && bytes[lineStart] == '\r') {
        *headerLength = length;
        return true;
    }
    return false;
}

} // namespace

void copyLibraryMessage(const void *envelope, const void *body, MimeMessage &message)
{
    message = MimeMessage();
    bool cut = false;
    copyMessage(static_cast<const ENVELOPE *>(envelope), static_cast<const BODY *>(body), message, 0, cut);
    message.structureCut = cut;
}

namespace {

int finish(ENVELOPE *env, BODY *body, bool headerOnly, MimeMessage &message)
{
    int result = 0;
    if (!env || (!headerOnly && !body)) {
        result = -3;
    } else {
        message = MimeMessage();
        bool cut = false;
        copyMessage(env, headerOnly ? nullptr : body, message, 0, cut);
        message.structureCut = cut;
    }
    if (env)
        mail_free_envelope(&env);
    if (body)
        mail_free_body(&body);
    return result;
}

char kHost[] = "unknown";

} // namespace

int parseMessage(int fd, uint32_t start, uint32_t length, bool headerOnly, MimeMessage &message,
                 uint32_t *headerLength, bool wholeMessage)
{
    tbv::cclientInitialize();
    // The header, read in 64 KB steps until its blank line or the end of the message.
    std::string header;
    size_t end = 0, lineStart = 0;
    bool complete = false;
    while (header.size() < length) {
        const size_t want = std::min<size_t>(kHeaderChunk, length - header.size());
        const size_t old = header.size();
        header.resize(old + want);
        const ssize_t got = pread(fd, header.data() + old, want, off_t(start) + off_t(old));
        if (got < 0) {
            const int error = errno;
            return error ? error : -3;
        }
        header.resize(old + size_t(got));
        if (findHeaderEnd(header.data(), header.size(), &lineStart, &end)) {
            complete = true;
            break;
        }
        if (got == 0)
            break;
    }
    if (!complete)
        complete = findHeaderEndAtEnd(header.data(), header.size(), lineStart, &end);
    if (!complete)
        end = header.size();
    if (headerLength)
        *headerLength = uint32_t(end);

    ENVELOPE *env = nullptr;
    BODY *body = nullptr;
    if (headerOnly) {
        rfc822_parse_msg_full(&env, nullptr, header.data(), end, nullptr, kHost, 0, 0);
        return finish(env, nullptr, true, message);
    }
    if (!complete && (!wholeMessage || end == 0))
        return -6;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return -2;
    std::string chunk(size_t(st.st_blksize > 0 ? st.st_blksize : 4096), '\0');
    FDDATA data{};
    data.fd = fd;
    data.pos = start + end;
    data.chunk = chunk.data();
    data.chunksize = chunk.size();
    STRING bs{};
    INIT(&bs, fd_string, &data, length - end);
    rfc822_parse_msg_full(&env, &body, header.data(), end, &bs, kHost, 0, 0);
    return finish(env, body, false, message);
}

} // namespace MessageParser

} // namespace tbv
