// The action performer: the order its actions run in, deferral dates, the recipients of a rule's
// answer, names of saved files, and the stage itself with fake sessions (a move holds the message until the session is done with it; a
// junk change sends it back to the junk filter).
#include "mailmanager/ActionOrder.h"
#include "mailmanager/ActionPerformer.h"
#include "mailmanager/ActionServices.h"
#include "mailmanager/RuleDeferral.h"
#include "mailmanager/RuleReplies.h"
#include "mailmanager/SavedFile.h"
#include "mailmanager/SoundTheme.h"
#include "support/ConfinedRun.h"
#include "support/EventLoop.h"
#include "support/FileBytes.h"
#include "support/PipelineFixture.h"

#include "core/ContactsStore.h"
#include "models/Controllers.h"
#include "models/Tag.h"
#include "models/TagsManager.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

using namespace tbv;
using namespace tbv::test;
using namespace std::chrono_literals;

namespace {

// The name is inserted last, so it wins over an "action" key in the extra values.
QVariantMap act(const QString &name, const QVariantMap &more = {})
{
    QVariantMap a = more;
    a.insert(QStringLiteral("action"), name);
    return a;
}

// Name and destination are joined without a separator. The ordering cases set no destination, so
// plain names come out there.
QStringList names(const QVariantList &actions)
{
    QStringList out;
    for (const QVariant &a : actions)
        out << a.toMap().value(QStringLiteral("action")).toString()
                   + a.toMap().value(QStringLiteral("destination")).toString();
    return out;
}

TEST(ActionOrder, SortsRemovesAlternativesAndStopsAfterDeleteImmediately)
{
    struct Case {
        QStringList in;
        QStringList out;
    };
    // The result follows a fixed order, not the order given: a reply listed after a move still
    // runs before it. Of two alternatives, such as moveTo and deleteMessage, one stays, while
    // copyTo and addTag may repeat. deferMessage sorts behind deleteImmediately and is cut off
    // with whatever else follows it. Unknown names are dropped, and case counts: "MarkAsSeen" is
    // not "markAsSeen".
    const Case cases[] = {
        {{"markAsSeen", "markAsUnseen"}, {"markAsUnseen"}},
        {{"moveTo", "deleteMessage"}, {"deleteMessage"}},
        {{"copyTo", "copyTo"}, {"copyTo", "copyTo"}},
        {{"deferMessage", "deleteImmediately", "markAsSeen"}, {"markAsSeen", "deleteImmediately"}},
        {{"moveTo", "reply"}, {"reply", "moveTo"}},
        {{"noSuchAction", "markAsJunk", "MarkAsSeen"}, {"markAsJunk"}},
        {{"markAsJunk", "markAsNotJunk", "whitelistSender", "blacklistSender"}, {"markAsNotJunk", "blacklistSender"}},
        {{"textColor", "backgroundColor", "addTag", "removeAllTags", "addTag"}, {"addTag", "addTag", "removeAllTags", "backgroundColor", "textColor"}},
        {{"suggestTemplateReply", "suggestAutoFiling", "playSound", "saveAsRFC", "print"},
         {"playSound", "print", "saveAsRFC", "suggestAutoFiling", "suggestTemplateReply"}},
    };
    for (const Case &c : cases) {
        QVariantList in;
        for (const QString &n : c.in)
            in << act(n);
        EXPECT_EQ(names(ActionOrder::sortAndRemoveDuplicateActions(in)), c.out) << c.in.join(u' ').toStdString();
    }
}

TEST(RuleDeferral, DaysTimesAndGregorianMonths)
{
    // In UTC no change to summer time can shift the distance between two dates.
    const QTimeZone utc = QTimeZone::utc();
    struct Case {
        QDateTime now;
        int date, time;
        QDateTime target; // invalid: nothing deferred
    };
    // 2026-12-13 is a Sunday.
    const QDateTime sunday(QDate(2026, 12, 13), QTime(10, 0), utc);
    const Case cases[] = {
        {sunday, 11, 900, {}},                                        // this Sunday 09:00 has passed
        {sunday, 11, 1100, QDateTime(QDate(2026, 12, 13), QTime(11, 0), utc)},
        {sunday, 12, 800, QDateTime(QDate(2026, 12, 14), QTime(8, 0), utc)},  // Monday
        {sunday, 1, 1230, QDateTime(QDate(2026, 12, 13), QTime(12, 30), utc)},
        {sunday, 2, 0, QDateTime(QDate(2026, 12, 14), QTime(0, 0), utc)},
        {sunday, 5, 1200, {}},
        {sunday, 0, 1200, {}},
        {sunday, 11, 2460, {}},                                       // not a time of day
        {sunday, 105, 900, QDateTime(QDate(2027, 1, 5), QTime(9, 0), utc)},   // into the next year
        // 2100 is no leap year: the 31st of February is its 28th; 2096 and 2000 have a 29th.
        {QDateTime(QDate(2100, 2, 15), QTime(10, 0), utc), 131, 900, QDateTime(QDate(2100, 2, 28), QTime(9, 0), utc)},
        {QDateTime(QDate(2096, 2, 15), QTime(10, 0), utc), 131, 900, QDateTime(QDate(2096, 2, 29), QTime(9, 0), utc)},
        {QDateTime(QDate(2100, 1, 31), QTime(10, 0), utc), 130, 900, QDateTime(QDate(2100, 2, 28), QTime(9, 0), utc)},
        {QDateTime(QDate(2000, 1, 31), QTime(10, 0), utc), 130, 900, QDateTime(QDate(2000, 2, 29), QTime(9, 0), utc)},
    };
    for (const Case &c : cases) {
        // An invalid target stands for no deferral, which the function reports as 0 seconds.
        const qint64 expected = c.target.isValid() ? c.now.secsTo(c.target) : 0;
        EXPECT_EQ(RuleDeferral::secondsUntil(c.date, c.time, c.now), expected)
            << c.now.toString(Qt::ISODate).toStdString() << " " << c.date << " " << c.time;
    }
    EXPECT_EQ(RuleDeferral::maxDaysInComingMonth(2, 2100), 28);
    // Months above 12 run on into the next year: 14 in 2099 is month 2 of 2100.
    EXPECT_EQ(RuleDeferral::maxDaysInComingMonth(14, 2099), 28); // February 2100
    EXPECT_EQ(RuleDeferral::maxDaysInComingMonth(13, 2026), 31);
}

// A sound plays only when the theme holds its plain name; the player gets the name as one argument
// (a stand-in player on PATH records what it was given).
TEST(RuleReplies, AnAnswerToAllLeavesOutOwnAndRepeatedAddressesEvenAmongThousands)
{
    // The empty line ends the headers, so the last "To:" belongs to the body and must not be read.
    // The sender goes into `to`. From the rest, the own address and the sender are left out, BOB
    // is lowered and his second mention dropped, and Carl loses his comment.
    const auto headers = RuleReplies::parseHeaders("From: Ann <ann@example.org>\r\n"
                                                   "To: me@example.org, Bob <BOB@example.org>, bob@example.org\r\n"
                                                   "Cc: carl@example.org (Carl), ann@example.org, me@example.org\r\n\r\n"
                                                   "To: not@example.org\r\n");
    QStringList to, cc;
    RuleReplies::replyRecipients(headers, {QStringLiteral("me@example.org")}, true, &to, &cc);
    EXPECT_EQ(to, QStringList{QStringLiteral("ann@example.org")});
    EXPECT_EQ(cc, (QStringList{QStringLiteral("bob@example.org"), QStringLiteral("carl@example.org")}));

    // A list of 200,000 addresses (each twice) is answered in one pass, not in their square.
    QByteArray many = "From: ann@example.org\r\nTo: ";
    for (int i = 0; i < 200000; ++i)
        many += "u" + QByteArray::number(i) + "@example.org, U" + QByteArray::number(i) + "@example.org, ";
    // The same lists are passed again with the earlier answer still in them. The exact count below
    // shows that they are replaced, not added to, and that the comma at the end makes no entry.
    RuleReplies::replyRecipients(RuleReplies::parseHeaders(many + "\r\n\r\n"), {}, true, &to, &cc);
    // The size is asserted first because last() may not be called on an empty list.
    ASSERT_EQ(cc.size(), 200000);
    EXPECT_EQ(cc.last(), QStringLiteral("u199999@example.org"));
}

TEST(SoundTheme, OnlyPlainNamesOfTheThemeReachThePlayerAsOneArgument)
{
    QTemporaryDir user, system, bin;
    ASSERT_TRUE(QDir().mkpath(system.filePath("sounds/freedesktop/stereo")));
    ASSERT_TRUE(QDir().mkpath(user.filePath("sounds/freedesktop/stereo")));
    for (const QString &file : {system.filePath("sounds/freedesktop/stereo/bell.oga"),
                                system.filePath("sounds/freedesktop/stereo/complete.wav"),
                                user.filePath("sounds/freedesktop/stereo/complete.ogg")}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QStringList dirs{user.path(), system.path()};
    EXPECT_EQ(SoundTheme::fileForSound("bell", dirs), system.filePath("sounds/freedesktop/stereo/bell.oga"));
    // "complete" exists in both folders, as .ogg for the user and .wav for the system; the user's,
    // listed first, is taken.
    EXPECT_EQ(SoundTheme::fileForSound("complete", dirs), user.filePath("sounds/freedesktop/stereo/complete.ogg"));
    // "Ping" is a plain name the theme lacks. The others hold path parts, a leading hyphen or dot,
    // shell characters or nothing, and must not lead to a file, even where the path would reach
    // one, as "../stereo/bell" does.
    for (const char *name : {"Ping", "", "../stereo/bell", "a/b", "-bell", ".bell", "bell;touch x", "$(bell)", "x..y"})
        EXPECT_TRUE(SoundTheme::fileForSound(QString::fromUtf8(name), dirs).isEmpty()) << name;

    const QString marker = bin.filePath("arguments");
    {
        QFile player(bin.filePath("canberra-gtk-play"));
        ASSERT_TRUE(player.open(QIODevice::WriteOnly));
        player.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n").arg(marker).toUtf8());
        player.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH"), dataHome = qgetenv("XDG_DATA_HOME"), dataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("PATH", QFile::encodeName(bin.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(user.path()));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(system.path()));
    const std::shared_ptr<ActionServices> services = makeAccountActionServices();
    std::atomic<int> finished{0};
    EXPECT_FALSE(services->playSound("Ping", [&] { ++finished; }));     // not in the theme
    EXPECT_FALSE(services->playSound("bell;x", [&] { ++finished; }));   // not a plain name
    EXPECT_TRUE(services->playSound("bell", [&] { ++finished; }));
    // The callback comes when the player has ended, so its marker file is complete when it is
    // read.
    EXPECT_TRUE(pumpUntil([&] { return finished == 1; }, 10s));
    EXPECT_EQ(readFileBytes(marker), "--id=bell\n");
    qputenv("PATH", bin.filePath("nothing").toUtf8()); // no player: passed over
    EXPECT_FALSE(services->playSound("bell", [&] { ++finished; }));
    qputenv("PATH", path);
    qputenv("XDG_DATA_HOME", dataHome);
    qputenv("XDG_DATA_DIRS", dataDirs);
    // Refused sounds do not call back: the count stays at the one sound that was played.
    EXPECT_EQ(finished, 1);
}

TEST(SavedFile, NamesFromMessageDataStayInsideTheFolderAndNeverReplaceAnything)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const QString folder = root + QStringLiteral("/saved");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Goes through both steps a saved message takes: the name is made harmless first, then a free
    // one is found in the folder.
    auto save = [&](const QString &subject, const QByteArray &data) {
        return SavedFile::writeNew(folder, SavedFile::safeName(subject, QStringLiteral("message")), QStringLiteral(".eml"), data);
    };
    // A slash becomes a backslash and a colon a hyphen, so the subject stays one file name. The
    // second save finds the name taken and gets "-1" before the extension.
    EXPECT_EQ(save(QStringLiteral("a/b:c"), "1"), folder + QStringLiteral("/a\\b-c.eml"));
    EXPECT_EQ(save(QStringLiteral("a/b:c"), "2"), folder + QStringLiteral("/a\\b-c-1.eml"));
    // Climbing and hidden names: one component, no leading dot or hyphen.
    EXPECT_EQ(save(QStringLiteral("../../x"), "3"), folder + QStringLiteral("/\\..\\x.eml"));
    EXPECT_EQ(save(QStringLiteral("-.-rf"), "4"), folder + QStringLiteral("/rf.eml"));
    // Nothing is left of this subject once the zero character and the dots are gone, so the
    // fallback name is used.
    EXPECT_EQ(save(QString(QChar(0)) + QStringLiteral("..."), "5"), folder + QStringLiteral("/message.eml"));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/x.eml")));

    // An existing file is kept; a symbolic link of the name is neither followed nor replaced.
    QFile existing(folder + QStringLiteral("/kept.eml"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    EXPECT_EQ(save(QStringLiteral("kept"), "new"), folder + QStringLiteral("/kept-1.eml"));
    const QString target = root + QStringLiteral("/outside.txt");
    // The link points to a file that does not exist. QFile::exists() reports such a link as
    // absent, so a check made that way would take the name, and writing would create the file
    // outside the folder.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder + QStringLiteral("/link.eml")).constData()), 0);
    EXPECT_EQ(save(QStringLiteral("link"), "through"), folder + QStringLiteral("/link-1.eml"));
    EXPECT_FALSE(QFile::exists(target));
    QFile kept(folder + QStringLiteral("/kept.eml"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old");

    // Names keep to 255 bytes, the number and extension included, cut between characters.
    const QString longName = QString(300, QChar(0x00e9));
    const QString written = save(longName, "6");
    ASSERT_FALSE(written.isEmpty());
    const QByteArray base = QFile::encodeName(QFileInfo(written).fileName());
    EXPECT_LE(base.size(), 255);
    EXPECT_TRUE(base.endsWith(".eml"));
    EXPECT_FALSE(QString::fromUtf8(base).contains(QChar::ReplacementCharacter));
    EXPECT_EQ(QFileInfo(save(longName, "7")).fileName().toUtf8().size(), 255 - 1); // "-1" in place of one "é"

    // A folder that does not exist writes nothing.
    EXPECT_TRUE(SavedFile::writeNew(root + QStringLiteral("/none"), QStringLiteral("a"), QStringLiteral(".eml"), "x").isEmpty());
    QString b, e;
    // The extension starts at the last dot; a dot at the very start belongs to the name.
    SavedFile::splitExtension(QStringLiteral("archive.tar.gz"), &b, &e);
    EXPECT_EQ(b + u'|' + e, QStringLiteral("archive.tar|.gz"));
    SavedFile::splitExtension(QStringLiteral(".profile"), &b, &e);
    EXPECT_EQ(b + u'|' + e, QStringLiteral(".profile|"));
}

// What the stage asks of the sessions, recorded; commands end when the test says.
class FakeActionServices : public ActionServices {
public:
    // One recorded request. Keeping `done` lets the test decide when the session finishes and with
    // what result.
    struct Call {
        QString what;
        QString url;
        QList<qint64> rows;
        Done done;
    };
    // Returning true accepts the command without finishing it. The stage has to keep the messages
    // until the test calls the recorded `done`.
    bool copyMove(bool isCopy, const QString &destinationURL, const QList<qint64> &rows, Done done) override
    {
        std::lock_guard lock(mutex);
        calls.push_back({isCopy ? QStringLiteral("copy") : QStringLiteral("move"), destinationURL, rows, done});
        return true;
    }
    bool deleteMessages(const QString &mailboxURL, const QVariantMap &parameters, Done done) override
    {
        std::lock_guard lock(mutex);
        // The rows are taken out of the parameters so that a delete can be compared in the same
        // way as a move.
        QList<qint64> rows;
        for (const QVariant &v : parameters.value(QStringLiteral("uids")).toList())
            rows << v.toLongLong();
        calls.push_back({QStringLiteral("delete"), mailboxURL, rows, done});
        return true;
    }
    bool deferMessages(const QList<qint64> &rows, qint64 seconds) override
    {
        std::lock_guard lock(mutex);
        // The seconds become part of the name, and `done` stays empty: a deferral has nothing to
        // report back, so it must not be called on such an entry.
        calls.push_back({QStringLiteral("defer %1").arg(seconds), QString(), rows, {}});
        return true;
    }
    std::optional<QByteArray> rawMessage(qint64) override { return std::nullopt; }
    // Read without the lock, so a test has to fill the list before its messages go in.
    QVariantList attachments(qint64) override { return attachmentList; }
    QString composeBody(qint64, int) override { return {}; }
    bool playSound(const QString &name, std::function<void()> finished) override
    {
        std::lock_guard lock(mutex);
        sounds << name;
        // The sound ends at once. The callback runs with the mutex held and must not call back
        // into this object, as std::mutex cannot be locked twice by one thread. An empty
        // std::function would throw if called, hence the check.
        if (finished)
            finished();
        return true;
    }
    void showInStatusLine(const QString &text) override
    {
        std::lock_guard lock(mutex);
        statusLines << text;
    }

    // Hands out a copy, so a test can look through the calls, or call `done`, without holding the
    // lock the stage needs for its next request.
    std::vector<Call> snapshot()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::mutex mutex;
    std::vector<Call> calls;
    QStringList sounds;
    QStringList statusLines;
    QVariantList attachmentList; // every message's attachments, as the message's parts give them
};

class ActionStageTest : public PipelineStoreTest {
protected:
    void TearDown() override
    {
        // The manager goes first, as its stage holds a clock that reads this fixture; the stores
        // of the base class are taken down last.
        MailManager::uninstall();
        // Tags told to other installations made the account list; it goes before the process ends.
        releaseSharedControllers();
        PipelineStoreTest::TearDown();
    }
    std::shared_ptr<MailManager> start()
    {
        ActionPerformer::Options actions;
        actions.services = services;
        // The stage's clock stands at 15 February 2100, 10:00 UTC, and moves only when a test
        // changes `seconds`. That makes deferrals and the pause between equal sounds exact without
        // waiting.
        actions.localNow = [this] { return QDateTime(QDate(2100, 2, 15), QTime(10, 0), QTimeZone::utc()).addSecs(seconds); };
        // Puts the real performer at position 2. The tests read what it passes on from the
        // recorder at position 3 and what it sends back from the one at 0.
        return startPipeline({{2, std::make_shared<ActionPerformer>(actions)}});
    }
    tbv::Ref<SQLMessage> rowAt16(qint64 mailbox, quint32 flags = 0)
    {
        return rowInQueue(mailbox, 16, QStringLiteral("Invoice 7"), flags);
    }
    // Reads the column from the database, so it shows a queue change only once it is saved, which
    // may be later than the hand-over to the next stage.
    int queueOf(qint64 uid) { return int(scalar("select queue from messages where ROWID=?", {uid})); }

    std::shared_ptr<FakeActionServices> services = std::make_shared<FakeActionServices>();
    std::atomic<int> seconds{0}; // added to the stage's clock
};

TEST_F(ActionStageTest, TheSameSoundWithinTwentySecondsPlaysOnce)
{
    auto inbox = newMailbox();
    auto manager = start();
    const QVariantList bell{act(QStringLiteral("playSound"), {{QStringLiteral("sound"), QStringLiteral("bell")}})};
    const QVariantList chime{act(QStringLiteral("playSound"), {{QStringLiteral("sound"), QStringLiteral("chime")}})};
    auto run = [&](int at, const QVariantList &actions) {
        // The clock is set before the message goes in, and the wait below ends after the stage has
        // passed it on, so each message is handled at its own time.
        seconds = at;
        const tbv::Ref<SQLMessage> m = rowAt16(inbox->uid());
        // Counted before the message goes in: the stage may pass it on before addMessage returns.
        const size_t before = stages[3]->snapshot().size();
        manager->addMessage(m->uid(), 2, {{MailQueueKey::actionsToPerform, actions}});
        ASSERT_TRUE(pumpUntil([&] { return stages[3]->snapshot().size() > before; }, 5s));
    };
    // The bell at 10 is silenced by the one at 0, and chime has a time of its own. The bell at 21
    // sounds because 21 seconds have passed since the last one played. If the silenced one
    // counted, the distance would be 11 and it would stay quiet.
    run(0, bell);
    run(10, bell);
    run(11, chime);
    run(21, bell);
    std::lock_guard lock(services->mutex);
    EXPECT_EQ(services->sounds, (QStringList{QStringLiteral("bell"), QStringLiteral("chime"), QStringLiteral("bell")}));
}

TEST_F(ActionStageTest, PooledMoveHoldsTheMessageUntilTheSessionIsDone)
{
    auto inbox = newMailbox();
    // The rule names the folder "Invoices"; this entry lets the stage turn that name into the URL
    // checked below.
    sessions->defaultMailboxes.insert(QStringLiteral("Invoices"), QStringLiteral("imap://u@h/Invoices"));
    const tbv::Ref<SQLMessage> first = rowAt16(inbox->uid());
    const tbv::Ref<SQLMessage> second = rowAt16(inbox->uid());
    auto manager = start();
    const QVariantList actions{act(QStringLiteral("moveTo"), {{QStringLiteral("destination"), QStringLiteral("Invoices")}}),
                               act(QStringLiteral("markAsSeen")),
                               act(QStringLiteral("deferMessage"), {{QStringLiteral("deferredDate"), 131},
                                                                    {QStringLiteral("deferredTime"), 900}})};
    for (qint64 uid : {first->uid(), second->uid()})
        manager->addMessage(uid, 2, {{MailQueueKey::actionsToPerform, actions}});
    // Both moves go in one batch once the queue runs dry.
    ASSERT_TRUE(pumpUntil([&] { return services->snapshot().size() == 3; }, 5s));
    std::vector<FakeActionServices::Call> calls = services->snapshot();
    // Deferred to 28 February 2100 09:00 (no leap day that year), from 15 February 10:00.
    EXPECT_EQ(calls[0].what, QStringLiteral("defer %1").arg(13 * 86400 - 3600));
    EXPECT_EQ(calls[2].what, QStringLiteral("move"));
    EXPECT_EQ(calls[2].url, QStringLiteral("imap://u@h/Invoices"));
    EXPECT_EQ(calls[2].rows, (QList<qint64>{first->uid(), second->uid()}));
    // That nothing happens can be seen only by waiting. The messages must still be at this stage,
    // in queue 16, although their other actions have run.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(stages[3]->snapshot().empty());
    EXPECT_EQ(queueOf(first->uid()), 16);
    EXPECT_TRUE(first->flags() & kMessageSeen);

    // An empty result means the server did the move; now both messages may go on, with queue 20.
    calls[2].done({});
    ASSERT_TRUE(pumpUntil([&] { return stages[3]->snapshot().size() == 2; }, 5s));
    EXPECT_EQ(stages[3]->snapshot().front().rowQueue, 20);
    // The flag went to the server as well.
    std::lock_guard lock(sessions->mutex);
    ASSERT_EQ(sessions->flagChanges.size(), 2u);
    EXPECT_EQ(sessions->flagChanges[0].flags, qint64(kMessageSeen));
    EXPECT_TRUE(sessions->flagChanges[0].add);
}

// What stays with the message once its actions ran: tags, colours, suggestions (earlier ones
// replaced), the sender in the contacts and on the white or black list, the attachments saved.
TEST_F(ActionStageTest, TagsColoursSuggestionsSenderListsAndSavedAttachmentsStayWithTheMessage)
{
    auto inbox = newMailbox();
    auto projects = newMailbox();
    auto archive = newMailbox();
    sessions->defaultMailboxes.insert(QStringLiteral("Projects"), projects->url().toString());
    TagsManager &tags = TagsManager::defaultManager();
    // The tags and contacts live in stores shared by the whole process. The mailbox number in each
    // name keeps them apart from what other tests leave there.
    const TagPtr earlier = tags.addTagWithName(QStringLiteral("Earlier%1").arg(inbox->uid()), std::nullopt, QString());
    const TagPtr added = tags.addTagWithName(QStringLiteral("Added%1").arg(inbox->uid()), std::nullopt, QString());
    const QString senderA = QStringLiteral("effects%1@example.org").arg(inbox->uid());
    const QString senderB = QStringLiteral("listed%1@example.org").arg(inbox->uid());
    tbv::Ref<SQLMessage> a = newMessage(inbox->uid(), QStringLiteral("Ann Effects <%1>").arg(senderA), QStringLiteral("Plans"));
    tbv::Ref<SQLMessage> b = newMessage(inbox->uid(), senderB, QStringLiteral("Offer"));
    // Both messages start with the earlier tag, so the test can show that addTag leaves it on one
    // and removeAllTags takes it off the other.
    for (const auto &m : {a, b}) {
        m->updateQueue(16, db);
        m->saveToDB(db);
        earlier->assignToMessage(m->uid(), false);
    }
    a->addAutoFilingSuggestion(inbox->uid(), db); // replaced by the rule's
    a->addAutoReplySuggestion(7, db);
    QTemporaryDir saved;
    auto part = [](const QString &name, const QByteArray &data, const QString &disposition = {}, bool unnamed = false) {
        return QVariantMap{{QStringLiteral("filename"), name}, {QStringLiteral("data"), data},
                           {QStringLiteral("disposition"), disposition}, {QStringLiteral("unnamed"), unnamed}};
    };
    // The first two share a name and are both wanted, the second one being inline. The other three
    // are passed over: a form-data part, a part without a name of its own, and one with no data.
    services->attachmentList = {part(QStringLiteral("report.pdf"), "one"), part(QStringLiteral("report.pdf"), "two", QStringLiteral("inline")),
                                part(QStringLiteral("form.txt"), "no", QStringLiteral("form-data")),
                                part(QStringLiteral("body.txt"), "no", QString(), true), part(QStringLiteral("empty.txt"), "")};
    auto manager = start();
    manager->addMessage(a->uid(), 2,
                        {{MailQueueKey::actionsToPerform,
                          QVariantList{act(QStringLiteral("addTag"), {{QStringLiteral("tag"), added->ID()}}),
                                       act(QStringLiteral("backgroundColor"), {{QStringLiteral("color"), QStringLiteral("#ff0000")}}),
                                       act(QStringLiteral("textColor"), {{QStringLiteral("color"), QStringLiteral("#0000ff")}}),
                                       act(QStringLiteral("suggestAutoFiling"), {{QStringLiteral("destination"), QStringLiteral("Projects")}}),
                                       act(QStringLiteral("suggestAutoFiling"), {{QStringLiteral("destination"), archive->url().toString()}}),
                                       act(QStringLiteral("suggestAutoFiling"), {{QStringLiteral("destination"), QStringLiteral("NoSuchBox")}}),
                                       act(QStringLiteral("suggestTemplateReply")),
                                       act(QStringLiteral("addSenderToAddressBook")),
                                       act(QStringLiteral("whitelistSender")),
                                       act(QStringLiteral("saveAttachments"), {{QStringLiteral("folder"), saved.path()}})}}});
    manager->addMessage(b->uid(), 2,
                        {{MailQueueKey::actionsToPerform,
                          QVariantList{act(QStringLiteral("removeAllTags")), act(QStringLiteral("blacklistSender"))}}});
    ASSERT_TRUE(pumpUntil([&] { return stages[3]->snapshot().size() == 2; }, 5s));

    EXPECT_TRUE(earlier->isTagAssignedToMessage(a->uid()));
    EXPECT_TRUE(added->isTagAssignedToMessage(a->uid()));
    EXPECT_TRUE(tags.getAllTagsAssignedToMessage(b->uid()).isEmpty());
    // The stage may have worked on its own copy of the row; dropping the cached properties makes
    // the getters read what was stored.
    a->clearPropertiesCache();
    EXPECT_EQ(a->backgroundColor(db), QStringLiteral("#ff0000"));
    EXPECT_EQ(a->foregroundColor(db), QStringLiteral("#0000ff"));
    // The suggestion made before for the inbox is gone. The rule's two remain in their order, one
    // found by name and one by URL, and the unknown "NoSuchBox" adds nothing.
    EXPECT_EQ(a->autoFilingSuggestions(db), (QList<qint64>{projects->uid(), archive->uid()}));
    // An action without a template is stored as 0 and replaces the earlier 7.
    EXPECT_EQ(a->autoReplySuggestions(db), QList<qint64>{0});

    ContactRecord group;
    const QList<ContactRecord> people = ContactsStore::shared()->peopleWithEmail(senderA);
    ASSERT_EQ(people.size(), 1);
    // The name comes from the From header: the last word of "Ann Effects" is the last name.
    EXPECT_EQ(people.first().lastName, QStringLiteral("Effects"));
    ASSERT_TRUE(ContactsStore::shared()->findGroupNamed(QString::fromUtf8(ContactsStore::kSendersGroupName), &group));
    EXPECT_TRUE(group.memberUids.contains(people.first().uid));
    // Putting a sender on the black list must not make a contact of them.
    EXPECT_TRUE(ContactsStore::shared()->peopleWithEmail(senderB).isEmpty());
    // The sender lists are stored with the row, which the stage saves in its batch with the row's
    // next queue value (read back only then: a read would replace what is not saved yet).
    ASSERT_TRUE(pumpUntil([&] { return queueOf(a->uid()) >= 20 && queueOf(b->uid()) >= 20; }, 5s));
    // Joins both flags into one word, so that a sender on both lists would read "whiteblack" and
    // fail either check.
    auto listed = [&](const tbv::Ref<SQLMessage> &m) {
        m->refreshSenderWhiteBlacklistFlagsFromDb(db);
        return QStringLiteral("%1%2").arg(m->isSenderWhitelisted() ? "white" : "").arg(m->isSenderBlacklisted() ? "black" : "");
    };
    EXPECT_EQ(listed(a), QStringLiteral("white"));
    EXPECT_EQ(listed(b), QStringLiteral("black"));

    // Named attachments and inline ones are saved, each under a name of its own; nothing else is.
    QStringList files = QDir(saved.path()).entryList(QDir::Files);
    // The hyphen sorts before the dot, so the numbered copy comes first.
    files.sort();
    EXPECT_EQ(files, (QStringList{QStringLiteral("report-1.pdf"), QStringLiteral("report.pdf")}));
    EXPECT_EQ(readFileBytes(saved.filePath(QStringLiteral("report.pdf"))), "one");
    EXPECT_EQ(readFileBytes(saved.filePath(QStringLiteral("report-1.pdf"))), "two");
}

TEST_F(ActionStageTest, JunkChangeGoesBackToTheJunkFilterAndDeleteImmediatelyEndsTheList)
{
    auto inbox = newMailbox();
    // Three starting points: a message marked as not junk, which markAsJunk changes; one that is
    // junk already, which it leaves alone; and one to be deleted at once.
    const tbv::Ref<SQLMessage> junk = rowAt16(inbox->uid(), kMessageNotJunk);
    const tbv::Ref<SQLMessage> already = rowAt16(inbox->uid(), kMessageJunk);
    const tbv::Ref<SQLMessage> gone = rowAt16(inbox->uid());
    auto manager = start();
    manager->addMessage(junk->uid(), 2, {{MailQueueKey::actionsToPerform, QVariantList{act(QStringLiteral("markAsJunk"))}}});
    manager->addMessage(already->uid(), 2, {{MailQueueKey::actionsToPerform, QVariantList{act(QStringLiteral("markAsJunk"))}}});
    manager->addMessage(gone->uid(), 2,
                        {{MailQueueKey::actionsToPerform,
                          QVariantList{act(QStringLiteral("deferMessage"), {{QStringLiteral("deferredDate"), 1}, {QStringLiteral("deferredTime"), 2300}}),
                                       act(QStringLiteral("deleteImmediately")), act(QStringLiteral("playSound"), {{QStringLiteral("sound"), QStringLiteral("bell")}})}}});
    // Looks for the message by number, since the three may reach the recorders in any order.
    auto reached = [&](int stage, qint64 uid) {
        for (const auto &seen : stages[stage]->snapshot())
            if (seen.uid == uid)
                return true;
        return false;
    };
    // The changed message is sent back to stage 0. The one that was junk already goes straight on
    // to stage 3, as there is nothing new to learn.
    ASSERT_TRUE(pumpUntil([&] { return reached(0, junk->uid()) && reached(3, already->uid()); }, 5s));
    const auto relearn = stages[0]->snapshot();
    ASSERT_EQ(relearn.size(), 1u);
    // The way back needs both: the "relearn" action tells the junk filter what to do, and queue 10
    // puts the row at that stage.
    EXPECT_EQ(relearn[0].item.value(MailQueueKey::action).toString(), QStringLiteral("relearn"));
    EXPECT_EQ(relearn[0].rowQueue, 10);
    // Both junk bits are compared together: setting the one has to clear the other.
    EXPECT_EQ(junk->flags() & (kMessageJunk | kMessageNotJunk), quint64(kMessageJunk));
    // Learnt, it comes through again and goes on to the analyser without its action.
    ASSERT_TRUE(pumpUntil([&] { return reached(3, junk->uid()); }, 5s));
    for (const auto &seen : stages[3]->snapshot())
        EXPECT_FALSE(seen.item.contains(MailQueueKey::action)) << seen.uid;

    // The sound comes before the delete but the deferral after it is dropped.
    ASSERT_TRUE(pumpUntil([&] { return services->snapshot().size() == 1; }, 5s));
    const auto calls = services->snapshot();
    EXPECT_EQ(calls[0].what, QStringLiteral("delete"));
    EXPECT_EQ(calls[0].rows, QList<qint64>{gone->uid()});
    EXPECT_EQ(services->sounds, QStringList{QStringLiteral("bell")});
    // Even after the delete is reported as done, the message must not reach stage 3. Again the
    // pause gives a wrong hand-over time to show.
    calls[0].done({});
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(reached(3, gone->uid()));
}


// What the rules give every message here: a move to Invoices.
class MoveRules : public PipelineStage {
public:
    const char *name() const override { return "MoveRules"; }
    QString taskLabel() const override { return QStringLiteral("rules"); }
    Outcome process(MailQueueItem &item, SQLMessage *, SQLMailbox *, StageContext &) override
    {
        // Every message that passes gets this action, also a row the manager takes from the
        // database by itself, for which no addMessage call brings one.
        item.insert(MailQueueKey::actionsToPerform,
                    QVariantList{act(QStringLiteral("moveTo"), {{QStringLiteral("destination"), QStringLiteral("imap://u@h/Invoices")}})});
        return Outcome::HandOver;
    }
};

// A move the server refuses for one message of two: that message is named with the action and the
// server's words, stays at this stage (this run's recovery check leaves it), is tried again by each
// next run and given up (passed on, reported as such) after the third; the other goes on at once.
TEST_F(ActionStageTest, AFailedMoveIsReportedPerMessageAndTriedByTheNextRunsThreeTimesAtMost)
{
    auto inbox = newMailbox();
    const tbv::Ref<SQLMessage> moved = rowAt16(inbox->uid());
    const tbv::Ref<SQLMessage> refused = rowAt16(inbox->uid());
    std::vector<QVariantMap> reports;
    ScopedObserver observer(ActionPerformer::kFailedNotification, nullptr,
                            [&](const Notification &n) { reports.push_back(n.userInfo); });
    std::atomic<double> clock{0};
    // Builds a new manager and performer for each run, as a restart would. The first run gets its
    // messages from the test; later ones must pick up the refused row by themselves, so leftovers
    // are queued at their start.
    auto run = [&](bool first) {
        ActionPerformer::Options actions;
        actions.services = services;
        return startPipeline({{1, std::make_shared<MoveRules>()}, {2, std::make_shared<ActionPerformer>(actions)}},
                             [&](MailManager::Options &o) {
                                 o.clock = [&clock] { return clock.load(); };
                                 o.queueLeftoversAtStart = !first;
                             });
    };
    // The result names the rows that failed. The batch held two messages, so the one not listed
    // counts as moved.
    const ActionServices::Result refusal{-8, QStringLiteral("NO [OVERQUOTA] Quota exceeded (mailbox for user is full)"),
                                         QList<qint64>{refused->uid()}};
    for (int attempt = 1; attempt <= ActionPerformer::kAttempts; ++attempt) {
        const size_t callsBefore = services->snapshot().size();
        auto manager = run(attempt == 1);
        if (attempt == 1)
            for (qint64 uid : {moved->uid(), refused->uid()})
                manager->addMessage(uid, 1, {});
        // Counting from the calls made before this run keeps earlier attempts, which stay in the
        // list, out of the check.
        ASSERT_TRUE(pumpUntil([&] { return services->snapshot().size() == callsBefore + 1; }, 5s)) << attempt;
        const FakeActionServices::Call call = services->snapshot().back();
        EXPECT_EQ(call.what, QStringLiteral("move"));
        EXPECT_TRUE(call.rows.contains(refused->uid()));
        call.done(refusal);
        ASSERT_TRUE(pumpUntil([&] { return int(reports.size()) == attempt; }, 5s)) << attempt;
        const QVariantMap report = reports.back();
        EXPECT_EQ(report.value(QStringLiteral("message")).toLongLong(), refused->uid());
        EXPECT_EQ(report.value(QStringLiteral("failure")).toString(),
                  QStringLiteral("move to imap://u@h/Invoices: ") + refusal.reason);
        // The number goes on rising although each run has a new performer, so it cannot be kept in
        // that object alone.
        EXPECT_EQ(report.value(QStringLiteral("attempt")).toInt(), attempt);
        EXPECT_EQ(report.value(QStringLiteral("final")).toBool(), attempt == ActionPerformer::kAttempts);
        if (attempt == 1) {
            ASSERT_TRUE(pumpUntil([&] { return queueOf(moved->uid()) >= 20; }, 5s));
            // Past the recovery delays: the check queues another row left at this stage, not the
            // refused one, and no move is asked for again in this run.
            const tbv::Ref<SQLMessage> leftover = rowAt16(inbox->uid());
            clock = 1000;
            ASSERT_TRUE(pumpUntil([&] { return services->snapshot().size() == callsBefore + 2; }, 10s));
            EXPECT_EQ(services->snapshot().back().rows, QList<qint64>{leftover->uid()});
            services->snapshot().back().done({});
            ASSERT_TRUE(pumpUntil([&] { return queueOf(leftover->uid()) >= 20; }, 5s));
            // Leaves time for a second try at the refused message; the count must stay at this
            // run's move and the leftover's.
            pumpFor(500ms);
            EXPECT_EQ(services->snapshot().size(), callsBefore + 2);
        }
        // Until the last attempt the row stays in queue 16 for the next run to find. After it the
        // message is let through to 20 without having been moved, so that one refusal cannot hold
        // it for good.
        if (attempt < ActionPerformer::kAttempts) {
            EXPECT_EQ(queueOf(refused->uid()), 16);
        } else {
            EXPECT_TRUE(pumpUntil([&] { return queueOf(refused->uid()) >= 20; }, 5s));
        }
        // The manager is taken down before the clock goes back to 0, so no running manager sees
        // time run backwards. It also has to be gone before the clock variable it reads.
        MailManager::uninstall();
        clock = 0;
    }
    EXPECT_EQ(reports.size(), size_t(ActionPerformer::kAttempts));
}

} // namespace
