#pragma once
// The process-wide list of tags, kept in the user defaults under "TagsData" (the defaults the
// account lists use). Which messages carry a tag is stored in messages.db as the message property
// "tag". Every operation holds the tags lock; the ones that use the database must not be called
// inside an open transaction of the calling thread (the transaction lock is only taken inside the
// tags lock).
#include "models/RemoteCommandSender.h"
#include "models/Tag.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace tbv {

class TagsManager
{
public:
    // Made on first use from the user defaults.
    static TagsManager &defaultManager();
    static bool exists();
    // Drops the manager, saving a changed list first.
    static void releaseDefaultManager();

    ~TagsManager();

    // The live list (a copy of the pointers, taken under the lock).
    QList<TagPtr> tags() const;
    void setDirty();
    bool isDirty() const;

    TagPtr addTagWithName(const QString &name, std::optional<TagColor> color, const QString &comment,
                          qint64 category = 0, bool isCategory = false);
    // Makes the name unique ("name-1", "name-2", ...), gives the next ID and appends the tag.
    void addTag(const TagPtr &tag, bool sendRemoteCommand);
    TagPtr getTagWithID(qint64 id) const;
    TagPtr getTagWithName(const QString &name) const;
    QList<TagPtr> getAllTagsInCategory(qint64 category) const;
    QList<TagPtr> getAllTagsNotInACategory() const { return getAllTagsInCategory(0); }
    QList<TagPtr> getAllTagsAssignedToMessage(qint64 messageUid) const;
    // Tag ID -> how many of the messages (each counted once) carry it, read on db; tags no message
    // carries, and tags no longer in the list, are left out.
    QHash<qint64, int> assignedCounts(const QList<qint64> &messageUids, SQLDatabase *db) const;
    // The same for the windows, read on the model's operations thread; done on the main thread.
    static void readAssignedCounts(const QList<qint64> &messageUids, std::function<void(QHash<qint64, int>)> done);
    // The tag on every message, or off every one when all carry it already, written on the model's
    // operations thread (other installations told); done gets the counts afterwards.
    static void toggleAssignment(qint64 tagID, const QList<qint64> &messageUids,
                                 std::function<void(QHash<qint64, int>)> done);
    // The stored tag of the same name takes over the given tag's colour, comment, category and mark.
    void updateTag(const TagPtr &tag, bool sendRemoteCommand);
    // Takes the tag off every message carrying it, then out of the list.
    void removeTagWithID(qint64 id, bool sendRemoteCommand);
    void removeTags(const QList<TagPtr> &tags, bool sendRemoteCommand);
    void removeTagWithName(const QString &name, bool sendRemoteCommand);
    bool isTagUnique(const TagPtr &tag) const;
    bool containsTag(const Tag *tag) const;

    qint64 getNextTagID() const;
    void setNextTagID(qint64 id);
    void incrementNextTagID();

    void saveToPrefs();
    void tagsDataMaintenance();
    static QVariantMap defaultTagsData();
    // The tags a stored "TagsData" value describes, in order (what the manager starts from).
    static QList<TagPtr> tagsFromData(const QVariantMap &data);

    // The "tagColor" value of a colour and back.
    static QByteArray archivedColor(const TagColor &color);
    static std::optional<TagColor> unarchivedColor(const QByteArray &data);

    // Sends a tag command for every IMAP account (with the account filled in per account).
    static void sendToIMAPAccounts(TagCommandRecord record);
    // The record of a tag's values ("categoryName" resolved through the list).
    TagCommandRecord recordForTag(const QString &command, const Tag &tag) const;

private:
    TagsManager();
    void initFromPrefs();
    void removeTag(const TagPtr &tag, bool sendRemoteCommand);
    QString uniqueName(const TagPtr &tag, const QString &base) const;

    qint64 m_nextTagID = 0;
    QList<TagPtr> m_tags;
    bool m_dirty = false;
};

// Asserts (in every build) that the calling thread has no open transaction on messages.db.
void assertNoOpenTransaction(const char *operation);

} // namespace tbv
