#pragma once
// The tags menu's view of the tags manager: the tags of a category with their names and colours,
// how many of the selected messages carry each tag, and assigning or removing a tag for all of
// them (the other installations are told too). The counts are read, and the assignments written,
// on the model's operations thread; the answers come back on the main thread.
#include "shell/AppDelegate.h"

#include <QHash>
#include <QList>

namespace tbv::shell {

class TagsMenuModel {
public:
    static QList<TagEntry> entries(qint64 category);
    // answer(tag ID -> how many of the messages carry it; tags no message carries are left out).
    static void assignedCounts(const QList<qint64> &messageUids, TagCountsAnswer answer);
    // The tag goes on every message, or comes off every one when all carry it already; answer
    // gets the counts as they are afterwards.
    static void toggle(qint64 tagID, const QList<qint64> &messageUids, TagCountsAnswer answer);
    static TagAssignments assignments() { return {&assignedCounts, &toggle}; }
};

} // namespace tbv::shell
