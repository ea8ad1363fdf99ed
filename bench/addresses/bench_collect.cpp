// Collecting the addresses of 10,000 cached messages (senders, recipients and the addresses in their
// texts) in the collector, against emitting the same messages as text with the emitter alone, one
// after the other, as the baseline. Target: at most 1.3 times the baseline. The peak thread count
// of the process while collecting is printed beside it.
#include "bench/BenchTarget.h"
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
#include "views/addresses/AddressCollector.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace tbv;

void benchMailLibrarySetUp();

namespace {

constexpr int kMessages = 10000;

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

QByteArray messageText(int n)
{
    return QStringLiteral("From: Writer %1 <w%1@example.org>\nTo: Team <team%2@example.net>\nSubject: Bench %1\n"
                          "Date: Mon, 14 Dec 2026 08:00:00 +0000\n\nDear team,\n\nplease ask helper.%1@support.example.com "
                          "or the desk at desk-%2@help.example.com about the order. Regards,\nWriter %1\n")
        .arg(n)
        .arg(n % 50)
        .toUtf8();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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
        for (int i = 0; i < kMessages; ++i) {
            const QDateTime when = QDateTime::fromSecsSinceEpoch(1765699200 + i, Qt::UTC);
            const tbv::Ref<SQLMessage> row = SQLMessage::initMessage(
                QStringLiteral("<bench-%1@example.org>").arg(i), QString(), 0,
                QStringLiteral("Writer %1 <w%1@example.org>").arg(i), QString(), QStringLiteral("Bench %1").arg(i), when,
                when, mailbox->uid(), 0, 400, QString(), QStringLiteral("Team <team%1@example.net>").arg(i % 50), QString(),
                QString(), db);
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

    // Baseline: the emitter alone, one message after the other.
    QElapsedTimer timer;
    timer.start();
    qsizetype bytes = 0;
    for (const qint64 uid : uids) {
        std::unique_ptr<MessageCache> cache =
            MessageCacheManager::defaultMessageCache()->messageCacheForMessage(uid, url.toString(), QString());
        QByteArray text;
        if (cache && cache->fetchMessageForRepresentationType(RepText, quint32(uid), QString(), nullptr) == 0 &&
            cache->emitMessageAs(EmitFormatText, QString(), &text) == 0)
            bytes += text.size();
    }
    const double emitMs = double(timer.nsecsElapsed()) / 1e6;

    const int threadsBefore = threadCount();
    int peak = threadsBefore;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, threadCount()); });
    sampler.start(5);
    views::AddressCollector collector;
    timer.restart();
    collector.start(messages);
    while (!collector.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double collectMs = double(timer.nsecsElapsed()) / 1e6;
    sampler.stop();

    std::printf("emit as text: %.0f ms (%lld bytes); collect: %.0f ms, %d addresses; threads before %d, peak %d\n",
                emitMs, (long long)bytes, collectMs, int(collector.addresses().size()), threadsBefore, peak);
    const bool met = bench::reportRatio("collect_addresses", collectMs, emitMs, 1.3);
    return collector.addresses().size() >= 4 * kMessages && met ? 0 : 1;
}
