// The Signatures and Templates panes over their real stores (a private defaults file, templates.plist
// in a private data folder): adding, removing, reordering by drag, and the template file written when
// the pane is left.
#include "support/StoreFixture.h"

#include "compose/RowReorderList.h"
#include "compose/SignatureManager.h"
#include "compose/SnippetManager.h"
#include "compose/StoreListEditor.h"
#include "compose/StorePreferencePanes.h"
#include "compose/TokenTextView.h"
#include "platform/UserDefaults.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include "support/EventLoop.h"

using namespace tbv;
using namespace tbv::compose;

namespace {

class StorePanesTest : public ::testing::Test {
protected:
    // Declared before defaults, so the folder is removed only after the object that uses a file in
    // it is gone.
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;

    void SetUp() override
    {
        useDataFolder(dir.path());
        // A file of its own, so the signature tests leave the shared standard defaults alone.
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.plist"));
    }
    // Reads the names from the list on screen and not from the store, so the tests see what a user
    // would see.
    static QStringList names(const StoreListEditor *editor)
    {
        QStringList out;
        for (int i = 0; i < editor->tableView()->count(); ++i)
            out << editor->tableView()->item(i)->text();
        return out;
    }
};

TEST_F(StorePanesTest, TemplatesAreHeldWhileShownReorderedByDragAndWrittenWhenLeft)
{
    {
        // The pointer is limited to this block, so the test gives up its hold on the store before
        // the pane asks for one. What the pane shows must then come from the saved file.
        std::shared_ptr<TBVSnippetManager> store = TBVSnippetManager::snippetManager();
        store->setSnippets({});
        for (const char *name : {"A", "B", "C"})
            store->addNewSnippetWithString(QStringLiteral("text of %1").arg(name), QString::fromLatin1(name));
        ASSERT_TRUE(store->saveToDisk());
    }
    TBVSnippetsPreferences pane;
    // The store is there once this call has run, and the list is checked only after
    // didBecomeCurrent. The two must be called in this order.
    pane.willBecomeCurrent();
    ASSERT_TRUE(pane.store());
    pane.didBecomeCurrent();
    EXPECT_EQ(names(pane.editor()), QStringList({"A", "B", "C"}));
    EXPECT_EQ(pane.editor()->selectedRow(), 0);

    pane.editor()->acceptDrop(0, 0);
    EXPECT_EQ(names(pane.editor()), QStringList({"A", "B", "C"})) << "onto its own place: nothing";
    // The second number is a gap between rows, counted while the dragged row is still in place. A
    // goes from row 0 to gap 3, behind C, and lands in row 2 once its old place closes up.
    pane.editor()->acceptDrop(0, 3);
    EXPECT_EQ(names(pane.editor()), QStringList({"B", "C", "A"}));
    EXPECT_EQ(pane.editor()->selectedRow(), 2) << "the moved template stays selected";

    // A drop that did not start in the list itself is refused.
    QMimeData data;
    // The type is the one Qt's item views use for their own drags, so the type alone must not be
    // enough to let the drop in.
    data.setData("application/x-qabstractitemmodeldatalist", QByteArray());
    // An event built by hand has no source widget, which makes it foreign to the list.
    QDropEvent foreign(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Item views receive their drops on the viewport, not on the outer widget.
    QCoreApplication::sendEvent(pane.editor()->tableView()->viewport(), &foreign);
    // Gives a move put off to the event loop the chance to happen before the order is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(names(pane.editor()), QStringList({"B", "C", "A"}));

    pane.editor()->addButton()->click();
    EXPECT_EQ(pane.editor()->tableView()->count(), 4);
    EXPECT_TRUE(pane.editor()->matchMessageFontCheckbox()->isChecked()) << "a new template matches the message font";
    EXPECT_TRUE(pane.store()->snippetMatchFontAtIndex(3));
    // Row 3 is the template just added. Its removal leaves rows 0 to 2, so the selection has to
    // move up to 2.
    pane.editor()->selectRow(3);
    pane.editor()->removeButton()->click();
    EXPECT_EQ(pane.editor()->selectedRow(), 2) << "the last removed: the one above is selected";

    // Taken now, because the pane has no store left to ask after the next line.
    const QString path = pane.store()->path();
    pane.didStopBeingCurrent();
    EXPECT_FALSE(pane.store()) << "the store is let go";
    // A second manager reads the file afresh, so the check covers what was written and not what
    // was in memory. The template added and removed above must be absent.
    TBVSnippetManager reread(path);
    QStringList stored;
    for (int i = 0; i < reread.count(); ++i)
        stored << reread.snippetNameAtIndex(i);
    EXPECT_EQ(stored, QStringList({"B", "C", "A"})) << "written when the pane was left";
}

TEST_F(StorePanesTest, SignaturesAddWithoutTheMessageFontAndReorderInTheDefaults)
{
    // The store gets a plain pointer to the fixture's defaults, which outlive both it and the
    // pane.
    auto store = std::make_shared<TBVSignatureManager>(defaults.get());
    for (const char *name : {"One", "Two", "Three"})
        store->addNewSignatureWithString(QStringLiteral("-- %1").arg(name), QString::fromLatin1(name));
    TBVSignaturesPreferences pane(nullptr, store);
    EXPECT_EQ(pane.preferredWidth(), 800);
    pane.didBecomeCurrent();
    pane.editor()->addButton()->click();
    EXPECT_EQ(pane.editor()->tableView()->count(), 4);
    EXPECT_FALSE(pane.editor()->matchMessageFontCheckbox()->isChecked());
    EXPECT_FALSE(store->signatureMatchFontAtIndex(3));

    // Four rows are listed now. Gap 3 lies between Three and the new signature, so One ends up in
    // row 2 and the new one stays last.
    pane.editor()->acceptDrop(0, 3);
    EXPECT_EQ(names(pane.editor()).mid(0, 3), QStringList({"Two", "Three", "One"}));
    // Reads the file again, so the order below is the stored one. Unlike the templates, signatures
    // are written without leaving the pane.
    defaults->reload();
    const QVariantList stored = defaults->array("signatures");
    ASSERT_EQ(stored.size(), 4);
    EXPECT_EQ(stored.at(2).toMap().value("name").toString(), "One") << "the signature store writes its order";

    // After the move row 1 is Three, and the tick must reach the store under that same index.
    pane.editor()->selectRow(1);
    pane.editor()->matchMessageFontCheckbox()->click();
    EXPECT_TRUE(store->signatureMatchFontAtIndex(1));
}

// A click on a signature shows its own text, and typing then changes that one alone; the arrow
// keys do the same.
TEST_F(StorePanesTest, AClickedSignatureShowsAndTakesItsOwnText)
{
    auto store = std::make_shared<TBVSignatureManager>(defaults.get());
    for (const char *name : {"One", "Two", "Three"})
        store->addNewSignatureWithString(QStringLiteral("text of %1").arg(name), QString::fromLatin1(name));
    TBVSignaturesPreferences pane(nullptr, store);
    pane.didBecomeCurrent();
    // A real, exposed window is needed: the clicks go to positions on screen, which exist only
    // after the list has been laid out.
    QWidget *window = pane.editor()->window();
    window->resize(800, 400);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, tbv::test::kWindowWaitMs));
    QListWidget *list = pane.editor()->tableView();
    const auto textShown = [&] { return pane.editor()->textView()->toPlainText(); };
    // The item's rectangle is in viewport coordinates, so the click is sent to the viewport.
    const auto click = [&](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    };
    click(0);
    EXPECT_EQ(textShown(), QStringLiteral("text of One"));
    click(2);
    EXPECT_EQ(textShown(), QStringLiteral("text of Three"));
    // Moves from the clicked row 2 to row 1, so this also relies on the click having set the
    // current row.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(textShown(), QStringLiteral("text of Two"));
    click(0);
    EXPECT_EQ(textShown(), QStringLiteral("text of One"));
    QTextEdit *text = pane.editor()->textView();
    text->setFocus();
    // Puts the cursor behind the existing text, so the typed words are appended to it.
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, QStringLiteral(" typed"));
    EXPECT_EQ(store->signatureNameAtIndex(0), QStringLiteral("One"));
    // Looks for the text inside the stored bytes, which may hold more than the plain words.
    EXPECT_TRUE(QString::fromUtf8(store->signatureAtIndex(0)).contains(QStringLiteral("text of One typed")));
    // Both rows were shown earlier in the test, so an editor still tied to one of them would have
    // passed the typing on.
    for (int row : {1, 2})
        EXPECT_FALSE(QString::fromUtf8(store->signatureAtIndex(row)).contains(QStringLiteral("typed"))) << row;
    window->hide();
}

} // namespace
