#pragma once
// "fetchmessage" and "fetchsection": the message cache fetches a message (or one part) through the
// worker's stream and emits it. Small messages come whole in one request. Fetches whose files the
// caller syncs as a batch (a copy between accounts) share their row updates' write transaction,
// which the session commits at least every second and before any other work.
// Bulk fetches ("fetchInGroup", the address collector's) run as a group with those queued behind
// them: every file is written first, then all are flushed at once (one syncfs, where a flush of each
// would cost more than its fetch), then each is put in place and answered, so none is answered
// before its file is durable. A command of the group's priority or above that is not of the group
// runs at once between two of its fetches, so what the user opens meanwhile does not wait for it.
#include "sessions/ImapCommandUnit.h"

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
    // The rows of a message of this account and of its mailbox; an error code when either is unknown.
    // Locates the message and has the cache fetch it. With holdWith (the group's way out of its
    // write transaction), a written file waits at its temporary name (the result's held fetch).
    SessionFetchResult fetch(const Request &request, const std::function<void()> &holdWith = {});
    void runGroup();
    int locateMessage(qint64 messageRow, StoredMessage *message, StoredMailbox *mailbox);
    SessionFetchRequest cacheRequestFor(const Request &fetch, const StoredMessage &message,
                                        const StoredMailbox &mailbox);
    void joinFetchBatch(SessionFetchRequest &request);
    void answer(const Request &request, const SessionFetchResult &result);
};

} // namespace tbv::sessions
