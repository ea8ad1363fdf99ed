// tbvtool messages: the message objects of a data folder's messages.db.
//   summary ID...                 the one-line summary of each message (from the message cache, which
//                                 the account's session fills when it lacks the text)
//   mark --read|--unread|--answered|--unanswered ID...
//                                 the marks, set on the rows at once and on the server by the session
#include "tools/support/ModelEnvironment.h"
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"

#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "models/TBVMessage.h"
#include "platform/NotificationCenter.h"
#include "sessions/AccountSession.h"

#include <QSet>
#include <QTextStream>

using namespace tbv;

namespace {

int fail(const QString &text)
{
    QTextStream(stderr) << "tbvtool messages: " << text << "\n";
    return tbvtool::kExitFailed;
}

int messages(const QStringList &args)
{
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--data"}, {"--account"}, {"--ca"}, {"--read", false}, {"--unread", false},
                        {"--answered", false}, {"--unanswered", false}}))
        return tbvtool::usageError(QStringLiteral("messages"), a.error());
    const QString what = a.plain().value(0);
    if (what != QLatin1String("summary") && what != QLatin1String("mark"))
        return tbvtool::usageError(QStringLiteral("messages"), QStringLiteral("say summary or mark"));
    const QStringList marks{QStringLiteral("--read"), QStringLiteral("--unread"), QStringLiteral("--answered"), QStringLiteral("--unanswered")};
    QString mark;
    for (const QString &m : marks)
        if (a.has(m)) {
            if (!mark.isEmpty())
                return tbvtool::usageError(QStringLiteral("messages"), QStringLiteral("one mark at a time"));
            mark = m;
        }
    if ((what == QLatin1String("mark")) == mark.isEmpty())
        return tbvtool::usageError(QStringLiteral("messages"), what == QLatin1String("mark") ? QStringLiteral("say --read, --unread, --answered or --unanswered")
                                                                                            : QStringLiteral("summary takes no mark"));
    if (!a.has(QStringLiteral("--data")))
        return tbvtool::usageError(QStringLiteral("messages"), QStringLiteral("--data DIR is required"));
    QList<qint64> ids;
    for (const QString &word : a.plain().mid(1)) {
        bool ok = false;
        const qint64 id = word.toLongLong(&ok);
        if (!ok || id <= 0)
            return tbvtool::usageError(QStringLiteral("messages"), QStringLiteral("%1 is no message id").arg(word));
        ids << id;
    }
    if (ids.isEmpty())
        return tbvtool::usageError(QStringLiteral("messages"), QStringLiteral("no message id given"));

    tbvtool::ModelEnvironment environment;
    QString error;
    if (!environment.start(a.value(QStringLiteral("--data")), a.value(QStringLiteral("--ca")), &error))
        return fail(error);
    if (a.has(QStringLiteral("--account")) && !environment.imapAccount(a.value(QStringLiteral("--account")), &error))
        return fail(error);
    SQLDatabase *db = openDB(MessagesDB);
    QList<TBVMessagePtr> list;
    for (qint64 id : ids) {
        const tbv::Ref<SQLMessage> row = db ? SQLMessage::getObjectWithUID(id, db) : nullptr;
        if (!row)
            return fail(QStringLiteral("no message %1 in %2").arg(id).arg(a.value(QStringLiteral("--data"))));
        list << TBVMessage::tbvMessageWithSQLMessage(row);
    }
    QTextStream out(stdout);
    int rc = tbvtool::kExitOk;
    if (what == QLatin1String("summary")) {
        QSet<const TBVObject *> ready;
        const auto observer = NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("TBVMessageContentReady"), TBVMessage::notificationObject(), [&ready](const Notification &n) {
                ready.insert(n.userInfo.value(QStringLiteral("TBVMessage")).value<NodePtr>().get());
            });
        for (const TBVMessagePtr &m : list)
            m->content();
        // A message whose text must come from the server waits for its session; the fetch threads
        // end once the queue is empty.
        tbvtool::pumpEventsUntil([&] { return ready.size() == list.size(); }, 60000);
        TBVMessage::waitForFetchThreads(10000);
        NotificationCenter::defaultCenter().removeObserver(observer);
        for (const TBVMessagePtr &m : list) {
            const QString text = m->contentLoadIfNecessary(false);
            if (text.isNull())
                rc = tbvtool::kExitFailed;
            out << m->uid() << "\t" << (text.isNull() ? QStringLiteral("(no summary)") : text) << "\n";
        }
    } else {
        if (mark == QLatin1String("--read") || mark == QLatin1String("--unread")) {
            TBVMessage::markMessages(list, mark == QLatin1String("--read"), false);
            TBVMessage::waitForMarkThreads(30000);
        } else {
            for (const TBVMessagePtr &m : list)
                m->markAsAnswered(mark == QLatin1String("--answered"));
        }
        // The server follows on the sessions' workers.
        tbvtool::pumpEventsUntil([] { return sessions::AccountSession::allSessionsIdling(); }, 30000);
        const quint64 bit = (mark == QLatin1String("--read") || mark == QLatin1String("--unread")) ? kMessageSeen : kMessageAnswered;
        const bool wanted = mark == QLatin1String("--read") || mark == QLatin1String("--answered");
        for (const TBVMessagePtr &m : list) {
            const quint64 flags = m->flags();
            if (bool(flags & bit) != wanted) {
                rc = tbvtool::kExitFailed;
                QTextStream(stderr) << "tbvtool messages: message " << m->uid() << " has no account with a session\n";
            }
            out << m->uid() << "\t" << ((flags & kMessageSeen) ? "read" : "unread") << "\t"
                << ((flags & kMessageAnswered) ? "answered" : "-") << "\n";
        }
    }
    out.flush();
    return rc;
}

tbvtool::ToolCommand command("messages",
                             "summary ID... --data DIR [--account URL] [--ca FILE]\n"
                             "mark --read|--unread|--answered|--unanswered ID... --data DIR [--account URL] [--ca FILE]",
                             "  ID: a message's row id in DIR/messages.db. --account URL: the IMAP account of the messages\n"
                             "  when it is not stored in DIR (password from TBV_PASSWORD, else the keychain).\n"
                             "  summary prints ID and the summary; mark prints ID, read or unread, and answered.\n",
                             messages);

} // namespace
