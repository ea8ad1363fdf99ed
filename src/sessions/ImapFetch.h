#pragma once
// "fetchmessage" and "fetchsection": the message cache fetches a message (or one part) through the
// worker's stream and emits it. Small messages come whole in one request. Fetches whose files the
// caller syncs as a batch (a copy between accounts) share their row updates' write transaction,
// which the session commits at least every second and before any other work.
#include "sessions/ImapCommandUnit.h"

namespace tbv::sessions {

class ImapFetch : private ImapCommandUnit {
public:
    using ImapCommandUnit::ImapCommandUnit;
    void run();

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
        static Request fromCommand(const TaskCommand &command);
    };
    // The rows of a message of this account and of its mailbox; an error code when either is unknown.
    int locateMessage(qint64 messageRow, StoredMessage *message, StoredMailbox *mailbox);
    SessionFetchRequest cacheRequestFor(const Request &fetch, const StoredMessage &message,
                                        const StoredMailbox &mailbox);
    void joinFetchBatch(SessionFetchRequest &request);
    void answer(const Request &request, const SessionFetchResult &result);
};

} // namespace tbv::sessions
