// The Tags pane over the tags manager and a real messages.db: new tags' names, edits in place, and a
// removed tag taken off the messages that carried it, with nothing sent to other installations.
#include "support/ModelFakes.h"
#include "support/StoreFixture.h"

#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "models/TagsManager.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/SettingsNotSavedAlert.h"
#include "support/EventLoop.h"
#include "views/prefs/TagsPreferences.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>

using namespace tbv;
using namespace tbv::test;
using namespace tbv::views;

namespace {

// Stands in for the real sender of tag commands: it drops the record and only counts the call. The
// fixture keeps a shared pointer to it, so a test can still read the count after the root has been
// given the same object.
struct RecordingSender : RemoteCommandSender {
    int sent = 0;
    void sendTagCommand(const TagCommandRecord &) override { ++sent; }
};

class TagsPaneTest : public StoreTest {
protected:
    // Declared before defaults and so destroyed after it: the folder is still there while the
    // settings object goes.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();

    void SetUp() override
    {
        // customizeRoot hands out defaults.get(), which is null until this line has run, so it
        // comes ahead of the base class's set-up.
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        StoreTest::SetUp();
        TagsManager::releaseDefaultManager();
        // An empty tag list to start from, so the row counts in the tests count only tags made
        // through the pane.
        defaults->setObject("TagsData", QVariantMap{{"nextTagID", 1}, {"tags", QVariantList()}});
    }
    void TearDown() override
    {
        // The manager is reached through a static call and could carry tags into the next test. It
        // is let go while the fixture's objects still exist.
        TagsManager::releaseDefaultManager();
        StoreTest::TearDown();
    }
    void customizeRoot(app::RootOptions &options) override
    {
        options.lastLayer = app::Layer::Models;
        options.defaults = defaults.get();
        options.overrides.passwords = std::make_shared<FakePasswordStore>();
        options.overrides.sessionProvider = std::make_shared<FakeSessionProvider>();
        options.overrides.remoteCommands = sender;
    }
    // Reads one column from top to bottom. Each cell must hold an item, since item() gives null
    // for a cell without one; the tests use column 0 for names and 2 for comments.
    static QStringList column(QTableWidget *table, int c)
    {
        QStringList out;
        for (int row = 0; row < table->rowCount(); ++row)
            out << table->item(row, c)->text();
        return out;
    }
};

TEST_F(TagsPaneTest, NewTagsGetUniqueNamesAndEditsAreSaved)
{
    TBVTagsPreferences pane;
    pane.didBecomeCurrent();
    pane.addButton()->click();
    pane.addButton()->click();
    QTableWidget *table = pane.tagsTable();
    EXPECT_EQ(column(table, 0), QStringList({"New Tag", "New Tag-1"}));
    EXPECT_EQ(column(table, 2), QStringList({"Enter tag comment here...", "Enter tag comment here..."}));

    table->item(1, 0)->setText("Urgent");
    table->item(1, 2)->setText("Answer today");
    // A name of spaces alone is refused: the cell goes back to the tag's former name.
    table->item(0, 0)->setText("   ");
    EXPECT_EQ(column(table, 0), QStringList({"New Tag", "Urgent"})) << "a tag keeps a name";
    defaults->reload();
    const QVariantList stored = defaults->dictionary("TagsData").value("tags").toList();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(1).toMap().value("tagName").toString(), "Urgent");

    pane.removeButton()->click();
    EXPECT_EQ(table->rowCount(), 2) << "nothing selected: nothing removed";
    EXPECT_EQ(sender->sent, 0);
}

TEST_F(TagsPaneTest, ARemovedTagIsTakenOffItsMessages)
{
    TBVTagsPreferences pane;
    pane.didBecomeCurrent();
    pane.addButton()->click();
    // The test keeps its own TagPtr because it questions the tag after the pane has removed it.
    const TagPtr tag = TagsManager::defaultManager().tags().first();
    auto box = newMailbox();
    QList<tbv::Ref<SQLMessage>> messages;
    for (int i = 0; i < 3; ++i) {
        messages << newMessage(box->uid(), "x@example.org", QStringLiteral("m%1").arg(i));
        tag->assignToMessage(messages.last()->uid(), false);
    }
    // Shows that the assignment took hold; without it the checks after the removal could pass on
    // messages that never had the tag.
    ASSERT_TRUE(tag->isTagAssignedToMessage(messages.at(2)->uid()));
    pane.tagsTable()->selectRow(0);
    pane.removeButton()->click();
    EXPECT_EQ(pane.tagsTable()->rowCount(), 0);
    for (const auto &m : messages) {
        // Keeps the answer from resting on properties the message object cached before the
        // removal.
        m->clearPropertiesCache();
        EXPECT_FALSE(tag->isTagAssignedToMessage(m->uid()));
    }
    EXPECT_EQ(sender->sent, 0) << "other installations are not told";
}

// A tag added while the settings file cannot be written (a folder stands where it goes): one alert
// says so with the file; the tag stays, and once the file can be written the next save stores both,
// each with its own id.
TEST_F(TagsPaneTest, ATagThatCannotBeSavedIsReportedAndItsIdIsNotReused)
{
    QStringList alerts;
    shell::Alerts::setHandlerForTesting([&](const shell::AlertRequest &r) {
        alerts << r.messageText + u'|' + r.informativeText;
        return int(shell::AlertDefaultReturn);
    });
    // Runs before alerts is destroyed, because it is declared later; the handler holds a reference
    // to that list.
    const auto restore = qScopeGuard([] { shell::Alerts::setHandlerForTesting({}); });
    shell::SettingsNotSavedAlert told;
    const QString path = dir.filePath("defaults.plist");
    // Writes the file first, since QFile::remove fails on a file that does not exist.
    ASSERT_TRUE(defaults->synchronize());
    ASSERT_TRUE(QFile::remove(path));
    // Turns the settings file's own path into a folder with something in it, so no file can be
    // written there.
    ASSERT_TRUE(QDir().mkpath(path + "/in-the-way"));

    TBVTagsPreferences pane;
    pane.didBecomeCurrent();
    pane.addButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !alerts.isEmpty(); }));
    // The first alert is already in; twice the burst time gives a second one the chance to appear
    // and fail the count.
    pumpFor(std::chrono::milliseconds(2 * shell::SettingsNotSavedAlert::kBurstMs));
    ASSERT_EQ(alerts.size(), 1) << alerts.join(u'\n').toStdString();
    EXPECT_TRUE(alerts.first().startsWith("Your settings could not be saved|")) << alerts.first().toStdString();
    EXPECT_TRUE(alerts.first().contains(path)) << alerts.first().toStdString();
    ASSERT_EQ(pane.tagsTable()->rowCount(), 1) << "the tag stays while the program runs";
    const qint64 first = TagsManager::defaultManager().tags().first()->ID();

    ASSERT_TRUE(QDir(path).removeRecursively());
    pane.addButton()->click();
    defaults->reload();
    const QVariantMap stored = defaults->dictionary("TagsData");
    QList<qint64> ids;
    for (const QVariant &tag : stored.value("tags").toList())
        ids << tag.toMap().value("tagID").toLongLong();
    ASSERT_EQ(ids.size(), 2) << "both tags are in the file";
    EXPECT_EQ(ids.first(), first);
    EXPECT_NE(ids.at(1), first);
    // The stored counter must be past both ids, or a tag added after the next load could get one
    // of them again.
    EXPECT_GT(stored.value("nextTagID").toLongLong(), std::max(ids.first(), ids.at(1)));
    EXPECT_EQ(alerts.size(), 1);
}

} // namespace
