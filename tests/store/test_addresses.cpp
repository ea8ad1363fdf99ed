/*
 * Checks how address text becomes recipients and back, and how recipients are stored and found
 * again. The plain tests work on strings alone, while the StoreTest ones write to the fixture's
 * `db` and read back rows, flags and search order. Saving identifies a row by address and comment
 * together, and the completion search builds on rows written both by messages and by direct saves.
 * The last test holds the shared conversion lock while two threads try to decode, to show that
 * both decoders wait for it.
 */
#include "support/StoreFixture.h"

#include "cclient-ext/Conversions.h"
#include "core/AddressBridge.h"
#include "core/CharsetConversionLock.h"
#include "database/RecipientStore.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace tbv;

TEST(MessageRecipient, ParsingAndFormatting)
{
    // The comma inside the quotes must not split the list, and the encoded bytes C3 A9 are UTF-8
    // for é. The last argument ends up in the flags of the recipients.
    auto two = MessageRecipient::createRecipientsArrayWithString(
        QStringLiteral("\"Doe, John\" <john@example.org>, =?UTF-8?Q?Andr=C3=A9?= <andre@example.org>"), 0, 2);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].address(), QStringLiteral("john@example.org"));
    EXPECT_EQ(two[0].comment(), QStringLiteral("Doe, John"));
    EXPECT_EQ(two[1].comment(), QStringLiteral("André"));
    EXPECT_EQ(two[1].flags(), 2);
    // The comment is stored without quotes, so formatting must add them again because of its
    // comma.
    EXPECT_EQ(two[0].fullAddress(), QStringLiteral("\"Doe, John\" <john@example.org>"));
    EXPECT_TRUE(MessageRecipient::createRecipientsArrayWithString(QString(), 0, 0).isEmpty());
    EXPECT_EQ(MessageRecipient(QStringLiteral("a@b.org"), QStringLiteral(""), 0).fullAddress(), QStringLiteral("a@b.org"));
    // A long address is written whole through the bounded buffer.
    const QString longBox = QString(3000, u'x') + QStringLiteral("@example.org");
    // The three extra characters are the space and the two angle brackets: 2000 + 3 + 3012 = 5015.
    // A comment of plain letters gets no quotes.
    EXPECT_EQ(MessageRecipient(longBox, QString(2000, u'n'), 0).fullAddress().size(), 2000 + 3 + longBox.size());
    auto parsed = MessageRecipient::createRecipientsArrayWithString(longBox, 0, 0);
    ASSERT_EQ(parsed.size(), 1);
    EXPECT_EQ(parsed[0].address(), longBox);
}

TEST(MessageRecipient, AppendUniqueAddresses)
{
    QStringList list{QStringLiteral("Ann <ANN@example.org>")};
    // The first entry is a duplicate because addresses compare without regard to case. The second
    // has an empty comment and is added as a bare address, and the third is the address passed as
    // the one to leave out.
    appendUniqueAddresses(list,
                          QVariantList{QVariantMap{{"ADDRESS", "ann@example.org"}, {"COMMENT", "Ann"}},
                                       QVariantMap{{"ADDRESS", "an@example.org"}, {"COMMENT", ""}},
                                       QVariantMap{{"ADDRESS", "skip@example.org"}, {"COMMENT", ""}}},
                          QStringLiteral("skip@example.org"));
    EXPECT_EQ(list, (QStringList{QStringLiteral("Ann <ANN@example.org>"), QStringLiteral("an@example.org")}));
}

TEST_F(StoreTest, SavingMergesFlagsPerAddressAndComment)
{
    MessageRecipient r(QStringLiteral("merge@addr.org"), QStringLiteral("M"), 0, 0x82);
    const qint64 row = RecipientStore::saveToDB(r, db, 0);
    ASSERT_GT(row, 0);
    // Saving 0x02 adds no bit to the stored 0x82, so the row keeps 0x82.
    EXPECT_EQ(RecipientStore::saveToDB(MessageRecipient(QStringLiteral("merge@addr.org"), QStringLiteral("M"), 0, 0x02), db, 0), row);
    EXPECT_EQ(scalar("select flags from addresses where ROWID=?", {row}), 0x82);
    RecipientStore::saveToDB(MessageRecipient(QStringLiteral("merge@addr.org"), QStringLiteral("M"), 0, 0x06), db, 0);
    // 0x06 brings a new bit, 0x04, and the row takes the new value as it is, not the union 0x86.
    EXPECT_EQ(scalar("select flags from addresses where ROWID=?", {row}), 0x06);
    EXPECT_NE(RecipientStore::saveToDB(MessageRecipient(QStringLiteral("merge@addr.org"), QStringLiteral("Other"), 0, 0), db, 0), row);
    // Two rows now have this address, but both carry a comment, so a lookup with a null comment
    // matches neither.
    EXPECT_FALSE(RecipientStore::findRecipientWithAddress(QStringLiteral("merge@addr.org"), QString(), db));
}

TEST_F(StoreTest, CompletionSearchRanksAndMatchesLiterally)
{
    auto box = newMailbox();
    // Creating the message also stores its two To recipients, which the search below relies on.
    auto m = SQLMessage::initMessage({.sender = QStringLiteral("me@compl.org"), .subject = QStringLiteral("x"),
        .to = QStringLiteral("Zoe Quill <zq@compl.org>, \"Zed Quarry\" <zed@compl.org>"), .size = 1},
        box->uid(), QStringLiteral("me@compl.org"), QString(), db);
    ASSERT_TRUE(m);
    RecipientStore::saveToDB(MessageRecipient(QStringLiteral("zzz@compl.org"), QStringLiteral("Zora"), 0, kAddressSentTo), db, 0);
    RecipientStore::saveToDB(MessageRecipient(QStringLiteral("hidden@compl.org"), QStringLiteral("Zoe Hidden"), 0,
                     kAddressSentTo | kAddressNoCompletion), db, 0);
    // The spaces around the text are ignored. Rows with the last flag are left out, which drops
    // "Zoe Hidden" although the name matches. "zed" comes before "zq" although the message lists
    // them the other way round.
    auto found = RecipientStore::findRecipientsWithString(QStringLiteral("  z  "), kAddressSentTo, kAddressNoCompletion, db);
    QStringList addresses;
    for (const auto &r : found)
        addresses << r.address();
    // Recipients of messages first, then rows no message uses.
    EXPECT_EQ(addresses, (QStringList{QStringLiteral("zed@compl.org"), QStringLiteral("zq@compl.org"),
                                      QStringLiteral("zzz@compl.org")}));
    EXPECT_EQ(found.first().type(), kRecipientCompletion);
    // The text runs across the space into the surname, so it narrows two people starting with "z"
    // to Zoe Quill.
    auto two = RecipientStore::findRecipientsWithString(QStringLiteral("zoe qu"), kAddressSentTo, kAddressNoCompletion, db);
    ASSERT_EQ(two.size(), 1);
    EXPECT_EQ(two.first().address(), QStringLiteral("zq@compl.org"));
    // A percent sign is a wildcard in SQL LIKE; taken literally it matches none of these rows.
    EXPECT_TRUE(RecipientStore::findRecipientsWithString(QStringLiteral("%"), kAddressSentTo, kAddressNoCompletion, db).isEmpty());
}

TEST(CharsetConversion, BothBridgesTakeTheOneProcessWideLock)
{
    // The library's charset caches are global: the store's decoder and the mail-library layer's
    // must wait for each other, not each for a lock of its own.
    const char *encoded = "=?ISO-8859-1?Q?Andr=E9?=";
    std::atomic<int> done{0};
    std::string fromStore, fromLayer;
    // Taken before the threads start, so neither can finish decoding until the unlock.
    std::unique_lock held(tbv::charsetConversionMutex());
    std::thread store([&] { fromStore = tbvDecodeMime2(encoded); ++done; });   // read-only input too
    std::thread layer([&] { fromLayer = tbv::decodeMime2(encoded).value_or(""); ++done; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(done.load(), 0);
    // The unlock must come before the joins, or the joins would wait for ever. The result strings
    // are read only after both joins, when no thread writes to them.
    held.unlock();
    store.join();
    layer.join();
    // Byte E9 in ISO-8859-1 is é, which is C3 A9 in UTF-8.
    EXPECT_EQ(fromStore, "Andr\xc3\xa9");
    EXPECT_EQ(fromLayer, "Andr\xc3\xa9");
}
