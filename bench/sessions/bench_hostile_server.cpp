// A scripted server whose Inbox announces 4,000,000,000 messages: the sync of that Inbox ends with
// its reason within 10 s, and the process's peak memory grows by at most 64 MB over what a sync of
// the same server announcing the 3 messages it has (run first, in the same process) took.
#include "bench/BenchTarget.h"
#include "bench/TreeMemory.h"
#include "support/HostileImapServer.h"

#include "sessions/CommandQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cmath>
#include <cstdio>

using namespace tbv::sessions;
using namespace tbv::sessions::testing;
using namespace std::chrono_literals;

namespace {

// The process's peak resident memory so far, in KiB (VmHWM); 0 when it cannot be read.
qint64 peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    return status.open(QIODevice::ReadOnly) ? tbv::bench::kibField(status.readAll(), "VmHWM:") : 0;
}

struct SyncRun {
    bool ended = false;
    int error = 0;
    QString reason;
    qint64 ms = 0;
};

SyncRun syncInbox(const std::string &exists)
{
    HostileServer imap;
    imap.exists = exists;
    const std::shared_ptr<IMAPSession> session = HostileSession(imap).session;
    SyncRun run;
    auto folders = session->updateMailboxes();
    if (waitForCommand(folders.get(), 60s) && folders->error() == 0) {
        QElapsedTimer timer;
        timer.start();
        auto sync = session->updateMessages(QStringLiteral("INBOX"), true);
        run.ended = waitForCommand(sync.get(), 120s);
        run.ms = timer.elapsed();
        run.error = sync->error();
        run.reason = sync->errorMessage();
    }
    session->sessionWillTerminate(true);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const SyncRun plain = syncInbox("3");
    if (!plain.ended || plain.error != 0)
        std::fprintf(stderr, "bench_hostile_server: the plain sync failed (%d %s)\n", plain.error, qPrintable(plain.reason));
    const qint64 before = peakKib();
    const SyncRun hostile = syncInbox("4000000000");
    const qint64 after = peakKib();
    std::printf("plain sync %lld ms; hostile sync %lld ms, error %d: %s\n", (long long)plain.ms, (long long)hostile.ms,
                hostile.error, qPrintable(hostile.reason));
    // A sync that "succeeds" against such a server has believed it: no figure then.
    const bool refused = hostile.ended && hostile.error != 0;
    bool met = tbv::bench::reportTarget("hostile_exists_ms", refused ? double(hostile.ms) : NAN, 10000, "ms");
    met &= tbv::bench::reportTarget("hostile_exists_peak_growth", refused && before > 0 ? (after - before) / 1024.0 : NAN, 64,
                                    "MB");
    return met ? 0 : 1;
}
