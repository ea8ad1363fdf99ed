/*
 * Keeps mailboxes, messages, properties and sent recipients in ordered maps and lists behind one
 * mutex, and gives them transactions by copying: the outermost begin saves a copy, and a failed
 * commit or a rollback puts it back. Adding, removing or moving a message notes the change under
 * its mailbox; the notes are posted when the outermost commit succeeds, at once when no
 * transaction is open, and dropped when the rows are restored. Tests steer failures and delays
 * through the public fields and hooks, and may read the maps directly while holding the lock.
 */
#pragma once
// An in-memory message store for the session tests (same interface as the database-backed one). Like
// the database, it announces the rows a commit added or removed on the main thread.
#include "core/MessagesChange.h"
#include "platform/NotificationCenter.h"
#include "sessions/SessionStore.h"

#include <QCryptographicHash>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace tbv::sessions::testing {

// One message row. A remoteID of 0 means the server's number is not known yet; the counting and
// listing methods go by that.
struct MemoryMessage {
    qint64 id = 0;
    qint64 mailbox = 0;
    quint32 remoteID = 0;
    quint64 checksum = 0;
    qint64 flags = 0;
    QString fileName;
    MessageHeaders headers;
    StoredDeferment deferment;
    qint64 originalMailbox = 0;
};

class MemoryStore : public SessionStore {
public:
    // Recursive because methods call one another with it held: addMessageForFile calls addMessage,
    // messagesIn calls mailboxForURL. A plain mutex would deadlock there.
    mutable std::recursive_mutex lock;
    std::map<qint64, StoredMailbox> mailboxes;
    std::map<qint64, int> mailboxAccount;
    std::map<qint64, MemoryMessage> messages;
    // One counter for mailboxes and messages alike. A rollback does not turn it back, so the id of
    // an undone row is not handed out again.
    qint64 nextID = 1;
    // Any value but 0 makes open() fail; open() does not count it down, so it fails until the test
    // sets this back to 0.
    int openFailures = 0;
    std::optional<quint32> creation = 0x01020304u;

    // Asked at each outermost commit (with the lock held): true makes it fail and roll back, as a
    // store whose disk refuses the write would.
    std::function<bool()> failCommit;
    // Run before each new row is stored (without the lock): a slow disk, say.
    std::function<void()> beforeAdd;

    bool open() override { return openFailures == 0; }
    // Nested transactions as the database has them: the outermost commit or a rollback restores the
    // rows as they were at the outermost begin when anything failed.
    void begin() override
    {
        std::lock_guard g(lock);
        // The depth belongs to the store, not to a thread, and the lock is released on return:
        // what another thread writes before the outermost commit is part of the same transaction
        // and undone with it.
        if (m_depth++ == 0) {
            // In the order of Saved's members, which this list fills by position.
            m_saved = {mailboxes, mailboxAccount, messages, properties, sentRecipients};
            m_doomed = false;
            m_changed.clear();
        }
    }
    bool commit() override
    {
        std::lock_guard g(lock);
        if (m_depth == 0)
            return true;
        // An inner commit settles nothing; it only reports whether an inner rollback has already
        // doomed the whole.
        if (--m_depth > 0)
            return !m_doomed;
        // Asked even when the transaction is doomed already. The depth is 0 by now.
        if (failCommit && failCommit())
            m_doomed = true;
        if (m_doomed)
            restore();
        else
            announce();
        // Clears the mark for the next transaction while returning the result of this one.
        return !std::exchange(m_doomed, false);
    }
    void rollback() override
    {
        std::lock_guard g(lock);
        if (m_depth == 0)
            return;
        // An inner rollback leaves the rows as they are and only marks the transaction. For begin,
        // begin, rollback, commit, the last call restores the rows of the first begin and returns
        // false.
        if (--m_depth > 0) {
            m_doomed = true;
            return;
        }
        restore();
        m_doomed = false;
    }

    QList<StoredMailbox> mailboxesForAccount(int accountID) override
    {
        std::lock_guard g(lock);
        QList<StoredMailbox> rows;
        for (auto &[id, m] : mailboxes)
            if (mailboxAccount[id] == accountID)
                rows << m;
        return rows;
    }
    std::optional<StoredMailbox> mailboxForURL(const QString &url) override
    {
        std::lock_guard g(lock);
        for (auto &[id, m] : mailboxes)
            if (m.url == url)
                return m;
        return std::nullopt;
    }
    std::optional<StoredMailbox> mailbox(qint64 id) override
    {
        std::lock_guard g(lock);
        auto it = mailboxes.find(id);
        return it == mailboxes.end() ? std::nullopt : std::optional<StoredMailbox>(it->second);
    }
    qint64 createMailbox(const QString &url, int accountID, quint32 flags) override
    {
        std::lock_guard g(lock);
        StoredMailbox m;
        m.id = nextID++;
        m.url = url;
        m.flags = flags;
        mailboxes[m.id] = m;
        mailboxAccount[m.id] = accountID;
        return m.id;
    }
    bool saveMailbox(const StoredMailbox &mailbox) override
    {
        std::lock_guard g(lock);
        // Replaces the whole row, or adds it when the id is new. The account is not touched:
        // createMailbox is what sets it.
        mailboxes[mailbox.id] = mailbox;
        return true;
    }
    bool removeMailbox(qint64 id) override
    {
        std::lock_guard g(lock);
        mailboxes.erase(id);
        // The mailbox's messages go with it, but without noteChange, so no removal is announced
        // for them.
        for (auto it = messages.begin(); it != messages.end();)
            it = it->second.mailbox == id ? messages.erase(it) : std::next(it);
        return true;
    }
    QList<StoredMessage> messagesForMailbox(qint64 mailbox, bool onlyWithoutRemoteID) override
    {
        std::lock_guard g(lock);
        QList<StoredMessage> rows;
        for (auto &[id, m] : messages)
            if (m.mailbox == mailbox && (!onlyWithoutRemoteID || m.remoteID == 0))
                rows << StoredMessage{id, m.remoteID, m.checksum, m.flags};
        // Ordered by remoteID, so rows without one (0) come first. With onlyWithoutRemoteID the
        // rows stay in id order, the order they were added in.
        if (!onlyWithoutRemoteID)
            std::sort(rows.begin(), rows.end(), [](auto &a, auto &b) { return a.remoteID < b.remoteID; });
        return rows;
    }
    int countWithoutRemoteID(qint64 mailbox) override
    {
        return int(messagesForMailbox(mailbox, true).size());
    }
    StoredRowCounts rowCounts(qint64 mailbox) override
    {
        std::lock_guard g(lock);
        StoredRowCounts counts;
        for (auto &[id, m] : messages)
            if (m.mailbox == mailbox)
                ++(m.remoteID ? counts.withRemoteID : counts.withoutRemoteID);
        return counts;
    }
    quint64 validityChecksumForHeaders(const MessageHeaders &h) override
    {
        // Only these three headers count: two messages that agree in them get the same checksum
        // whatever their remoteID. ISODate drops milliseconds, and the line breaks keep
        // neighbouring fields from running together.
        const QByteArray key = (h.messageID + u'\n' + h.subject + u'\n' + h.dateSent.toString(Qt::ISODate)).toUtf8();
        // The first 8 bytes of the hash make 16 hex digits, which is just what fits into 64 bits.
        return QCryptographicHash::hash(key, QCryptographicHash::Sha1).left(8).toHex().toULongLong(nullptr, 16);
    }
    qint64 addMessage(qint64 mailbox, const MessageHeaders &headers, qint64 flags, int, const QString &) override
    {
        // Ahead of the lock, so that a slow hook in a direct call does not hold up other threads'
        // access to the store.
        if (beforeAdd)
            beforeAdd();
        std::lock_guard g(lock);
        MemoryMessage m;
        m.id = nextID++;
        m.mailbox = mailbox;
        m.remoteID = headers.remoteID;
        m.checksum = validityChecksumForHeaders(headers);
        m.flags = flags;
        m.headers = headers;
        messages[m.id] = m;
        noteChange(mailbox, m.id, MessagesChange::Added);
        return m.id;
    }
    bool setRemoteID(qint64 message, quint32 remoteID) override
    {
        std::lock_guard g(lock);
        // The id must be one the store holds: operator[] would make an empty row for any other.
        // The change is not announced, nor is one of flags.
        messages[message].remoteID = remoteID;
        return true;
    }
    bool removeMessage(qint64 message) override
    {
        std::lock_guard g(lock);
        auto it = messages.find(message);
        if (it == messages.end())
            return false;
        // Before the erase, which ends the iterator the mailbox is read from.
        noteChange(it->second.mailbox, message, MessagesChange::Removed);
        messages.erase(it);
        return true;
    }
    // How many server flag words were merged (a check that fetched every flag brings one a message).
    std::atomic<int> flagsMerged{0};
    void mergeServerFlags(qint64 mailbox, const QList<ServerFlags> &changes, qint64 mask) override
    {
        std::lock_guard g(lock);
        // Counts every word given, also one whose remoteID matches no row.
        flagsMerged += int(changes.size());
        for (const ServerFlags &c : changes)
            for (auto &[id, m] : messages)
                if (m.mailbox == mailbox && m.remoteID == c.remoteID)
                    m.flags = c.flags | (m.flags & ~mask);
    }
    std::optional<StoredMessage> message(qint64 id, qint64 *mailbox) override
    {
        std::lock_guard g(lock);
        auto it = messages.find(id);
        if (it == messages.end())
            return std::nullopt;
        // Written only when the message is found; the pointer may be null.
        if (mailbox)
            *mailbox = it->second.mailbox;
        return StoredMessage{id, it->second.remoteID, it->second.checksum, it->second.flags, 0, 0, it->second.fileName};
    }
    bool setFlags(qint64 message, qint64 flags) override
    {
        std::lock_guard g(lock);
        messages[message].flags = flags;
        return true;
    }
    std::optional<quint32> creationStamp() override { return creation; }
    QList<StoredMessage> messageFilesForMailbox(qint64 mailbox) override
    {
        std::lock_guard g(lock);
        QList<StoredMessage> rows;
        for (auto &[id, m] : messages)
            if (m.mailbox == mailbox)
                rows << StoredMessage{id, m.remoteID, m.checksum, m.flags, 0, 0, m.fileName};
        return rows;
    }
    qint64 addMessageForFile(qint64 mailbox, const MessageHeaders &headers, qint64 flags, const QString &selfAddress,
                             const QString &fileName) override
    {
        std::lock_guard g(lock);
        // The lock stays held across both steps, so other threads cannot read the row before it
        // has its file name.
        const qint64 id = addMessage(mailbox, headers, flags, 0, selfAddress);
        messages[id].fileName = fileName;
        return id;
    }
    bool setFileName(qint64 message, const QString &fileName) override
    {
        std::lock_guard g(lock);
        auto it = messages.find(message);
        // The comma assigns only when the row was found, then yields true; an unknown message
        // gives false.
        return it != messages.end() && (it->second.fileName = fileName, true);
    }
    bool moveMessage(qint64 message, qint64 mailbox, const QString &fileName) override
    {
        std::lock_guard g(lock);
        auto it = messages.find(message);
        if (it == messages.end())
            return false;
        // The old mailbox has to be noted before it is overwritten below. Outside a transaction
        // each noteChange posts at once, so a move makes two notifications. The row keeps its id
        // and remoteID.
        noteChange(it->second.mailbox, message, MessagesChange::Removed);
        noteChange(mailbox, message, MessagesChange::Added);
        it->second.mailbox = mailbox;
        it->second.fileName = fileName;
        return true;
    }
    QList<qint64> messagesWithMessageID(const QString &messageID, int limit) override
    {
        std::lock_guard g(lock);
        QList<qint64> ids;
        for (auto &[id, m] : messages)
            if (m.headers.messageID == messageID && ids.size() < limit)
                ids << id;
        return ids;
    }
    // The messages whose token sources were forgotten, in order.
    QList<qint64> forgottenTokenSources;
    void forgetTokenSources(const QList<qint64> &messages) override
    {
        std::lock_guard g(lock);
        forgottenTokenSources += messages;
    }

    // ---- What commands between installations and a sent message read and write
    std::map<QString, QVariant> properties;
    QList<SentRecipient> sentRecipients;
    QVariant property(const QString &key) override
    {
        std::lock_guard g(lock);
        const auto it = properties.find(key);
        return it == properties.end() ? QVariant() : it->second;
    }
    bool setProperty(const QString &key, const QVariant &value) override
    {
        std::lock_guard g(lock);
        properties[key] = value;
        return true;
    }
    bool removeProperty(const QString &key) override
    {
        std::lock_guard g(lock);
        properties.erase(key);
        return true;
    }
    QList<StoredHeaderRow> messagesAfter(qint64 mailbox, qint64 after) override
    {
        std::lock_guard g(lock);
        QList<StoredHeaderRow> rows;
        for (auto &[id, m] : messages)
            if (m.mailbox == mailbox && id > after)
                rows << StoredHeaderRow{id, m.checksum, m.headers.subject, m.headers.messageID, m.headers.dateSent};
        return rows;
    }
    qint64 messageWithChecksum(quint64 checksum, std::optional<qint64> mailbox) override
    {
        std::lock_guard g(lock);
        for (auto &[id, m] : messages)
            if (m.checksum == checksum && (!mailbox || m.mailbox == *mailbox))
                return id;
        // Ids are counted from 1, so 0 can stand for no match. Of several matches the lowest id
        // wins.
        return 0;
    }
    std::optional<StoredDeferment> deferment(qint64 message) override
    {
        std::lock_guard g(lock);
        const auto it = messages.find(message);
        return it == messages.end() ? std::nullopt : std::optional<StoredDeferment>(it->second.deferment);
    }
    // A deferral counts one more; ending one keeps the count (the count given replaces it).
    bool setDeferment(qint64 message, const QDateTime &time, std::optional<qint64> count) override
    {
        std::lock_guard g(lock);
        const auto it = messages.find(message);
        if (it == messages.end())
            return false;
        StoredDeferment &d = it->second.deferment;
        // Setting the same time again is no new deferral. From a count of 1, a new time makes 2,
        // the same time again leaves 2, and an invalid time ends it with 2 kept.
        if (time.isValid() && time != d.time)
            ++d.count;
        d.time = time;
        if (count)
            d.count = *count;
        return true;
    }
    // A deferral is pending while its time is valid; ending one leaves an invalid time.
    std::optional<QList<qint64>> endDueDeferments(int accountID, const QString &deferredURL, const QDateTime &now) override
    {
        std::lock_guard g(lock);
        // Makes the cleared times one unit: if the commit fails they are put back and the caller
        // gets nullopt, not an empty list.
        Transaction transaction(*this);
        QList<qint64> due;
        for (auto &[id, m] : messages) {
            const auto account = mailboxAccount.find(m.mailbox);
            const auto mailbox = mailboxes.find(m.mailbox);
            // A count of 0 marks a message that was never deferred.
            if (m.deferment.count <= 0 || account == mailboxAccount.end() || account->second != accountID)
                continue;
            const bool inDeferred = !deferredURL.isEmpty() && mailbox != mailboxes.end() && mailbox->second.url == deferredURL;
            const bool pending = m.deferment.time.isValid();
            // In the deferred mailbox only a time still ahead is left alone: at 10:00 a message
            // set for 10:00 is due, one for 10:01 is not, and one whose time was already cleared
            // is returned again. Elsewhere a pending time is cleared, even a future one, but the
            // message is not returned. An empty deferredURL puts every message in that second
            // case.
            if (inDeferred ? pending && m.deferment.time > now : !pending)
                continue;
            if (inDeferred)
                due << id;
            m.deferment.time = QDateTime();
        }
        if (!transaction.commit())
            return std::nullopt;
        return due;
    }
    bool recordSentRecipients(const QList<SentRecipient> &recipients) override
    {
        std::lock_guard g(lock);
        sentRecipients += recipients;
        return true;
    }
    // The shared session's.
    qint64 messageAtOrBelow(qint64 id) override
    {
        std::lock_guard g(lock);
        // The first id above the one asked for; its predecessor is the answer. With ids 2 and 5,
        // asking 4 gives 2, 5 gives 5 and 1 gives 0.
        auto it = messages.upper_bound(id);
        return it == messages.begin() ? 0 : std::prev(it)->first;
    }
    bool setOriginalMailbox(qint64 message, qint64 mailbox) override
    {
        std::lock_guard g(lock);
        auto it = messages.find(message);
        return it != messages.end() && (it->second.originalMailbox = mailbox, true);
    }
    QList<StoredMailbox> mailboxTree(const QString &url) override
    {
        std::lock_guard g(lock);
        QList<StoredMailbox> rows;
        for (auto &[id, m] : mailboxes)
            if (m.url == url || m.url.startsWith(url + u'/'))
                rows << m;
        return rows;
    }

    // Test helpers.
    QList<MemoryMessage> messagesIn(const QString &url)
    {
        std::lock_guard g(lock);
        QList<MemoryMessage> rows;
        auto mb = mailboxForURL(url);
        if (!mb)
            return rows;
        for (auto &[id, m] : messages)
            if (m.mailbox == mb->id)
                rows << m;
        return rows;
    }
    int mailboxCount()
    {
        std::lock_guard g(lock);
        return int(mailboxes.size());
    }

private:
    // What a rollback undoes. A container added to the store needs a place here, in begin() and in
    // restore() to be undone too; nextID, flagsMerged and forgottenTokenSources have none and keep
    // their values.
    struct Saved {
        std::map<qint64, StoredMailbox> mailboxes;
        std::map<qint64, int> mailboxAccount;
        std::map<qint64, MemoryMessage> messages;
        std::map<QString, QVariant> properties;
        QList<SentRecipient> sentRecipients;
    };
    void restore()
    {
        mailboxes = m_saved.mailboxes;
        mailboxAccount = m_saved.mailboxAccount;
        messages = m_saved.messages;
        properties = m_saved.properties;
        sentRecipients = m_saved.sentRecipients;
        // Notes of undone rows must not reach the next announcement.
        m_changed.clear();
    }
    // As the store does: what a commit did, per mailbox, announced on the main thread.
    void noteChange(qint64 mailbox, qint64 row, MessagesChange::Kind kind)
    {
        MessagesChange &change = m_changed[mailbox];
        change.mailbox = mailbox;
        change.note(row, kind);
        // No commit will follow outside a transaction, so the change is posted right away.
        if (m_depth == 0)
            announce();
    }
    void announce()
    {
        // Takes the notes out before posting, so m_changed is already empty for whatever is noted
        // next. Callers hold the lock: another thread reacting to the notification waits for it
        // before reading the rows.
        for (const auto &[mailbox, change] : std::exchange(m_changed, {}))
            if (!change.isEmpty())
                NotificationCenter::defaultCenter().postOnMainThread(QLatin1String(kMessagesChangedNotification), nullptr,
                                                                     change.toUserInfo());
    }
    int m_depth = 0;
    // Set by an inner rollback or a failing failCommit; the outermost commit or rollback clears
    // it.
    bool m_doomed = false;
    Saved m_saved;
    std::map<qint64, MessagesChange> m_changed;
};

} // namespace tbv::sessions::testing
