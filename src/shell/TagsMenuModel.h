#pragma once
// The tags menu's view of the tags manager: the tags of a category with their names and colours,
// how many of the selected messages carry each tag, and assigning or removing a tag for all of
// them (the other installations are told too).
#include "shell/AppDelegate.h"

#include <QHash>
#include <QList>

namespace tbv::shell {

class TagsMenuModel {
public:
    static QList<TagEntry> entries(qint64 category);
    // Tag ID -> how many of the messages carry it (tags no message carries are left out).
    static QHash<qint64, int> assignedCounts(const QList<qint64> &messageUids);
    static void setAssigned(qint64 tagID, const QList<qint64> &messageUids, bool assigned);
    static TagAssignments assignments() { return {&assignedCounts, &setAssigned}; }
};

} // namespace tbv::shell
