// Fuzz target: any bytes as everything an IMAP server says to one account's connection, driven as
// the sessions drive it: the greeting and login, NAMESPACE, LIST, SELECT with its untagged answers,
// the UID listing, envelopes, whole texts and structures, flag changes, append, copy, move, delete
// and expunge. Whatever the server says, the connection neither crashes nor hands back a uid list
// longer than the mailbox or a header of a message the mailbox lacks.
// The session's header before the library's, as in the sessions' own bridge files.
#include "sessions/MailConnection.h"

#include "ReplayedServer.h"
#include "core/AccountTypes.h"
#include "core/MailFlags.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace tbv::sessions;

namespace {

// FUZZ_TRACE set: what the client writes goes to standard error, to write seeds by.
long traceSoutr(void *, char *text)
{
    fputs(text, stderr);
    return LONGT;
}

long traceSout(void *, char *text, unsigned long size)
{
    fwrite(text, 1, size, stderr);
    return LONGT;
}

class Delegate : public MailConnectionDelegate {
public:
    bool connectionShouldAbort() override { return false; }
    void connectionLogin(const tbv::LoginRequest &request, std::string &user, std::string &password) override
    {
        user = "u";
        if (request.attempt == 0)
            password = "p";
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ReplayedServer server(data, size, 143);
    static const bool trace = getenv("FUZZ_TRACE");
    if (trace) {
        tbv_tcpdriver.soutr = traceSoutr;
        tbv_tcpdriver.sout = traceSout;
    }
    Delegate delegate;
    MailServer account;
    account.host = "replay.example";
    account.port = 0;
    account.security = tbv::kSecurityNone;
    account.user = "u";
    MailConnection c(account, &delegate);
    c.bindToThread();

    MailLayout layout;
    (void)c.learnLayout(layout);
    std::vector<MailListEntry> entries;
    (void)c.list("*", false, entries);
    (void)c.list("*", true, entries);
    unsigned long messages = 0, recent = 0;
    if (c.status("INBOX", 0, messages, recent)) {
        MailUidList listed;
        if (c.getUids(0, listed) && !listed.unchanged && listed.uids.size() > listed.messageCount)
            std::abort();
        std::vector<MailHeader> headers;
        if (c.headers(0, 0, headers))
            for (const MailHeader &h : headers)
                if (!h.msgno || h.msgno > messages)
                    std::abort();
        std::vector<unsigned long> uids;
        for (const MailHeader &h : headers)
            if (uids.size() < 3)
                uids.push_back(h.uid);
        if (c.prefetchTexts(uids))
            c.releaseFetchedMessages();
        if (MAILSTREAM *stream = c.stream())
            for (unsigned long msgno = 1; msgno <= std::min<unsigned long>(stream->nmsgs, 2); ++msgno) {
                unsigned long length = 0;
                BODY *body = nullptr;
                mail_fetch_structure(stream, msgno, &body, FT_PEEK);
                (void)mail_fetch_text(stream, msgno, nullptr, &length, FT_PEEK);
            }
        (void)c.oneHeader(0, 2, headers);
        c.releaseMessageData(1, messages);
        (void)c.changeFlags(1, tbv::kMessageSeen | tbv::kMessageFlagged, true);
        (void)c.takeFlagChanges();
        unsigned long newUid = 0;
        (void)c.append("Drafts", "Subject: x\r\n\r\nbody\r\n", tbv::kMessageSeen, newUid);
        std::vector<unsigned long> went;
        std::map<unsigned long, unsigned long> uidMap;
        (void)c.copy({1, 2, 3}, "Archive", false, went, uidMap);
        (void)c.copy({4, 5}, "Trash", true, went, uidMap);
        (void)c.deleteMessages({6}, true);
        (void)c.expunge();
    }
    c.close();
    MailConnection::unbindThread();
    return 0;
}
