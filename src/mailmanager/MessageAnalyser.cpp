#include "mailmanager/MessageAnalyser.h"

#include "bayesian/Tokenizer.h"
#include "content/MessageCache.h"
#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "core/StringAdditions.h"
#include "core/Task.h"
#include "database/RecipientStore.h"
#include "database/SQLDatabase.h"
#include "database/SQLToken.h"
#include "database/Transaction.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QElapsedTimer>

#include <algorithm>
#include <limits>
#include <thread>

namespace tbv {

namespace {
const QString kSettingsKey = QStringLiteral("brain");
}

QString MessageAnalyser::taskLabel() const
{
    return L("brainanalyzerLabel", "Message Analyzer");
}

void MessageAnalyser::start(StageContext &context)
{
    m_tokens = openDB(TokensDB);
    UserDefaults &defaults = UserDefaults::standard();
    if (!defaults.contains(kSettingsKey))
        defaults.setObject(kSettingsKey, QVariantMap{{QStringLiteral("enable"), true}});
    reloadSettings(context);
    m_start = context.manager->now();
}

void MessageAnalyser::reloadSettings(StageContext &)
{
    m_enabled = UserDefaults::toBool(UserDefaults::standard().dictionary(kSettingsKey).value(QStringLiteral("enable")));
}

QList<QPair<QString, int>> MessageAnalyser::collectWords(const QByteArray &text)
{
    QList<QPair<QString, int>> words;
    QHash<QString, int> at;
    QByteArray buffer = text; // the tokenizer cuts its buffer in place
    buffer.detach();
    HumanLanguageTokenizer tokenizer(buffer.data(), 3);
    while (const char *token = tokenizer.getNextToken()) {
        const QString word = noDiacritic(QString::fromUtf8(token)).toLower();
        for (const QString &piece : word.split(u' ', Qt::SkipEmptyParts)) {
            if (piece.size() < 3)
                continue;
            const auto found = at.constFind(piece);
            if (found != at.constEnd()) {
                ++words[*found].second;
            } else if (words.size() < kMaxWords) {
                at.insert(piece, int(words.size()));
                words.append({piece, 1});
            }
        }
    }
    return words;
}

void MessageAnalyser::getAutoReplyCandidates(MailManager *manager, SQLMessage *message, int maxCount, SQLDatabase *db)
{
    if (!message || maxCount <= 0 || !db)
        return;
    // An empty answer is posted too: the toolbox then says there is no suggestion instead of waiting.
    const std::optional<QList<qint64>> candidates = SQLMessage::getReplysToMessagesSimilarToMessage(message, maxCount, db);
    if (!candidates)
        return;
    QVariantList uids;
    QVariantList subjects;
    for (qint64 uid : *candidates) {
        uids << uid;
        const tbv::Ref<SQLMessage> candidate = SQLMessage::getObjectWithUID(uid, db);
        subjects << (candidate ? candidate->subject() : QString());
    }
    NotificationCenter::defaultCenter().postOnMainThread(
        QString::fromLatin1(kAutoReplyToMessageNotification), manager,
        {{QString::fromLatin1(kAutoRepliedMessageKey), message->uid()},
         {QString::fromLatin1(kReplyCandidatesKey), uids},
         {QString::fromLatin1(kReplyCandidateSubjectsKey), subjects}});
}

PipelineStage::Outcome MessageAnalyser::process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox,
                                                StageContext &context)
{
    if (!m_enabled || !message || !mailbox || !m_tokens)
        return Outcome::HandOver;
    QString action = item.value(MailQueueKey::action).toString().toLower();
    if (action.isEmpty() || action == QLatin1String("markasnotjunk"))
        action = QStringLiteral("brainscan");
    if (action != QLatin1String("brainscan"))
        commitWords(); // the others commit on their own
    if (action == QLatin1String("markasjunk")) {
        Transaction transaction(m_tokens);
        SQLToken::removeSourcesForMessage(message->uid(), m_tokens);
        // A junk message's words left in the corpus only lower its quality; the next scan tries again.
        if (!transaction.commit())
            TBVLog("BrainAnalyzer: the words of junk message %lld were not removed", (long long)message->uid());
        return Outcome::HandOver;
    }
    if (action == QLatin1String("getautoreplycandidates")) {
        getAutoReplyCandidates(context.manager, message, item.value(MailQueueKey::maxCandidates, 3).toInt(), context.db);
        return Outcome::Drop;
    }
    if (action != QLatin1String("brainscan"))
        return Outcome::HandOver;
    if ((message->flags() & kMessageJunk) || SQLToken::hasTokenForMessage(message->uid(), m_tokens))
        return Outcome::HandOver;
    context.task->setStatus(L("scanningLabel", "scanning message"));
    Outcome outcome;
    const std::optional<QByteArray> text =
        context.manager->messageText(item, message, mailbox, context, EmitFormatBrainText, false, &outcome);
    if (!text)
        return outcome;
    TBVLog("BrainAnalyzer checking message [%lld] \"%s\"", (long long)message->uid(),
           message->fullSubject().toUtf8().constData());
    const QList<QPair<QString, int>> words = collectWords(*text);
    if (!words.isEmpty()) {
        wordsTransaction();
        SQLToken::addTokens(words, message->uid(), m_tokens);
        if (++m_wordsMessages >= kWordsPerCommit || m_wordsOpen.elapsed() >= kWordsCommitMs)
            commitWords();
    }
    showProgress(context);
    return Outcome::HandOver;
}

Transaction &MessageAnalyser::wordsTransaction()
{
    if (!m_words) {
        m_words.emplace(m_tokens);
        m_wordsMessages = 0;
        m_wordsOpen.start();
    }
    return *m_words;
}

void MessageAnalyser::commitWords()
{
    if (!m_words)
        return;
    // Without their words the messages are scanned again when they next pass.
    if (!m_words->commit())
        TBVLog("BrainAnalyzer: the words of %d messages were not stored", m_wordsMessages);
    m_words.reset();
}

void MessageAnalyser::beforeFlush(StageContext &)
{
    commitWords();
}

void MessageAnalyser::showProgress(StageContext &context)
{
    // "N of M" beside the status; the task tells the windows at most once a second however fast
    // the scan goes, and a count the total has not caught up with yet is held at the total.
    const QVariantMap statistics = context.manager->statistics();
    const float total = statistics.value(QStringLiteral("messageCount")).toFloat();
    const float done = statistics.value(QStringLiteral("tokenizedCount")).toFloat();
    if (total <= 0)
        return;
    context.task->setMaxValue(total);
    context.task->setValue(std::clamp(done, 1.0f, total));
}

int MessageAnalyser::removeOrphans(SQLDatabase *tokens, const std::function<bool()> &stop)
{
    if (!tokens)
        return 0;
    {
        // The file name is a value, never part of the statement text.
        auto attach = tokens->Statement("attach ? as msg");
        if (!attach || !attach->Bind(0, getDBFile(MessagesDB)) || !attach->Execute())
            return 0;
    }
    const QList<qint64> ids = findOrphans(tokens);
    tokens->DirectStatement("detach msg");

    int removed = 0, committed = 0;
    QElapsedTimer open;
    Transaction transaction(tokens);
    open.start();
    for (qint64 id : ids) {
        if (stop && stop()) {
            // Yield to new work; the cursor goes back so the rest is found again.
            m_orphanCursor = id - 1;
            m_orphanPassComplete = false;
            break;
        }
        SQLToken::removeSourcesForMessage(id, tokens);
        ++removed;
        if (open.elapsed() > 2000) {
            if (!transaction.commitAndContinue())
                return orphansNotRemoved(ids, committed);
            committed = removed;
            open.restart();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!transaction.commit())
        return orphansNotRemoved(ids, committed);
    return removed;
}

QList<qint64> MessageAnalyser::findOrphans(SQLDatabase *tokens)
{
    QList<qint64> rows;
    if (auto select = tokens->Statement("select ROWID from msg.messages where ROWID > ? order by ROWID limit ?")) {
        select->Bind(0, (long long)m_orphanCursor);
        select->Bind(1, kOrphanWindow);
        while (select->NextRow())
            rows << select->ValueInt64(0);
    } else {
        return {};
    }
    // Past the last message every id with records is an orphan.
    const bool reachedEnd = rows.size() < kOrphanWindow;
    if (reachedEnd)
        rows << std::numeric_limits<qint64>::max();
    auto gap = tokens->Statement("select distinct message_id from sources where message_id > ? and message_id < ? "
                                 "order by message_id limit ?");
    if (!gap)
        return {};
    QList<qint64> ids;
    qint64 from = m_orphanCursor;
    for (qint64 to : rows) {
        if (to > from + 1) {
            gap->Reset();
            gap->Bind(0, (long long)from);
            gap->Bind(1, (long long)to);
            gap->Bind(2, kOrphanBatch - int(ids.size()));
            while (gap->NextRow())
                ids << gap->ValueInt64(0);
            if (ids.size() >= kOrphanBatch) {
                // The gap may hold more: the next step goes on after the last one found.
                m_orphanCursor = ids.last();
                return ids;
            }
        }
        from = to;
    }
    if (reachedEnd)
        m_orphanPassComplete = true;
    else
        m_orphanCursor = rows.last();
    return ids;
}

int MessageAnalyser::orphansNotRemoved(const QList<qint64> &ids, int committed)
{
    // The next pass finds the rest again.
    TBVLog("BrainAnalyzer: orphaned words were not removed");
    if (committed < ids.size()) {
        m_orphanCursor = ids[committed] - 1;
        m_orphanPassComplete = false;
    }
    return committed;
}

int MessageAnalyser::idleWaitMs(StageContext &context)
{
    // The orphan pass goes on a step at each time-out until it has covered every record once.
    if (m_orphanPassComplete)
        return -1;
    return std::max(kIdleStepMs, context.manager->msUntil(m_start + kIdleDelaySeconds, kIdleStepMs));
}

void MessageAnalyser::idle(StageContext &context)
{
    context.task->setValue(0);
    MailManager *manager = context.manager;
    if (m_orphanPassComplete || manager->now() - m_start <= kIdleDelaySeconds || !manager->sessions()
        || !manager->sessions()->isIdling() || !context.outstandingFetches.isEmpty())
        return;
    // Forgotten rows come first (the recovery check runs after this).
    const QByteArray waiting = SQLMessage::getDBUIDsForQueue(context.index, 1, 0, context.db);
    qint64 first = 0;
    memcpy(&first, waiting.constData(), sizeof first);
    if (first != 0 || manager->countObjectFromQueue(context.index) > 0)
        return;
    removeOrphans(m_tokens, [manager, &context] { return manager->countObjectFromQueue(context.index) > 0 || manager->isShutDown(); });
    // The sweeps read every recipient, address and cached file of the store: once a pass, when it
    // is complete, not after each of its steps of 50 messages (thousands on a large store).
    if (!m_orphanPassComplete)
        return;
    RecipientStore::removeObsoleteRecipientsFromDB(context.db);
    RecipientStore::removeObsoleteAddressesFromDB(context.db);
    SQLMessage::removeObosleteImapCacheFiles(context.db);
}

} // namespace tbv
