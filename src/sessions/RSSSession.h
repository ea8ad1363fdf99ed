#pragma once
// The session kept for feed accounts ("rss" URLs). No account kind creates it: it loads nothing,
// answers the mailbox update with success and leaves message fetches and deletions alone; folder
// commands are those of the local folders.
#include "sessions/LocalFolderSession.h"

namespace tbv::sessions {

class RSSSession : public LocalFolderSession {
public:
    RSSSession(std::shared_ptr<SessionAccount> account, Services services, bool startScheduledWork = true);
    ~RSSSession() override;

    // Feed items are never numbered: 0 and an empty id.
    qint64 messageNumber(qint64 messageUID) const;
    QString messageRssUID(qint64 messageUID) const;
    int countNewUIDKeys() const { return 0; }

protected:
    bool dispatchCommand(const TaskCommandRef &command, SessionWorkerContext &context) override;
};

} // namespace tbv::sessions
