// The message views' own rules, without a page: header text of address values and the outlined
// addresses, a late Reply-To that redisplays once, the size factor; the side panel's room; the find
// overlay's steps; viewer frames (cascade, back on screen); zoom steps; the calendar event file.
#include "support/ConfigPanelRuns.h"
#include "support/StoreFixture.h"

#include "views/message/FindHighlightView.h"
#include "views/message/MessageHeadersView.h"
#include "views/message/MessagePaneConfigView.h"
#include "views/message/MessageScrollView.h"
#include "views/message/MessageView.h"
#include "views/message/MessageViewerManager.h"

#include "core/SessionCommands.h"
#include "core/TBVPrefs.h"
#include "database/SQLMailbox.h"
#include "models/Controllers.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/PolishedWindow.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QTextDocument>
#include <gtest/gtest.h>
#include "support/EventLoop.h"

using namespace tbv;
using namespace tbv::views;

// Exercises the message views by calling them directly and comparing the text, geometry and stored
// settings that result. The header cases build a message row in a test store, show it in a headers
// view, and pass late headers to the message by hand, so a redisplay happens at a known moment.
// Animations are driven by calling the step methods or by stepped timers, which makes step counts
// exact. Preferences and user defaults are shared beyond a single view, so tests that change the
// header style set it back to modern at their end.
TEST(HeaderText, AddressValues)
{
    // An address value is a map with the display name under COMMENT and the address under ADDRESS.
    // Either may be absent, and the three maps here cover both, address alone and name alone.
    const QVariantMap ann{{"COMMENT", "Ann"}, {"ADDRESS", "ann@x.org"}};
    const QVariantMap bare{{"ADDRESS", "b@x.org"}};
    const QVariantMap nameOnly{{"COMMENT", "Nobody"}};
    // A single value, a map and a list take different paths. A list that starts with a number
    // gives empty text even though a valid address follows, whereas an empty map inside a list is
    // skipped without leaving a stray separator.
    const struct {
        QVariant value;
        QString text;
    } cases[] = {
        {QString("plain <p@x.org>"), "plain <p@x.org>"},
        {ann, "Ann <ann@x.org>"},
        {bare, "<b@x.org>"},
        {QVariantList{}, ""},
        {QVariantList{"a@x.org", "b@x.org"}, "a@x.org, b@x.org"},
        {QVariantList{42, "b@x.org"}, ""},
        {QVariantList{ann, bare, nameOnly}, "Ann <ann@x.org>, <b@x.org>, Nobody"},
        {QVariantList{QVariantMap{}, ann}, "Ann <ann@x.org>"},
        {42, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MessageHeadersView::convertAddressHeaderToString(c.value), c.text) << c.value.toString().toStdString();
}

// Each range is a start and an end position, with the end one past the closing bracket. The
// brackets themselves belong to the range, while the name in front does not.
TEST(HeaderText, OutlinedAddresses)
{
    using Ranges = QList<QPair<int, int>>;
    // In the first address the opening bracket is at 4 and the closing one at 14, giving 4 to 15.
    // The comma and space take 15 and 16, so the second range starts at 17.
    EXPECT_EQ(MessageHeadersView::outlineEmailAddresses("Ann <ann@x.org>, <b@x.org>"), (Ranges{{4, 15}, {17, 26}}));
    // The parenthesis that closes the reply note is at 24, directly after the address bracket at
    // 23, and has to stay outside the range.
    EXPECT_EQ(MessageHeadersView::outlineEmailAddresses(" (reply to Ann <a@x.org>)"), (Ranges{{15, 24}}));
    EXPECT_EQ(MessageHeadersView::outlineEmailAddresses("no address, nor here"), Ranges{});
    EXPECT_EQ(MessageHeadersView::outlineEmailAddresses("odd >"), Ranges{}) << "no opening bracket: nothing outlined";
}

class HeadersViewTest : public StoreTest {
protected:
    // Each call makes a mailbox and a row of its own, so two messages in one test are distinct.
    // The default subject contains markup so that a view treating values as HTML would be noticed.
    TBVMessagePtr message(const QString &subject = "Figures <b>bold</b>", const QString &from = "Alice <alice@example.org>")
    {
        const auto mailbox = newMailbox(-1);
        const auto row = newMessage(mailbox->uid(), from, subject, 0, "Bob <bob@example.org>");
        return std::make_shared<TBVMessage>(row);
    }
    void TearDown() override
    {
        // The account records the messages looked up go before the process's statics do.
        releaseSharedControllers();
        StoreTest::TearDown();
    }
    // Hands the headers to the message as a finished session command would, under kKeyHeaders. The
    // call is direct, so a view showing the message has already reacted when it returns and no
    // event loop is needed. The callers write header names in capitals.
    static void headersArrive(const TBVMessagePtr &m, const QVariantMap &headers)
    {
        SessionCommandResult result;
        result.response.insert(kKeyHeaders, headers);
        m->headersReady(result);
    }
};

TEST_F(HeadersViewTest, LateReplyToRedisplaysOnceAndValuesStayText)
{
    // Stored before the view is made, because a headers view takes its open or closed state from
    // this default. Closed, it would leave out the recipient line that is checked below.
    UserDefaults::standard().setObject("MessagePaneExpandHeaders", true);
    MessageHeadersView view;
    view.resize(600, 10);
    const TBVMessagePtr m = message();
    int announced = 0;
    QObject::connect(&view, &MessageHeadersView::expandHeaders, [&] { ++announced; });
    view.displayHeaders(m);
    const QString first = view.toPlainText();
    EXPECT_TRUE(first.contains("Figures <b>bold</b>")) << "markup in a subject shows literally: " << first.toStdString();
    EXPECT_FALSE(first.contains("reply to"));
    EXPECT_TRUE(first.contains("bob@example.org"));
    EXPECT_GT(view.height(), 0);

    // The message is already on show without a reply address. The arriving value makes the view
    // lay itself out once more and announce its height again, so both counters go from 0 to 1.
    headersArrive(m, {{"REPLY-TO", QVariantMap{{"COMMENT", "Desk"}, {"ADDRESS", "desk@example.org"}}}});
    EXPECT_EQ(view.redisplaysFromCallback(), 1);
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(view.toPlainText().contains("(reply to Desk <desk@example.org>)")) << view.toPlainText().toStdString();
    // Runs the callback a second time for the same message. The counter must stay at 1, or
    // repeated header arrivals would keep rebuilding the text.
    view.reloadHeadersCallback();
    EXPECT_EQ(view.redisplaysFromCallback(), 1) << "once per message";
}

// The date the message was written, in both styles, whenever it arrived; the arrival only stands in
// for a message without a date.
TEST_F(HeadersViewTest, TheShownDateIsTheSentDate)
{
    MessageHeadersView view;
    view.resize(700, 10);
    const TBVMessagePtr m = message(); // written 14 November 2023, received now
    // The moment is in the middle of November, so the local year is 2023 in whatever time zone the
    // test runs. Comparing the year alone also keeps the check independent of the date format of
    // either style.
    const QDateTime sent = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC).toLocalTime();
    for (const bool modern : {true, false}) {
        SCOPED_TRACE(modern ? "modern" : "antique");
        // The same view and message serve both passes, so the second one also covers a change of
        // style on a view that already has content.
        TBVPrefs::setObject(modern, "ShowHeadersInModernStyle");
        view.displayHeaders(m);
        const QString text = view.toPlainText();
        EXPECT_TRUE(text.contains(QString::number(sent.date().year()))) << text.toStdString();
        EXPECT_FALSE(text.contains(QString::number(QDate::currentDate().year()))) << text.toStdString();
        EXPECT_FALSE(text.contains("Today")) << text.toStdString();
    }
    TBVPrefs::setObject(true, "ShowHeadersInModernStyle");
}

// A redisplay is worth its cost only if something visible changes. An empty Reply-To adds no text,
// and X-OTHER is not a header the view shows, so the counter stays at 0.
TEST_F(HeadersViewTest, HeadersWithoutShownValuesDoNotRedisplay)
{
    MessageHeadersView view;
    view.resize(600, 10);
    const TBVMessagePtr m = message();
    view.displayHeaders(m);
    headersArrive(m, {{"REPLY-TO", QString()}, {"X-OTHER", "x"}});
    EXPECT_EQ(view.redisplaysFromCallback(), 0);
}

// "Headers shown: Custom" adds the user's own headers in either style; "Default" takes them away
// again in the panes open at the time.
TEST_F(HeadersViewTest, TheViewingPanesCustomHeadersShowInBothStyles)
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setObject("MessagePaneExpandHeaders", true);
    // The list holds the awkward entries on purpose: From is on show anyway, the blank name must
    // be ignored, and x-mailer repeats X-Mailer in another case. Together they may add just one
    // line, which the count of 1 below verifies.
    defaults.setObject("PreferredHeaders", QVariantList{QVariantMap{{"headerName", "From"}}, QVariantMap{{"headerName", "X-Mailer"}},
                                                        QVariantMap{{"headerName", " "}}, QVariantMap{{"headerName", "x-mailer"}}});
    // The level is stored as a string. Here "2" brings in the custom headers and "1" goes back to
    // the default set.
    defaults.setObject("HeaderDetailLevel", "2");
    MessageHeadersView view;
    view.resize(700, 10);
    for (const bool modern : {true, false}) {
        SCOPED_TRACE(modern ? "modern" : "antique");
        TBVPrefs::setObject(modern, "ShowHeadersInModernStyle");
        // A new message for each style, so that in both passes the custom header comes in after
        // the first display instead of being known from the pass before.
        const TBVMessagePtr m = message();
        view.displayHeaders(m);
        headersArrive(m, {{"X-MAILER", "Quill 3.1"}});
        const QString text = view.toPlainText();
        EXPECT_EQ(text.count("Quill 3.1"), 1) << text.toStdString();
        EXPECT_TRUE(text.contains("X-Mailer")) << text.toStdString();
        EXPECT_EQ(text.count("alice@example.org"), 1) << "a header every style shows is not repeated";

        defaults.setObject("HeaderDetailLevel", "1");
        // The new level is stored before the notification goes out, so that a view reading the
        // level in response finds the new one. The message is not displayed again by the test,
        // which means the text below changes through the notification.
        NotificationCenter::defaultCenter().post("tbvPrefsViewingHeaderDetailLevelChanged", nullptr);
        EXPECT_FALSE(view.toPlainText().contains("Quill 3.1")) << view.toPlainText().toStdString();
        // Back to the custom level, otherwise the second style would start without the header it
        // is meant to show.
        defaults.setObject("HeaderDetailLevel", "2");
    }
    TBVPrefs::setObject(true, "ShowHeadersInModernStyle");
    defaults.remove("HeaderDetailLevel");
    defaults.remove("PreferredHeaders");
}

TEST_F(HeadersViewTest, SizeFactorDoublesFontsAndResetsForTheNextMessage)
{
    MessageHeadersView view;
    view.resize(600, 10);
    const TBVMessagePtr m = message();
    // Reads the point size from the first piece of text in the first paragraph. The document is
    // walked anew on each call, so no fragment is held across a redisplay that may replace it.
    auto subjectSize = [&] { return view.document()->firstBlock().begin().fragment().charFormat().font().pointSizeF(); };
    view.displayHeaders(m);
    const qreal normal = subjectSize();
    EXPECT_DOUBLE_EQ(normal, 16.0);
    view.setTextSizeMultiplier(2.0);
    EXPECT_DOUBLE_EQ(subjectSize(), 32.0);
    // The factor belongs to the message on show, not to the view: after 16 doubled to 32, another
    // message starts at 16 again.
    view.displayHeaders(message("another"));
    EXPECT_DOUBLE_EQ(subjectSize(), 16.0);

    // The antique style takes its base size from the MessageFontSize preference, not from the
    // modern subject's 16 points. The factor was reset by the previous message, so it has to be
    // set to 2 again.
    TBVPrefs::setObject(false, "ShowHeadersInModernStyle");
    view.setTextSizeMultiplier(2.0);
    EXPECT_DOUBLE_EQ(view.document()->firstBlock().begin().fragment().charFormat().font().pointSizeF(),
                     2 * TBVPrefs::floatForKey("MessageFontSize"));
    EXPECT_TRUE(view.toPlainText().contains("Subject:"));
    TBVPrefs::setObject(true, "ShowHeadersInModernStyle");
}

TEST_F(HeadersViewTest, SearchStringIsHighlightedWhateverItsCase)
{
    MessageHeadersView view;
    view.resize(600, 10);
    view.displayHeaders(message("Quarterly FIGURES"));
    view.setSearchString("figures");
    // A document search ignores case unless told otherwise, and the returned cursor selects the
    // match with its position at the end. The format read from it is therefore that of the last
    // highlighted letter.
    QTextCursor c = view.document()->find("FIGURES");
    ASSERT_FALSE(c.isNull());
    EXPECT_EQ(c.charFormat().background().color(), QColor(240, 220, 8));
}

// Lines that keep to one line cut their text: the top line in its middle (the subject's start and
// the date stay), the sender lines and the antique extra headers at their end.
TEST_F(HeadersViewTest, LongLinesAreCutInTheirMiddleOrAtTheirEnd)
{
    // The long run of one letter forces a cut, while the readable words at both ends show which
    // part of the line survived.
    const QString longSubject = QStringLiteral("Start of the subject ") + QString(60, u'x') + QStringLiteral(" end of it");
    const QString longName = QStringLiteral("Sender ") + QString(60, u'y') + QStringLiteral(" Lastname");
    // None means the paragraph keeps its full text, either because it fits or because it may wrap.
    // Middle and Tail say where the ellipsis must stand.
    enum Mode { None, Middle, Tail };
    const struct {
        const char *name;
        bool modern;
        QString subject, from, replyTo;
        QString lineStart; // the paragraph of interest starts with this
        Mode mode;
    } cases[] = {
        {"short modern lines stay whole", true, "Short", "Alice <alice@example.org>", "", " \tShort", None},
        {"modern subject cut in the middle", true, longSubject, "Alice <alice@example.org>", "", " \tStart", Middle},
        {"modern sender cut at the end", true, "Short", longName + " <s@x.org>", "", " \tSender", Tail},
        {"antique from cut at the end", false, "Short", longName + " <s@x.org>", "", " \tFrom:", Tail},
        {"antique extra header cut at the end", false, "Short", "Alice <alice@example.org>", "Desk " + QString(80, u'z'),
         " \tReply-To:", Tail},
        {"antique subject wraps instead", false, longSubject, "Alice <alice@example.org>", "", " \tSubject:", None},
    };
    UserDefaults::standard().setObject("MessagePaneExpandHeaders", true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TBVPrefs::setObject(c.modern, "ShowHeadersInModernStyle");
        const TBVMessagePtr m = message(c.subject, c.from);
        // The headers come in before the message is displayed, so the first layout already
        // includes them. An empty Reply-To adds no line, which lets the other cases share this
        // step.
        headersArrive(m, {{"REPLY-TO", c.replyTo}});
        // Finds the first paragraph with the wanted start, or an invalid block, whose text is
        // empty, when there is none. The block refers to the view's document, so the view must
        // outlive it.
        auto paragraph = [&](MessageHeadersView &view) {
            QTextBlock block = view.document()->begin();
            while (block.isValid() && !block.text().startsWith(c.lineStart))
                block = block.next();
            return block;
        };
        // At 4000 points nothing needs cutting, so this view supplies the full line to compare
        // with. The check for an ellipsis makes sure the reference itself is whole.
        MessageHeadersView wide;
        wide.resize(4000, 10);
        wide.displayHeaders(m);
        const QString whole = paragraph(wide).text();
        ASSERT_FALSE(whole.isEmpty()) << wide.toPlainText().toStdString();
        ASSERT_FALSE(whole.contains(QChar(0x2026)));

        MessageHeadersView view;
        // Narrow enough that the long lines no longer fit, yet wide enough for the short ones,
        // which must stay uncut.
        view.resize(420, 10);
        view.displayHeaders(m);
        const QTextBlock block = paragraph(view);
        ASSERT_TRUE(block.isValid()) << view.toPlainText().toStdString();
        const QString text = block.text();
        if (c.mode == None) {
            EXPECT_FALSE(text.contains(QChar(0x2026))) << text.toStdString();
            continue;
        }
        // Asking for the rectangle makes the document lay out this paragraph. Layout is done
        // lazily, and before it the line count could still be 0.
        view.document()->documentLayout()->blockBoundingRect(block);
        EXPECT_EQ(block.layout()->lineCount(), 1) << text.toStdString();
        ASSERT_EQ(text.count(QChar(0x2026)), 1) << text.toStdString();
        EXPECT_LT(text.size(), whole.size());
        // The first 8 characters include the leading space and tab. For the long modern subject
        // they are the space, the tab, "Start" and the space after it, so a cut that ate into the
        // beginning would fail here.
        EXPECT_TRUE(text.startsWith(whole.left(8))) << text.toStdString();
        if (c.mode == Middle)
            EXPECT_TRUE(text.section(QChar(0x2026), 1).contains(u'\t')) << "the date after its tab stays: " << text.toStdString();
        else
            EXPECT_TRUE(text.endsWith(QChar(0x2026))) << text.toStdString();
    }
    TBVPrefs::setObject(true, "ShowHeadersInModernStyle");
}

// The sender's picture comes from the contacts store: scaled down to 48 points, a contact without
// a photo shows the stand-in picture, no contact or an address outside ASCII shows none; a click
// asks for the contact.
TEST_F(HeadersViewTest, SenderPictureFromTheContacts)
{
    QStringList shown;
    // The handler for showing a contact is an option of the root, so the root is restarted with a
    // replacement that records the identifier. A click can then be checked without opening a
    // contacts window.
    restartRoot([&](app::RootOptions &options) {
        options.overrides.contactsShow = [&](const ContactRecord &person) {
            shown << person.uid;
            return ContactsShowResult{true, {}};
        };
    });
    // Encodes a filled square of the given side as PNG in memory, so the store receives real image
    // data that the view has to decode and measure.
    auto png = [](int height) {
        QImage image(height, height, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    // Photos are shrunk to 48 but not enlarged: 96 becomes 48 and 40 stays 40. In the last case a
    // contact with a photo is stored, so the missing picture is due to the address and not to an
    // empty lookup.
    const struct {
        const char *name;
        QString address;
        int photoHeight; // -1: no contact; 0: a contact without a photo
        int shownHeight; // 0: no picture
    } cases[] = {
        {"a tall photo is scaled down", "tall@example.org", 96, 48},
        {"a small photo stays", "small@example.org", 40, 40},
        {"no photo: the stand-in", "plain@example.org", 0, 48},
        {"no contact: no picture", "stranger@example.org", -1, 0},
        {"an address outside ASCII: no picture", QStringLiteral("zo\u00eb@example.org"), 40, 0},
    };
    UserDefaults::standard().setObject("MessagePaneExpandHeaders", true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString uid;
        // Without a contact the identifier stays empty and nothing is saved, which leaves the view
        // with no record to find for that sender.
        if (c.photoHeight >= 0) {
            ContactRecord person;
            person.formattedName = "Someone";
            person.emails = {{c.address, "work"}};
            if (c.photoHeight > 0) {
                person.photo = png(c.photoHeight);
                person.photoMimeType = "image/png";
            }
            uid = ContactsStore::shared()->save(person);
            ASSERT_FALSE(uid.isEmpty());
        }
        MessageHeadersView view;
        view.resize(600, 10);
        view.displayHeaders(message("Pictures", "Someone <" + c.address + ">"));
        QToolButton *picture = view.senderPicture();
        // The view is not put on screen, so isVisible would be false for the button in either
        // case. isHidden reads the button's own state and works without a window.
        EXPECT_EQ(!picture->isHidden(), c.shownHeight > 0);
        if (c.shownHeight == 0)
            continue;
        EXPECT_EQ(picture->iconSize().height(), c.shownHeight);
        // For the 600 point wide view this is x = 531, the same for the small photo as for the
        // large one.
        EXPECT_EQ(picture->x(), 600 - 61 - 8) << "modern style moves the picture 8 points left";
        EXPECT_EQ(view.senderIdentifier(), uid);
        picture->click();
        // Reading with value gives an empty string when nothing was recorded. A click that did not
        // reach the handler then fails the comparison instead of reading outside the list.
        EXPECT_EQ(shown.value(shown.size() - 1), uid);
    }
}

// The twisty: closed shows two lines and lifts the picture to 4 points from the top; opening it adds
// the recipients, announces the new height and is remembered for every headers view.
TEST_F(HeadersViewTest, TwistyShowsTheRecipientsAndIsRememberedForEveryView)
{
    // The sender needs a contact, because without one there would be no picture whose position
    // could be compared between the closed and open states.
    ContactRecord person;
    person.formattedName = "Alice";
    person.emails = {{"alice@example.org", "work"}};
    ASSERT_FALSE(ContactsStore::shared()->save(person).isEmpty());
    UserDefaults::standard().setObject("MessagePaneExpandHeaders", false);
    MessageHeadersView view;
    view.resize(600, 10);
    int announced = 0;
    QObject::connect(&view, &MessageHeadersView::expandHeaders, [&] { ++announced; });
    view.displayHeaders(message("Twisty"));
    EXPECT_FALSE(view.twistyOpen());
    EXPECT_EQ(view.document()->blockCount(), 2);
    EXPECT_FALSE(view.toPlainText().contains("bob@example.org"));
    EXPECT_EQ(view.senderPicture()->y(), 4);
    // Kept to compare with the open height, since the recipient line must make the view taller.
    // The picture moves as well, from 4 points below the top to 13.
    const int closedHeight = view.height();

    view.twisty()->click();
    EXPECT_TRUE(view.twistyOpen());
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(UserDefaults::standard().boolValue("MessagePaneExpandHeaders"));
    EXPECT_TRUE(view.toPlainText().contains("\tto Bob <bob@example.org>")) << view.toPlainText().toStdString();
    EXPECT_GT(view.height(), closedHeight);
    EXPECT_EQ(view.senderPicture()->y(), 13);

    // This view is made after the click and shows no message yet, so its open state can come only
    // from the stored default.
    MessageHeadersView another;
    EXPECT_TRUE(another.twistyOpen()) << "the state is shared by every headers view";
}

// The configuration panel unfolds from the headers view's button over the dimmed window, with its top
// at the view's and its right edge 1 point past the view's, and stores each setting at once.
TEST_F(HeadersViewTest, ConfigurationPanelStoresTheSettingsAndDimsTheWindow)
{
    TBVPrefs::setObject(true, "ShowHeadersInModernStyle");
    // A fresh profile: nothing stored for the two boxes.
    UserDefaults::standard().remove("SmoothScrollingInMessagePane");
    UserDefaults::standard().remove("UseSelectionForReplyButton");
    // Collects the names in the order they are posted. The observers are registered before the
    // panel is first opened, so a notification caused by merely opening or closing it would show
    // up in the comparison further down.
    QStringList posted;
    ScopedObserver styles("tbvPrefsChangedShowHeadersInModernStyle", nullptr, [&](const Notification &n) { posted << n.name; });
    ScopedObserver widths("tbvPrefsFontsColorsChangedFixedWidthForPlainTextEnabled", nullptr,
                          [&](const Notification &n) { posted << n.name; });
    shell::PolishedWindow window;
    auto *view = new MessageHeadersView;
    window.setCentralWidget(view);
    window.resize(640, 400);
    window.show();
    // Mouse events are sent to real widgets below, so the window has to be on screen first. If it
    // does not appear in time the test ends here instead of failing at each click.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, tbv::test::kWindowWaitMs));
    view->displayHeaders(message("Settings"));
    ASSERT_TRUE(view->configButton()->isVisible());

    shell::ConfigWindowController *panel = view->configWindowController();
    // The shared check opens the panel through this function. A click works while the window is
    // clear, but a reopening during the dimmed phase has to call the view directly.
    paneltest::checkPanelRuns(panel, &window, [&] {
        if (view->configButton()->isVisible() && !window.disablerWindow())
            QTest::mouseClick(view->configButton(), Qt::LeftButton);
        else
            view->openConfigWindow(); // the dimmed window lets no click through
    });

    // From here the panel's timers advance when the test says so. Each opening or closing is then
    // run to its end before geometry or state is read, without waiting in real time.
    auto timers = std::make_shared<paneltest::SteppedTimers>();
    panel->setTimerScheduler(timers);
    QTest::mouseClick(view->configButton(), Qt::LeftButton);
    paneltest::runToEnd(*timers, panel, &window);
    // The point at x equal to the width lies one past the view's last column. The frame's edge is
    // computed the same way, as x plus width, because QRect::right() would give one less and shift
    // the comparison.
    const QPoint viewTopRight = view->mapToGlobal(QPoint(view->width(), 0));
    const QRect frame = panel->window()->geometry();
    EXPECT_EQ(frame.top(), viewTopRight.y());
    EXPECT_EQ(frame.x() + frame.width(), viewTopRight.x() + 1) << "one point right of the view's right edge";
    EXPECT_EQ(panel->controlView()->configOpenImageOffset(), QSizeF(1, -1));

    MessagePaneConfigViewController *settings = view->configView()->controller();
    // Light labels on the dark panel, dark text on the pop-up's light face.
    const QPalette popUp = settings->headersStyleButton()->palette();
    EXPECT_LT(popUp.color(QPalette::ButtonText).lightness(), popUp.color(QPalette::Button).lightness());
    EXPECT_EQ(settings->smoothScrollingButton()->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(settings->headersStyleButton()->currentIndex(), 0);
    // Setting the index from code does not emit activated, which a combo box sends when the user
    // chooses an entry. The signal is emitted by hand to run the same path as a real choice. Index
    // 0 is the modern style and 1 the antique one.
    settings->headersStyleButton()->setCurrentIndex(1);
    emit settings->headersStyleButton()->activated(1);
    EXPECT_FALSE(TBVPrefs::boolForKey("ShowHeadersInModernStyle"));
    // The view has taken on the new style while the panel is still open, so the change does not
    // wait for closing.
    EXPECT_FALSE(view->modernStyle());
    // A fresh profile shows both boxes as their registered values have them: ticked.
    EXPECT_TRUE(settings->smoothScrollingButton()->isChecked());
    EXPECT_TRUE(settings->useSelectionForReplyButton()->isChecked());
    QTest::mouseClick(settings->smoothScrollingButton(), Qt::LeftButton);
    EXPECT_FALSE(TBVPrefs::boolForKey("SmoothScrollingInMessagePane"));
    QTest::mouseClick(settings->useSelectionForReplyButton(), Qt::LeftButton);
    EXPECT_FALSE(TBVPrefs::boolForKey("UseSelectionForReplyButton"));
    // This preference has no assumed starting value. The test remembers what it finds, expects the
    // click to invert it, and puts it back at the end.
    const bool fixedWidth = TBVPrefs::boolForKey("FixedWidthForPlainTextEnabled");
    QTest::mouseClick(settings->fixedWidthFontButton(), Qt::LeftButton);
    EXPECT_EQ(TBVPrefs::boolForKey("FixedWidthForPlainTextEnabled"), !fixedWidth);
    // One name per change, in the order of the changes. The comparison stands before the style is
    // set again below, which could add another entry.
    EXPECT_EQ(posted, (QStringList{"tbvPrefsChangedShowHeadersInModernStyle", "tbvPrefsFontsColorsChangedFixedWidthForPlainTextEnabled"}));

    // Escape starts a closing animation, so the timers must run out before the panel counts as
    // closed and the dimming is gone.
    QTest::keyClick(panel->window(), Qt::Key_Escape);
    paneltest::runToEnd(*timers, panel, &window);
    EXPECT_FALSE(panel->isOpen());
    EXPECT_FALSE(window.disablerWindow()) << "the window is no longer dimmed";
    // Opened again, the controls show what is stored.
    TBVPrefs::setObject(true, "ShowHeadersInModernStyle");
    view->openConfigWindow();
    // Checked before the opening animation has run, so the controls must be filled when the panel
    // opens and not when it comes to rest.
    EXPECT_EQ(settings->headersStyleButton()->currentIndex(), 0);
    EXPECT_FALSE(settings->smoothScrollingButton()->isChecked());
    EXPECT_FALSE(settings->useSelectionForReplyButton()->isChecked());
    // The opening is finished first, so that the following close starts from a panel at rest and
    // not from one halfway open.
    paneltest::runToEnd(*timers, panel, &window);
    panel->closeConfigView();
    paneltest::runToEnd(*timers, panel, &window);
    TBVPrefs::setObject(fixedWidth, "FixedWidthForPlainTextEnabled");
    // Removing the two keys, rather than storing true, brings back the registered values, so later
    // tests again find a profile with nothing stored.
    UserDefaults::standard().remove("SmoothScrollingInMessagePane");
    UserDefaults::standard().remove("UseSelectionForReplyButton");
}

TEST(SidePanel, RoomBesideTheContent)
{
    // The panel wants 250 and the content keeps at least the 100 passed to setDocumentView. A
    // width of 600 leaves 350 beside a full panel. At 300 the content is held at 100 and the panel
    // shrinks to 200. At 180 just 80 would remain, so the panel gets nothing and the content takes
    // the whole width.
    const struct {
        int width;
        int content;
        int panel;
    } cases[] = {{600, 350, 250}, {300, 100, 200}, {180, 180, 0}};
    for (const auto &c : cases) {
        MessageScrollView view;
        auto *document = new QWidget;
        view.setDocumentView(document, 100);
        auto *panel = new SiblingPanel;
        view.setSiblingView(panel);
        view.resize(c.width, 400);
        // A widget that has not been shown gets its resize event later, so the layout is requested
        // directly.
        view.tile();
        EXPECT_EQ(document->width(), c.content) << c.width;
        EXPECT_EQ(panel->width(), c.panel) << c.width;
    }
}

TEST(SidePanel, SlidesInStepsAndRestoresClosed)
{
    MessageScrollView view;
    view.setDocumentView(new QWidget, 100);
    view.setSiblingView(new SiblingPanel);
    view.resize(800, 400);
    int adjusted = 0;
    view.setAdjustLayout([&] { ++adjusted; });
    // Toggled twice before a step has run: the second call turns the slide round while it is
    // pending. It must not leave two timers behind, or the panel would move at double speed.
    view.toggleSiblingViewOpenClosed(); // closing
    view.toggleSiblingViewOpenClosed(); // opening again from 0: one timer
    int steps = 0;
    // The steps are called by hand, as no event loop runs to fire the timer. The limit of 50 turns
    // a slide that does not end into a failed count instead of a hang.
    while (view.sliding() && steps < 50) {
        view.openCloseSibling();
        ++steps;
    }
    // Eight steps reach 240, and the ninth stops at 250 instead of going on to 270. The layout
    // callback runs once for each of them and not for the toggles.
    EXPECT_EQ(steps, 9) << "250 in steps of 30";
    EXPECT_TRUE(view.siblingViewOpen());
    EXPECT_EQ(view.siblingOffset(), 250);
    EXPECT_EQ(adjusted, 9);
    EXPECT_EQ(view.defaultsDictionary(), (QVariantMap{{"siblingViewOpen", true}}));

    view.restoreWithDefaults(QVariantMap{});
    EXPECT_FALSE(view.siblingViewOpen()) << "a saved state without the key opens closed";
    // With the panel closed the content has the full 800 points, so restoring must lay out the
    // view again and not just change the flag.
    EXPECT_EQ(view.documentView()->width(), 800);
}

TEST(FindOverlay, DarkeningAndBadgeSteps)
{
    QWidget parent;
    QWidget bar(&parent);
    FindHighlightView overlay(&parent);
    overlay.setFindView(&bar);
    overlay.resize(200, 100);
    // The parent is not shown, so the bar is not really visible on screen. The overlay has to go
    // by the bar's own shown state for the open case to be tested here.
    bar.show();
    overlay.highlightSelectedText("needle", QRect(10, 10, 40, 12));
    std::vector<float> alphas;
    // The darkening ends at 0.25 after five steps. The limit of 6 leaves room for one step too
    // many, so a slower fade fails the count below instead of looping on.
    for (int i = 0; i < 6 && overlay.alpha() < 0.25f; ++i) {
        overlay.fadeIn();
        alphas.push_back(overlay.alpha());
    }
    EXPECT_EQ(alphas.size(), 5u);
    EXPECT_FLOAT_EQ(overlay.alpha(), 0.25f);

    std::vector<float> offsets;
    overlay.growSelectedText();
    offsets.push_back(overlay.focusInsetOffset());
    overlay.growSelectedText();
    offsets.push_back(overlay.focusInsetOffset());
    // Growing adds 10 twice, giving 20. Focusing then takes off 6 at a time, to 14, 8 and 2, and
    // the last step stops at 0 instead of reaching -4.
    for (int i = 0; i < 4; ++i) {
        overlay.focusSelectedText();
        offsets.push_back(overlay.focusInsetOffset());
    }
    EXPECT_EQ(offsets, (std::vector<float>{10, 20, 14, 8, 2, 0}));
    EXPECT_FLOAT_EQ(overlay.badgeAlpha(), 1.0f) << "the bar is open: the badge stays";

    // A second match does not restart the darkening.
    overlay.highlightSelectedText("needle", QRect(10, 40, 40, 12));
    // The overlay is already at its full darkness, and a restart would flash the page with each
    // further match found.
    EXPECT_FLOAT_EQ(overlay.alpha(), 0.25f);
    overlay.stopAnimations();

    // With the bar closed the badge settles and then fades.
    bar.hide();
    overlay.highlightSelectedText("needle", QRect(10, 10, 40, 12));
    // Stops the timers started by the new match, so the steps counted below come from the direct
    // calls.
    overlay.stopAnimations();
    for (int i = 0; i < 4; ++i)
        overlay.focusSelectedText();
    // With the bar closed the badge comes to rest at 1.5, not at the 1.0 seen with the bar open,
    // which gives the fade a longer way to go.
    EXPECT_FLOAT_EQ(overlay.badgeAlpha(), 1.5f);
    int fades = 0;
    // The fade must end at or below 0 after exactly 11 steps. The limit of 30 keeps a badge that
    // does not fade from blocking the run.
    while (overlay.badgeAlpha() > 0 && fades < 30) {
        overlay.fadeOut();
        ++fades;
    }
    EXPECT_EQ(fades, 11);
    overlay.stopAnimations();
}

TEST(FindOverlay, BadgeImageFollowsTextAndRectangle)
{
    QWidget parent;
    FindHighlightView overlay(&parent);
    overlay.resize(200, 100);
    overlay.setSelectedText("needle");
    overlay.setSelectedTextRect(QRect(10, 10, 40, 12));
    // Grabbing paints the overlay into a pixmap without showing it, and painting is what creates
    // the badge picture.
    overlay.grab();
    EXPECT_FALSE(overlay.badgeImage().isNull());
    overlay.setSelectedText("needle");
    EXPECT_FALSE(overlay.badgeImage().isNull()) << "same text keeps the picture";
    // The rectangle equals the one already set, yet the picture is dropped. Unlike the text, it is
    // not compared with the old value first, so the next painting builds the badge again.
    overlay.setSelectedTextRect(QRect(10, 10, 40, 12));
    EXPECT_TRUE(overlay.badgeImage().isNull()) << "a rectangle always drops it";
}

TEST(ViewerFrames, CascadeAndBackOnScreen)
{
    const QRectF screen(0, 0, 1280, 800);
    // Here y counts upwards from the bottom, so a cascade lowers it. The step is 20 on the wide
    // screen and 10 on the 700 point one. From x = 670 the right edge would reach 1290, past 1280,
    // so the frame returns to x = 0 at the top, where y is 800 - 400 = 400. From y = 10 it would
    // sink to -10, so it goes back to the top but still moves right.
    const struct {
        QRectF from;
        QRectF screen;
        QRectF to;
    } cascades[] = {
        {{100, 500, 600, 400}, screen, {120, 480, 600, 400}},
        {{0, 500, 600, 400}, {0, 0, 700, 800}, {10, 490, 600, 400}},
        {{670, 500, 600, 400}, screen, {0, 400, 600, 400}},
        {{100, 10, 600, 400}, screen, {120, 400, 600, 400}},
    };
    for (const auto &c : cascades)
        EXPECT_EQ(MessageViewerManager::cascadeFrame(c.from, c.screen), c.to) << c.from.x() << "," << c.from.y();
    // A frame off the screen moves just far enough to fit and keeps its size: 1400 becomes 1280 -
    // 600 = 680, and y = 900 becomes 800 - 400 = 400. A frame wider than the screen cannot fit, so
    // its left edge goes to 0. One already on screen is left alone.
    const struct {
        QRectF from;
        QRectF to;
    } restores[] = {
        {{-700, 100, 600, 400}, {0, 100, 600, 400}},
        {{1400, 100, 600, 400}, {680, 100, 600, 400}},
        {{1400, 100, 1500, 400}, {0, 100, 1500, 400}},
        {{100, -500, 600, 400}, {100, 0, 600, 400}},
        {{100, 900, 600, 400}, {100, 400, 600, 400}},
        {{100, 100, 600, 400}, {100, 100, 600, 400}},
    };
    for (const auto &r : restores)
        EXPECT_EQ(MessageViewerManager::frameOnScreen(r.from, screen), r.to) << r.from.x() << "," << r.from.y();
}

TEST(Zoom, StepsAndBounds)
{
    // Applies the step repeatedly from 1.0, feeding each result into the next. Values are rounded
    // to whole tenths, because factors such as 1.1 have no exact float and comparing them directly
    // would be fragile.
    auto run = [](float (*step)(float), int n) {
        std::vector<int> out; // tenths
        float m = 1.0f;
        for (int i = 0; i < n; ++i) {
            m = step(m);
            out.push_back(int(std::lround(m * 10)));
        }
        return out;
    };
    // Near normal size the steps are a tenth, up to 1.2, and after that two tenths up to 4.0,
    // which is reached after 16 steps.
    EXPECT_EQ(run(&MessageWebView::biggerMultiplier, 16),
              (std::vector<int>{11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40}));
    // A 17th step stays at 4.0, the upper bound.
    EXPECT_EQ(run(&MessageWebView::biggerMultiplier, 17).back(), 40);
    // Downwards the pattern mirrors this, with 0.9 and 0.8 followed by 0.6 and 0.4. The repeated 4
    // shows the lower bound holding.
    EXPECT_EQ(run(&MessageWebView::smallerMultiplier, 5), (std::vector<int>{9, 8, 6, 4, 4}));
}

TEST(CalendarLink, EventFileEscapesTheSubject)
{
    const QByteArray event = MessageView::calendarEvent(QDate(2026, 12, 24), "Lunch \"today\"; bring, \\ things\nnow",
                                                        QDateTime(QDate(2026, 12, 14), QTime(8, 0), Qt::UTC));
    EXPECT_TRUE(event.startsWith("BEGIN:VCALENDAR\r\n"));
    // The event gets the hour from noon on the given day. Start and end have no trailing Z, so a
    // calendar reads them as local time, while the stamp below carries one because it is in UTC.
    EXPECT_TRUE(event.contains("DTSTART:20261224T120000\r\n"));
    EXPECT_TRUE(event.contains("DTEND:20261224T130000\r\n"));
    EXPECT_TRUE(event.contains("DTSTAMP:20261214T080000Z\r\n"));
    // Semicolon, comma and backslash each get a backslash in front, and the line break becomes a
    // backslash and an n. Quotes stay as they are. An unescaped line break would end the property
    // early.
    EXPECT_TRUE(event.contains("SUMMARY:Lunch \"today\"\\; bring\\, \\\\ things\\nnow\r\n")) << event.toStdString();
    // Each of these letters takes two octets in UTF-8, so 100 of them make 200. A fold that
    // counted characters instead of octets would produce lines that are too long.
    const QByteArray longOne = MessageView::calendarEvent(QDate(2026, 1, 2), QString(100, QChar(0x00e9)), QDateTime::currentDateTimeUtc());
    // Splitting at the line feed leaves the carriage return on each piece, hence 76 for a line of
    // 75 octets.
    for (const QByteArray &line : longOne.split('\n'))
        EXPECT_LE(line.size(), 76) << "folded at 75 octets (plus the CR)";
}
