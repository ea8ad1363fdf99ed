// The first synchronisation of a small mailbox: the first 1,000 messages of the SpamAssassin corpus in
// a private dovecot, `tbvtool sync` into a fresh messages.db against mbsync (Debian isync) pulling the
// whole messages into an empty Maildir, in turns (the order alternating), with dovecot's cache warm.
// What a small mailbox shows is the fixed part of a synchronisation (the program's start, the store's
// making, the folder list). Target: ours at most 1.5 times mbsync, medians of five turns.
//   bench_sessions_small [FOLDER_OF_EML_FILES]
#include "SyncBench.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using tbv::bench::SyncBench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kMessages = 1000, kTurns = 5;
    SyncBench bench;
    QList<QByteArray> messages =
        SyncBench::spamAssassinCorpus(bench.scratch(), argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    messages = messages.mid(0, kMessages);
    if (messages.size() != kMessages || !bench.start() || !bench.fillInbox(0, messages)) {
        std::fprintf(stderr, "bench_sessions_small: the mailbox could not be filled\n");
        return 1;
    }
    // Once each before the turns, so that neither client is the first to make dovecot read the mailbox.
    SyncBench::Run warm = bench.tbvtoolSync(0, bench.scratch() + QStringLiteral("/warm-data"));
    bool ok = warm.ok && bench.mbsyncPull(0, bench.scratch() + QStringLiteral("/warm-maildir")).ok;
    QList<double> ours, mbsync;
    for (int turn = 0; turn < kTurns && ok; ++turn) {
        for (int k = 0; k < 2; ++k) {
            const QString tag = QString::number(turn);
            if ((turn + k) % 2 == 0) {
                const QString data = bench.scratch() + QStringLiteral("/data-") + tag;
                SyncBench::Run r = bench.tbvtoolSync(0, data);
                if (r.ok && SyncBench::syncedTotal(r) != kMessages) {
                    std::fprintf(stderr, "bench_sessions_small: tbvtool sync stored %lld of %d messages\n",
                                 (long long)SyncBench::syncedTotal(r), kMessages);
                    r.ok = false;
                }
                ok = ok && r.ok;
                ours << r.seconds;
                QDir(data).removeRecursively();
                std::printf("  turn %d tbvtool sync: %.3f s%s\n", turn + 1, r.seconds, r.ok ? "" : " (FAILED)");
            } else {
                const QString maildir = bench.scratch() + QStringLiteral("/maildir-") + tag;
                const SyncBench::Run r = bench.mbsyncPull(0, maildir);
                ok = ok && r.ok;
                mbsync << r.seconds;
                QDir(maildir).removeRecursively();
                std::printf("  turn %d mbsync: %.3f s%s\n", turn + 1, r.seconds, r.ok ? "" : " (FAILED)");
            }
            std::fflush(stdout);
        }
    }
    if (!ok)
        return 1;
    std::printf("first synchronisation of %d messages (medians of %d): tbvtool sync %.3f s, mbsync %.3f s\n",
                kMessages, kTurns, SyncBench::median(ours), SyncBench::median(mbsync));
    return SyncBench::printTarget("sessions_sync_first_1000_vs_mbsync", SyncBench::median(ours),
                                  SyncBench::median(mbsync), 1.5)
        ? 0
        : 1;
}
