// The windows of templates and signatures as a person uses them: the token view's bubbles, the
// templates pull-down's keys, the template editor (reorder, add, remove, Save, Escape, close) and
// the add sheets, on real widgets over a real templates file and defaults.
#include "app/CompositionRoot.h"
#include "compose/AddStoreSheets.h"
#include "compose/SignatureManager.h"
#include "compose/SnippetManager.h"
#include "compose/SnippetMenu.h"
#include "compose/StoreListEditor.h"
#include "compose/StorePreferencePanes.h"
#include "compose/TemplateEditor.h"
#include "compose/TokenTextView.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QTest>

#include <gtest/gtest.h>
#include "support/EventLoop.h"
#include "support/TestPaths.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in QString's own
// namespace, the global one, and not in the unnamed namespace below. It makes failed comparisons
// show readable text.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

using namespace tbv;
using namespace tbv::compose;

namespace {

// Builds one entry of the templates file. The id is chosen by the test, and matchFont is off
// unless asked for, so that a ticked box in the editor can be traced to a particular record.
QVariantMap templateRecord(int id, const QString &name, const QByteArray &html = QByteArray(), bool matchFont = false)
{
    return {{"version", 1}, {"id", id}, {"name", name}, {"matchFont", matchFont}, {"template", html}};
}

// Each test gets its own temporary folder with a defaults file, a signature store and a started
// composition root, so the windows find their stores the way they do in the application. Start-up
// stops at the platform layer and opens no databases, since the windows need only the two stores.
class TemplateWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
        // The signature store is given a bare pointer to the defaults, so the defaults must
        // outlive it. It is handed to the root as an override, which lets a test look into the
        // very store the signature sheet writes to.
        signatures = std::make_shared<TBVSignatureManager>(defaults.get());
        app::RootOptions options;
        options.dataFolder = dir.path();
        options.lastLayer = app::Layer::Platform;
        options.openDatabases = false;
        options.overrides.signatures = signatures;
        root = std::make_unique<app::CompositionRoot>(options);
        ASSERT_TRUE(root->start()) << root->error().toStdString();
    }
    void TearDown() override
    {
        // The editor is a single shared window that would otherwise stay open into the next test.
        // It has to go while the root and its services still exist, hence before root.reset().
        if (TemplateEditor *editor = TemplateEditor::templateEditor())
            editor->close();
        QApplication::processEvents();
        // processEvents() does not deliver deferred deletions by itself. Without this call,
        // windows released with deleteLater() would outlive the root.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        root.reset();
    }
    QString path() const { return dir.filePath("templates.plist"); }
    // Call this before the first store handle is taken, because a store reads the file when it is
    // created. A failed ASSERT leaves only this helper, not the test that called it.
    void writeTemplates(const QVariantList &list)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(plist::toXml(list));
    }
    QByteArray fileBytes() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QStringList rows(QListWidget *list)
    {
        QStringList names;
        for (int i = 0; i < list->count(); ++i)
            names << list->item(i)->text();
        return names;
    }
    // The editor is closed and gone.
    static bool waitClosed()
    {
        // Closing takes effect only after some turns of the event loop, so the editor is polled,
        // for two seconds at most (100 times 20 ms). The deferred deletions are then delivered, so
        // a later showEditor() starts with a new window.
        for (int i = 0; i < 100 && TemplateEditor::templateEditor(); ++i)
            QTest::qWait(20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !TemplateEditor::templateEditor();
    }

    // Members are destroyed from last to first, so the order matters: the root goes before the
    // signature store, that before the defaults it points to, and the folder with the files last.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<TBVSignatureManager> signatures;
    std::unique_ptr<app::CompositionRoot> root;
};

TEST_F(TemplateWindows, TokensAreBubblesInsideAndTokenTextOutside)
{
    TokenTextView view;
    QMenu *menu = makeTokenMenu(&view);
    // The dictionary is taken from the Insert menu itself, so the tokens a person can choose and
    // the tokens the view has labels for are the same nineteen.
    view.setTokenDictionary(TokenTextView::buildTokenDictionaryFromMenu(menu));
    EXPECT_EQ(view.tokenDictionary().size(), 19);
    // "{{ NOT }}" has spaces inside the braces and so is no token: it stays ordinary text. That
    // leaves two bubbles, the known name and the unknown FOO.
    view.setStoredHTML("<p>Dear <b>{{SENDER_FIRST_NAME}}</b>, {{FOO}} and {{ NOT }}</p>");
    EXPECT_EQ(view.tokenCount(), 2) << "known and unknown names both become bubbles";
    EXPECT_FALSE(view.toPlainText().contains("{{SENDER_FIRST_NAME}}"));
    const QString html = view.storedHTML();
    EXPECT_TRUE(html.contains("{{SENDER_FIRST_NAME}}")) << html.toStdString();
    EXPECT_TRUE(html.contains("{{FOO}}"));
    // Storing must give back all three spellings exactly, or a template would change just by being
    // opened and saved.
    EXPECT_TRUE(html.contains("{{ NOT }}"));

    // Pasted token text shows one bubble; copying it gives the token text again.
    view.clear();
    QMimeData pasted;
    pasted.setText("Hi {{SENDER_FIRST_NAME}}!");
    view.insertPlainText(QString());
    QApplication::clipboard()->setMimeData(new QMimeData);
    QApplication::clipboard()->setText("Hi {{SENDER_FIRST_NAME}}!");
    view.paste();
    EXPECT_EQ(view.tokenCount(), 1);
    view.selectAll();
    view.copy();
    // The selection mixes plain text and a bubble. The clipboard must hold the token's text and
    // not the label shown in the bubble, so that it can be pasted into another program and back.
    EXPECT_EQ(QApplication::clipboard()->text(), "Hi {{SENDER_FIRST_NAME}}!");

    view.clear();
    // The first argument is the label a person sees, the second the name that is stored between
    // the braces.
    view.insertToken("Subject", "SUBJECT");
    EXPECT_TRUE(view.storedHTML().contains("{{SUBJECT}}"));
    // What is typed after a bubble is text of its own, shown and kept; so after a stored one.
    QTest::keyClicks(&view, QStringLiteral(" and more"));
    EXPECT_EQ(view.tokenCount(), 1);
    // Typed text normally takes on the character format in front of the cursor, here that of the
    // bubble. If it did, the words would count as part of the token and be lost on storing.
    EXPECT_TRUE(view.storedHTML().contains("{{SUBJECT}} and more")) << view.storedHTML().toStdString();
    view.setStoredHTML("<p>Dear {{SENDER_FIRST_NAME}}</p>");
    view.moveCursor(QTextCursor::End);
    QTest::keyClicks(&view, QStringLiteral(", hello"));
    EXPECT_TRUE(view.storedHTML().contains("{{SENDER_FIRST_NAME}}, hello")) << view.storedHTML().toStdString();
    EXPECT_EQ(view.tokenCount(), 1);
}

// Opens the button's menu with the mouse and clicks the item, as a person does: the menu runs
// its own loop until the click, so the item is clicked from inside it. A person clicks a menu
// already on screen: offscreen hands a shown menu the keyboard later, through the event queue,
// and a click before that leaves the keyboard with the hidden menu for good.
void chooseWithTheMouse(QPushButton *button, const QString &item)
{
    bool clicked = false;
    // This is a std::function because it starts itself again by name every 10 ms until the menu is
    // ready. With no popup yet, qobject_cast gives null and the attempt is simply repeated.
    std::function<void()> clickItem = [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        const bool settled = menu && menu->isVisible()
                             && (QGuiApplication::focusWindow() == menu->windowHandle()
                                 || QGuiApplication::platformName() != QLatin1String("offscreen"));
        if (!settled) {
            QTimer::singleShot(10, clickItem);
            return;
        }
        for (QAction *action : menu->actions())
            if (action->text() == item) {
                // actionGeometry() is in the menu's own coordinates, which is what mouseClick()
                // expects for a click sent to the menu.
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                clicked = true;
                return;
            }
        // An item that is not in the menu would leave the menu's loop running forever. Closing it
        // ends the loop with clicked still false, and the wait below then fails with the item's
        // name.
        menu->close();
    };
    // The timer has to be started before the click: the click on the button does not return until
    // the menu has closed, so nothing after it could choose an item.
    QTimer::singleShot(10, clickItem);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    ASSERT_TRUE(tbv::test::pumpUntil([&] { return clicked && !QApplication::activePopupWidget(); })) << item.toStdString();
    // The keys typed next go to the window again, not to the menu's window (offscreen, no window
    // may have the keyboard once the menu is gone: keys then go to the focus widget).
    ASSERT_TRUE(tbv::test::pumpUntil([&] {
        const QWindow *keys = QGuiApplication::focusWindow();
        return !keys || keys == button->window()->windowHandle();
    }));
}

// Text typed after a token chosen with the mouse from Insert goes on after the bubble, in the
// template editor, the Templates pane and the add-template sheet: the keyboard is the text's again.
TEST_F(TemplateWindows, TypingGoesOnAfterATokenChosenWithTheMouse)
{
    // The file is written before the pane and the editor exist, since they read the shared store.
    // One template is enough: it gives both a selected row whose text can be edited.
    writeTemplates({templateRecord(10, "Thanks")});
    QWidget owner;
    owner.show();
    TBVSnippetsPreferences pane;
    pane.willBecomeCurrent();
    pane.didBecomeCurrent();
    struct Case {
        const char *name;
        QWidget *window;
        QPushButton *insert;
        TokenTextView *text;
    };
    TemplateEditor *editor = TemplateEditor::showEditor();
    AddSnippetSheet *sheet = AddSnippetSheet::addSnippet(&owner);
    const Case cases[] = {{"template editor", editor, editor->tokensDropDownButton(), editor->snippetView()},
                          {"templates pane", &pane, pane.tokensButton(), pane.snippetView()},
                          {"add-template sheet", sheet, sheet->tokensButton(), sheet->snippetView()}};
    // The three windows are alive together but only one is shown at a time, so that the active
    // window and the focus are certain. Hiding the editor does not close it, and its edit stays in
    // the store for the check after the loop.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.window->show();
        c.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.window, tbv::test::kWindowWaitMs));
        c.text->clear();
        // A click into the text gives it the keyboard as a person would. Calling setFocus()
        // instead would skip the path being tested.
        QTest::mouseClick(c.text->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
        ASSERT_EQ(QApplication::focusWidget(), c.text);
        // With no widget given, the keys go to whichever widget has the focus. That is the point
        // of the test: text sent straight to the view would arrive even if the button had kept the
        // keyboard.
        QTest::keyClicks(nullptr, QStringLiteral("Hi "));
        chooseWithTheMouse(c.insert, QStringLiteral("Sender's First Name"));
        EXPECT_EQ(QApplication::focusWidget(), c.text) << "the keyboard is the text's again";
        // A space would open the menu again if the button kept the keyboard.
        QTest::keyClicks(nullptr, QStringLiteral(", thanks"));
        EXPECT_FALSE(QApplication::activePopupWidget());
        EXPECT_EQ(c.text->tokenCount(), 1);
        EXPECT_TRUE(c.text->storedHTML().contains("Hi {{SENDER_FIRST_NAME}}, thanks")) << c.text->storedHTML().toStdString();
        c.window->hide();
    }
    // The shared store still holds the editor's unsaved edit because the editor keeps its handle.
    // Nothing has been written to the file at this moment.
    EXPECT_TRUE(QString::fromUtf8(TBVSnippetManager::snippetManager()->snippetAtIndex(0)).contains("{{SENDER_FIRST_NAME}}, thanks"))
        << "the editor keeps the typed text in the template";
    sheet->reject();
}

TEST_F(TemplateWindows, TextViewsLoadNoPictureByPath)
{
    // The size serves as the mark of the real file: whatever the view supplies in place of the
    // picture must not measure 40 by 30.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString file = dir.filePath("picture.png");
    ASSERT_TRUE(picture.save(file));
    StoreTextView view;
    const QUrl url = QUrl::fromLocalFile(file);
    view.setHtml(QStringLiteral("<img src=\"%1\">").arg(url.toString()));
    // The view is given a size and shown so that the document is laid out, which is when it asks
    // for its images.
    view.resize(200, 100);
    view.show();
    QApplication::processEvents();
    const QImage loaded = view.document()->resource(QTextDocument::ImageResource, url).value<QImage>();
    EXPECT_NE(loaded.size(), picture.size()) << "the file was read";
    // The second half is about storing: even a picture that is not loaded must not leave its file
    // path in the stored text, because that text ends up in messages.
    view.setStoredHTML(QStringLiteral("<p>x<img src=\"%1\"></p>").arg(url.toString()));
    EXPECT_FALSE(view.toHtml().contains("picture.png")) << "the path is not kept";
}

TEST_F(TemplateWindows, PullDownKeysFollowThePosition)
{
    TBVSnippetManager store(path());
    // There are 41 templates because the keys run out at 40: ten digits in each of four groups of
    // modifiers. The second is named "One" here and the first is renamed to match it below, which
    // gives two equal names.
    for (int i = 1; i <= 41; ++i)
        store.addNewSnippet("", i == 2 ? QStringLiteral("One") : QStringLiteral("T%1").arg(i), true);
    store.setSnippetName("One", 0);
    QMenu menu;
    fillSnippetsMenu(&menu, store.snippetMenuEntries());
    const QList<QAction *> items = menu.actions();
    // The title takes place 0, so an item's index in the menu is also the template's position
    // counted from 1.
    ASSERT_EQ(items.size(), 42);
    EXPECT_EQ(items[0]->data().toInt(), kTemplatesTitleTag);
    EXPECT_EQ(items[1]->text(), "One");
    EXPECT_EQ(items[2]->text(), "One") << "equal names both show";
    // Each group of ten adds modifiers, and within a group the digit is the last digit of the
    // position. Position 21 is the first of the third group, so Ctrl+Meta+1; position 40 ends the
    // fourth group on the digit 0.
    const struct {
        int position;
        QKeySequence keys;
    } cases[] = {
        {1, QKeySequence(Qt::CTRL | Qt::Key_1)},
        {10, QKeySequence(Qt::CTRL | Qt::Key_0)},
        {11, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_1)},
        {21, QKeySequence(Qt::CTRL | Qt::META | Qt::Key_1)},
        {40, QKeySequence(Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_0)},
        {41, QKeySequence()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(items[c.position]->shortcut(), c.keys) << c.position;

    TBVSnippetManager empty(dir.filePath("none.plist"));
    // The same menu is filled again. Two items, and not 44, show that filling replaces what was
    // there.
    fillSnippetsMenu(&menu, empty.snippetMenuEntries());
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_FALSE(menu.actions()[1]->isEnabled());
}

TEST_F(TemplateWindows, EditorReordersAddsAndRemoves)
{
    writeTemplates({templateRecord(10, "Zero", "<p>zero {{SUBJECT}}</p>"), templateRecord(11, "One"),
                    templateRecord(12, "Two"), templateRecord(13, "Three", "", true)});
    TemplateEditor *editor = TemplateEditor::showEditor();
    EXPECT_EQ(TemplateEditor::showEditor(), editor) << "one editor";
    QListWidget *list = editor->snippetsTableView();
    EXPECT_EQ(rows(list), QStringList({"Zero", "One", "Two", "Three"}));
    EXPECT_EQ(editor->selectedRow(), 0);
    EXPECT_EQ(editor->snippetView()->tokenCount(), 1);

    // The target is the row in front of which the template goes, counted before the move. Taking
    // row 0 out shifts the rest up by one, so a drop at 3 ends at row 2.
    editor->acceptDrop(0, 3);
    EXPECT_EQ(rows(list), QStringList({"One", "Two", "Zero", "Three"}));
    EXPECT_EQ(editor->selectedRow(), 2) << "the moved template stays selected";
    EXPECT_TRUE(editor->snippetView()->toPlainText().startsWith("zero"));
    editor->acceptDrop(1, 1);
    EXPECT_EQ(rows(list), QStringList({"One", "Two", "Zero", "Three"})) << "onto itself: nothing";

    // The last of several: the row above is selected first; its template is shown.
    editor->selectRow(3);
    // Only "Three" has the match-font flag set, so a ticked box proves that selecting a row loads
    // that row's own settings.
    EXPECT_TRUE(editor->matchMessageFontCheckbox()->isChecked());
    editor->removeSnippet();
    EXPECT_EQ(rows(list), QStringList({"One", "Two", "Zero"}));
    EXPECT_EQ(editor->selectedRow(), 2);
    EXPECT_TRUE(editor->snippetView()->toPlainText().startsWith("zero"));
    // Removing the rest goes through the last possible state: no row selected, no text, and a view
    // that takes no typing, since there would be no template to keep it in.
    for (int i = 0; i < 3; ++i)
        editor->removeSnippet();
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(editor->selectedRow(), -1);
    EXPECT_TRUE(editor->snippetView()->toPlainText().isEmpty());
    EXPECT_TRUE(editor->snippetView()->isReadOnly());
    EXPECT_FALSE(editor->matchMessageFontCheckbox()->isChecked());

    // Adding to an empty list must undo that state: the new row is selected, the text can be
    // edited again, and match-font starts switched on.
    editor->addSnippet();
    EXPECT_EQ(rows(list), QStringList({"New Template"}));
    EXPECT_EQ(editor->selectedRow(), 0);
    EXPECT_FALSE(editor->snippetView()->isReadOnly());
    EXPECT_TRUE(editor->matchMessageFontCheckbox()->isChecked());
}

TEST_F(TemplateWindows, SaveKeepsTheEditAfterAComposeWindowLetsGoAndEscapeDiscards)
{
    writeTemplates({templateRecord(10, "Zero", "<p>zero</p>"), templateRecord(11, "One", "<p>one</p>")});
    // The store is first opened by the compose side and then shared by the editor. This handle is
    // dropped later while the editor still has unsaved edits, so the editor must be holding the
    // store itself.
    std::shared_ptr<TBVSnippetManager> compose = TBVSnippetManager::snippetManager();
    TemplateEditor *editor = TemplateEditor::showEditor();
    editor->snippetView()->moveCursor(QTextCursor::End);
    editor->snippetView()->insertToken("Subject", "SUBJECT");
    // Setting the item's text is what editing the name in the list does in the end. The row is not
    // the selected one, so the name must go to the template of the changed row.
    editor->snippetsTableView()->item(1)->setText("Renamed");
    compose.reset(); // the compose window that held the store closes
    QTest::keyClick(editor->snippetView(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitClosed()) << "Ctrl+Return saves and closes";
    // A separate store is opened on the path, so the checks read what reached the disk and not the
    // shared object in memory.
    TBVSnippetManager saved(path());
    EXPECT_EQ(saved.snippetNameAtIndex(1), "Renamed");
    EXPECT_TRUE(QString::fromUtf8(saved.snippetAtIndex(0)).contains("zero{{SUBJECT}}")) << saved.snippetAtIndex(0).constData();

    const QByteArray before = fileBytes();
    // The old pointer is dead after waitClosed(), so the editor must be fetched again. The frame
    // set here is compared after a cancel, because the window's place is kept even when the edits
    // are not.
    editor = TemplateEditor::showEditor();
    editor->resize(700, 460);
    editor->move(40, 50);
    const QRect frame = editor->geometry();
    editor->snippetView()->insertPlainText("scratch ");
    editor->addSnippet();
    QTest::keyClick(editor->snippetView(), Qt::Key_Escape);
    // The button is still down right after the key, so the closing comes a moment later. For that
    // reason the test waits before looking at the file.
    EXPECT_TRUE(editor->cancelButton()->isDown()) << "Cancel shows itself pressed";
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(fileBytes(), before) << "Escape discards";
    editor = TemplateEditor::showEditor();
    EXPECT_EQ(editor->snippetsTableView()->count(), 2) << "the file's content again";
    EXPECT_EQ(editor->geometry(), frame) << "at the last frame";

    // The title bar's close is Cancel.
    editor->snippetsTableView()->item(0)->setText("Closed");
    editor->close();
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(fileBytes(), before);
    // With the editor gone no handle is left, so this call reads the file afresh and must find
    // "Zero", not the cancelled "Closed".
    EXPECT_EQ(TBVSnippetManager::snippetManager()->snippetNameAtIndex(0), "Zero");
}

TEST_F(TemplateWindows, EditorScreenshot)
{
    writeTemplates({templateRecord(10, "Thanks", "<p>Dear {{SENDER_FIRST_NAME}},</p><p>thank you for your message about "
                                                 "<b>{{SUBJECT}}</b> of {{DATE_RECEIVED_LONG}}.</p><p>Best regards</p>"),
                    templateRecord(11, "Out of office"), templateRecord(12, "Meeting")});
    TemplateEditor *editor = TemplateEditor::showEditor();
    editor->resize(640, 400);
    QTest::qWait(50);
    const QImage shot = editor->grab().toImage();
    // QImage::save() does not create folders, so the one for the pictures has to be made first.
    QDir().mkpath(tbv::test::artifactPath());
    EXPECT_TRUE(shot.save(tbv::test::artifactPath(u"/template-editor.png")));
}

TEST_F(TemplateWindows, AddTemplateSheetSavesAndClosingItsWindowCancelsIt)
{
    QWidget window;
    window.show();
    AddSnippetSheet *sheet = AddSnippetSheet::addSnippet(&window);
    sheet->nameField()->setText("Sheet");
    sheet->snippetView()->insertPlainText("Hi ");
    sheet->snippetView()->insertToken("Subject", "SUBJECT");
    sheet->matchMessageFontCheckbox()->setChecked(true);
    sheet->accept();
    // The sheet is still read after accept(), so it may only be deleted later through the event
    // loop, never inside accept() itself.
    const int id = sheet->addedID();
    EXPECT_GT(id, 0);
    TBVSnippetManager saved(path());
    ASSERT_EQ(saved.count(), 1) << "written to the file";
    const QString stored = QString::fromUtf8(saved.snippetForID(id));
    EXPECT_TRUE(stored.contains("Hi ") && stored.contains("{{SUBJECT}}")) << stored.toStdString();
    EXPECT_TRUE(saved.snippetMatchFontForID(id));

    // QPointer turns null once the sheet is deleted, whereas a plain pointer would be left
    // dangling after the deferred deletion below.
    QPointer<AddSnippetSheet> open = AddSnippetSheet::addSnippet(&window);
    open->nameField()->setText("Never");
    {
        // The block ends the parent window's life while its sheet is open with a name typed in.
        // The destruction must count as a cancel: one of the two unfinished sheets goes this way,
        // the other by reject(), and the file still has one template.
        QWidget closing;
        closing.show();
        QPointer<AddSnippetSheet> child = AddSnippetSheet::addSnippet(&closing);
        child->nameField()->setText("Gone");
    } // the window goes, and its sheet with it
    open->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TBVSnippetManager(path()).count(), 1);
}

TEST_F(TemplateWindows, AddSignatureSheet)
{
    QWidget window;
    window.show();
    AddSignatureSheet *sheet = AddSignatureSheet::addSignature(&window);
    // The font is set in the text and match-font is ticked, so the stored signature must have lost
    // "Courier". The name field is left alone, which is why the name falls back to "New
    // Signature".
    sheet->signatureView()->setHtml("<p style=\"font-family: Courier\">Ann</p>");
    sheet->matchMessageFontCheckbox()->setChecked(true);
    sheet->accept();
    const int id = sheet->addedID();
    ASSERT_GT(id, 0);
    EXPECT_EQ(signatures->signatureNameForID(id), "New Signature");
    EXPECT_TRUE(signatures->signatureMatchFontForID(id));
    EXPECT_FALSE(QString::fromUtf8(signatures->signatureForID(id)).contains("Courier")) << "in the message font";

    AddSignatureSheet *empty = AddSignatureSheet::addSignature(&window);
    // Accepting an untouched sheet is allowed and closes it, but an id of 0 tells the caller that
    // there is nothing to select.
    empty->accept();
    EXPECT_EQ(empty->addedID(), 0) << "no name, no text: nothing added";
    EXPECT_EQ(signatures->count(), 1);
}

} // namespace
