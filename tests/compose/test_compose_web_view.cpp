// The compose editor in a real engine (offscreen): hostile bodies, templates and pastes load and
// send nothing of theirs; the signature and the insertion point; Return inside a quotation;
// attached, dropped and pasted files; links, fonts and the message size.
#include "support/EventLoop.h"
#include "support/LoggingHttpServer.h"
#include "support/ScopedTempFolder.h"
#include "support/WebTestSupport.h"

#include "compose/AddHyperlinkSheet.h"
#include "compose/AttachPanel.h"
#include "compose/ComposeObjectMarkup.h"
#include "compose/ComposeWebView.h"
#include "compose/ComposeWindow.h"
#include "core/TBVPrefs.h"
#include "web/MessagePage.h"
#include "web/PluginHost.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QClipboard>
#include <QDir>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QPushButton>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QContextMenuEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <ostream>
#include "support/TestPaths.h"

using namespace tbv;
using namespace tbv::compose;
using namespace std::chrono_literals;

// Drives the compose editor with GoogleTest cases, most of them through the Editor fixture, which
// turns the view's asynchronous answers into return values by pumping the event loop. A case loads
// a ComposeBody, acts on it through the view's methods, page scripts or synthesized input events,
// then checks the live document, the HTML prepared for sending or the list of objects. Keys and
// scripts reach the page by different routes, so a script that has answered does not show that a
// key typed earlier has arrived; the cases poll for the key's effect. The clipboard, the
// preferences and the environment belong to the whole process, so what one case leaves there is
// seen by the next.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The lambda runs during static initialization, so the variable is in the environment before main
// and before a case can create a view. The constant itself exists to give the call a place to run.
const bool s_pluginPath = [] {
    qputenv("TBV_PLUGIN_PATH", tbv::test::pluginBuildPath().toLocal8Bit());
    return true;
}();

// A shown view with blocking helpers around it. Call load first and assert its result, because
// eval goes through runWhenReady and so depends on a body that has become ready.
struct Editor {
    Editor()
    {
        view.resize(700, 500);
        view.show();
    }
    // The result is false when the body is not ready within 20 seconds. Callers wrap it in
    // ASSERT_TRUE so that a case stops there instead of running scripts into a page that never
    // loaded.
    bool load(const ComposeBody &body)
    {
        view.loadBody(body);
        return test::pumpUntil([this] { return view.isBodyReady(); }, 20s);
    }
    // The answer comes in a callback, so the loop is pumped until the callback sets the flag. The
    // flag is separate from the result because an invalid QVariant is also a possible answer, for
    // instance from a script without a value.
    QVariant eval(const QString &script)
    {
        QVariant result;
        bool done = false;
        view.runWhenReady(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        test::pumpUntil([&] { return done; }, 10s);
        return result;
    }
    // Passing true asks for the HTML as it is prepared for a send, and that also changes the live
    // document: the signature case shows its area losing the id. Read body() before html(true)
    // when the editor's own marks still matter.
    QString html(bool clean = false)
    {
        QString result;
        bool done = false;
        view.getHTMLSourceCleanOfTBVTags(clean, [&](const QString &h) {
            result = h;
            done = true;
        });
        test::pumpUntil([&] { return done; }, 10s);
        return result;
    }
    // Reads the live document, including marks such as the signature area's id and the boxes of
    // class tbv-attachment that html(true) takes out.
    QString body() { return eval(QStringLiteral("document.body.innerHTML")).toString(); }
    // Waits for the engine to answer everything asked so far.
    void settle() { eval(QStringLiteral("1")); }
    // The engine handles input in a child widget of the view, which the view names as its focus
    // proxy. Synthesized keys, clicks and drops have to go there; sent to the view itself they
    // would not take the path of real input.
    QWidget *proxy() { return view.focusProxy(); }
    ComposeWebView view;
};

// Returns the full path. The QFile closes as the function returns, so the bytes are on disk when
// the caller reads the file's size or attaches it.
QString writeFile(const QDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

// One harmless sentence surrounded by ways to load, run or attach something. The four placeholders
// take addresses on the test's own server, so a load the engine starts is logged there, and each
// script that could run would set the title to "pwned". "Dear friend" also serves as a marker:
// counting it tells how many copies have arrived.
const char *kHostile =
    "<p>Dear friend</p>"
    "<OBJECT type=\"application/x-tbv-msg-attachment\" src=\"/etc/passwd\" name=\"passwd\" size=\"10\"></OBJECT>"
    "<img src=\"file:///etc/hostname\"><img src=\"%1\" onerror=\"document.title='pwned'\">"
    "<a href=\"javascript:document.title='pwned'\">click</a>"
    "<iframe src=\"%2\"></iframe><link rel=stylesheet href=\"%3\">"
    "<div style=\"background:url(%4)\">styled</div><script>document.title='pwned'</script>";

// The form of arg() that takes several strings fills all four placeholders in one pass, so a
// percent sign inside one address cannot be mistaken for a later placeholder.
QString hostileHTML(test::LoggingHttpServer &server)
{
    return QString::fromLatin1(kHostile)
        .arg(server.url("remote.png"), server.url("frame.html"), server.url("style.css"), server.url("bg.png"));
}

// Looks at four separate results: the HTML that would be sent, the files that would go with it,
// the title a script would have changed, and the server's log. The log shows only what has arrived
// so far, so call this after a pause when a load may still be starting.
void expectNothingHostile(Editor &editor, test::LoggingHttpServer &server)
{
    const QString html = editor.html(true);
    // The search ignores case, because the body spells some tags in capitals. "passwd" covers the
    // OBJECT that names a local file, and "hostname" the picture with a file: address.
    for (const char *gone : {"passwd", "hostname", "127.0.0.1", "javascript", "onerror", "script", "iframe", "<link"})
        EXPECT_FALSE(html.contains(QLatin1String(gone), Qt::CaseInsensitive)) << gone << " in " << html.toStdString();
    EXPECT_TRUE(editor.view.attachments().isEmpty()) << editor.view.attachments().join(u',').toStdString();
    EXPECT_NE(editor.eval(QStringLiteral("document.title")).toString(), QStringLiteral("pwned"));
    EXPECT_EQ(server.requests(), QByteArray());
}

} // namespace

// Sends the same HTML in by each route in turn: as the loaded body, as a template, as a signature,
// and by three kinds of paste. A route that skipped the filtering would show up in the shared
// check at the end.
TEST(ComposeWebView, HostileBodyTemplateAndPasteBringNothingIn)
{
    test::LoggingHttpServer server;
    Editor editor;
    ComposeBody body;
    body.html = hostileHTML(server);
    body.remoteContentAllowed = false;
    ASSERT_TRUE(editor.load(body));
    EXPECT_TRUE(editor.html().contains(QStringLiteral("Dear friend")));
    expectNothingHostile(editor, server);

    // A template at the top and a signature: the same HTML, the same result.
    editor.view.insertHTMLOnTop(hostileHTML(server));
    editor.view.setSignature(hostileHTML(server), true);
    // A paste of it, through the command and through the keyboard.
    auto *mime = new QMimeData;
    mime->setHtml(hostileHTML(server));
    // The clipboard takes ownership of the QMimeData, so this case does not delete it. The three
    // pastes below all read it from there.
    QApplication::clipboard()->setMimeData(mime);
    editor.view.paste();
    // Goes to the page's own paste action, past the view's paste(). The key press after it takes a
    // third path, through the engine's widget, and both must end with the same filtered result.
    editor.view.page()->triggerAction(QWebEnginePage::Paste);
    QTest::keyClick(editor.proxy(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(test::pumpUntil([&] { return editor.html().count(QStringLiteral("Dear friend")) >= 4; })) << "every paste arrived";
    test::pumpFor(1500ms); // let any load the engine might start reach the server
    expectNothingHostile(editor, server);
}

// The junk flag has to win over remoteContentAllowed: with both set, the picture's address does
// not even stay in the HTML.
TEST(ComposeWebView, RemotePicturesOnlyWhereAllowedAndNeverForJunk)
{
    test::LoggingHttpServer server;
    const QString html = QStringLiteral("<img src=\"%1\">").arg(server.url("remote.png"));
    {
        Editor editor;
        ComposeBody junk;
        junk.html = html;
        junk.remoteContentAllowed = true;
        junk.junk = true;
        ASSERT_TRUE(editor.load(junk));
        EXPECT_FALSE(editor.html().contains(QStringLiteral("remote.png")));
    }
    // Read after the first editor has been destroyed and before the second one loads, so the log
    // can only tell of the junk message.
    EXPECT_EQ(server.requests(), QByteArray());
    Editor editor;
    ComposeBody allowed;
    allowed.html = html;
    allowed.remoteContentAllowed = true;
    ASSERT_TRUE(editor.load(allowed));
    EXPECT_TRUE(editor.html().contains(QStringLiteral("remote.png")));
    // The counterpart to the empty log above: the same address does reach the server when it is
    // allowed, so the silence for junk came from blocking and not from an address that could not
    // be fetched.
    EXPECT_TRUE(test::pumpUntil([&] { return server.requests().contains("remote.png"); }, 5s));
}

// Checks two values of CursorPlacement against the same quotation. With 100 the typed text lands
// at the very start, above signature and quotation; with 102 it lands below the quotation, just
// before the two line breaks that lead to the signature.
TEST(ComposeWebView, SignatureAndInsertionPoint)
{
    const QString quote = QStringLiteral("<blockquote type=\"cite\">quoted</blockquote>");
    {
        // Set before the editor exists, so that the load below places the caret and the signature
        // by this value.
        TBVPrefs::setInteger(100, QStringLiteral("CursorPlacement"));
        Editor editor;
        ComposeBody body;
        body.html = quote;
        body.signatureHTML = QStringLiteral("Sig <b>one</b>");
        ASSERT_TRUE(editor.load(body));
        // The expected order is two line breaks, the signature area, one more break and then the
        // quotation. The two breaks leave the user an empty place to write, and "Hi" typed next
        // must appear before them.
        EXPECT_TRUE(editor.body().startsWith(QStringLiteral("<br><br><div id=\"x-tbv-signature\">Sig <b>one</b></div><br><blockquote")))
            << editor.body().toStdString();
        QTest::keyClicks(editor.proxy(), QStringLiteral("Hi"));
        EXPECT_TRUE(test::pumpUntil([&] { return editor.body().startsWith(QStringLiteral("Hi")); }, 5s)) << editor.body().toStdString();

        // Replacing the signature keeps its place; typing into it makes it the user's text.
        editor.view.setSignature(QStringLiteral("Sig two"), false);
        editor.settle();
        EXPECT_TRUE(editor.body().contains(QStringLiteral("<div id=\"x-tbv-signature\">Sig two</div>")));
        // Focus first: focusing the editable afterwards would put the caret back at its start.
        editor.eval(QStringLiteral("document.body.focus();var s=document.getElementById('x-tbv-signature');var r=document.createRange();"
                                   "r.selectNodeContents(s);r.collapse(false);getSelection().removeAllRanges();getSelection().addRange(r);"));
        QTest::keyClicks(editor.proxy(), QStringLiteral("!"));
        // Keys reach the page's process later under load: the typed text must be there first.
        EXPECT_TRUE(test::pumpUntil([&] { return editor.body().contains(QStringLiteral("Sig two!")); }, 5s))
            << editor.body().toStdString();
        editor.view.setSignature(QStringLiteral("Sig three"), false);
        editor.settle();
        const QString html = editor.body();
        // After the "!" the old area no longer counts as a signature: it stays in the text but
        // loses its id, and the new signature gets an area of its own. Replacing by id alone would
        // have thrown away what the user typed.
        EXPECT_TRUE(html.contains(QStringLiteral("<div>Sig two!</div>"))) << html.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("<div id=\"x-tbv-signature\">Sig three</div>"))) << html.toStdString();
    }
    {
        TBVPrefs::setInteger(102, QStringLiteral("CursorPlacement"));
        Editor editor;
        ComposeBody body;
        body.html = quote;
        body.signatureHTML = QStringLiteral("Sig");
        ASSERT_TRUE(editor.load(body));
        EXPECT_TRUE(editor.body().endsWith(QStringLiteral("<br><br><div id=\"x-tbv-signature\">Sig</div><br>")))
            << editor.body().toStdString();
        QTest::keyClicks(editor.proxy(), QStringLiteral("X"));
        // The text before the X is the quotation, so the match is on what follows: X, then the two
        // breaks, then the signature area. That places the caret between quotation and signature.
        EXPECT_TRUE(test::pumpUntil([&] { return editor.body().contains(QStringLiteral("X<br><br><div id=\"x-tbv-signature\">")); }, 5s))
            << editor.body().toStdString();
        // Cleaning for a send takes the area's id and unwraps internal links, in the live document too.
        editor.view.insertHTML(QStringLiteral("<a href=\"x-tbv-internal:1\">inner</a>"), ComposeWebView::InsertAtBottom, QString(), 0, 0);
        // One cleaned copy serves the checks below. The last check reads body() after this call on
        // purpose, because the cleaning is what takes the id out of the live document.
        const QString clean = editor.html(true);
        EXPECT_FALSE(clean.contains(QStringLiteral("x-tbv-signature")));
        EXPECT_FALSE(clean.contains(QStringLiteral("x-tbv-internal")));
        // Unwrapping removes the link element and keeps its text, so nothing the user can read is
        // lost.
        EXPECT_TRUE(clean.contains(QStringLiteral("inner")));
        EXPECT_FALSE(clean.contains(QStringLiteral("contenteditable")));
        EXPECT_FALSE(editor.body().contains(QStringLiteral("x-tbv-signature")));
    }
    // The preference outlives the case, so 100 is put back; otherwise later cases in this process
    // would start with the caret at the bottom.
    TBVPrefs::setInteger(100, QStringLiteral("CursorPlacement"));
}

// Return inside a cited quotation has to close it, open an unquoted line for the user and reopen
// the rest as a second quotation of the same kind.
TEST(ComposeWebView, ReturnSplitsACitedQuotation)
{
    Editor editor;
    ComposeBody body;
    body.html = QStringLiteral("<blockquote type=\"cite\"><div>first line</div><div>second line</div></blockquote><p>after</p>");
    editor.view.setLeaveTextUnchanged(true);
    ASSERT_TRUE(editor.load(body));
    // The caret after "first".
    editor.eval(QStringLiteral("var t=document.querySelector('blockquote div').firstChild;var r=document.createRange();"
                               "r.setStart(t,5);r.collapse(true);getSelection().removeAllRanges();getSelection().addRange(r);"));
    // The caret is at offset 5 of "first line", so "first" stays above and " line", with its
    // leading space, moves below. "mine" should then land in a plain div between the two halves.
    QTest::keyClick(editor.proxy(), Qt::Key_Return);
    QTest::keyClicks(editor.proxy(), QStringLiteral("mine"));
    // The keys reach the page's renderer in their own time: the last one typed must be there first.
    ASSERT_TRUE(test::pumpUntil([&] { return editor.body().contains(QStringLiteral("mine")); })) << editor.body().toStdString();
    const QString html = editor.body();
    // Counting the tag with its type attribute checks that the second half is still marked as
    // cited, not merely that there are two quotations.
    EXPECT_EQ(html.count(QStringLiteral("<blockquote type=\"cite\">")), 2) << html.toStdString();
    // The optional <br> allows for the filler the engine may leave in a new line once text is
    // typed there. The untouched second line must follow in the lower half.
    EXPECT_TRUE(html.contains(QRegularExpression(QStringLiteral("first</div></blockquote><div>mine(<br>)?</div><blockquote type=\"cite\"><div> line</div><div>second line"))))
        << html.toStdString();
    // Return outside a quotation is an ordinary new line.
    editor.eval(QStringLiteral("var t=document.querySelector('p').firstChild;var r=document.createRange();"
                               "r.setStart(t,5);r.collapse(true);getSelection().removeAllRanges();getSelection().addRange(r);"));
    // No text is typed this time, so the earlier HTML is kept and the wait looks for any
    // difference from it. Offset 5 is the end of "after", which lies outside the quotation, so the
    // count must stay at two.
    const QString before = editor.body();
    QTest::keyClick(editor.proxy(), Qt::Key_Return);
    ASSERT_TRUE(test::pumpUntil([&] { return editor.body() != before; })) << "the new line reached the page";
    EXPECT_EQ(editor.body().count(QStringLiteral("<blockquote")), 2) << editor.body().toStdString();
}

// The plain text of a reply marks each quoted line with "> ", one more ">" a level deeper.
TEST(ComposeWebView, ThePlainTextMarksQuotedLines)
{
    Editor editor;
    ComposeBody body;
    // The nested quotation sits in the middle so that the depth goes up and comes back down: "And
    // the chart." is two levels deep and gets ">> ", while "Thanks" after it is one level deep
    // again and gets "> ".
    body.html = QStringLiteral("<div>My answer.</div><div>On Monday, Ada wrote:</div><blockquote type=\"cite\">"
                               "<div>Could you check?</div><blockquote type=\"cite\"><div>And the chart.</div>"
                               "</blockquote><div>Thanks</div></blockquote><div>Bye</div>");
    editor.view.setLeaveTextUnchanged(true);
    ASSERT_TRUE(editor.load(body));
    QString text;
    bool done = false;
    editor.view.getPlainTextMessage([&](const QString &t) {
        text = t;
        done = true;
    });
    ASSERT_TRUE(test::pumpUntil([&] { return done; }));
    // The newlines in the expected pieces matter: they show that each mark stands at the start of
    // its line and that no empty line slips in between. "Bye" is checked further down without a
    // mark, since the quotation has ended there.
    for (const char *line : {"\nOn Monday, Ada wrote:\n> Could you check?\n>> And the chart.\n", "\n> Thanks\n"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("My answer.\n"))) << text.toStdString();
    EXPECT_TRUE(text.trimmed().endsWith(QStringLiteral("\nBye"))) << text.toStdString();
}

// Follows one message from two attached files through a drop and a paste to five objects, then
// checks what would be sent. The counts build on each other: 2 after attaching, 4 after the drop
// of two items, still 4 after the internal move, 5 after the paste.
TEST(ComposeWebView, AttachedDroppedAndPastedFiles)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    const ScopedTempFolder tmpFolder(tmp.path());
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const QString jpeg = dir.filePath(QStringLiteral("holiday photo.jpg"));
    ASSERT_TRUE(picture.save(jpeg, "jpg"));
    // A JPEG's size depends on the encoder, so the text file is made to fill up the rest: picture
    // and text together are exactly 786432 bytes, whatever the picture takes.
    const QString text = writeFile(dir, QStringLiteral("notes.txt"), QByteArray(786432 - QFileInfo(jpeg).size(), 'n'));
    ASSERT_TRUE(dir.mkpath(QStringLiteral("folder")));
    writeFile(dir, QStringLiteral("folder/inside.txt"), "inside");

    Editor editor;
    editor.view.setLeaveTextUnchanged(true);
    ASSERT_TRUE(editor.load(ComposeBody{}));
    // Created after the load, so the signals it records come from the steps below and not from the
    // body being set up.
    QSignalSpy objects(&editor.view, &ComposeWebView::objectsChanged);

    // Attach: attachment objects, even for a picture.
    editor.view.attachFiles({jpeg, text});
    // A file that does not exist is refused with false and leaves no object behind, which is why
    // the count below is 2 and not 3.
    EXPECT_FALSE(editor.view.addMarkupStringForFile(dir.filePath(QStringLiteral("missing")), false));
    editor.settle();
    EXPECT_TRUE(test::pumpUntil([&] { return editor.view.objectCount() == 2; }, 5s));
    // Minus one stands for "no answer yet". Zero would not do, because it is a possible size for a
    // message without objects.
    qint64 bytes = -1;
    editor.view.computeObjectBytes([&](qint64 b) { bytes = b; });
    test::pumpUntil([&] { return bytes >= 0; });
    EXPECT_EQ(bytes, 786432);
    // The shown size is larger than the files themselves: 786432 bytes are 0.75 MB, and a third
    // more, as base64 adds, makes 1048576 bytes, which is 1.0 MB.
    EXPECT_EQ(messageSizeText(bytes), QStringLiteral("1.0 MB"));

    // A drop on the engine's own widget: the picture becomes a picture object, the folder an attachment.
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(jpeg), QUrl::fromLocalFile(dir.filePath(QStringLiteral("folder")))});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    // Cleared before sending, so that isAccepted() afterwards can only come from a handler that
    // took the event. The drop below is treated the same way.
    enter.ignore();
    ASSERT_TRUE(editor.proxy());
    QApplication::sendEvent(editor.proxy(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(editor.proxy(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(test::pumpUntil([&] { return editor.view.objectCount() == 4; }, 5s));

    // An object dragged within the editor moves itself: the drop adds no second copy.
    {
        // A token is needed from an object already in the editor, and first() may not be called on
        // an empty list, hence the ASSERT.
        ASSERT_FALSE(editor.view.messagePage()->pluginHost()->tokens().isEmpty());
        QMimeData own;
        // The drag carries both the editor's token and a file URL. Without the token the same data
        // would be an ordinary file drop and add an object, as the drop above did.
        own.setData(web::PluginHost::dragTokenType(), editor.view.messagePage()->pluginHost()->tokens().first().toUtf8());
        own.setUrls({QUrl::fromLocalFile(jpeg)});
        QDropEvent moved(QPointF(30, 30), Qt::CopyAction, &own, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor.proxy(), &moved);
        editor.settle();
        // Waiting for something that must not happen has no condition to poll, so a fixed pause
        // gives a second copy time to appear before the count is read.
        test::pumpFor(300ms);
        EXPECT_EQ(editor.view.objectCount(), 4);
    }

    // A pasted picture: a new private JPEG file shown as a picture object.
    QApplication::clipboard()->setImage(picture);
    editor.view.paste();
    EXPECT_TRUE(test::pumpUntil([&] { return editor.view.objectCount() == 5; }, 5s));
    // Drag and drop events only borrow their data, so this object still belongs to the test,
    // unlike data handed to the clipboard.
    delete mime;
    // Return right after it starts a new line and copies nothing of it.
    test::pumpUntil([&] { return editor.eval(QStringLiteral("document.querySelectorAll('.tbv-attachment').length")).toInt() == 5; });
    // Return comes straight after the pasted picture, where the new line could be made by
    // splitting and copying the picture's own box. The count must stay at 5 while "below" appears
    // in the text.
    QTest::keyClick(editor.proxy(), Qt::Key_Return);
    QTest::keyClicks(editor.proxy(), QStringLiteral("below"));
    editor.settle();
    test::pumpFor(300ms);
    EXPECT_EQ(editor.view.objectCount(), 5);
    EXPECT_TRUE(editor.body().contains(QStringLiteral("below")));

    const QString html = editor.html(true);
    // The pasted picture must refer to a file; image data written into the HTML itself would show
    // as a data: address.
    EXPECT_FALSE(html.contains(QStringLiteral("data:"))) << html.toStdString();
    // The two picture objects are the dropped JPEG and the pasted picture. The three attachment
    // objects counted next are the attached JPEG, notes.txt and the dropped folder, so the same
    // JPEG appears once as each kind.
    EXPECT_EQ(html.count(QStringLiteral("type=\"application/x-tbv-msg-image\"")), 2) << html.toStdString();
    EXPECT_EQ(html.count(QStringLiteral("type=\"application/x-tbv-msg-attachment\"")), 3);
    // In the HTML the space in the file name is written as %20, while attachments() gives back the
    // plain path that the checks below compare with.
    EXPECT_TRUE(html.contains(QStringLiteral("holiday%20photo.jpg")));
    EXPECT_FALSE(html.contains(QStringLiteral("tbv-attachment\"")));
    const QStringList attachments = editor.view.attachments();
    EXPECT_TRUE(attachments.contains(jpeg));
    EXPECT_TRUE(attachments.contains(text));
    EXPECT_TRUE(attachments.contains(dir.filePath(QStringLiteral("folder"))));
    // Besides the user's files: the pasted picture and the picture plug-in's scaled copies, nothing.
    int pasted = 0;
    // Sorts what remains after the user's own three paths. A JPEG directly in the pasted pictures
    // folder counts as the pasted one, and anything else has to lie in the plug-in's work folder,
    // so an unexpected file fails with its path.
    for (const QString &path : attachments) {
        if (path == jpeg || path == text || path == dir.filePath(QStringLiteral("folder")))
            continue;
        if (path.startsWith(pastedPicturesFolder() + u'/') && path.endsWith(QStringLiteral(".jpg")))
            ++pasted;
        else
            EXPECT_TRUE(path.contains(QStringLiteral("/TBV Work Images/"))) << path.toStdString();
    }
    EXPECT_EQ(pasted, 1);
    EXPECT_FALSE(objects.isEmpty());
}

TEST(ComposeWebView, LinksFontsColoursAndChangeTracking)
{
    Editor editor;
    ComposeBody body;
    body.html = QStringLiteral("<p>word</p>");
    editor.view.setLeaveTextUnchanged(true);
    ASSERT_TRUE(editor.load(body));
    // Starts at the opposite of the expected answer, so the check below can only pass when the
    // callback has run.
    bool changed = true;
    editor.view.takeChangedSinceLastAutosave([&](bool c) { changed = c; });
    editor.settle();
    EXPECT_FALSE(changed) << "loading is not a change";

    QSignalSpy changes(&editor.view, &ComposeWebView::contentChanged);
    // Refusal is reported by the return value. The schemes listed would run script, open a local
    // file or carry a page of their own.
    for (const char *refused : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "vbscript:x"})
        EXPECT_FALSE(editor.view.addHyperlink(QString::fromLatin1(refused))) << refused;
    // addHyperlink works on the selection, so the word is selected first; the expected markup
    // shows the link wrapped around it.
    editor.eval(QStringLiteral("var r=document.createRange();r.selectNodeContents(document.querySelector('p'));"
                               "getSelection().removeAllRanges();getSelection().addRange(r);"));
    EXPECT_TRUE(editor.view.addHyperlink(QStringLiteral("https://example.org/a?b=\"c\"")));
    editor.settle();
    // The quotation marks in the address come out as &quot;, because a bare one would end the href
    // attribute early and cut the address after "b=".
    EXPECT_TRUE(editor.body().contains(QStringLiteral("<span><a href=\"https://example.org/a?b=&quot;c&quot;\">word</a></span>")))
        << editor.body().toStdString();
    // The signal may arrive later than the edit itself, so it is polled for instead of read at
    // once.
    EXPECT_TRUE(test::pumpUntil([&] { return !changes.isEmpty(); }, 3s));

    // A click on the link does not leave the document.
    const QUrl before = editor.view.page()->url();
    editor.eval(QStringLiteral("document.querySelector('a').click()"));
    // Gives a navigation time to start; read straight after the click, the address would be the
    // old one in either case.
    test::pumpFor(300ms);
    EXPECT_EQ(editor.view.page()->url(), before);

    editor.eval(QStringLiteral("var r=document.createRange();r.selectNodeContents(document.querySelector('a'));"
                               "getSelection().removeAllRanges();getSelection().addRange(r);"));
    editor.view.applyFont(QFont(QStringLiteral("Courier"), 18));
    editor.view.applyTextColor(QColor(Qt::red));
    editor.settle();
    const QString html = editor.body();
    // The three checks follow the font's family, its size and the colour separately. The size 18
    // given to QFont must appear as 18px, and red in the rgb() form in which the engine writes
    // colours.
    EXPECT_TRUE(html.contains(QStringLiteral("Courier"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("font-size: 18px"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("rgb(255, 0, 0)"))) << html.toStdString();
    // Asking also clears the flag. The first call answers true for the edits above, and the
    // second, with no edit in between, answers false, so an autosave does not store the same text
    // twice.
    editor.view.takeChangedSinceLastAutosave([&](bool c) { changed = c; });
    editor.settle();
    EXPECT_TRUE(changed);
    editor.view.takeChangedSinceLastAutosave([&](bool c) { changed = c; });
    editor.settle();
    EXPECT_FALSE(changed);
}

// A right click offers editing commands only; the page's own Reload (which would throw the message
// away) does nothing even when asked for.
TEST(ComposeWebView, TheContextMenuOffersEditingOnlyAndTheTextSurvivesAReload)
{
    Editor editor;
    ComposeBody body;
    body.html = QStringLiteral("<p>Half written</p>");
    ASSERT_TRUE(editor.load(body));
    editor.eval(QStringLiteral("var r=document.createRange();r.selectNodeContents(document.querySelector('p'));"
                               "getSelection().removeAllRanges();getSelection().addRange(r);"));
    editor.settle();
    QTest::mouseClick(editor.proxy(), Qt::RightButton, {}, QPoint(20, 15));
    QMenu *menu = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] {
        // The menu opens from the event loop some time after the click, and the view may have
        // other menus as children, so the search repeats until one of them is visible.
        for (QMenu *m : editor.view.findChildren<QMenu *>())
            if (m->isVisible())
                menu = m;
        return menu != nullptr;
    }));
    QStringList titles;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            titles << a->text();
    // Compared as a whole list, so both order and content count: a command added to the menu has
    // to be added here, and a Reload or Back that slipped in fails the case.
    EXPECT_EQ(titles, (QStringList{"Undo", "Redo", "Cut", "Copy", "Paste", "Paste and Match Style", "Select All"}));
    menu->close();

    // Triggers the actions on the page directly, past the menu. Leaving them out of the menu is
    // not enough if the page still carries them out when a shortcut or other code asks.
    for (QWebEnginePage::WebAction action : {QWebEnginePage::Reload, QWebEnginePage::ReloadAndBypassCache,
                                             QWebEnginePage::Back, QWebEnginePage::ViewSource})
        editor.view.page()->triggerAction(action);
    test::pumpFor(500ms);
    // A reload would leave a page that is not ready or is empty, so readiness is asserted before
    // the text is read.
    ASSERT_TRUE(editor.view.isBodyReady());
    EXPECT_TRUE(editor.body().contains(QStringLiteral("Half written"))) << editor.body().toStdString();
}

// After the paste the caret has to stand outside the new quotation, so that the answer typed next
// is not shown as the other person's words.
TEST(ComposeWebView, PasteAsQuotation)
{
    Editor editor;
    editor.view.setLeaveTextUnchanged(true);
    ASSERT_TRUE(editor.load(ComposeBody{}));
    QApplication::clipboard()->setText(QStringLiteral("quoted words"));
    editor.view.pasteAsQuotation();
    ASSERT_TRUE(test::pumpUntil([&] { return editor.body().contains(QStringLiteral("quoted words</blockquote>")); }, 15s))
        << editor.body().toStdString();
    // The keys reach the page's renderer in their own time: on a busy machine later than a script.
    QTest::keyClicks(editor.proxy(), QStringLiteral("reply"));
    // "reply" must open a div of its own right behind the closed quotation. Further attributes on
    // the blockquote are allowed, as only its type matters here.
    const QRegularExpression typed(QStringLiteral("<blockquote type=\"cite\"[^>]*>quoted words</blockquote><div>reply"));
    EXPECT_TRUE(test::pumpUntil([&] { return editor.body().contains(typed); }, 15s)) << editor.body().toStdString();
}

// The editor as a person sees it, at scale 1 and (in a second process, as the scale is fixed at
// start-up) at scale 2: text, a quotation, a signature, an attached file and a dropped picture.
TEST(ComposeWebView, Screenshots)
{
    // An unset factor counts as 1. The value goes into the picture's file name and decides further
    // down whether a second process is started.
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR").isEmpty() ? QByteArray("1") : qgetenv("QT_SCALE_FACTOR");
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    // The picture plug-in's work copies go into the temporary folder: this test's own.
    const ScopedTempFolder tmpFolder(tmp.path());
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(70, 130, 180));
    const QString photo = dir.filePath(QStringLiteral("harbour.png"));
    ASSERT_TRUE(picture.save(photo, "png"));
    const QString report = writeFile(dir, QStringLiteral("Quarterly report.pdf"), QByteArray(48000, 'p'));

    Editor editor;
    ComposeBody body;
    body.html = QStringLiteral("<p>Thanks, the figures look right. Two notes below.</p>"
                               "<div>On Monday, Ada wrote:</div><blockquote type=\"cite\"><p>Could you check the "
                               "totals before Friday?</p><blockquote type=\"cite\">And the chart.</blockquote></blockquote>");
    body.signatureHTML = QStringLiteral("-- <br>Grace");
    ASSERT_TRUE(editor.load(body));
    editor.view.attachFiles({report});
    editor.view.dropFiles({photo});
    ASSERT_TRUE(test::pumpUntil([&] { return editor.view.objectCount() == 2; }, 5s));
    // The view counts an object before the page shows its box, so the boxes are awaited
    // separately; otherwise the picture could be taken without them.
    test::pumpUntil([&] { return editor.eval(QStringLiteral("document.querySelectorAll('.tbv-attachment').length")).toInt() == 2; }, 5s);
    test::pumpFor(800ms); // the boxes' pictures paint
    const QImage shot = editor.view.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(tbv::test::artifactPath());
    EXPECT_TRUE(shot.save(tbv::test::artifactPath(u"/compose-editor@%1x.png").arg(QLatin1String(scale))));
    // Something is drawn: not one flat colour.
    const QImage small = shot.scaled(32, 32);
    QSet<QRgb> colours;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x)
            colours.insert(small.pixel(x, y));
    // The shot is shrunk to 32 by 32, so at most 1024 pixels are looked at. More than three
    // colours rules out an empty page with little more than a background.
    EXPECT_GT(colours.size(), 3);

    // The second process sees a factor of 2 and skips this block, which keeps it from starting a
    // process of its own.
    if (scale == "1") {
        QProcess twice;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        twice.setProcessEnvironment(env);
        // Runs this same program with a filter for this one case, so its exit code tells whether
        // the case passed at scale 2. Its output is added to the message on failure, since it is
        // not seen otherwise.
        twice.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ComposeWebView.Screenshots")});
        ASSERT_TRUE(twice.waitForFinished(120000));
        EXPECT_EQ(twice.exitCode(), 0) << twice.readAllStandardOutput().right(2000).toStdString();
        // The second process saved its picture under the 2x name. The same view has to come out
        // with twice the pixels, for example 1400 across where this process got 700.
        EXPECT_EQ(QImage(tbv::test::artifactPath(u"/compose-editor@2x.png")).width(), shot.width() * 2);
    }
}

// The Attach panel takes files and folders together, and Cancel attaches nothing.
TEST(ComposeWebView, AttachPanelChoosesFilesAndFolders)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    const QString file = writeFile(dir, QStringLiteral("b.txt"), "b");
    ASSERT_TRUE(dir.mkpath(QStringLiteral("a folder")));
    writeFile(dir, QStringLiteral("c.txt"), "c");
    // The handler stands in for the user while the dialog is up. Returning a list answers in the
    // dialog's place, an empty list meaning cancel, and returning nullopt leaves the answer to the
    // dialog itself.
    AttachPanel::setHandlerForTesting([&](QFileDialog *dialog) -> std::optional<QStringList> {
        // Finds the list by the object name it has in Qt's own file dialog. If the list or its
        // file system model is missing, the handler cancels, and the comparison below fails
        // instead of the test crashing.
        auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
        auto *model = list ? qobject_cast<QFileSystemModel *>(list->model()) : nullptr;
        if (!model)
            return QStringList(); // cancel
        // QFileSystemModel reads folders in the background. The three rows are the folder, b.txt
        // and c.txt; an item selected before they are there might have no valid index.
        test::pumpUntil([&] { return model->rowCount(model->index(tmp.path())) == 3; }, 5s);
        QItemSelection both;
        for (const QString &path : {dir.filePath(QStringLiteral("a folder")), file})
            both.select(model->index(path), model->index(path));
        // Both items go in as one selection that replaces whatever was selected before. c.txt
        // stays out, so the result also shows that only chosen items come back.
        list->selectionModel()->select(both, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Open)->click();
        return std::nullopt; // the dialog answers
    });
    EXPECT_EQ(AttachPanel::run(nullptr, tmp.path()), QStringList({dir.filePath(QStringLiteral("a folder")), file}));
    AttachPanel::setHandlerForTesting([](QFileDialog *) { return std::optional<QStringList>(QStringList()); });
    EXPECT_TRUE(AttachPanel::run(nullptr, tmp.path()).isEmpty());
    // The handler is set on the class and not on a dialog, so it would go on answering panels
    // opened by later cases.
    AttachPanel::setHandlerForTesting({});
}

// A restored window keeps the files it had attached and a forward the original's parts; an object
// naming anything else never enters, so it can never be sent.
// An attachment and the box that shows it go together: clicked and deleted, or deleted with
// Backspace, both leave the message (and come back with Undo), while Return splitting the
// quotation they are in keeps both.
TEST(ComposeWebView, AnAttachmentLeavesAndStaysWithItsBox)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    const QString notes = writeFile(dir, QStringLiteral("notes.txt"), "notes");
    const QString data = writeFile(dir, QStringLiteral("data.bin"), QByteArray(2000, 'd'));
    // Builds the markup of an attachment as a saved message would hold it. Slashes stay unencoded
    // in the path, and the name attribute is what the sent lambda counts later.
    const auto object = [](const QString &src, qint64 size) {
        return QStringLiteral("<object type=\"application/x-tbv-msg-attachment\" mode=\"compose\" size=\"%2\" src=\"%1\""
                              " name=\"%3\"></object>")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(src, "/")))
            .arg(size)
            .arg(QFileInfo(src).fileName());
    };
    Editor editor;
    editor.view.setLeaveTextUnchanged(true);
    ComposeBody body;
    body.html = QStringLiteral("<blockquote type=\"cite\"><div>first line</div>") + object(notes, 5)
                + QStringLiteral("<div>second line</div>") + object(data, 2000) + QStringLiteral("</blockquote><p>after</p>");
    // Both files have to be listed here, or their objects would be dropped while loading, as
    // BodiesKeepOnlyTheirOwnFilesAndParts shows.
    body.attachedFiles = {notes, data};
    ASSERT_TRUE(editor.load(body));
    // What the user sees and what is sent.
    const auto shown = [&] {
        // Joins the text of the boxes with a bar, so two boxes give exactly one bar and none give
        // an empty string. The waits below rely on both.
        return editor.eval(QStringLiteral("Array.prototype.map.call(document.querySelectorAll('.tbv-attachment'),"
                                          " function (b) { return b.textContent; }).join('|')")).toString();
    };
    const auto sent = [&] {
        const QString html = editor.html(true);
        // Gives the number of objects per file in the HTML to be sent: "1|1" means each is there
        // once, "1|0" that only notes.txt is left. A split that copied an object would show as a
        // 2.
        return QStringLiteral("%1|%2").arg(html.count(QStringLiteral("name=\"notes.txt\""))).arg(html.count(QStringLiteral("name=\"data.bin\"")));
    };
    ASSERT_TRUE(test::pumpUntil([&] { return shown().count(u'|') == 1; })) << shown().toStdString();

    editor.eval(QStringLiteral("var t=document.querySelector('blockquote div').firstChild;var r=document.createRange();"
                               "r.setStart(t,5);r.collapse(true);getSelection().removeAllRanges();getSelection().addRange(r);"));
    QTest::keyClick(editor.proxy(), Qt::Key_Return);
    QTest::keyClicks(editor.proxy(), QStringLiteral("mine"));
    ASSERT_TRUE(test::pumpUntil([&] { return editor.body().contains(QStringLiteral("mine")); })) << editor.body().toStdString();
    EXPECT_EQ(editor.body().count(QStringLiteral("<blockquote")), 2) << editor.body().toStdString();
    EXPECT_EQ(sent(), QStringLiteral("1|1")) << editor.html(true).toStdString();
    EXPECT_TRUE(shown().contains(QStringLiteral("data.bin"))) << shown().toStdString();

    // The box of data.bin clicked, then Delete.
    const QVariantList box = editor.eval(QStringLiteral(
        "(function(){var b=Array.prototype.filter.call(document.querySelectorAll('.tbv-attachment'),"
        "function(b){return b.textContent.indexOf('data.bin')>=0;})[0];var r=b.getBoundingClientRect();"
        "return [r.left+r.width/2, r.top+r.height/2];})()")).toList();
    // The script gives back the middle of the box as two numbers. If it fails there is no such
    // list, and the ASSERT stops the case before the elements are read.
    ASSERT_EQ(box.size(), 2);
    const QPoint at(box[0].toInt(), box[1].toInt());
    QTest::mouseClick(editor.proxy(), Qt::LeftButton, {}, at);
    QTest::keyClick(editor.proxy(), Qt::Key_Delete);
    EXPECT_TRUE(test::pumpUntil([&] { return sent() == QStringLiteral("1|0"); })) << editor.html(true).toStdString();
    EXPECT_FALSE(shown().contains(QStringLiteral("data.bin"))) << shown().toStdString();
    EXPECT_TRUE(shown().contains(QStringLiteral("notes.txt"))) << shown().toStdString();
    // The view's own count is a third record beside the boxes and the sent HTML, and it may catch
    // up later than the document, so it is polled.
    EXPECT_TRUE(test::pumpUntil([&] { return editor.view.objectCount() == 1; }));

    // Backspace right after a box takes it, and Undo brings both back; an object taken out by other
    // means takes its box.
    editor.eval(QStringLiteral("var o=document.querySelector('object');var r=document.createRange();r.setStartAfter(o);"
                               "r.collapse(true);getSelection().removeAllRanges();getSelection().addRange(r);"));
    QTest::keyClick(editor.proxy(), Qt::Key_Backspace);
    EXPECT_TRUE(test::pumpUntil([&] { return sent() == QStringLiteral("0|0"); })) << editor.html(true).toStdString();
    EXPECT_TRUE(test::pumpUntil([&] { return shown().isEmpty(); })) << shown().toStdString();
    // One undo step must restore object and box together. data.bin stays away, because its
    // deletion was an earlier step.
    QTest::keyClick(editor.proxy(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(test::pumpUntil([&] { return sent() == QStringLiteral("1|0"); })) << editor.html(true).toStdString();
    EXPECT_TRUE(test::pumpUntil([&] { return shown().contains(QStringLiteral("notes.txt")); })) << shown().toStdString();
    // Removes the object by script, without a key the editor could react to, so the box can only
    // go if the editor watches the document itself.
    editor.eval(QStringLiteral("document.querySelector('object').remove()"));
    EXPECT_TRUE(test::pumpUntil([&] { return shown().isEmpty(); })) << shown().toStdString();
}

// Offers five objects, of which two may stay: mine.txt, because attachedFiles lists it, and the
// part of message 42 in account 3, because partsAccount and partsMessage name it. other.txt is
// refused although it exists in the same folder, and so is the part of message 41 from the same
// account.
TEST(ComposeWebView, BodiesKeepOnlyTheirOwnFilesAndParts)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    const QString mine = writeFile(dir, QStringLiteral("mine.txt"), "mine");
    const QString other = writeFile(dir, QStringLiteral("other.txt"), "other");
    const auto object = [](const QString &src) {
        // The characters left unencoded are those that give an x-tbv-message address its
        // structure, so the same helper serves for plain paths and for message parts.
        return QStringLiteral("<object type=\"application/x-tbv-msg-attachment\" mode=\"compose\" size=\"4\" src=\"%1\"></object>")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(src, "/:?=&")));
    };
    Editor editor;
    editor.view.setLeaveTextUnchanged(true);
    ComposeBody body;
    body.html = QStringLiteral("<p>restored</p>") + object(mine) + object(other) + object(QStringLiteral("/etc/passwd"))
                + object(QStringLiteral("x-tbv-message://3/?message=42&part=2&name=a.pdf"))
                + object(QStringLiteral("x-tbv-message://3/?message=41&part=2&name=b.pdf"));
    body.attachedFiles = {mine};
    body.partsAccount = 3;
    body.partsMessage = 42;
    ASSERT_TRUE(editor.load(body));
    // Compared as a whole list, so an extra entry fails the case just as a missing one does.
    EXPECT_EQ(editor.view.attachments(),
              QStringList({mine, QStringLiteral("x-tbv-message://3/?message=42&part=2&name=a.pdf")}));
    const QString html = editor.html(true);
    EXPECT_EQ(html.count(QStringLiteral("<object")), 2) << html.toStdString();
    for (const char *gone : {"other.txt", "passwd", "message=41"})
        EXPECT_FALSE(html.contains(QLatin1String(gone))) << gone;
}

// The compose window's pop-ups chosen with the mouse leave the keyboard where the user was
// writing: the letters typed next are text, and do not choose another account or signature.
TEST(ComposeWebView, PopUpsChosenWithTheMouseLeaveTheKeyboardInTheText)
{
    ComposeWindow window;
    // The names are chosen to begin with letters typed later. A pop-up that held the keyboard
    // would jump to Nora, None or Nadia on the "n".
    window.identityPicker()->addItems({QStringLiteral("Ann <ann@example.org>"), QStringLiteral("Nora <nora@example.org>")});
    window.signaturesButton()->addItems({QStringLiteral("Signature"), QStringLiteral("None"), QStringLiteral("Nadia")});
    window.show();
    window.activateWindow();
    // Qt has a focus widget only while one of the program's windows is active, so the checks of
    // focusWidget() depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, test::kWindowWaitMs));
    QLineEdit *subject = window.subjectField();
    for (QComboBox *popup : {window.identityPicker(), window.signaturesButton(), window.imageSizePopup()}) {
        SCOPED_TRACE(popup->objectName().toStdString());
        subject->clear();
        QTest::mouseClick(subject, Qt::LeftButton, {}, QPoint(10, subject->height() / 2));
        ASSERT_EQ(QApplication::focusWidget(), subject);
        QTest::mouseClick(popup, Qt::LeftButton, {}, popup->rect().center());
        QAbstractItemView *list = popup->view();
        ASSERT_TRUE(test::pumpUntil([&] { return list->isVisible(); }));
        // Takes the last entry, because the image size pop-up brings its own items and their
        // number is not fixed here.
        const int chosen = popup->count() - 1;
        const QPoint item = list->visualRect(list->model()->index(chosen, 0)).center();
        // The list of a combo box follows the pointer and takes the entry under it on release, so
        // the pointer is moved there before the click, as a real mouse would do.
        QTest::mouseMove(list->viewport(), item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item);
        ASSERT_TRUE(test::pumpUntil([&] { return !list->isVisible(); }));
        EXPECT_EQ(popup->currentIndex(), chosen);
        EXPECT_EQ(QApplication::focusWidget(), subject) << "the keyboard stays where it was";
        // The keys typed next go to the window again, not to the list's window.
        ASSERT_TRUE(test::pumpUntil([&] {
            const QWindow *keys = QGuiApplication::focusWindow();
            return !keys || keys == window.windowHandle();
        }));
        // Without a widget the keys go wherever the keyboard currently is, as real typing does.
        // Naming the subject field would put the letters there even if the pop-up had kept the
        // focus.
        QTest::keyClicks(nullptr, QStringLiteral("nas"));
        EXPECT_EQ(subject->text(), QStringLiteral("nas"));
        EXPECT_EQ(popup->currentIndex(), chosen) << "no letter chose another item";
    }
}

// The add-link sheet starts with the clipboard's text, allows OK only with a URL, and Cancel
// chooses nothing.
TEST(ComposeWebView, AddLinkSheet)
{
    QWidget window;
    window.show();
    AddHyperlinkSheet sheet(&window);
    QStringList chosen;
    QObject::connect(&sheet, &AddHyperlinkSheet::linkChosen, [&](const QString &url) { chosen << url; });

    QApplication::clipboard()->setText(QString());
    sheet.begin();
    EXPECT_FALSE(sheet.hyperlinkOKButton()->isEnabled());
    // Spaces alone must not count as a URL, so OK stays disabled although the field is not empty.
    sheet.hyperlinkText()->setText(QStringLiteral("  "));
    EXPECT_FALSE(sheet.hyperlinkOKButton()->isEnabled());
    sheet.reject();
    EXPECT_TRUE(chosen.isEmpty());

    QApplication::clipboard()->setText(QStringLiteral("https://example.org/page"));
    // Opens the same sheet a second time: the clipboard's new text has to replace the spaces left
    // from the cancelled round.
    sheet.begin();
    EXPECT_TRUE(sheet.hyperlinkOKButton()->isEnabled());
    // The text comes selected, so typing replaces the suggestion at once.
    EXPECT_EQ(sheet.hyperlinkText()->selectedText(), QStringLiteral("https://example.org/page"));
    sheet.hyperlinkOKButton()->click();
    // Holds exactly one entry, which shows that OK reports the link once and that the earlier
    // cancel reported nothing.
    EXPECT_EQ(chosen, QStringList({QStringLiteral("https://example.org/page")}));
}

// The page answers the scripts still pending while it is destroyed with its view: those answers
// reach no caller, whether the view goes while the quotations are tagged after a load or right
// after a script was asked.
TEST(ComposeWebView, AnswersThatComeWhileTheViewIsDestroyedReachNoOne)
{
    // The quotations are tagged only with this preference on, and the first half needs that step
    // so that a script is still pending when the view goes.
    TBVPrefs::setBool(true, QStringLiteral("ColorQuotedTextEnabled"));
    auto *tagging = new ComposeWebView;
    tagging->show();
    // Turns null when the view is destroyed, which is how the wait below notices the deletion
    // without touching the dead object.
    QPointer<QObject> taggingAlive(tagging);
    bool ready = false;
    QObject::connect(tagging, &ComposeWebView::bodyReady, [&] { ready = true; });
    ComposeBody quoted;
    quoted.html = QStringLiteral("<div>Ann wrote:</div><blockquote>quoted text</blockquote>");
    tagging->loadBody(quoted);
    // The view has asked for the tagging when the load's end reaches this connection.
    QObject::connect(tagging->page(), &QWebEnginePage::loadFinished, tagging, &QObject::deleteLater);
    EXPECT_TRUE(test::pumpUntil([&] { return !taggingAlive; }, 20s));
    // The body would have become ready after the tagging was answered. The view was destroyed
    // before that, so bodyReady must not have been emitted.
    EXPECT_FALSE(ready);

    auto *asked = new ComposeWebView;
    asked->show();
    asked->loadBody(ComposeBody{});
    ASSERT_TRUE(test::pumpUntil([&] { return asked->isBodyReady(); }, 20s));
    bool answered = false;
    asked->runWhenReady(QStringLiteral("1 + 1"), [&](const QVariant &) { answered = true; });
    // Deleted in the same turn in which the script was asked, with no event loop run in between,
    // so its answer is certainly still outstanding.
    delete asked;
    // Leaves time for a late answer to come through before the flag is read; the flag is a local
    // and stays valid throughout the wait.
    test::pumpFor(500ms);
    EXPECT_FALSE(answered);
}
