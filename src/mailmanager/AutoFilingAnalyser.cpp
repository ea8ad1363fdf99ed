/*
 * Learns which mailbox messages get filed in and suggests mailboxes for new ones, with Bayes
 * filters that hold one corpus per mailbox. Queue items enter through process(), which turns the
 * message text into tokens and passes them to learn, relearn, unlearn or classify; items about
 * mailboxes and accounts change the set of loaded corpora instead. Corpora live in files in the
 * mailboxes' cache folders, written after a number of messages, when the queue is empty and at
 * clean-up. Once the sessions have been quiet for a while, idle() feeds older messages back
 * through the queue, so that filings the filter disagrees with are learnt again.
 */
#include "mailmanager/AutoFilingAnalyser.h"

#include "bayesian/Tokenizer.h"
#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "database/AccountDirectory.h"
#include "database/SQLDatabase.h"
#include "database/SQLProperty.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace tbv {

namespace {

// Monotonic seconds for the re-check pause: a change of the system clock neither shortens nor
// prolongs it. The values have no fixed origin, so they are only good for differences and must not
// be mixed with the manager's now().
double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

const QString kSettingsKey = QStringLiteral("autofiler");
// Database property that carries the re-check position over a restart.
const QString kNextIDKey = QStringLiteral("autofileNextID");
// corpusFilePath() spells this name out again, so the two have to change together.
const char *const kCorpusName = "autofileCorpus";
const QStringList kDefaultMailboxes{QStringLiteral("Inbox"),     QStringLiteral("Sent"),     QStringLiteral("Trash"),
                                    QStringLiteral("Junk"),      QStringLiteral("Drafts"),   QStringLiteral("Templates"),
                                    QStringLiteral("Deferred"),  QStringLiteral(".TBVSync")};

// The folder is derived from the mailbox URL, so a mailbox whose URL changes gets another corpus
// path; changeMailbox() exists for that case.
QString mailboxFolder(SQLMailbox *mailbox)
{
    return MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(mailbox->url().toString());
}

// A corpus file we cannot read is kept for the user, never overwritten by a new table.
void keepUnreadableCorpusAside(const QString &path)
{
    QFile file(path);
    // A mailbox that has learnt nothing yet has no file, which is no error.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    std::unique_ptr<HashTableEntry[]> table;
    uint32_t total = 0;
    // A result of 0 means that the bytes parsed as a table of kFileVersion; the parsed table
    // itself is thrown away, as this is only a test.
    if (OsbBayesFilter::ParseCorpusData(std::string_view(bytes.constData(), size_t(bytes.size())),
                                        AutoFilingAnalyser::kFileVersion, table, total) == 0)
        return;
    const QString aside =
        path + QStringLiteral(".unreadable-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // QFile::rename does not replace an existing file, so a second failure within the same second
    // leaves the corpus where it is, and the log says so.
    const bool moved = QFile::rename(path, aside);
    TBVLogString(QStringLiteral("AutofilingAnalyzer: cannot read %1; %2 %3")
                     .arg(path, moved ? QStringLiteral("kept as") : QStringLiteral("could not keep as"), aside));
}

} // namespace

QString AutoFilingAnalyser::taskLabel() const
{
    return L("AutofilingAnalyzerLabel", "Autofiling");
}

// Empty when the mailbox row does not exist. Excluded mailboxes do get a path here, unlike in
// corpusInfo().
QString AutoFilingAnalyser::corpusFilePath(qint64 mailbox, SQLDatabase *db)
{
    tbv::Ref<SQLMailbox> box = SQLMailbox::getObjectWithUID(mailbox, db);
    return box ? mailboxFolder(box.get()) + QStringLiteral("/autofileCorpus.dat") : QString();
}

void AutoFilingAnalyser::start(StageContext &context)
{
    UserDefaults &defaults = UserDefaults::standard();
    // The default is stored only when the key is missing, so a user who switched the feature off
    // keeps it off.
    if (!defaults.contains(kSettingsKey))
        defaults.setObject(kSettingsKey, QVariantMap{{QStringLiteral("enable"), true}});
    m_enabled = UserDefaults::toBool(defaults.dictionary(kSettingsKey).value(QStringLiteral("enable")));
    m_separate = true;
    if (m_enabled)
        initializeFilters(context);
    // 0 stands for "not determined yet" in both fields: checkNextMessage() then reads the stored
    // position, and idle() sets the first re-check time.
    m_nextMessageToCheck = 0;
    m_recheckAt = 0;
    m_start = m_lastPositionSave = context.manager->now();
    context.manager->refreshStatistics(context.db);
}

void AutoFilingAnalyser::reloadSettings(StageContext &context)
{
    const bool enabled =
        UserDefaults::toBool(UserDefaults::standard().dictionary(kSettingsKey).value(QStringLiteral("enable")));
    // Only a change of the setting touches the filters, which is why m_enabled must keep its old
    // value until both comparisons are done. Reloading with the same value keeps the loaded
    // corpora.
    if (m_enabled && !enabled)
        deleteFilters();
    else if (!m_enabled && enabled)
        initializeFilters(context);
    m_enabled = enabled;
}

// --- mailboxes and filters ---

bool AutoFilingAnalyser::isExcludedMailbox(SQLMailbox *mailbox, StageContext &context)
{
    // Mailboxes that are neither learnt nor suggested. The cheap tests on flags and account come
    // first; the session lookups for default mailboxes come last and are cached. In doubt the
    // answer is true: a null mailbox, an empty URL or a URL without a matching account is
    // excluded.
    if (!mailbox || (mailbox->flags() & 0x60) || mailbox->url().toString().isEmpty())
        return true;
    AccountSummary account;
    auto directory = AccountDirectory::shared();
    const QString url = mailbox->url().toString();
    if (!directory || !directory->accountMatchingURL(url, &account))
        return true;
    if (account.accountType == 101 && !(mailbox->flags() & 0x1))
        return true;
    if (mailbox->flags() & kMailboxInbox)
        return true;
    // Kept per account, so that the eight default names are not looked up again for each message
    // and mailbox tested.
    auto cached = m_excludedURLs.constFind(account.objectID);
    if (cached == m_excludedURLs.constEnd()) {
        QStringList urls;
        if (PipelineSessions *sessions = context.manager->sessions())
            for (const QString &name : kDefaultMailboxes)
                if (const QString u = sessions->urlForDefaultMailbox(url, name); !u.isEmpty())
                    urls << u;
        cached = m_excludedURLs.insert(account.objectID, urls);
    }
    for (const QString &u : *cached)
        if (u.compare(url, Qt::CaseInsensitive) == 0)
            return true;
    // Shared folders under "#public" are not the user's filing.
    const QStringList components = mailbox->path().split(u'/', Qt::SkipEmptyParts);
    // A path such as "#Public/Team" is excluded, as case does not matter; "Work/#public" is not,
    // because only the first component counts.
    return !components.isEmpty() && components.first().compare(QLatin1String("#public"), Qt::CaseInsensitive) == 0;
}

std::optional<CorpusFileInfo> AutoFilingAnalyser::corpusInfo(qint64 mailbox, StageContext &context)
{
    // Nullopt for a missing or excluded mailbox, which is how callers keep such mailboxes out of
    // the filters. The mailbox row id becomes the corpus number; GetCorpusID() turns that number
    // into the filter's own id, negative when the filter does not hold the corpus. The two must
    // not be confused.
    tbv::Ref<SQLMailbox> box = SQLMailbox::getObjectWithUID(mailbox, context.db);
    if (!box || isExcludedMailbox(box.get(), context))
        return std::nullopt;
    const QByteArray folder = QFile::encodeName(mailboxFolder(box.get()) + u'/');
    return CorpusFileInfo(folder.constData(), mailbox, kCorpusName);
}

void AutoFilingAnalyser::addCorpus(OsbBayesFilter *filter, const CorpusFileInfo &info)
{
    // The file is tested only when the filter does not hold the corpus yet, since the test reads
    // and parses the whole file. It has to come before AddCorpus(), so that an unreadable file is
    // out of the way by then.
    if (filter->GetCorpusID(info.corpusNumber()) < 0)
        keepUnreadableCorpusAside(QFile::decodeName(info.fullPath()));
    filter->AddCorpus(info, kMaxCorpora);
}

OsbBayesFilter *AutoFilingAnalyser::initializeFilterForAccount(qint64 account, StageContext &context)
{
    // Only mailboxes changed within the last two months are candidates; with one shared filter the
    // query is not limited to an account.
    const QList<tbv::Ref<SQLMailbox>> recent = SQLMessage::getMostRecentlyChangedMailboxesForAccount(
        m_separate ? std::optional<qint64>(account) : std::nullopt, QDateTime::currentDateTimeUtc().addMonths(-2), true,
        context.db);
    auto filter = std::make_unique<OsbBayesFilter>(0, nullptr, kFileVersion, kPhraseLength);
    // Oldest first, so that the most recently changed ends most recently used.
    std::vector<CorpusFileInfo> infos;
    for (const auto &box : recent) {
        if (int(infos.size()) >= kMaxCorpora)
            break;
        // Excluded mailboxes yield no info and so take up none of the kMaxCorpora places.
        if (auto info = corpusInfo(box->uid(), context))
            infos.push_back(*info);
    }
    for (auto it = infos.rbegin(); it != infos.rend(); ++it)
        addCorpus(filter.get(), *it);
    // The record owns the filter; the pointer returned stays good until the record is removed, for
    // instance by deleteFilters(). The shared filter is filed under account 0, which
    // filterForAccount() ignores in that mode.
    m_filters.push_back({m_separate ? account : 0, std::move(filter)});
    return m_filters.back().filter.get();
}

void AutoFilingAnalyser::initializeFilters(StageContext &context)
{
    // The old filters go first, so that their changed tables are on disk before the new ones load
    // the same files.
    deleteFilters();
    if (!m_separate) {
        initializeFilterForAccount(0, context);
        return;
    }
    if (auto directory = AccountDirectory::shared())
        for (const AccountSummary &account : directory->accounts())
            initializeFilterForAccount(account.objectID, context);
}

void AutoFilingAnalyser::deleteFilters()
{
    // Each filter writes its changed tables as it goes.
    m_filters.clear();
}

OsbBayesFilter *AutoFilingAnalyser::filterForAccount(qint64 account)
{
    // With a shared filter any account gets the first record. Null means that the account has no
    // filter, and callers have to allow for it.
    for (FilterRecord &r : m_filters)
        if (!m_separate || r.account == account)
            return r.filter.get();
    return nullptr;
}

std::vector<qint64> AutoFilingAnalyser::otherAccounts(qint64 account) const
{
    std::vector<qint64> others;
    if (!m_separate)
        return others; // one shared filter: a message is learned once
    // Used for mailboxes whose account is -1, which are kept in the filters of the other accounts
    // as well. With filters for -1, 1 and 2, the call for -1 gives 1 and 2.
    for (const FilterRecord &r : m_filters)
        if (r.account != account)
            others.push_back(r.account);
    return others;
}

qint64 AutoFilingAnalyser::accountOfMailbox(qint64 mailbox, StageContext &context)
{
    tbv::Ref<SQLMailbox> box = SQLMailbox::getObjectWithUID(mailbox, context.db);
    return box ? box->account() : 0;
}

// --- learning ---

void AutoFilingAnalyser::learn(Tokenizer &tokenizer, qint64 mailbox, qint64 account, bool check, StageContext &context)
{
    // With check set, the corpus is not loaded for the occasion: the message is learnt only if the
    // filter already holds the mailbox. Without it, the corpus is added first. An excluded mailbox
    // is never added, so nothing is learnt for it unless its corpus is already there.
    OsbBayesFilter *filter = filterForAccount(account);
    if (!filter)
        return;
    if (!check) {
        if (auto info = corpusInfo(mailbox, context))
            addCorpus(filter, *info);
    }
    const int corpus = filter->GetCorpusID(int64_t(mailbox));
    if (corpus >= 0) {
        filter->LearnMessage(&tokenizer, corpus);
        m_tablesChanged = true;
    }
}

void AutoFilingAnalyser::unlearn(Tokenizer &tokenizer, qint64 mailbox, qint64 account, StageContext &context)
{
    // Mirrors what learning did: a mailbox of account -1 was learnt in the other accounts' filters
    // too, so it is taken out of them as well. Filters that do not hold the corpus are left as
    // they are.
    std::vector<qint64> accounts{account};
    if (account == -1)
        for (qint64 other : otherAccounts(account))
            accounts.push_back(other);
    Q_UNUSED(context);
    for (qint64 a : accounts)
        if (OsbBayesFilter *filter = filterForAccount(a)) {
            const int corpus = filter->GetCorpusID(int64_t(mailbox));
            if (corpus >= 0) {
                filter->UnlearnMessage(&tokenizer, corpus);
                m_tablesChanged = true;
            }
        }
}

void AutoFilingAnalyser::relearn(Tokenizer &tokenizer, qint64 from, qint64 to, StageContext &context)
{
    tbv::Ref<SQLMailbox> target = SQLMailbox::getObjectWithUID(to, context.db);
    if (!target || target->url().toString().isEmpty())
        return;
    const qint64 newAccount = target->account();
    OsbBayesFilter *filter = filterForAccount(newAccount);
    if (!filter)
        return;
    const QString url = target->url().toString();
    if (PipelineSessions *sessions = context.manager->sessions()) {
        const QString trash = sessions->urlForDefaultMailbox(url, QStringLiteral("Trash"));
        // Returning here leaves the old mailbox's corpus untouched, so a message moved to the
        // trash still counts for the place it was filed in.
        if (!trash.isEmpty() && trash.compare(url, Qt::CaseInsensitive) == 0)
            return; // a deletion is not a filing
    }
    if (auto info = corpusInfo(to, context))
        addCorpus(filter, *info);
    tbv::Ref<SQLMailbox> source = SQLMailbox::getObjectWithUID(from, context.db);
    if (!source)
        return;
    const qint64 oldAccount = source->account();
    m_tablesChanged = true;
    // One filter holds both corpora, so the move is a single step. Otherwise the message is
    // unlearnt in one filter and learnt in another.
    if (!m_separate || oldAccount == newAccount) {
        filter->RelearnMessage(&tokenizer, filter->GetCorpusID(int64_t(from)), filter->GetCorpusID(int64_t(to)));
        return;
    }
    // Between accounts: every pass reads the message's own tokens again.
    unlearn(tokenizer, from, oldAccount, context);
    // The target corpus was already added above, hence check is true; the other accounts' filters
    // learn the message only if they hold the mailbox already.
    learn(tokenizer, to, newAccount, true, context);
    if (newAccount == -1)
        for (qint64 other : otherAccounts(newAccount))
            learn(tokenizer, to, other, true, context);
}

bool AutoFilingAnalyser::classify(Tokenizer &tokenizer, SQLMessage *message, const MailQueueItem &item,
                                  StageContext &context)
{
    tbv::Ref<SQLMailbox> box = SQLMailbox::getObjectWithUID(message->mailbox(), context.db);
    OsbBayesFilter *filter = filterForAccount(box ? box->account() : 0);
    // Suggestions stored with the message come first and the filter's matches are appended,
    // without duplicates. The order matters: the re-check below compares only the first one.
    QList<qint64> suggestions = message->autoFilingSuggestions(context.db);
    int maxClassifications = item.value(MailQueueKey::maxClassifications).toInt();
    // A missing key reads as 0, so an item that sets neither value gets at most 3 matches at a
    // threshold of 0.1. A threshold of 0.005 also becomes 0.1, while 0.02 is kept.
    if (maxClassifications < 1)
        maxClassifications = 3;
    float threshold = item.value(MailQueueKey::classificationThreshold).toFloat();
    if (threshold < 0.01f)
        threshold = 0.1f;
    auto post = [&](const QList<qint64> &mailboxes) {
        QVariantList list;
        for (qint64 m : mailboxes)
            list << m;
        NotificationCenter::defaultCenter().postOnMainThread(
            QString::fromLatin1(kAutofilerClassifyMessageNotification), context.manager,
            {{QString::fromLatin1(kAutofilerClassifiedMessageKey), message->uid()}, {QString::fromLatin1(kAutofilerMailboxesKey), list}});
    };
    // Without a filter only the stored suggestions can be reported, and nothing is posted when
    // there are none.
    if (!filter) {
        if (!suggestions.isEmpty())
            post(suggestions);
        return true;
    }
    filter->ClassifyMessage(&tokenizer);
    // The matches are corpus ids, best first, ended by -1 when there are fewer than asked for;
    // they are turned back into mailbox row ids before use.
    if (const int32_t *best = filter->GetBestMatches(uint32_t(maxClassifications), threshold))
        for (int i = 0; i < maxClassifications && best[i] != -1; ++i) {
            const qint64 mailbox = filter->GetCorpusNumber(best[i]);
            if (!suggestions.contains(mailbox))
                suggestions << mailbox;
        }
    // Items queued by checkNextMessage() end here without a notification. With the message in
    // mailbox 42 and 17 as first suggestion, a "learn" item for 42 is queued; with 42 first,
    // nothing happens. False makes process() drop the item, since the message has passed this
    // stage before.
    if (item.value(MailQueueKey::checkNextMessageWhenIdling).toBool() && item.contains(QStringLiteral("currentMailbox"))) {
        const qint64 current = item.value(QStringLiteral("currentMailbox")).toLongLong();
        // A re-check that disagrees with where the message is filed learns it there again.
        if (suggestions.isEmpty() || suggestions.first() != current)
            context.manager->addMessage(message->uid(), context.index,
                                        {{MailQueueKey::action, QStringLiteral("learn")},
                                         {MailQueueKey::mailbox, current},
                                         {MailQueueKey::checkNextMessageWhenIdling, true}});
        return false;
    }
    // From the narrowest likeness to the widest: same sender and subject, then sender, then
    // subject. The first kind that yields a usable mailbox ends the search.
    for (auto kind : {&SQLMessage::getMailboxesOfRecentMessagesWithSameSenderAndSubjectAsMessage,
                      &SQLMessage::getMailboxesOfRecentMessagesWithSameSenderAsMessage,
                      &SQLMessage::getMailboxesOfRecentMessagesWithSameSubjectAsMessage}) {
        bool found = false;
        for (qint64 m : kind(message, 2, context.db)) {
            tbv::Ref<SQLMailbox> b = SQLMailbox::getObjectWithUID(m, context.db);
            if (!b || isExcludedMailbox(b.get(), context))
                continue;
            // Set even when the mailbox is already suggested: the narrow match was found, so the
            // wider ones are not needed.
            found = true;
            if (!suggestions.contains(m))
                suggestions << m;
        }
        if (found)
            break;
    }
    // Posted even when the list is empty, so that observers learn that the message was classified
    // without a result.
    post(suggestions);
    return true;
}

void AutoFilingAnalyser::addMailbox(qint64 mailbox, StageContext &context)
{
    const qint64 account = accountOfMailbox(mailbox, context);
    std::vector<qint64> accounts{account};
    if (account == -1)
        for (qint64 other : otherAccounts(account))
            accounts.push_back(other);
    for (qint64 a : accounts) {
        OsbBayesFilter *filter = filterForAccount(a);
        // An account without a filter gets a whole one, built from its recently changed mailboxes,
        // rather than a filter with a single corpus.
        if (!filter)
            initializeFilterForAccount(a, context);
        else if (auto info = corpusInfo(mailbox, context))
            addCorpus(filter, *info);
    }
}

void AutoFilingAnalyser::changeMailbox(qint64 mailbox, StageContext &context)
{
    // The corpus is read again from the mailbox's new folder (its table is written first).
    for (FilterRecord &r : m_filters) {
        const int corpus = r.filter->GetCorpusID(int64_t(mailbox));
        if (corpus < 0)
            continue;
        r.filter->WriteHashTableToFile(corpus);
        r.filter->RemoveCorpus(corpus);
        // If the mailbox is excluded at its new place, corpusInfo() gives nothing and the corpus
        // stays out of this filter.
        if (auto info = corpusInfo(mailbox, context))
            addCorpus(r.filter.get(), *info);
    }
}

void AutoFilingAnalyser::writeAllTables(StageContext &)
{
    // Restarts the count that process() keeps. m_tablesChanged is not cleared here; that is left
    // to the caller.
    m_learnedSinceSave = 0;
    for (FilterRecord &r : m_filters) {
        // The cache folder of a mailbox may not exist yet, and a table cannot be written into a
        // missing folder, so the folders are made before the write.
        for (int i = r.filter->CorpusCount() - 1; i >= 0; --i)
            if (const CorpusFileInfo *info = r.filter->GetCorpusInfo(i); info && info->path())
                QDir().mkpath(QFile::decodeName(info->path()));
        r.filter->WriteAllHashTablesToFiles();
    }
}

// --- the worker ---

PipelineStage::Outcome AutoFilingAnalyser::process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox,
                                                   StageContext &context)
{
    // The setting may have changed since the last item, so the filters are brought into line
    // first.
    if (!m_enabled)
        deleteFilters();
    else if (m_filters.empty())
        initializeFilters(context);
    // Items about mailboxes or accounts may carry no message; there is nothing to hand to the next
    // stage, so they end here.
    const Outcome passOn = message ? Outcome::HandOver : Outcome::Drop;
    QString action = item.value(MailQueueKey::action).toString().toLower();
    // An item without an action is a message coming down the pipeline: it is learnt in the mailbox
    // it lies in. Excluded mailboxes are passed on before the text is fetched, which spares that
    // work.
    if (action.isEmpty()) {
        if (!message)
            return Outcome::Drop;
        if (isExcludedMailbox(mailbox, context))
            return Outcome::HandOver;
        action = QStringLiteral("learn");
        item.insert(MailQueueKey::mailbox, message->mailbox());
    }
    if (!m_enabled)
        return passOn;
    const qint64 mailboxID = item.value(MailQueueKey::mailbox).toLongLong();
    if (action == QLatin1String("learn") || action == QLatin1String("relearn") || action == QLatin1String("unlearn")
        || action == QLatin1String("classify")) {
        if (!message || !mailbox)
            return Outcome::Drop;
        if (action == QLatin1String("classify"))
            context.task->setStatus(L("classifyingLabel", "classifying message"));
        else if (action == QLatin1String("learn"))
            context.task->setStatus(L("LearningLabel", "learning message"));
        else if (action == QLatin1String("relearn"))
            context.task->setStatus(L("RelearningLabel", "relearning message"));
        Outcome outcome;
        const std::optional<QByteArray> text =
            context.manager->messageText(item, message, mailbox, context, EmitFormatJunkText, false, &outcome);
        // Without the text, messageText() has set what is to become of the item, and that answer
        // is returned as it is.
        if (!text)
            return outcome;
        QByteArray buffer = *text;
        // The tokenizer gets a writable pointer, so it works on a copy that belongs to this call.
        // The buffer is declared before the tokenizer and therefore outlives it.
        buffer.detach();
        HumanLanguageTokenizer tokenizer(buffer.data(), 3);
        bool handOn = true;
        if (action == QLatin1String("learn")) {
            if (mailboxID != 0) {
                const qint64 account = accountOfMailbox(mailboxID, context);
                const bool check = item.value(MailQueueKey::checkNextMessageWhenIdling).toBool();
                learn(tokenizer, mailboxID, account, check, context);
                if (account == -1)
                    for (qint64 other : otherAccounts(account))
                        learn(tokenizer, mailboxID, other, check, context);
                // A learn item that came from a re-check is dropped, as the message went on to the
                // next stage long ago; an ordinary one is handed over.
                handOn = !check;
            }
        } else if (action == QLatin1String("relearn")) {
            const qint64 old = item.value(MailQueueKey::oldmailbox).toLongLong();
            // Both mailboxes must be known and differ; a move within the same mailbox changes
            // nothing.
            if (old != 0 && mailboxID != 0 && old != mailboxID)
                relearn(tokenizer, old, mailboxID, context);
        } else if (action == QLatin1String("unlearn")) {
            if (mailboxID != 0)
                unlearn(tokenizer, mailboxID, accountOfMailbox(mailboxID, context), context);
        } else {
            handOn = classify(tokenizer, message, item, context);
        }
        m_tablesChanged = true;
        // A queue that never runs dry never reaches idle(): what was learnt is written on the way
        // too, so that a crash loses at most this many messages' worth (only changed corpora are
        // written, so a run of classifications writes nothing).
        if (++m_learnedSinceSave >= kLearnedPerSave) {
            writeAllTables(context);
            m_tablesChanged = false;
        }
        return handOn ? Outcome::HandOver : Outcome::Drop;
    }
    if (action == QLatin1String("addmailbox")) {
        if (mailboxID)
            addMailbox(mailboxID, context);
    } else if (action == QLatin1String("removemailbox")) {
        for (FilterRecord &r : m_filters)
            if (const int corpus = r.filter->GetCorpusID(int64_t(mailboxID)); mailboxID && corpus >= 0)
                r.filter->RemoveCorpus(corpus);
    } else if (action == QLatin1String("changemailbox")) {
        if (mailboxID)
            changeMailbox(mailboxID, context);
    } else if (action == QLatin1String("analyzeaccountsseparately")) {
        if (item.contains(QStringLiteral("value")) && item.value(QStringLiteral("value")).toBool() != m_separate) {
            // Set before the rebuild, because initializeFilters() reads it to choose between one
            // shared filter and one per account.
            m_separate = item.value(QStringLiteral("value")).toBool();
            initializeFilters(context);
        }
    } else if (action == QLatin1String("removeaccount")) {
        const qint64 account = item.value(MailQueueKey::account).toLongLong();
        // The shared filter holds the corpora of several accounts, so it is not removed along with
        // one of them.
        if (m_separate)
            std::erase_if(m_filters, [account](const FilterRecord &r) { return r.account == account; });
    }
    return passOn;
}

void AutoFilingAnalyser::checkNextMessage(StageContext &context)
{
    QSet<qint64> excluded;
    // Gathered afresh on each call, so that mailboxes that were added or changed meanwhile are
    // taken into account.
    for (const auto &box : SQLMailbox::getAllMailboxesForDb(context.db))
        if (isExcludedMailbox(box.get(), context))
            excluded.insert(box->uid());
    if (m_nextMessageToCheck == 0) {
        tbv::Ref<SQLProperty> stored = SQLProperty::getPropertyForKey(kNextIDKey, context.db);
        const qint64 from = stored && stored->value().isValid() ? stored->value().toLongLong()
                                                                 : SQLMessage::lowestMessageID(context.db);
        m_nextMessageToCheck = SQLMessage::firstValidMessageIDFromID(from, &excluded, true, context.db);
        // 0 means that no valid message follows the stored position, so the search starts over at
        // the lowest id.
        if (m_nextMessageToCheck == 0)
            m_nextMessageToCheck =
                SQLMessage::firstValidMessageIDFromID(SQLMessage::lowestMessageID(context.db), &excluded, true, context.db);
    }
    // The item asks for the single best match and carries the present mailbox, which is what makes
    // classify() compare instead of posting suggestions.
    if (tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(m_nextMessageToCheck, context.db))
        context.manager->addMessage(m->uid(), context.index,
                                    {{MailQueueKey::action, QStringLiteral("classify")},
                                     {MailQueueKey::maxClassifications, 1},
                                     {MailQueueKey::classificationThreshold, 0.1},
                                     {MailQueueKey::checkNextMessageWhenIdling, true},
                                     {QStringLiteral("currentMailbox"), m->mailbox()}});
    // Moves round in a circle: after message 500 the search goes on from 501, and past the last
    // message it begins again at the lowest id.
    qint64 next = SQLMessage::firstValidMessageIDFromID(m_nextMessageToCheck + 1, &excluded, true, context.db);
    if (next == 0)
        next = SQLMessage::firstValidMessageIDFromID(SQLMessage::lowestMessageID(context.db), &excluded, true, context.db);
    m_nextMessageToCheck = next;
}

void AutoFilingAnalyser::saveNextMessageToCheck(StageContext &context)
{
    // 0 is no position; storing it would overwrite the place reached by an earlier run.
    if (m_nextMessageToCheck != 0 && context.db)
        SQLProperty::setPropertyForKey(kNextIDKey, m_nextMessageToCheck, context.db);
}

void AutoFilingAnalyser::idle(StageContext &context)
{
    // Done before the tests below, so that learnt tables are written whenever the queue runs dry,
    // even while the sessions are busy.
    if (m_tablesChanged) {
        writeAllTables(context);
        m_tablesChanged = false;
    }
    MailManager *manager = context.manager;
    if (!m_enabled || manager->now() - m_start <= kIdleDelaySeconds || !manager->sessions()
        || !manager->sessions()->isIdling() || !context.outstandingFetches.isEmpty())
        return;
    // The first pass that meets the conditions only sets the time; re-checks begin one pause
    // later.
    if (m_recheckAt == 0)
        m_recheckAt = steadySeconds() + kRecheckPauseSeconds;
    if (steadySeconds() < m_recheckAt)
        return;
    // Forgotten rows first (the recovery check after this queues them).
    const QByteArray waiting = SQLMessage::getDBUIDsForQueue(context.index, 1, 0, context.db);
    qint64 first = 0;
    memcpy(&first, waiting.constData(), sizeof first);
    if (first != 0)
        return;
    // A small batch per pause, so that new mail does not have to wait behind a long row of
    // re-checks.
    for (int i = 0; i < 20; ++i)
        checkNextMessage(context);
    // Saved about once a minute rather than after each batch. If the program ends without
    // clean-up, the next run resumes at the older position and checks some messages twice.
    if (manager->now() - m_lastPositionSave > 59) {
        saveNextMessageToCheck(context);
        m_lastPositionSave = manager->now();
    }
    m_recheckAt = steadySeconds() + kRecheckPauseSeconds;
}

int AutoFilingAnalyser::idleWaitMs(StageContext &context)
{
    if (!m_enabled)
        return -1;
    const int step = 500; // the worker's time-out while the duties wait for their delay or the sessions
    // Before the first re-check time is set, the wait is for the initial delay; in both cases it
    // is at least 500 ms, so an overdue time does not make the worker spin.
    if (m_recheckAt == 0)
        return std::max(step, context.manager->msUntil(m_start + kIdleDelaySeconds, step));
    // The cast cuts off fractions, so 1 ms is added to avoid waking just too early: 2.0004 s left
    // gives 2001 ms, not 2000.
    return std::max(step, int((m_recheckAt - steadySeconds()) * 1000.0) + 1);
}

void AutoFilingAnalyser::cleanUp(StageContext &context)
{
    // Written here, before the filters go, because writeAllTables() also makes missing folders.
    if (m_tablesChanged)
        writeAllTables(context);
    deleteFilters();
    saveNextMessageToCheck(context);
}

} // namespace tbv
