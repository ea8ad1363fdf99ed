#pragma once
// What the tags and the deferrals ask of the commands between installations: a command message
// written to an IMAP account's sync folder. The sessions layer implements it and registers it at
// start-up; without one nothing is sent (tests register a recording fake).
#include "models/MailAccount.h"
#include "models/Tag.h"

#include <QString>
#include <memory>
#include <optional>

namespace tbv {

// One tag command for one account. newName is used by "RenameTag" and, when not empty, "UpdateTag".
struct TagCommandRecord {
    QString command;        // "AddTag", "RenameTag", "UpdateTag", "RemoveTag", "AssignTag", "UnassignTag"
    MailAccountPtr account;
    QString name;
    QString newName;
    std::optional<TagColor> color;
    QString comment;
    QString categoryName;   // "" when the tag is in no category
    bool isCategory = false;
    qint64 messageUid = 0;  // the message row of "AssignTag" and "UnassignTag"
};

class RemoteCommandSender
{
public:
    virtual ~RemoteCommandSender() = default;
    virtual void sendTagCommand(const TagCommandRecord &record) = 0;

    static std::shared_ptr<RemoteCommandSender> shared();
    static void setShared(std::shared_ptr<RemoteCommandSender> sender);
};

} // namespace tbv
