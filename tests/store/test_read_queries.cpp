// The windows' read queries over a real messages.db: the list's search per field (the text always a
// literal), its counts, row values, locations and unread messages, the badge's count, the rule
// actions' headline, and what a store that cannot be read answers.
#include "support/StoreFixture.h"

#include "core/MailFlags.h"
#include "database/MessageReadQueries.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"

using namespace tbv;

namespace {

class ReadQueriesTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        inbox = newMailbox(1, kMailboxInbox)->uid();
        otherMailbox = newMailbox(2);
        other = otherMailbox->uid();
        received = QDateTime(QDate(2023, 11, 14), QTime(9, 30), Qt::LocalTime);
        hostile = message(inbox, "Ann O'Brien <ann@example.org>", "Re: 50% off_now", kMessageSeen, "Bob <bob@example.org>");
        plain = message(inbox, "carl@example.org", "Fifty percent", 0, "Dora Smith <dora@example.org>");
        elsewhere = message(other, "Eve <eve@example.org>", "Elsewhere", 0, "ann@example.org");
    }
    qint64 message(qint64 mailbox, const QString &from, const QString &subject, quint32 flags, const QString &to)
    {
        const auto m = SQLMessage::initMessage({.sender = from, .subject = subject, .to = to,
            .dateSent = received.addDays(-1), .dateReceived = received, .remoteID = 7, .size = 100,
            .flags = quint64(flags)}, mailbox, QString(), QString(), db);
        return m.get() ? m->uid() : 0;
    }
    QSet<qint64> found(const ListQuery &query)
    {
        const std::optional<QVector<qint64>> rows = queries.order(query);
        EXPECT_TRUE(rows.has_value());
        return rows ? QSet<qint64>(rows->begin(), rows->end()) : QSet<qint64>{-1};
    }

    MessageReadQueries queries{getDBFile(MessagesDB)};
    tbv::Ref<SQLMailbox> otherMailbox;
    qint64 inbox = 0, other = 0, hostile = 0, plain = 0, elsewhere = 0;
    QDateTime received;
};

TEST_F(ReadQueriesTest, SearchComparesEachFieldWithTheTextAsALiteral)
{
    ListQuery both;
    both.mailboxIds = {inbox, other};
    ASSERT_EQ(found(both), (QSet<qint64>{hostile, plain, elsewhere}));
    const struct {
        const char *text;
        QList<SearchField> fields;
        bool caseSensitive;
        QSet<qint64> rows;
    } searches[] = {
        {"50% off_", {SearchField::Subject}, false, {hostile}},
        {"re: 50", {SearchField::Subject}, false, {hostile}}, // the prefix, a space, the rest
        {"5_%", {SearchField::Subject}, false, {}},            // wildcards stand for themselves
        {"o'brien", {SearchField::SenderName}, false, {hostile}},
        {"o'brien", {SearchField::SenderName}, true, {}},
        {"CARL@", {SearchField::SenderAddress}, false, {plain}},
        {"smith dora@", {SearchField::To}, false, {plain}}, // name, a space, address
        {"ann@", {SearchField::To, SearchField::SenderAddress}, false, {hostile, elsewhere}},
        {"2023-11-14 09:30", {SearchField::DateReceived}, false, {hostile, plain, elsewhere}},
        {"2023-11-13", {SearchField::DateSent}, false, {hostile, plain, elsewhere}},
        {"2023-11-13", {SearchField::DateReceived}, false, {}},
        {"anything", {SearchField::Content}, false, {}}, // not in the store: nothing, not everything
        {"anything", {}, false, {}},
    };
    for (const auto &s : searches) {
        SCOPED_TRACE(s.text);
        ListQuery query = both;
        query.search.text = QString::fromUtf8(s.text);
        query.search.fields = s.fields;
        query.search.caseSensitive = s.caseSensitive;
        EXPECT_EQ(found(query), s.rows);
        EXPECT_EQ(queries.unfilteredCount(query), 3);
    }
    // Account and folder names are matched by the caller, who names the mailboxes.
    ListQuery byAccount = both;
    byAccount.search = {QStringLiteral("Office"), false, {SearchField::AccountName, SearchField::Subject}, {other}, {}};
    EXPECT_EQ(found(byAccount), QSet<qint64>{elsewhere});
    byAccount.search.accountMailboxes.clear();
    EXPECT_TRUE(found(byAccount).isEmpty());
}

TEST_F(ReadQueriesTest, RowsLocationsUnreadMessagesBadgeAndHeadline)
{
    SQLMessageProperty::addProperty(QVariant(QByteArray("color:#3366cc")), plain, QStringLiteral("background"), db);
    QVector<MessageRowValues> rows = queries.rows({plain, 999999, hostile});
    ASSERT_EQ(rows.size(), 2); // the uid without a row is left out
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.uid < b.uid; });
    const MessageRowValues &h = rows.at(0), &p = rows.at(1);
    EXPECT_EQ(h.subject, QStringLiteral("Re: 50% off_now"));
    EXPECT_EQ(h.sender, QStringLiteral("Ann O'Brien"));
    EXPECT_EQ(h.senderEmail, QStringLiteral("ann@example.org"));
    EXPECT_EQ(h.mailboxFlags, quint32(kMailboxInbox)); // stored signed, read whole
    EXPECT_EQ(h.accountId, 1);
    EXPECT_EQ(h.dateReceived, received.toSecsSinceEpoch());
    EXPECT_FALSE(h.backgroundColor.isValid());
    EXPECT_EQ(p.sender, QStringLiteral("carl@example.org")); // no name: the address
    EXPECT_EQ(p.backgroundColor, QColor(0x33, 0x66, 0xcc));
    // More uids than one statement takes are read a page at a time.
    QVector<qint64> many{hostile};
    for (int i = 0; i < 1000; ++i)
        many << 900000000 + i;
    many << plain;
    EXPECT_EQ(queries.rows(many).size(), 2);

    const QVector<MessageLocation> places = queries.locations({elsewhere, 999999});
    ASSERT_EQ(places.size(), 1);
    EXPECT_EQ(places.at(0).uid, elsewhere);
    EXPECT_EQ(places.at(0).remoteId, 7u);
    EXPECT_EQ(places.at(0).subject, QStringLiteral("Elsewhere"));
    EXPECT_EQ(places.at(0).mailboxId, other);
    EXPECT_EQ(places.at(0).mailboxURL, otherMailbox->url().toString());
    EXPECT_EQ(places.at(0).mailboxPath, otherMailbox->path());
    EXPECT_EQ(places.at(0).accountId, 2);

    ListQuery both;
    both.mailboxIds = {inbox, other};
    EXPECT_EQ(queries.unreadUids(both), (QSet<qint64>{plain, elsewhere}));
    // Only the Inboxes' unread messages count.
    const std::optional<unsigned> badge = queries.unreadInboxCount();
    ASSERT_TRUE(badge.has_value());
    message(other, "f@example.org", "Not counted", 0, QString());
    message(inbox, "g@example.org", "Read", kMessageSeen, QString());
    EXPECT_EQ(queries.unreadInboxCount(), *badge);
    message(inbox, "h@example.org", "Counted", 0, QString());
    EXPECT_EQ(queries.unreadInboxCount(), *badge + 1);

    const std::optional<MessageHeadline> headline = MessageReadQueries::headline(hostile);
    ASSERT_TRUE(headline.has_value());
    EXPECT_EQ(headline->fullSubject, QStringLiteral("Re: 50% off_now"));
    EXPECT_EQ(headline->subject, QStringLiteral("50% off_now"));
    EXPECT_EQ(headline->senderName, QStringLiteral("Ann O'Brien"));
    EXPECT_EQ(headline->remoteId, 7u);
    EXPECT_FALSE(MessageReadQueries::headline(999999).has_value());

    // A saved draft's row, when the server named none: the newest of its mailbox, found by the URL
    // as the store compares it (ASCII case ignored); 0 for an empty or unknown mailbox.
    const qint64 newest = message(other, "i@example.org", "Newest", 0, QString());
    EXPECT_EQ(queries.newestMessageOfMailbox(otherMailbox->url().toString()), newest);
    EXPECT_EQ(queries.newestMessageOfMailbox(otherMailbox->url().toString().toUpper()), newest);
    EXPECT_EQ(queries.newestMessageOfMailbox(newMailbox(3)->url().toString()), 0);
    EXPECT_EQ(queries.newestMessageOfMailbox(QStringLiteral("imap://nobody@nowhere/INBOX")), 0);
}

// A store that cannot be read answers nothing rather than an empty folder, and a missing file is
// never made by a read.
TEST_F(ReadQueriesTest, UnreadableStoreAnswersNothing)
{
    const QString missing = s_home->path() + QStringLiteral("/missing/messages.db");
    MessageReadQueries nowhere(missing);
    ListQuery query;
    query.mailboxIds = {inbox};
    EXPECT_FALSE(nowhere.order(query).has_value());
    EXPECT_FALSE(nowhere.unfilteredCount(query).has_value());
    EXPECT_FALSE(nowhere.unreadInboxCount().has_value());
    EXPECT_TRUE(nowhere.rows({hostile}).isEmpty());
    EXPECT_FALSE(QFile::exists(missing));

    ListQuery broken;
    broken.smartFolders = {{QStringLiteral("messages.no_such_column = ?"), {1}}};
    EXPECT_FALSE(queries.order(broken).has_value());
    EXPECT_FALSE(queries.unreadUids(broken).has_value());
    EXPECT_TRUE(queries.order(query).has_value()) << "the connection stays usable";
}

} // namespace
