#include "shell/TagsMenuModel.h"

#include "models/TagsManager.h"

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

void TagsMenuModel::assignedCounts(const QList<qint64> &messageUids, TagCountsAnswer answer)
{
    TagsManager::readAssignedCounts(messageUids, std::move(answer));
}

void TagsMenuModel::toggle(qint64 tagID, const QList<qint64> &messageUids, TagCountsAnswer answer)
{
    TagsManager::toggleAssignment(tagID, messageUids, std::move(answer));
}

} // namespace tbv::shell
