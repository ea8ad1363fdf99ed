/*
 * Exercises message records and the tables around them: subjects, addresses, recipients,
 * properties and mailboxes. Most tests follow one path: create a message through the fixture,
 * change it with an update method that marks columns dirty, save it, then compare the record with
 * a direct query on the row. Others delete rows or roll back a transaction and check that
 * triggers, the object cache and the change announcements keep in step with the table. The tests
 * share one data folder, so they compare counts taken before and after, or restrict a query to
 * their own ids and addresses. A few need no database and check pure functions: subject prefixes,
 * mailbox scoring and the folding of changes.
 */
#include "support/StoreFixture.h"

#include "database/RecipientStore.h"
#include "database/SQLDatabase.h"
#include "database/Transaction.h"
#include "core/MailFlags.h"
#include "core/MessagesChange.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <sqlite3.h>
#include <functional>
#include <optional>
#include <thread>

using namespace tbv;

namespace {

// Runs inside an update of a row's queue value on the test's connection (a temporary trigger), that
// is, while a save holds the record's values but has not finished.
std::function<void()> s_midSave;

// The SQL function that the temporary trigger calls. It runs on the saving thread, inside
// sqlite3_step() of the update, and does nothing while s_midSave is empty.
void midSave(sqlite3_context *context, int, sqlite3_value **)
{
    if (s_midSave)
        s_midSave();
    sqlite3_result_null(context);
}

} // namespace

TEST(SubjectPrefix, Table)
{
    // A prefix is a run of words of two to four letters, each with a colon and a space after it.
    // "R: x" is too short, "Reply: x" too long, "Re:Hello" lacks the space and " Re: x" starts
    // with one. "Re: 2: x" stops at the digit and gives "Re:". The space after the last colon is
    // not part of the result, so "Re: " gives "Re:".
    struct Case {
        const char *subject;
        const char *prefix; // null: none
    } cases[] = {
        {"Re: Fwd: Hello", "Re: Fwd:"}, {"AW: Antw: x", "AW: Antw:"}, {"Re:Hello", nullptr},
        {"R: x", nullptr},              {"Reply: x", nullptr},        {" Re: x", nullptr},
        {"Re: ", "Re:"},                {"", nullptr},                {"RE: re: Fw: x", "RE: re: Fw:"},
        {"Re: 2: x", "Re:"},
    };
    for (const Case &c : cases) {
        const QString prefix = subjectPrefixOf(QString::fromUtf8(c.subject));
        if (c.prefix)
            EXPECT_EQ(prefix, QString::fromUtf8(c.prefix)) << c.subject;
        else
            EXPECT_TRUE(prefix.isNull()) << c.subject;
    }
    SQLMessage m;
    // setSubject() takes the prefix off, which can leave nothing. The comparison with QString()
    // holds for an empty and for a null subject.
    m.setSubject(QStringLiteral("Re: "));
    EXPECT_EQ(m.subject(), QString());
    m.setSubject(QStringLiteral("Re: Fwd: Hello"));
    EXPECT_EQ(m.subject(), QStringLiteral("Hello"));
}

TEST_F(StoreTest, UpdateStatementForEachSetOfDirtyColumns)
{
    auto box = newMailbox();
    struct Case {
        // The columns to mark dirty. Their order here doesn't matter: the case that marks
        // deferment count, mailbox and file name still expects file_name, mailbox_id,
        // deferment_count, the fixed order of the statement.
        std::vector<int> columns;
        const char *sql;
    } cases[] = {
        {{}, ""},
        {{SQLMessage::ColQueue}, "update messages set queue=? where ROWID=?"},
        {{SQLMessage::ColFlags, SQLMessage::ColQueue},
         "update messages set flags=? ,date_last_changed=? ,queue=? where ROWID=?"},
        {{SQLMessage::ColRemoteID}, "update messages set remote_id=? ,date_last_changed=? where ROWID=?"},
        {{SQLMessage::ColLastSeen}, "update messages set date_last_viewed=? where ROWID=?"},
        {{SQLMessage::ColSenderFlags}, ""},
        {{SQLMessage::ColDefermentCount, SQLMessage::ColMailbox, SQLMessage::ColFileName},
         "update messages set file_name=? ,mailbox_id=? ,deferment_count=? ,date_last_changed=? where ROWID=?"},
        {{SQLMessage::ColFlags, SQLMessage::ColRemoteID, SQLMessage::ColFileName, SQLMessage::ColMailbox,
          SQLMessage::ColOriginalMailbox, SQLMessage::ColDefermentTime, SQLMessage::ColDefermentCount,
          SQLMessage::ColQueue, SQLMessage::ColLastSeen},
         "update messages set flags=? ,remote_id=? ,file_name=? ,mailbox_id=? ,original_mailbox_id=? "
         ",deferment_time=? ,deferment_count=? ,date_last_changed=? ,queue=? ,date_last_viewed=? where ROWID=?"},
    };
    for (const Case &c : cases) {
        // A fresh message for each case, because columns left dirty by an earlier case would show
        // up in the next statement.
        auto m = newMessage(box->uid(), QStringLiteral("a@example.org"), QStringLiteral("s"));
        ASSERT_TRUE(m);
        for (int col : c.columns)
            m->markDirty(col);
        // Two columns leave date_last_changed out when they are changed alone: the queue and the
        // last-seen date. ColSenderFlags gives no text at all, since the mark belongs to the
        // sender's row in another table. Its save still returns the uid, so an empty statement
        // does not mean that there was nothing to save; only the case without any dirty column
        // expects 0.
        EXPECT_EQ(m->updateStatementText(), QByteArray(c.sql));
        // Every statement runs against the real table.
        EXPECT_EQ(m->saveToDB(db), c.columns.empty() ? 0 : m->uid());
    }
}

// Two pipeline workers share one cached record, each saving through its own pool: the second
// worker's hand-over, landing while the first pool's save of the record runs, must reach the row.
TEST_F(StoreTest, AChangeMadeWhileASaveRunsIsSavedByTheNextSave)
{
    auto box = newMailbox();
    auto m = newMessage(box->uid(), QStringLiteral("a@example.org"), QStringLiteral("s"));
    // Saved first so that the record starts clean, with a queue value other than 14, and the
    // trigger below sees exactly one change to 14.
    m->updateQueue(10, db);
    ASSERT_EQ(m->saveToDB(db), m->uid());
    // The function is registered on this connection, and the trigger is temporary, so other
    // connections to the same file don't see either of them.
    ASSERT_EQ(sqlite3_create_function(db->handle(), "tbv_mid_save", 0, SQLITE_UTF8, nullptr, midSave, nullptr,
                                      nullptr),
              SQLITE_OK);
    // The condition on 14 keeps the hook to the first pool's save. The later save of 16 must not
    // run it again.
    ASSERT_TRUE(db->DirectStatement("create temp trigger mid_save after update of queue on messages "
                                    "when new.queue = 14 begin select tbv_mid_save(); end"));
    SQLObjectAutosavePool first(MessagesDB);
    SQLObjectAutosavePool second(MessagesDB);
    bool pendingDuringSave = false;
    s_midSave = [&] {
        // The save is inside its SQL statement while this thread runs, and join() waits for it. So
        // a save must not hold a lock that hasPendingSave() or updateQueue() needs while its
        // statement runs: the two threads would wait for each other for ever.
        std::thread([&] {
            pendingDuringSave = m->hasPendingSave();
            m->updateQueue(16, db);
        }).join();
        second.addObject(m);
    };
    // The order of events is: the first pool writes 14; during that write the other thread sets 16
    // and the record is added to the second pool; the first save ends. If that end marked the
    // queue column clean, the 16 would stay in memory and the row would keep 14.
    m->updateQueue(14, db);
    first.addObject(m);
    EXPECT_EQ(first.flush(), 0);
    // The lambda refers to locals of this test, so it must not outlive them.
    s_midSave = nullptr;
    db->DirectStatement("drop trigger mid_save");
    EXPECT_TRUE(pendingDuringSave) << "a save not yet committed counts as pending";
    // The first save has finished, yet the record is still pending, because the change to 16 came
    // after the values for that save had been taken.
    EXPECT_TRUE(m->hasPendingSave());
    EXPECT_EQ(second.flush(), 0);
    EXPECT_EQ(scalar("select queue from messages where ROWID=?", {m->uid()}), 16);
    EXPECT_FALSE(m->hasPendingSave());
}

TEST_F(StoreTest, QueueOnlyLeavesDateLastChangedAndCountersAlone)
{
    auto box = newMailbox();
    auto m = newMessage(box->uid(), QStringLiteral("a@example.org"), QStringLiteral("s"));
    // queueID(1) is 14, as the row shows below. The date is expected to stay 0, so moving a
    // message through the queue doesn't make it look changed.
    m->updateQueue(MailQueueService::queueID(1), db);
    ASSERT_EQ(m->saveToDB(db), m->uid());
    EXPECT_EQ(scalar("select date_last_changed from messages where ROWID=?", {m->uid()}), 0);
    EXPECT_EQ(scalar("select queue from messages where ROWID=?", {m->uid()}), 14);
    // Flags make the mailbox's counters be recounted at the commit.
    EXPECT_EQ(box->totalUnreadMessagesCount(), 1u);
    // Now a flag changes, which does set the date. The save commits, and the mailbox's unread
    // count drops from 1 to 0 without the test asking for a recount, while the total stays at 1.
    m->updateFlags(kMessageSeen, db);
    ASSERT_EQ(m->saveToDB(db), m->uid());
    EXPECT_GT(scalar("select date_last_changed from messages where ROWID=?", {m->uid()}), 0);
    EXPECT_EQ(box->totalUnreadMessagesCount(), 0u);
    EXPECT_EQ(box->totalMessagesCount(), 1u);
    EXPECT_EQ(m->saveToDB(db), 0); // clean: nothing written
}

// The three counters come from one pass: seen messages are not unread whatever their other flags,
// and a deferment counts only for an unread message.
TEST_F(StoreTest, MailboxCountersTellUnreadAndDeferredApart)
{
    auto box = newMailbox();
    // Of the seven rows, four lack kMessageSeen: {0, 0}, {0, 2}, {4, 0} and {4, 1}. Of those four,
    // {0, 2} and {4, 1} have a deferment, which gives 2. The seen rows with 3 and 1 deferments
    // count in the total alone.
    const struct {
        qint64 flags, deferments;
    } rows[] = {{0, 0}, {kMessageSeen, 0}, {0, 2}, {kMessageSeen, 3}, {4, 0}, {kMessageSeen | 4, 1}, {4, 1}};
    // Plain SQL inserts, with no message record involved, so the figures below come from the table
    // and not from anything a record passed on.
    for (const auto &r : rows)
        scalar("insert into messages (mailbox_id, remote_id, flags, deferment_count) values (?, 1, ?, ?)",
               {box->uid(), r.flags, r.deferments});
    box->updateMessageCountsWithDB(db);
    EXPECT_EQ(box->totalMessagesCount(), 7u);
    EXPECT_EQ(box->totalUnreadMessagesCount(), 4u);
    EXPECT_EQ(box->totalDeferredMessagesCount(), 2u);
    EXPECT_EQ(SQLMessage::getNewMessagesCountForMailbox(box->uid(), db), 4);
}

TEST_F(StoreTest, RecordsRoundTripWithDatesAfter2038AndLargeRemoteIDs)
{
    auto box = newMailbox();
    // 4102444800 is above 2147483647, the largest signed 32-bit value, so a date that went through
    // a 32-bit integer on its way to the row or back would not survive.
    const QDateTime late = QDateTime::fromSecsSinceEpoch(4102444800, Qt::UTC); // 2100-01-01
    // The remote id 0x80000001 is 2147483649, which would turn negative in a signed 32-bit
    // integer. Both the reload and the lookup by remote id depend on its staying unsigned.
    auto m = SQLMessage::initMessage({.messageID = QStringLiteral("<id@example.org>"),
        .sender = QStringLiteral("\"Ann Lee\" <ann@example.org>"), .subject = QStringLiteral("Re: Fwd: Hello"),
        .to = QStringLiteral("b@example.org, c@example.org"), .cc = QStringLiteral("d@example.org"),
        .replyTo = QStringLiteral("r@example.org"), .dateSent = late, .dateReceived = late, .remoteID = 0x80000001u,
        .size = 2048}, box->uid(), QString(), QStringLiteral("5.eml"), db);
    ASSERT_TRUE(m);
    // Setting a deferment time also raises the deferment count, which is why the reloaded record
    // has a count of 1 although the test never sets one.
    m->updateDefermentTime(QDateTime::fromSecsSinceEpoch(4102444800 + 3600, Qt::UTC), db);
    ASSERT_EQ(m->saveToDB(db), m->uid());
    const qint64 uid = m->uid();
    // The reference is dropped and the cache and pool are emptied so that the load below builds a
    // new object from the row. Otherwise these checks would compare the original object with
    // itself.
    m = nullptr;
    CachedObject::timedFlushCaches(true);
    tbv::ReleasePool::drainThreadFallback();
    auto loaded = SQLMessage::getObjectWithUID(uid, db);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->dateSent(), late);
    EXPECT_EQ(loaded->defermentTime(), QDateTime::fromSecsSinceEpoch(4102444800 + 3600, Qt::UTC));
    EXPECT_EQ(loaded->defermentCount(), 1);
    EXPECT_TRUE(loaded->isDeferred());
    EXPECT_EQ(loaded->remoteID(), 0x80000001u);
    EXPECT_EQ(loaded->fullSubject(), QStringLiteral("Re: Fwd: Hello"));
    EXPECT_EQ(loaded->subject(), QStringLiteral("Hello"));
    EXPECT_EQ(loaded->senderAddress(), QStringLiteral("ann@example.org"));
    EXPECT_EQ(loaded->senderIdentity(), QStringLiteral("Ann Lee <ann@example.org>"));
    // The list holds the To addresses followed by the Cc address. The Reply-To address is kept
    // apart and is read through replyTo().
    EXPECT_EQ(loaded->toRecipientAddresses(),
              (QStringList{QStringLiteral("b@example.org"), QStringLiteral("c@example.org"), QStringLiteral("d@example.org")}));
    ASSERT_EQ(loaded->replyTo().size(), 1);
    EXPECT_EQ(loaded->replyTo().first().address(), QStringLiteral("r@example.org"));
    // Compares pointers: a lookup by remote id or by checksum must return the object already in
    // the cache and not a second copy, since two objects for one row could save over each other.
    EXPECT_EQ(SQLMessage::getMessageWithRemoteID(0x80000001u, box->uid(), db).get(), loaded.get());
    EXPECT_EQ(SQLMessage::getMessageWithValidityChecksum(loaded->validityChecksum(), db).get(), loaded.get());
}

TEST_F(StoreTest, TriggersCascadeAndProtectedAddressesSurvive)
{
    auto box = newMailbox();
    auto a = newMessage(box->uid(), QStringLiteral("x@cascade.org"), QStringLiteral("Re: Shared"), 0,
                        QStringLiteral("keep@cascade.org, drop@cascade.org"));
    auto b = newMessage(box->uid(), QStringLiteral("y@cascade.org"), QStringLiteral("Shared"));
    ASSERT_TRUE(a && b);
    // "Re: Shared" and "Shared" use one subject row, because the prefix is taken off before the
    // subject is stored. This makes the row shared, so it may go only with its last message.
    EXPECT_EQ(a->subjectID(), b->subjectID());
    a->addTag(7, db);
    // The two recipients differ in this mark alone. After the message is removed nothing else uses
    // either address, so the mark is what keeps one row and lets the other go.
    RecipientStore::whitelistAddress(QStringLiteral("keep@cascade.org"), true, db);
    const qint64 subject = a->subjectID();

    ASSERT_TRUE(a->removeFromDB(db));
    // The second message still uses the subject, so its row has to survive the first deletion. It
    // is gone after b is removed.
    EXPECT_EQ(scalar("select count(*) from subjects where ROWID=?", {subject}), 1);
    // The tag added above is a row in messageProperties. It has to go with the message: since row
    // ids are given out again, a leftover tag would turn up on a later, unrelated message.
    EXPECT_EQ(scalar("select count(*) from messageProperties where message_id=?", {a->uid()}), 0);
    EXPECT_EQ(scalar("select count(*) from recipients where message_id=?", {a->uid()}), 0);
    auto count = [this](const char *address) {
        auto stmt = db->Statement("select count(*) from addresses where address = ?");
        stmt->Bind(0, address);
        stmt->NextRow();
        qint64 n = stmt->ValueInt64(0);
        stmt->Reset();
        return n;
    };
    EXPECT_EQ(count("keep@cascade.org"), 1); // whitelisted
    EXPECT_EQ(count("drop@cascade.org"), 0);
    EXPECT_EQ(count("x@cascade.org"), 1); // a sender's row is only cleaned up by the analyser
    ASSERT_TRUE(b->removeFromDB(db));
    EXPECT_EQ(scalar("select count(*) from subjects where ROWID=?", {subject}), 0);

    // Deleting the mailbox deletes its messages.
    auto c = newMessage(box->uid(), QStringLiteral("z@cascade.org"), QStringLiteral("gone"));
    ASSERT_TRUE(box->removeFromDB(db));
    EXPECT_EQ(scalar("select count(*) from messages where ROWID=?", {c->uid()}), 0);
}

TEST_F(StoreTest, DeletedRowsLeaveTheObjectCacheWhenTheirIDsComeBack)
{
    // SQLite gives the highest deleted row ids out again: a load must find the new row.
    auto a = newMailbox();
    auto b = newMailbox();
    // The temporary reference ends with this statement, so from here on no variable holds the
    // first message. The second one stays in held, which gives the bulk delete both situations.
    const qint64 first = newMessage(a->uid(), QStringLiteral("old@reuse.org"), QStringLiteral("old"))->uid();
    tbv::Ref<SQLMessage> held = newMessage(a->uid(), QStringLiteral("old@reuse.org"), QStringLiteral("old"));
    ASSERT_TRUE(held);
    const qint64 second = held->uid();
    // Inserts a message, expects it to get the given id again, and checks that a load by id and a
    // query both return the new object. A stale cache entry would show the old mailbox and subject
    // under this id. An ASSERT that fails in here leaves the lambda and not the test.
    auto reinsertAndCheck = [&](qint64 mailbox, qint64 id) {
        auto fresh = newMessage(mailbox, QStringLiteral("new@reuse.org"), QStringLiteral("new"));
        ASSERT_TRUE(fresh);
        ASSERT_EQ(fresh->uid(), id);
        EXPECT_EQ(SQLMessage::getObjectWithUID(id, db).get(), fresh.get());
        const auto listed = SQLMessage::getMessagesMatchingQueryString(QStringLiteral("messages.ROWID = ?"),
                                                                       {QVariant::fromValue(id)}, QString(), 0, db);
        ASSERT_EQ(listed.size(), 1);
        EXPECT_EQ(listed[0].get(), fresh.get());
        EXPECT_EQ(listed[0]->mailbox(), mailbox);
        EXPECT_EQ(listed[0]->fullSubject(), QStringLiteral("new"));
    };
    {
        SCOPED_TRACE("bulk delete");   // the first message was held by the cache only, the second by us
        // Deletes both messages at once, so the cache has to drop entries for rows that no record
        // was asked to remove.
        SQLMessage::removeMessagesForMailbox(a->uid(), db);
        EXPECT_FALSE(held->isCached());
        EXPECT_EQ(held->mailbox(), a->uid());   // its holder keeps the old object
        // The lower id comes first: with both rows gone the highest remaining id lies below first,
        // and SQLite gives out the highest id plus one.
        reinsertAndCheck(b->uid(), first);
        reinsertAndCheck(b->uid(), second);
    }
    {
        SCOPED_TRACE("single delete");
        ASSERT_TRUE(SQLMessage::getObjectWithUID(second, db)->removeFromDB(db));
        reinsertAndCheck(b->uid(), second);
    }
    {
        SCOPED_TRACE("trigger delete");   // a mailbox deleted in SQL takes its messages with it
        const qint64 boxID = b->uid();
        const QByteArray sql = "delete from mailboxes where ROWID=" + QByteArray::number(boxID);
        // The delete goes straight to SQL, and the messages are removed by a trigger. No record
        // method runs, so the cache has to learn of the deleted rows from the database itself.
        ASSERT_TRUE(db->DirectStatement(sql.constData()));
        EXPECT_FALSE(b->isCached());
        auto c = newMailbox();
        // The deleted mailbox had the highest id, so the next one gets that id back. Both messages
        // went with it, and so the insert below starts again at first.
        ASSERT_EQ(c->uid(), boxID);
        EXPECT_EQ(SQLMailbox::getObjectWithUID(boxID, db).get(), c.get());
        reinsertAndCheck(c->uid(), first);
    }
    {
        SCOPED_TRACE("rolled-back insert");   // the row never was: its id comes out again
        const qint64 next = first + 1;
        {
            // A Transaction that ends without commit() is rolled back. The message is declared
            // after it and is therefore released before the rollback, which leaves the cache as
            // the one that could still hold it.
            Transaction rolledBack(db);
            auto lost = newMessage(a->uid(), QStringLiteral("lost@reuse.org"), QStringLiteral("lost"));
            ASSERT_TRUE(lost);
            ASSERT_EQ(lost->uid(), next);
        }
        // A lookup has to miss: an entry left in the cache would present a message that the table
        // does not have.
        EXPECT_FALSE(SQLMessage::getObjectWithUID(next, db));
        reinsertAndCheck(newMailbox()->uid(), next);
    }
}

TEST_F(StoreTest, ReservedRowIDsAreFilledBySaves)
{
    auto box = newMailbox();
    // Reserves three consecutive ids by inserting rows without a mailbox, and returns the first of
    // them.
    const qint64 first = SQLMessage::reserveMessageUID(3, db);
    ASSERT_GT(first, 0);
    EXPECT_EQ(scalar("select count(*) from messages where ROWID >= ? and ROWID < ? and mailbox_id is null",
                     {first, first + 3}),
              3);
    auto m = newMessage(0, QStringLiteral("r@example.org"), QStringLiteral("reserved")); // no db: unsaved
    // Built without a database, so nothing is written yet. The record is then given the reserved
    // id and put into the cache by hand.
    tbv::Ref<SQLMessage> fresh = SQLMessage::initMessage({.sender = QStringLiteral("r@example.org"),
        .subject = QStringLiteral("reserved"), .size = 1}, box->uid(), QString(), QString(), nullptr);
    fresh->setuid(first);
    fresh->insertIntoCache();
    // The save fills the reserved row and returns its id; it must not insert another row.
    ASSERT_EQ(fresh->saveToDB(db), first);
    EXPECT_EQ(SQLMessage::getObjectWithUID(first, db).get(), fresh.get());
    EXPECT_EQ(scalar("select mailbox_id from messages where ROWID=?", {first}), box->uid());
    // Blank rows never saved, and rows of a mailbox that is gone, go at the next start-up clean-up.
    const qint64 gone = box->uid() + 1000;
    // Makes sure of the precondition: if a mailbox with this id existed, the row inserted next
    // would not be a stray one.
    ASSERT_EQ(scalar("select count(*) from mailboxes where ROWID = ?", {gone}), 0);
    scalar("insert into messages (mailbox_id, remote_id) values (?, 7)", {gone});
    // Three rows go, the two unused reservations and the one whose mailbox doesn't exist. The
    // reservation that was filled has a live mailbox and stays.
    SQLMessage::cleanupEmptyRows(db);
    EXPECT_EQ(scalar("select count(*) from messages where ROWID in (?, ?)", {first + 1, first + 2}), 0);
    EXPECT_EQ(scalar("select count(*) from messages where mailbox_id = ?", {gone}), 0);
    EXPECT_EQ(scalar("select count(*) from messages where ROWID = ?", {first}), 1);
}

// The start-up probe steps through the mailbox ids that messages use: a stray row is found whether
// its mailbox id lies below, between or above the live ones, and nothing is deleted without one.
TEST_F(StoreTest, StartUpCleanUpFindsEachKindOfStrayRowAlone)
{
    auto low = newMailbox();
    auto middle = newMailbox();
    auto high = newMailbox();
    ASSERT_TRUE(newMessage(low->uid(), QStringLiteral("a@example.org"), QStringLiteral("kept")));
    ASSERT_TRUE(newMessage(high->uid(), QStringLiteral("b@example.org"), QStringLiteral("kept")));
    // Removing the middle mailbox leaves an id that lies between two live ones, both of which have
    // messages. A probe that looked just at the lowest and highest id in use would miss a row
    // there.
    const qint64 between = middle->uid();
    ASSERT_TRUE(middle->removeFromDB(db));
    // Wraps the probe query in a count, so probe() gives 1 with one stray row and 0 without any.
    const QByteArray counted = QByteArray("select count(*) from (") + SQLMessage::kCleanupEmptyRowsProbeSql + ")";
    const auto probe = [&] { return scalar(counted.constData()); };
    // Stands for "no mailbox" in the table of cases; the row itself is inserted with null and not
    // with 0.
    constexpr qint64 kBlank = 0; // a reservation: no mailbox at all
    const struct {
        const char *name;
        std::optional<qint64> mailbox; // of the stray row; none: nothing stray
    } cases[] = {
        {"nothing stray", std::nullopt},
        {"blank reservation", kBlank},
        {"gone mailbox between live ones", between},
        {"gone mailbox above them", high->uid() + 50},
        {"gone mailbox below them", -3},
    };
    // Starts from a table without stray rows, so that the probe's result and the number of live
    // messages depend on the current case alone.
    SQLMessage::cleanupEmptyRows(db); // what earlier tests left
    const qint64 live = scalar("select count(*) from messages");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty optional doesn't compare equal to 0, so the "nothing stray" case passes both
        // branches and inserts nothing.
        if (c.mailbox == kBlank)
            scalar("insert into messages (mailbox_id, remote_id) values (null, 9)");
        else if (c.mailbox)
            scalar("insert into messages (mailbox_id, remote_id) values (?, 9)", {*c.mailbox});
        EXPECT_EQ(probe(), c.mailbox ? 1 : 0);
        SQLMessage::cleanupEmptyRows(db);
        EXPECT_EQ(probe(), 0);
        // The count is back at its value from before the insert: the stray row was deleted and no
        // live message went with it.
        EXPECT_EQ(scalar("select count(*) from messages"), live);
    }
}

TEST_F(StoreTest, JunkSenderMark)
{
    auto box = newMailbox();
    // A new junk message marks its sender and leaves its recipients unmarked.
    auto junk = SQLMessage::initMessage({.sender = QStringLiteral("spam@junk.org"), .subject = QStringLiteral("buy"),
        .to = QStringLiteral("me@junk.org"), .size = 1, .flags = quint64(kMessageJunk)},
        box->uid(), QStringLiteral("spam@junk.org"), QString(), db);
    ASSERT_TRUE(junk);
    EXPECT_TRUE(junk->sender().flags() & kAddressJunkSender);
    EXPECT_EQ(junk->recipients().first().flags(), 0);

    // Sent by the user (own address in another case): recipients become sent-to.
    auto own = SQLMessage::initMessage({.sender = QStringLiteral("Me@Own.org"), .subject = QStringLiteral("hi"),
        .to = QStringLiteral("friend@own.org"), .size = 1}, box->uid(), QStringLiteral("me@own.ORG"), QString(), db);
    EXPECT_EQ(own->recipients().first().flags(), kAddressSentTo);

    auto m = newMessage(box->uid(), QStringLiteral("maybe@junk.org"), QStringLiteral("x"));
    // Changing the flags marks the sender as junk in memory and makes ColSenderFlags dirty. The
    // address row gets the mark with the next save, which is why the row is looked up after
    // saveToDB().
    m->updateFlags(kMessageJunk, db);
    EXPECT_TRUE(m->isColumnDirty(SQLMessage::ColSenderFlags));
    ASSERT_EQ(m->saveToDB(db), m->uid());
    auto row = RecipientStore::findRecipientWithAddress(QStringLiteral("maybe@junk.org"), QStringLiteral(""), db);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->flags() & kAddressJunkSender);
    // updateFlags() replaces the whole set of flags, so kMessageJunk goes as kMessageNotJunk
    // comes, and the save takes the mark off the sender again.
    m->updateFlags(kMessageNotJunk, db);
    ASSERT_EQ(m->saveToDB(db), m->uid());
    row = RecipientStore::findRecipientWithAddress(QStringLiteral("maybe@junk.org"), QStringLiteral(""), db);
    EXPECT_FALSE(row->flags() & kAddressJunkSender);
    // Setting junk again on a sender already marked changes nothing on the sender.
    m->updateFlags(kMessageJunk | kMessageNotJunk, db);
    m->updateFlags(kMessageNotJunk, db);
    m->saveToDB(db);
    m->updateFlags(kMessageJunk, db);
    m->saveToDB(db);
    // The message is junk and its sender is marked since the last save. Adding kMessageSeen
    // changes the message but gives the sender nothing new, so the address row needs no write.
    m->updateFlags(kMessageJunk | kMessageSeen, db);
    EXPECT_FALSE(m->isColumnDirty(SQLMessage::ColSenderFlags));
}

TEST_F(StoreTest, HostileInputIsBoundNotPasted)
{
    auto box = newMailbox();
    // Pasted into SQL text, the quote would end the string and the rest would make the condition
    // true for every row. Bound as a value it is plain text, which matches the one reply that has
    // it.
    const QString hostile = QStringLiteral("<x' or '1'='1>");
    auto parent = newMessage(box->uid(), QStringLiteral("p@hostile.org"), QStringLiteral("Robert'); DROP TABLE messages;--"),
                             0, QString(), QString(), QStringLiteral("<parent@hostile.org>"));
    auto reply = newMessage(box->uid(), QStringLiteral("q@hostile.org"), QStringLiteral("x"), 0, QString(), hostile);
    ASSERT_TRUE(parent && reply);
    EXPECT_EQ(reply->inReplyTo(), hostile);
    // The count can only be read if the messages table is still there after a subject that
    // contains a DROP statement was stored.
    EXPECT_GT(scalar("select count(*) from messages"), 1);
    auto found = SQLMessage::getMessagesMatchingQueryString(QStringLiteral("messages.in_reply_to = ?"), {hostile},
                                                           QString(), 0, db);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().get(), reply.get());
    // The subject is looked up with its full text, which also shows that it was stored unchanged.
    // The query may name columns of the subjects table beside those of messages.
    auto bySubject = SQLMessage::getMessagesMatchingQueryString(
        QStringLiteral("subjects.subject = ? and messages.mailbox_id = ?"),
        {QStringLiteral("Robert'); DROP TABLE messages;--"), box->uid()}, QString(), 0, db);
    EXPECT_EQ(bySubject.size(), 1);
    // Related messages match the subject literally: "%" is no wildcard.
    auto pct1 = newMessage(box->uid(), QStringLiteral("r@hostile.org"), QStringLiteral("%"));
    // This message has the same sender and mailbox but another subject. With "%" used as a LIKE
    // pattern it would be related to the first one; taken literally, nothing is.
    auto other = newMessage(box->uid(), QStringLiteral("r@hostile.org"), QStringLiteral("anything"));
    EXPECT_TRUE(SQLMessage::getMessagesRelatedToMessage(pct1.get(), 10, db).isEmpty());
}

TEST_F(StoreTest, PercentSenderCannotTakeOverAnotherAddress)
{
    auto box = newMailbox();
    auto victim = newMessage(box->uid(), QStringLiteral("victim@like.org"), QStringLiteral("a"));
    // The address itself is "%", which as a LIKE pattern would match every address in the table.
    auto attacker = newMessage(box->uid(), QStringLiteral("\"%\" <%>"), QStringLiteral("b"));
    ASSERT_TRUE(victim && attacker);
    EXPECT_EQ(attacker->senderAddress(), QStringLiteral("%"));
    // Changes the rows whose address is literally "%". The victim's row is read again from the
    // database, because its message record would not show a change made through another message.
    attacker->blacklistAllRecipientsWithSenderAddress(true, db);
    auto row = RecipientStore::findRecipientWithAddress(QStringLiteral("victim@like.org"), QStringLiteral(""), db);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->isRecipientBlacklisted());
    // "_" would match the "i" of "victim" if it were a wildcard, and the row would become
    // whitelisted.
    RecipientStore::whitelistAddress(QStringLiteral("v_ctim@like.org"), true, db);
    row = RecipientStore::findRecipientWithAddress(QStringLiteral("victim@like.org"), QStringLiteral(""), db);
    EXPECT_FALSE(row->isRecipientWhitelisted());
    // The comment is matched literally too.
    EXPECT_FALSE(RecipientStore::findRecipientWithAddress(QStringLiteral("victim@like.org"), QStringLiteral("%"), db)
                     .has_value());
    // LIKE still ignores ASCII case.
    EXPECT_TRUE(RecipientStore::findRecipientWithAddress(QStringLiteral("VICTIM@like.org"), QStringLiteral(""), db));
}

TEST_F(StoreTest, ListingASenderChangesEveryMessageOfTheSender)
{
    auto box = newMailbox();
    // The same address under two names gives two address rows. Listing the sender goes by the
    // address, so one call has to reach both rows.
    auto one = newMessage(box->uid(), QStringLiteral("Sam <sam@list.org>"), QStringLiteral("1"));
    auto two = newMessage(box->uid(), QStringLiteral("Samuel <sam@list.org>"), QStringLiteral("2"));
    auto other = newMessage(box->uid(), QStringLiteral("eve@list.org"), QStringLiteral("3"));
    one->whitelistAllRecipientsWithSenderAddress(true, db);
    EXPECT_TRUE(one->isSenderWhitelisted());
    // The second record took its sender flags when it was created. It learns of a change made
    // through another message when it is refreshed from the database.
    two->refreshSenderWhiteBlacklistFlagsFromDb(db);
    EXPECT_TRUE(two->isSenderWhitelisted());
    // The suite's tests share one data folder: only this sender's rows count.
    int listed = 0;
    for (const MessageRecipient &r : RecipientStore::getAllWhitelistedRecipientsFromDb(db))
        listed += r.address() == QLatin1String("sam@list.org");
    EXPECT_EQ(listed, 2) << "one row for each name the sender used";
    // Blacklisting takes the whitelist mark away as well, so after a refresh the first message is
    // on one list and not on both.
    two->blacklistAllRecipientsWithSenderAddress(true, db);
    one->refreshSenderWhiteBlacklistFlagsFromDb(db);
    EXPECT_TRUE(one->isSenderBlacklisted());
    EXPECT_FALSE(one->isSenderWhitelisted());
    other->refreshSenderWhiteBlacklistFlagsFromDb(db);
    EXPECT_FALSE(other->isSenderBlacklisted());
    // Both list bits in memory and no row: refreshing leaves neither.
    SQLMessage loose;
    // An address that has no row, with both marks set in memory. The refresh must clear the marks
    // and not skip the record because it finds nothing.
    loose.setSenderAddress(QStringLiteral("nobody@list.org"), QStringLiteral(""), kAddressWhitelisted | kAddressBlacklisted);
    loose.refreshSenderWhiteBlacklistFlagsFromDb(db);
    EXPECT_FALSE(loose.isSenderWhitelisted() || loose.isSenderBlacklisted());
}

TEST_F(StoreTest, FailedInsertLeavesNoRowsBehind)
{
    auto box = newMailbox();
    // The sender, recipient and subject used below are new, so without a rollback both of these
    // counts would be higher afterwards.
    const qint64 addresses = scalar("select count(*) from addresses");
    const qint64 subjects = scalar("select count(*) from subjects");
    // A reserved uid whose row is taken meanwhile makes the message insert fail after the sender,
    // subject and recipient rows were written in the same transaction.
    ASSERT_TRUE(db->DirectStatement("create temp trigger fail_insert before insert on messages when "
                                    "NEW.message_id = '<fail@example.org>' begin select raise(abort, 'refused'); end"));
    // When the insert is refused, initMessage() returns a null reference, which a caller has to
    // check before using the message.
    auto m = SQLMessage::initMessage({.messageID = QStringLiteral("<fail@example.org>"),
        .sender = QStringLiteral("new-sender@fail.org"), .subject = QStringLiteral("brand new subject"),
        .to = QStringLiteral("new-rcpt@fail.org"), .size = 1}, box->uid(), QString(), QString(), db);
    // Dropped before the checks, so that the trigger is gone whatever their outcome.
    db->DirectStatement("drop trigger fail_insert");
    EXPECT_FALSE(m);
    EXPECT_EQ(scalar("select count(*) from addresses"), addresses);
    EXPECT_EQ(scalar("select count(*) from subjects"), subjects);
}

TEST_F(StoreTest, MessagePropertiesAndColours)
{
    auto box = newMailbox();
    auto m = newMessage(box->uid(), QStringLiteral("p@props.org"), QStringLiteral("p"));
    // Adding the same tag twice stores it once, and tag 0 is not stored, which leaves the single
    // tag 5.
    m->addTag(5, db);
    m->addTag(5, db);
    m->addTag(0, db);
    EXPECT_EQ(m->tags(db), QList<qint64>{5});
    EXPECT_EQ(SQLMessage::getMessagesWithTag(5, db).size(), 1);
    m->removeTag(5, db);
    EXPECT_TRUE(m->tags(db).isEmpty());
    // Suggestions and tags are read back through separate methods, and this one is added when no
    // tag is left, so the value 9 can't come from a tag.
    m->addAutoFilingSuggestion(9, db);
    EXPECT_EQ(m->autoFilingSuggestions(db), QList<qint64>{9});
    m->setBackgroundColor(QStringLiteral("#ff0000"), db);
    EXPECT_EQ(m->backgroundColor(db), QStringLiteral("#ff0000"));
    // A null string takes the stored colour away.
    m->setBackgroundColor(QString(), db);
    EXPECT_TRUE(m->backgroundColor(db).isEmpty());
}

TEST_F(StoreTest, QueriesCountsAndPackedLists)
{
    auto box = newMailbox(3);
    QList<tbv::Ref<SQLMessage>> ms;
    // The odd ones, 1 and 3, get flag 1 and count as read; 0, 2 and 4 remain, which gives the 3
    // new messages expected below.
    for (int i = 0; i < 5; ++i)
        ms << newMessage(box->uid(), QStringLiteral("q@queries.org"), QStringLiteral("q%1").arg(i), i % 2 ? 1 : 0);
    EXPECT_EQ(SQLMessage::getMessagesForMailbox(0, db).size(), 0);
    EXPECT_EQ(SQLMessage::getMessagesMatchingQueryString(QStringLiteral("messages.mailbox_id = ?"), {box->uid()},
                                                        QStringLiteral("messages.ROWID"), 3, db)
                  .size(),
              3);
    // Table names in the condition may be in any case, and a condition on the mailbox's columns
    // works like one on the message's own.
    EXPECT_EQ(SQLMessage::getMessagesMatchingQueryString(QStringLiteral("MAILBOXES.url = ?"),
                                                        {box->url().toString()}, QString(), 0, db)
                  .size(),
              5);
    EXPECT_EQ(SQLMessage::getNewMessagesCountForMailbox(box->uid(), db), 3);
    // A mailbox without messages gives four zero bytes and not an empty array.
    EXPECT_EQ(SQLMessage::getUIDsForMailbox(newMailbox()->uid(), db), QByteArray(4, '\0'));
    // Five messages give six entries of 20 bytes, so the length is one entry more than the number
    // of messages; a reader must not divide the size by 20 to count them.
    EXPECT_EQ(SQLMessage::getDBUIDsAndMoreForMailbox(box->uid(), true, db).size(), 6 * 20);
    for (int i = 0; i < 4; ++i) {
        ms[i]->updateQueue(MailQueueService::queueID(3), db);
        ms[i]->saveToDB(db);
    }
    // Entries are 8 bytes here, again with one more than there are messages: a limit of 2 gives 3
    // * 8 = 24. A limit of 0 means no limit, so the four queued messages give 5 * 8.
    EXPECT_EQ(SQLMessage::getDBUIDsForQueue(3, 2, 0, db).size(), 24);
    EXPECT_EQ(SQLMessage::getDBUIDsForQueue(3, 0, 0, db).size(), 5 * 8);
    // Moves the messages of account 3 from queue value 20, which is queueID(3), to 30. The fifth
    // message was never queued and is not among the four.
    SQLMessage::updateMessagesForAccountID(3, 20, 30, db);
    EXPECT_EQ(scalar("select count(*) from messages where mailbox_id = ? and queue = 30", {box->uid()}), 4);
    QSet<qint64> excluded{box->uid()};
    // Searching downwards must leave the excluded mailbox, so the result lies below its first
    // message. The comparison also holds for 0, the result when there is no such message.
    EXPECT_EQ(SQLMessage::firstValidMessageIDFromID(ms[0]->uid(), &excluded, false, db) < ms[0]->uid(), true);
    // Past an excluded mailbox's rows to the next one elsewhere, each way; none when all are excluded.
    auto other = newMailbox();
    tbv::Ref<SQLMessage> after = newMessage(other->uid(), QStringLiteral("x@example.org"), QStringLiteral("later"));
    // Searching upwards from the first message passes the other rows of the excluded mailbox and
    // ends at the message in the other one.
    EXPECT_EQ(SQLMessage::firstValidMessageIDFromID(ms[0]->uid(), &excluded, true, db), after->uid());
    // A null set excludes nothing. The start id itself counts, so a message that qualifies is its
    // own result.
    EXPECT_EQ(SQLMessage::firstValidMessageIDFromID(after->uid(), nullptr, false, db), after->uid());
    excluded.insert(other->uid());
    EXPECT_EQ(SQLMessage::firstValidMessageIDFromID(ms[0]->uid(), &excluded, true, db), 0);
}

TEST(RecentMailboxScoring, ExampleTieAndSingle)
{
    // Mailbox 5 occurs twice but is listed once, in first place. The limit of 2 then leaves room
    // for 7 and drops 9, whose one message is the oldest.
    EXPECT_EQ(SQLMessage::recentMailboxesSortedByDateLastChangedScores({{5, 1000}, {7, 990}, {5, 980}, {9, 970}}, 2),
              (QList<qint64>{5, 7}));
    EXPECT_EQ(SQLMessage::recentMailboxesSortedByDateLastChangedScores({{4, 1000}}, 3), QList<qint64>{4});
    // Two mailboxes with equal dates are both kept, and a limit above their number does no harm.
    EXPECT_EQ(SQLMessage::recentMailboxesSortedByDateLastChangedScores({{2, 1000}, {3, 1000}}, 5),
              (QList<qint64>{2, 3}));
    EXPECT_TRUE(SQLMessage::recentMailboxesSortedByDateLastChangedScores({}, 5).isEmpty());
}

TEST_F(StoreTest, SuggestionsLeaveOutSpecialMailboxesAndTheUsersOwnMail)
{
    accounts->list = {AccountSummary{21, 101, QStringLiteral("imap://user@mail.example.org/"),
                                     QStringLiteral("me@sugg.org"), QString()}};
    auto inbox = newMailbox(21, kMailboxInbox);
    auto folder = newMailbox(21);
    auto trash = newMailbox(21, kMailboxTrash);
    auto sent = newMailbox(21, kMailboxSent);
    auto m = newMessage(inbox->uid(), QStringLiteral("news@sugg.org"), QStringLiteral("Weekly"));
    // Folder and trash each hold a message with the same sender and subject, and both are
    // suggested. The inbox holds two such messages and is left out all the same, so the kind of
    // mailbox decides and not the number of matches.
    newMessage(folder->uid(), QStringLiteral("news@sugg.org"), QStringLiteral("Weekly"));
    newMessage(trash->uid(), QStringLiteral("news@sugg.org"), QStringLiteral("Weekly"));
    newMessage(inbox->uid(), QStringLiteral("news@sugg.org"), QStringLiteral("Weekly"));
    // Written from the user's own address, in another case than the account has it. The search by
    // subject alone would find this message, so it has to leave out the Sent mailbox where it
    // lies.
    auto mine = newMessage(sent->uid(), QStringLiteral("ME@sugg.org"), QStringLiteral("Weekly"));
    const QList<qint64> boxes = SQLMessage::getMailboxesOfRecentMessagesWithSameSenderAndSubjectAsMessage(m.get(), 5, db);
    EXPECT_TRUE(boxes.contains(folder->uid()));
    EXPECT_TRUE(boxes.contains(trash->uid()));
    EXPECT_FALSE(boxes.contains(inbox->uid()));
    EXPECT_FALSE(SQLMessage::getMailboxesOfRecentMessagesWithSameSubjectAsMessage(m.get(), 5, db).contains(sent->uid()));
}

TEST_F(StoreTest, ExpiredDeferralsAndRepliesOfTheUser)
{
    auto deferred = newMailbox(31, kMailboxDeferred);
    auto other = newMailbox(31);
    // The last field names the account's mailbox for deferred messages by its URL. It has to be
    // set before the checks, which depend on which mailbox a message is in.
    accounts->list = {AccountSummary{31, 101, QStringLiteral("imap://u31@example.org/"), QStringLiteral("me@d.org"),
                                     deferred->url().toString()}};
    auto due = newMessage(deferred->uid(), QStringLiteral("a@d.org"), QStringLiteral("due"));
    auto ahead = newMessage(deferred->uid(), QStringLiteral("a@d.org"), QStringLiteral("ahead"));
    auto moved = newMessage(other->uid(), QStringLiteral("a@d.org"), QStringLiteral("moved"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    due->updateDefermentTime(now.addSecs(-60), db);
    ahead->updateDefermentTime(now.addSecs(3600), db);
    moved->updateDefermentTime(now.addSecs(3600), db);
    // The braces copy the references and not the messages, so these saves act on the three records
    // above.
    for (auto &m : {due, ahead, moved})
        m->saveToDB(db);
    // Of the three, due lies in the deferred mailbox with its time 60 seconds in the past. The
    // other message in that mailbox has an hour to go, and moved has left it.
    const auto expired = SQLMessage::expiredDeferredMessages(31, db);
    ASSERT_EQ(expired.size(), 1);
    EXPECT_EQ(expired.first().get(), due.get());
    // The time of this message is still ahead, but it is not in the deferred mailbox, so it
    // doesn't count as deferred. Its count of past deferments is kept.
    EXPECT_FALSE(moved->isDeferred());
    EXPECT_EQ(moved->defermentCount(), 1);

    auto original = newMessage(other->uid(), QStringLiteral("x@d.org"), QStringLiteral("q"), 0, QString(), QString(),
                               QStringLiteral("<orig@d.org>"));
    auto myReply = newMessage(other->uid(), QStringLiteral("ME@d.org"), QStringLiteral("Re: q"), 0, QString(),
                              QStringLiteral("<orig@d.org>"));
    newMessage(other->uid(), QStringLiteral("stranger@d.org"), QStringLiteral("Re: q"), 0, QString(),
               QStringLiteral("<orig@d.org>"));
    // Both replies refer to the original by its message id. The one from the user's own address is
    // returned, although its case differs, and the stranger's is not. The result is an optional
    // list, so "no answer" can be told from an empty list.
    EXPECT_EQ(SQLMessage::getReplysToMessagesSimilarToMessage(original.get(), 5, db), std::optional(QList<qint64>{myReply->uid()}));
}

TEST_F(StoreTest, ObsoleteImapCacheFilesAreRemoved)
{
    QTemporaryDir cacheRoot;
    auto cache = std::make_shared<FolderMessageCache>(cacheRoot.path());
    // The cache is handed over when the root restarts, so the rows and files below belong to the
    // store that uses this temporary folder.
    restartRoot([&](app::RootOptions &options) { options.overrides.messageCache = cache; });
    accounts->list = {AccountSummary{41, 101, QStringLiteral("imap://u41@example.org/"), QString(), QString()}};
    auto box = newMailbox(41);
    auto m = newMessage(box->uid(), QStringLiteral("c@cache.org"), QStringLiteral("c"));
    const QDir dir(cache->cacheFolderPathForMailbox(box->url().toString()));
    QDir().mkpath(dir.path());
    // A directory with a name that looks like a cached message; the clean-up must skip it and not
    // try to delete it.
    QDir().mkpath(dir.filePath(QStringLiteral("99.eml")));
    // Four files, of which one may go: 12345.eml has the form of a cached message but no message
    // with that id. The first belongs to the message above, the third is hidden and the last has
    // another suffix.
    for (const QString &name : {QStringLiteral("%1.eml").arg(m->uid()), QStringLiteral("12345.eml"),
                                QStringLiteral(".hidden.eml"), QStringLiteral("12346.txt")}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    SQLMessage::removeObosleteImapCacheFiles(db);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("%1.eml").arg(m->uid()))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("12345.eml"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral(".hidden.eml"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("12346.txt"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("99.eml"))).isDir());
}

TEST_F(StoreTest, ContactsFromTheSender)
{
    QTemporaryDir contacts;
    // Points the contacts at an empty temporary folder, so the test starts with nobody in it and
    // can expect exactly one person at the end.
    restartRoot([&](app::RootOptions &options) { options.contactsFolder = contacts.path(); });
    auto box = newMailbox();
    auto m = newMessage(box->uid(), QStringLiteral("\"Lee, Ann\" <ann@contacts.org>"), QStringLiteral("c"));
    EXPECT_FALSE(m->isSenderEmailInAddressBook());
    // The returned text reports that something was not available, yet the sender is in the address
    // book afterwards. A non-empty result therefore does not mean that the contact was not added.
    const QString error = m->addSenderToAddressBook(true);
    EXPECT_TRUE(error.contains(QStringLiteral("not available"))) << error.toStdString();
    EXPECT_TRUE(m->isSenderEmailInAddressBook());
    // The name was given as "Lee, Ann", last name first. It is found by first and last name in
    // lower case, so the parts were told apart and case is ignored.
    EXPECT_FALSE(SQLMessage::isEmailInAddressBook(QStringLiteral("ann@contacts.org"), QStringLiteral("ann"),
                                                  QStringLiteral("lee"))
                     .isEmpty());
    // Adding the same sender again gives no error and no second person.
    EXPECT_TRUE(m->addSenderToAddressBook(false).isEmpty());
    EXPECT_EQ(tbv::ContactsStore::shared()->people().size(), 1);
}

TEST_F(StoreTest, ChecksumFromHeaderTextsIsTheChecksumOfTheRecord)
{
    // Besides a plain header the cases have encoded words in name and subject, a bare address,
    // missing and empty fields, and a group without an address. These are the inputs where text
    // taken straight from a header and the values kept in a record could differ.
    const struct {
        const char *sender, *subject, *messageID;
        quint32 size;
    } cases[] = {
        {"Ann Example <ann@sum.example>", "Re: Fwd: hello", "<1@sum.example>", 2048},
        {"=?UTF-8?Q?Andr=C3=A9?= <andre@sum.example>", "=?UTF-8?B?w6ljaG8=?=", nullptr, 1},
        {"plain@sum.example", nullptr, "<2@sum.example>", 0},
        {"", "no sender", "<3@sum.example>", 5},
        {nullptr, nullptr, nullptr, 7},
        {"undisclosed-recipients:;", "a group names no address", nullptr, 9},
    };
    // Keeps a missing header apart from an empty one: null becomes a null string, "" an empty one.
    const auto text = [](const char *s) { return s ? QString::fromUtf8(s) : QString(); };
    for (const auto &c : cases) {
        // No database is passed, so the record is built but not stored. It parses the header
        // texts, and the static function must reach the same checksum from the texts alone;
        // otherwise a message could not be recognised by its headers.
        auto record = SQLMessage::initMessage({.messageID = text(c.messageID), .sender = text(c.sender),
            .subject = text(c.subject), .size = quint32(c.size)}, 0, QString(), QString(), nullptr);
        ASSERT_TRUE(record);
        EXPECT_EQ(SQLMessage::validityChecksumFor(text(c.sender), text(c.subject), text(c.messageID), c.size),
                  record->validityChecksum())
            << (c.sender ? c.sender : "(no sender)");
    }
}

// Each commit is announced once per mailbox it touched, naming the rows by what happened to them.
TEST_F(StoreTest, EachCommitAnnouncesItsRowsAddedRemovedChangedAndMoved)
{
    const tbv::Ref<SQLMailbox> a = newMailbox(), b = newMailbox();
    std::vector<MessagesChange> seen;
    tbv::ScopedObserver observer(kMessagesChangedNotification, nullptr, [&](const tbv::Notification &n) {
        // Observers may touch user interface objects, so the announcement has to arrive on the
        // application's main thread.
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        seen.push_back(MessagesChange::fromUserInfo(n.userInfo));
    });
    // Hands over what was announced since the last call and empties the list, so that each step
    // below sees its own announcements alone.
    const auto take = [&] { return std::exchange(seen, {}); };
    using Rows = QSet<qint64>;

    // Outside a transaction the insert commits by itself, so it is announced at once.
    const tbv::Ref<SQLMessage> first = newMessage(a->uid(), "Ann <ann@example.org>", "first");
    std::vector<MessagesChange> got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mailbox, a->uid());
    EXPECT_EQ(got[0].added, Rows{first->uid()});
    EXPECT_TRUE(got[0].removed.isEmpty() && got[0].changed.isEmpty());

    tbv::Ref<SQLMessage> second;
    {
        Transaction transaction(db);
        // Both flags are new to this message, so both appear in the announced mask below. The
        // second message also gets a flag, but it is new in this commit and is listed as added
        // without a flag entry.
        first->updateFlags(first->flags() | kMessageSeen | kMessageFlagged, db);
        first->saveToDB(db);
        second = newMessage(a->uid(), "Bob <bob@example.org>", "second");
        // A row flagged in the commit that adds it is only added.
        second->updateFlags(kMessageSeen, db);
        second->saveToDB(db);
        EXPECT_TRUE(take().empty()) << "announced at the outermost commit only";
        // The saves above ran inside this transaction and ended without an announcement. This
        // commit sends one for the mailbox, with the added and the changed row together.
        ASSERT_TRUE(transaction.commit());
    }
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].added, Rows{second->uid()});
    EXPECT_EQ(got[0].changed, Rows{first->uid()});
    EXPECT_EQ(got[0].flags, (MessageFlagChanges{{first->uid(), quint64(kMessageSeen | kMessageFlagged)}}));
    EXPECT_EQ(got[0].toUserInfo().value(kMessagesChangedFlagsMaskKey).value<quint64>(), quint64(kMessageSeen | kMessageFlagged));

    // The row keeps its id when it moves, so the same id is removed from one mailbox and added to
    // the other, and is not listed as changed.
    first->updateMailbox(b->uid(), db);
    first->saveToDB(db);
    got = take();
    ASSERT_EQ(got.size(), 2u) << "a move: out of one mailbox, into the other";
    // The order of the two announcements is not part of the contract, so they are put in a known
    // order before the checks.
    if (got[0].mailbox != a->uid())
        std::swap(got[0], got[1]);
    EXPECT_EQ(got[0].mailbox, a->uid());
    EXPECT_EQ(got[0].removed, Rows{first->uid()});
    EXPECT_TRUE(got[0].added.isEmpty() && got[0].changed.isEmpty());
    EXPECT_EQ(got[1].mailbox, b->uid());
    EXPECT_EQ(got[1].added, Rows{first->uid()});

    ASSERT_TRUE(second->removeFromDB(db));
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].removed, Rows{second->uid()});

    {
        // Added and removed in one commit: nothing to tell. A rollback: nothing either.
        Transaction transaction(db);
        // Added and removed before the commit, the row was never visible outside the transaction,
        // and an observer that was told of it would look for a message that isn't there.
        const tbv::Ref<SQLMessage> brief = newMessage(a->uid(), "Cy <cy@example.org>", "brief");
        ASSERT_TRUE(brief->removeFromDB(db));
        ASSERT_TRUE(transaction.commit());
    }
    {
        Transaction rolledBack(db);
        newMessage(a->uid(), "Di <di@example.org>", "never");
    }
    EXPECT_TRUE(take().empty());

    // A mailbox emptied at once names every row it lost.
    const tbv::Ref<SQLMessage> third = newMessage(b->uid(), "Ed <ed@example.org>", "third");
    // Throws away the announcement of the insert, so that the next one is the removal alone.
    take();
    SQLMessage::removeMessagesForMailbox(b->uid(), db);
    got = take();
    ASSERT_EQ(got.size(), 1u);
    // The mailbox also holds the first message, which was moved there earlier, so two rows are
    // named. They come in one announcement and not in one for each row.
    EXPECT_EQ(got[0].removed, (Rows{first->uid(), third->uid()}));
}

// Commits that come while an announcement waits are told as their net change.
TEST(MessagesChange, LaterEventsFoldIntoTheNetChange)
{
    MessagesChange c;
    // A row that is added and then changed is still just added, because whoever shows it will read
    // its current state anyway.
    c.note(1, MessagesChange::Added);
    c.note(1, MessagesChange::Changed, kMessageSeen);
    c.note(2, MessagesChange::Removed);
    c.note(2, MessagesChange::Added); // moved back: shown again, maybe otherwise
    c.note(3, MessagesChange::Changed, kMessageSeen);
    c.note(3, MessagesChange::Changed, kMessageFlagged);
    c.note(4, MessagesChange::Changed, kMessageSeen);
    // The removal replaces the earlier change and its flags: row 4 ends up in removed and has no
    // entry in flags.
    c.note(4, MessagesChange::Removed);
    MessagesChange later;
    later.note(1, MessagesChange::Removed);
    later.note(5, MessagesChange::Added);
    // Merging follows the same rules as noting. Row 1 was added before and is removed now, so it
    // drops out altogether; row 5 is simply added.
    c.merge(later);
    EXPECT_EQ(c.added, QSet<qint64>{5});
    EXPECT_EQ(c.removed, QSet<qint64>{4});
    // Row 2 was removed and came back, which counts as changed, but it has no flag entry because
    // it is not known what differs. Row 3 was changed twice, and its two flags are joined in one
    // mask.
    EXPECT_EQ(c.changed, (QSet<qint64>{2, 3}));
    EXPECT_EQ(c.flags, (MessageFlagChanges{{3, quint64(kMessageSeen | kMessageFlagged)}}));
    // Announcements travel as a user info map, so the four sets have to come through it and back
    // unchanged.
    const MessagesChange back = MessagesChange::fromUserInfo(c.toUserInfo());
    EXPECT_EQ(back.added, c.added);
    EXPECT_EQ(back.removed, c.removed);
    EXPECT_EQ(back.changed, c.changed);
    EXPECT_EQ(back.flags, c.flags);
}
