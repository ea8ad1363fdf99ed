// IMAP IDLE, texts asked for in bulk and connection state over the library's exported IMAP functions.
#include "cclient-ext/BridgeInternal.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>

namespace {

// The tag of each stream's running IDLE. Shared by all threads: a stream may be closed on another
// thread than the one that started its IDLE, and DONE must still go first.
std::mutex g_idleLock;
std::map<MAILSTREAM *, std::string> g_idleTags;

bool isDriver(MAILSTREAM *stream, const char *name)
{
    return stream && stream->dtb && stream->local && !strcmp(stream->dtb->name, name);
}

bool replyIsOK(const IMAPPARSEDREPLY *reply)
{
    return reply && reply->key && !compare_cstring(reply->key, reinterpret_cast<unsigned char *>(const_cast<char *>("OK")));
}

// "VALIDITY SOURCE-SET DESTINATION-SET]..." of a COPYUID code, to the library's copy hook.
void reportCopyUid(MAILSTREAM *stream, const char *mailbox, std::string text)
{
    auto hook = reinterpret_cast<copyuid_t>(mail_parameters(nullptr, GET_COPYUID, nullptr));
    const size_t close = text.find(']');
    if (!hook || close == std::string::npos)
        return;
    text.resize(close);
    char *t = text.data();
    char *after = nullptr;
    const unsigned long validity = strtoul(t, &after, 10);
    if (after == t || *after != ' ')
        return;
    t = after + 1;
    SEARCHSET *source = mail_parse_set(t, &t);
    SEARCHSET *destination = source && *t == ' ' ? mail_parse_set(t + 1, &t) : nullptr;
    if (source && destination && !*t)
        hook(stream, const_cast<char *>(mailbox), validity, source, destination);
    if (source)
        mail_free_searchset(&source);
    if (destination)
        mail_free_searchset(&destination);
}

} // namespace

NETSTREAM *tbv_stream_netstream(MAILSTREAM *stream)
{
    // Both drivers keep their connection as the first field of their local data.
    if (isDriver(stream, "imap") || isDriver(stream, "pop3"))
        return *static_cast<NETSTREAM **>(stream->local);
    return nullptr;
}

bool tbv_stream_is_alive(MAILSTREAM *stream)
{
    return tbv_net_is_alive(tbv_stream_netstream(stream));
}

long tbv_stream_hasdata(MAILSTREAM *stream)
{
    return tbv_net_hasdata(tbv_stream_netstream(stream));
}

bool tbv_stream_structure_cut(MAILSTREAM *stream, unsigned long msgno)
{
    return tbv_net_structure_cut(tbv_stream_netstream(stream), msgno);
}

bool tbv_stream_is_encrypted(MAILSTREAM *stream)
{
    return tbv_net_is_encrypted(tbv_stream_netstream(stream));
}

void mail_idle(MAILSTREAM *stream, long stop)
{
    if (isDriver(stream, "imap"))
        imap_idle(stream, stop);
}

void imap_idle(MAILSTREAM *stream, long stop)
{
    if (!isDriver(stream, "imap"))
        return;
    if (stop) {
        std::string tag;
        {
            std::lock_guard lock(g_idleLock);
            auto it = g_idleTags.find(stream);
            if (it == g_idleTags.end())
                return;
            tag = it->second;
            g_idleTags.erase(it);
        }
        // Reading the completion here keeps it from reaching the next command as a stray reply.
        if (imap_soutr(stream, const_cast<char *>("DONE")))
            imap_reply(stream, tag.data());
        return;
    }
    char tag[16];
    snprintf(tag, sizeof tag, "%08lx", 0xffffffffUL & stream->gensym); // the tag imap_send uses next
    IMAPPARSEDREPLY *reply = imap_send(stream, const_cast<char *>("IDLE"), nullptr);
    const char *text = reply && reply->text ? reinterpret_cast<char *>(reply->text) : "IDLE failed";
    if (reply && reply->tag && !strcmp(reinterpret_cast<char *>(reply->tag), "+")) {
        std::lock_guard lock(g_idleLock);
        g_idleTags[stream] = tag;
        mm_log(const_cast<char *>(text), NIL);
    } else {
        mm_log(const_cast<char *>(text), ERROR);
    }
}

bool imap_has_condstore(MAILSTREAM *stream)
{
    return isDriver(stream, "imap") && LEVELCONDSTORE(stream);
}

bool imap_enable_condstore(MAILSTREAM *stream)
{
    if (!imap_has_condstore(stream))
        return false;
    IMAPPARSEDREPLY *reply = imap_send(stream, const_cast<char *>("ENABLE CONDSTORE"), nullptr);
    return replyIsOK(reply);
}

bool imap_fetch_texts(MAILSTREAM *stream, const char *uidSet)
{
    if (!isDriver(stream, "imap") || !uidSet || !*uidSet)
        return false;
    // Envelope and structure too: the per-message path asks for them first, and finds them cached.
    std::string command = std::string("UID FETCH ") + uidSet + " (BODY.PEEK[] ENVELOPE BODYSTRUCTURE)";
    IMAPPARSEDREPLY *reply = imap_send(stream, command.data(), nullptr);
    return replyIsOK(reply);
}

bool imap_has_capability(MAILSTREAM *stream, const char *capability)
{
    if (!isDriver(stream, "imap") || !capability || !*capability)
        return false;
    std::string lines;
    tbv::bridge::captureAllLines(&lines);
    IMAPPARSEDREPLY *reply = imap_send(stream, const_cast<char *>("CAPABILITY"), nullptr);
    tbv::bridge::captureLines(nullptr);
    if (!replyIsOK(reply))
        return false;
    size_t start = 0;
    for (size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = lines.substr(start, end - start);
        static const std::string untagged = "* CAPABILITY ";
        if (line.size() < untagged.size() || strncasecmp(line.data(), untagged.data(), untagged.size()))
            continue;
        for (size_t word = untagged.size(); word < line.size();) {
            size_t space = line.find(' ', word);
            if (space == std::string::npos)
                space = line.size();
            if (space - word == strlen(capability) && !strncasecmp(line.data() + word, capability, space - word))
                return true;
            word = space + 1;
        }
    }
    return false;
}

int imap_uid_move(MAILSTREAM *stream, const char *uidSet, const char *mailbox)
{
    if (!isDriver(stream, "imap") || !uidSet || !*uidSet || !mailbox)
        return -1;
    // The name goes as a quoted string; one that needs a literal is left to the caller's other way.
    std::string quoted = "\"";
    for (const char *c = mailbox; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '\r' || byte == '\n' || byte >= 0x80)
            return -1;
        if (byte == '"' || byte == '\\')
            quoted += '\\';
        quoted += *c;
    }
    quoted += '"';
    std::string command = std::string("UID MOVE ") + uidSet + " " + quoted;
    std::string lines;
    tbv::bridge::captureAllLines(&lines);
    IMAPPARSEDREPLY *reply = imap_send(stream, command.data(), nullptr);
    tbv::bridge::captureLines(nullptr);
    const bool ok = replyIsOK(reply);
    // The new UIDs come in an untagged OK, which the library passes over: handed to the copy hook here.
    size_t start = 0;
    for (size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        static const std::string code = "* OK [COPYUID ";
        std::string line = lines.substr(start, end - start);
        if (line.size() > code.size() && !strncasecmp(line.data(), code.data(), code.size()))
            reportCopyUid(stream, mailbox, line.substr(code.size()));
    }
    if (!ok) // the server's words become the caller's last error
        mm_log(const_cast<char *>(reply && reply->text ? reinterpret_cast<char *>(reply->text) : "MOVE failed"), ERROR);
    return ok ? 1 : 0;
}
