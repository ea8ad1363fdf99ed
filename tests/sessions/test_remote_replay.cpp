// Replaying stored command messages into a real messages.db: deferrals and tags repeated, own and
// unknown commands skipped, commands without a valid mac refused, the per-account high-water mark
// with its correction for a reused row id, and its deletion with the account; the same replay over
// the in-memory store.
#include "support/MemoryStore.h"
#include "support/StoreFixture.h"

#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLProperty.h"
#include "models/TagsManager.h"
#include "platform/UserDefaults.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/RemoteImapCommandManager.h"
#include "sessions/SessionAccount.h"

using namespace tbv;
using tbv::sessions::RemoteImapCommandManager;
using R = RemoteImapCommandManager;

namespace {

// A fixed account for the replay. Its user, server and password must agree with the values the
// fixture derives its key from, or the commands signed by the tests would be refused.
struct Account : sessions::SessionAccount {
    QString urlString() const override { return "imap://replay@mail.example.org/"; }
    int accountType() const override { return kAccountTypeIMAP; }
    int objectID() const override { return 77; }
    QString username() const override { return "replay"; }
    QString serverAddress() const override { return "mail.example.org"; }
    int serverPort() const override { return 993; }
    int secureConnectionType() const override { return kSecuritySSL; }
    QString password() const override { return "secret"; }
};

class RemoteReplayTest : public StoreTest
{
protected:
    // Declared before defaults, whose file lies in this folder: members are destroyed in reverse
    // order, so the folder outlives the object that uses it.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    Account account;
    QString sync, deferred, inbox;
    QByteArray key = R::deriveSyncKey("secret", "replay", "mail.example.org");
    qint64 syncBox = 0;

    void SetUp() override
    {
        // customizeRoot passes on defaults.get(), which is null until this line has run, so it
        // comes before the base class's set-up.
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        StoreTest::SetUp();
        // The counter gives each set-up in the process its own mailbox URLs: the first works under
        // ".../r1/", the second under ".../r2/".
        static int n = 0;
        const QString base = account.urlString() + QStringLiteral("r%1/").arg(++n);
        sync = base + ".TBVSync";
        deferred = base + "Deferred";
        inbox = base + "INBOX";
        syncBox = SQLMailbox::createMailbox(UrlString(sync), 77, 0, db)->uid();
        SQLMailbox::createMailbox(UrlString(deferred), 77, 0, db);
        SQLMailbox::createMailbox(UrlString(inbox), 77, 0, db);
        // The mark and its checksum are kept per account id, and 77 is used by all these tests.
        // Without this a mark left by an earlier test could hide the rows of the next one.
        R::deletePropertiesForAccount(77);
    }
    void customizeRoot(app::RootOptions &options) override
    {
        options.lastLayer = app::Layer::Models;
        options.defaults = defaults.get();
    }
    // The first word of the text is the command and the rest its parameters: AddTag name:"x"
    // becomes command:"AddTag" clientID:"999" name:"x", followed by the mac when signed. The
    // default client 999 stands for another installation.
    QString subjectOf(const QString &text, qint64 client = 999, bool sign = true)
    {
        // The parameters are joined on after both arg() calls, so a percent sign in them is not
        // read as a place marker.
        const QString subject = QStringLiteral("command:\"%1\" clientID:\"%2\"").arg(text.section(u' ', 0, 0)).arg(client)
            + (text.contains(u' ') ? u' ' + text.section(u' ', 1) : QString());
        return sign ? R::signedSubject(subject, key) : subject;
    }
    // Takes the finished subject as it is, which lets a test store a command whose text was
    // changed after signing.
    tbv::Ref<SQLMessage> stored(const QString &subject, const QString &messageID)
    {
        return newMessage(syncBox, "me@example.org", subject, 0, QString(), QString(), messageID);
    }
    tbv::Ref<SQLMessage> command(const QString &text, qint64 client = 999, bool sign = true, const QString &messageID = {})
    {
        return stored(subjectOf(text, client, sign), messageID);
    }
    sessions::DatabaseSessionStore store;
    R::ReplayResult replay() { return R::replayStoredCommands(account, sync, deferred, inbox, nullptr, store); }
};

TEST_F(RemoteReplayTest, CommandsAreReplayedOnceOwnSkippedAndForgeriesRefused)
{
    const qint64 deferredBox = SQLMailbox::getMailboxIDForURL(UrlString(deferred), db);
    auto waiting = newMessage(deferredBox, "ann@example.org", "Later");
    auto target = newMessage(SQLMailbox::getMailboxIDForURL(UrlString(inbox), db), "bob@example.org", "Tag me");
    ASSERT_TRUE(waiting && target);
    ASSERT_TRUE(store.open());
    // Commands that carry this id count as the installation's own. The test needs the real value
    // to write one that must be skipped although its mac is valid.
    const qint64 self = R::clientID(store);
    ASSERT_NE(self, 0);

    command(QStringLiteral("AddTag name:\"Trip%1\" color:\"4286513407\" comment:\"c\" categoryName:\"\" isCategory:\"0\"").arg(syncBox));
    // The message is named by its checksum rather than its row id, since row ids differ between
    // installations. The tag has to exist by now, so this row must follow the AddTag row.
    command(QStringLiteral("AssignTag name:\"Trip%1\" validityChecksum:\"%2\"").arg(syncBox).arg(qint64(target->validityChecksum())));
    command(QStringLiteral("Defer validityChecksum:\"%1\" count:\"2\" time:\"2030-01-02 08:00:00 +0000\"").arg(qint64(waiting->validityChecksum())));
    command(QStringLiteral("AddTag name:\"Mine%1\"").arg(syncBox), self);
    command(QStringLiteral("AddTag name:\"Forged%1\"").arg(syncBox), 999, false);
    command(QStringLiteral("Frobnicate name:\"x\""));
    const R::ReplayResult first = replay();
    EXPECT_TRUE(first.ran);
    // Six rows are read: AddTag, AssignTag and Defer act; the installation's own AddTag and the
    // unknown Frobnicate are skipped; the AddTag without a mac is refused.
    EXPECT_EQ(first.replayed, 3);
    EXPECT_EQ(first.skipped, 2);
    EXPECT_EQ(first.refused, 1);

    TagsManager &tags = TagsManager::defaultManager();
    const TagPtr trip = tags.getTagWithName(QStringLiteral("Trip%1").arg(syncBox));
    ASSERT_TRUE(trip);
    EXPECT_EQ(*trip->color(), (TagColor{1.0, 127 / 255.0, 0.0, 1.0}));
    EXPECT_TRUE(trip->isTagAssignedToMessage(target->uid()));
    EXPECT_FALSE(tags.getTagWithName(QStringLiteral("Mine%1").arg(syncBox)));
    EXPECT_FALSE(tags.getTagWithName(QStringLiteral("Forged%1").arg(syncBox)));
    EXPECT_EQ(waiting->defermentTime(), QDateTime(QDate(2030, 1, 2), QTime(8, 0), Qt::UTC));
    EXPECT_EQ(waiting->defermentCount(), 2);

    // Skipped and refused rows lie below the mark as well. They are not read a second time, so
    // even those two counts stay at zero.
    const R::ReplayResult again = replay();
    EXPECT_EQ(again.replayed + again.skipped + again.refused, 0) << "the high-water mark moved past them";
}

// A command message copied back into the sync folder (a new row above the mark, the same message)
// does not act again, even with its Message-ID changed or removed when it carries its own id; a new
// command of the same text does.
TEST_F(RemoteReplayTest, ACopiedBackCommandActsOnce)
{
    TagsManager &tags = TagsManager::defaultManager();
    const QString name = QStringLiteral("Once%1").arg(syncBox);
    // The tag is made beforehand because the steps only assign and unassign it, and the same tag
    // object is asked for its state after every step.
    tags.addTag(Tag::tagWithName(name, std::nullopt, QString(), 0, false), false);
    const TagPtr tag = tags.getTagWithName(name);
    ASSERT_TRUE(tag);
    auto target = newMessage(SQLMailbox::getMailboxIDForURL(UrlString(inbox), db), "bob@example.org", "Tag me once");
    const QString assign = QStringLiteral("AssignTag name:\"%1\" validityChecksum:\"%2\"").arg(name).arg(qint64(target->validityChecksum()));
    const QString remove = QStringLiteral("UnassignTag name:\"%1\" validityChecksum:\"%2\"").arg(name).arg(qint64(target->validityChecksum()));
    // Takes the assignment away as a user would, so that a copy that wrongly acted would show up
    // as a new assignment. The ASSERT inside leaves only this lambda, not the test.
    auto undo = [&] {
        tag->unassignFromMessage(target->uid(), false);
        ASSERT_FALSE(tag->isTagAssignedToMessage(target->uid()));
    };

    struct Step {
        const char *what;
        QString text;
        QString messageID;
        int replayed;
        bool assignedAfter;
        const char *changedID = nullptr; // the stored copy's id, its mac left as it was
    };
    // The order matters, as each step builds on the commands remembered from the earlier ones. The
    // fifth has the same text and mac as the first but acts, because the first was remembered by
    // its Message-ID; the sixth then finds the mac already known. From the seventh on the
    // command's own id decides, whatever the Message-ID says.
    const Step steps[] = {
        {"the command", assign, QStringLiteral("<a1@tbvsync>"), 1, true},
        {"its copy after an undo", assign, QStringLiteral("<a1@tbvsync>"), 0, false},
        {"a new command of the same text", assign, QStringLiteral("<a2@tbvsync>"), 1, true},
        {"an unassign", remove, QStringLiteral("<u1@tbvsync>"), 1, false},
        {"a command without Message-ID", assign, QString(), 1, true},
        {"its copy, known by its mac", assign, QString(), 0, false},
        {"a command with its own id", assign + QStringLiteral(" commandID:\"c1\""), QStringLiteral("<c1@tbvsync>"), 1, true},
        {"its copy with another Message-ID", assign + QStringLiteral(" commandID:\"c1\""), QStringLiteral("<forged@tbvsync>"), 0, false},
        {"its copy without Message-ID", assign + QStringLiteral(" commandID:\"c1\""), QString(), 0, false},
        // The id is under the mac: a copy given another id to pass for a new command is refused.
        {"its copy with its id changed", assign + QStringLiteral(" commandID:\"c1\""), QStringLiteral("<c9@tbvsync>"), 0, false, "c9"},
    };
    for (const Step &step : steps) {
        // The prefix test also covers the texts with a commandID added. It leaves the unassign
        // step alone, which needs the assignment of the step before it to have something to
        // remove.
        if (tag->isTagAssignedToMessage(target->uid()) && step.text.startsWith(assign))
            undo();
        QString subject = subjectOf(step.text);
        // Done after signing, so the mac still belongs to "c1" and no longer fits the text.
        if (step.changedID)
            subject.replace(QLatin1String("commandID:\"c1\""), QStringLiteral("commandID:\"%1\"").arg(QLatin1String(step.changedID)));
        stored(subject, step.messageID);
        // Replaying after each stored row means that one new row lies above the mark, so the
        // counts belong to this step alone.
        const R::ReplayResult result = replay();
        EXPECT_EQ(result.replayed, step.replayed) << step.what;
        EXPECT_EQ(result.refused, step.changedID ? 1 : 0) << step.what;
        EXPECT_EQ(tag->isTagAssignedToMessage(target->uid()), step.assignedAfter) << step.what;
    }
}

TEST_F(RemoteReplayTest, AReusedRowIsReadAgainAndTheMarkGoesWithTheAccount)
{
    auto last = command(QStringLiteral("AddTag name:\"Reuse%1\"").arg(syncBox));
    EXPECT_EQ(replay().replayed, 1);
    const QString idKey = SQLProperty::getKeyNameForKey("lastRemoteCommandMessageID", 77);
    // The mark is the row id of the last command read. A checksum of that row is stored beside it,
    // to notice when the id has come to belong to another message.
    EXPECT_EQ(SQLProperty::getPropertyForKey(idKey, db)->value().toLongLong(), last->uid());

    // Another message under the stored row id: the mark steps back one row.
    SQLProperty::setPropertyForKey(SQLProperty::getKeyNameForKey("lastRemoteCommandMessageChecksum", 77), qint64(12345), db);
    // The new Message-ID also keeps the row from being recognised as a command already acted on;
    // stepping the mark back would otherwise only lead to a skip.
    last->updateMessage(QStringLiteral("<another@tbvsync>"), QString(), last->dateReceived(), last->flags(), db);
    // Removes what the first replay made, so the second AddTag starts from the same state as the
    // first.
    TagsManager::defaultManager().removeTagWithName(QStringLiteral("Reuse%1").arg(syncBox), false);
    EXPECT_EQ(replay().replayed, 1);

    R::deletePropertiesForAccount(77);
    EXPECT_FALSE(SQLProperty::getPropertyForKey(idKey, db));
}

} // namespace

namespace {

// The same replay over the in-memory store: what a command changes reaches the rows once, and the
// mark and the list of commands acted on are the store's.
class MemoryReplayTest : public RemoteReplayTest
{
protected:
    sessions::testing::MemoryStore memory;
    qint64 memorySync = 0, memoryDeferred = 0, memoryInbox = 0;

    void SetUp() override
    {
        // Runs first because it builds the three URLs used below. The in-memory mailboxes must
        // carry the same URLs, since the replay is given those and not the row ids.
        RemoteReplayTest::SetUp();
        memorySync = memory.createMailbox(sync, 77, 0);
        memoryDeferred = memory.createMailbox(deferred, 77, 0);
        memoryInbox = memory.createMailbox(inbox, 77, 0);
    }
    qint64 row(qint64 mailbox, const QString &subject, const QString &messageID = {})
    {
        return memory.addMessage(mailbox, {.messageID = messageID, .subject = subject,
                                           .dateSent = QDateTime::currentDateTimeUtc()}, 0, 0, {});
    }
    // The cast gives the signed form in which the commands write a checksum.
    qint64 checksumOf(qint64 id) { return qint64(memory.messages[id].checksum); }
    R::ReplayResult replayInMemory() { return R::replayStoredCommands(account, sync, deferred, inbox, nullptr, memory); }
};

TEST_F(MemoryReplayTest, ADeferralReachesItsRowOnceAndAForgeryLeavesTheRowsAsTheyWere)
{
    const qint64 waiting = row(memoryDeferred, "Later");
    const qint64 other = row(memoryDeferred, "Not this one");
    const qint64 back = row(memoryInbox, "Back again");
    // Gives the cancel command something to clear: both the date and the count of 4 must be gone
    // afterwards.
    ASSERT_TRUE(memory.setDeferment(back, QDateTime(QDate(2029, 5, 1), QTime(9, 0), Qt::UTC), 4));
    const QDateTime when(QDate(2030, 1, 2), QTime(8, 0), Qt::UTC);
    const QString defer = QStringLiteral("Defer validityChecksum:\"%1\" count:\"2\" time:\"2030-01-02 08:00:00 +0000\"");

    row(memorySync, subjectOf(defer.arg(checksumOf(waiting))), "<d1@tbvsync>");
    row(memorySync, subjectOf(defer.arg(checksumOf(other)), 999, false), "<forged@tbvsync>");
    // The creation stamp of the store serves as the client id, so this correctly signed command
    // counts as the installation's own.
    row(memorySync, subjectOf(defer.arg(checksumOf(other)), qint64(*memory.creation)), "<own@tbvsync>");
    // Kept because the mark must end at this row, past the refused and the skipped one before it.
    const qint64 last = row(memorySync, subjectOf(QStringLiteral("CancelDeferment validityChecksum:\"%1\" count:\"0\"").arg(checksumOf(back))),
                            "<c1@tbvsync>");
    const R::ReplayResult first = replayInMemory();
    EXPECT_TRUE(first.ran);
    // Defer for the first message and CancelDeferment for the third act. The two commands aimed at
    // the second message make up the one skipped and the one refused.
    EXPECT_EQ(first.replayed, 2);
    EXPECT_EQ(first.skipped, 1);
    EXPECT_EQ(first.refused, 1);
    EXPECT_EQ(memory.deferment(waiting)->time, when);
    EXPECT_EQ(memory.deferment(waiting)->count, 2);
    EXPECT_FALSE(memory.deferment(other)->time.isValid()) << "neither the forgery nor our own command acts";
    EXPECT_FALSE(memory.deferment(back)->time.isValid());
    EXPECT_EQ(memory.deferment(back)->count, 0);
    EXPECT_EQ(memory.property(SQLProperty::getKeyNameForKey("lastRemoteCommandMessageID", 77)).toLongLong(), last);

    // The user takes the deferral back here; the command copied back into the folder does not
    // defer the message again.
    ASSERT_TRUE(memory.setDeferment(waiting, QDateTime(), 0));
    // The copy gets a new row id above the mark, so it is read again and the repeated Message-ID
    // is what stops it. That is why it counts as skipped, where rows below the mark are not
    // counted at all.
    row(memorySync, subjectOf(defer.arg(checksumOf(waiting))), "<d1@tbvsync>");
    const R::ReplayResult again = replayInMemory();
    EXPECT_EQ(again.replayed, 0);
    EXPECT_EQ(again.skipped, 1);
    EXPECT_FALSE(memory.deferment(waiting)->time.isValid());
}

// A deferral the store does not keep is not counted as replayed, and its row stays as it was.
TEST_F(MemoryReplayTest, ADeferralThatIsNotStoredIsNotCounted)
{
    const qint64 waiting = row(memoryDeferred, "Later");
    row(memorySync, subjectOf(QStringLiteral("Defer validityChecksum:\"%1\" time:\"2030-01-02 08:00:00 +0000\"")
                                  .arg(checksumOf(waiting))));
    // The condition is evaluated at commit time and holds once the row carries a deferral date.
    // Just the commit that would keep the deferral fails, while others, such as one that moves the
    // mark, can go through.
    memory.failCommit = [&] { return memory.messages[waiting].deferment.time.isValid(); };
    const R::ReplayResult result = replayInMemory();
    EXPECT_EQ(result.replayed, 0);
    // The failed command is counted as skipped, not refused: its mac was valid, but it had no
    // effect.
    EXPECT_EQ(result.skipped, 1);
    // The date had already been set on the row when the commit failed, so finding none here shows
    // that the change was rolled back.
    EXPECT_FALSE(memory.deferment(waiting)->time.isValid());
}

} // namespace
