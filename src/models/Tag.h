#pragma once
// A user-defined label of messages: name, colour and comment; a tag can also be a category that
// groups other tags. Every field is read and written under the process-wide tags lock, which the
// tags manager holds around its own operations.
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace tbv {

class SQLDatabase;

// A tag's colour: calibrated RGB components and alpha in [0, 1].
struct TagColor {
    double red = 1, green = 1, blue = 1, alpha = 1;
    bool operator==(const TagColor &) const = default;
};

// The one recursive lock of every tag operation. The messages database's transaction lock is only
// ever taken inside it.
std::recursive_mutex &tagsLock();

class Tag;
using TagPtr = std::shared_ptr<Tag>;

class Tag : public std::enable_shared_from_this<Tag>
{
public:
    Tag(qint64 id, const QString &name, std::optional<TagColor> color, const QString &comment, qint64 category,
        bool isCategory);
    static TagPtr tagWithID(qint64 id, const QString &name, std::optional<TagColor> color, const QString &comment,
                            qint64 category, bool isCategory);
    // ID 0: the manager gives it one when the tag is added.
    static TagPtr tagWithName(const QString &name, std::optional<TagColor> color, const QString &comment,
                              qint64 category, bool isCategory);
    // The other tag's values with ID 0; null for no tag.
    static TagPtr tagWithTag(const TagPtr &other);
    TagPtr copy() const;
    static TagColor defaultTagColor() { return TagColor{}; }

    qint64 ID() const;
    void setID(qint64 id);
    QString name() const;
    // Marks the manager's list changed when it holds this tag; with sendRemoteCommand the other
    // installations of every IMAP account learn the new name.
    void setName(const QString &name, bool sendRemoteCommand = false);
    std::optional<TagColor> color() const;
    void setColor(std::optional<TagColor> color);
    QString comment() const;
    void setComment(const QString &comment);
    qint64 category() const;
    // Stores the category only when validateCategory accepts it.
    void setCategory(qint64 category);
    bool isCategory() const;
    void setIsCategory(bool isCategory);

    // 0, or a category tag whose chain of categories upward never meets this tag or any tag twice.
    bool validateCategory(qint64 category) const;
    // For a category with a valid ID: the tags in it; empty otherwise.
    QList<TagPtr> getAllTagsInCategory() const;

    // Adds (or takes off) the tag on the message row; with sendRemoteCommand the other
    // installations of the message's IMAP account learn it. Nothing for uid <= 0 or ID <= 0.
    void assignToMessage(qint64 messageUid, bool sendRemoteCommand);
    void unassignFromMessage(qint64 messageUid, bool sendRemoteCommand);
    bool isTagAssignedToMessage(qint64 messageUid) const;
    // The tag on every message with a row, or off every one (nullopt: off when every one carries
    // it, else on), in one transaction of db; the other installations of the messages' IMAP
    // accounts learn what was committed. False when nothing could be written.
    bool setAssignedToMessages(const QList<qint64> &messageUids, std::optional<bool> assigned, SQLDatabase *db);

private:
    qint64 m_id;
    QString m_name;
    std::optional<TagColor> m_color;
    QString m_comment;
    qint64 m_category;
    bool m_isCategory;
};

} // namespace tbv
