// The address collector's two benches.
//  1. Collecting the addresses of 10,000 cached messages (senders, recipients and the addresses in
//     their texts) in the collector, against emitting the same messages as text with the emitter
//     alone, one after the other, as the baseline. Target: at most 1.3 times the baseline.
//  2. Collecting 1,000 messages that are only on the test dovecot (the collector fetches each through
//     the account's session), against mbsync (Debian isync) pulling the same mailbox into a Maildir.
//     Target: at most 1.5 times mbsync. Runs in a child process of this program (`--imap`), since it
//     needs the whole stack over a data folder of its own.
// Ours and the baseline alternate over several rounds; the medians are compared. The peak thread
// count of the process while collecting is printed beside each.
//   bench_collect_addresses [ROUNDS]         both parts
//   bench_collect_addresses --cached [ROUNDS] part 1 alone (for a profile)
//   bench_collect_addresses --imap [ROUNDS]   part 2 alone
#include "../sessions/SyncBench.h"
#include "bench/BenchTarget.h"
#include "tools/support/ToolAccount.h"

#include "app/CompositionRoot.h"
#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "core/ApplicationServices.h"
#include "core/MessageRepresentation.h"
#include "database/InitMailDBs.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/Transaction.h"
#include "models/TBVMessage.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/IMAPSession.h"
#include "views/addresses/AddressCollector.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace tbv;
using tbv::bench::SyncBench;

void benchMailLibrarySetUp();

namespace {

constexpr int kCachedMessages = 10000;
constexpr int kServerMessages = 1000;

class Folder : public ApplicationServices {
public:
    QString path;
    QString applicationSupportFolder() override { return path; }
};

int threadCount()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

QByteArray messageText(int n, const char *eol = "\n")
{
    return QStringLiteral("From: Writer %1 <w%1@example.org>\nTo: Team <team%2@example.net>\nSubject: Bench %1\n"
                          "Message-ID: <bench-%1@example.org>\nDate: Mon, 14 Dec 2026 08:00:00 +0000\n\nDear team,\n\n"
                          "please ask helper.%1@support.example.com or the desk at desk-%2@help.example.com about "
                          "the order. Regards,\nWriter %1\n")
        .arg(n)
        .arg(n % 50)
        .toUtf8()
        .replace("\n", eol);
}

struct Collected {
    double ms = -1;
    int addresses = 0;
    int peakThreads = 0;
};

// Runs one collector over the messages to its end; the time and the process's peak thread count.
Collected collect(const QList<TBVMessagePtr> &messages)
{
    Collected out;
    out.peakThreads = threadCount();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { out.peakThreads = std::max(out.peakThreads, threadCount()); });
    sampler.start(5);
    views::AddressCollector collector;
    QElapsedTimer timer;
    timer.start();
    collector.start(messages);
    while (!collector.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // as an event loop waits
    out.ms = double(timer.nsecsElapsed()) / 1e6;
    sampler.stop();
    out.addresses = collector.addressCount();
    return out;
}

// Part 1: the cached messages, against the emitter alone.
int cachedBench(int rounds)
{
    QTemporaryDir dir;
    Folder folder;
    folder.path = dir.path();
    ApplicationServices::setInstance(&folder);
    benchMailLibrarySetUp();
    if (InitMailDBs() != 0) {
        std::fprintf(stderr, "no database\n");
        return 1;
    }
    MessageCacheManager::setCacheRootPath(dir.filePath(QStringLiteral("cache")));
    SQLDatabase *db = openDB(MessagesDB);
    const UrlString url(QStringLiteral("local://Bench/INBOX"));
    const tbv::Ref<SQLMailbox> mailbox = SQLMailbox::createMailbox(url, 1, 0, db);
    const QString cacheFolder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(url.toString());
    QDir().mkpath(cacheFolder);
    QList<TBVMessagePtr> messages;
    QList<qint64> uids;
    {
        Transaction transaction(db);
        for (int i = 0; i < kCachedMessages; ++i) {
            const QDateTime when = QDateTime::fromSecsSinceEpoch(1765699200 + i, Qt::UTC);
            const tbv::Ref<SQLMessage> row = SQLMessage::initMessage({
                .messageID = QStringLiteral("<bench-%1@example.org>").arg(i),
                .sender = QStringLiteral("Writer %1 <w%1@example.org>").arg(i),
                .subject = QStringLiteral("Bench %1").arg(i),
                .to = QStringLiteral("Team <team%1@example.net>").arg(i % 50), .dateSent = when, .dateReceived = when,
                .size = 400}, mailbox->uid(), QString(), QString(), db);
            if (!row)
                return 1;
            QFile file(QStringLiteral("%1/%2.f.eml").arg(cacheFolder).arg(row->uid()));
            if (!file.open(QIODevice::WriteOnly) || file.write(messageText(i)) < 0)
                return 1;
            uids << row->uid();
            messages << TBVMessage::tbvMessageWithSQLMessage(row);
        }
        if (!transaction.commit())
            return 1;
    }

    // The baseline: the emitter alone, one message after the other.
    const auto emitAll = [&](qsizetype *bytes) {
        QElapsedTimer timer;
        timer.start();
        for (const qint64 uid : uids) {
            std::unique_ptr<MessageCache> cache =
                MessageCacheManager::defaultMessageCache()->messageCacheForMessage(uid, url.toString(), QString());
            QByteArray text;
            if (cache && cache->fetchMessageForRepresentationType(RepText, quint32(uid), QString(), nullptr) == 0 &&
                cache->emitMessageAs(EmitFormatText, QString(), &text) == 0)
                *bytes += text.size();
        }
        return double(timer.nsecsElapsed()) / 1e6;
    };

    QList<double> oursMs, emitMs;
    qsizetype bytes = 0;
    int threadsBefore = threadCount(), peak = threadsBefore, found = 0;
    bool complete = true;
    for (int round = 0; round < rounds; ++round) {
        bytes = 0;
        const auto ours = [&] {
            const Collected c = collect(messages);
            oursMs << c.ms;
            peak = std::max(peak, c.peakThreads);
            found = c.addresses;
            complete = complete && found >= 4 * kCachedMessages;
        };
        // Each goes first in every other round, so neither has the warmer caches throughout.
        if (round % 2) {
            ours();
            emitMs << emitAll(&bytes);
        } else {
            emitMs << emitAll(&bytes);
            ours();
        }
        std::printf("round %d: emit as text %.0f ms, collect %.0f ms\n", round + 1, emitMs.last(), oursMs.last());
        std::fflush(stdout);
    }
    const double emitMedian = SyncBench::median(emitMs), oursMedian = SyncBench::median(oursMs);
    std::printf("%d cached messages, medians of %d rounds: emit as text %.0f ms (%lld bytes); collect %.0f ms, %d "
                "addresses; threads before %d, peak %d\n",
                kCachedMessages, rounds, emitMedian, (long long)bytes, oursMedian, found, threadsBefore, peak);
    const bool met = bench::reportRatio("collect_addresses", oursMedian, emitMedian, 1.3);
    return complete && met ? 0 : 1;
}

// Part 2 (the child process): the messages only on the server.
int serverBench(int rounds)
{
    SyncBench servers;
    if (!servers.start())
        return 1;
    QList<QByteArray> texts;
    for (int i = 0; i < kServerMessages; ++i)
        texts << messageText(i, "\r\n");
    if (!servers.fillInbox(0, texts)) {
        std::fprintf(stderr, "the Inbox could not be filled\n");
        return 1;
    }
    QString problem;
    const auto account = tbvtool::toolAccountFromURL(
        QStringLiteral("imaps://%1@localhost:%2/").arg(servers.user(0), servers.value("TBV_IMAPS_PORT")), &problem);
    if (!account) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    account->pass = servers.value("TBV_PASSWORD");
    const QString data = servers.scratch() + QStringLiteral("/data");
    QDir().mkpath(data);
    app::CompositionRoot root(tbvtool::rootOptions(account, data, servers.value("TBV_CA_FILE")));
    if (!root.start() || !tbvtool::listAccountRecord(*account)) {
        std::fprintf(stderr, "the stack did not start: %s\n", qPrintable(root.error()));
        return 1;
    }
    auto session =
        std::dynamic_pointer_cast<sessions::IMAPSession>(sessions::AccountSession::sessionForURL(account->urlString()));
    if (!session || !tbvtool::waitFor(session->updateMailboxes())) {
        std::fprintf(stderr, "the folder list could not be read\n");
        return 1;
    }
    const QString inboxURL = account->urlString() + QStringLiteral("INBOX");
    if (!tbvtool::waitFor(session->updateMessages(session->pathForMailboxURL(inboxURL), true))) {
        std::fprintf(stderr, "the Inbox did not synchronise\n");
        return 1;
    }
    SQLDatabase *db = openDB(MessagesDB);
    QList<TBVMessagePtr> messages;
    for (const tbv::Ref<SQLMessage> &row :
         SQLMessage::getMessagesForMailbox(SQLMailbox::getMailboxIDForURL(UrlString(inboxURL), db), db))
        messages << TBVMessage::tbvMessageWithSQLMessage(row);
    if (messages.size() != kServerMessages) {
        std::fprintf(stderr, "%d rows for %d messages\n", int(messages.size()), kServerMessages);
        return 1;
    }
    // The texts the collector finds the first time: none cached.
    const auto dropCache = [&] {
        for (const TBVMessagePtr &m : messages)
            MessageCache::deleteCacheFileForMessage(m->uid(), QString(), inboxURL);
    };

    QList<double> oursMs, mbsyncMs;
    int threadsBefore = threadCount(), peak = threadsBefore, found = 0;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        const auto ours = [&] {
            dropCache();
            const Collected c = collect(messages);
            oursMs << c.ms;
            peak = std::max(peak, c.peakThreads);
            found = c.addresses;
            ok = ok && found >= 4 * kServerMessages;
        };
        const auto theirs = [&] {
            // A new Maildir each time: mbsync pulls the whole mailbox again.
            const SyncBench::Run run = servers.mbsyncPull(0, servers.scratch() + QStringLiteral("/mbsync%1").arg(round));
            mbsyncMs << run.seconds * 1000;
            ok = ok && run.ok;
        };
        if (round % 2) {
            ours();
            theirs();
        } else {
            theirs();
            ours();
        }
        std::printf("round %d: mbsync %.0f ms, collect %.0f ms\n", round + 1, mbsyncMs.last(), oursMs.last());
        std::fflush(stdout);
    }
    const double theirsMedian = SyncBench::median(mbsyncMs), oursMedian = SyncBench::median(oursMs);
    std::printf("%d messages on the server, medians of %d rounds: mbsync %.0f ms; collect %.0f ms, %d addresses; "
                "threads before %d, peak %d%s\n",
                kServerMessages, int(oursMs.size()), theirsMedian, oursMedian, found, threadsBefore, peak,
                ok ? "" : " (FAILED)");
    const bool met = bench::reportRatio("collect_addresses_from_server", oursMedian, ok ? theirsMedian : 0, 1.5);
    session.reset();
    root.stop();
    return ok && met ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString part = arguments.value(0).startsWith(QLatin1String("--")) ? arguments.value(0) : QString();
    const int rounds = std::max(1, arguments.value(part.isEmpty() ? 0 : 1, QStringLiteral("5")).toInt());
    if (part == QLatin1String("--imap"))
        return serverBench(rounds);
    const int cached = cachedBench(rounds);
    if (part == QLatin1String("--cached"))
        return cached;
    QProcess part2;
    part2.setProcessChannelMode(QProcess::ForwardedChannels);
    part2.start(app.applicationFilePath(), {QStringLiteral("--imap"), QString::number(rounds)});
    const bool served = part2.waitForFinished(30 * 60 * 1000) && part2.exitStatus() == QProcess::NormalExit &&
                        part2.exitCode() == 0;
    return cached == 0 && served ? 0 : 1;
}
