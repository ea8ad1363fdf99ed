// The running application over a real store: the tags menu of a real window shows the tags
// manager's tags ticked for the selection and acts through it; the rule actions that need the
// windows (print, save as RTF, template answers) go through the application's renderer.
#include "support/ChangedRows.h"
#include "support/EventLoop.h"
#include "support/ShellTestOptions.h"
#include "support/WebTestSupport.h"

#include "app/WebMessageRenderer.h"
#include "core/ApplicationServices.h"
#include "core/NotificationNames.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/ThreadStoreUse.h"
#include "mailmanager/ActionServices.h"
#include "mailmanager/MailManager.h"
#include "models/TagsManager.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"
#include "platform/UrlString.h"
#include "platform/UserDefaults.h"
#include "shell/ActionRouter.h"
#include "shell/AppDelegate.h"
#include "shell/MainMenu.h"
#include "shell/MessagePrinter.h"
#include "shell/ShellApplication.h"
#include "shell/WindowController.h"

#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::shell;
using namespace std::chrono_literals;

namespace {

const QByteArray kSource = "From: Bob <bob@example.org>\r\nTo: Ann <ann@example.org>\r\nSubject: Invoice 42\r\n"
                           "Date: Mon, 14 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n\r\nPlease pay by Friday.\r\n";

class ShellOverStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetShutdownForTesting();
        app::DesktopApplication::Options options = test::shellTestOptions(defaults);
        options.shell.renderer = std::make_shared<app::WebMessageRenderer>();
        shell = std::make_unique<app::DesktopApplication>(options);
        ASSERT_EQ(shell->start(), ShellApplication::Start::Running) << shell->error().toStdString();
        db = openDB(MessagesDB);
        ASSERT_TRUE(db);
        static int n = 0;
        mailbox = SQLMailbox::createMailbox(UrlString(QStringLiteral("imap://ann@mail.example.org/Box%1").arg(++n)), -1, 0, db);
        ASSERT_TRUE(mailbox);
    }
    void TearDown() override
    {
        if (db)
            closeDB(db, false);
        shell.reset();
        resetShutdownForTesting();
    }
    tbv::Ref<SQLMessage> newMessage(const QString &from, const QString &subject)
    {
        return SQLMessage::initMessage({.sender = from, .subject = subject, .to = QStringLiteral("ann@example.org"),
            .dateSent = QDateTime::fromSecsSinceEpoch(1797235200, Qt::UTC),
            .dateReceived = QDateTime::fromSecsSinceEpoch(1797235200, Qt::UTC), .size = 100},
            mailbox->uid(), QString(), QString(), db);
    }
    // The menus act on these messages.
    void selectMessages(const QList<tbv::Ref<SQLMessage>> &messages)
    {
        Selection s;
        for (const auto &m : messages) {
            SelectedMessage selected;
            selected.uid = m->uid();
            s.messages << selected;
        }
        shell->delegate()->setSelectionSource([s] { return s; });
    }
    QMenu *menuWithTag(int tag)
    {
        auto *window = qobject_cast<QMainWindow *>(shell->delegate()->windowControllers().first()->window());
        for (QMenu *menu : window->menuBar()->findChildren<QMenu *>())
            if (parentTagOf(menu) == tag)
                return menu;
        return nullptr;
    }

    QTemporaryDir home;
    UserDefaults defaults{home.filePath(QStringLiteral("defaults.plist"))};
    std::unique_ptr<app::DesktopApplication> shell;
    SQLDatabase *db = nullptr;
    tbv::Ref<SQLMailbox> mailbox;
};

// What the open tags menu shows: each item's title and state, submenus as "title>".
QStringList shown(QMenu *menu)
{
    QStringList items;
    for (QAction *a : menu->actions()) {
        const auto state = TagState(a->property(kTagStateProperty).toInt());
        items << a->text() + (state == TagState::On ? "=on" : state == TagState::Mixed ? "=mixed" : "=off") +
                     (a->menu() ? ">" : "");
    }
    return items;
}

TEST_F(ShellOverStore, TagsMenuShowsTheManagersTagsTickedForTheSelectionAndActsThroughIt)
{
    const tbv::Ref<SQLMessage> first = newMessage(QStringLiteral("bob@example.org"), QStringLiteral("One"));
    const tbv::Ref<SQLMessage> second = newMessage(QStringLiteral("bob@example.org"), QStringLiteral("Two"));
    TagsManager &tags = TagsManager::defaultManager();
    tags.removeTags(tags.tags(), false); // not the first run's tags
    const TagPtr work = tags.addTagWithName(QStringLiteral("Work"), TagColor{1, 0, 0, 1}, QString());
    const TagPtr home = tags.addTagWithName(QStringLiteral("Home"), std::nullopt, QString());
    const TagPtr projects = tags.addTagWithName(QStringLiteral("Projects"), TagColor{0, 0, 1, 1}, QString(), 0, true);
    tags.addTagWithName(QStringLiteral("Alpha"), std::nullopt, QString(), projects->ID());
    work->assignToMessage(first->uid(), false);
    work->assignToMessage(second->uid(), false);
    home->assignToMessage(first->uid(), false);

    selectMessages({first, second});
    // The menus count what this selection holds, not the windows' lists.
    shell->delegate()->setSelectionSummarySource({});
    QMenu *menu = menuWithTag(kTagsMenuTag);
    ASSERT_TRUE(menu);
    auto open = [&] {
        menu->popup(QPoint(10, 10));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu, tbv::test::kWindowWaitMs));
    };
    auto item = [&](const QString &title) -> QAction * {
        for (QAction *a : menu->actions())
            if (a->text() == title)
                return a;
        return nullptr;
    };
    auto click = [&](const QString &title) {
        QAction *a = item(title);
        ASSERT_TRUE(a) << title.toStdString();
        ASSERT_TRUE(a->isEnabled()) << title.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        EXPECT_FALSE(menu->isVisible());
    };

    open();
    // The counts come from the model's thread: the items are marked once they are in.
    EXPECT_TRUE(tbv::test::pumpUntil([&] { return shown(menu) == QStringList{"Work=on", "Home=mixed", "Projects=off>"}; }))
        << shown(menu).join(u' ').toStdString();
    EXPECT_TRUE(item("Work")->isChecked());
    EXPECT_FALSE(item("Home")->isChecked());
    ASSERT_TRUE(item("Projects")->menu());
    EXPECT_EQ(shown(item("Projects")->menu()), (QStringList{"Alpha=off"}));
    // The tag's colour, as one sees it in the item.
    const QImage swatch = item("Work")->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(swatch.pixelColor(8, 13).rgb(), QColor(Qt::red).rgb());

    // Some carry it: it goes on every selected message.
    click("Home");
    EXPECT_TRUE(tbv::test::pumpUntil([&] { return home->isTagAssignedToMessage(second->uid()); }));
    EXPECT_TRUE(home->isTagAssignedToMessage(first->uid()));
    // All carry it: it comes off every one.
    open();
    EXPECT_TRUE(tbv::test::pumpUntil([&] { return shown(menu) == QStringList{"Work=on", "Home=on", "Projects=off>"}; }))
        << shown(menu).join(u' ').toStdString();
    click("Work");
    EXPECT_TRUE(tbv::test::pumpUntil([&] { return !work->isTagAssignedToMessage(first->uid()); }));
    EXPECT_FALSE(work->isTagAssignedToMessage(second->uid()));

    // Changes made in the manager show at the next opening.
    work->setName(QStringLiteral("Office"));
    tags.addTagWithName(QStringLiteral("Urgent"), TagColor{1, 0.5, 0, 1}, QString());
    tags.removeTagWithID(home->ID(), false);
    open();
    EXPECT_EQ(shown(menu), (QStringList{"Office=off", "Projects=off>", "Urgent=off"}));
    menu->hide();

    // Without a selection the items are there but do nothing.
    shell->delegate()->setSelectionSource([] { return Selection{}; });
    open();
    EXPECT_FALSE(item("Office")->isEnabled());
    menu->hide();
}

// The tags menu shows at once and is marked when the counts read on the model's thread arrive: the
// window's thread neither opens the store nor runs a statement to fill it or to act on a choice. A
// tag chosen is written there too, and the list learns of it from the store's announcement.
TEST_F(ShellOverStore, TheTagsMenuIsMarkedAndActsOffTheWindowsThread)
{
    const tbv::Ref<SQLMessage> first = newMessage(QStringLiteral("bob@example.org"), QStringLiteral("One"));
    const tbv::Ref<SQLMessage> second = newMessage(QStringLiteral("bob@example.org"), QStringLiteral("Two"));
    TagsManager &tags = TagsManager::defaultManager();
    tags.removeTags(tags.tags(), false);
    const TagPtr work = tags.addTagWithName(QStringLiteral("Work"), std::nullopt, QString());
    tags.addTagWithName(QStringLiteral("Home"), std::nullopt, QString());
    tbv::test::ChangedRows changed;
    work->assignToMessage(first->uid(), false);
    selectMessages({first, second});
    shell->delegate()->setSelectionSummarySource({});
    QMenu *menu = menuWithTag(kTagsMenuTag);
    ASSERT_TRUE(menu);
    auto open = [&](const QStringList &expected) {
        menu->popup(QPoint(10, 10));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu, tbv::test::kWindowWaitMs));
        EXPECT_TRUE(tbv::test::pumpUntil([&] { return shown(menu) == expected; })) << shown(menu).join(u' ').toStdString();
    };
    // The folder pane reads the store its own way as it paints and when messages change: what is
    // counted is the menu's filling and the choice of a tag, each as the window's thread runs it.
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return changed.rows.contains(first->uid()); }));
    changed.rows.clear();
    auto storeUse = [] { return std::pair(storeOpensOnThisThread(), statementsRunOnThisThread()); };
    const auto before = storeUse();
    shell->delegate()->menuNeedsUpdate(menu, kTagsMenuTag);
    EXPECT_EQ(storeUse(), before);
    EXPECT_EQ(shown(menu), (QStringList{"Work=off", "Home=off"})) << "no marks before the counts are in";
    open({"Work=mixed", "Home=off"});

    const auto beforeChoice = storeUse();
    for (QAction *a : menu->actions())
        if (a->text() == QLatin1String("Work"))
            shell->delegate()->perform(QStringLiteral("tags:"), a);
    EXPECT_EQ(storeUse(), beforeChoice);
    menu->hide();
    EXPECT_TRUE(tbv::test::pumpUntil([&] { return changed.rows.contains(second->uid()); }));
    EXPECT_FALSE(changed.rows.contains(first->uid())) << "it carried the tag already";
    open({"Work=on", "Home=off"});
    menu->hide();
    EXPECT_TRUE(work->isTagAssignedToMessage(second->uid()));
}

TEST_F(ShellOverStore, RuleActionsPrintSaveAndAnswerWithATemplateThroughTheApplication)
{
    const QStringList services = shell->root()->registeredServices();
    for (const char *name : {"pipeline/rulePrint", "pipeline/ruleSave", "pipeline/ruleTemplates"})
        EXPECT_TRUE(services.contains(QString::fromLatin1(name))) << name;

    const tbv::Ref<SQLMessage> row = newMessage(QStringLiteral("Bob <bob@example.org>"), QStringLiteral("Invoice 42"));
    ASSERT_TRUE(test::writeCachedSource(mailbox->url().toString(), row->uid(), kSource));
    const QString pdf = home.filePath(QStringLiteral("printed.pdf"));
    shell->delegate()->printer()->setUnattendedPrinter([&](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
    });
    const QString saved = home.filePath(QStringLiteral("Saved"));
    ASSERT_TRUE(QDir().mkpath(saved));

    // The action worker of the running pipeline carries them out.
    const std::shared_ptr<MailManager> manager = MailManager::defaultMailManager();
    ASSERT_TRUE(manager);
    manager->addMessage(row->uid(), 2,
                        {{MailQueueKey::actionsToPerform,
                          QVariantList{QVariantMap{{"action", "print"}},
                                       QVariantMap{{"action", "saveAsRTF"}, {"folder", saved}}}}});
    const QString rtf = saved + QStringLiteral("/Invoice 42.rtf");
    ASSERT_TRUE(test::pumpUntil([&] { return QFileInfo(pdf).size() > 0 && QFileInfo(rtf).size() > 0; }, 90s))
        << "pdf " << QFileInfo(pdf).size() << ", rtf " << QFileInfo(rtf).size();
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(120000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("Invoice 42"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Please pay by Friday."))) << text.toStdString();
    QFile file(rtf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray rtfText = file.readAll();
    EXPECT_TRUE(rtfText.startsWith("{\\rtf1"));
    EXPECT_TRUE(rtfText.contains("Please pay by")) << rtfText.constData();
    EXPECT_TRUE(rtfText.contains("Invoice 42")) << "the header block";

    // Template answers: the stored template with the message's values, escaped; the clipboard never
    // goes out; unknown and empty tokens keep their text.
    const tbv::Ref<SQLMessage> hostile =
        newMessage(QStringLiteral("\"<b>Eve</b> Smith\" <eve@example.org>"), QStringLiteral("Re: a & b"));
    const QVariantList templates{
        QVariantMap{{"version", 1}, {"id", 7}, {"name", "Thanks"}, {"matchFont", true},
                    {"template", QByteArray("<p>Dear {{SENDER_FIRST_NAME}} ({{SENDER_FULL_NAME_EMAIL}}), "
                                            "{{RE_SUBJECT}}; {{CLIPBOARD}}|{{QUOTED_CLIPBOARD}}|{{NO_SUCH}}</p>")}}};
    QFile store(QDir(ApplicationServices::instance().applicationSupportFolder()).filePath(QStringLiteral("templates.plist")));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write(plist::toXml(templates));
    store.close();
    const RuleWindowActions::TemplateSource source = RuleWindowActions::templateSource();
    ASSERT_TRUE(source);
    EXPECT_EQ(source(7, hostile->uid()).value_or(QString()),
              QStringLiteral("<p>Dear &lt;b&gt;Eve&lt;/b&gt; (&lt;b&gt;Eve&lt;/b&gt; Smith &lt;eve@example.org&gt;), "
                             "Re: a &amp; b; ||{{NO_SUCH}}</p>"));
    EXPECT_FALSE(source(8, hostile->uid())) << "no such template";

    shell->terminate();
    EXPECT_FALSE(RuleWindowActions::printHandler()) << "gone with the application";
    EXPECT_FALSE(RuleWindowActions::templateSource());
}

} // namespace
