// The contacts' completion popup: its entries, its fade-in, its table and keys, and layouts that
// name its classes.
#include "compose/ComposeTestSupport.h"

#include "compose/AutoCompletionView.h"
#include "compose/ComposeWidgetClasses.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "core/Log.h"
#include "platform/LayoutLoader.h"
#include "platform/WidgetFactory.h"

#include <QBuffer>
#include <QDir>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>
#include "support/TestPaths.h"
#include "support/EventLoop.h"

using namespace tbv;
using namespace tbv::compose;
using tbvtest::ContactsFixture;
using tbvtest::str;
using tbvtest::ManualTimers;

namespace {

// Tests the completion popup from its data up to its pixels: contacts become entries, a controller
// serves them as table rows, and the view paints them while fading in. SetUp stages the contacts,
// and most popup tests place a view in a shown host window through one helper. That helper gives
// the view hand-fired timers, so the fade advances by explicit repaints and not by the clock. The
// last test instead builds the widgets from a layout file, which needs their classes registered
// first.
QByteArray redPicture()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

class AutoCompletionViewTest : public ::testing::Test {
protected:
    ContactsFixture contacts;
    ManualTimers timers;

    void SetUp() override
    {
        // The blank address between two real ones must yield no entry, and neither must the person
        // without addresses or the group. Only Ann has a photo, which lets the tests tell her
        // picture from the default one.
        contacts.person(str("Ann"), str("Lee"), {str("ann@x.org"), str(""), str("ann2@x.org")}, redPicture());
        contacts.person(str("Nobody"), str("Here"), {});
        contacts.person(str("Solo"), QString(), {str("solo@x.org")});
        contacts.group(str("Club"), {});
    }

    // A popup in a window, as a layout would place it.
    std::unique_ptr<QWidget> hosted(AutoCompletionView **view)
    {
        // The view is a child of the host, so the caller must keep the returned host for as long
        // as it uses the view pointer.
        auto host = std::make_unique<QWidget>();
        host->resize(360, 240);
        *view = new AutoCompletionView(QRect(0, 0, 360, 240), host.get(), 0, contacts.store);
        (*view)->setTimerScheduler(&timers);
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get(), tbv::test::kWindowWaitMs));
        return host;
    }
};

TEST_F(AutoCompletionViewTest, ListsEveryAddressOfEveryPersonInTheirOrder)
{
    const QList<QVariantMap> entries = AutoCompletionController::entriesFromContacts(*contacts.store);
    QStringList texts;
    for (const QVariantMap &entry : entries)
        texts << entry.value(str("text")).toString();
    // Solo has no last name, yet the space before it stays, which gives two spaces ahead of the
    // bracket.
    EXPECT_EQ(texts, (QStringList{str("Ann Lee <ann@x.org>"), str("Ann Lee <ann2@x.org>"), str("Solo  <solo@x.org>")}));
    EXPECT_EQ(entries[0].value(str("image")).value<QImage>().pixelColor(4, 4), QColor(Qt::red));
    EXPECT_EQ(entries[2].value(str("image")).value<QImage>(), AutoCompletionController::defaultPersonImage());
    EXPECT_EQ(entries[2].value(str("firstName")).toString(), str("Solo"));
    EXPECT_EQ(entries[2].value(str("address")).toString(), str("solo@x.org"));

    AutoCompletionController controller;
    controller.setAbEntries(entries);
    EXPECT_EQ(controller.rowCount(), 3);
    EXPECT_EQ(controller.columnCount(), 2);
    EXPECT_EQ(controller.index(1, AutoCompletionController::kTextColumn).data().toString(), str("Ann Lee <ann2@x.org>"));

    // The offset moves the left and top edges out and widens both sides, but the height stays:
    // with 10, x and y go from 100 to 90 and the width from 200 to 220.
    EXPECT_EQ(frameWithOffset(QRect(100, 100, 200, 150), 10), QRect(90, 90, 220, 150));
    EXPECT_EQ(frameWithOffset(QRect(100, 100, 200, 150), 0), QRect(100, 100, 200, 150));
    AutoCompletionControlView control(QRect(100, 100, 200, 150), nullptr, 4);
    EXPECT_EQ(control.geometry(), QRect(96, 96, 208, 150));
    EXPECT_FALSE(control.m_textView || control.m_autoCompletionView);
}

TEST_F(AutoCompletionViewTest, FadesInToThirtyPercentThenStopsItsTimer)
{
    // A view that was never shown has not painted, so its alpha is still 0.
    AutoCompletionView unshown(QRect(0, 0, 100, 100), nullptr, 0, contacts.store);
    EXPECT_EQ(unshown.currentAlpha(), 0);
    AutoCompletionView *view = nullptr;
    auto host = hosted(&view);
    // Each paint adds 3 %, the timer repainting until 30 % is reached.
    QList<int> percents{qRound(view->currentAlpha() * 100)};
    // Showing the host may already have painted the view, so the count starts from its present
    // alpha. Ten steps of 3 % cover the whole fade; the limit of 20 ends the loop if the alpha
    // stops growing.
    while (percents.last() < 30 && percents.size() < 20) {
        EXPECT_TRUE(timers.isPending(AutoCompletionView::kFadeInterval)) << percents.last();
        view->repaint();
        percents << qRound(view->currentAlpha() * 100);
        EXPECT_EQ(percents.last() - percents[percents.size() - 2], 3);
    }
    // Paints beyond the limit must not raise the alpha further or start the timer again.
    view->repaint();
    view->repaint();
    EXPECT_EQ(qRound(view->currentAlpha() * 100), 30) << "no further once there";
    EXPECT_FALSE(view->isFading());
    EXPECT_FALSE(timers.isPending(AutoCompletionView::kFadeInterval));
}

TEST_F(AutoCompletionViewTest, TheTableShowsPicturesAndLargerTextOnSelectedRowsAndKeepsARowSelected)
{
    AutoCompletionView *view = nullptr;
    auto host = hosted(&view);
    AutoCompletionTableView *table = view->tableView();
    ASSERT_EQ(view->scrollView()->widget(), table) << "in a window the scroll view holds the table";
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(table->rowHeight(0), AutoCompletionTableViewDelegate::kRowHeight + AutoCompletionTableViewDelegate::kIntercellHeight);
    // Three rows: two addresses for Ann and one for Solo.
    EXPECT_EQ(table->height(), 3 * table->rowHeight(0)) << "as tall as its rows";
    EXPECT_FALSE(table->horizontalHeader()->isVisible());
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);

    Log::resetForTesting();
    Log::setLogOn(true);
    QStringList logged;
    // The sink writes into a local list, so it is removed before the test ends. The reset after it
    // keeps the enabled log from reaching other tests.
    Log::setSinkForTesting([&](const QString &line) { logged << line; });
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Down);
    Log::setSinkForTesting({});
    Log::resetForTesting();
    EXPECT_EQ(table->currentIndex().row(), 1);
    EXPECT_TRUE(logged.join(u'\n').contains(str("AutoCompletionTableView keyDown")));
    // Shift extends the selection from row 1 to row 2, giving two selected rows.
    QTest::keyClick(table, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 2) << "several rows may be selected";
    // Clearing would leave nothing selected, so the table must select a row again by itself.
    table->clearSelection();
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1) << "never none";

    // Row 0 (Ann, red picture) selected, row 2 (Solo) not: only the selected row shows its picture.
    table->selectRow(0);
    const QImage shot = table->grab().toImage();
    const int imageX = table->columnViewportPosition(0) + table->columnWidth(0) / 2;
    // Samples the middle of column 0 in the given row. Red above 200 means that the red picture
    // was painted there; below 100 means that it was not.
    auto centre = [&](int row) { return shot.pixelColor(imageX, table->rowViewportPosition(row) + table->rowHeight(row) / 2); };
    EXPECT_GT(centre(0).red(), 200);
    EXPECT_LT(centre(2).red(), 100);

    const QFont normal = AutoCompletionTableViewDelegate::textFont(false, table->font());
    const QFont large = AutoCompletionTableViewDelegate::textFont(true, table->font());
    // Qt reports a pixel size of -1 for a font set in points, so the growth is measured in
    // whichever unit the font uses.
    EXPECT_EQ((large.pixelSize() > 0 ? large.pixelSize() - normal.pixelSize() : large.pointSizeF() - normal.pointSizeF()),
              AutoCompletionTableViewDelegate::kSelectedFontGrowth);

    QDir().mkpath(tbv::test::artifactPath());
    // Twelve paints at 3 % each pass the 30 % limit even from 0, so the saved pictures show the
    // finished fade.
    for (int i = 0; i < 12; ++i)
        view->repaint(); // faded in
    for (qreal scale : {1.0, 2.0}) {
        QImage image((QSizeF(host->size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, the host paints in its own coordinates: at scale 2 its 360 by 240
        // area fills 720 by 480 pixels.
        image.setDevicePixelRatio(scale);
        image.fill(QColor(90, 120, 160));
        host->render(&image);
        EXPECT_TRUE(image.save(tbv::test::artifactPath(u"/auto-completion-view@%1x.png").arg(int(scale))));
    }
}

TEST_F(AutoCompletionViewTest, WindowLayoutsCreateTheClassesTheyName)
{
    // The layout names these classes as plain text, so they must be registered before it is
    // loaded.
    registerComposeWidgetClasses();
    QTemporaryDir dir;
    const QString path = dir.filePath(str("Recipients.ui"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<ui version="4.0"><class>Recipients</class>
<widget class="QWidget" name="Recipients">
 <property name="geometry"><rect><x>0</x><y>0</y><width>400</width><height>300</height></rect></property>
 <widget class="TBVVerticallyExpandingTokenField" name="m_tokenField">
  <property name="geometry"><rect><x>10</x><y>10</y><width>300</width><height>16</height></rect></property>
 </widget>
 <widget class="AutoCompletionView" name="m_completion">
  <property name="geometry"><rect><x>10</x><y>40</y><width>300</width><height>200</height></rect></property>
 </widget>
 <widget class="AutoCompletionControlView" name="m_control"/>
</widget></ui>)");
    // Closing flushes the buffered text, so the loader finds the whole layout on disk.
    file.close();
    QString error;
    std::unique_ptr<QWidget> window(LayoutLoader::loadLayout(path, nullptr, &error));
    ASSERT_TRUE(window) << error.toStdString();
    EXPECT_TRUE(window->findChild<TBVVerticallyExpandingTokenField *>(str("m_tokenField")));
    auto *popup = window->findChild<AutoCompletionView *>(str("m_completion"));
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->geometry(), QRect(10, 40, 300, 200));
    EXPECT_TRUE(window->findChild<AutoCompletionControlView *>(str("m_control")));
    // The registration outlives this test's widgets, so it is undone here, and the check below
    // confirms that the class is gone.
    unregisterComposeWidgetClasses();
    EXPECT_FALSE(WidgetFactory::hasClass(str("TBVVerticallyExpandingTokenField")));
}

} // namespace
