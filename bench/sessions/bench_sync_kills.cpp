// A first synchronisation of 5,000 messages killed (SIGKILL) five times, each time within the first
// 2 s of the run, then run to its end: the bytes the server sent to all six runs against those of
// one run that was never interrupted (target: at most 1.2 times). A relay in front of the test
// dovecot counts the bytes; the messages carry headers of the size mailing-list mail has.
//   bench_sync_kills [MESSAGES]
#include "SyncBench.h"
#include "bench/BenchTarget.h"
#include "support/StallingRelay.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <cstdio>

using tbv::bench::SyncBench;

namespace {

QList<QByteArray> messages(int count)
{
    QByteArray to;
    for (int r = 0; r < 8; ++r)
        to += (r ? ", " : "") + QByteArray("Recipient Number ") + QByteArray::number(r) + " <recipient" + QByteArray::number(r)
            + "@lists.example.org>";
    QList<QByteArray> list;
    for (int i = 1; i <= count; ++i) {
        const QByteArray n = QByteArray::number(i);
        list << "From: Sender " + n + " <sender" + n + "@example.com>\r\nTo: " + to
                    + "\r\nSubject: A long discussion about the quarterly planning of project " + n
                    + "\r\nMessage-ID: <kills" + n + "@example.com>\r\nDate: Mon, 14 Dec 2026 08:00:00 +0000\r\n"
                    + "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of message " + n + "\r\n";
    }
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(100, atoi(argv[1])) : 5000;
    SyncBench bench;
    if (!bench.start() || !bench.fillInbox(0, messages(count))) {
        std::fprintf(stderr, "bench_sync_kills: the mailbox could not be filled\n");
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TBV_PASSWORD"), bench.value("TBV_PASSWORD"));
    const int serverPort = bench.value("TBV_IMAPS_PORT").toInt();
    auto arguments = [&](const QString &data, int port) {
        return QStringList{QStringLiteral("sync"), QStringLiteral("--imap"),
                           QStringLiteral("imaps://%1@localhost:%2/").arg(bench.user(0)).arg(port),
                           QStringLiteral("--data"), data, QStringLiteral("--ca"), bench.value("TBV_CA_FILE")};
    };

    tbv::test::StallingRelay once(serverPort);
    const SyncBench::Run whole = SyncBench::run(QStringLiteral(TBV_TBVTOOL), arguments(bench.scratch() + QStringLiteral("/once"), once.port()), env);
    std::printf("one first sync of %d messages: %.2f s, %lld bytes from the server, %lld stored%s\n", count,
                whole.seconds, (long long)once.passed(), (long long)SyncBench::syncedTotal(whole), whole.ok ? "" : " (FAILED)");
    if (!whole.ok)
        return 1;

    tbv::test::StallingRelay relay(serverPort);
    const QString data = bench.scratch() + QStringLiteral("/killed");
    for (int kill = 0; kill < 5; ++kill) {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.setStandardOutputFile(QProcess::nullDevice());
        const qint64 before = relay.passed();
        QElapsedTimer clock;
        clock.start();
        tool.start(QStringLiteral(TBV_TBVTOOL), arguments(data, relay.port()));
        // Between 1.5 and 1.9 s into the run, as a person quits and starts again.
        const int at = 1500 + 100 * kill;
        tool.waitForFinished(at);
        const bool killedEarly = tool.state() != QProcess::NotRunning;
        tool.kill();
        tool.waitForFinished();
        std::printf("run %d killed at %lld ms: %lld bytes%s\n", kill + 1, (long long)clock.elapsed(),
                    (long long)(relay.passed() - before), killedEarly ? "" : " (it had ended)");
    }
    const qint64 beforeLast = relay.passed();
    const SyncBench::Run last = SyncBench::run(QStringLiteral(TBV_TBVTOOL), arguments(data, relay.port()), env);
    std::printf("the run to its end: %.2f s, %lld bytes, %lld stored%s\n", last.seconds,
                (long long)(relay.passed() - beforeLast), (long long)SyncBench::syncedTotal(last), last.ok ? "" : " (FAILED)");
    const bool complete = last.ok && SyncBench::syncedTotal(last) == SyncBench::syncedTotal(whole);
    std::printf("all six runs: %lld bytes against %lld\n", (long long)relay.passed(), (long long)once.passed());
    const bool met = tbv::bench::reportRatio("sync_kills_bytes", complete ? double(relay.passed()) : NAN,
                                             double(once.passed()), 1.2);
    return met ? 0 : 1;
}
