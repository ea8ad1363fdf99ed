// IMAP IDLE, texts asked for in bulk and connection state over the library's exported IMAP functions.
#include "cclient-ext/BridgeInternal.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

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
