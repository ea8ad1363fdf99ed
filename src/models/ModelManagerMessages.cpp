// The model manager's commands on selected messages: marks, sender lists, colours, deferral, and the
// requests to the pipeline's junk filter (queue 0), message analyser (3) and auto-filer (4).
#include "models/ModelManager.h"

#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "core/SessionCommands.h"
#include "database/MailQueueService.h"
#include "database/SQLDatabase.h"
#include "database/Transaction.h"
#include "models/SharedSessionLink.h"
#include "platform/Localized.h"

#include <QSet>

namespace tbv {

namespace {

enum : int { kJunkQueue = 0, kAnalyserQueue = 3, kAutofileQueue = 4 };


QString actionKey() { return QStringLiteral("action"); }

void queueEach(const QList<TBVMessagePtr> &messages, int queue, const QVariantMap &parameters, bool ahead = false)
{
    const auto manager = MailQueueService::defaultMailManager();
    if (!manager)
        return;
    for (const TBVMessagePtr &m : messages)
        if (m)
            manager->addMessage(m->uid(), queue, parameters, ahead);
}

void queueOne(int queue, const QVariantMap &parameters)
{
    if (const auto manager = MailQueueService::defaultMailManager())
        manager->addMessage(0, queue, parameters, false);
}

template <typename Fn> void forEachRow(const QList<TBVMessagePtr> &messages, Fn fn)
{
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return;
    for (const TBVMessagePtr &m : messages)
        if (const tbv::Ref<SQLMessage> row = m ? m->sqlMessage() : nullptr)
            fn(row.get(), db);
    closeDB(db, false);
}

} // namespace

void ModelManager::whitelistSender(const QList<TBVMessagePtr> &messages, bool whitelist)
{
    forEachRow(messages, [whitelist](SQLMessage *row, SQLDatabase *db) { row->whitelistAllRecipientsWithSenderAddress(whitelist, db); });
}

ModelManager::SenderLists ModelManager::senderLists(const TBVMessagePtr &message)
{
    SenderLists lists;
    forEachRow({message}, [&lists](SQLMessage *row, SQLDatabase *db) {
        row->refreshSenderWhiteBlacklistFlagsFromDb(db);
        lists = {row->isSenderWhitelisted(), row->isSenderBlacklisted()};
    });
    return lists;
}

QString ModelManager::addSenderToContacts(const TBVMessagePtr &message)
{
    const tbv::Ref<SQLMessage> row = message ? message->sqlMessage() : nullptr;
    if (!row)
        return L("addSenderNoMessageText", "The message is no longer available.");
    return row->addSenderToAddressBook(true);
}

void ModelManager::blacklistSender(const QList<TBVMessagePtr> &messages, bool blacklist)
{
    forEachRow(messages, [blacklist](SQLMessage *row, SQLDatabase *db) { row->blacklistAllRecipientsWithSenderAddress(blacklist, db); });
}

void ModelManager::markItemsAsReadUnread(const QList<TBVMessagePtr> &messages)
{
    bool anyUnread = false;
    for (const TBVMessagePtr &m : messages)
        anyUnread = anyUnread || (m && m->unseen());
    TBVMessage::markMessages(messages, anyUnread, false);
}

void ModelManager::markItemsAsJunkNotJunk(const QList<TBVMessagePtr> &messages)
{
    bool anyJunk = false;
    for (const TBVMessagePtr &m : messages)
        anyJunk = anyJunk || (m && m->junk());
    const bool junk = !anyJunk;
    const auto manager = MailQueueService::defaultMailManager();
    if (!manager)
        return;
    NodeList containers;
    for (const TBVMessagePtr &m : messages) {
        if (!m)
            continue;
        const quint64 previous = m->flags();
        m->setJunk(junk);
        for (const NodePtr &c : tbvContainersForSQLMailbox(m->message().mailboxUid))
            if (!containers.contains(c))
                containers << c;
        manager->addMessage(m->uid(), kJunkQueue,
                            {{actionKey(), junk ? QStringLiteral("markAsJunk") : QStringLiteral("markAsNotJunk")},
                             {QStringLiteral("previousFlags"), qulonglong(previous)}});
    }
    removeCachedItemsForTBVContainers(containers);
    QVariantList list;
    for (const TBVMessagePtr &m : messages)
        list << QVariant::fromValue(NodePtr(m));
    post(kModelManagerDidChangeMessagesJunkStatus, {{QString::fromLatin1(kJunkStatusMessagesKey), list}});
}

void ModelManager::runJunkMailFilterOnItems(const QList<TBVMessagePtr> &messages)
{
    queueEach(messages, kJunkQueue, {{actionKey(), QStringLiteral("scanAndClassify")}});
}

void ModelManager::autofileLearnItems(const QList<TBVMessagePtr> &messages, int mailbox)
{
    queueEach(messages, kAutofileQueue, {{actionKey(), QStringLiteral("learn")}, {QStringLiteral("mailbox"), qint64(mailbox)}});
}

void ModelManager::autofileRelearnItems(const QList<TBVMessagePtr> &messages, int mailbox, int oldMailbox)
{
    queueEach(messages, kAutofileQueue,
              {{actionKey(), QStringLiteral("relearn")},
               {QStringLiteral("mailbox"), qint64(mailbox)},
               {QStringLiteral("oldmailbox"), qint64(oldMailbox)}});
}

void ModelManager::autofileUnlearnItems(const QList<TBVMessagePtr> &messages, int mailbox)
{
    queueEach(messages, kAutofileQueue, {{actionKey(), QStringLiteral("unlearn")}, {QStringLiteral("mailbox"), qint64(mailbox)}});
}

void ModelManager::autofileClassifyItems(const QList<TBVMessagePtr> &messages, int maxClassifications,
                                         float classificationThreshold)
{
    queueEach(messages, kAutofileQueue,
              {{actionKey(), QStringLiteral("classify")},
               {QStringLiteral("maxClassifications"), maxClassifications},
               {QStringLiteral("classificationThreshold"), classificationThreshold}},
              true);
}

void ModelManager::autofileAddMailbox(int mailbox)
{
    queueOne(kAutofileQueue, {{actionKey(), QStringLiteral("addmailbox")}, {QStringLiteral("mailbox"), qint64(mailbox)}});
}

void ModelManager::autofileRemoveMailbox(int mailbox)
{
    queueOne(kAutofileQueue, {{actionKey(), QStringLiteral("removemailbox")}, {QStringLiteral("mailbox"), qint64(mailbox)}});
}

void ModelManager::autofileRemoveAccount(int account)
{
    queueOne(kAutofileQueue, {{actionKey(), QStringLiteral("removeAccount")}, {QStringLiteral("account"), qint64(account)}});
}

void ModelManager::autoreplyGetCandidates(const TBVMessagePtr &message, int maxCandidates)
{
    const auto manager = MailQueueService::defaultMailManager();
    if (!message || maxCandidates <= 0 || !manager)
        return;
    manager->removeMessagesWithAction(QStringLiteral("getAutoreplyCandidates"), kAnalyserQueue);
    manager->addMessage(message->uid(), kAnalyserQueue,
                        {{actionKey(), QStringLiteral("getAutoreplyCandidates")},
                         {QStringLiteral("maxCandidates"), maxCandidates}},
                        true);
}

bool ModelManager::deferItems(const QList<TBVMessagePtr> &messages, int seconds)
{
    if (messages.isEmpty())
        return false;
    QVariantList rows;
    for (const TBVMessagePtr &m : messages)
        if (m && m->uid() > 0)
            rows << m->uid();
    return SharedSessionLink::pushCommand(kCommandDeferMessages, {{kKeyDeferMessages, rows}, {kKeySeconds, seconds}}, kPriorityDefault);
}

bool ModelManager::deferItems(const QList<tbv::Ref<SQLMessage>> &rows, int seconds)
{
    QList<TBVMessagePtr> messages;
    for (const auto &row : rows)
        if (row)
            messages << TBVMessage::tbvMessageWithSQLMessage(row);
    return deferItems(messages, seconds);
}

void ModelManager::setColor(const QString &color, const QList<TBVMessagePtr> &messages, bool background)
{
    // The store announces the changed rows at the commit.
    if (SQLDatabase *db = openDB(MessagesDB)) {
        Transaction transaction(db);
        for (const TBVMessagePtr &m : messages) {
            const tbv::Ref<SQLMessage> row = m ? m->sqlMessage() : nullptr;
            if (!row)
                continue;
            if (background)
                row->setBackgroundColor(color, db);
            else
                row->setForegroundColor(color, db);
        }
        if (!transaction.commit())
            TBVLog("Message colours: the change was rolled back");
        closeDB(db, false);
    }
}

} // namespace tbv
