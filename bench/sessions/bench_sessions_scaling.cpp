// How the first synchronisation grows with the mailbox: generated small messages, each from a sender
// of its own (so the store's address rows grow with the mail), 3,000 in one user's Inbox and 30,000 in
// another's, each taken by `tbvtool sync` into a fresh messages.db in the same run. Prints both times
// and their ratio (target: at most 12 times the time for 10 times the mail); exits 1 when a run fails
// or the target is missed.
#include "SyncBench.h"

#include <QCoreApplication>

#include <cstdio>

using tbv::bench::SyncBench;

namespace {

// Message n of a generated mailbox: most senders without a display name, as in real mail.
QByteArray generated(int n)
{
    const QByteArray id = QByteArray::number(n);
    const QByteArray from = n % 3 == 0 ? "\"Sender " + id + "\" <sender" + id + "@senders.example>"
                                       : "sender" + id + "@senders.example";
    return "From: " + from + "\r\nTo: tbvtest@localhost\r\nSubject: generated message " + id
        + "\r\nDate: Tue, 14 Nov 2023 10:00:00 +0000\r\nMessage-ID: <" + id
        + "@generated.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
          "Body of generated message " + id + ".\r\n";
}

QList<QByteArray> mailbox(int count, int firstSender)
{
    QList<QByteArray> messages;
    messages.reserve(count);
    for (int i = 0; i < count; ++i)
        messages << generated(firstSender + i);
    return messages;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SyncBench bench;
    constexpr int kSmall = 3000, kLarge = 30000;
    if (!bench.start() || !bench.fillInbox(0, mailbox(kSmall, 0)) || !bench.fillInbox(1, mailbox(kLarge, kSmall))) {
        std::fprintf(stderr, "bench_sessions_scaling: the mailboxes could not be filled\n");
        return 1;
    }
    const SyncBench::Run small = bench.tbvtoolSync(0, bench.scratch() + QStringLiteral("/small"));
    const SyncBench::Run large = bench.tbvtoolSync(1, bench.scratch() + QStringLiteral("/large"));
    std::printf("first synchronisation of %d messages from distinct senders: %.2f s%s\n", kSmall, small.seconds,
                small.ok ? "" : " (FAILED)");
    std::printf("first synchronisation of %d messages from distinct senders: %.2f s%s\n", kLarge, large.seconds,
                large.ok ? "" : " (FAILED)");
    const bool met = SyncBench::printTarget("sessions_scaling_30000_vs_3000", large.seconds, small.seconds, 12.0);
    return small.ok && large.ok && met ? 0 : 1;
}
