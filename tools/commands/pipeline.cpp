// tbvtool pipeline status|mark|suggest --data DIR: the processing pipeline over DIR's databases.
//   status                       rows per queue value, the junk filter's statistics and mode
//   mark --junk|--not-junk UID.. queues the user's marks (with the flags from before them) and
//                                returns once the junk filter has learned them
//   suggest UID                  the auto-filer's mailboxes and the message analyser's reply
//                                candidates, from their notifications
#include "tools/support/ToolArguments.h"
#include "core/ModelNotifications.h"
#include "tools/tbvtool.h"

#include "app/CompositionRoot.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "database/SQLProperty.h"
#include "mailmanager/JunkMailAnalyser.h"
#include "mailmanager/MailManager.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>

using namespace tbv;

namespace {

// Returns the exit status, so a caller can report and leave in one statement. It is 2 for run-time
// failures as well, which this command does not tell apart from a wrong command line.
int fail(const QString &text)
{
    QTextStream(stderr) << "tbvtool pipeline: " << text << "\n";
    return 2;
}

// Runs the event loop (notifications arrive on the main thread) until done() or the time is up.
template <class Pred> bool pumpUntil(Pred done, int ms)
{
    // The limit covers the whole wait, not one round, and is tested between rounds, so a slow
    // event handler can overrun it.
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents returns at once when nothing is pending; without this pause the loop would
        // keep a processor busy while the workers run.
        QThread::msleep(20);
    }
    // Asked once more because the last round may have met the condition just as the time ran out.
    return done();
}

// Reads through the connection it is given and changes nothing. The path serves the error text
// alone.
int status(QTextStream &out, SQLDatabase *db, const QString &path)
{
    auto stmt = db->Statement("select queue, count(*) from messages group by queue order by queue");
    if (!stmt)
        return fail(QStringLiteral("%1 cannot be read (%2)").arg(path, QString::fromUtf8(db->LastErrorMessage())));
    out << "queue\trows\n";
    while (stmt->NextRow())
        out << stmt->ValueInt64(0) << "\t" << stmt->ValueInt64(1) << "\n";
    JunkStatistics s;
    tbv::Ref<SQLProperty> p = SQLProperty::getPropertyForKey(QStringLiteral("JunkFilterStatistics"), db);
    // A missing property and one that does not parse are both printed as "none".
    if (p && s.parse(p->value().toString()))
        out << "statistics\tstart " << s.start << "\tjunk " << s.junk << "\tgood " << s.good << "\tfalse positives "
            << s.falsePositives << "\tfalse negatives " << s.falseNegatives << "\n";
    else
        out << "statistics\tnone\n";
    const QVariantMap settings = UserDefaults::standard().dictionary(QStringLiteral("spamfilter"));
    // With no stored settings this prints training and enabled yes. A mode other than the active
    // one is shown as training, with its raw number beside it.
    const int mode = settings.value(QStringLiteral("mode"), int(kJunkTrainingMode)).toInt();
    out << "mode\t" << (mode == kJunkActiveMode ? "active" : "training") << " (" << mode << ")\tenabled "
        << (settings.isEmpty() || UserDefaults::toBool(settings.value(QStringLiteral("enable"))) ? "yes" : "no") << "\n";
    return 0;
}

// A status only reads: messages.db is opened for reading as it is, never made, set aside or repaired.
int readStatus(const QString &data)
{
    const QString path = QDir(data).filePath(QStringLiteral("messages.db"));
    if (!QFileInfo::exists(path))
        return fail(QStringLiteral("there is no %1").arg(path));
    QFile file(path);
    // Opened and closed again just for the error text: QFile can say why a file is unreadable,
    // while OpenReadOnly is tested here as plain success or failure.
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1 cannot be read (%2)").arg(path, file.errorString()));
    file.close();
    // A connection of its own rather than one from openDB, since status runs without the
    // composition root being started.
    SQLDatabase db(MessagesDB);
    if (!db.OpenReadOnly(path, 10.0f, 0.001f))
        return fail(QStringLiteral("%1 cannot be opened").arg(path));
    QTextStream out(stdout);
    return status(out, &db, path);
}

// Looks up all messages, queues one mark for each, waits until the marks show in the flags, then
// shuts the manager down before printing. The manager is installed after the checks, so the early
// returns have nothing to undo.
int mark(QTextStream &out, const tbvtool::ToolArguments &args, const QList<qint64> &uids, SQLDatabase *db)
{
    const bool junk = args.has(QStringLiteral("--junk"));
    // Equal answers mean that neither option was given or both were.
    if (junk == args.has(QStringLiteral("--not-junk")))
        return fail(QStringLiteral("say --junk or --not-junk"));
    if (uids.isEmpty())
        return fail(QStringLiteral("no message uid given"));
    // Keeps a reference to each row, as the wait below reads the flags from these objects again
    // and again. One unknown uid ends the command before a single mark is queued.
    QList<tbv::Ref<SQLMessage>> rows;
    for (qint64 uid : uids) {
        tbv::Ref<SQLMessage> m = SQLMessage::getObjectWithUID(uid, db);
        if (!m)
            return fail(QStringLiteral("no message %1").arg(uid));
        rows << m;
    }
    auto manager = MailManager::install(MailManager::defaultOptions(std::make_shared<AccountPipelineSessions>()));
    // The flags are read while the mark is being queued, so they go along as they stood before it.
    // Queue 0 is the one whose count the wait below watches.
    for (const auto &m : rows)
        manager->addMessage(m->uid(), 0,
                            {{MailQueueKey::action, junk ? QStringLiteral("markAsJunk") : QStringLiteral("markAsNotJunk")},
                             {MailQueueKey::previousFlags, qulonglong(m->flags())}});
    const quint64 state = junk ? kMessageJunk : kMessageNotJunk;
    // Done when each row carries the wanted flag together with the one for a mark by the user, and
    // queue 0 is empty. Both bits are compared, so a message that already had the junk flag from
    // the filter alone is still waited for. All marks share the 60 seconds.
    const bool learned = pumpUntil([&] {
        for (const auto &m : rows)
            if ((m->flags() & (state | kMessageJunkSetByUser)) != (state | kMessageJunkSetByUser))
                return false;
        return manager->countObjectFromQueue(0) == 0;
    }, 60000);
    // The shutdown writes training.dat and the statistics on the junk filter's own thread.
    MailManager::uninstall();
    // Printed from the flags as they are now, also after a timeout, so the lines show which
    // messages hold the junk flag rather than what was asked for.
    for (const auto &m : rows)
        out << m->uid() << "\t" << ((m->flags() & kMessageJunk) ? "junk" : "not junk") << "\n";
    return learned ? 0 : fail(QStringLiteral("the junk filter did not take every mark (is it enabled?)"));
}

// Asks two workers about one message and gathers their answers from notifications. Having no
// answer is a normal result: it prints "none" and still returns 0.
int suggest(QTextStream &out, const QList<qint64> &uids, SQLDatabase *db)
{
    if (uids.size() != 1)
        return fail(QStringLiteral("suggest wants one message uid"));
    if (!SQLMessage::getObjectWithUID(uids.first(), db))
        return fail(QStringLiteral("no message %1").arg(uids.first()));
    // The observers write into these locals by reference, so they must be removed before the
    // function returns.
    QVariantList mailboxes, candidates;
    bool filed = false, replied = false;
    auto &center = NotificationCenter::defaultCenter();
    // Both observers are added before the manager is installed, so an early answer cannot be
    // missed.
    const auto a = center.addObserver(QString::fromLatin1(kAutofilerClassifyMessageNotification), nullptr,
                                      [&](const Notification &n) {
                                          // A flag of its own, because an empty list of mailboxes
                                          // is an answer too and must end the wait like a filled
                                          // one.
                                          filed = true;
                                          mailboxes = n.userInfo.value(QString::fromLatin1(kAutofilerMailboxesKey)).toList();
                                      });
    const auto b = center.addObserver(QString::fromLatin1(kAutoReplyToMessageNotification), nullptr,
                                      [&](const Notification &n) {
                                          replied = true;
                                          candidates = n.userInfo.value(QString::fromLatin1(kReplyCandidatesKey)).toList();
                                      });
    auto manager = MailManager::install(MailManager::defaultOptions(std::make_shared<AccountPipelineSessions>()));
    manager->removeMessagesWithAction(QStringLiteral("getAutoreplyCandidates"), 3);
    // The same message goes to queue 3 for reply candidates and to queue 4 for the auto-filer; the
    // two answer separately and in no fixed order.
    manager->addMessage(uids.first(), 3, {{MailQueueKey::action, QStringLiteral("getAutoreplyCandidates")}}, true);
    manager->addMessage(uids.first(), 4, {{MailQueueKey::action, QStringLiteral("classify")}}, true);
    // Workers 3 and 4 start 3 and 4 s after the manager; nothing is posted when there is no answer.
    pumpUntil([&] { return filed && replied; }, 10000);
    // The manager goes first and the observers after it, so the observers stay registered
    // throughout the shutdown and the captured lists are still alive.
    MailManager::uninstall();
    center.removeObserver(a);
    center.removeObserver(b);
    // Writes the row ids with blanks between them: 12 and 7 become "12 7", and an empty list
    // becomes "none".
    auto join = [](const QVariantList &list) {
        QStringList parts;
        for (const QVariant &v : list)
            parts << QString::number(v.toLongLong());
        return parts.isEmpty() ? QStringLiteral("none") : parts.join(u' ');
    };
    out << "mailboxes\t" << join(mailboxes) << "\n";
    out << "reply candidates\t" << join(candidates) << "\n";
    return 0;
}

// Checks the words and options for all three subcommands, then sends status off on its own path;
// mark and suggest share the started root and one database handle.
int pipeline(const QStringList &args)
{
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--data"}, {"--junk", false}, {"--not-junk", false}}))
        return tbvtool::usageError(QStringLiteral("pipeline"), a.error());
    const QString data = tbvtool::dataPlace(a.value(QStringLiteral("--data"))).folder;
    // value(0) gives an empty string when there is no word at all, which the check below refuses
    // like an unknown one.
    const QString what = a.plain().value(0);
    if (!QStringList{QStringLiteral("status"), QStringLiteral("mark"), QStringLiteral("suggest")}.contains(what))
        return tbvtool::usageError(QStringLiteral("pipeline"), QStringLiteral("say status, mark or suggest"));
    if ((a.has(QStringLiteral("--junk")) || a.has(QStringLiteral("--not-junk"))) && what != QLatin1String("mark"))
        return tbvtool::usageError(QStringLiteral("pipeline"), QStringLiteral("--junk and --not-junk go with mark"));
    QList<qint64> uids;
    for (const QString &word : a.plain().mid(1)) {
        bool ok = false;
        const qint64 uid = word.toLongLong(&ok);
        // Refuses text that is not a number, and also 0 and negative numbers, before any database
        // is opened.
        if (!ok || uid <= 0)
            return tbvtool::usageError(QStringLiteral("pipeline"), QStringLiteral("%1 is no message uid").arg(word));
        uids << uid;
    }
    if (what == QLatin1String("status") && !uids.isEmpty())
        return tbvtool::usageError(QStringLiteral("pipeline"), QStringLiteral("status takes no message uid"));
    if (!QDir(data).exists())
        return fail(QStringLiteral("there is no data folder %1").arg(data));
    // Has to leave before the root is started, as that would open the databases for more than
    // reading.
    if (what == QLatin1String("status"))
        return readStatus(data);
    // The data folder and its databases only: the commands run the pipeline themselves.
    app::RootOptions options;
    options.dataFolder = data;
    options.lastLayer = app::Layer::Storage;
    // Must outlive db: the handle is closed below, and root is destroyed after that, when the
    // function returns.
    app::CompositionRoot root(options);
    if (!root.start())
        return fail(root.error());
    SQLDatabase *db = openDB(MessagesDB);
    QTextStream out(stdout);
    // Takes the result instead of returning it directly, so that the flush and closeDB also run
    // after a failed mark or suggest.
    int rc = 0;
    if (what == QLatin1String("mark"))
        rc = mark(out, a, uids, db);
    else
        rc = suggest(out, uids, db);
    out.flush();
    closeDB(db, false);
    return rc;
}

// The help promises exit status 2 for run-time failures too, so it has to change together with the
// value that fail returns.
tbvtool::ToolCommand command("pipeline",
                             "status [--data DIR]\n"
                             "mark --junk|--not-junk UID... [--data DIR]\n"
                             "suggest UID [--data DIR]",
                             "The processing pipeline over the databases of the data folder (which must exist).\n"
                             "\n"
                             "status   prints the rows of messages.db per queue value (40: passed the whole\n"
                             "         pipeline), the junk filter's statistics, and its mode (training or active);\n"
                             "         it only reads messages.db (one that cannot be read is named, left as it is)\n"
                             "mark     marks the messages as the user does and returns once the junk filter has\n"
                             "         learned the marks; prints each UID with junk or not junk\n"
                             "suggest  prints the auto-filer's mailboxes for the message and the message\n"
                             "         analyser's reply candidates (row ids, or none)\n"
                             "\n"
                             "  --data DIR     the data folder (messages.db, tokens.db, training.dat); default: the\n"
                             "                 application's own (see tbvtool info)\n"
                             "  --junk         mark: the messages are junk\n"
                             "  --not-junk     mark: the messages are not junk\n"
                             "  UID            a message's row id in DIR/messages.db\n"
                             "\n"
                             "Exit status: 0 done; 2 a wrong command line, no such data folder, message or\n"
                             "readable messages.db, or the junk filter did not take every mark.",
                             pipeline);

} // namespace
