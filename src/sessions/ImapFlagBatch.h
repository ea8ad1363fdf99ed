#pragma once
// "addflags" and "remflags" queued by the background analysis: the marks of a scan of a large
// mailbox come a message at a time, and a STORE each costs the scan a round trip per message. The
// first one takes those queued right behind it and sends one UID STORE per mailbox and change.
// Each command is still answered on its own (its message's refusal, or that the server has no such
// message), so each row's mark is taken back alone when it did not reach the server.
#include "sessions/ImapCommandUnit.h"

#include <vector>

namespace tbv::sessions {

class ImapFlagBatch : private ImapCommandUnit {
public:
    using ImapCommandUnit::ImapCommandUnit;
    void run();

    // Whether a queued command is a background change of marks (the only ones batched).
    static bool isBackgroundChange(const TaskCommand &command);
    // The most changes one batch takes from the queue.
    static constexpr int kMaxBatch = 512;

private:
    // The commands with one mailbox and one change, in queue order.
    struct Change {
        QString mailbox;
        bool add = true;
        qint64 flags = 0;
        std::vector<TaskCommandRef> commands;
    };
    std::vector<Change> takeBatch();
    void send(Change &change);
};

} // namespace tbv::sessions
