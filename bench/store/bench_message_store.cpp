// 100,000 messages with senders and recipients go into messages.db through the message records
// (two mailboxes of 50,000); then the first page (200 rows, newest first) of one mailbox is read
// through the general message query and its unread messages are counted. The same page and count
// through bare SQLite on the same file are the baseline. Prints the times and the ratios (targets:
// first page under 20 ms, ratio under 2).
#include "bench/BenchTarget.h"
#include "core/ApplicationServices.h"
#include "database/InitMailDBs.h"
#include "database/SQLDatabase.h"
#include "database/SQLMessage.h"
#include "platform/RefCounted.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace tbv;

void benchMailLibrarySetUp();

namespace {

const int kMessages = 100000;
const int kBatch = 500;
const int kPage = 200;
const int kRuns = 7;

class Folder : public tbv::ApplicationServices {
public:
    QString path;
    QString applicationSupportFolder() override { return path; }
};

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char *kPageSQL =
    "select messages.ROWID, messages.message_id, messages.in_reply_to, messages.remote_id, addresses.address, "
    "addresses.comment, addresses.flags, messages.subject_prefix, subjects.subject, messages.subject_id, "
    "messages.date_sent, messages.date_received, messages.date_last_viewed, messages.date_last_changed, "
    "messages.mailbox_id, messages.original_mailbox_id, messages.flags, messages.size, messages.file_name, "
    "messages.validity_checksum, messages.deferment_time,messages.deferment_count,messages.queue from "
    "messages,addresses,subjects where messages.mailbox_id = ? and messages.sender_id = addresses.ROWID and "
    "messages.subject_id = subjects.ROWID order by messages.date_received desc limit 200";

// Every column of the row, as the record holds it.
struct BareRow {
    std::string texts[7]; // message_id, in_reply_to, address, comment, subject_prefix, subject, file_name
    qint64 numbers[16];
};

// The baseline: the same rows read into plain values, with a prepared statement of its own.
double barePage(sqlite3 *handle, qint64 mailbox, int *rows)
{
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(handle, kPageSQL, -1, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, mailbox);
    std::vector<BareRow> out;
    auto text = [stmt](int c) {
        const unsigned char *t = sqlite3_column_text(stmt, c);
        return t ? std::string(reinterpret_cast<const char *>(t)) : std::string();
    };
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        BareRow r;
        int t = 0, n = 0;
        for (int c = 0; c < 23; ++c) {
            if (c == 1 || c == 2 || c == 4 || c == 5 || c == 7 || c == 8 || c == 18)
                r.texts[t++] = text(c);
            else
                r.numbers[n++] = sqlite3_column_int64(stmt, c);
        }
        out.push_back(std::move(r));
    }
    sqlite3_finalize(stmt);
    *rows = int(out.size());
    return msSince(t0);
}

double bareUnread(sqlite3 *handle, qint64 mailbox, int *count)
{
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(handle, "select count(*) from messages where mailbox_id = ? and (flags& ? != ?)", -1, &stmt,
                       nullptr);
    sqlite3_bind_int64(stmt, 1, mailbox);
    sqlite3_bind_int64(stmt, 2, 1);
    sqlite3_bind_int64(stmt, 3, 1);
    *count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return msSince(t0);
}

void dropCachedRecords()
{
    CachedObject::timedFlushCaches(true);
    tbv::ReleasePool::drainThreadFallback();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    static Folder folder;
    folder.path = home.path();
    tbv::ApplicationServices::setInstance(&folder);
    benchMailLibrarySetUp();
    if (InitMailDBs() != 0) {
        std::fprintf(stderr, "cannot set up the databases\n");
        return 1;
    }
    SQLDatabase *db = openDB(MessagesDB);
    auto a = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("imap://bench@example.org/INBOX")), 1, 0, db);
    auto b = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("imap://bench@example.org/Archive")), 1, 0, db);

    auto t0 = std::chrono::steady_clock::now();
    for (int start = 0; start < kMessages; start += kBatch) {
        db->Begin(true);
        for (int i = start; i < start + kBatch; ++i) {
            const QString from = QStringLiteral("Sender %1 <sender.%1@example.org>").arg(i % 700);
            const QString to = QStringLiteral("Friend %1 <friend.%1@example.net>, team.%2@example.com").arg(i % 300).arg(i % 40);
            const QDateTime sent = QDateTime::fromSecsSinceEpoch(1700000000LL + qint64(i) * 37, Qt::UTC);
            auto m = SQLMessage::initMessage({.messageID = QStringLiteral("<%1.bench@example.org>").arg(i),
                .sender = from, .subject = QStringLiteral("Re: quarterly figures, part %1").arg(i % 2000), .to = to,
                .dateSent = sent, .dateReceived = sent, .remoteID = quint32(i + 1), .size = quint32(4000 + i % 9000),
                .flags = quint64((i % 3 == 0) ? 1 : 0)},
                (i % 2 ? b : a)->uid(), QStringLiteral("bench@example.org"), QString(), db);
            if (!m) {
                std::fprintf(stderr, "insert %d failed\n", i);
                return 1;
            }
        }
        if (!db->Commit()) {
            std::fprintf(stderr, "commit of the batch from %d failed\n", start);
            return 1;
        }
        dropCachedRecords();
    }
    const double insertMs = msSince(t0);
    std::printf("insert %d messages with senders and recipients: %.0f ms (%.0f messages/s)\n", kMessages, insertMs,
                kMessages / (insertMs / 1000.0));

    sqlite3 *bare = nullptr;
    sqlite3_open(getDBFile(MessagesDB).toUtf8().constData(), &bare);
    sqlite3_exec(bare, "pragma cache_size = 40000", nullptr, nullptr, nullptr); // as the store's connections
    std::vector<double> store, baseline, storeCount, bareCount;
    int pageRows = 0, bareRows = 0, unread = 0, bareUnreadCount = 0;
    for (int run = 0; run < kRuns; ++run) {
        dropCachedRecords();
        t0 = std::chrono::steady_clock::now();
        const auto page = SQLMessage::getMessagesMatchingQueryString(QStringLiteral("messages.mailbox_id = ?"),
                                                                    {a->uid()},
                                                                    QStringLiteral("messages.date_received desc"),
                                                                    kPage, db);
        store.push_back(msSince(t0));
        pageRows = int(page.size());
        t0 = std::chrono::steady_clock::now();
        unread = SQLMessage::getNewMessagesCountForMailbox(a->uid(), db);
        storeCount.push_back(msSince(t0));
        baseline.push_back(barePage(bare, a->uid(), &bareRows));
        bareCount.push_back(bareUnread(bare, a->uid(), &bareUnreadCount));
    }
    sqlite3_close(bare);
    const double page = median(store), basePage = median(baseline);
    const double count = median(storeCount), baseCount = median(bareCount);
    std::printf("first page (%d rows, newest first) of a %d-message mailbox: %.2f ms; bare SQLite %.2f ms (%d rows)\n",
                pageRows, SQLMessage::getMessagesCountForMailbox(a->uid(), db), page, basePage, bareRows);
    bool met = tbv::bench::reportTarget("message_store_first_page", page, 20.0, "ms");
    met = tbv::bench::reportRatio("message_store_first_page_vs_bare", page, basePage, 2.0) && met;
    std::printf("unread count (%d): %.2f ms; bare SQLite %.2f ms (%d); ratio %.2f\n", unread, count, baseCount,
                bareUnreadCount, count / baseCount);
    return (pageRows == kPage && bareRows == kPage && unread == bareUnreadCount && met) ? 0 : 1;
}
