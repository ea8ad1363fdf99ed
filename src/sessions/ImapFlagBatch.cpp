/*
 * Merges queued background flag changes into fewer requests and still gives each command its own
 * result. run collects the batch with takeBatch, which sorts the unit's command and those taken
 * from this thread's queue into groups of equal mailbox, direction and flags value. send turns one
 * group into one sub-command with a list of uids and writes errors back to the group's commands.
 * Completion comes last, once the errors of every group are set.
 */
#include "sessions/ImapFlagBatch.h"

#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/SessionCommands.h"

#include <QSet>

namespace tbv::sessions {

bool ImapFlagBatch::isBackgroundChange(const TaskCommand &command)
{
    return (command.command() == kCommandAddFlags || command.command() == kCommandRemoveFlags) &&
           command.priority() == kPriorityBackgroundFlags;
}

void ImapFlagBatch::run()
{
    std::vector<Change> changes = takeBatch();
    for (Change &change : changes)
        send(change);
    // The first is completed by the worker as any command; the others are this batch's to complete.
    for (const Change &change : changes)
        for (const TaskCommandRef &member : change.commands)
            if (member != command())
                member->setCompleted(true);
}

std::vector<ImapFlagBatch::Change> ImapFlagBatch::takeBatch()
{
    std::vector<Change> changes;
    // A message met twice ends the batch: its changes keep their order.
    QSet<QString> messages;
    const auto keyOf = [](const TaskCommand &c) {
        const QVariantMap p = c.parameters();
        // The line break keeps the two parts apart: mailbox "a1" with uid 2 and mailbox "a" with
        // uid 12 would otherwise give the same key.
        return p.value(kKeyMailbox).toString() + u'\n' + p.value(kKeyMessageUID).toString();
    };
    const auto add = [&](const TaskCommandRef &c) {
        const QVariantMap p = c->parameters();
        const QString mailbox = p.value(kKeyMailbox).toString();
        const bool adds = c->command() == kCommandAddFlags;
        const qint64 flags = p.value(kKeyFlags).toLongLong();
        messages.insert(keyOf(*c));
        // Adding flags value 1 to uids 5 and 6 of a mailbox and removing it from uid 7 gives two
        // groups: one with 5 and 6, one with 7.
        for (Change &change : changes)
            if (change.mailbox == mailbox && change.add == adds && change.flags == flags) {
                change.commands.push_back(c);
                return;
            }
        changes.push_back({mailbox, adds, flags, {c}});
    };
    add(command());
    const int thread = session().threadIndex();
    // messages is captured by reference, so each command added narrows what the next look into the
    // queue may take.
    const auto joins = [&](const TaskCommand &queued) { return isBackgroundChange(queued) && !messages.contains(keyOf(queued)); };
    // Counting starts at 1 because the unit's own command is already in: at most 511 more join it.
    for (int taken = 1; taken < kMaxBatch; ++taken) {
        TaskCommandRef next = session().takeQueuedCommandForThread(thread, joins);
        if (!next)
            break;
        add(next);
    }
    return changes;
}

void ImapFlagBatch::send(Change &change)
{
    QVariantList uids;
    for (const TaskCommandRef &c : change.commands)
        uids << c->parameters().value(kKeyMessageUID);
    TaskCommandRef sub = TaskCommand::createWithCommand(change.add ? kCommandAddFlags : kCommandRemoveFlags,
                                                        {{kKeyMailbox, change.mailbox},
                                                         {kKeyRemoteIDs, uids},
                                                         {kKeyFlags, change.flags}});
    // As the batch's sub-command it is aborted with the first command.
    command()->setSubCommand(sub);
    const int error = executor().executeCommand(sub);
    command()->setSubCommand(nullptr);
    QSet<qulonglong> unknown;
    for (const QVariant &uid : sub->response().value(kKeyUnknownUIDs).toList())
        unknown.insert(uid.toULongLong());
    TBVLog("Marks of %d messages sent in one request (%d not on the server), error=%d", int(change.commands.size()),
           int(unknown.size()), error);
    // A failed request fails its whole group with the same code and text. Otherwise only the
    // listed uids fail: of 7, 8 and 9 with 8 unknown, just the command for 8 gets an error.
    for (const TaskCommandRef &c : change.commands) {
        if (error != 0) {
            c->setError(error);
            c->setErrorMessage(sub->errorMessage());
        } else if (unknown.contains(c->parameters().value(kKeyMessageUID).toULongLong())) {
            c->setError(kErrorUnknownMessage);
        }
    }
}

} // namespace tbv::sessions
