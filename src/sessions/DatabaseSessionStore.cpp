/*
 * Maps the sessions' view of mailboxes and messages to the record classes over one messages.db
 * connection. open sets m_db, which the methods that read or change messages.db hand on, so it has
 * to succeed first. Most changes load a row by its id, update the record and save it; a row that
 * is gone is reported by the return value. New messages go through m_writer, which serves one
 * mailbox and one account address and is dropped at commit, rollback, removal of a message and
 * addMessageForFile.
 */
#include "sessions/DatabaseSessionStore.h"

#include "database/MailQueueService.h"
#include "database/RecipientStore.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/SQLProperty.h"
#include "database/SQLToken.h"

#include <cstring>

namespace tbv::sessions {

namespace {

StoredMailbox stored(const SQLMailbox &m)
{
    StoredMailbox s;
    s.id = m.uid();
    s.url = m.url().toString();
    s.flags = m.flags();
    s.validity = m.validity();
    s.lastUID = quint64(m.lastUID());
    s.modSeq = m.modSeq();
    return s;
}

} // namespace

bool DatabaseSessionStore::open()
{
    // The connection is opened by the first call and kept; later calls return true without opening
    // another.
    if (!m_db)
        m_db = openDB(MessagesDB);
    return m_db != nullptr;
}

void DatabaseSessionStore::begin()
{
    if (m_db)
        m_db->Begin(true);
}

bool DatabaseSessionStore::commit()
{
    // The batch ends here whether or not the commit succeeds; the next addMessage builds a new
    // writer.
    m_writer.reset();
    return m_db && m_db->Commit();
}

void DatabaseSessionStore::rollback()
{
    // Address rows the writer remembers may have been added in this transaction and vanish with
    // it, so a later batch must not use them again.
    m_writer.reset();
    if (m_db)
        m_db->Rollback();
}

QList<StoredMailbox> DatabaseSessionStore::mailboxesForAccount(int accountID)
{
    QList<StoredMailbox> rows;
    for (const auto &m : SQLMailbox::getMailboxesForAccount(accountID, m_db))
        rows << stored(*m.get());
    return rows;
}

std::optional<StoredMailbox> DatabaseSessionStore::mailboxForURL(const QString &url)
{
    tbv::Ref<SQLMailbox> m = SQLMailbox::getMailboxForURL(tbv::UrlString(url), m_db);
    if (!m.get())
        return std::nullopt;
    return stored(*m.get());
}

std::optional<StoredMailbox> DatabaseSessionStore::mailbox(qint64 id)
{
    tbv::Ref<SQLMailbox> m = SQLMailbox::getObjectWithUID(id, m_db);
    if (!m.get())
        return std::nullopt;
    return stored(*m.get());
}

qint64 DatabaseSessionStore::createMailbox(const QString &url, int accountID, quint32 flags)
{
    tbv::Ref<SQLMailbox> m = SQLMailbox::createMailbox(tbv::UrlString(url), accountID, flags, m_db);
    // Row ids start above 0 for the callers: 0 says that no mailbox was made.
    return m.get() ? m->uid() : 0;
}

bool DatabaseSessionStore::saveMailbox(const StoredMailbox &row)
{
    // The row is found by row.id, so the URL can change in the same save, as it does for a renamed
    // mailbox. False means that the row is gone or that the save failed.
    tbv::Ref<SQLMailbox> m = SQLMailbox::getObjectWithUID(row.id, m_db);
    if (!m.get())
        return false;
    m->updateURL(tbv::UrlString(row.url), m_db);
    m->updateFlags(row.flags, m_db);
    m->updateValidity(row.validity, m_db);
    m->updateLastUID(qint64(row.lastUID), m_db);
    m->updateModSeq(row.modSeq, m_db);
    return m->saveToDB(m_db) >= 0;
}

bool DatabaseSessionStore::removeMailbox(qint64 id)
{
    tbv::Ref<SQLMailbox> m = SQLMailbox::getObjectWithUID(id, m_db);
    return m.get() && m->removeFromDB(m_db);
}

QList<StoredMessage> DatabaseSessionStore::messagesForMailbox(qint64 mailbox, bool onlyWithoutRemoteID)
{
    QList<StoredMessage> rows;
    const QByteArray data = SQLMessage::getDBUIDsAndMoreForMailbox(mailbox, onlyWithoutRemoteID, m_db);
    // The data is a run of packed 20-byte records: row id at byte 0, checksum at 8, remote ID at
    // 16. The second record starts at byte 20, which is not aligned for a qint64, hence memcpy
    // instead of a cast. An incomplete record at the end is left out: 45 bytes give two records.
    constexpr int recordSize = sizeof(qint64) * 2 + sizeof(qint32);
    for (int at = 0; at + recordSize <= data.size(); at += recordSize) {
        qint64 rowid, checksum;
        qint32 remote;
        memcpy(&rowid, data.constData() + at, sizeof rowid);
        memcpy(&checksum, data.constData() + at + 8, sizeof checksum);
        memcpy(&remote, data.constData() + at + 16, sizeof remote);
        // A row id of 0 ends the list even when more bytes follow.
        if (rowid == 0)
            break;
        // The records hold no flags, so the last value is a plain 0 and says nothing about the
        // message. Use message() or messageFilesForMailbox() where flags, size, queue or file name
        // matter.
        rows << StoredMessage{rowid, quint32(remote), quint64(checksum), 0};
    }
    return rows;
}

int DatabaseSessionStore::countWithoutRemoteID(qint64 mailbox)
{
    return rowCounts(mailbox).withoutRemoteID;
}

StoredRowCounts DatabaseSessionStore::rowCounts(qint64 mailbox)
{
    const auto [with, without] = SQLMessage::getRemoteIDCountsForMailbox(mailbox, m_db);
    return {with, without};
}

quint64 DatabaseSessionStore::validityChecksumForHeaders(const MessageHeaders &headers)
{
    return MessageRowWriter::validityChecksum(headers);
}

void DatabaseSessionStore::parseAddresses(MessageHeaders &headers) const
{
    headers.addresses = MessageRowWriter::parseAddresses(headers);
}

qint64 DatabaseSessionStore::addMessage(qint64 mailbox, const MessageHeaders &headers, qint64 flags, int queue,
                                        const QString &selfAddress)
{
    // The writer is kept while mailbox and account address stay the same, so a run of messages for
    // one mailbox shares what it remembers. A change of either replaces the writer, since both
    // were fixed when it was built.
    if (!m_writer || m_writerMailbox != mailbox || m_writerSelfAddress != selfAddress) {
        m_writer.emplace(m_db, mailbox, selfAddress);
        m_writerMailbox = mailbox;
        m_writerSelfAddress = selfAddress;
    }
    return m_writer->add(headers, quint64(flags), MailQueueService::queueID(queue));
}

bool DatabaseSessionStore::setRemoteID(qint64 id, quint32 remoteID)
{
    // A negative result is a failure and 0 or more passes. The chain stops at the first failure,
    // so nothing is saved after an update that did not work.
    tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(id, m_db);
    return m.get() && m->updateRemoteID(remoteID, m_db) >= 0 && m->saveToDB(m_db) >= 0;
}

bool DatabaseSessionStore::removeMessage(qint64 id)
{
    // Its triggers may delete address rows the writer remembers.
    m_writer.reset();
    tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(id, m_db);
    return m.get() && m->removeFromDB(m_db);
}

void DatabaseSessionStore::mergeServerFlags(qint64 mailbox, const QList<ServerFlags> &changes, qint64 mask)
{
    if (changes.isEmpty())
        return;
    // Bits in the mask come from the server, the others stay as stored. With mask 3, server flags
    // 1 and stored flags 6, the result is 1 | 4 = 5: bit 1 is set, bit 2 is cleared and bit 4,
    // outside the mask, survives.
    const auto merge = [mask](qint64 flags, quint64 stored) { return quint64(flags & mask) | (stored & ~quint64(mask)); };
    // A few changes (the server's answer to our own flag change, say) are looked up one by one: a
    // read of a whole large mailbox for each would keep this session from the user's fetches.
    if (changes.size() <= kFewFlagChanges) {
        for (const ServerFlags &change : changes) {
            // The server knows a message by its remote ID, which is looked up together with the
            // mailbox. A change for a message without a row here is passed over.
            tbv::Ref<SQLMessage> m = SQLMessage::getMessageWithRemoteID(change.remoteID, mailbox, m_db);
            if (!m.get())
                continue;
            const quint64 merged = merge(change.flags, m->flags());
            // Only a real difference is written, so the server repeating known flags costs a
            // look-up and no save.
            if (merged != m->flags() && m->updateFlags(merged, m_db) >= 0)
                m->saveToDB(m_db);
        }
        return;
    }
    // One read of the mailbox instead of one look-up per message: an unchanged mailbox of thousands
    // of messages is checked without a record being loaded or written.
    const QHash<quint32, SQLMessage::RemoteRow> rows = SQLMessage::getRowsByRemoteIDForMailbox(mailbox, m_db);
    for (const ServerFlags &change : changes) {
        const auto row = rows.constFind(change.remoteID);
        // The flags from the one read decide whether the record has to be loaded at all.
        if (row == rows.constEnd() || merge(change.flags, row->flags) == row->flags)
            continue;
        tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(row->uid, m_db);
        if (!m.get())
            continue;
        // The merge is worked out again from the loaded record, because the save must start from
        // the flags that record holds and not from the earlier read.
        const quint64 merged = merge(change.flags, m->flags());
        if (merged != m->flags() && m->updateFlags(merged, m_db) >= 0)
            m->saveToDB(m_db);
    }
}

std::optional<StoredMessage> DatabaseSessionStore::message(qint64 id, qint64 *mailbox)
{
    tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(id, m_db);
    if (!m.get())
        return std::nullopt;
    // The caller's mailbox is written only when the row exists; otherwise it keeps the value it
    // had.
    if (mailbox)
        *mailbox = m->mailbox();
    return StoredMessage{id, m->remoteID(), m->validityChecksum(), qint64(m->flags()), m->size(), m->queue(), m->fileName()};
}

bool DatabaseSessionStore::setFlags(qint64 id, qint64 flags)
{
    tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(id, m_db);
    return m.get() && m->updateFlags(quint64(flags), m_db) >= 0 && m->saveToDB(m_db) >= 0;
}

QList<StoredMessage> DatabaseSessionStore::messageFilesForMailbox(qint64 mailbox)
{
    QList<StoredMessage> rows;
    // This loads a full record for each message, unlike messagesForMailbox, and so can give flags,
    // size, queue and file name.
    for (const tbv::Ref<SQLMessage> &m : SQLMessage::getMessagesForMailbox(mailbox, m_db))
        rows << StoredMessage{m->uid(), m->remoteID(), m->validityChecksum(), qint64(m->flags()), m->size(), m->queue(), m->fileName()};
    return rows;
}

qint64 DatabaseSessionStore::addMessageForFile(qint64 mailbox, const MessageHeaders &headers, qint64 flags,
                                               const QString &selfAddress, const QString &fileName)
{
    m_writer.reset(); // its remembered address rows may change
    tbv::Ref<SQLMessage> m = SQLMessage::initMessage(headers, mailbox, selfAddress, fileName, nullptr);
    if (!m.get())
        return 0;
    // The flags are set on the record before its first save, so the row never exists without them.
    // The new row id is returned, or 0 when the record could not be made or saved.
    m->setFlags(quint64(flags));
    return m->saveToDB(m_db) > 0 ? m->uid() : 0;
}

bool DatabaseSessionStore::setFileName(qint64 id, const QString &fileName)
{
    tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(id, m_db);
    return m.get() && m->updateFileName(fileName, m_db) >= 0 && m->saveToDB(m_db) >= 0;
}

bool DatabaseSessionStore::moveMessage(qint64 id, qint64 mailbox, const QString &fileName)
{
    tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(id, m_db);
    // Mailbox and file name are both changed before the single save, so a row is not stored with
    // the new mailbox and the old name. If either update fails, the save is not reached.
    return m.get() && m->updateMailbox(mailbox, m_db) >= 0 && m->updateFileName(fileName, m_db) >= 0
           && m->saveToDB(m_db) >= 0;
}

QList<qint64> DatabaseSessionStore::messagesWithMessageID(const QString &messageID, int limit)
{
    QList<qint64> ids;
    // The message ID is bound to the placeholder instead of being put into the query text, so
    // quotes in it need no escaping.
    for (const tbv::Ref<SQLMessage> &m :
         SQLMessage::getMessagesMatchingQueryString(QStringLiteral("messages.message_id = ?"), {messageID}, QString(), limit, m_db))
        ids << m->uid();
    return ids;
}

std::optional<quint32> DatabaseSessionStore::creationStamp()
{
    tbv::Ref<SQLProperty> p = SQLProperty::getPropertyForKey(QStringLiteral("creation"), m_db);
    if (!p.get() || !p->value().isValid())
        return std::nullopt;
    // Only the low 32 bits are kept, which is the four-byte width that
    // IMAPSession::checkCacheValidity writes to its stamp file.
    return quint32(p->value().toLongLong());
}

void DatabaseSessionStore::forgetTokenSources(const QList<qint64> &messages)
{
    if (messages.isEmpty())
        return;
    // The token sources are in another database, opened for this call and closed after it. They
    // are not part of a transaction running on m_db, so rollback does not bring them back.
    if (SQLDatabase *tokens = openDB(TokensDB)) {
        SQLToken::removeSourcesForMessages(messages, tokens);
        closeDB(tokens, false);
    }
}

// ---- What commands between installations and a sent message read and write

QVariant DatabaseSessionStore::property(const QString &key)
{
    const tbv::Ref<SQLProperty> p = SQLProperty::getPropertyForKey(key, m_db);
    return p ? p->value() : QVariant();
}

bool DatabaseSessionStore::setProperty(const QString &key, const QVariant &value)
{
    return SQLProperty::setPropertyForKey(key, value, m_db);
}

bool DatabaseSessionStore::removeProperty(const QString &key)
{
    // A delete that reports failure still counts as success when the key is not there afterwards,
    // so removing a missing key gives true.
    return SQLProperty::deletePropertyForKey(key, m_db) || !SQLProperty::getPropertyForKey(key, m_db);
}

QList<StoredHeaderRow> DatabaseSessionStore::messagesAfter(qint64 mailbox, qint64 after)
{
    QList<StoredHeaderRow> rows;
    // The lower bound is exclusive: with after = 120 the first possible row is 121. A caller can
    // pass the last id it handled and go on from there without seeing that message again.
    for (const tbv::Ref<SQLMessage> &m : SQLMessage::getMessagesMatchingQueryString(
             QStringLiteral("messages.ROWID > ? and messages.mailbox_id = ?"), {after, mailbox},
             QStringLiteral("messages.ROWID"), 0, m_db))
        rows << StoredHeaderRow{m->uid(), m->validityChecksum(), m->fullSubject(), m->messageID(), m->dateSent()};
    return rows;
}

qint64 DatabaseSessionStore::messageWithChecksum(quint64 checksum, std::optional<qint64> mailbox)
{
    // With a mailbox the checksum must match inside it; without one the checksum alone decides. 0
    // means no match.
    const tbv::Ref<SQLMessage> m = mailbox ? SQLMessage::getMessageForMailbox(*mailbox, checksum, m_db)
                                           : SQLMessage::getMessageWithValidityChecksum(checksum, m_db);
    return m ? m->uid() : 0;
}

std::optional<StoredDeferment> DatabaseSessionStore::deferment(qint64 id)
{
    const tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(id, m_db);
    if (!m)
        return std::nullopt;
    return StoredDeferment{m->defermentTime(), m->defermentCount()};
}

bool DatabaseSessionStore::setDeferment(qint64 id, const QDateTime &time, std::optional<qint64> count)
{
    const tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(id, m_db);
    if (!m)
        return false;
    // An invalid time means that the deferment is to be cleared. The count is written after this
    // step, so a count given together with an invalid time is still stored; without a count, this
    // method makes no count update of its own.
    const int changed = time.isValid() ? m->updateDefermentTime(time, m_db) : m->clearDeferment(m_db);
    if (changed < 0 || (count && m->updateDefermentCount(*count, m_db) < 0))
        return false;
    return m->saveToDB(m_db) >= 0;
}

std::optional<QList<qint64>> DatabaseSessionStore::endDueDeferments(int accountID, const QString &deferredURL,
                                                                   const QDateTime &now)
{
    // Two groups come back: the due messages, whose ids the caller gets, and the strayed ones,
    // which only lose their deferment. With three due and two strayed, five rows are cleared and
    // three ids returned.
    const SQLMessage::EndedDeferments ended = SQLMessage::endedDeferments(accountID, deferredURL, now, m_db);
    QList<qint64> due;
    for (const tbv::Ref<SQLMessage> &m : ended.due)
        due << m->uid();
    // With nothing to clear, no transaction is started. The empty list says that nothing was due,
    // while nullopt below says that the changes could not be stored.
    if (ended.due.isEmpty() && ended.strayed.isEmpty())
        return due;
    Transaction transaction(*this);
    for (const tbv::Ref<SQLMessage> &m : ended.due + ended.strayed)
        if (m->clearDeferment(m_db) < 0 || m->saveToDB(m_db) < 0)
            return std::nullopt;
    if (!transaction.commit())
        return std::nullopt;
    return due;
}

bool DatabaseSessionStore::recordSentRecipients(const QList<SentRecipient> &recipients)
{
    bool ok = true;
    // The save stands before "&& ok" so that it runs for each recipient, even after an earlier one
    // failed. With the operands the other way round, the first failure would skip the rest.
    for (const SentRecipient &r : recipients)
        ok = RecipientStore::saveToDB(MessageRecipient(r.address, r.name, r.type, kAddressSentTo), m_db, 0) != 0 && ok;
    return ok;
}

// --- the shared session's ---

qint64 DatabaseSessionStore::messageAtOrBelow(qint64 id)
{
    return SQLMessage::firstValidMessageIDFromID(id, nullptr, false, m_db);
}

bool DatabaseSessionStore::setOriginalMailbox(qint64 id, qint64 mailbox)
{
    tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(id, m_db);
    return m.get() && m->updateOriginalMailbox(mailbox, m_db) >= 0 && m->saveToDB(m_db) >= 0;
}

QList<StoredMailbox> DatabaseSessionStore::mailboxTree(const QString &url)
{
    QList<StoredMailbox> rows;
    for (const tbv::Ref<SQLMailbox> &m : SQLMailbox::getAllMailboxesForDb(m_db)) {
        const QString u = m->url().toString();
        // The added slash keeps the match to whole path parts: for a URL ending in "Work",
        // "Work/2024" belongs to the tree and "Workshop" does not.
        if (u == url || u.startsWith(url + u'/'))
            rows << stored(*m.get());
    }
    return rows;
}

PipelineQueueFunction DatabaseSessionStore::registeredPipeline()
{
    return [](qint64 uid, int queue, const QVariantMap &parameters) {
        // A renamed mailbox's corpus is re-pointed before the learning already queued behind it.
        const bool ahead = parameters.value(QStringLiteral("action")).toString() == QLatin1String("changemailbox");
        // While there is no service, the item is dropped without a notice to the caller. The
        // shared pointer keeps the service alive during the call.
        if (std::shared_ptr<MailQueueService> manager = MailQueueService::defaultMailManager())
            manager->addMessage(uid, queue, parameters, ahead);
    };
}

} // namespace tbv::sessions
