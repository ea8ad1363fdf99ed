// The once-per-process set-up of the mail library, our parameters beside its own, and the hooks
// that shape the messages it reads and writes.
#include "cclient-ext/BridgeInternal.h"
#include "cclient-ext/CClientCallbacks.h"
#include "cclient-ext/Conversions.h"
#include "core/CharsetConversionLock.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

namespace tbv::bridge {
namespace {

std::atomic<unsigned long> g_popTopMinimumSize{32768};
std::atomic<long> g_maxAddressLookup{0};
std::atomic<mailwriteprogress_t> g_writeProgress{nullptr};
std::atomic<mailabort_t> g_abort{nullptr};
thread_local bool t_progressSuppressed = false;

} // namespace

mailabort_t abortHook() { return g_abort.load(); }
mailwriteprogress_t writeProgressHook() { return g_writeProgress.load(); }
long maxAddressLookup() { return g_maxAddressLookup.load(); }
unsigned long popTopMinimumSize() { return g_popTopMinimumSize.load(); }

bool suppressWriteProgress(bool suppress)
{
    const bool was = t_progressSuppressed;
    t_progressSuppressed = suppress;
    return was;
}

bool writeProgressSuppressed() { return t_progressSuppressed; }

void lockCharsets() { charsetConversionMutex().lock(); }
void unlockCharsets() { charsetConversionMutex().unlock(); }

} // namespace tbv::bridge

void *tbv_mail_parameters(MAILSTREAM *stream, long function, void *value)
{
    using namespace tbv::bridge;
    switch (function) {
    case GET_POPTOPMINIMUMSIZE:
        return reinterpret_cast<void *>(g_popTopMinimumSize.load());
    case SET_POPTOPMINIMUMSIZE:
        g_popTopMinimumSize = reinterpret_cast<unsigned long>(value);
        return value;
    case GET_MAXADDRESSLOOKUP:
        return reinterpret_cast<void *>(g_maxAddressLookup.load());
    case SET_MAXADDRESSLOOKUP:
        g_maxAddressLookup = reinterpret_cast<long>(value);
        return value;
    case GET_MAILWRITEPROGRESS:
        return reinterpret_cast<void *>(g_writeProgress.load());
    case SET_MAILWRITEPROGRESS:
        g_writeProgress = reinterpret_cast<mailwriteprogress_t>(value);
        return value;
    case GET_MAILABORT:
        return reinterpret_cast<void *>(g_abort.load());
    case SET_MAILABORT:
        g_abort = reinterpret_cast<mailabort_t>(value);
        return value;
    case GET_IMAPIDLE:
        return reinterpret_cast<void *>(
            stream && stream->dtb && !strcmp(stream->dtb->name, "imap") && stream->local && imap_cap(stream)->idle ? 1L : 0L);
    case GET_IMAPLASTREPLY:
        return nullptr; // the driver keeps its parsed reply to itself; UIDPLUS codes come by hook
    default:
        return mail_parameters(stream, function, value);
    }
}

// --- Hooks of the set-up -------------------------------------------------------------------------

namespace {

std::mutex g_lookupMutex;
std::atomic<std::thread::id> g_lookupHolder{};

std::mutex g_userAgentMutex;
std::string g_appName = "Tamblevor Mail";
std::string g_appShortVersion = "0.1.0";
std::string g_appVersion = "1";

} // namespace

void tbv::setUserAgentInfo(const std::string &name, const std::string &shortVersion, const std::string &version)
{
    std::lock_guard lock(g_userAgentMutex);
    g_appName = name;
    g_appShortVersion = shortVersion;
    g_appVersion = version;
}

// Host-name lookups of all threads run one at a time; reads and writes overlap freely.
void *tbv_block_notify(int reason, void *data)
{
    if (reason == BLOCK_DNSLOOKUP) {
        g_lookupMutex.lock();
        g_lookupHolder = std::this_thread::get_id();
    } else if (reason == BLOCK_NONE && g_lookupHolder.load() == std::this_thread::get_id()) {
        g_lookupHolder = std::thread::id();
        g_lookupMutex.unlock();
    }
    return nullptr;
}

// Told of a certificate that failed validation and was not pinned. The answer is not used: the
// network driver refuses such a certificate (the user can approve it, which pins it).
long tbv_ssl_certificate_query(char *reason, char *host, char *cert)
{
    tbv::cclientLog("tbv_ssl_certificate_query: reason=%s\n\thost=%s\n\tcert=%s\n", reason, host, cert);
    return 0;
}

void tbv_ssl_failure(char *host, char *reason, unsigned long flags)
{
    tbv::cclientLog("tbv_ssl_failure: reason=%s\n\thost=%s\n\tflags=%lx\n", reason, host, flags);
}

void tbv_parseline(ENVELOPE *env, char *hdr, char *data, char *host);
void tbv_freeenvelopesparep(void **sparep);
long tbv_rfc822_output(RFC822BUFFER *buf, ENVELOPE *env, BODY *body, long ok8bit);

extern "C" void once_routine(void)
{
    tbv::cclientLog("****** once_routine ******");
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        tbv::cclientLog("could not handle SIGPIPE.  error: %d/%s\n", errno, strerror(errno));
    mail_link(&imapdriver);
    mail_link(&tbv_pop3driver);
    mail_link(&dummydriver);
    tbv::bridge::linkAuthenticators();
    ssl_onceonlyinit();
    mail_parameters(NIL, SET_DISABLEPLAINTEXT, reinterpret_cast<void *>(2L));
    mail_parameters(NIL, SET_OPENTIMEOUT, reinterpret_cast<void *>(60L));
    mail_parameters(NIL, SET_READTIMEOUT, reinterpret_cast<void *>(300L));
    mail_parameters(NIL, SET_WRITETIMEOUT, reinterpret_cast<void *>(60L));
    mail_parameters(NIL, SET_CLOSETIMEOUT, reinterpret_cast<void *>(30L));
    mail_parameters(NIL, SET_RFC822OUTPUTFULL, reinterpret_cast<void *>(tbv_rfc822_output));
    mail_parameters(NIL, SET_BLOCKNOTIFY, reinterpret_cast<void *>(tbv_block_notify));
    mail_parameters(NIL, SET_SSLCERTIFICATEQUERY, reinterpret_cast<void *>(tbv_ssl_certificate_query));
    mail_parameters(NIL, SET_SSLFAILURE, reinterpret_cast<void *>(tbv_ssl_failure));
    mail_parameters(NIL, SET_FREEENVELOPESPAREP, reinterpret_cast<void *>(tbv_freeenvelopesparep));
    mail_parameters(NIL, SET_PARSELINE, reinterpret_cast<void *>(tbv_parseline));
    // Our network drivers: TLS with validated certificates, also for STARTTLS; no rsh or ssh.
    mail_parameters(NIL, SET_SSLDRIVER, &tbv_ssldriver);
    mail_parameters(NIL, SET_SSLSTART, reinterpret_cast<void *>(tbv_ssl_start));
    mail_parameters(NIL, SET_RSHTIMEOUT, reinterpret_cast<void *>(0L));
    mail_parameters(NIL, SET_SSHTIMEOUT, reinterpret_cast<void *>(0L));
    myusername_full(NIL);
    cclient_callback_once_init();
}

void tbv_cclient_once()
{
    static std::once_flag once;
    std::call_once(once, once_routine);
}

void tbv::cclientInitialize()
{
    tbv_cclient_once();
}

// --- The writer of outgoing messages -------------------------------------------------------------

namespace {

thread_local int t_sendingOverride = -1;

bool isValidUtf8(const char *s)
{
    auto p = reinterpret_cast<const unsigned char *>(s);
    while (*p) {
        int more = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
        if (more < 0)
            return false;
        ++p;
        for (; more > 0; --more, ++p)
            if ((*p & 0xc0) != 0x80)
                return false;
    }
    return true;
}

void encodeString(char **s)
{
    if (!*s || !**s || !isValidUtf8(*s))
        return;
    const std::string encoded = tbv::encodedWords(*s);
    if (encoded == *s)
        return;
    fs_give(reinterpret_cast<void **>(s));
    *s = cpystr(const_cast<char *>(encoded.c_str()));
}

void encodeAddresses(ADDRESS *adr)
{
    for (; adr; adr = adr->next)
        encodeString(&adr->personal);
}

long outputData(RFC822BUFFER *buf, const char *data, size_t size)
{
    while (size > 0) {
        if (buf->cur == buf->end && !rfc822_output_flush(buf))
            return NIL;
        const size_t n = std::min<size_t>(size, buf->end - buf->cur);
        memcpy(buf->cur, data, n);
        buf->cur += n;
        data += n;
        size -= n;
    }
    return LONGT;
}

long outputText(RFC822BUFFER *buf, const std::string &text)
{
    return outputData(buf, text.data(), text.size());
}

// The product and its version only: the build, the system and its kernel tell every recipient
// more about the sender's machine than a reply needs.
std::string userAgentLine()
{
    std::lock_guard lock(g_userAgentMutex);
    return "User-Agent: " + g_appName + " " + g_appShortVersion + "\r\n";
}

// The header block; the User-Agent line only on messages being sent, the Bcc line only in drafts.
long writeHeader(RFC822BUFFER *buf, ENVELOPE *env, BODY *body, bool sending, bool draft)
{
    const long resent = env->remail ? static_cast<long>(strlen(env->remail)) : 0;
    if (resent && !outputData(buf, env->remail, (resent > 4 && env->remail[resent - 4] == '\r') ? resent - 2 : resent))
        return NIL;
    if (!(rfc822_output_header_line(buf, "Newsgroups", resent, env->newsgroups)
          && rfc822_output_header_line(buf, "Date", resent, reinterpret_cast<char *>(env->date))
          && rfc822_output_address_line(buf, "From", resent, env->from, NIL)
          && rfc822_output_address_line(buf, "Sender", resent, env->sender, NIL)
          && rfc822_output_address_line(buf, "Reply-To", resent, env->reply_to, NIL)
          && rfc822_output_header_line(buf, "Subject", resent, env->subject)))
        return NIL;
    // A draft names its blind recipients itself: opened again, it must not gain a To group.
    if (env->bcc && !(env->to || env->cc) && !draft && !outputText(buf, "To: undisclosed recipients: ;\r\n"))
        return NIL;
    if (!(rfc822_output_address_line(buf, "To", resent, env->to, NIL)
          && rfc822_output_address_line(buf, "cc", resent, env->cc, NIL)
          && (!draft || rfc822_output_address_line(buf, "Bcc", resent, env->bcc, NIL))
          && rfc822_output_header_line(buf, "In-Reply-To", resent, env->in_reply_to)
          && rfc822_output_header_line(buf, "Message-ID", resent, env->message_id)
          && rfc822_output_header_line(buf, "Followup-to", resent, env->followup_to)
          && rfc822_output_header_line(buf, "References", resent, env->references)))
        return NIL;
    if (sending && !outputText(buf, userAgentLine()))
        return NIL;
    if (body && !env->remail
        && !(outputText(buf, "MIME-Version: 1.0\r\n") && rfc822_output_body_header(buf, body)))
        return NIL;
    if (const tbv::HeaderDictionary *dict = tbv::headerDictionary(env)) {
        // Header lines the message's builder set beside the envelope's own fields.
        for (const char *name : {"X-Mail-Template", "Auto-Submitted"}) {
            const tbv::HeaderValue *value = dict->find(name);
            if (!value || value->items.empty())
                continue;
            std::string text = value->items.front().text;
            std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; }); // one header line only
            if (!outputText(buf, std::string(name) + ": " + text + "\r\n"))
                return NIL;
        }
    }
    return outputText(buf, "\r\n");
}

} // namespace

void tbv_encode_envelope(ENVELOPE *env)
{
    encodeString(&env->subject);
    for (ADDRESS *list : {env->return_path, env->from, env->sender, env->reply_to, env->to, env->cc, env->bcc})
        encodeAddresses(list);
}

// Marks the calling thread's writes as a message being sent (with the User-Agent line) or saved;
// without it a message is "being sent" when it goes to the library's SMTP writer.
void tbv_rfc822_set_sending(int sending)
{
    t_sendingOverride = sending;
}

long tbv_rfc822_output(RFC822BUFFER *buf, ENVELOPE *env, BODY *body, long ok8bit)
{
    tbv_encode_envelope(env);
    if (ok8bit)
        rfc822_encode_body_8bit(env, body);
    else
        rfc822_encode_body_7bit(env, body);
    const bool sending = t_sendingOverride >= 0 ? t_sendingOverride == 1 : buf->f == smtp_soutr;
    return writeHeader(buf, env, body, sending, t_sendingOverride == 2) && (!body || rfc822_output_text(buf, body))
        && rfc822_output_flush(buf);
}
