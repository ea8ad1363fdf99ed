/*
 * Exercises mailbox records against a real SQLite store: creating and reloading rows, lookups by
 * URL, path and attribute, the removal of orphan rows, and who counts a mailbox's messages. Each
 * test builds rows through the fixture's db connection, acts on the records, and then checks both
 * the objects and the table, because a record in memory can differ from its row. To force a true
 * reload a test drops its own reference and empties the object cache first. Rows made by other
 * tests can be in the same data folder, so the expected counts rest on URLs or ids that belong to
 * one test.
 */
#include "support/StoreFixture.h"
#include "support/EventLoop.h"

#include "core/MailFlags.h"
#include "core/NotificationNames.h"
#include "database/MailboxCounter.h"
#include "database/RecipientStore.h"
#include "platform/NotificationCenter.h"

#include <sqlite3.h>

TEST_F(StoreTest, MailboxRowsRoundTripAndLookUpByURL)
{
    // The host is stored here in mixed case and the lookup below uses another case in scheme, host
    // and path, so finding the same uid shows that the URL comparison ignores case.
    auto box = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("imap://me@Mail.Example.org/INBOX/Sub/")), 8,
                                         kMailboxInbox | kMailboxSubscribed, db);
    ASSERT_TRUE(box);
    // 4294967295 is 2^32 - 1, the value of a mailbox that has no validity or last UID yet. It does
    // not fit a signed 32-bit integer, so the reload at the end also checks that it does not come
    // back as -1.
    EXPECT_EQ(box->validity(), 4294967295u);
    EXPECT_EQ(box->lastUID(), 4294967295ll);
    const qint64 uid = box->uid();
    EXPECT_EQ(SQLMailbox::getMailboxIDForURL(tbv::UrlString(QStringLiteral("IMAP://me@mail.example.org/inbox/sub/")), db), uid);
    EXPECT_EQ(box->path(), QStringLiteral("INBOX/Sub"));
    // Qt compares a null string equal to an empty one, so this line alone can't tell the two
    // apart. The URL without a slash after the host has no path at all and is checked with
    // isNull() instead.
    EXPECT_EQ(SQLMailbox::getMailboxPathForURL(tbv::UrlString(QStringLiteral("imap://me@h/"))), QStringLiteral(""));
    EXPECT_TRUE(SQLMailbox::getMailboxPathForURL(tbv::UrlString(QStringLiteral("imap://me@h"))).isNull());
    EXPECT_EQ(box->displayName(), QStringLiteral("Sub"));
    EXPECT_EQ(box->largeImageName(), QStringLiteral("mbox-inbox.png"));
    EXPECT_EQ(SQLMailbox::getSubscribedMailboxesForAccount(8, db).size(), 1);
    EXPECT_EQ(SQLMailbox::getMailboxWithPath(QStringLiteral("inbox/sub"), 8, db).get(), box.get());

    box->updateFlags(kMailboxBrainless | box->flags());
    box->updateURL(tbv::UrlString(QStringLiteral("imap://me@mail.example.org/INBOX/Other/")));
    // The statement takes its columns in the order of the list passed in and keeps the dirty ones:
    // of five candidates just flags and url were changed, so account_id, validity and lastuid stay
    // out.
    EXPECT_EQ(SQLObject::updateStatementSQL("mailboxes", {"flags", "url", "account_id", "validity", "lastuid"},
                                            box->dirtyColumns()),
              QByteArray("update mailboxes set flags=? ,url=? where ROWID=?"));
    ASSERT_EQ(box->saveToDB(db), uid);
    ASSERT_EQ(queue->items().size(), 2); // created, then left auto-filing
    EXPECT_EQ(queue->items()[1].parameters.value("action").toString(), QStringLiteral("removemailbox"));
    EXPECT_EQ(queue->items()[1].queue, 4);
    // Setting the flags the mailbox already has queues nothing, so callers may repeat the call
    // without producing a second "removemailbox" item.
    box->updateFlags(box->flags());
    EXPECT_EQ(queue->items().size(), 2);
    // A mailbox that was never saved has no row another party could know of, so gaining
    // kMailboxBrainless queues nothing either.
    SQLMailbox unsaved;
    unsaved.updateFlags(kMailboxBrainless);
    EXPECT_EQ(queue->items().size(), 2);

    // All three steps are needed before the reload: the local reference, the cache and the release
    // pool can each keep the object alive, and getObjectWithUID() would then hand back the old
    // object instead of reading the row.
    box = nullptr;
    CachedObject::timedFlushCaches(true);
    tbv::ReleasePool::drainThreadFallback();
    auto loaded = SQLMailbox::getObjectWithUID(uid, db);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->validity(), 4294967295u);
    EXPECT_EQ(loaded->flags(), kMailboxInbox | kMailboxSubscribed | kMailboxBrainless);
    EXPECT_EQ(loaded->url().toString(), QStringLiteral("imap://me@mail.example.org/INBOX/Other/"));
}

TEST_F(StoreTest, AttributeQueriesMatchValuesLiterally)
{
    // In an SQL LIKE pattern "_" stands for any one character, so an unescaped "a_b" would match
    // both of these URLs. The pair differs in that one character for this reason.
    auto a = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("local://Local%20Folders/a_b")), -1, 0, db);
    auto b = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("local://Local%20Folders/axb")), -1, 0, db);
    EXPECT_EQ(stringWithQueryOption(stringByEscapingSQLQuery(QStringLiteral("a_b")), 2), QStringLiteral("%%a\\_b%%"));
    auto found = SQLMailbox::getMailboxesWithAttribute(QStringLiteral("a_b"), QStringLiteral("url"), 2, db);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().get(), a.get());
    // Unescaped, "a%b" would match both rows; taken literally it matches neither.
    EXPECT_EQ(SQLMailbox::getCountOfMailboxesWithAttribute(QStringLiteral("a%b"), QStringLiteral("url"), 2, db), 0);
    EXPECT_EQ(SQLMailbox::getCountOfMailboxesWithAttribute(QStringLiteral("a_b"), QStringLiteral("url"), 2, db), 1);
    // The searched value "axb" is just the end of the stored URL, so option 1 finds a row without
    // needing the whole value.
    EXPECT_EQ(SQLMailbox::getField(QStringLiteral("url"), QStringLiteral("axb"), QStringLiteral("url"), 1, 0, db),
              QStringList{b->url().toString()});
    // A key that is not a column matches nothing rather than reaching the SQL text.
    EXPECT_TRUE(SQLMailbox::getMailboxesWithAttribute(QStringLiteral("x"), QStringLiteral("1=1 or url"), 2, db).isEmpty());
}

TEST_F(StoreTest, OrphanCleanUpSparesConfiguredAccounts)
{
    const QString u = QStringLiteral("imap://orphan@example.org/");
    // The cleaned-up account is 7. Account 3 is not in the configured list, so its row under the
    // same URL goes, while account 9 is configured and keeps its row. The ".evil" row also has the
    // unconfigured id 3, so what spares it is the URL: the host must end where the account's host
    // ends.
    auto own = SQLMailbox::createMailbox(tbv::UrlString(u + QStringLiteral("INBOX")), 7, 0, db);
    auto stale = SQLMailbox::createMailbox(tbv::UrlString(u + QStringLiteral("Old")), 3, 0, db);
    auto twin = SQLMailbox::createMailbox(tbv::UrlString(u + QStringLiteral("Sent")), 9, 0, db);
    auto prefix = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("imap://orphan@example.org.evil/INBOX")), 3, 0, db);
    auto msg = newMessage(stale->uid(), QStringLiteral("o@orphan.org"), QStringLiteral("o"));
    accounts->list = {AccountSummary{7, 101, u, QString(), QString()}, AccountSummary{9, 101, u, QString(), QString()}};
    SQLMailbox::cleanupOrphanMailboxesForAccountID(7, tbv::UrlString(u), db);
    // Asks the table and not the object, because a held reference outlives the row it was loaded
    // from.
    auto exists = [this](const tbv::Ref<SQLMailbox> &m) {
        return scalar("select count(*) from mailboxes where ROWID=?", {m->uid()}) == 1;
    };
    EXPECT_TRUE(exists(own));
    EXPECT_FALSE(exists(stale));
    EXPECT_TRUE(exists(twin));   // another configured account with the same URL
    EXPECT_TRUE(exists(prefix)); // shares a prefix only
    EXPECT_EQ(scalar("select count(*) from messages where ROWID=?", {msg->uid()}), 0);
}

// One row per URL: a second account asking for a row of a stored URL (the application's account over
// a data folder a tool filled) takes the row over with its messages and the row's own bits.
TEST_F(StoreTest, CreatingAStoredURLTakesItsRowOver)
{
    const tbv::UrlString url(QStringLiteral("imap://tool@example.org/INBOX"));
    auto first = SQLMailbox::createMailbox(url, 1, kMailboxInbox | kMailboxSubscribed | kMailboxBrainless, db);
    ASSERT_TRUE(first);
    auto msg = newMessage(first->uid(), QStringLiteral("t@example.org"), QStringLiteral("kept"));
    // This call leaves out kMailboxBrainless. The row still has it afterwards, so the flags passed
    // in don't replace the ones the first account left there.
    auto again = SQLMailbox::createMailbox(url, 12, kMailboxInbox | kMailboxSubscribed, db);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->uid(), first->uid());
    EXPECT_EQ(scalar("select count(*) from mailboxes where url = 'imap://tool@example.org/INBOX'"), 1);
    EXPECT_EQ(scalar("select account_id from mailboxes where ROWID = ?", {first->uid()}), 12);
    EXPECT_EQ(quint32(scalar("select flags from mailboxes where ROWID = ?", {first->uid()})),
              kMailboxInbox | kMailboxSubscribed | kMailboxBrainless);
    EXPECT_EQ(scalar("select mailbox_id from messages where ROWID = ?", {msg->uid()}), first->uid());
    // Another spelling is another URL.
    auto other = SQLMailbox::createMailbox(tbv::UrlString(QStringLiteral("imap://tool@example.org/INBOX/")), 12, 0, db);
    ASSERT_TRUE(other);
    EXPECT_NE(other->uid(), first->uid());
}

namespace {

// SQLite's trace callback for SQLITE_TRACE_STMT: the last argument is the statement's SQL text,
// and the context is the list given at registration. The text is copied into a QString because the
// pointer belongs to SQLite.
int collectStatement(unsigned, void *context, void *, void *sql)
{
    static_cast<QStringList *>(context)->append(QString::fromUtf8(static_cast<const char *>(sql)));
    return 0;
}

} // namespace

// While the background counter runs, the main thread never counts a mailbox's messages: a record it
// loads, and a recount after its own commit, take their figures from the counter, which tells once
// they are set. Without the counter the thread that asks counts at once.
TEST_F(StoreTest, MainThreadLeavesMailboxCountsToTheBackgroundCounter)
{
    auto box = newMailbox();
    const qint64 uid = box->uid();
    newMessage(uid, QStringLiteral("a@example.org"), QStringLiteral("unread"));
    newMessage(uid, QStringLiteral("b@example.org"), QStringLiteral("read"), kMessageSeen);
    // Without this the load below could return the cached object, whose counts may already be
    // known, and the test would show nothing.
    box->removeFromCache();
    box = nullptr;

    QStringList statements; // run on this thread's connection
    // Tracing is set per connection, so the counting that the background thread does on its own
    // connection doesn't appear in this list.
    sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, &collectStatement, &statements);
    QList<qint64> announced;
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        QLatin1String(kMailboxCountsChangedNotification), nullptr, [&announced](const Notification &n) {
            announced << n.userInfo.value(QLatin1String(kMailboxCountsChangedMailboxKey)).toLongLong();
        });
    const auto counted = [&statements] { return statements.filter(QStringLiteral("count(")); };
    MailboxCounter::start();
    // A shared_ptr runs its deleter even when it holds a null pointer, so the counter is stopped
    // also when a failed ASSERT leaves the test early.
    const std::shared_ptr<void> stopCounter(nullptr, [](void *) { MailboxCounter::stop(); });

    auto loaded = SQLMailbox::getObjectWithUID(uid, db);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(counted().isEmpty()) << counted().join(u'\n').toStdString();
    // The figures arrive through a notification, so the event loop has to run until this mailbox
    // has been announced; the counts are read after that.
    ASSERT_TRUE(test::pumpUntil([&] { return announced.contains(uid); }));
    EXPECT_TRUE(loaded->countsKnown());
    EXPECT_EQ(loaded->totalMessagesCount(), 2u);
    EXPECT_EQ(loaded->totalUnreadMessagesCount(), 1u);

    // A message saved on this thread: the commit's recount goes to the counter too.
    announced.clear();
    // The announcements were cleared first, otherwise the wait below would be met at once by the
    // one from the load.
    newMessage(uid, QStringLiteral("c@example.org"), QStringLiteral("unread"));
    EXPECT_TRUE(counted().isEmpty()) << counted().join(u'\n').toStdString();
    ASSERT_TRUE(test::pumpUntil([&] { return announced.contains(uid); }));
    EXPECT_EQ(loaded->totalMessagesCount(), 3u);
    EXPECT_EQ(loaded->totalUnreadMessagesCount(), 2u);

    MailboxCounter::stop();
    newMessage(uid, QStringLiteral("d@example.org"), QStringLiteral("read"), kMessageSeen);
    // The statement list was never cleared, and it held no count up to here, so any "count(" in it
    // now comes from the save made after stop(). That recount has finished when newMessage()
    // returns: four messages, of which the two saved as seen are not unread.
    EXPECT_FALSE(counted().isEmpty());
    EXPECT_EQ(loaded->totalMessagesCount(), 4u);
    EXPECT_EQ(loaded->totalUnreadMessagesCount(), 2u);

    // The callback writes into the local list, so tracing is switched off before that list goes
    // out of scope.
    sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
    NotificationCenter::defaultCenter().removeObserver(observer);
}
