#include "mailmanager/JunkMailAnalyser.h"

#include "bayesian/Tokenizer.h"
#include "content/MessageCache.h"
#include "core/Log.h"
#include "core/Task.h"
#include "database/SQLDatabase.h"
#include "database/SQLProperty.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <mutex>

namespace tbv {

namespace {

const QString kSettingsKey = QStringLiteral("spamfilter");
const QString kStatisticsKey = QStringLiteral("JunkFilterStatistics");
const QString kEnable = QStringLiteral("enable");
const QString kMode = QStringLiteral("mode");

std::mutex s_observerMutex;
JunkMailAnalyser::ScoreObserver s_scoreObserver;

qint64 wallSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// --- statistics and decisions ---

QString JunkStatistics::text() const
{
    return QStringLiteral("%1,%2,%3,%4,%5").arg(start).arg(junk).arg(good).arg(falsePositives).arg(falseNegatives);
}

bool JunkStatistics::parse(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 5)
        return false;
    qint64 values[5];
    for (int i = 0; i < 5; ++i)
        values[i] = parts.at(i).trimmed().toLongLong();
    *this = {values[0], values[1], values[2], values[3], values[4]};
    return true;
}

JunkKind junkKindForAction(const QString &action)
{
    const QString a = action.toLower();
    if (a == QLatin1String("markasjunk"))
        return JunkKind::MarkAsJunk;
    if (a == QLatin1String("markasnotjunk"))
        return JunkKind::MarkAsNotJunk;
    if (a == QLatin1String("scanandclassify"))
        return JunkKind::ScanAndClassify;
    if (a == QLatin1String("relearn"))
        return JunkKind::Relearn;
    return JunkKind::Ordinary;
}

static void lowerWhenAboveZero(qint64 &value)
{
    if (value > 0)
        --value;
}

JunkDecision decideJunk(JunkKind kind, quint64 previous, quint64 rowFlags, bool inbox, bool whitelisted,
                        const std::function<bool()> &rate, JunkStatistics &statistics)
{
    const quint64 base = rowFlags & ~quint64(kMessageJunkStateMask);
    JunkDecision d;
    d.flags = rowFlags;
    switch (kind) {
    case JunkKind::MarkAsJunk: {
        d.learned = true;
        const quint64 marked = base | kMessageJunk | kMessageJunkSetByUser;
        d.flags = marked;
        if ((previous & kMessageNotJunk) && (previous & kMessageJunkCorrection)) {
            d.call = JunkFilterCall::RelearnGoodToJunk;
            lowerWhenAboveZero(statistics.falsePositives);
        } else if (previous & kMessageNotJunk) {
            d.call = JunkFilterCall::RelearnGoodToJunk;
            if (!rate()) {
                d.flags |= kMessageJunkCorrection;
                ++statistics.falseNegatives;
            }
        } else if (previous & kMessageJunk) {
            d.flags |= previous & kMessageJunkCorrection;
        } else {
            d.call = JunkFilterCall::LearnJunk;
        }
        return d;
    }
    case JunkKind::MarkAsNotJunk: {
        d.learned = true;
        d.flags = base | kMessageNotJunk | kMessageJunkSetByUser;
        if ((previous & kMessageJunk) && (previous & kMessageJunkCorrection)) {
            d.call = JunkFilterCall::RelearnJunkToGood;
            lowerWhenAboveZero(statistics.falseNegatives);
        } else if (previous & kMessageJunk) {
            d.call = JunkFilterCall::RelearnJunkToGood;
            if (rate()) {
                d.flags |= kMessageJunkCorrection;
                ++statistics.falsePositives;
            }
        } else if (previous & kMessageNotJunk) {
            d.flags |= previous & kMessageJunkCorrection;
        } else {
            d.call = JunkFilterCall::LearnGood;
        }
        return d;
    }
    case JunkKind::Relearn:
        if (rowFlags & kMessageJunk)
            d.call = JunkFilterCall::LearnJunk;
        else if (rowFlags & kMessageNotJunk)
            d.call = JunkFilterCall::LearnGood;
        return d;
    case JunkKind::Ordinary:
    case JunkKind::ScanAndClassify:
        if (kind == JunkKind::Ordinary && !inbox)
            return d;
        d.learned = true;
        if (whitelisted) {
            d.flags = base | kMessageNotJunk;
            ++statistics.good;
        } else if (rate()) {
            d.flags = base | kMessageJunk;
            d.call = JunkFilterCall::LearnJunk;
            ++statistics.junk;
        } else {
            d.flags = base | kMessageNotJunk;
            d.call = JunkFilterCall::LearnGood;
            ++statistics.good;
        }
        return d;
    }
    return d;
}

bool junkTrainingDone(int mode, const JunkStatistics &s, qint64 now)
{
    if (mode != kJunkTrainingMode)
        return false;
    if (now - s.start <= 604800)
        return false;
    if (s.junk < 20 || s.good < 20)
        return false;
    const qint64 rated = s.junk + s.good;
    if (rated < 100)
        return false;
    const float falsePositiveRate = float(s.falsePositives) / float(rated);
    const float falseNegativeRate = float(s.falseNegatives) / float(rated);
    return falsePositiveRate < 0.02f && falseNegativeRate < 0.67f;
}

// --- the worker ---

JunkMailAnalyser::JunkMailAnalyser() = default;
JunkMailAnalyser::~JunkMailAnalyser() = default;

QString JunkMailAnalyser::taskLabel() const
{
    return L("spamanalyzerLabel", "Junk mail analyzer");
}

void JunkMailAnalyser::setScoreObserver(ScoreObserver observer)
{
    std::lock_guard lock(s_observerMutex);
    s_scoreObserver = std::move(observer);
}

QString JunkMailAnalyser::trainingFilePath()
{
    return getApplicationSupportDBPath(QStringLiteral("training.dat"));
}

void JunkMailAnalyser::readSettings(bool storeDefault)
{
    UserDefaults &defaults = UserDefaults::standard();
    QVariantMap settings = defaults.dictionary(kSettingsKey);
    if (settings.isEmpty() && storeDefault && !defaults.contains(kSettingsKey)) {
        settings = {{kEnable, true}, {kMode, int(kJunkTrainingMode)}};
        defaults.setObject(kSettingsKey, settings);
    }
    m_settings = settings;
    m_enabled = UserDefaults::toBool(settings.value(kEnable));
}

void JunkMailAnalyser::reloadSettings(StageContext &)
{
    readSettings(false);
}

void JunkMailAnalyser::start(StageContext &context)
{
    m_statistics = JunkStatistics{wallSeconds(), 0, 0, 0, 0};
    readSettings(true);
    m_trainingPath = trainingFilePath();
    const bool haveFile = QFileInfo::exists(m_trainingPath);
    tbv::Ref<SQLProperty> stored = SQLProperty::getPropertyForKey(kStatisticsKey, context.db);
    if (!haveFile || !stored || !stored->value().isValid()) {
        SQLProperty::setPropertyForKey(kStatisticsKey, m_statistics.text(), context.db);
    } else {
        JunkStatistics read;
        if (read.parse(stored->value().toString()))
            m_statistics = read;
    }
    static const char *const names[] = {"Ham", "Spam"};
    m_filter = std::make_unique<BayesianFilter>(2, names);
    if (haveFile) {
        const QByteArray path = QFile::encodeName(m_trainingPath);
        if (m_filter->LoadTrainingFile(path.constData()) != 0) {
            // Never overwrite counts we could not read: keep the file for the user and begin anew.
            const QString aside = m_trainingPath + QStringLiteral(".unreadable-")
                                  + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            const bool moved = QFile::rename(m_trainingPath, aside);
            TBVLogString(QStringLiteral("SpamAnalyzer: cannot read %1; %2 %3")
                             .arg(m_trainingPath, moved ? QStringLiteral("kept as") : QStringLiteral("could not keep as"),
                                  aside));
            // A new filter remembers no path, so it never writes over the unread file by itself.
            m_filter = std::make_unique<BayesianFilter>(2, names);
            if (!moved)
                m_trainingPath.clear(); // nothing is written over a file we could not move aside
        }
    }
    switchToActiveModeIfTrainingDone();
    context.manager->refreshStatistics(context.db);
}

PipelineStage::Outcome JunkMailAnalyser::process(MailQueueItem &item, SQLMessage *message, SQLMailbox *mailbox,
                                                 StageContext &context)
{
    const JunkKind kind = junkKindForAction(item.value(MailQueueKey::action).toString());
    if (!message)
        return Outcome::Drop;
    if (!m_enabled || !mailbox || message->defermentCount() != 0
        || (message->isSenderBlacklisted() && kind != JunkKind::Relearn))
        return Outcome::HandOver;

    context.task->setStatus(L("scanningLabel", "scanning message"));
    const QString mailboxURL = mailbox->url().toString();
    Outcome outcome;
    const std::optional<QByteArray> text =
        context.manager->messageText(item, message, mailbox, context, EmitFormatJunkText, true, &outcome);
    if (!text)
        return outcome;
    TBVLog("SpamAnalyzer checking message [%lld] \"%s\"", (long long)message->uid(),
           message->fullSubject().toUtf8().constData());
    SpamTokenizer tokenizer;
    tokenizer.tokenize(text->constData(), size_t(text->size()));

    auto rate = [&]() -> bool {
        // A filter that cannot classify (nothing learnt yet) rates the message good, as a fresh
        // filter would: it never reuses the probabilities of the message before.
        const int classified = m_filter->ClassifyMessage(&tokenizer);
        const float spam = classified < 0 ? -1.0f : m_filter->GetProbabilities()[1];
        {
            std::lock_guard lock(s_observerMutex);
            if (s_scoreObserver)
                s_scoreObserver(message->uid(), spam);
        }
        return spam >= 0.9f;
    };
    const quint64 previous = item.contains(MailQueueKey::previousFlags)
                                 ? item.value(MailQueueKey::previousFlags).toULongLong()
                                 : message->flags();
    const bool inbox = mailbox->flags() & kMailboxInbox;
    if (kind == JunkKind::MarkAsNotJunk)
        message->blacklistAllRecipientsWithSenderAddress(false, context.db);
    const JunkDecision decision =
        decideJunk(kind, previous, message->flags(), inbox, message->isSenderWhitelisted(), rate, m_statistics);
    switch (decision.call) {
    case JunkFilterCall::None: break;
    case JunkFilterCall::LearnJunk: m_filter->LearnMessage(&tokenizer, 1); break;
    case JunkFilterCall::LearnGood: m_filter->LearnMessage(&tokenizer, 0); break;
    case JunkFilterCall::RelearnGoodToJunk: m_filter->RelearnMessage(&tokenizer, 0, 1); break;
    case JunkFilterCall::RelearnJunkToGood: m_filter->RelearnMessage(&tokenizer, 1, 0); break;
    }
    const bool junk = decision.flags & kMessageJunk;
    TBVLog("---> message is %s", junk ? "SPAM" : "GOOD");

    if (item.contains(MailQueueKey::previousFlags))
        message->setFlags(previous);
    if (const quint64 before = message->flags(); before != decision.flags) {
        message->updateFlags(decision.flags, context.db);
        context.pool->addObject(tbv::Ref<SQLObject>(message));
        // Only the marks that change go to the server: a first scan of a large mailbox would
        // otherwise send two commands for every message.
        if (PipelineSessions *sessions = context.manager->sessions()) {
            if (bool(before & kMessageJunk) != junk)
                sessions->changeFlags(message->uid(), mailboxURL, kMessageJunk, junk);
            if (bool(before & kMessageNotJunk) == junk)
                sessions->changeFlags(message->uid(), mailboxURL, kMessageNotJunk, !junk);
        }
    }
    if (decision.learned && junk) {
        if (kind != JunkKind::MarkAsJunk && m_settings.value(kMode).toInt() == kJunkTrainingMode) {
            MailQueueItem changed = item;
            changed.insert(MailQueueKey::skipDefaultJunkMailRule, true);
            item = changed;
        }
        if (kind == JunkKind::ScanAndClassify) {
            MailQueueItem changed = item;
            changed.insert(MailQueueKey::action, QStringLiteral("markAsJunk"));
            item = changed;
        }
    }
    m_trainingDirty = true;
    // A queue that never runs dry never reaches idle(): what was learnt is saved on the way too,
    // so that a crash loses at most this many messages' worth.
    if (decision.call != JunkFilterCall::None && ++m_learnedSinceSave >= kLearnedPerSave) {
        saveTrainingFile(context);
        switchToActiveModeIfTrainingDone();
        m_trainingDirty = false;
    }
    return Outcome::HandOver;
}

bool JunkMailAnalyser::flushAfterItem(const MailQueueItem &item, StageContext &context)
{
    const JunkKind kind = junkKindForAction(item.value(MailQueueKey::action).toString());
    // A scanAndClassify found junk travels on as markAsJunk.
    const bool userWork = kind == JunkKind::MarkAsJunk || kind == JunkKind::MarkAsNotJunk
                          || kind == JunkKind::ScanAndClassify;
    return userWork && context.manager->countObjectFromQueue(context.index) == 0;
}

void JunkMailAnalyser::storeStatistics(StageContext &context)
{
    if (context.db)
        SQLProperty::setPropertyForKey(kStatisticsKey, m_statistics.text(), context.db);
}

void JunkMailAnalyser::saveTrainingFile(StageContext &context)
{
    m_learnedSinceSave = 0;
    if (m_filter && !m_trainingPath.isEmpty()) {
        const QByteArray path = QFile::encodeName(m_trainingPath);
        if (m_filter->GetDB().WriteToFile(path.constData()) != 0)
            TBVLogString(QStringLiteral("SpamAnalyzer: cannot write %1").arg(m_trainingPath));
    }
    storeStatistics(context);
}

void JunkMailAnalyser::switchToActiveModeIfTrainingDone()
{
    if (!junkTrainingDone(m_settings.value(kMode).toInt(), m_statistics, wallSeconds()))
        return;
    QVariantMap settings = m_settings;
    settings.insert(kMode, int(kJunkActiveMode));
    m_settings = settings;
    UserDefaults::standard().setObject(kSettingsKey, settings);
    UserDefaults::standard().synchronize();
}

void JunkMailAnalyser::idle(StageContext &context)
{
    if (!m_trainingDirty)
        return;
    saveTrainingFile(context);
    switchToActiveModeIfTrainingDone();
    m_trainingDirty = false;
}

void JunkMailAnalyser::cleanUp(StageContext &context)
{
    if (m_trainingDirty)
        saveTrainingFile(context);
    else
        storeStatistics(context);
    m_trainingDirty = false;
    m_filter.reset();
}

} // namespace tbv
