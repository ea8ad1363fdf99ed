// The look-ups that run once per message are planned through an index that fits them. Without one,
// SQLite picks any index on one of the compared columns and scans the rows it shares (a whole
// mailbox, or every address with an empty comment) once per message. The windows' reads of a
// mailbox go through the mailbox's index too.
#include "support/StoreFixture.h"

#include "database/MessageReadQueries.h"
#include "database/RecipientStore.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLSchema.h"
#include "database/StoreUtil.h"

#include <QRegularExpression>

using namespace tbv;

namespace {

// The detail lines of EXPLAIN QUERY PLAN, one per table access. A LIKE is planned from the value
// bound to it (a literal prefix can use an index), so values can be given.
QStringList planOf(SQLDatabase *db, const QByteArray &sql, const QStringList &values)
{
    QStringList lines;
    auto stmt = db->Statement("explain query plan " + sql);
    if (!stmt)
        return {QStringLiteral("cannot prepare: ") + QString::fromUtf8(db->LastErrorMessage())};
    for (int i = 0; i < values.size(); ++i)
        stmt->Bind(i, values[i]);
    while (stmt->NextRow())
        lines << QString::fromUtf8(stmt->ValueText(3));
    return lines;
}

// A store as a synchronised account leaves it: a few thousand messages in three mailboxes, their
// senders mostly without a comment (as in real mail), the same subjects and sizes again and again.
void fill(SQLDatabase *db)
{
    const char *statements[] = {
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 6000) "
        "insert into addresses (address, comment, flags) "
        "select 'sender' || i || '@example.org', case when i % 3 = 0 then 'Sender ' || i else '' end, 0 from n",
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 200) "
        "insert into subjects (subject) select 'subject ' || i from n",
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 6000) "
        "insert into messages (message_id, in_reply_to, remote_id, sender_id, subject_id, mailbox_id, flags, "
        "validity_checksum, deferment_count, date_received) "
        "select '<' || i || '@example.org>', case when i % 4 = 0 then '<' || (i - 1) || '@example.org>' end, i, "
        "i, 1 + i % 200, 1 + i % 3, i % 2, i * 7919, 0, 1700000000 + i from n",
    };
    for (const char *sql : statements)
        ASSERT_TRUE(db->DirectStatement(sql)) << sql << ": " << db->LastErrorMessage().constData();
}

} // namespace

TEST_F(StoreTest, PerMessageLookUpsUseAFittingIndex)
{
    SQLDatabase *filled = openDB(registerDBFile(s_home->path() + QStringLiteral("/plans.db")));
    ASSERT_NE(filled, nullptr);
    SQLMessage::createDBTable(filled);
    fill(filled);

    const struct {
        QByteArray sql;
        const char *index; // the index the look-up must go through
        QStringList values = {};
    } lookUps[] = {
        {store::lookup::kMessageByRemoteID, "messages_mailbox_id_remote_id"},
        {store::lookup::kMessageByChecksum, "messages_validity_checksum_mailbox_id"},
        {store::lookup::kMessageInMailboxByChecksum, "messages_validity_checksum_mailbox_id"},
        {store::lookup::kRepliesToMessage, "messages_in_reply_to"},
        {SQLMessage::queryTextForWhereClause(QStringLiteral("messages.message_id = ?"), QString()).toUtf8(),
         "messages_message_id"},
        {SQLMessage::kQueueRowsSql, "messages_queue"},
        {store::lookup::kSubjectByText, "subjects_subject"},
        {store::lookup::kAddressByTexts, "addresses_address_comment"},
        {store::lookup::kAddressFlagsByTexts, "addresses_address_comment"},
        {store::lookup::kAddressLike, "addresses_address_nocase",
         {QStringLiteral("sender1@example.org"), QStringLiteral("")}},
    };
    // As the application runs them (it never gathers statistics), and with statistics of this content.
    for (const char *when : {"without statistics", "after ANALYZE"}) {
        for (const auto &lookUp : lookUps) {
            const QStringList plan = planOf(filled, lookUp.sql, lookUp.values);
            SCOPED_TRACE(std::string(when) + ": " + lookUp.sql.toStdString() + "\n  " + plan.join(u'|').toStdString());
            ASSERT_FALSE(plan.isEmpty());
            for (const QString &line : plan)
                EXPECT_FALSE(line.startsWith(QLatin1String("SCAN"))) << line.toStdString();
            EXPECT_EQ(plan.filter(QStringLiteral(" INDEX %1 (").arg(QLatin1String(lookUp.index))).size(), 1)
                << "expected " << lookUp.index;
        }
        ASSERT_TRUE(filled->DirectStatement("analyze"));
    }
    closeDB(filled, true);
}

// The message list and the badge read a mailbox, or a page of rows, through the index that fits:
// the first rows of a mailbox by date come without sorting it, the counts without reading a row.
TEST_F(StoreTest, WindowReadsUseTheirIndexes)
{
    SQLDatabase *filled = openDB(registerDBFile(s_home->path() + QStringLiteral("/window-plans.db")));
    ASSERT_NE(filled, nullptr);
    SQLMailbox::createDBTable(filled);
    SQLMessage::createDBTable(filled);
    fill(filled);
    ASSERT_TRUE(filled->DirectStatement("insert into mailboxes (url, flags) values ('imap://a@h/INBOX', 2147483648), "
                                        "('imap://a@h/Sent', 16777216), ('imap://a@h/Other', 0)"));

    ListQuery mailbox;
    mailbox.mailboxIds = {2};
    ListQuery searched = mailbox;
    searched.search.text = QStringLiteral("subject 1");
    searched.search.fields = {SearchField::SenderName, SearchField::Subject};
    const struct {
        QString sql;
        QStringList expected; // a fragment of one plan line each
        QStringList forbidden = {QStringLiteral("^SCAN m( |$)"), QStringLiteral("TEMP B-TREE")}; // patterns
        // Only as the application runs it: with statistics of few mailboxes SQLite reads every row.
        bool withoutStatisticsOnly = false;
    } reads[] = {
        {MessageReadQueries::orderSql(mailbox), {"INDEX messages_mailbox_id_date_received (mailbox_id=?)"}},
        {MessageReadQueries::orderSql(searched), {"INDEX messages_mailbox_id_date_received (mailbox_id=?)"}},
        {MessageReadQueries::unfilteredCountSql(mailbox), {"COVERING INDEX messages_mailbox_id"}},
        {MessageReadQueries::unreadSql(mailbox), {"COVERING INDEX messages_mailbox_id_flags (mailbox_id=?)"}},
        // Each of the row's properties (background, text colour, tags) by the properties' index.
        {MessageReadQueries::rowsSql(3),
         {"SEARCH m USING INTEGER PRIMARY KEY (rowid=?)", "CORRELATED SCALAR SUBQUERY 1", "CORRELATED SCALAR SUBQUERY 2",
          "CORRELATED SCALAR SUBQUERY 3"},
         {QStringLiteral("^SCAN m( |$)"), QStringLiteral("^SCAN p( |$)"), QStringLiteral("TEMP B-TREE")}},
        {MessageReadQueries::locationsSql(3), {"SEARCH m USING INTEGER PRIMARY KEY (rowid=?)"}},
        // The mailboxes are few: the Inboxes are found by reading them all, their messages by index.
        {QString::fromUtf8(MessageReadQueries::unreadInboxCountSql()),
         {"SCAN mailboxes", "COVERING INDEX messages_mailbox_id_flags (mailbox_id=?)"}},
        // A saved draft's row: the mailbox by its URL index, its newest message by the mailbox index.
        {QString::fromUtf8(MessageReadQueries::newestMessageOfMailboxSql()), {"COVERING INDEX messages_mailbox_id"}},
        // A mailbox's counters, after every commit that touched it: its entries of the flags index.
        {QString::fromUtf8(SQLMessage::kMailboxCountsSql), {"COVERING INDEX messages_mailbox_id_flags (mailbox_id=?)"}},
        // The clean-up before the first window asks the mailbox index about each mailbox id in
        // use, never reads all of it; what it deletes (seldom) reads the index, never every row.
        {QString::fromUtf8(SQLMessage::kCleanupEmptyRowsProbeSql),
         {"COVERING INDEX messages_mailbox_id (mailbox_id=?)", "COVERING INDEX messages_mailbox_id (mailbox_id>?)"},
         {QStringLiteral("^SCAN messages")}},
        {QString::fromUtf8(SQLMessage::kCleanupEmptyRowsSql),
         {"SCAN messages USING COVERING INDEX messages_mailbox_id"},
         {QStringLiteral("^SCAN messages$")},
         true},
    };
    for (const char *when : {"without statistics", "after ANALYZE"}) {
        for (const auto &read : reads) {
            if (read.withoutStatisticsOnly && QByteArray(when) != "without statistics")
                continue;
            const QStringList plan = planOf(filled, read.sql.toUtf8(), {});
            SCOPED_TRACE(std::string(when) + ": " + read.sql.toStdString() + "\n  " + plan.join(u'|').toStdString());
            ASSERT_FALSE(plan.isEmpty());
            for (const QString &fragment : read.expected)
                EXPECT_EQ(plan.filter(fragment).size(), 1) << "expected " << fragment.toStdString();
            for (const QString &fragment : read.forbidden)
                EXPECT_TRUE(plan.filter(QRegularExpression(fragment)).isEmpty()) << "unexpected " << fragment.toStdString();
        }
        ASSERT_TRUE(filled->DirectStatement("analyze"));
    }
    closeDB(filled, true);
}

// The idle sweep for recipients and addresses no message uses any more reads the table it cleans
// once and looks each row up through an index, never by reading the messages; a store made before
// the sender's index gets it when it is opened.
TEST_F(StoreTest, HousekeepingSweepsLookRowsUpThroughIndexes)
{
    SQLDatabase *filled = openDB(registerDBFile(s_home->path() + QStringLiteral("/sweep-plans.db")));
    ASSERT_NE(filled, nullptr);
    SQLMessage::createDBTable(filled);
    fill(filled);
    ASSERT_TRUE(filled->DirectStatement("drop index messages_sender_id"));
    SQLMessage::createDBTable(filled);
    ASSERT_TRUE(SQLIsObjectExists("messages_sender_id", "index", filled));

    const struct {
        const char *sql;
        QStringList expected;
    } sweeps[] = {
        {RecipientStore::kObsoleteRecipientsSql, {"SCAN recipients", "SEARCH messages USING INTEGER PRIMARY KEY (rowid=?)"}},
        {RecipientStore::kObsoleteAddressesSql,
         {"SCAN addresses", "INDEX recipients_address_id (address_id=?)", "INDEX messages_sender_id (sender_id=?)"}},
    };
    for (const char *when : {"without statistics", "after ANALYZE"}) {
        for (const auto &sweep : sweeps) {
            const QStringList plan = planOf(filled, sweep.sql, {});
            SCOPED_TRACE(std::string(when) + ": " + sweep.sql + "\n  " + plan.join(u'|').toStdString());
            for (const QString &fragment : sweep.expected)
                EXPECT_EQ(plan.filter(fragment).size(), 1) << "expected " << fragment.toStdString();
            EXPECT_TRUE(plan.filter(QRegularExpression(QStringLiteral("^SCAN messages"))).isEmpty());
        }
        ASSERT_TRUE(filled->DirectStatement("analyze"));
    }
    closeDB(filled, true);
}
