// The library calls behind MailConnection. A bridge file: the library's headers, never a Qt header.
#include "sessions/MailConnection.h"

#include "cclient-ext/CClientExt.h"
#include "core/AccountTypes.h"
#include "core/MailFlags.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

namespace tbv::sessions {

namespace {

// Local flag bits and the server's names for them, by bit number.
const char *const kFlagNames[21] = {
    "\\Seen", "\\Deleted", "\\Flagged", "\\Answered", "\\Draft", "\\Recent", "MDNSent",
    "$Junk Junk", "$NotJunk NonJunk", "$Label1", "$Label2", "$Label3", "$Label4", "$Label5",
    "$Label6", "$Label7", "$Label8", nullptr, nullptr, "$Forwarded Forwarded", nullptr};

long long keywordBit(const char *keyword)
{
    if (!keyword)
        return 0;
    if (!strcmp(keyword, "$Junk") || !strcmp(keyword, "Junk"))
        return kMessageJunk;
    if (!strcmp(keyword, "$NotJunk") || !strcmp(keyword, "NonJunk"))
        return kMessageNotJunk;
    if (!strncmp(keyword, "$Label", 6) && keyword[6] >= '1' && keyword[6] <= '8')
        return (long long)kMessageLabel1 << (keyword[6] - '1');
    if (!strcmp(keyword, "MDNSent"))
        return kMessageReceiptSent;
    return 0;
}

int64_t now()
{
    return int64_t(time(nullptr));
}

std::string uidText(unsigned long uid)
{
    return std::to_string(uid);
}

// The uids as IMAP sets ("3:7,9,12:15"), each at most about kMaxSetText characters so that one
// command line stays short, with the uids each set holds (ascending, no repeats).
constexpr size_t kMaxSetText = 1000;

// Messages of a mailbox that a listing of all of them may leave out before it is not believed.
constexpr unsigned long kMaxUnlistedMessages = 100;

struct UidSet {
    std::string text;
    std::vector<unsigned long> uids;
};

std::vector<UidSet> uidSets(std::vector<unsigned long> uids)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::vector<UidSet> sets;
    for (size_t i = 0; i < uids.size();) {
        size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1)
            ++j;
        std::string range = uidText(uids[i]);
        if (j > i)
            range += ':' + uidText(uids[j]);
        if (sets.empty() || sets.back().text.size() + range.size() + 1 > kMaxSetText)
            sets.emplace_back();
        UidSet &set = sets.back();
        if (!set.text.empty())
            set.text += ',';
        set.text += range;
        set.uids.insert(set.uids.end(), uids.begin() + long(i), uids.begin() + long(j) + 1);
        i = j + 1;
    }
    return sets;
}

} // namespace

MailConnection::MailConnection(MailServer server, MailConnectionDelegate *delegate)
    : m_server(std::move(server)), m_delegate(delegate)
{
    tbv_cclient_once();
}

MailConnection::~MailConnection()
{
    close();
}

void MailConnection::bindToThread()
{
    cclient_callback_set_session(this);
}

void MailConnection::unbindThread()
{
    cclient_callback_set_session(nullptr);
}

std::string MailConnection::serverPart() const
{
    std::string s = "{" + m_server.host;
    if (m_server.port)
        s += ":" + std::to_string(m_server.port);
    s += "/" + m_server.protocol;
    switch (m_server.security) {
    case kSecurityNone: s += "/notls"; break;
    case kSecurityStartTLS: s += "/tls"; break;
    case kSecuritySSL: s += "/ssl"; break;
    default: s += "/tryssl"; break;
    }
    // The user name is quoted as the library's mailbox syntax expects; a quote would end it.
    std::string user = m_server.user;
    user.erase(std::remove_if(user.begin(), user.end(), [](char c) { return c == '"' || c == '}'; }),
               user.end());
    s += "/user=\"" + user + "\"}";
    return s;
}

std::string MailConnection::spec(const std::string &mailbox) const
{
    return serverPart() + mailbox;
}

bool MailConnection::alive() const
{
    return m_stream && !m_closedByServer && tbv_stream_is_alive(m_stream);
}

bool MailConnection::reportsCopiedUids() const
{
    return m_stream && m_stream->dtb && !strcmp(m_stream->dtb->name, "imap") && m_stream->local
        && LEVELUIDPLUS(m_stream);
}

std::string MailConnection::selectedMailbox() const
{
    if (!m_stream || !m_selectedValid || !m_stream->mailbox)
        return std::string();
    // The library names the stream "{server}mailbox"; the server part holds no "}".
    const char *name = m_stream->mailbox;
    if (name[0] == '{')
        if (const char *brace = strchr(name, '}'))
            name = brace + 1;
    return name;
}

bool MailConnection::open(const std::string &requested)
{
    std::string mailbox = requested;
    if (mailbox.empty())
        mailbox = m_selectedValid && m_stream ? selectedMailbox() : std::string("INBOX");
    m_justSelected = false;
    if (alive() && m_selectedValid && selectedMailbox() == mailbox) {
        if (now() - m_timeOfLastCommand <= 30) {
            m_timeOfLastCommand = now();
            return true;
        }
        if (mail_ping(m_stream)) {
            m_timeOfLastCommand = now();
            return true;
        }
    }
    cclientLog("opening stream for mailbox %s...", mailbox.c_str());
    m_flagMarks.clear();
    idleStop(); // no command goes inside IDLE
    MAILSTREAM *recycle = alive() ? m_stream : nullptr;
    if (!recycle && m_stream) {
        mail_close_full(m_stream, 0);
        m_stream = nullptr;
    }
    // A new IMAP connection logs in first and asks for CONDSTORE, so that the SELECT below already
    // reports the mailbox's mod-sequence.
    if (!recycle && !isPop()) {
        if (!logIn())
            return false;
        recycle = m_stream;
    }
    m_closedByServer = false;
    m_selectedValid = false;
    m_highestModseq = 0;
    std::string name = spec(mailbox);
    m_selecting = true;
    MAILSTREAM *stream = mail_open(recycle, name.data(), 0);
    m_selecting = false;
    if (stream && stream->halfopen && stream->mailbox) {
        // The server refused the SELECT (its text is the last error): the connection stays for
        // other commands, but nothing may be read as this mailbox's contents.
        m_stream = stream;
        cclientLog("The server refused to open %s", mailbox.c_str());
        if (m_lastError.empty())
            m_lastError = "The server refused to open the mailbox.";
        return false;
    }
    if (!stream || !stream->mailbox) {
        if (stream)
            mail_close_full(stream, 0);
        m_stream = nullptr;
        cclientLog("Cannot open a mail stream!");
        if (m_lastError.empty())
            m_lastError = "Cannot open the mail stream!";
        return false;
    }
    m_stream = stream;
    m_selectedValid = true;
    m_justSelected = true;
    cclientLog("Connected to mailbox %s", stream->mailbox);
    readStreamFlags();
    m_timeOfLastCommand = now();
    return true;
}

bool MailConnection::connect()
{
    if (isPop() || (m_stream && (m_selectedValid || !alive() || !m_stream->halfopen)))
        return open(std::string()); // a selection to keep, or a connection to mend
    m_justSelected = false;
    if (m_stream) {
        if (now() - m_timeOfLastCommand <= 30 || mail_ping(m_stream)) {
            m_timeOfLastCommand = now();
            return true;
        }
        mail_close_full(m_stream, 0);
        m_stream = nullptr;
    }
    return logIn();
}

bool MailConnection::logIn()
{
    cclientLog("connecting without a mailbox...");
    m_flagMarks.clear();
    m_closedByServer = false;
    m_selectedValid = false;
    std::string name = serverPart();
    MAILSTREAM *stream = mail_open(nullptr, name.data(), OP_HALFOPEN);
    if (!stream) {
        cclientLog("Cannot open a mail stream!");
        if (m_lastError.empty())
            m_lastError = "Cannot open the mail stream!";
        return false;
    }
    m_stream = stream;
    m_moveKnownFor = nullptr;
    // Only the mod-sequence of a fresh SELECT is used; the library reads the answers of such a
    // connection as before (it passes over the MODSEQ item of a FETCH answer).
    if (!imap_enable_condstore(m_stream))
        cclientLog("no CONDSTORE: every check of a mailbox fetches its flags");
    m_timeOfLastCommand = now();
    return true;
}

void MailConnection::readStreamFlags()
{
    m_flagsMask = 0;
    std::fill(std::begin(m_userflagsIndex), std::end(m_userflagsIndex), 0);
    if (m_stream->perm_seen) m_flagsMask |= kMessageSeen;
    if (m_stream->perm_deleted) m_flagsMask |= kMessageDeleted;
    if (m_stream->perm_flagged) m_flagsMask |= kMessageFlagged;
    if (m_stream->perm_answered) m_flagsMask |= kMessageAnswered;
    if (m_stream->perm_draft) m_flagsMask |= kMessageDraft;
    for (int i = 0; i < 30 && i < NUSERFLAGS && m_stream->user_flags[i]; ++i) {
        const long long bit = keywordBit(m_stream->user_flags[i]);
        m_userflagsIndex[i] = bit;
        m_flagsMask |= bit;
    }
}

void MailConnection::close()
{
    if (m_stream) {
        // DONE and its completion before LOGOUT: servers refuse a LOGOUT sent inside IDLE. An abort
        // still lets this goodbye through, for a few seconds at most; when the application quits, a
        // server that does not answer at once is not waited for (a quit ends within 2 s).
        m_goodbyeUntil = tbv::isShuttingDown() ? 0 : now() + 3;
        idleStop();
        mail_close_full(m_stream, 0);
        m_goodbyeUntil = 0;
        m_stream = nullptr;
    }
    m_selectedValid = false;
    m_flagMarks.clear();
}

bool MailConnection::ping()
{
    return m_stream && mail_ping(m_stream);
}

bool MailConnection::popUids(std::vector<std::string> &uids)
{
    uids.clear();
    if (!m_stream || !isPop())
        return false;
    char **list = pop3_uids(m_stream);
    if (!list)
        return false;
    for (unsigned long i = 0; i < m_stream->nmsgs; ++i) {
        std::string uid;
        if (const char *line = list[i]) {
            // "<number> <uid>"
            const char *space = strchr(line, ' ');
            if (space)
                uid = space + 1;
            while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\r'))
                uid.pop_back();
        }
        uids.push_back(uid);
    }
    pop3_free_uids(m_stream, list);
    return alive();
}

unsigned long MailConnection::popCachedMessageNumber() const
{
    return m_stream ? pop3_cachedMsgno(m_stream) : 0;
}

void MailConnection::popReadAhead(const std::vector<unsigned long> &numbers, bool headers)
{
    if (m_stream)
        pop3_read_ahead(m_stream, numbers.data(), numbers.size(), headers ? 1 : 0);
}

bool MailConnection::markDeleted(unsigned long msgno)
{
    if (!m_stream || !msgno || msgno > m_stream->nmsgs)
        return false;
    std::string seq = std::to_string(msgno);
    mail_setflag_full(m_stream, seq.data(), const_cast<char *>("\\Deleted"), 0);
    return true;
}

long MailConnection::ccMsgNo(struct mail_stream *stream, unsigned long long uid)
{
    if (m_msgnoHook)
        return m_msgnoHook(uid);
    if (!stream || !stream->dtb || !stream->dtb->name || std::strcmp(stream->dtb->name, "imap") != 0)
        return -1;
    // IMAP numbers the messages in ascending uid order: a binary search. The library's own look-up
    // walks every message twice per call, which made a first synchronisation (a look-up per new
    // message) grow with the square of the mailbox. An unknown uid on the way (0: the look-up
    // failed) leaves the answer to the library.
    unsigned long low = 1, high = stream->nmsgs;
    while (low <= high) {
        const unsigned long middle = low + (high - low) / 2;
        const unsigned long found = mail_uid(stream, middle);
        if (!found)
            return -1;
        if (found == uid)
            return long(middle);
        if (found < uid)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return 0;
}

bool MailConnection::list(const std::string &pattern, bool subscribed, std::vector<MailListEntry> &entries)
{
    if (!connect())
        return false;
    entries.clear();
    m_listSeen.clear();
    m_listTarget = &entries;
    std::string reference = serverPart();
    std::string p = pattern.empty() ? std::string("*") : pattern;
    if (subscribed)
        mail_lsub(m_stream, reference.data(), p.data());
    else
        mail_list(m_stream, reference.data(), p.data());
    m_listTarget = nullptr;
    return alive();
}

bool MailConnection::status(const std::string &mailbox, long items, unsigned long &messages,
                            unsigned long &recent)
{
    if (!open(mailbox))
        return false;
    messages = m_stream->nmsgs;
    recent = m_stream->recent;
    (void)items;
    return true;
}

bool MailConnection::getUids(unsigned long firstUid, MailUidList &out, const MailboxCheck *known)
{
    // A mailbox selected for this listing is as fresh as a NOOP would make it.
    const bool fresh = std::exchange(m_justSelected, false);
    if (!m_stream || (!fresh && !mail_ping(m_stream)))
        return false;
    unsigned long count = m_stream->nmsgs;
    out = MailUidList();
    out.validity = m_stream->uid_validity;
    out.messageCount = count;
    // Expunges the server announces with the flags shrink the mailbox: no message past its new end
    // is looked at (the library aborts on one).
    auto shrinkToMailbox = [&] {
        count = std::min(count, m_stream->nmsgs);
        out.messageCount = count;
    };
    out.highestModseq = fresh ? m_highestModseq : 0;
    if (!firstUid && known && out.highestModseq && known->modseq == out.highestModseq
        && known->validity == out.validity && known->messages == count) {
        out.unchanged = true;
        return alive();
    }
    unsigned long start = 1;
    if (firstUid && count) {
        // Every message from the first uid on in one request: the library would otherwise ask for
        // the uid of each message it looks at below, a round trip apiece.
        std::string seq = uidText(firstUid) + ":*";
        mail_fetch_flags(m_stream, seq.data(), FT_UID);
        shrinkToMailbox();
        start = count + 1;
        for (unsigned long i = count; i >= 1; --i) {
            if (i > m_stream->nmsgs) // expunged while the UIDs were asked for
                continue;
            const unsigned long uid = mail_uid(m_stream, i);
            if (uid == firstUid) {
                start = i;
                break;
            }
            if (uid < firstUid) {
                start = i + 1;
                break;
            }
            if (i == 1)
                start = 1;
        }
    }
    if (!firstUid && count) {
        // The flags of every message in one request, by UID so that the answer brings the UIDs as
        // well: a request per hundred messages (and the UIDs fetched apart) cost a round trip each,
        // and a check of an unchanged mailbox is little else.
        std::string seq = "1:*";
        mail_fetch_flags(m_stream, seq.data(), FT_UID);
        if (!m_stream)
            return false;
        shrinkToMailbox();
        // A message the answer left out is looked up alone below, a round trip per range: a few
        // are a server's slip, a count it never lists is a mailbox it does not have.
        const unsigned long listed = uidsListed();
        if (count - listed > kMaxUnlistedMessages) {
            m_lastError = "The server announced " + std::to_string(count) + " messages in the mailbox but listed "
                          + std::to_string(listed) + " of them.";
            return false;
        }
    }
    // A UID the library lacks is asked for, and the answer may expunge messages too: the listing
    // starts again on the smaller mailbox, a few times at most.
    for (int pass = 0;; ++pass) {
        shrinkToMailbox();
        out.uids.clear();
        out.newCount = 0;
        for (unsigned long i = start; i <= count && i <= m_stream->nmsgs; ++i) {
            MESSAGECACHE *elt = mail_elt(m_stream, i);
            if (elt && !elt->deleted)
                out.uids.push_back(uint32_t(mail_uid(m_stream, i)));
            ++out.newCount;
        }
        if (m_stream->nmsgs >= count)
            break;
        if (pass == 2) {
            m_lastError = "The server kept removing messages while the mailbox was listed.";
            return false;
        }
    }
    out.lastUid = count ? uint32_t(mail_uid(m_stream, count)) : 0xFFFFFFFFu;
    return alive();
}

unsigned long MailConnection::uidsListed() const
{
    // The cache's own look-up, which makes no entry for a message the server never described.
    const auto cache = reinterpret_cast<mailcache_t>(mail_parameters(nullptr, GET_CACHE, nullptr));
    unsigned long listed = 0;
    for (unsigned long i = 1; i <= m_stream->nmsgs; ++i)
        if (auto *elt = static_cast<MESSAGECACHE *>(cache(m_stream, i, CH_ELT)); elt && elt->cclientPrivate.uid)
            ++listed;
    return listed;
}

long long MailConnection::localFlagsOf(unsigned long msgno)
{
    MESSAGECACHE *elt = mail_elt(m_stream, msgno);
    if (!elt)
        return 0;
    long long flags = 0;
    if (elt->seen) flags |= kMessageSeen;
    if (elt->deleted) flags |= kMessageDeleted;
    if (elt->flagged) flags |= kMessageFlagged;
    if (elt->answered) flags |= kMessageAnswered;
    if (elt->draft) flags |= kMessageDraft;
    if (elt->recent) flags |= kMessageRecent;
    for (int i = 0; i < 30; ++i)
        if (elt->user_flags & (1UL << i))
            flags |= m_userflagsIndex[i];
    return flags;
}

bool MailConnection::oneHeader(unsigned long index, unsigned long uid, std::vector<MailHeader> &out, long lookahead)
{
    out.clear();
    if (!m_stream)
        return false;
    const unsigned long msgno = index ? index : uid ? tbv_msgno(m_stream, uid) : 0;
    if (!msgno || msgno > m_stream->nmsgs)
        return true;
    return headers(msgno, 0, out, {}, lookahead);
}

void MailConnection::releaseMessageData(unsigned long first, unsigned long last)
{
    if (!m_stream)
        return;
    last = std::min(last, m_stream->nmsgs);
    for (unsigned long n = std::max(first, 1UL); n <= last; ++n)
        if (MESSAGECACHE *elt = mail_elt(m_stream, n))
            mail_gc_msg(&elt->cclientPrivate.msg, GC_ENV | GC_TEXTS);
}

bool MailConnection::prefetchTexts(std::vector<unsigned long> uids)
{
    if (!m_stream || uids.empty())
        return false;
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::string set;
    for (size_t i = 0; i < uids.size();) {
        size_t last = i;
        while (last + 1 < uids.size() && uids[last + 1] == uids[last] + 1)
            ++last;
        set += (set.empty() ? "" : ",") + std::to_string(uids[i]);
        if (last > i)
            set += ':' + std::to_string(uids[last]);
        i = last + 1;
    }
    if (!imap_fetch_texts(m_stream, set.data()))
        return false;
    m_timeOfLastCommand = now();
    return true;
}

void MailConnection::releaseFetchedMessages()
{
    if (m_stream)
        mail_gc(m_stream, GC_ENV | GC_TEXTS);
}

bool MailConnection::headers(unsigned long index, unsigned long uid, std::vector<MailHeader> &out,
                             const std::function<void(size_t)> &progress, long lookahead)
{
    if (!m_stream)
        return false;
    const long previousLookahead = long(reinterpret_cast<intptr_t>(mail_parameters(m_stream, GET_LOOKAHEAD, nullptr)));
    mail_parameters(m_stream, SET_LOOKAHEAD, reinterpret_cast<void *>(intptr_t(lookahead)));
    unsigned long first = 1, last = m_stream->nmsgs;
    if (index) {
        first = last = index;
    } else if (uid) {
        const unsigned long msgno = tbv_msgno(m_stream, uid);
        if (msgno)
            first = last = msgno;
    }
    out.clear();
    size_t position = 0;
    for (unsigned long n = first; n <= last && m_stream; ++n) {
        if (n > m_stream->nmsgs) {
            cclientLog("oops, bad index, gonna crash if we don't stop now!!!");
            break;
        }
        if (progress)
            progress(++position);
        BODY *body = nullptr;
        // POP3 has no structure to ask for: asking would download every large message whole
        // here, where its header alone (TOP) is wanted. No header lines beyond the envelope
        // (the library would ask for the news headers and References, which no row keeps).
        ENVELOPE *env = mail_fetch_structure(m_stream, n, isPop() ? nullptr : &body, FT_NOHDRS);
        // Expunges the server announces with its answer shrink the mailbox: no message past its new
        // end is looked at (the library aborts on one).
        if (!m_stream || n > m_stream->nmsgs)
            break;
        MESSAGECACHE *elt = mail_elt(m_stream, n);
        if (!elt || !env)
            continue;
        std::optional<EnvelopeFields> fields = envelopeFields(env);
        if (!fields)
            continue;
        MailHeader h;
        h.fields = std::move(*fields);
        if (elt->year) {
            const int64_t date = int64_t(mail_longdate(elt)); // seconds since 1970
            if (date)
                h.internalDate = date;
        }
        h.msgno = n;
        // An IMAP size is a 32-bit number; a larger one is a server's mistake, not to be wrapped.
        h.size = std::min<unsigned long>(elt->rfc822_size, 0xFFFFFFFFul);
        h.flags = localFlagsOf(n);
        if (body) {
            const char *typeName = body->type <= TYPEMAX ? body_types[body->type] : nullptr;
            h.flags |= attachmentFlagForStructure(typeName ? typeName : "", body->subtype ? body->subtype : "");
        }
        h.uid = mail_uid(m_stream, n); // last: it may ask the server, whose answer may expunge
        if (!m_stream || n > m_stream->nmsgs)
            break;
        h.structureCut = body && tbv_stream_structure_cut(m_stream, n);
        out.push_back(std::move(h));
    }
    if (m_stream)
        mail_parameters(m_stream, SET_LOOKAHEAD, reinterpret_cast<void *>(intptr_t(previousLookahead)));
    return alive();
}

std::string MailConnection::flagText(long long localFlags)
{
    localFlags &= ~(long long)kMessageRecent;
    std::string text;
    const bool canCreate = m_stream && m_stream->kwd_create;
    for (int bit = 0; bit < 21; ++bit) {
        if (!(localFlags & (1LL << bit)) || !kFlagNames[bit])
            continue;
        std::string names = kFlagNames[bit];
        size_t pos = 0;
        while (pos < names.size()) {
            size_t end = names.find(' ', pos);
            if (end == std::string::npos)
                end = names.size();
            const std::string name = names.substr(pos, end - pos);
            pos = end + 1;
            bool usable = name[0] == '\\' || canCreate;
            for (int i = 0; !usable && m_stream && i < NUSERFLAGS && m_stream->user_flags[i]; ++i)
                usable = name == m_stream->user_flags[i];
            if (!usable)
                continue;
            if (!text.empty())
                text += ' ';
            text += name;
        }
    }
    return text;
}

int MailConnection::changeFlags(unsigned long uid, long long localFlags, bool add)
{
    const unsigned long msgno = m_stream ? tbv_msgno(m_stream, uid) : 0;
    if (!msgno || msgno > m_stream->nmsgs)
        return -1;
    std::string seq = std::to_string(msgno);
    return storeFlags(seq, false, {msgno}, localFlags, add);
}

int MailConnection::changeFlags(const std::vector<unsigned long> &uids, long long localFlags, bool add,
                                std::vector<unsigned long> &missing)
{
    missing.clear();
    std::vector<unsigned long> present;
    for (unsigned long uid : uids) {
        const unsigned long msgno = m_stream ? tbv_msgno(m_stream, uid) : 0;
        (msgno && msgno <= m_stream->nmsgs ? present : missing).push_back(uid);
    }
    if (present.empty())
        return -1;
    for (UidSet &set : uidSets(present)) {
        std::vector<unsigned long> msgnos;
        for (unsigned long uid : set.uids)
            msgnos.push_back(tbv_msgno(m_stream, uid));
        const int result = storeFlags(set.text, true, msgnos, localFlags, add);
        if (result != 1 || !m_lastError.empty())
            return result;
    }
    return 1;
}

int MailConnection::storeFlags(std::string &sequence, bool byUid, const std::vector<unsigned long> &msgnos,
                               long long localFlags, bool add)
{
    if (!localFlags)
        return 1;
    std::string text = flagText(localFlags);
    if (text.empty())
        return 1;
    // A mailbox the server opened read-only keeps every mark; some servers still answer the
    // STORE with OK and the flags unchanged.
    if (m_stream->rdonly) {
        m_lastError = "The mailbox is read-only on the server: its messages' marks cannot be changed.";
        return 1;
    }
    mail_flag(m_stream, sequence.data(), text.data(), (add ? ST_SET : 0) | (byUid ? ST_UID : 0));
    if (!alive())
        return 0;
    if (m_lastError.empty() && !systemFlagsAsAsked(sequence, byUid ? FT_UID : 0, msgnos, localFlags, add))
        m_lastError = msgnos.size() == 1 ? "The server answered OK but kept the message's marks as they were."
                                         : "The server answered OK but kept the messages' marks as they were.";
    return 1;
}

bool MailConnection::systemFlagsAsAsked(std::string &sequence, long fetchOptions,
                                        const std::vector<unsigned long> &msgnos, long long localFlags, bool add)
{
    // Only the system flags are compared: a keyword new to the mailbox may come back under a name
    // this stream has not indexed yet.
    constexpr long long kSystem = kMessageSeen | kMessageDeleted | kMessageFlagged | kMessageAnswered | kMessageDraft;
    const long long asked = localFlags & kSystem;
    auto asAsked = [&] {
        for (unsigned long msgno : msgnos) {
            if (msgno > m_stream->nmsgs)
                continue; // expunged meanwhile: nothing left to mark
            const long long have = localFlagsOf(msgno) & kSystem;
            if (add ? (have & asked) != asked : (have & asked) != 0)
                return false;
        }
        return true;
    };
    if (!asked || asAsked())
        return true;
    // The server's answer did not say (it need not echo a STORE's flags): ask it.
    mail_fetch_flags(m_stream, sequence.data(), fetchOptions);
    return !alive() || asAsked();
}

namespace {

std::string withCrlfLineEnds(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

bool MailConnection::append(const std::string &mailbox, const std::string &message, long long localFlags,
                            unsigned long &newUid)
{
    newUid = 0;
    if (!open(mailbox))
        return false;
    std::string flags = localFlags ? flagText(localFlags) : std::string();
    std::string name = spec(mailbox);
    // A cached copy may keep LF line ends; the protocol wants CRLF and strict servers refuse
    // anything else.
    std::string copy = withCrlfLineEnds(message);
    STRING source;
    INIT(&source, mail_string, copy.data(), copy.size());
    m_appendUid = 0;
    const long ok = mail_append_full(m_stream, name.data(), flags.empty() ? nullptr : flags.data(), nullptr, &source);
    newUid = m_appendUid;
    return ok != 0;
}

unsigned long MailConnection::findByMessageId(const std::string &mailbox, const std::string &messageId)
{
    if (messageId.empty() || !open(mailbox))
        return 0;
    SEARCHPGM *program = mail_newsearchpgm();
    program->header = mail_newsearchheader(const_cast<char *>("Message-ID"), const_cast<char *>(messageId.c_str()));
    m_searchHits.clear();
    m_collectSearch = true;
    // Only the server searches: a refused search must not fetch every header to search here.
    const long ok = mail_search_full(m_stream, nullptr, program, SE_UID | SE_FREE | SE_NOLOCAL | SE_NOPREFETCH);
    m_collectSearch = false;
    // The copy just appended has the highest uid of those with its Message-ID (an earlier save of
    // the same message may still be there).
    return ok && !m_searchHits.empty() ? *std::max_element(m_searchHits.begin(), m_searchHits.end()) : 0;
}

bool MailConnection::createMailbox(const std::string &name)
{
    if (!open(std::string()))
        return false;
    std::string full = serverPart() + name;
    if (!mail_create(m_stream, full.data())) {
        // The library refuses a name longer than it can hold without a word, before asking the server.
        if (m_lastError.empty())
            m_lastError = name.size() >= size_t(NETMAXMBX) ? "Mailbox name too long" : "The server did not create the folder.";
        return false;
    }
    mail_subscribe(m_stream, full.data());
    return true;
}

bool MailConnection::renameMailbox(const std::string &from, const std::string &to)
{
    if (!open("INBOX"))
        return false;
    std::string a = serverPart() + from, b = serverPart() + to;
    if (!mail_rename(m_stream, a.data(), b.data()))
        return false;
    mail_subscribe(m_stream, b.data());
    mail_unsubscribe(m_stream, a.data());
    return true;
}

bool MailConnection::deleteMailbox(const std::string &name)
{
    if (!open("INBOX"))
        return false;
    std::string full = serverPart() + name;
    return mail_delete(m_stream, full.data()) != 0;
}

bool MailConnection::subscribe(const std::string &name, bool on)
{
    if (!open(std::string()))
        return false;
    std::string full = serverPart() + name;
    return (on ? mail_subscribe(m_stream, full.data()) : mail_unsubscribe(m_stream, full.data())) != 0;
}

bool MailConnection::copy(const std::vector<unsigned long> &uids, const std::string &destination, bool move,
                          std::vector<unsigned long> &went, std::map<unsigned long, unsigned long> &uidMap)
{
    went.clear();
    std::string dest = destination;
    // One command per set of ranges, not per message: a thousand messages are a few round trips.
    for (UidSet &set : uidSets(uids)) {
        m_copyUids.clear();
        const bool ok = m_stream && (move ? moveSet(set.text, dest) : mail_copy_full(m_stream, set.text.data(), dest.data(), CP_UID));
        if (!ok) {
            cclientLog(move ? "move failed!!!" : "copy failed!!!");
            return false; // a set copied but kept at its source is not among the moved ones
        }
        went.insert(went.end(), set.uids.begin(), set.uids.end());
        for (const auto &[from, to] : m_copyUids)
            uidMap[from] = to;
    }
    return true;
}

bool MailConnection::offersMove()
{
    if (m_moveKnownFor != m_stream) {
        m_offersMove = imap_has_capability(m_stream, "MOVE");
        m_moveKnownFor = m_stream;
    }
    return m_offersMove;
}

bool MailConnection::moveSet(std::string &uidSet, std::string &destination)
{
    // A move touches no other message: a plain EXPUNGE would also remove the ones another client
    // only marked deleted. UID MOVE moves at once, so an interruption leaves each message in one place.
    if (offersMove()) {
        const int moved = imap_uid_move(m_stream, uidSet.c_str(), destination.c_str());
        if (moved >= 0)
            return moved == 1;
    }
    if (!mail_copy_full(m_stream, uidSet.data(), destination.data(), CP_UID))
        return false;
    m_lastError.clear();
    mail_flag(m_stream, uidSet.data(), const_cast<char *>("\\Deleted"), ST_SET | ST_UID | ST_SILENT);
    if (!alive() || !m_lastError.empty())
        return keptAtSource(uidSet);
    if (!reportsCopiedUids()) {
        // Without UID EXPUNGE the sources stay marked deleted beside their copies.
        cclientLog("no UIDPLUS: the moved messages stay marked deleted in the source");
        return true;
    }
    if (mail_expunge_full(m_stream, uidSet.data(), EX_UID) == NIL)
        return keptAtSource(uidSet);
    return true;
}

bool MailConnection::keptAtSource(std::string &uidSet)
{
    // The copies are in the destination and the originals where they were: the user is told both,
    // and the originals lose the deleted mark the move gave them, so they stay as they were.
    std::string words = m_lastError.empty() ? std::string("the connection was lost") : m_lastError;
    if (alive())
        mail_flag(m_stream, uidSet.data(), const_cast<char *>("\\Deleted"), ST_UID | ST_SILENT);
    m_lastError = "copied, not moved: the server kept the messages in their folder (" + words + ")";
    return false;
}

bool MailConnection::deleteMessages(const std::vector<unsigned long> &uids, bool expungeToo, bool *leftMarked)
{
    if (leftMarked)
        *leftMarked = false;
    if (!m_stream)
        return false;
    const std::vector<UidSet> sets = uidSets(uids);
    for (const UidSet &set : sets) {
        std::string seq = set.text;
        // Messages expunged at once need no flag echo from the server.
        mail_flag(m_stream, seq.data(), const_cast<char *>("\\Deleted"), ST_SET | ST_UID | (expungeToo ? ST_SILENT : 0));
        if (!alive())
            return false;
    }
    if (!expungeToo)
        return alive();
    // Only these messages go: others marked deleted (by another client) stay until their own expunge.
    if (!reportsCopiedUids()) {
        cclientLog("no UIDPLUS: the deleted messages stay marked deleted");
        if (leftMarked)
            *leftMarked = !uids.empty();
        return alive();
    }
    for (const UidSet &set : sets) {
        std::string seq = set.text;
        if (!mail_expunge_full(m_stream, seq.data(), EX_UID))
            return false;
    }
    return alive();
}

bool MailConnection::expunge()
{
    if (!m_stream)
        return false;
    mail_expunge(m_stream);
    return alive();
}

bool MailConnection::namespaces(std::vector<std::vector<MailNamespace>> &out)
{
    out.assign(3, {});
    if (!connect())
        return false;
    // The driver answers the address of its namespace field: three lists (personal, others, shared).
    auto *field = static_cast<NAMESPACE ***>(mail_parameters(m_stream, GET_NAMESPACE, nullptr));
    NAMESPACE **spaces = field ? *field : nullptr;
    if (!spaces)
        return true;
    for (int t = 0; t < 3; ++t)
        for (NAMESPACE *ns = spaces[t]; ns; ns = ns->next)
            out[t].push_back({imapUtf7ToUtf8(ns->name ? ns->name : ""), char(ns->delimiter)});
    return true;
}

bool MailConnection::learnLayout(MailLayout &out)
{
    out = {};
    if (!connect())
        return false;
    auto *field = static_cast<NAMESPACE ***>(mail_parameters(m_stream, GET_NAMESPACE, nullptr));
    if (NAMESPACE **spaces = field ? *field : nullptr; spaces && spaces[0]) {
        out.separator = char(spaces[0]->delimiter);
        out.prefix = imapUtf7ToUtf8(spaces[0]->name ? spaces[0]->name : "");
    }
    if (!out.separator) {
        // Without NAMESPACE: LIST "" "" answers with the separator alone (ccList notes it).
        std::vector<MailListEntry> *target = std::exchange(m_listTarget, nullptr);
        m_delimiter = 0;
        std::string reference = serverPart();
        char pattern[] = "";
        mail_list(m_stream, reference.data(), pattern);
        m_listTarget = target;
        out.separator = m_delimiter;
    }
    // A server without levels (NIL) has no name to split: "/" stands in, as it does for paths.
    if (!out.separator)
        out.separator = '/';
    // The special folders are known before anything names one: a draft saved at once goes to the
    // server's own Drafts.
    std::vector<MailListEntry> listed;
    if (alive() && list("*", false, listed))
        for (MailListEntry &entry : listed)
            if (!entry.specialUse.empty())
                out.marked.push_back(std::move(entry));
    m_delimiter = out.separator;
    return alive();
}

bool MailConnection::idleSupported()
{
    return m_stream && tbv_mail_parameters(m_stream, GET_IMAPIDLE, m_stream);
}

void MailConnection::idleStart()
{
    if (m_stream)
        mail_idle(m_stream, 0);
}

void MailConnection::idleStop()
{
    if (m_stream)
        mail_idle(m_stream, 1);
}

long MailConnection::pendingBytes()
{
    return m_stream ? tbv_stream_hasdata(m_stream) : 0;
}

unsigned long MailConnection::recentCount() const
{
    return m_stream ? m_stream->recent : 0;
}

std::vector<MailFlagChange> MailConnection::takeFlagChanges()
{
    std::vector<MailFlagChange> changes;
    std::sort(m_flagMarks.begin(), m_flagMarks.end());
    m_flagMarks.erase(std::unique(m_flagMarks.begin(), m_flagMarks.end()), m_flagMarks.end());
    if (m_stream)
        for (unsigned long msgno : m_flagMarks)
            if (msgno >= 1 && msgno <= m_stream->nmsgs)
                changes.push_back({mail_uid(m_stream, msgno), localFlagsOf(msgno)});
    m_flagMarks.clear();
    return changes;
}

// --- callbacks ---

void MailConnection::ccLogin(const LoginRequest &request, std::string &user, std::string &password)
{
    if (m_delegate)
        m_delegate->connectionLogin(request, user, password);
}

void MailConnection::ccLog(const char *text, long errorFlag)
{
    if (errorFlag == ERROR) {
        m_lastError = text ? text : "";
        cclientLog("ERROR {%p} %s", (void *)this, text);
    } else if (errorFlag == WARN) {
        cclientLog("WARN {%p} %s", (void *)this, text);
    } else {
        cclientLog("{%p} [%s]", (void *)this, text);
    }
}

void MailConnection::ccFlags(MAILSTREAM *stream, unsigned long msgno)
{
    if (stream != m_stream || !stream || !msgno || msgno > stream->nmsgs)
        return;
    // Repeats are dropped when the marks are taken: a search here would cost a pass over every mark
    // for each message of a mailbox-wide flag fetch.
    m_flagMarks.push_back(msgno);
}

void MailConnection::ccExpunged(MAILSTREAM *stream, unsigned long msgno)
{
    // Later message numbers move down by one; a change to the expunged message no longer matters.
    // (Dropping all marks here would lose flag changes that arrive in the same reply.)
    if (stream != m_stream || !msgno)
        return;
    std::vector<unsigned long> shifted;
    for (unsigned long mark : m_flagMarks)
        if (mark != msgno)
            shifted.push_back(mark > msgno ? mark - 1 : mark);
    m_flagMarks.swap(shifted);
}

void MailConnection::ccList(MAILSTREAM *stream, int delimiter, const char *name, long attributes)
{
    (void)stream;
    if (delimiter)
        m_delimiter = char(delimiter);
    if (!m_listTarget || !name)
        return;
    // Names arrive behind the reference (our own server part); anything else is the name whole,
    // "}" and "{" included.
    const std::string prefix = serverPart();
    const char *plain = name;
    if (name[0] == '{' && !strncmp(name, prefix.c_str(), prefix.size()))
        plain = name + prefix.size();
    if (std::find(m_listSeen.begin(), m_listSeen.end(), plain) != m_listSeen.end())
        return;
    m_listSeen.push_back(plain);
    const char *use = (attributes & LATT_TBV_SENT) ? "Sent" : (attributes & LATT_TBV_DRAFTS) ? "Drafts"
                    : (attributes & LATT_TBV_TRASH) ? "Trash" : (attributes & LATT_TBV_JUNK) ? "Junk" : "";
    m_listTarget->push_back({plain, delimiter, attributes, (attributes & LATT_NOSELECT) != 0, use});
}

void MailConnection::ccListSub(MAILSTREAM *stream, int delimiter, const char *name, long attributes)
{
    ccList(stream, delimiter, name, attributes);
}

void MailConnection::ccNotify(MAILSTREAM *stream, const char *text, long errorFlag)
{
    if (errorFlag == BYE && stream == m_stream)
        m_closedByServer = true;
    // The library passes on the response codes it does not know, such as a SELECT's
    // "[HIGHESTMODSEQ n]" (or "[NOMODSEQ]": the mailbox keeps none).
    static constexpr char kCode[] = "[HIGHESTMODSEQ ";
    if (m_selecting && text && !strncmp(text, kCode, sizeof kCode - 1)) {
        char *end = nullptr;
        const unsigned long long value = strtoull(text + sizeof kCode - 1, &end, 10);
        m_highestModseq = end && *end == ']' ? value : 0;
    }
}

void MailConnection::ccSearched(MAILSTREAM *, unsigned long number)
{
    if (m_collectSearch)
        m_searchHits.push_back(number);
}

void MailConnection::ccReadProgress(unsigned long bytes)
{
    if (m_delegate)
        m_delegate->connectionReadProgress(bytes);
}

void MailConnection::ccWriteProgress(unsigned long bytes)
{
    if (m_delegate)
        m_delegate->connectionWriteProgress(bytes);
}

bool MailConnection::ccAbort()
{
    if (m_goodbyeUntil && now() <= m_goodbyeUntil)
        return false;
    return m_delegate && m_delegate->connectionShouldAbort();
}

void MailConnection::ccAppendUid(const char *, unsigned long, unsigned long uid)
{
    m_appendUid = uid;
}

void MailConnection::ccCopyUid(MAILSTREAM *, const char *, unsigned long,
                               const std::vector<unsigned long> &sourceUids,
                               const std::vector<unsigned long> &destinationUids)
{
    for (size_t i = 0; i < sourceUids.size() && i < destinationUids.size(); ++i)
        m_copyUids[sourceUids[i]] = destinationUids[i];
}

} // namespace tbv::sessions
