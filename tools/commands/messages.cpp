// tbvtool messages: the message objects of a data folder's messages.db.
//   summary ID...                 the one-line summary of each message (from the message cache, which
//                                 the account's session fills when it lacks the text)
//   mark --read|--unread|--answered|--unanswered ID...
//                                 the marks, set on the rows at once and on the server by the session
#include "tools/support/ModelEnvironment.h"
#include "core/ModelNotifications.h"
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"

#include "core/NotificationNames.h"
#include "core/SessionCommands.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "models/MailAccount.h"
#include "models/TBVMessage.h"
#include "platform/NotificationCenter.h"
#include "sessions/AccountSession.h"

#include <QCoreApplication>
#include <QHash>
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
    const tbvtool::DataPlace place = tbvtool::dataPlace(a.value(QStringLiteral("--data")));
    if (!environment.start(place, a.value(QStringLiteral("--ca")), &error, false))
        return fail(error);
    // The account's session only: reading its server's folders would log in for nothing; a
    // summary whose text is not here and a mark log in through the session when they need to.
    if (a.has(QStringLiteral("--account")) && !environment.imapAccount(a.value(QStringLiteral("--account")), &error, false))
        return fail(error);
    SQLDatabase *db = openDB(MessagesDB);
    QList<TBVMessagePtr> list;
    for (qint64 id : ids) {
        const tbv::Ref<SQLMessage> row = db ? SQLMessage::getObjectWithUID(id, db) : nullptr;
        if (!row)
            return fail(QStringLiteral("no message %1 in %2").arg(id).arg(place.folder));
        list << TBVMessage::tbvMessageWithSQLMessage(row);
    }
    QTextStream out(stdout);
    int rc = tbvtool::kExitOk;
    if (what == QLatin1String("summary")) {
        QSet<const TBVObject *> ready;
        const auto observer = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(kMessageContentReadyNotification), TBVMessage::notificationObject(), [&ready](const Notification &n) {
                ready.insert(n.userInfo.value(QString::fromLatin1(kMessageContentReadyMessageKey)).value<NodePtr>().get());
            });
        for (const TBVMessagePtr &m : list)
            m->content();
        // A message whose text must come from the server waits for its session; the wait ends when
        // every summary is there or nothing is left running that could bring one (a fetch that
        // failed, for want of a password say), seen idle on a few passes in a row so that a
        // completion still on its way to this thread is not missed.
        int idlePasses = 0;
        tbvtool::pumpEventsUntil(
            [&] {
                const bool idle = TBVMessage::numberOfRunningFetchThreads() == 0 && sessions::AccountSession::allSessionsIdling();
                idlePasses = idle ? idlePasses + 1 : 0;
                return ready.size() == list.size() || idlePasses >= 5;
            },
            60000);
        TBVMessage::waitForFetchThreads(10000);
        NotificationCenter::defaultCenter().removeObserver(observer);
        for (const TBVMessagePtr &m : list) {
            const QString text = m->contentLoadIfNecessary(false);
            if (text.isNull()) {
                rc = tbvtool::kExitFailed;
                // The likeliest cause said plainly: the server could not be logged in to.
                const MailAccountPtr account = m->messageAccount();
                const bool noPassword = account && account->accountType() != kAccountTypeLocal && account->password().isEmpty();
                QTextStream(stderr) << "tbvtool messages: no summary of message " << m->uid()
                                    << ": its text is not in the message cache and could not be fetched from its server"
                                    << (noPassword ? QStringLiteral(" (no password for %1: set TBV_PASSWORD, or keep it "
                                                                    "in the keychain)").arg(account->username())
                                                   : QString())
                                    << "\n";
            }
            out << m->uid() << "\t" << (text.isNull() ? QStringLiteral("(no summary)") : text) << "\n";
        }
    } else {
        // A mark the server refused is taken back from the row; the session says why.
        QHash<qint64, QString> refused;
        const auto refusals = NotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(kMessageFlagsRefusedNotification), nullptr, [&refused](const Notification &n) {
                refused.insert(n.userInfo.value(QString::fromLatin1(kMessageFlagsRefusedRowKey)).toLongLong(),
                               n.userInfo.value(QString::fromLatin1(kMessageFlagsRefusedTextKey)).toString());
            });
        if (mark == QLatin1String("--read") || mark == QLatin1String("--unread")) {
            TBVMessage::markMessages(list, mark == QLatin1String("--read"), false);
            TBVMessage::waitForMarkThreads(30000);
        } else {
            for (const TBVMessagePtr &m : list)
                m->markAsAnswered(mark == QLatin1String("--answered"));
        }
        // The server follows on the accounts' sessions: a marker queued behind the flag changes
        // completes once they have run, before the tool ends and the sessions stop.
        QList<sessions::TaskCommandRef> markers;
        QSet<QString> accounts;
        for (const TBVMessagePtr &m : list)
            if (const MailAccountPtr account = m->messageAccount(); account && !accounts.contains(account->urlString())) {
                accounts.insert(account->urlString());
                if (const auto session = sessions::AccountSession::sessionForURL(account->urlString())) {
                    markers << session->newCommand(QStringLiteral("flush"));
                    session->pushCommand(markers.last(), kPriorityFlags, false);
                }
            }
        tbvtool::pumpEventsUntil(
            [&] { return std::all_of(markers.cbegin(), markers.cend(), [](const sessions::TaskCommandRef &c) { return c->completed(); }); },
            60000);
        // The refusals come to this thread behind the completions: a few passes deliver them.
        for (int pass = 0; pass < 5; ++pass)
            QCoreApplication::processEvents();
        NotificationCenter::defaultCenter().removeObserver(refusals);
        const quint64 bit = (mark == QLatin1String("--read") || mark == QLatin1String("--unread")) ? kMessageSeen : kMessageAnswered;
        const bool wanted = mark == QLatin1String("--read") || mark == QLatin1String("--answered");
        for (const TBVMessagePtr &m : list) {
            const quint64 flags = m->flags();
            if (refused.contains(m->uid())) {
                rc = tbvtool::kExitFailed;
                QTextStream(stderr) << "tbvtool messages: message " << m->uid() << " was not marked: "
                                    << refused.value(m->uid()) << "\n";
            } else if (bool(flags & bit) != wanted) {
                rc = tbvtool::kExitFailed;
                const MailAccountPtr account = m->messageAccount();
                const bool hasSession = account && sessions::AccountSession::sessionForURL(account->urlString());
                QTextStream(stderr) << "tbvtool messages: message " << m->uid()
                                    << (hasSession ? " was not marked: the server holds it as it was\n"
                                                   : " has no account with a session\n");
            }
            out << m->uid() << "\t" << ((flags & kMessageSeen) ? "read" : "unread") << "\t"
                << ((flags & kMessageAnswered) ? "answered" : "-") << "\n";
        }
    }
    out.flush();
    return rc;
}

tbvtool::ToolCommand command("messages",
                             "summary ID... [--data DIR] [--account URL] [--ca FILE]\n"
                             "mark --read|--unread|--answered|--unanswered ID... [--data DIR] [--account URL] [--ca FILE]",
                             "The message objects of the data folder DIR.\n"
                             "summary  prints each ID with its one-line summary, from the message cache; a message\n"
                             "         whose text is not there is fetched through its account's session\n"
                             "mark     sets the mark on the messages at once and on the server through the session;\n"
                             "         prints each ID with read or unread, and answered or -\n"
                             "\n"
                             "  ID              a message's row id in DIR/messages.db\n"
                             "  --data DIR      the data folder (default: the application's own; see tbvtool info)\n"
                             "  --account URL   the imap:// or imaps:// account of the messages when DIR does not store\n"
                             "                  it (password from TBV_PASSWORD, else the keychain); no login is made\n"
                             "                  unless a message's text or mark needs the server\n"
                             "  --ca FILE       also trust the certificate authorities of this PEM file\n"
                             "  --read, --unread, --answered, --unanswered\n"
                             "                  mark: the mark to set (one of them)\n"
                             "\n"
                             "Exit status: 0 done; 1 no such message, or a summary or mark could not be made; 2 a\n"
                             "wrong command line.\n",
                             messages);

} // namespace
