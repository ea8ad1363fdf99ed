// Stage 1 of the pipeline: the message accessor's vocabulary, the rules in order on it, the items it
// passes on, and the filter log.
#include "mailmanager/RulesAnalyser.h"
#include "support/EventLoop.h"
#include "support/FileBytes.h"
#include "support/PipelineFakes.h"
#include "support/StoreFixture.h"

#include "core/ContactsStore.h"
#include "core/DateAdditions.h"
#include "models/TagsManager.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace tbv;
using namespace tbv::test;

namespace {

// Checks how a message is presented to rules, which rules fire, what the stage passes on and what
// is written to the filter log. The fixture holds one message from Ann to Bob and Carol, a fixed
// time just after midnight UTC, and an environment whose account answer follows the fixture's
// fields. Rules and actions are plain variant maps made by small builders. Rule order is tested by
// calling evaluateRules directly, while the reading of the rule file is tested with the analyser
// placed in a running MailManager. The log tests close the log before they read the file back.
QDateTime utc(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc());
}

// Entries of the second map are merged in last, so they add parameters such as a destination and
// would replace an equal key.
QVariantMap action(const QString &name, const QVariantMap &more = {})
{
    QVariantMap a{{"action", name}};
    a.insert(more);
    return a;
}

// The defaults describe an active rule for incoming mail. The last map overrides them, so
// {"active", false} switches the rule off and {"predicate", QVariant()} takes its condition away.
// continueProcessing is absent unless a test gives it, and an absent value means that the next
// rule is tried.
QVariantMap rule(const QString &name, const QString &predicate, const QVariantList &actions, const QVariantMap &more = {})
{
    QVariantMap r{{"name", name}, {"active", true}, {"trigger", "incoming"}, {"predicate", predicate}, {"actions", actions}};
    r.insert(more);
    return r;
}


class RulesAnalyserTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        setDateTimeZoneForTesting(QTimeZone::utc());
        // Reads the member on each call, so the fixture's time counts at the moment of asking and
        // not at the moment of SetUp.
        setDateNowForTesting([this] { return now; });
        box = newMailbox();
        message = newMessage(box->uid(), "Ann Doe <ann@example.org>", "Re: Invoice 42", 0x1,
                             "Bob <bob@x.org>, Carol Smith <carol@y.net>");
        // Two minutes before the fixture's time but on the day before: counted in calendar days
        // the message is 1 day old, counted in full 24 hours it would be 0.
        message->setDateReceived(utc(2026, 3, 14, 23, 59));
        message->setDateSent(utc(2026, 3, 14, 22, 30));
        // Builds the answer anew on each call, so a test can change fullName and the next question
        // sees it.
        environment.account = [this](const QString &) {
            return QVariantMap{{"name", "Work"}, {"fullName", fullName}};
        };
    }
    void TearDown() override
    {
        // The clock hook holds a pointer to this fixture and outlives the test unless it is
        // cleared, so it must go before the object does.
        setDateNowForTesting({});
        setDateTimeZoneForTesting(std::nullopt);
        MailManager::uninstall();
        StoreTest::TearDown();
    }
    // Fails the test when the key is unknown. Without that check a misspelt key would look like a
    // known key without a value.
    QVariant value(MessageAccessor &a, const QString &key)
    {
        bool known = false;
        const QVariant v = a.valueForKeyPath(key, &known);
        EXPECT_TRUE(known) << key.toStdString();
        return v;
    }

    QDateTime now = utc(2026, 3, 15, 0, 1);
    QString fullName = "Carol Smith";
    tbv::Ref<SQLMailbox> box;
    tbv::Ref<SQLMessage> message;
    MessageAccessor::Environment environment;
};

} // namespace

TEST_F(RulesAnalyserTest, AccessorAnswersTheRuleVocabulary)
{
    // Counts how often the accessor asks for the text, which shows below whether it keeps the
    // answer.
    int contentCalls = 0;
    environment.content = [&]() -> std::optional<QString> {
        ++contentCalls;
        return QString("Please pay");
    };
    // The message's tags by name, read from the store.
    const TagPtr tag = TagsManager::defaultManager().addTagWithName(QStringLiteral("Urgent"), std::nullopt, QString());
    // Assigned before the accessor is built, so tagsArray finds it in the store.
    tag->assignToMessage(message->uid(), false);
    MessageAccessor a(message, box, environment);
    const struct {
        const char *key;
        QVariant expected;
    } rows[] = {
        {"accountName", "Work"},
        {"sender", "Ann Doe <ann@example.org>"},
        {"to", "Bob <bob@x.org>, Carol Smith <carol@y.net>"},
        {"cc", ""},
        {"recipients", "Bob <bob@x.org>, Carol Smith <carol@y.net>"},
        {"recipientsArray", QStringList{"Bob <bob@x.org>", "Carol Smith <carol@y.net>"}},
        {"allAddressesArray", QStringList{"Ann Doe <ann@example.org>", "Bob <bob@x.org>", "Carol Smith <carol@y.net>"}},
        {"subject", "Re: Invoice 42"},
        {"dateReceived", utc(2026, 3, 14, 23, 59)},
        {"dateSentTruncated", utc(2026, 3, 14, 0, 0)},
        {"dateReceivedTruncated", utc(2026, 3, 14, 0, 0)},
        {"ageInDays", 1.0}, // received yesterday at 23:59, asked today at 00:01
        {"dayOfMonth", qint64(14)},
        {"currentTime", qint64(1)},
        {"isSeen", true},
        {"isJunk", false},
        {"content", "Please pay"},
        {"isAddressedToMyName", true},
        {"senderIsInAddressBook", false},
        {"senderIsTrusted", false},
        {"senderGroups", QStringList{}},
        {"tagsArray", QStringList{tag->name()}},
        {"account.name", "Work"},
    };
    for (const auto &row : rows) {
        const QVariant v = value(a, row.key);
        // Lists are compared after conversion, so a string list and a variant list of the same
        // strings count as equal.
        if (row.expected.typeId() == QMetaType::QStringList)
            EXPECT_EQ(v.toStringList(), row.expected.toStringList()) << row.key;
        else
            EXPECT_EQ(v, row.expected) << row.key << " = " << v.toString().toStdString();
    }
    // The table has already read the content once; this second read must be answered from the kept
    // text, leaving the count at 1.
    value(a, "content");
    EXPECT_EQ(contentCalls, 1); // kept
    EXPECT_TRUE(value(a, "dateText").toString().contains("2026"));
    // Starts as true, so the first check passes only if the accessor really writes false.
    bool known = true;
    a.valueForKeyPath("nosuchKey", &known);
    EXPECT_FALSE(known);
    a.valueForKeyPath("account.nosuch", &known);
    EXPECT_FALSE(known);

    // The temporary marks change what later rules see, never the row.
    a.temporaryMarkAsJunk();
    a.temporaryMarkAsUnseen();
    EXPECT_EQ(value(a, "isJunk"), QVariant(true));
    EXPECT_EQ(value(a, "isSeen"), QVariant(false));
    // The accessor now says junk and unseen while the message still carries its seen flag 0x1 and
    // has nothing to save.
    EXPECT_EQ(message->flags(), 0x1u);
    EXPECT_FALSE(message->isDirty());
}

// No value from the environment means that the text is not there yet. Such an answer is not kept,
// unlike a text that was found, so two reads make two calls. The key itself still counts as known;
// only its value is invalid.
TEST_F(RulesAnalyserTest, MissingTextIsAskedForAgain)
{
    int calls = 0;
    environment.content = [&]() -> std::optional<QString> {
        ++calls;
        return std::nullopt;
    };
    MessageAccessor a(message, box, environment);
    EXPECT_FALSE(value(a, "content").isValid());
    EXPECT_FALSE(value(a, "content").isValid());
    EXPECT_EQ(calls, 2);
}

// The name goes in as a literal: wildcards in it match only themselves, an empty name matches no mail.
TEST_F(RulesAnalyserTest, AddressedToMyName)
{
    // The second row differs from the recipient in case and in an accent and still matches.
    // "Carol*" would match Carol Smith as a pattern but not as literal text, and a name of blanks
    // counts as no name.
    const struct {
        const char *fullName;
        bool expected;
    } rows[] = {
        {"Carol Smith", true},
        {"CAROL SMÍTH", true},
        {"Carol*", false},
        {"*", false},
        {"", false},
        {"   ", false},
        {"Dave", false},
    };
    for (const auto &row : rows) {
        fullName = QString::fromUtf8(row.fullName);
        // A new accessor for each name, so nothing kept from the previous row can give the answer.
        MessageAccessor a(message, box, environment);
        EXPECT_EQ(value(a, "isAddressedToMyName").toBool(), row.expected) << row.fullName;
    }
}

TEST_F(RulesAnalyserTest, SenderGroupsFromTheContactsStore)
{
    QTemporaryDir contacts;
    // The shared contacts store is fetched after this restart, so that it works in the temporary
    // folder.
    restartRoot([&](tbv::app::RootOptions &options) { options.contactsFolder = contacts.path(); });
    auto store = ContactsStore::shared();
    ContactRecord ann;
    ann.firstName = "Ann";
    // Written in capitals while the message has the address in lower case, so the lookup must
    // ignore case.
    ann.emails = {{"ANN@example.org", "work"}};
    const QString annUid = store->save(ann);
    for (const char *group : {"Family", "Friends"})
        store->addMember(store->addGroup(group), annUid);
    // A group without Ann in it; it must not turn up among the sender's groups.
    store->addGroup("Others");
    MessageAccessor a(message, box, environment);
    QStringList groups = value(a, "senderGroups").toStringList();
    // The order of the groups is left open, so they are sorted before the comparison.
    groups.sort();
    EXPECT_EQ(groups, (QStringList{"Family", "Friends"}));
    // Not the complement of senderGroups: of the groups added here only Others lacks Ann, which
    // would give one entry, not two.
    EXPECT_EQ(value(a, "senderGroupsNot").toStringList().size(), 2);
    EXPECT_TRUE(value(a, "senderIsInAddressBook").toBool());
    EXPECT_TRUE(value(a, "senderIsTrusted").toBool());

    tbv::Ref<SQLMessage> stranger = newMessage(box->uid(), "zed@example.org", "hi");
    MessageAccessor b(stranger, box, environment);
    EXPECT_EQ(value(b, "senderGroups").toStringList(), QStringList());
    // Moves the root off the temporary contacts folder before that folder is deleted at the end of
    // the test.
    restartRoot();
}

// Which rules run and which actions are collected, in order.
TEST_F(RulesAnalyserTest, RuleOrder)
{
    // Stops the chain when it fires. In the row where rule A marks the message as junk, this
    // rule's condition then holds, moveJunkOut is collected and rule C is never reached.
    const QVariantMap junkRule = rule("Junk", "isJunk == 1", {action("moveJunkOut")},
                                      {{"defaultJunkMailRule", true}, {"continueProcessing", false}});
    // Each row gives the rules, the two switches passed to evaluateRules, and the names of the
    // actions expected from all rules that fired, in one flat list.
    const struct {
        const char *what;
        QVariantList rules;
        bool junkMark;
        bool skipDefault;
        QStringList expected;
    } rows[] = {
        {"in order, missing continueProcessing goes on",
         {rule("A", "subject CONTAINS \"Invoice\"", {action("markAsSeen"), action("copyTo", {{"destination", "X"}})}),
          rule("B", "TRUEPREDICATE", {action("playSound", {{"sound", "Ping"}})})},
         false, false, {"markAsSeen", "copyTo", "playSound"}},
        {"continueProcessing NO stops",
         {rule("A", "TRUEPREDICATE", {action("markAsSeen")}, {{"continueProcessing", false}}),
          rule("B", "TRUEPREDICATE", {action("playSound")})},
         false, false, {"markAsSeen"}},
        {"inactive, other trigger, missing trigger and no condition are passed over",
         {rule("A", "TRUEPREDICATE", {action("a1")}, {{"active", false}}),
          rule("B", "TRUEPREDICATE", {action("b1")}, {{"trigger", "outgoing"}}),
          QVariantMap{{"name", "C"}, {"active", true}, {"predicate", "TRUEPREDICATE"}, {"actions", QVariantList{action("c1")}}},
          rule("D", "TRUEPREDICATE", {action("d1")}, {{"predicate", QVariant()}}),
          rule("E", "TRUEPREDICATE", {action("e1")})},
         false, false, {"e1"}},
        {"an unknown key or unparsable condition costs only that rule",
         {rule("A", "nosuchKey == 1", {action("a1")}), rule("B", "subject CONTAINS", {action("b1")}),
          rule("C", "subject BEGINSWITH \"Re\"", {action("c1")})},
         false, false, {"c1"}},
        {"a junk mark from an earlier rule shows to later rules",
         {rule("A", "sender CONTAINS \"ann\"", {action("markAsJunk")}), junkRule,
          rule("C", "TRUEPREDICATE", {action("c1")})},
         false, false, {"markAsJunk", "moveJunkOut"}},
        {"skipDefaultJunkMailRule skips only that rule",
         {rule("A", "TRUEPREDICATE", {action("markAsJunk")}), junkRule, rule("C", "isJunk == YES", {action("c1")})},
         false, true, {"markAsJunk", "c1"}},
        {"a junk mark runs only the default junk-mail rule",
         {rule("A", "TRUEPREDICATE", {action("a1")}), junkRule}, true, false, {}},
        {"seen marks", {rule("A", "TRUEPREDICATE", {action("markAsUnseen")}), rule("B", "isSeen == NO", {action("b1")})},
         false, false, {"markAsUnseen", "b1"}},
    };
    for (const auto &row : rows) {
        RulesAnalyser analyser;
        analyser.setRules(row.rules);
        // Junk and seen marks set by rules live in the accessor, so each row needs a new one;
        // otherwise a junk mark from one row would change the conditions of the next.
        MessageAccessor a(message, box, environment);
        QStringList names;
        for (const QVariant &act : analyser.evaluateRules(a, row.junkMark, row.skipDefault))
            names << act.toMap().value("action").toString();
        EXPECT_EQ(names, row.expected) << row.what;
    }
    // With the stored junk flag, the junk mark runs the default rule.
    message->setFlags(0x80);
    // The same two rules collected nothing in the table, because the message was not junk and the
    // default rule's own condition failed. With flag 0x80 isJunk is true and its action is
    // returned, while rule A is still passed over although its condition always holds.
    RulesAnalyser analyser;
    analyser.setRules({rule("A", "TRUEPREDICATE", {action("a1")}), junkRule});
    MessageAccessor a(message, box, environment);
    EXPECT_EQ(analyser.evaluateRules(a, true, false), QVariantList{action("moveJunkOut")});
}

// The stage reads the rule file again only when its save counter moved, and passes items on with
// actionsToPerform set only for incoming checks and junk marks.
TEST_F(RulesAnalyserTest, StageReadsRulesAndFillsItems)
{
    QTemporaryDir folder;
    auto store = std::make_shared<TBVRuleManager>(folder.path());
    store->setRules({rule("Invoices", "subject CONTAINS[cd] \"invoice\"",
                          {action("moveTo", {{"destination", "Invoices"}})})});
    // The stage takes its rules from the file, so they have to be saved before the first item is
    // pushed.
    ASSERT_TRUE(store->saveToDisk());
    RulesAnalyser::Options options;
    options.ruleManager = [store] { return store; };
    options.environment = environment;
    options.filterLogDirectory = folder.path();
    auto analyser = std::make_shared<RulesAnalyser>(options);
    UserDefaults::standard().setObject("rules", QVariantMap{{"enable", true}, {"logFilter", false}});
    cacheMessageText(message->uid(), box->url().toString(),
                     "From: Ann Doe <ann@example.org>\r\nSubject: Re: Invoice 42\r\n\r\nPlease pay\r\n");

    auto sessions = std::make_shared<FakePipelineSessions>();
    auto recorder = std::make_shared<RecordingStage>();
    MailManager::Options manager;
    manager.sessions = sessions;
    manager.stages[0] = std::make_shared<RecordingStage>();
    manager.stages[1] = analyser;
    // Placed directly behind the analyser, so its snapshot holds the items exactly as the analyser
    // passed them on.
    manager.stages[2] = recorder;
    manager.stages[3] = std::make_shared<RecordingStage>();
    manager.stages[4] = std::make_shared<RecordingStage>();
    manager.startDelayUnitMs = 0;
    manager.itemPauseMs = 0;
    auto mm = MailManager::install(manager);
    // Actions that an item already carries when it arrives. They must never reach the next stage:
    // an incoming item gets them replaced by what the rules say, another item loses them.
    const QVariantList stale{action("deleteImmediately")};
    // Pushed straight into stage 1, past the recording stage in slot 0.
    mm->pushObject({{"msguid", message->uid()}, {"incoming", true}, {"actionsToPerform", stale}}, 1);
    mm->pushObject({{"msguid", message->uid()}, {"action", "scanAndClassify"}, {"actionsToPerform", stale}}, 1);
    ASSERT_TRUE(pumpUntil([&] { return recorder->snapshot().size() == 2; }));
    auto seen = recorder->snapshot();
    EXPECT_EQ(seen[0].item.value("actionsToPerform").toList(),
              QVariantList{action("moveTo", {{"destination", "Invoices"}})});
    // This item is neither an incoming check nor a junk mark, so the key is removed altogether
    // instead of keeping the old deleteImmediately.
    EXPECT_FALSE(seen[1].item.contains("actionsToPerform"));

    // An edit saved through the store applies from the next message on.
    store->setRules({rule("Seen", "TRUEPREDICATE", {action("markAsSeen")})});
    ASSERT_TRUE(store->saveToDisk());
    mm->pushObject({{"msguid", message->uid()}, {"incoming", true}}, 1);
    ASSERT_TRUE(pumpUntil([&] { return recorder->snapshot().size() == 3; }));
    EXPECT_EQ(recorder->snapshot()[2].item.value("actionsToPerform").toList(), QVariantList{action("markAsSeen")});

    // A file that cannot be read runs no rules and stays as it was.
    const QByteArray corrupt = "not a rule file";
    {
        // The inner block closes the file, so the damaged content is on disk before the store
        // tries to save.
        QFile f(store->filePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(corrupt);
    }
    store->setRules({rule("Again", "TRUEPREDICATE", {action("markAsSeen")})});
    EXPECT_FALSE(store->saveToDisk()); // refused, but the counter moved: the stage reads again
    mm->pushObject({{"msguid", message->uid()}, {"incoming", true}}, 1);
    ASSERT_TRUE(pumpUntil([&] { return recorder->snapshot().size() == 4; }));
    // The rule "Again" would match any message, so the missing key shows that neither the rules
    // held in memory nor those read earlier were used.
    EXPECT_FALSE(recorder->snapshot()[3].item.contains("actionsToPerform"));
    // The refused save has not written over the damaged file.
    EXPECT_EQ(readFileBytes(store->filePath()), corrupt);
}

TEST_F(RulesAnalyserTest, ActionsInWords)
{
    // The tags are taken out before the length is measured, and the 41 letters that remain are
    // still too long, so the text is cut and marked as truncated.
    const QString body41 = "<p>" + QString(41, u'a') + "</p>";
    // A missing parameter is shown as "?" in its place, while an unknown action becomes a single
    // "?". Entities in a body are decoded, so "&amp;" reads "&".
    const struct {
        QVariantMap action;
        const char *text;
    } rows[] = {
        {action("moveTo", {{"destination", "Invoices"}}), "move message to \"Invoices\""},
        {action("copyTo"), "copy message to \"?\""},
        {action("reply", {{"body", body41}}), "reply to sender with \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa [truncated]\""},
        {action("replyAll", {{"body", "<b>Thanks</b> &amp; bye"}}), "reply all with \"Thanks & bye\""},
        {action("forward", {{"recipients", "a@x.org"}, {"body", "FYI"}}), "forward message to a@x.org with \"FYI\""},
        {action("replyWithTemplate", {{"templateID", 7}}), "reply to sender with template #7"},
        {action("backgroundColor", {{"color", "#FFFF8000"}}), "set message background color to [1.00, 0.50, 0.00]"},
        {action("textColor", {{"color", "#80000000"}}), "set message text color to [0.00, 0.00, 0.00]"},
        {action("playSound", {{"sound", "Ping"}}), "play sound \"Ping\""},
        {action("saveAsRFC", {{"folder", "file:///tmp/x"}}), "save raw message to \"file:///tmp/x\""},
        {action("moveJunkOut"), "process message as Junk Mail"},
        {action("blacklistSender"), "blacklist the sender"},
        {action("addTag", {{"tag", qlonglong(1) << 40}}), "add tag #1099511627776"},
        {action("addTag"), "add tag #?"},
        {action("removeAllTags"), "remove all tags"},
        {action("nonsense"), "?"},
    };
    // Colours are written as alpha, red, green, blue, and the alpha part is not shown: #FFFF8000
    // gives red FF = 1.00, green 80 = 128/255 = 0.50 and blue 0.00. The tag number 1 << 40 needs
    // more than 32 bits and must come out whole.
    for (const auto &row : rows)
        EXPECT_EQ(humanReadableAction(row.action), QString::fromUtf8(row.text));
}

TEST_F(RulesAnalyserTest, FilterLogGoldenText)
{
    QTemporaryDir folder;
    RulesAnalyser::Options options;
    options.filterLogDirectory = folder.path();
    RulesAnalyser analyser(options);
    UserDefaults::standard().setObject("rules", QVariantMap{{"enable", true}, {"logFilter", true}});
    StageContext context;
    // Picks up the logFilter switch set above, so it has to run before the rules are evaluated.
    // The rules are set afterwards, so that reloading cannot replace them.
    analyser.reloadSettings(context);
    analyser.setRules({rule("Invoices", "subject CONTAINS \"Invoice\"",
                                      {action("moveTo", {{"destination", "Invoices"}}), action("markAsSeen")}),
                                 rule("", "TRUEPREDICATE",
                                      {action("playSound", {{"sound", "Ping"}}), action("removeAllTags"),
                                       action("addTag", {{"tag", 12}})}),
                                 rule("Never", "FALSEPREDICATE", {action("markAsJunk")})});
    MessageAccessor a(message, box, environment);
    // The returned actions are ignored; writing the log is a side effect of the evaluation.
    analyser.evaluateRules(a, false, false);
    analyser.filterLog().close();
    // One heading serves both rules that fired for the message. The subject appears without "Re:",
    // the sender as the bare address, a rule without a name as "?", and the rule that did not
    // match leaves no line.
    EXPECT_EQ(QString::fromUtf8(readFileBytes(QDir(folder.path()).filePath("Filters.log"))),
              "\n2026-03-15 00:01:00: Message \"Invoice 42\" from \"ann@example.org\" for account \"Work\"\n"
              "    triggered rule \"Invoices\" with action(s):\n"
              "            move message to \"Invoices\"\n"
              "            mark message as read\n"
              "    triggered rule \"?\" with action(s):\n"
              "            play sound \"Ping\"\n"
              "            remove all tags\n"
              "            add tag #12\n");
}

TEST_F(RulesAnalyserTest, FilterLogRotatesPastOneMebibyte)
{
    QTemporaryDir folder;
    const QString log = QDir(folder.path()).filePath("Filters.log");
    // The file is closed when the lambda returns, so sizes and contents read afterwards are
    // complete.
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // Each old log holds its own number, so its content tells later where a file has been moved
    // from.
    for (int n = 0; n <= 9; ++n)
        write(log + QStringLiteral(".%1").arg(n), QByteArray::number(n));
    // 1048576 is 1024 x 1024, the largest size that does not yet cause a rotation.
    write(log, QByteArray(1048576, 'x'));

    FilterLog filterLog(folder.path());
    const QVariantMap r = rule("R", "TRUEPREDICATE", {action("markAsSeen")});
    // The size is looked at before the entry is written, and only a larger file is rotated. The
    // entry therefore goes into the full file and takes it past the limit, and the file numbered 9
    // is left alone.
    filterLog.logRule(r, message.get(), "Work"); // exactly 1 MiB: no rotation yet
    filterLog.close();
    ASSERT_GT(QFileInfo(log).size(), 1048576);
    ASSERT_EQ(readFileBytes(log + ".9"), "9");
    // One byte over the limit, written while the log is closed, so the next entry has to rotate
    // first.
    write(log, QByteArray(1048577, 'y'));
    const qint64 size = 1048577;

    // Another subject, so the heading in the new log cannot be mistaken for the first entry.
    tbv::Ref<SQLMessage> other = newMessage(box->uid(), "x@example.org", "Next");
    filterLog.logRule(r, other.get(), "Work");
    filterLog.close();
    EXPECT_EQ(QFileInfo(log + ".0").size(), size);
    // Each file moves up one number: the log became .0, the old .0 became .1 and the old .8 became
    // .9, which overwrote the content "9".
    EXPECT_EQ(readFileBytes(log + ".1"), "0");
    EXPECT_EQ(readFileBytes(log + ".9"), "8"); // the oldest was dropped
    EXPECT_TRUE(readFileBytes(log).startsWith("\n2026-03-15 00:01:00: Message \"Next\""));
}
