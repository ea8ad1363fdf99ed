#pragma once
// "fetchmessage" and "fetchsection": the message cache fetches a message (or one part) through the
// worker's stream and emits it. Small messages come whole in one request. Fetches whose files the
// caller syncs as a batch (a copy between accounts) share their row updates' write transaction,
// which the session commits at least every second and before any other work.
// Bulk fetches ("fetchInGroup", the address collector's) run as a group with those queued behind
// them: every file is written first, then all are flushed at once (one syncfs, where a flush of each
// would cost more than its fetch), then each is put in place and answered, so none is answered
// before its file is durable. The whole texts of the small messages queued together come in one
// request before their fetches, which then find them in the mail library's cache (freed after the
// group), so that a group costs one round trip to the server rather than one a message. A command
// of the group's priority or above that is not of the group runs at once between two of its
// fetches, so what the user opens meanwhile does not wait for it.
#include "sessions/ImapCommandUnit.h"

#include <deque>

namespace tbv::sessions {

class ImapFetch : private ImapCommandUnit {
public:
    using ImapCommandUnit::ImapCommandUnit;
    void run();

    // The most fetches one group holds before it flushes them.
    static constexpr int kMaxFetchGroup = 64;

private:
    struct Request {
        bool section = false;    // one part ("fetchsection") rather than the message
        qint64 messageRow = 0;
        quint32 remoteUID = 0;   // 0: the row's own
        QString part;            // the section number of a part
        int representation = RepTextAndImages;
        QString messageURL;
        int composeType = 0;     // the emitting reason
        bool deferDiskSync = false; // the caller makes the written file durable with others (syncfs)
        bool inGroup = false;       // may be answered with the bulk fetches queued behind it
        static Request fromCommand(const TaskCommand &command);
    };
    // A message's row and its mailbox's, or why they are not there.
    struct Located {
        int error = 0;
        StoredMessage message;
        StoredMailbox mailbox;
    };
    // One of a group: its command, what it asks, where its message is and, once fetched, the result.
    struct Member {
        TaskCommandRef command;
        Request request;
        Located located;
        SessionFetchResult result;
        bool textsAsked = false;    // its text was in a group's request for texts (or needs none)
        int locatedAfterYields = 0; // located after this many commands ran between the group's fetches
    };
    // Locates the message and has the cache fetch it. With holdWith (the group's way out of its
    // write transaction), a written file waits at its temporary name (the result's held fetch).
    SessionFetchResult fetch(const Request &request, const std::function<void()> &holdWith = {});
    SessionFetchResult fetch(const Request &request, const Located &located, const std::function<void()> &holdWith);
    void runGroup();
    void askTexts(std::deque<Member> &waiting);
    // The worker's stream on a mailbox path (opened, or the open one), or nullptr.
    static mail_stream *streamOn(CClientSession *executor, const QString &path);
    // The rows of a message of this account and of its mailbox; an error code when either is unknown.
    int locateMessage(qint64 messageRow, StoredMessage *message, StoredMailbox *mailbox);
    SessionFetchRequest cacheRequestFor(const Request &fetch, const StoredMessage &message,
                                        const StoredMailbox &mailbox);
    void joinFetchBatch(SessionFetchRequest &request);
    void answer(const Request &request, const SessionFetchResult &result);
};

} // namespace tbv::sessions
