#pragma once
// One worker's connection to a mail server through the mail library. Plain C++ (no Qt, no library
// header): the session side talks to it in standard types, the bridge file does the library calls.
// It is the library's callbacks object of the thread that uses it (bindToThread).
#include "core/AccountTypes.h"
#include "cclient-ext/CClientCallbacks.h"
#include "cclient-ext/Conversions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tbv::sessions {

struct MailServer {
    std::string host;
    int port = 0;        // 0: the protocol's default
    int security = kSecuritySSL; // a SecureConnectionType; any other value: try SSL
    std::string user;
    std::string protocol = "imap"; // or "pop3"
};

struct MailListEntry {
    std::string name; // the library's name (modified UTF-7), without the server part
    int delimiter = 0;
    long attributes = 0;
    bool noSelect = false; // listed as \Noselect: a container that holds no messages
    // The role the server marks it for (SPECIAL-USE): "Sent", "Drafts", "Trash", "Junk"; else empty.
    std::string specialUse;
};

struct MailUidList {
    unsigned long validity = 0;
    std::vector<uint32_t> uids;
    unsigned long messageCount = 0;
    unsigned long newCount = 0;
    uint32_t lastUid = 0xFFFFFFFFu;
    // The mailbox's HIGHESTMODSEQ as the SELECT of this listing reported it; 0 when unknown (no
    // CONDSTORE, or the mailbox was selected before and may have changed since).
    uint64_t highestModseq = 0;
    // The mailbox is as the caller last saw it: nothing was listed (uids, newCount, lastUid unset).
    bool unchanged = false;
};

// What the caller stored of a mailbox at its last complete check.
struct MailboxCheck {
    unsigned long validity = 0;
    uint64_t modseq = 0;
    unsigned long messages = 0;
};

struct MailHeader {
    EnvelopeFields fields;
    std::optional<int64_t> internalDate;
    unsigned long msgno = 0;
    unsigned long uid = 0;
    unsigned long size = 0;
    long long flags = 0;
    bool structureCut = false; // its body structure was nested too deeply and read as one part
};

struct MailFlagChange {
    unsigned long uid = 0;
    long long flags = 0;
};

struct MailNamespace {
    std::string name; // UTF-8
    char delimiter = 0;
};

// How the server names a user's folders.
struct MailLayout {
    char separator = 0;  // between levels of a name
    std::string prefix;  // the personal namespace ("INBOX." on many servers; "" for the top level), UTF-8
    std::vector<MailListEntry> marked; // the folders the server marks for a role (SPECIAL-USE)
};

// What the connection asks of the session that drives it.
class MailConnectionDelegate {
public:
    virtual ~MailConnectionDelegate() = default;
    virtual bool connectionShouldAbort() = 0;
    // Fill in user and password (empty password: no login).
    virtual void connectionLogin(const LoginRequest &request, std::string &user, std::string &password) = 0;
    virtual void connectionReadProgress(unsigned long bytes) { (void)bytes; }
    virtual void connectionWriteProgress(unsigned long bytes) { (void)bytes; }
};

class MailConnection : public CClientCallbacks {
public:
    MailConnection(MailServer server, MailConnectionDelegate *delegate);
    ~MailConnection() override;
    MailConnection(const MailConnection &) = delete;
    MailConnection &operator=(const MailConnection &) = delete;

    // Makes this object the library's callbacks object of the calling thread (nullptr: unbind).
    void bindToThread();
    static void unbindThread();

    // A stream on the mailbox (library name; empty: the selected one, else INBOX), reusing the
    // open one when it is alive and on that mailbox (pinged when idle for more than 30 s).
    bool open(const std::string &mailbox);
    bool alive() const;
    // The server answers every copy with the new uids (UIDPLUS): a uid missing from the answer
    // was not copied.
    bool reportsCopiedUids() const;
    void close();
    bool isOpen() const { return m_stream != nullptr; }
    // The open stream, for the message cache's fetches on this thread.
    mail_stream *stream() const { return m_stream; }
    // The mailbox the stream is on (library name), or empty.
    std::string selectedMailbox() const;
    // Forget the selection so that the next command opens its mailbox again.
    void deselect() { m_selectedValid = false; }
    char delimiter() const { return m_delimiter; }
    // The separator learnt earlier (by this account's other connections, say); 0 is ignored.
    void setDelimiter(char delimiter)
    {
        if (delimiter)
            m_delimiter = delimiter;
    }
    // Logs in when needed and asks the server how it names folders: its personal namespace where
    // it offers NAMESPACE, else the separator LIST "" "" names, and which folders it marks as
    // Sent, Drafts, Trash and Junk. False when no connection could be made (lastError() says why).
    bool learnLayout(MailLayout &out);
    const std::string &lastError() const { return m_lastError; }
    void clearLastError() { m_lastError.clear(); }

    // Commands (false on failure; lastError() then says why).
    bool list(const std::string &pattern, bool subscribed, std::vector<MailListEntry> &entries);
    bool status(const std::string &mailbox, long items, unsigned long &messages, unsigned long &recent);
    // With known and no firstUid, a mailbox selected for this listing whose UIDVALIDITY,
    // HIGHESTMODSEQ and message count equal known's is answered as unchanged without any fetch:
    // every flag change and every new message raises the mod-sequence, an expunge alone lowers the
    // count.
    bool getUids(unsigned long firstUid, MailUidList &out, const MailboxCheck *known = nullptr);
    // index > 0: that message; uid > 0: that message, or all when the uid is unknown; else all.
    // lookahead: how many following messages' headers the library asks for in the same request.
    bool headers(unsigned long index, unsigned long uid, std::vector<MailHeader> &out,
                 const std::function<void(size_t)> &progress = {}, long lookahead = 99);
    // At most the one message of index, else of uid (none for uid 0 or a uid the mailbox lacks).
    bool oneHeader(unsigned long index, unsigned long uid, std::vector<MailHeader> &out, long lookahead = 99);
    // Frees what the library keeps of the envelopes, structures and texts of the open mailbox's
    // messages numbered first to last (flags and uids stay; a later request fetches them again). A
    // header download that has converted its batch calls it, so that the next batch reuses that
    // memory instead of the stream holding every message's envelope until it closes; only its own
    // range, so that fetching one header of a large mailbox does not walk the whole cache.
    void releaseMessageData(unsigned long first, unsigned long last);
    // One request for the whole texts of these messages of the open mailbox (by uid), which the
    // library keeps until releaseFetchedMessages(): fetching each afterwards asks the server nothing.
    // False when not asked or not answered OK; a message then fetches its text alone, as without it.
    bool prefetchTexts(std::vector<unsigned long> uids);
    // Frees the texts, envelopes and structures the library keeps of the open mailbox's messages (a
    // later request fetches them again): kept, they grew with every message a scan of a large
    // mailbox fetched.
    void releaseFetchedMessages();
    // The local flag bits as the server's flag names, as this stream can store them.
    std::string flagText(long long localFlags);
    // -1: the uid has no message; 0 failed; 1 done, or refused with lastError() saying why (the
    // server refused, the mailbox is read-only, or the server's flags for it stayed as they were).
    int changeFlags(unsigned long uid, long long localFlags, bool add);
    // The same for several messages, one UID STORE per set; uids with no message in the open
    // mailbox are left out and put in `missing`. -1 when none of them has one.
    int changeFlags(const std::vector<unsigned long> &uids, long long localFlags, bool add,
                    std::vector<unsigned long> &missing);
    bool append(const std::string &mailbox, const std::string &message, long long localFlags,
                unsigned long &newUid);
    // The uid of the newest message of the mailbox whose Message-ID header holds messageId (UID
    // SEARCH HEADER), for a server that does not tell an appended message's uid; 0 when none is
    // found or the search fails.
    unsigned long findByMessageId(const std::string &mailbox, const std::string &messageId);
    bool createMailbox(const std::string &name);
    bool renameMailbox(const std::string &from, const std::string &to);
    bool deleteMailbox(const std::string &name);
    bool subscribe(const std::string &name, bool subscribe);
    // Copies (or moves) the uids, a set of ranges per command; stops at the first refusal. `went`
    // holds the uids of the sets the server accepted (ascending). A move is UID MOVE where the server
    // offers it, else a copy, \Deleted and UID EXPUNGE of these uids; it never expunges other messages.
    // deleteMessages with expunge removes only its uids (UID EXPUNGE); a server without UIDPLUS has
    // no such command, and a plain EXPUNGE would take the messages another client only marked
    // deleted too: there they stay marked deleted, and *leftMarked says so.
    bool copy(const std::vector<unsigned long> &uids, const std::string &destination, bool move,
              std::vector<unsigned long> &went, std::map<unsigned long, unsigned long> &uidMap);
    bool deleteMessages(const std::vector<unsigned long> &uids, bool expunge, bool *leftMarked = nullptr);
    bool expunge();
    bool namespaces(std::vector<std::vector<MailNamespace>> &out);
    bool ping();

    // POP3: the server's UIDL strings by message number (empty: the message has none); false when
    // the listing failed. The number of the message whose whole text the driver holds, or 0.
    bool popUids(std::vector<std::string> &uids);
    unsigned long popCachedMessageNumber() const;
    // The messages (by number) about to be read one after the other, their requests sent ahead where
    // the server allows (headers: only those whose header comes with the whole text); empty ends it.
    void popReadAhead(const std::vector<unsigned long> &numbers, bool headers);
    // Marks a message (by number) deleted in the open stream; the next expunge removes it.
    bool markDeleted(unsigned long msgno);
    bool isPop() const { return m_server.protocol == "pop3"; }
    // Answers the library's message-number look-ups of this thread (uid -> number; negative: the
    // library looks it up itself).
    void setMessageNumberHook(std::function<long(unsigned long long uid)> hook) { m_msgnoHook = std::move(hook); }

    // IDLE on the open stream.
    bool idleSupported();
    void idleStart();
    void idleStop();
    long pendingBytes();
    unsigned long recentCount() const;

    // Flags the server announced since the last call (message numbers resolved to uids).
    bool hasFlagChanges() const { return !m_flagMarks.empty(); }
    std::vector<MailFlagChange> takeFlagChanges();
    // The local flag bits the open mailbox stores on the server.
    long long flagsMask() const { return m_flagsMask; }

    // CClientCallbacks
    void ccLogin(const LoginRequest &request, std::string &user, std::string &password) override;
    void ccLog(const char *text, long errorFlag) override;
    void ccFlags(mail_stream *stream, unsigned long msgno) override;
    void ccExpunged(mail_stream *stream, unsigned long msgno) override;
    void ccList(mail_stream *stream, int delimiter, const char *name, long attributes) override;
    void ccListSub(mail_stream *stream, int delimiter, const char *name, long attributes) override;
    void ccNotify(mail_stream *stream, const char *text, long errorFlag) override;
    void ccSearched(mail_stream *stream, unsigned long number) override;
    void ccReadProgress(unsigned long bytes) override;
    void ccWriteProgress(unsigned long bytes) override;
    bool ccAbort() override;
    long ccMsgNo(struct mail_stream *stream, unsigned long long uid) override;
    void ccAppendUid(const char *mailbox, unsigned long validity, unsigned long uid) override;
    void ccCopyUid(mail_stream *stream, const char *mailbox, unsigned long validity,
                   const std::vector<unsigned long> &sourceUids,
                   const std::vector<unsigned long> &destinationUids) override;

private:
    std::string spec(const std::string &mailbox) const;
    // A live connection for commands that need no selected mailbox: a new one is logged in without
    // selecting anything, so that the first mailbox a sync lists is selected by its own listing.
    bool connect();
    // A new connection, logged in, nothing selected (IMAP only); CONDSTORE asked for.
    bool logIn();
    std::string serverPart() const;
    void readStreamFlags();
    // Whether the connection's server offers MOVE (asked once per connection).
    bool offersMove();
    // Moves one set of UIDs of the open mailbox. False when it did not: lastError() then says
    // whether the copies were made all the same (keptAtSource).
    bool moveSet(std::string &uidSet, std::string &destination);
    bool keptAtSource(std::string &uidSet);
    long long localFlagsOf(unsigned long msgno);
    // One STORE of the local flag bits on the sequence (message numbers, or uids when byUid) whose
    // messages have these numbers; as changeFlags answers.
    int storeFlags(std::string &sequence, bool byUid, const std::vector<unsigned long> &msgnos, long long localFlags,
                   bool add);
    // Whether the server holds the system flags of localFlags set (add) or cleared on the messages
    // (by number), asking it when its answer to the change did not say (sequence and options as
    // mail_fetch_flags takes them).
    bool systemFlagsAsAsked(std::string &sequence, long fetchOptions, const std::vector<unsigned long> &msgnos,
                            long long localFlags, bool add);
    // How many of the selected mailbox's messages have their uid in the cache (none is fetched).
    unsigned long uidsListed() const;

    MailServer m_server;
    MailConnectionDelegate *m_delegate;
    mail_stream *m_stream = nullptr;
    bool m_selectedValid = false;
    bool m_justSelected = false;   // the last open() selected the mailbox (no command since)
    bool m_selecting = false;      // a SELECT's untagged answers are being read
    uint64_t m_highestModseq = 0;  // of the current selection, from its SELECT; 0 unknown
    bool m_closedByServer = false;
    int64_t m_timeOfLastCommand = 0;
    char m_delimiter = '/';
    std::string m_lastError;
    long long m_flagsMask = 0;
    int64_t m_goodbyeUntil = 0; // closing: until then a quit does not abort DONE and LOGOUT
    long long m_userflagsIndex[30] = {};
    std::vector<unsigned long> m_flagMarks; // message numbers
    std::vector<MailListEntry> *m_listTarget = nullptr;
    std::vector<std::string> m_listSeen;
    unsigned long m_appendUid = 0;
    // The uids a UID SEARCH of findByMessageId answers (other searches are not collected).
    bool m_collectSearch = false;
    std::vector<unsigned long> m_searchHits;
    std::map<unsigned long, unsigned long> m_copyUids;
    mail_stream *m_moveKnownFor = nullptr; // the stream m_offersMove was learnt on
    bool m_offersMove = false;
    std::function<long(unsigned long long)> m_msgnoHook;
};

} // namespace tbv::sessions
