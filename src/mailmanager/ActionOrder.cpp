/*
 * Ranks actions by a fixed table and thins the ranked list in one pass. Each action is paired with
 * its table row, the pairs are sorted stably, and the result is built by comparing each action
 * with the priority last appended.
 */
#include "mailmanager/ActionOrder.h"

#include <QVariantMap>

#include <algorithm>
#include <vector>

namespace tbv {

namespace {

struct Entry {
    const char *name;
    int priority;
    int flags;
};

// Columns are name, priority and the Flag bits of ActionOrder; 3 sets both bits. Neighbours need
// not share a priority: "copyTo" (100) stands apart from the moves (101), so a copy survives a
// later move.
const Entry kActionPriorities[] = {
    {"reply", 20, 0},
    {"replyAll", 21, 0},
    {"replyWithTemplate", 22, 0},
    {"replyAllWithTemplate", 23, 0},
    {"forward", 24, 0},
    {"redirect", 25, 0},
    {"addTag", 30, 0},
    {"removeAllTags", 31, 0},
    {"markAsSeen", 50, 1},
    {"markAsUnseen", 50, 1},
    {"markAsJunk", 51, 1},
    {"markAsNotJunk", 51, 1},
    {"addSenderToAddressBook", 60, 1},
    {"whitelistSender", 61, 1},
    {"blacklistSender", 61, 1},
    {"playSound", 70, 0},
    {"print", 80, 1},
    {"saveAsRTF", 81, 1},
    {"saveAsRFC", 82, 1},
    {"saveAttachments", 83, 1},
    {"copyTo", 100, 0},
    {"moveTo", 101, 1},
    {"moveJunkOut", 101, 1},
    {"deleteMessage", 101, 1},
    {"backgroundColor", 200, 1},
    {"textColor", 201, 1},
    {"deleteImmediately", 220, 3},
    {"suggestAutoFiling", 302, 0},
    {"suggestTemplateReply", 303, 0},
    {"deferMessage", 320, 1},
};

} // namespace

ActionOrder::Row ActionOrder::rowForAction(const QString &name)
{
    for (const Entry &e : kActionPriorities)
        if (name == QLatin1String(e.name)) // names are compared exactly
            return {e.priority, e.flags};
    return {};
}

// For "markAsSeen", "reply", "markAsUnseen" the sort gives reply (20), seen (50), unseen (50);
// unseen then replaces seen, leaving reply and unseen.
QVariantList ActionOrder::sortAndRemoveDuplicateActions(const QVariantList &actions)
{
    struct Sorted {
        QVariant action;
        Row row;
    };
    std::vector<Sorted> sorted;
    for (const QVariant &a : actions)
        sorted.push_back({a, rowForAction(a.toMap().value(QStringLiteral("action")).toString())});
    // Unknown names (-1) compare as the largest unsigned value, so they come last.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Sorted &x, const Sorted &y) { return unsigned(x.row.priority) < unsigned(y.row.priority); });
    QVariantList result;
    // No table row has priority 0, so the first action never looks like a repetition.
    int lastPriority = 0;
    for (const Sorted &s : sorted) {
        if (s.row.priority < 0)
            continue;
        if ((s.row.flags & ReplacesPrevious) && s.row.priority == lastPriority && !result.isEmpty())
            result.removeLast();
        result << s.action;
        lastPriority = s.row.priority;
        if (s.row.flags & EndsList)
            break;
    }
    return result;
}

} // namespace tbv
