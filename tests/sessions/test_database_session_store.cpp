// The session store over a real messages.db: flags announced by the server for a whole mailbox, rows
// of a synchronisation, deferrals that came due.
#include "support/StoreFixture.h"

#include "core/MailFlags.h"
#include "database/MailQueueService.h"
#include "database/RecipientStore.h"
#include "sessions/DatabaseSessionStore.h"

using namespace tbv;
using namespace tbv::sessions;

TEST_F(StoreTest, ServerFlagsMergeIntoTheRowsOfTheirMailbox)
{
    const qint64 box = newMailbox()->uid(), other = newMailbox()->uid();
    DatabaseSessionStore store;
    ASSERT_TRUE(store.open());
    const auto add = [&](qint64 mailbox, quint32 remote, qint64 flags) {
        return store.addMessage(mailbox, {.sender = "a@flags.example", .subject = "s", .remoteID = remote}, flags, 0, {});
    };
    const qint64 seen = 0x1, answered = 0x2, local = 0x1000, mask = seen | answered;
    const qint64 changed = add(box, 5, seen | local), same = add(box, 6, seen), elsewhere = add(other, 5, 0);
    const qint64 twinLow = add(box, 7, 0), twinHigh = add(box, 7, 0);
    ASSERT_TRUE(changed && same && elsewhere && twinLow && twinHigh);

    store.begin();
    store.mergeServerFlags(box, {{5, answered}, {6, seen}, {7, seen}, {99, seen}}, mask);
    ASSERT_TRUE(store.commit());

    const struct {
        qint64 row, flags;
        const char *why;
    } expected[] = {
        {changed, answered | local, "server bits replaced, the local bit kept"},
        {same, seen, "already as announced"},
        {elsewhere, 0, "the same number in another mailbox"},
        {twinLow, seen, "of two rows with one number, the first"},
        {twinHigh, 0, "of two rows with one number, not the second"},
    };
    for (const auto &e : expected) {
        EXPECT_EQ(scalar("select flags from messages where ROWID = ?", {e.row}), e.flags) << e.why;
        EXPECT_EQ(store.message(e.row, nullptr)->flags, e.flags) << e.why << " (the loaded record)";
    }
    // Nothing to merge, or a mailbox without rows: no change, no failure.
    store.mergeServerFlags(box, {}, mask);
    store.mergeServerFlags(newMailbox()->uid(), {{5, 0}}, mask);
    EXPECT_EQ(scalar("select flags from messages where ROWID = ?", {changed}), answered | local);
}

// A synchronisation's rows (written without a record object each) are the rows a saved record
// of the same header fields is: every column, the sender's and recipients' address rows and flags,
// the subject rows; and a failed insert leaves nothing of its message.
TEST_F(StoreTest, RowsOfASynchronisationAreTheRowsOfASavedRecord)
{
    const QDateTime sent = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const QDateTime received = sent.addSecs(60);
    const QString self = QStringLiteral("Me@Own.example");
    const struct {
        MessageHeaders headers;
        qint64 flags;
        const char *why;
    } cases[] = {
        {{.messageID = "<a@x>", .inReplyTo = "<b@x>", .sender = "\"Ann\" <ann@x.example>", .subject = "Re: Fwd: Hello",
          .to = "bob@x.example, \"Cy\" <cy@x.example>", .cc = "dee@x.example", .replyTo = "list@x.example",
          .dateSent = sent, .dateReceived = received, .remoteID = 7, .size = 2048},
         0x1, "every field, a reply prefix"},
        {{.sender = "=?utf-8?q?J=C3=BCrgen?= <j@x.example>", .subject = "Re:Hello", .dateReceived = received,
          .remoteID = 8, .size = 10},
         0, "an encoded name, no prefix, only the received date"},
        {{.sender = "ann <ANN@X.EXAMPLE>", .subject = "Re: ", .to = "bob@x.example", .dateSent = sent, .remoteID = 0x80000001u},
         0x80, "junk from a known sender in other case; an empty subject after its prefix; a uid above 2^31"},
        {{.sender = "me@own.example", .subject = "mine", .to = "new@x.example", .remoteID = 9},
         0, "the user's own message without dates: its recipients are marked sent-to"},
        {{.subject = "no sender", .remoteID = 10}, 0x10000000000ll, "no sender at all; a flag above 32 bits"},
        {{.sender = "Team: \"Eve\" <eve@x.example>, fay@x.example;", .subject = "group",
          .to = "undisclosed-recipients:;", .cc = "local-only, \"O'Neil, Pat\" <pat@x.example>",
          .replyTo = "=?iso-8859-1?q?Ren=E9?= <rene@x.example>", .dateSent = sent, .remoteID = 11},
         0, "address groups, an address without a domain, a quoted comma, an encoded reply-to name"},
    };
    const qint64 viaRecord = newMailbox()->uid(), viaStore = newMailbox()->uid(), viaParsed = newMailbox()->uid();
    DatabaseSessionStore store;
    ASSERT_TRUE(store.open());
    for (const auto &c : cases) {
        tbv::Ref<SQLMessage> record = SQLMessage::initMessage(c.headers, viaRecord, self, QString(), nullptr);
        record->setFlags(quint64(c.flags));
        record->setQueue(MailQueueService::queueID(0));
        ASSERT_GT(record->saveToDB(db), 0) << c.why;
        store.begin();
        const qint64 row = store.addMessage(viaStore, c.headers, c.flags, 0, self);
        ASSERT_TRUE(store.commit());
        ASSERT_GT(row, 0) << c.why;
        // A message without dates gets the time it was stored, which may differ by a second.
        const auto columns = [&](qint64 id) {
            QStringList values;
            // Address rows by their texts: every message without a sender gets a row of its own.
            auto s = db->Statement("select message_id, in_reply_to, remote_id, "
                                   "(select address || ' ' || comment || ' ' || flags from addresses where ROWID = sender_id), "
                                   "subject_prefix, subject_id, "
                                   "min(date_sent, 1750000000), min(date_received, 1750000000), date_last_viewed, date_last_changed, flags, size, "
                                   "file_name, validity_checksum, deferment_time, deferment_count, queue, "
                                   "(select group_concat(type || ':' || address_id) from recipients where message_id = ?1 order by ROWID) "
                                   "from messages where ROWID = ?1");
            s->Bind(0, (long long)id);
            if (s->NextRow())
                for (int i = 0; i < 18; ++i)
                    values << (s->ValueQString(i).isNull() ? QStringLiteral("NULL") : s->ValueQString(i));
            s->Reset();
            return values.join(u'|').toStdString();
        };
        EXPECT_EQ(columns(row), columns(record->uid())) << c.why;
        // The addresses parsed ahead (on the thread that reads the server) make the same rows.
        MessageHeaders parsed = c.headers;
        store.parseAddresses(parsed);
        ASSERT_TRUE(parsed.addresses.has_value()) << c.why;
        store.begin();
        const qint64 parsedRow = store.addMessage(viaParsed, parsed, c.flags, 0, self);
        ASSERT_TRUE(store.commit());
        ASSERT_GT(parsedRow, 0) << c.why;
        EXPECT_EQ(columns(parsedRow), columns(record->uid())) << c.why << " (parsed ahead)";
    }
    EXPECT_EQ(scalar("select count(*) from addresses where address like 'ann@x.example'"), 1);
    EXPECT_EQ(scalar("select flags from addresses where address = 'ann@x.example'"), 0x01 | 0x04);
    EXPECT_EQ(scalar("select flags from addresses where address = 'new@x.example'"), 0x02);

    // A message whose insert fails takes its sender, subject and recipients rows with it.
    const qint64 refusing = newMailbox()->uid();
    const qint64 addressesBefore = scalar("select count(*) from addresses"), subjectsBefore = scalar("select count(*) from subjects");
    store.begin();
    ASSERT_GT(store.addMessage(refusing, {.sender = "first@x.example", .subject = "one", .remoteID = 1}, 0, 0, self), 0);
    ASSERT_TRUE(store.commit());
    {
        RefuseSecondMessageOfAMailbox refuse(db);
        store.begin();
        EXPECT_EQ(store.addMessage(refusing, {.sender = "second@x.example", .subject = "two", .to = "third@x.example",
                                              .remoteID = 2}, 0, 0, self), 0);
        EXPECT_FALSE(store.commit());
    }
    EXPECT_EQ(scalar("select count(*) from addresses"), addressesBefore + 1);
    EXPECT_EQ(scalar("select count(*) from subjects"), subjectsBefore + 1);
    EXPECT_EQ(scalar("select count(*) from messages where mailbox_id = ?", {refusing}), 1);
}

// Within one transaction the store remembers the address rows it met: senders and recipients that
// recur (in other case, with flags that grow, with a stored own-address mark) end as the rows that
// records saved one by one make. Each way writes addresses of its own domain.
TEST_F(StoreTest, AddressesMetAgainInOneTransactionAreTheRowsOfSavedRecords)
{
    const struct {
        const char *from, *to, *cc;
        qint64 flags;
    } sequence[] = {
        {"Ann <ann@D>", "bob@D, Cy <cy@D>", "", 0},
        {"ANN <ANN@D>", "cy@D", "", 0x80},             // the same sender in other case, now junk
        {"me@D", "bob@D", "ann@D", 0},                 // the user's own: bob is marked sent-to
        {"bob@D", "user@D", "", 0},                    // a recipient as sender; a stored own address
        {"Me@D", "Bob@D, user@D", "", 0},              // a new row for other case; the mark drops the own one
        {"bob@D", "ann@D", "Cy <cy@D>", 0x80},
        {"", "nobody@D", "", 0},
        {"not an address", "", "", 0},
    };
    const auto paths = [&](const char *domain, qint64 mailbox, bool viaStore) {
        const auto in = [&](const char *text) { return QString::fromUtf8(text).replace(u'D', QLatin1String(domain)); };
        const QString self = in("me@D");
        RecipientStore::addNewAddress(in("user@D"), QString(), 0x80, db);
        DatabaseSessionStore store;
        EXPECT_TRUE(store.open());
        if (viaStore)
            store.begin();
        quint32 uid = 0;
        for (const auto &m : sequence) {
            const MessageHeaders h{.sender = in(m.from), .subject = "s", .to = in(m.to), .cc = in(m.cc), .remoteID = ++uid,
                                .flags = quint64(m.flags)};
            if (viaStore) {
                EXPECT_GT(store.addMessage(mailbox, h, m.flags, 0, self), 0) << m.from;
                continue;
            }
            tbv::Ref<SQLMessage> record = SQLMessage::initMessage(h, mailbox, self, QString(), nullptr);
            record->setFlags(quint64(m.flags));
            EXPECT_GT(record->saveToDB(db), 0) << m.from;
        }
        if (viaStore) {
            EXPECT_TRUE(store.commit());
        }
    };
    // Every message's sender and recipients by their texts, and the domain's address rows.
    const auto rows = [&](const char *domain, qint64 mailbox) {
        QStringList out;
        const auto collect = [&](const char *sql, const QString &param) {
            auto s = db->Statement(sql);
            s->Bind(0, param);
            while (s->NextRow()) {
                QStringList values;
                for (int i = 0; i < s->ColumnCount(); ++i)
                    values << s->ValueQString(i);
                out << values.join(u' ').replace(QLatin1String(domain), QLatin1String("D"));
            }
        };
        collect("select m.remote_id, a.address, a.comment, (select group_concat(r.type || ' ' || b.address || ' ' || "
                "b.comment, ', ') from recipients r join addresses b on b.ROWID = r.address_id where r.message_id = "
                "m.ROWID order by r.ROWID) from messages m join addresses a on a.ROWID = m.sender_id where "
                "m.mailbox_id = ? order by m.remote_id",
                QString::number(mailbox));
        collect("select address, comment, flags from addresses where address like ? order by address, comment",
                QStringLiteral("%@") + QLatin1String(domain));
        return out.join(u'\n').toStdString();
    };
    const qint64 viaRecords = newMailbox()->uid(), viaStore = newMailbox()->uid();
    paths("records.example", viaRecords, false);
    paths("store.example", viaStore, true);
    const std::string expected = rows("records.example", viaRecords);
    EXPECT_EQ(rows("store.example", viaStore), expected);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 16) << expected;
}

// The deferrals that came due end together: in the account's deferred mailbox those whose time has
// passed (returned, to go back) and not those still ahead; on rows moved out of it by other means,
// every one; another account's are not touched.
TEST_F(StoreTest, DeferralsThatCameDueEndTogetherAndOnlyThoseOfTheDeferredMailboxGoBack)
{
    const tbv::Ref<SQLMailbox> deferredBox = newMailbox(31, kMailboxDeferred), inbox = newMailbox(31),
                               foreign = newMailbox(32, kMailboxDeferred);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto deferred = [&](const tbv::Ref<SQLMailbox> &box, qint64 seconds) {
        const tbv::Ref<SQLMessage> m = newMessage(box->uid(), QStringLiteral("a@d.example"), QStringLiteral("later"));
        m->updateDefermentTime(now.addSecs(seconds), db);
        EXPECT_GE(m->saveToDB(db), 0);
        return m->uid();
    };
    const qint64 due = deferred(deferredBox, -60), dueToo = deferred(deferredBox, 0), ahead = deferred(deferredBox, 3600),
                 movedOut = deferred(inbox, 3600), otherAccount = deferred(foreign, -60);
    DatabaseSessionStore store;
    ASSERT_TRUE(store.open());
    const std::optional<QList<qint64>> ended = store.endDueDeferments(31, deferredBox->url().toString(), now);
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, (QList<qint64>{due, dueToo}));
    const struct {
        qint64 row;
        bool stillDeferred;
        const char *why;
    } expected[] = {
        {due, false, "came due"},
        {dueToo, false, "due this very second"},
        {ahead, true, "still ahead"},
        {movedOut, false, "moved out of the deferred mailbox by other means"},
        {otherAccount, true, "another account's"},
    };
    for (const auto &e : expected) {
        EXPECT_EQ(scalar("select deferment_time > 0 from messages where ROWID = ?", {e.row}) != 0, e.stillDeferred) << e.why;
        EXPECT_EQ(scalar("select deferment_count from messages where ROWID = ?", {e.row}), 1) << e.why;
    }
    // Until they have left the deferred mailbox they are due again: a move back that did not happen
    // is asked for again at the next check.
    EXPECT_EQ(store.endDueDeferments(31, deferredBox->url().toString(), now), std::optional(QList<qint64>{due, dueToo}));
    EXPECT_EQ(scalar("select deferment_time > 0 from messages where ROWID = ?", {ahead}), 1);
}
