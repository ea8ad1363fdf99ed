#include "shell/TagsMenuModel.h"

#include "models/TagsManager.h"

#include <QSet>

namespace tbv::shell {

QList<TagEntry> TagsMenuModel::entries(qint64 category)
{
    QList<TagEntry> list;
    for (const TagPtr &tag : TagsManager::defaultManager().getAllTagsInCategory(category)) {
        TagEntry entry{tag->ID(), tag->name(), tag->isCategory(), tag->category()};
        if (const std::optional<TagColor> c = tag->color())
            entry.color = QColor::fromRgbF(float(c->red), float(c->green), float(c->blue), float(c->alpha));
        list << entry;
    }
    return list;
}

QHash<qint64, int> TagsMenuModel::assignedCounts(const QList<qint64> &messageUids)
{
    QHash<qint64, int> counts;
    const TagsManager &manager = TagsManager::defaultManager();
    for (qint64 uid : QSet<qint64>(messageUids.begin(), messageUids.end()))
        for (const TagPtr &tag : manager.getAllTagsAssignedToMessage(uid))
            ++counts[tag->ID()];
    return counts;
}

void TagsMenuModel::setAssigned(qint64 tagID, const QList<qint64> &messageUids, bool assigned)
{
    const TagPtr tag = TagsManager::defaultManager().getTagWithID(tagID);
    if (!tag)
        return;
    for (qint64 uid : messageUids) {
        if (tag->isTagAssignedToMessage(uid) == assigned)
            continue;
        if (assigned)
            tag->assignToMessage(uid, true);
        else
            tag->unassignFromMessage(uid, true);
    }
}

} // namespace tbv::shell
