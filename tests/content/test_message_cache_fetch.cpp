// Filling and completing a cache file from the test dovecot: text first, pictures next (the old
// file's bytes copied, only the missing parts fetched), the whole message last.
#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "support/QtPrinters.h"
#include "support/PeerFixture.h"
#include "support/PeerStream.h"
#include "support/StoreFixture.h"
#include "models/TagsManager.h"

#include "cclient-ext/CClientConversions.h"
#include "database/SQLMessage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tbv;

namespace {

// Messages are delivered to a test mail server, fetched through MessageCache at rising levels of
// completeness, and the resulting files and database rows are checked. PeerInbox prepares a
// mailbox with one message for the tests that look only at files; MessageCacheRowUpdate adds a
// store for those that also check the message's row. Either way the order is reset, deliver, open,
// then fetch by UID. A MessageCacheStreamRef carries the open connection and the options of a
// fetch. The cache root is a process-wide setting, so each setup points it at a temporary
// directory of its own.
const std::string kImage(3000, 'I');
// Twice the size of the picture, so fetching the document by mistake would break the limit of 3400
// bytes set for the picture's fetch.
const std::string kPdf(6000, 'P');

// Lines end in CR LF as mail does on the wire; the cache files hold bare LF, so comparisons
// convert first. The picture's X-Original-Content-Type line stands before the real Content-Type,
// to catch a rewrite that matches on the end of the name.
std::string testMessage()
{
    return "From: Alice <alice@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Parts\r\n"
           "Message-ID: <parts@example.org>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe text of the message.\r\n"
           "--b1\r\nX-Original-Content-Type: application/x-nonsense\r\nContent-Type: image/jpeg; name=\"p.jpg\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + kImage + "\r\n"
           "--b1\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + kPdf + "\r\n"
           "--b1--\r\n";
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A missing file reads as empty, so a wrong path shows up as a failed comparison.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The test message alone in the peer's Inbox, opened, over a cache of its own.
struct PeerInbox {
    // If the server cannot be reset or the delivery fails, the connection stays null and the uid
    // 0. A constructor cannot use the fatal assertions, so each test checks the connection itself.
    PeerInbox()
    {
        const peer::Info p = peer::info();
        if (!peer::reset(p.user) || !peer::deliver(p.user, testMessage()))
            return;
        MessageCacheManager::setCacheRootPath(root.path());
        connection = peerstream::openInbox();
        // The mailbox holds only this message after the reset, so the last UID is its UID.
        uid = connection ? quint32(peerstream::lastUid(connection)) : 0;
    }
    ~PeerInbox() { peerstream::close(connection); }
    QTemporaryDir root;
    mail_stream *connection = nullptr;
    quint32 uid = 0;
};

TEST(MessageCacheFetch, CompletesAPartialFileFetchingOnlyWhatIsMissing)
{
    PeerInbox inbox;
    mail_stream *connection = inbox.connection;
    ASSERT_NE(connection, nullptr);
    const quint32 uid = inbox.uid;
    ASSERT_GT(uid, 0u);

    int opened = 0;
    mail_stream *current = nullptr;
    MessageCacheStreamRef ref;
    ref.currentStream = &current;
    // The reference has no mailboxPath here, so the name asked for, INBOX, has to come from the
    // imap URL given to the cache.
    ref.streamForMailbox = [&](const QString &mailbox, mail_stream *) {
        EXPECT_EQ(mailbox, QStringLiteral("INBOX"));
        ++opened;
        return connection;
    };
    const QString mailbox = QStringLiteral("imap://tbvtest@localhost/INBOX");
    const QString folder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(mailbox);

    MessageCache none(41, mailbox);
    // No message has this UID, which must give its own result code and not a general failure.
    EXPECT_EQ(none.fetchMessageForRepresentationType(RepText, uid + 100, QString(), &ref), MessageCacheNotInMailbox);

    // Text only: the picture and the document are placeholders that keep the structure.
    MessageCache text(42, mailbox);
    // From here on each step builds a new MessageCache for message 42, so an earlier fetch is
    // continued from what it left in the cache folder, not from members of the object.
    ASSERT_EQ(text.fetchMessageForRepresentationType(RepText, uid, QString(), &ref), 0);
    const QByteArray partial = readAll(folder + QStringLiteral("/42.eml"));
    EXPECT_TRUE(partial.contains("The text of the message."));
    EXPECT_FALSE(partial.contains(QByteArray::fromStdString(kImage)));
    EXPECT_EQ(partial.count("this part has not yet been downloaded.\n"), 2);
    // The placeholder keeps the real type with a * in place of the slash, beside the original
    // name, so the part can still be described before its content is there.
    EXPECT_TRUE(partial.contains("content-type: text/placeholder;\n\toriginal-content-type= image*jpeg; name=\"p.jpg\"\n"));
    EXPECT_TRUE(partial.contains("X-Original-Content-Type: application/x-nonsense\n")) << "only the real content-type line changes";
    EXPECT_FALSE(partial.contains('\r'));
    // Fewer than 3000 bytes in total means that neither the picture nor the larger document was
    // transferred.
    EXPECT_LT(text.fetchedBytes(), quint64(kImage.size()));
    ASSERT_NE(text.body(), nullptr);
    EXPECT_EQ(text.body()->type, MimeTypeMultipart);
    EXPECT_EQ(text.body()->parts.size(), 3u);

    // Pictures too: only the picture's header and content come from the server.
    MessageCache images(42, mailbox);
    ASSERT_EQ(images.fetchMessageForRepresentationType(RepTextAndImages, uid, QString(), &ref), 0);
    EXPECT_GE(images.fetchedBytes(), quint64(kImage.size()));
    // The count lies between 3000 and 3400: the picture and a little header, with no room for the
    // document.
    EXPECT_LT(images.fetchedBytes(), quint64(kImage.size() + 400));
    const QByteArray completed = readAll(folder + QStringLiteral("/42.eml"));
    EXPECT_TRUE(completed.contains(QByteArray::fromStdString(kImage)));
    EXPECT_EQ(completed.count("this part has not yet been downloaded.\n"), 1);
    // The search for the boundary starts at the text, so it finds the one that closes the text
    // part. Everything before that point, top header included, must be the same bytes in both
    // files.
    EXPECT_EQ(completed.left(partial.indexOf("--b1\n", partial.indexOf("The text"))),
              partial.left(partial.indexOf("--b1\n", partial.indexOf("The text"))))
        << "the header and the text are copied unchanged";
    QByteArray html;
    images.setMessageURL(QStringLiteral("x-tbv-message://m?message=42"));
    ASSERT_EQ(images.emitMessageAs(EmitFormatHTML, QString(), &html), 0);
    EXPECT_TRUE(html.contains("The text of the message."));
    // The document is still a placeholder in the file, yet the HTML names it r.pdf with type
    // application/pdf, taken from what the placeholder preserved.
    EXPECT_TRUE(html.contains("<PARAM name=\"name\" VALUE=\"r.pdf\"><PARAM name=\"type\" VALUE=\"application/pdf\"></OBJECT>"));

    // Asking again at the same level fetches nothing.
    MessageCache again(42, mailbox);
    ASSERT_EQ(again.fetchMessageForRepresentationType(RepTextAndImages, uid, QString(), &ref), 0);
    EXPECT_EQ(again.fetchedBytes(), 0u);

    // The whole message replaces the partial file.
    MessageCache full(42, mailbox);
    ASSERT_EQ(full.fetchMessageForRepresentationType(RepFullMessage, uid, QString(), &ref), 0);
    EXPECT_TRUE(full.fullMessage());
    // The whole message is stored under the name ending in .f.eml, and the partial .eml must go,
    // or two files would stand for one message.
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/42.eml")));
    QByteArray expected = QByteArray::fromStdString(testMessage());
    expected.replace("\r\n", "\n");
    EXPECT_EQ(readAll(folder + QStringLiteral("/42.f.eml")), expected);
    EXPECT_GT(opened, 0);
}

// A fetch of a group holds its file at a name of its own until the group installs it: nothing is in
// place before, a fetch of the same message meanwhile does not touch it, and a dropped one leaves
// no file behind.
TEST(MessageCacheFetch, AHeldFileIsInPlaceOnlyOnceInstalledAndAFetchMeanwhileLeavesItAlone)
{
    PeerInbox inbox;
    mail_stream *connection = inbox.connection;
    ASSERT_NE(connection, nullptr);
    const quint32 uid = inbox.uid;
    mail_stream *current = nullptr;
    MessageCacheStreamRef ref;
    ref.currentStream = &current;
    ref.mailboxPath = QStringLiteral("INBOX");
    ref.streamForMailbox = [&](const QString &, mail_stream *) { return connection; };
    // A copy that differs in holdFile alone, so the held and the ordinary fetch share the same
    // connection and mailbox.
    MessageCacheStreamRef holding = ref;
    holding.holdFile = true;
    const QString mailbox = QStringLiteral("imap://tbvtest@localhost/INBOX");
    const QString folder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(mailbox);
    const auto files = [&] { return QDir(folder).entryList(QDir::Files, QDir::Name); };
    QByteArray expected = QByteArray::fromStdString(testMessage());
    expected.replace("\r\n", "\n");

    {
        MessageCache dropped(44, mailbox);
        ASSERT_EQ(dropped.fetchMessageForRepresentationType(RepFullMessage, uid, QString(), &holding), 0);
        EXPECT_TRUE(dropped.hasHeldFile());
        EXPECT_EQ(files(), QStringList{"44.held.tmp"});
        // The lookup by message must not find a held file, or others would see a message its group
        // has not installed yet.
        EXPECT_TRUE(MessageCache::cacheFileForMessage(44, QString(), mailbox).isEmpty());
    }
    EXPECT_EQ(files(), QStringList()) << "a held file nobody installs goes with its cache";

    MessageCache held(43, mailbox);
    ASSERT_EQ(held.fetchMessageForRepresentationType(RepFullMessage, uid, QString(), &holding), 0);
    ASSERT_TRUE(held.hasHeldFile());
    EXPECT_EQ(readAll(folder + QStringLiteral("/43.held.tmp")), expected);
    // The user opens the message meanwhile: that fetch stands alone, in place at once.
    MessageCache opened(43, mailbox);
    ASSERT_EQ(opened.fetchMessageForRepresentationType(RepFullMessage, uid, QString(), &ref), 0);
    EXPECT_EQ(files(), (QStringList{"43.f.eml", "43.held.tmp"}));
    EXPECT_EQ(readAll(folder + QStringLiteral("/43.held.tmp")), expected);

    // The ordinary fetch has already put 43.f.eml in place. Installing still succeeds and leaves
    // that single name, with the temporary one gone.
    ASSERT_EQ(held.installHeldFile(false, ref), 0);
    EXPECT_FALSE(held.hasHeldFile());
    EXPECT_EQ(files(), QStringList{"43.f.eml"});
    EXPECT_EQ(readAll(folder + QStringLiteral("/43.f.eml")), expected);
    QByteArray text;
    // The cache that held the file can still be used after the rename: it emits from the installed
    // file.
    ASSERT_EQ(held.emitMessageAs(EmitFormatText, QString(), &text), 0);
    EXPECT_TRUE(text.contains("The text of the message.")) << text.constData();
    EXPECT_EQ(held.installHeldFile(true, ref), MessageCacheNoFile) << "installed once";
}

// A session as the cache sees it: the test sets the notices the library "reports" during a fetch.
struct RecordingSession : MessageCacheSession {
    long flags = 0;
    long reportedDuringFetch = 0;
    int resets = 0;
    std::vector<bool> readProgress;
    long noticeFlags() const override { return flags; }
    // Loading the flags here instead of clearing them makes a notice appear to arrive after the
    // reset, that is, during the fetch. With reportedDuringFetch at 0 the fetch is quiet.
    void resetNoticeFlags() override
    {
        ++resets;
        flags = reportedDuringFetch;
    }
    void setReadProgress(bool on) override { readProgress.push_back(on); }
};

class MessageCacheRowUpdate : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        MessageCacheManager::setCacheRootPath(m_root.path());
        ref.currentStream = &current;
        ref.mailboxPath = QStringLiteral("INBOX");
        // The lambda captures the fixture, not the connection, which is still null here and is
        // opened later by deliverAll.
        ref.streamForMailbox = [this](const QString &, mail_stream *) { return connection; };
    }
    void TearDown() override
    {
        // The session is a local of the test body and is already destroyed, so the thread's
        // pointer to it is cleared before anything else.
        MessageCache::setSessionForCurrentThread(nullptr);
        peerstream::close(connection);
        StoreTest::TearDown();
    }
    // Delivers the messages and opens INBOX; the uids of the messages in order.
    std::vector<quint32> deliverAll(const std::vector<std::string> &messages)
    {
        const peer::Info p = peer::info();
        EXPECT_TRUE(peer::reset(p.user));
        for (const std::string &m : messages)
            EXPECT_TRUE(peer::deliver(p.user, m));
        connection = peerstream::openInbox();
        EXPECT_NE(connection, nullptr);
        const quint32 last = quint32(peerstream::lastUid(connection));
        std::vector<quint32> uids;
        for (size_t i = 0; i < messages.size(); ++i)
            uids.push_back(last - quint32(messages.size() - 1 - i));
        return uids;
    }
    // The object's cached properties are dropped before it is looked up again, so the checks see
    // what the fetch wrote to the row.
    tbv::Ref<SQLMessage> reload(qint64 uid)
    {
        SQLMessage::getObjectWithUID(uid, db)->clearPropertiesCache();
        return SQLMessage::getObjectWithUID(uid, db);
    }

    QTemporaryDir m_root;
    mail_stream *connection = nullptr;
    mail_stream *current = nullptr;
    MessageCacheStreamRef ref;
    const QString mailboxURL = QStringLiteral("imap://tbvtest@localhost/INBOX");
};

std::string reply(const std::string &type)
{
    return "Received: from relay.example.org by mx.example.org; Tue, 14 Nov 2023 10:00:00 +0000\r\n"
           "From: Bob <bob@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Re: Plans\r\n"
           "Message-ID: <reply-" + type + "@example.org>\r\nIn-Reply-To: <plans\"1@example.org>\r\n"
           "MIME-Version: 1.0\r\nContent-Type: multipart/" + type + "; boundary=\"b2\"\r\n\r\n"
           "--b2\r\nContent-Type: text/plain\r\n\r\nFine by me.\r\n"
           "--b2\r\nContent-Type: text/html\r\n\r\n<p>Fine by me.</p>\r\n--b2--\r\n";
}

TEST_F(MessageCacheRowUpdate, AFetchSetsAttachmentFlagInReplyToReceivedDateAndTags)
{
    const std::string toUntagged = "From: Bob <bob@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Re: Lunch\r\n"
                                   "Message-ID: <reply-lunch@example.org>\r\nIn-Reply-To: <lunch@example.org>\r\n\r\nYes.\r\n";
    const std::vector<quint32> uids = deliverAll({reply("mixed"), reply("alternative"), toUntagged});
    ASSERT_NE(connection, nullptr);
    const QString original = tbvNSStringCClientAdditions::stringWithMessageID("<plans\"1@example.org>");
    const qint64 box = newMailbox()->uid();
    // Two rows carry the same message ID, so a reply to it has two originals, and their tags have
    // to be merged.
    auto replied = newMessage(box, "alice@example.org", "Plans", 0, QString(), QString(), original);
    auto alsoReplied = newMessage(box, "alice@example.org", "Plans", 0, QString(), QString(), original);
    auto unrelated = newMessage(box, "carol@example.org", "Other");
    ASSERT_TRUE(replied && alsoReplied && unrelated);
    // The copy goes through the tags manager: only tags it knows are copied.
    TagsManager &manager = TagsManager::defaultManager();
    const qint64 t7 = manager.addTagWithName(QStringLiteral("cache-a"), std::nullopt, QString())->ID();
    const qint64 t9 = manager.addTagWithName(QStringLiteral("cache-b"), std::nullopt, QString())->ID();
    const qint64 t11 = manager.addTagWithName(QStringLiteral("cache-c"), std::nullopt, QString())->ID();
    replied->addTag(t7, db);
    replied->addTag(t9, db);
    alsoReplied->addTag(t9, db);
    unrelated->addTag(t11, db);
    // The tags offered are t7 and t9 from one original, t9 again from the other, and this unknown
    // id. The reply should end up with t7 and t9 once each; t11 belongs to a message it does not
    // answer.
    replied->addTag(999999, db); // an id no tag has
    auto mixed = newMessage(box, "bob@example.org", "Re: Plans", kMessageSeen);
    auto alternative = newMessage(box, "bob@example.org", "Re: Plans", kMessageSeen);
    ASSERT_TRUE(mixed && alternative);

    // The caller's transaction is left only for a reply whose originals have tags to give.
    int left = 0;
    ref.leaveTransaction = [&left] { ++left; };
    MessageCache mixedCache(mixed->uid(), mailboxURL);
    ASSERT_EQ(mixedCache.fetchMessageForRepresentationType(RepText, uids[0], QString(), &ref), 0);
    auto row = reload(mixed->uid());
    // The row began with the seen flag alone. The added bit marks the multipart/mixed message as
    // having an attachment and must not disturb the flag already there.
    EXPECT_EQ(row->flags(), quint64(kMessageSeen | 0x100000));
    EXPECT_EQ(row->inReplyTo(), original);
    EXPECT_EQ(row->dateReceived(), QDateTime(QDate(2023, 11, 14), QTime(10, 0), Qt::UTC));
    QList<qint64> tags = row->tags(db);
    // Sorted because the test makes no demand on the order in which tags are returned.
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (QList<qint64>{t7, t9})) << "each known tag of the replied messages once";
    EXPECT_EQ(left, 1);

    // multipart/alternative is not an attachment; a second fetch changes nothing more.
    MessageCache alternativeCache(alternative->uid(), mailboxURL);
    ASSERT_EQ(alternativeCache.fetchMessageForRepresentationType(RepText, uids[1], QString(), &ref), 0);
    row = reload(alternative->uid());
    EXPECT_EQ(row->flags(), quint64(kMessageSeen));
    EXPECT_EQ(row->inReplyTo(), original);

    // A reply to untagged mail takes nothing and keeps the caller's transaction.
    const QString lunch = tbvNSStringCClientAdditions::stringWithMessageID("<lunch@example.org>");
    // An original with this ID does exist but has no tags, so the untouched count below is not
    // just the result of finding no match.
    ASSERT_TRUE(newMessage(box, "alice@example.org", "Lunch", 0, QString(), QString(), lunch));
    auto toLunch = newMessage(box, "bob@example.org", "Re: Lunch", 0);
    MessageCache lunchCache(toLunch->uid(), mailboxURL);
    ASSERT_EQ(lunchCache.fetchMessageForRepresentationType(RepText, uids[2], QString(), &ref), 0);
    row = reload(toLunch->uid());
    EXPECT_EQ(row->inReplyTo(), lunch);
    EXPECT_TRUE(row->tags(db).isEmpty());
    EXPECT_EQ(left, 2) << "left once for each reply to tagged mail, never for this one";
    // The lambda refers to a local variable, while ref belongs to the fixture and outlives the
    // test body.
    ref.leaveTransaction = nullptr;

    // A POP session's fetch leaves the row alone.
    auto pop = newMessage(box, "bob@example.org", "Re: Plans", 0);
    MessageCacheStreamRef popRef = ref;
    popRef.protocolType = 1;
    MessageCache popCache(pop->uid(), mailboxURL);
    // This is the same server message that gave the first row its flag, reply ID and tags, so the
    // unchanged row can only be due to the protocol type.
    ASSERT_EQ(popCache.fetchMessageForRepresentationType(RepText, uids[0], QString(), &popRef), 0);
    row = reload(pop->uid());
    EXPECT_EQ(row->flags(), 0u);
    EXPECT_TRUE(row->inReplyTo().isEmpty());
    EXPECT_TRUE(row->tags(db).isEmpty());
}

TEST_F(MessageCacheRowUpdate, ANoticeDuringTheStructureFetchForcesTheWholeMessage)
{
    const std::vector<quint32> uids = deliverAll({reply("mixed")});
    ASSERT_NE(connection, nullptr);
    const qint64 box = newMailbox()->uid();
    auto quiet = newMessage(box, "bob@example.org", "Re: Plans");
    auto noisy = newMessage(box, "bob@example.org", "Re: Plans");
    const QString folder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(mailboxURL);
    RecordingSession session;
    // Set for the thread and used by both fetches below; TearDown clears it.
    MessageCache::setSessionForCurrentThread(&session);

    MessageCache quietCache(quiet->uid(), mailboxURL);
    ASSERT_EQ(quietCache.fetchMessageForRepresentationType(RepText, uids[0], QString(), &ref), 0);
    EXPECT_FALSE(quietCache.fullMessage());
    EXPECT_EQ(session.resets, 1);
    // Off, then on again, in exactly one pair for the quiet fetch.
    EXPECT_EQ(session.readProgress, (std::vector<bool>{false, true})) << "read progress is off only meanwhile";

    // Takes effect at the next reset, inside the noisy fetch. The request is again for text only,
    // but the result must be the complete file, with no partial one beside it.
    session.reportedDuringFetch = 1;
    MessageCache noisyCache(noisy->uid(), mailboxURL);
    ASSERT_EQ(noisyCache.fetchMessageForRepresentationType(RepText, uids[0], QString(), &ref), 0);
    EXPECT_TRUE(noisyCache.fullMessage());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/%1.f.eml").arg(noisy->uid())));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/%1.eml").arg(noisy->uid())));
    // Read progress has to be on again after this longer route too, or later reads would go
    // unreported.
    EXPECT_EQ(session.readProgress.back(), true);
}

} // namespace
