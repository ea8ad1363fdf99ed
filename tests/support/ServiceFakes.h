/*
 * Stands in for the queue, cache and account services with an in-memory list and plain files that
 * a test can inspect. Queued items of all queues share one list and stay there until removed or
 * cleared, as nothing here works them off. The cache writes no files itself: lookups and deletions
 * act on whatever lies in the folder named after the mailbox URL.
 */
#pragma once
// Fakes of the services the store asks of higher layers, for the tests of any layer: a mail manager
// that records what was queued, a message cache over a plain folder, a fixed account list.
#include "database/AccountDirectory.h"
#include "database/MailQueueService.h"
#include "database/MessageCacheService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QUrl>
#include <mutex>

namespace tbv {

class RecordingMailQueue : public MailQueueService {
public:
    struct Item {
        int queue;
        QVariantMap parameters; // with "msguid"
        bool forceAhead;
    };
    void addMessage(qint64 uid, int queue, const QVariantMap &parameters, bool forceAhead = false) override
    {
        // Numbers outside 0 to 4 are dropped silently, so an item sent to queue 5 never shows up
        // in items().
        if (queue < 0 || queue > 4)
            return;
        QVariantMap item = parameters;
        // Inserted after the copy, so uid replaces an "msguid" the caller's parameters already
        // hold.
        item.insert(QStringLiteral("msguid"), QVariant::fromValue<qint64>(uid));
        std::lock_guard lock(m_mutex);
        // Goes ahead of the items of every queue; forcing A and then B leaves B before A.
        if (forceAhead)
            m_items.prepend({queue, item, true});
        else
            m_items.append({queue, item, false});
    }
    void removeMessagesWithAction(const QString &action, int queue) override
    {
        std::lock_guard lock(m_mutex);
        // An item without an "action" compares as empty text, so a non-empty action leaves it in
        // place.
        m_items.removeIf([&](const Item &i) {
            return i.queue == queue
                && i.parameters.value(QStringLiteral("action")).toString().compare(action, Qt::CaseInsensitive) == 0;
        });
    }
    // Returns a copy taken under the lock, so the caller can walk it while other threads queue
    // more.
    QList<Item> items() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_items.clear();
    }

private:
    mutable std::mutex m_mutex;
    QList<Item> m_items;
};

// Cache folders are the URL's text made safe as one folder name below `root`.
class FolderMessageCache : public MessageCacheService {
public:
    explicit FolderMessageCache(const QString &root) : m_root(root) {}
    void lock() override { m_mutex.lock(); }
    void unlock() override { m_mutex.unlock(); }
    QString cacheFolderPathForMailbox(const QString &mailboxURL) override
    {
        return QDir(m_root).filePath(QString::fromLatin1(QUrl::toPercentEncoding(mailboxURL)));
    }
    QString cacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL) override
    {
        QDir dir(cacheFolderPathForMailbox(mailboxURL));
        QStringList names;
        if (!fileName.isEmpty())
            names << fileName;
        // The order decides which file wins: the given name, then for uid 7 "7.f.eml", then
        // "7.eml".
        names << QStringLiteral("%1.f.eml").arg(uid) << QStringLiteral("%1.eml").arg(uid);
        for (const QString &n : names)
            if (QFileInfo(dir.filePath(n)).isFile())
                return dir.filePath(n);
        return QString();
    }
    void deleteCacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL) override
    {
        QDir dir(cacheFolderPathForMailbox(mailboxURL));
        QFile::remove(dir.filePath(QStringLiteral("%1.eml").arg(uid)));
        QFile::remove(dir.filePath(QStringLiteral("%1.f.eml").arg(uid)));
        if (!fileName.isEmpty())
            QFile::remove(dir.filePath(fileName));
    }

private:
    QString m_root;
    // Recursive, so a thread that holds lock() may take it again; each lock() needs its own
    // unlock() on that thread.
    std::recursive_mutex m_mutex;
};

class FixedAccountDirectory : public AccountDirectory {
public:
    QList<AccountSummary> list;
    QList<AccountSummary> accounts() override { return list; }
};

} // namespace tbv
