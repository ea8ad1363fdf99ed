// The preferences window and its simple panes, offscreen, over the test's own XDG folders: what each
// control stores and announces, restoring defaults, the header list sheet, the dictionary settings
// and the desktop's mailto handler through xdg-mime.
#include "support/NamedControls.h"
#include "support/SmallDisk.h"

#include "core/TBVPrefs.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/PreferencesWindow.h"
#include "views/prefs/MailtoHandler.h"
#include "views/prefs/PreferencePanes.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QToolBar>

#include <gtest/gtest.h>


using namespace tbv;
using namespace tbv::views;

namespace {

// Every notification a pane posts while it lives, by name.
struct Posted {
    // names and infos grow together, so the same index in both belongs to one notice.
    QStringList names;
    QList<QVariantMap> infos;
    // The empty name does not narrow the observer, so the callback picks out the two prefixes
    // itself. The second one is needed for the dictionary settings, whose notices start with
    // TBVPreferences.
    ScopedObserver observer{QString(), nullptr, [this](const Notification &n) {
                                if (n.name.startsWith(QLatin1String("tbvPrefs")) || n.name.startsWith(QLatin1String("TBVPreferences"))) {
                                    names << n.name;
                                    infos << n.userInfo;
                                }
                            }};
};

// Each test starts from empty stored settings, so a value it reads without storing one is the
// registered default. The window is shared between tests, which therefore ask for their pane by
// identifier.
class PanesTest : public ::testing::Test {
protected:
    UserDefaults &d = UserDefaults::standard();
    void SetUp() override
    {
        // keys() returns a list of its own, so removing entries during the loop does not disturb
        // it. The keys are removed rather than set to something, which lets the registered
        // defaults show through.
        for (const QString &key : d.persistentDomain().keys())
            d.remove(key);
        d.synchronize();
        shell::PreferencesWindow::setPaneFactories(preferencePanes());
    }
    // The factories are static state of the window class and would otherwise outlast the test.
    void TearDown() override { shell::PreferencesWindow::setPaneFactories({}); }

    // Gives null when the pane shown is of another class, which is why the callers assert the
    // result before using it.
    template <class Pane> Pane *show(const char *id)
    {
        shell::PreferencesWindow *w = shell::PreferencesWindow::showPreferences(QString::fromLatin1(id));
        EXPECT_EQ(w->currentIdentifier(), QString::fromLatin1(id));
        return qobject_cast<Pane *>(w->currentPane());
    }
};

TEST_F(PanesTest, TheOneWindowShowsEveryPaneFromItsToolbar)
{
    shell::PreferencesWindow *w = shell::PreferencesWindow::showPreferences();
    ASSERT_TRUE(w);
    EXPECT_EQ(shell::PreferencesWindow::showPreferences(), w) << "one window";
    // The order counts too, since two lists are compared.
    EXPECT_EQ(w->identifiers(), QStringList({"General", "Accounts", "Compose", "FontsColors", "Viewing", "Tags",
                                             "Analyser", "JunkMail", "Rules"}));
    for (QAction *item : w->toolbar()->actions()) {
        if (item->objectName() == QLatin1String("Accounts") || item->objectName() == QLatin1String("Tags"))
            continue; // their models have their own tests
        // Goes through the toolbar action, as a user would, and not through showPreferences with
        // an identifier.
        item->trigger();
        EXPECT_EQ(w->currentIdentifier(), item->objectName());
        EXPECT_TRUE(item->isChecked());
        // In an action's text a single & marks the shortcut letter and && stands for a real one.
        // The window title has no such rule, so the doubled sign must be reduced to one there.
        EXPECT_EQ(w->windowTitle(), QString(item->text()).replace("&&", "&")) << "a title's & is shown as it stands";
        // A toolbar narrower than its size hint moves buttons into an overflow menu.
        EXPECT_GE(w->width(), w->toolbar()->sizeHint().width()) << "every pane's button in view";
        expectNamedControls(w);
    }
}

TEST_F(PanesTest, GeneralStoresTheLayoutAndTellsTheWindows)
{
    auto *pane = show<TBVGeneralPreferences>("General");
    ASSERT_TRUE(pane);
    EXPECT_TRUE(pane->preferredLayout()->button(0)->isChecked()) << "no layout stored: the first";
    // Made after the pane is shown, so notices posted while it was being filled are not counted.
    Posted posted;
    // A button's id in the group is the value stored, so button 2 gives layout 2 in the defaults
    // and in the notice.
    pane->preferredLayout()->button(2)->click();
    EXPECT_EQ(d.integer("PreferredWindowLayout"), 2);
    ASSERT_EQ(posted.names, QStringList{"tbvPrefsGeneralChangedPreferredWindowLayout"});
    EXPECT_EQ(posted.infos.first().value("layout").toInt(), 2);
}

TEST_F(PanesTest, ComposeTurnsItsUnofferedSettingsOffAndStoresTheRest)
{
    // Both settings are stored as on before the pane exists, so the false values below can only
    // come from showing it.
    d.setObject("AddressOnSend", true);
    d.setObject("MessageComposeShowFullscreenImagesEnabled", true);
    auto *pane = show<TBVComposePreferences>("Compose");
    ASSERT_TRUE(pane);
    EXPECT_FALSE(d.boolValue("AddressOnSend"));
    EXPECT_FALSE(d.boolValue("MessageComposeShowFullscreenImagesEnabled"));
    EXPECT_FALSE(pane->addressOnSendButton()->isEnabled());
    EXPECT_FALSE(pane->showImagesFullscreenCheckbox()->isEnabled());

    Posted posted;
    // Both boxes start ticked from their registered values, and one click therefore turns each
    // off.
    pane->spellCheckButton()->click();
    pane->autoCompleteButton()->click();
    // The ids of this group are the stored numbers themselves: button 102 is read back as 102.
    pane->cursorPlacementMatrix()->button(102)->click();
    EXPECT_FALSE(d.boolValue("ContinuousSpellCheckingEnabled")) << "registered on, now off";
    EXPECT_FALSE(d.boolValue("AutoComplete"));
    EXPECT_EQ(TBVPrefs::integerForKey("CursorPlacement"), 102);
    EXPECT_EQ(posted.names, QStringList({"tbvPrefsComposeChangedContinuousSpellCheckingEnabled",
                                         "tbvPrefsComposeAutoCompleteEnabled"}))
        << "the cursor placement is not announced";
}

// Fonts & Colors: each control writes through TBVPrefs and announces; restoring defaults puts the
// registered values back and announces eight settings, in their order.
TEST_F(PanesTest, FontsAndColorsRestoreTheirDefaultsInOrder)
{
    auto *pane = show<TBVFontsColorsPreferences>("FontsColors");
    ASSERT_TRUE(pane);
    // The box is found by the defaults key it edits.
    QComboBox *size = pane->sizeComboBox("MessageListFontSize");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->count(), 15);
    EXPECT_EQ(size->currentText(), "12") << "the registered size is shown";
    Posted posted;
    // Setting the index from code does not emit activated, the signal for a user's choice, so the
    // action is run by hand on the next line.
    size->setCurrentIndex(size->findText("18"));
    pane->controlAction(size);
    pane->colorQuotedTextCheckButton()->click();
    EXPECT_EQ(TBVPrefs::floatForKey("MessageListFontSize"), 18.0);
    EXPECT_FALSE(TBVPrefs::boolForKey("ColorQuotedTextEnabled"));
    EXPECT_EQ(posted.names, QStringList({"tbvPrefsFontsColorsChangedMessageListFontSize",
                                         "tbvPrefsFontsColorsChangedColorQuotedTextEnabled"}));

    // Drops the two notices of the changes above, leaving only those of the restore.
    posted.names.clear();
    // The button belongs to the window and not to the pane; it acts on the pane now shown.
    shell::PreferencesWindow::sharedWindow()->restoreDefaultsButton()->click();
    EXPECT_EQ(TBVPrefs::floatForKey("MessageListFontSize"), 12.0);
    EXPECT_TRUE(TBVPrefs::boolForKey("ColorQuotedTextEnabled"));
    EXPECT_EQ(size->currentText(), "12") << "filled again";
    // All eight are announced although only the list size and the quote colour had been changed,
    // so an observer cannot take a notice as proof of a new value.
    EXPECT_EQ(posted.names,
              QStringList({"tbvPrefsFontsColorsChangedMessageFont", "tbvPrefsFontsColorsChangedMessageFontSize",
                           "tbvPrefsFontsColorsChangedMailboxFont", "tbvPrefsFontsColorsChangedMailboxFontSize",
                           "tbvPrefsFontsColorsChangedMessageListFont", "tbvPrefsFontsColorsChangedMessageListFontSize",
                           "tbvPrefsFontsColorsChangedColorQuotedTextEnabled",
                           "tbvPrefsFontsColorsChangedFixedWidthForPlainTextEnabled"}));
}

TEST_F(PanesTest, TheFixedPitchListTakesTheClassicNamesOnce)
{
    // Stands in for the font database, so the result does not depend on the fonts installed on the
    // machine.
    const auto fixed = [](const QString &f) { return f == "Monaco" || f == "DejaVu Sans Mono"; };
    // Both fixed families come back sorted and Arial is dropped. Monaco must not appear twice,
    // even where it qualifies by its pitch and by its name.
    EXPECT_EQ(TBVFontsColorsPreferences::fixedPitchFamilies({"Monaco", "DejaVu Sans Mono", "Arial"}, fixed),
              QStringList({"DejaVu Sans Mono", "Monaco"}));
    // Nothing counts as fixed pitch here, so Courier gets in by name alone. The lower-case courier
    // is not listed beside it.
    EXPECT_EQ(TBVFontsColorsPreferences::fixedPitchFamilies({"courier", "Courier", "Arial"}, [](const QString &) { return false; }),
              QStringList({"Courier"}))
        << "an installed classic name is added, sorted";
}

TEST_F(PanesTest, ViewingHeaderListSheetCancelsAndSaves)
{
    auto *pane = show<TBVViewingPreferences>("Viewing");
    ASSERT_TRUE(pane);
    // Read before anything is stored, so this is the registered list, which tag 1 must bring back
    // at the end.
    const QVariantList registered = d.array("PreferredHeaders");
    ASSERT_FALSE(registered.isEmpty());
    // Each header is a map with a headerName entry, the form in which the defaults hold the list.
    const QVariantList mine = {QVariantMap{{"headerName", "From"}}, QVariantMap{{"headerName", "X-Mailer"}}};
    d.setObject("PreferredHeaders", mine);

    Posted posted;
    QComboBox *detail = pane->headerDetailPopup();
    // The choice is looked up by the item's data, its tag, and not by its position or its text.
    detail->setCurrentIndex(detail->findData(3));
    pane->controlAction(detail);
    EXPECT_TRUE(posted.names.isEmpty()) << "tag 3 opens the sheet and announces nothing";
    ASSERT_TRUE(pane->editHeaderDetailListSheet() && pane->editHeaderDetailListSheet()->isVisible());
    QTableWidget *table = pane->headerDetailListTableView();
    ASSERT_EQ(table->rowCount(), 2);
    // Changes the second row, X-Mailer, in the table only. Cancel must leave no trace of it in the
    // defaults.
    table->item(1, 0)->setText("Changed");
    pane->editHeaderDetailListSheet()->findChild<QPushButton *>("cancelButton")->click();
    EXPECT_EQ(d.array("PreferredHeaders"), mine) << "Cancel puts back the list as it was";
    EXPECT_TRUE(posted.names.isEmpty()) << "nothing changed, nothing announced";

    // Opens the sheet directly this time. The table pointer from the first opening is used again,
    // so the sheet has to keep its table between openings.
    pane->editHeaderDetailList();
    // Spaces alone count as empty: the rows From, blank and Organization are saved as From and
    // Organization.
    table->item(1, 0)->setText("  ");
    // insertRow leaves the new cells without items, so one has to be set before the row has any
    // text. The table takes ownership of it.
    table->insertRow(2);
    table->setItem(2, 0, new QTableWidgetItem("Organization"));
    pane->editHeaderDetailListSheet()->findChild<QPushButton *>("saveButton")->click();
    EXPECT_EQ(d.array("PreferredHeaders"),
              QVariantList({QVariantMap{{"headerName", "From"}}, QVariantMap{{"headerName", "Organization"}}}))
        << "Save drops the empty row";
    EXPECT_FALSE(pane->editHeaderDetailListSheet()->isVisible());
    // Opening the sheet posted nothing; the single notice comes with the save, when the list has
    // changed.
    EXPECT_EQ(posted.names, QStringList{"tbvPrefsViewingHeaderDetailLevelChanged"}) << "the open messages show the saved list";
    posted.names.clear();

    // Tag 1 needs no sheet, so choosing it stores and announces at once.
    detail->setCurrentIndex(detail->findData(1));
    pane->controlAction(detail);
    EXPECT_EQ(d.array("PreferredHeaders"), registered) << "tag 1 restores the registered list";
    EXPECT_EQ(posted.names, QStringList{"tbvPrefsViewingHeaderDetailLevelChanged"});
    // The level is kept as text, here "1", while the popup's data is a number.
    EXPECT_EQ(d.string("HeaderDetailLevel"), "1");
}

TEST_F(PanesTest, ViewingTurnsTokensAndFullSizeOffEachTimeItIsFilled)
{
    // Stored as on before showing, so the unticked box proves that filling turns the setting off
    // and does not merely read it.
    d.setObject("DisplayTokensForEmailAddressesEnabled", true);
    auto *pane = show<TBVViewingPreferences>("Viewing");
    ASSERT_TRUE(pane);
    EXPECT_FALSE(pane->displayTokensForEmailAddressesCheckbox()->isChecked());
    pane->displayTokensForEmailAddressesCheckbox()->click();
    EXPECT_TRUE(d.boolValue("DisplayTokensForEmailAddressesEnabled")) << "ticked again until the next filling";
    // Filling a pane that is already shown has the same effect as the first filling, so the user's
    // tick is lost.
    pane->fill();
    EXPECT_FALSE(d.boolValue("DisplayTokensForEmailAddressesEnabled"));
}

// The analyser and junk panes change one entry of their dictionary and keep the others.
TEST_F(PanesTest, DictionarySettingsMergeIntoWhatIsStored)
{
    // lastRun is a neighbour the pane does not edit. It has to survive every change of enable.
    d.setObject("brain", QVariantMap{{"enable", true}, {"lastRun", 42}});
    auto *brain = show<TBVBrainPreferences>("Analyser");
    ASSERT_TRUE(brain);
    EXPECT_TRUE(brain->excludeMailboxesButton()->isEnabled());
    Posted posted;
    brain->enableContentAnalyzerCheckbox()->click();
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(d.dictionary("brain"), (QVariantMap{{"enable", false}, {"lastRun", 42}}));
    // Nothing is stored for the autofiler yet and that counts as off, so turning off the content
    // analyser leaves neither on.
    EXPECT_FALSE(brain->excludeMailboxesButton()->isEnabled()) << "both analysers off";
    brain->enableAutoFilingAnalyzerCheckbox()->click();
    EXPECT_TRUE(brain->excludeMailboxesButton()->isEnabled()) << "one is enough, right after the click";
    EXPECT_EQ(d.dictionary("autofiler"), (QVariantMap{{"enable", true}})) << "none stored: a new dictionary";
    ASSERT_EQ(posted.infos.size(), 2);
    // The notice names the changed entry under changedValueKey and carries the new value under
    // that entry's own name.
    EXPECT_EQ(posted.infos.at(0), (QVariantMap{{"changedValueKey", "enable"}, {"enable", false}}));
    EXPECT_EQ(posted.names.at(1), "TBVPreferencesDidChangeValueForAutofilingPrefsNotification");

    // Stored before the pane is shown. The mode is set while the filter is off, which tests that a
    // disabled choice still shows what is stored.
    d.setObject("spamfilter", QVariantMap{{"enable", false}, {"mode", 101}});
    auto *junk = show<TBVJunkMailPreferences>("JunkMail");
    ASSERT_TRUE(junk);
    EXPECT_TRUE(junk->junkMailModeMatrix()->button(101)->isChecked());
    EXPECT_FALSE(junk->junkMailModeMatrix()->button(100)->isEnabled()) << "modes only while the filter is on";
    junk->enableJunkAnalyzerCheckbox()->click();
    EXPECT_TRUE(junk->junkMailModeMatrix()->button(100)->isEnabled());
    junk->junkMailModeMatrix()->button(100)->click();
    // Two clicks, two merges: the first turns enable on and keeps mode 101, the second replaces
    // 101 with 100 and keeps enable.
    EXPECT_EQ(d.dictionary("spamfilter"), (QVariantMap{{"enable", true}, {"mode", 100}}));
}

// The desktop's mailto handler in the test's own XDG folders: another program, us in this version,
// us in another version, and making us the handler.
TEST_F(PanesTest, TheMailtoHandlerIsReadAndSetWithXdgMime)
{
    if (QStandardPaths::findExecutable("xdg-mime").isEmpty())
        GTEST_SKIP() << "xdg-mime is not installed (scripts/install-deps installs xdg-utils)";
    // The pane compares this version with the one in the desktop entry. The setting is global to
    // the process and is not put back.
    QCoreApplication::setApplicationVersion("2.5");
    const QString apps = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    ASSERT_TRUE(QDir().mkpath(apps));
    // A failed assertion inside this lambda or the next one ends only the lambda. The file is
    // closed, and so fully written, when f goes out of scope.
    const auto write = [&](const QString &id, const QByteArray &text) {
        QFile f(QDir(apps).filePath(id));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    // Waits for the program to end, so that the pane reads the new default and not the one before
    // it.
    const auto setDefault = [](const QString &id) {
        QProcess p;
        p.start("xdg-mime", {"default", id, "x-scheme-handler/mailto"});
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0);
    };
    // The entry must name the mailto scheme in MimeType to count as a handler for it. Its command
    // does nothing if it is ever run.
    write("other-mail.desktop", "[Desktop Entry]\nType=Application\nName=Other Mail\nExec=/usr/bin/true %u\n"
                                "MimeType=x-scheme-handler/mailto;\n");
    setDefault("other-mail.desktop");
    auto *pane = show<TBVComposePreferences>("Compose");
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->defaultEmailerName()->text(), "Other Mail");
    EXPECT_EQ(pane->makeDefautEmailerButton()->text(), "Use Tamblevor Mail");
    EXPECT_TRUE(pane->makeDefautEmailerButton()->isEnabled());

    const QString exec = QCoreApplication::applicationFilePath();
    // Our own entry, but written as version 2.4 while the program runs as 2.5. The pane must tell
    // the two apart and still offer the button.
    write(MailtoHandler::ownDesktopID(), MailtoHandler::entryText(exec, "2.4").toUtf8());
    setDefault(MailtoHandler::ownDesktopID());
    // The handler was changed behind the pane's back, so it has to be filled again to notice.
    pane->fill();
    EXPECT_EQ(pane->defaultEmailerName()->text(), "Tamblevor Mail (2.4)");
    EXPECT_EQ(pane->makeDefautEmailerButton()->text(), "Use this version (2.5)");
    EXPECT_TRUE(pane->makeDefautEmailerButton()->isEnabled());

    // Makes the other program the default again while our 2.4 entry stays on disk. The click then
    // has two things to do: rewrite the entry and change the default.
    setDefault("other-mail.desktop");
    pane->fill();
    pane->makeDefautEmailerButton()->click();
    // Asks xdg-mime itself, so the check does not rest on what the pane believes. The pane's label
    // is then read without another fill, since the click must refresh it.
    QProcess query;
    query.start("xdg-mime", {"query", "default", "x-scheme-handler/mailto"});
    ASSERT_TRUE(query.waitForFinished(120000));
    // The name is spelled out instead of taken from ownDesktopID(), so a change of that id shows
    // up here. The output ends in a newline, hence the trimming.
    EXPECT_EQ(query.readAllStandardOutput().trimmed(), "tamblevor-mail.desktop");
    EXPECT_EQ(pane->defaultEmailerName()->text(), "Tamblevor Mail (2.5)") << "our entry now carries this version";
    EXPECT_FALSE(pane->makeDefautEmailerButton()->isEnabled()) << "this version is the handler";
    QFile entry(QDir(apps).filePath(MailtoHandler::ownDesktopID()));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains("X-Tamblevor-Version=2.5\n"));
    // arg replaces only numbered markers, so %u stays in the text as the desktop entry's own field
    // code.
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=%1 %u\n").arg(exec))) << "a plain path is not quoted";
}

// Our entry written on a full disk (a small tmpfs over the applications folder, in a private mount
// namespace of a child process): the failure carries the system's reason and the older entry is kept
// whole, with nothing left beside it.
TEST(MailtoHandlerDisk, AnEntryWrittenOnAFullDiskFailsWithTheReasonAndKeepsTheOldOne)
{
    const QString apps = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    ASSERT_TRUE(QDir().mkpath(apps));
    const QString path = QDir(apps).filePath(MailtoHandler::ownDesktopID());
    // Version 0.9 differs from the 2.5 set in the test above, so an entry that had been rewritten
    // would not match these bytes.
    const QByteArray old = MailtoHandler::entryText(QCoreApplication::applicationFilePath(), QStringLiteral("0.9")).toUtf8();
    // The body runs in the child process, where a failed gtest assertion would not reach this one.
    // Each outcome is therefore returned as a number and judged below.
    const int code = tbvtest::runOnSmallDisk(apps, "64k", [&] {
        QFile entry(path);
        // The old entry must be whole on the disk before the rest is filled. Code 10 means that
        // this preparation failed, not the code under test.
        if (!entry.open(QIODevice::WriteOnly) || entry.write(old) != old.size() || !entry.flush())
            return 10;
        entry.close();
        tbvtest::fillDisk(apps);
        QString why;
        if (MailtoHandler().makeDefault(&why))
            return 11; // reported as made on a full disk
        // The reason must hold both the system's message and the path of the entry.
        if (!why.contains(QLatin1String("No space left on device")) || !why.contains(path))
            return 12;
        // Compares every byte, which also catches an entry that was cut short or emptied.
        if (!entry.open(QIODevice::ReadOnly) || entry.readAll() != old)
            return 13;
        // Hidden files are listed as well, so a temporary file with a leading dot is found. Two
        // are expected: the entry and the one that filling the disk leaves.
        if (QDir(apps).entryList(QDir::Files | QDir::Hidden).size() != 2)
            return 14;
        return 0;
    });
    // Tells a machine that cannot mount the disk from a failure of the code, so the test is
    // skipped there.
    if (code == tbvtest::kNoSmallDisk)
        GTEST_SKIP() << "no tmpfs could be mounted";
    EXPECT_EQ(code, 0) << "11: a full disk reported as done, 12: no reason given, 13: the old entry "
                          "changed, 14: a file left beside it";
}

} // namespace
