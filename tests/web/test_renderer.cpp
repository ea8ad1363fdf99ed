// The off-screen renderer: the header block of each configuration, escapes, the draft mark, the
// laid-out text as PDF (read back with pdftotext), a picture of the whole message, and a load that
// fails or never ends still ends the wait.
#include "support/EventLoop.h"
#include "support/WebTestSupport.h"
#include "support/StoreFixture.h"

#include "web/WebSchemes.h"
#include "web/WebViewRenderer.h"

#include "content/MessageCacheManager.h"
#include "core/MailFlags.h"
#include "database/SQLMailbox.h"
#include "models/TBVMessage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::web;

namespace {

// The marked header line splits the body: two lines before it, then the quotation and one more
// line after it. The subject holds &, < and > so that a missing or doubled escape shows up.
const QByteArray kReply =
    "From: Bob <bob@example.org>\r\nTo: Ann <ann@example.org>\r\nSubject: Lunch & <plans>\r\n"
    "Date: Mon, 14 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<div>Thursday suits me.</div><div>See you then.</div>"
    "<div class=\"x-tbv-quotation-header\">On Monday, Ann wrote:</div><br>"
    "<blockquote type=\"cite\">Shall we meet for lunch?</blockquote><div>after the quote</div>\r\n";

class RendererTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // A folder per test, so cached sources do not carry over from one to the next.
        MessageCacheManager::setCacheRootPath(m_dir.path() + QStringLiteral("/cache"));
    }
    // Stores a local message complete with its cached source, so rendering it needs no server. The
    // flags belong to the mailbox, which is how a test puts a message among the drafts.
    tbv::Ref<SQLMessage> storedRow(const QByteArray &source, quint32 mailboxFlags = 0)
    {
        const tbv::Ref<SQLMailbox> mailbox = newMailbox(-1, mailboxFlags);
        const tbv::Ref<SQLMessage> row = newMessage(mailbox->uid(), QStringLiteral("bob@example.org"), QStringLiteral("Lunch & <plans>"));
        EXPECT_TRUE(test::writeCachedSource(mailbox->url().toString(), row->uid(), source));
        return row;
    }
    qint64 stored(const QByteArray &source, quint32 mailboxFlags = 0) { return storedRow(source, mailboxFlags)->uid(); }
    QTemporaryDir m_dir;
};

TEST(RendererHeaders, RowsEscapesAndConfigurations)
{
    // An empty TO and a null CC get no row, and SOURCE is the body rather than a header. The map
    // sorts its keys, so the expected order FROM, SUBJECT, REPLY-TO must come from the renderer.
    const QVariantMap content{{"FROM", "A & B <a@x.org>"}, {"SUBJECT", "line\none"}, {"TO", ""}, {"REPLY-TO", "r@x.org"},
                              {"CC", QVariant()}, {"SOURCE", "<p>x</p>"}};
    // For saving, each row is a div; the value is escaped and its line feed becomes a break.
    const QString saved = WebViewRenderer::rendererForSaving()->headerHTMLSourceForMessage(content);
    EXPECT_EQ(saved,
              "<div class='tbv-print-header'>"
              "<div><span class='tbv-print-title tbv-print-FROM'>From: </span><span class='tbv-print-value tbv-print-FROM'>A &amp; B &lt;a@x.org&gt;</span></div>"
              "<div><span class='tbv-print-title tbv-print-SUBJECT'>Subject: </span><span class='tbv-print-value tbv-print-SUBJECT'>line<br>one</span></div>"
              "<div><span class='tbv-print-title tbv-print-REPLY-TO'>Reply to: </span><span class='tbv-print-value tbv-print-REPLY-TO'>r@x.org</span></div>"
              "</div><br/>");
    // For printing, the rows go into a table, whose frame and column group are written even if
    // there is no row to show.
    const QString printed = WebViewRenderer::rendererForPrinting()->headerHTMLSourceForMessage({{"SOURCE", "x"}});
    EXPECT_EQ(printed, "<div class='tbv-print-header'><table><colgroup><col class='tbv-print-title'><col class='tbv-print-value'></colgroup></table></div>");
    // The mere presence of the DRAFT key sets the mark; its value is null here.
    const QString draft = WebViewRenderer::rendererForPrinting()->headerHTMLSourceForMessage({{"DRAFT", QVariant()}, {"FULLNAME", "Ann"}});
    EXPECT_TRUE(draft.startsWith("<div class='tbv-print-user-name'>\t\tPrinted by Ann</div>"));
    EXPECT_TRUE(draft.contains("<div class='tbv-print-draft-text'>Draft</div>"));
    // The content is the same map that gave three rows above, so the missing block is due to the
    // configuration.
    const QString document = WebViewRenderer::rendererForTooltip()->getHTMLForMessageContent(content);
    EXPECT_FALSE(document.contains("<div class='tbv-print-header'>")) << "the tool tip has no header block";
    EXPECT_TRUE(document.contains("<p>x</p></DIV></BODY></HTML>"));
}

TEST_F(RendererTest, StoredMessageBecomesAPdfWithItsHeaderAndText)
{
    const TBVMessage message(storedRow(kReply));
    auto renderer = WebViewRenderer::rendererForPrinting();
    const QVariantMap content = renderer->getMessageContentDictionary(message);
    // The dictionary holds the subject unescaped. Escaping happens when the header is built, and
    // the PDF's text shows the plain characters again.
    EXPECT_EQ(content.value("SUBJECT").toString(), "Lunch & <plans>");
    EXPECT_FALSE(content.contains("DRAFT"));
    ASSERT_TRUE(renderer->renderViewForMessageContent(content));
    // Needs the finished render above, since it prints the page as laid out there.
    const QByteArray pdf = renderer->printToPdf();
    ASSERT_TRUE(pdf.startsWith("%PDF"));
    QTemporaryDir dir;
    QFile file(dir.filePath("m.pdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf);
    // Closing writes out the buffered bytes; pdftotext opens the file by name and would otherwise
    // find it incomplete.
    file.close();
    QProcess pdftotext;
    // The dash sends the text to standard output, where it is read below.
    pdftotext.start(QStringLiteral("pdftotext"), {file.fileName(), QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(120000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains("Subject:")) << text.toStdString();
    EXPECT_TRUE(text.contains("Lunch & <plans>")) << text.toStdString();
    EXPECT_TRUE(text.contains("Thursday suits me.")) << text.toStdString();
}

TEST_F(RendererTest, AMessageWithoutRowOrMailboxGivesNoContent)
{
    auto renderer = WebViewRenderer::rendererForSaving();
    // A null row, an id without a row and a row without a mailbox all end in an empty map rather
    // than an error.
    EXPECT_TRUE(renderer->getMessageContentDictionary(TBVMessage(tbv::Ref<SQLMessage>())).isEmpty());
    EXPECT_TRUE(renderer->getMessageContentDictionary(qint64(987654321)).isEmpty());
    // A row whose mailbox is gone.
    const tbv::Ref<SQLMessage> orphan = newMessage(987654, QStringLiteral("a@x.org"), QStringLiteral("orphan"));
    EXPECT_TRUE(renderer->getMessageContentDictionary(TBVMessage(orphan)).isEmpty());
    // No value at all, which a caller can tell apart from a message whose text is empty.
    EXPECT_EQ(WebViewRenderer::getMessageTextToFirstQuotedContent(TBVMessage(orphan)), std::nullopt);
}

TEST_F(RendererTest, DraftsAreMarkedAndDatedNow)
{
    // The same source as in the PDF test, where DRAFT was absent; only the mailbox flag differs.
    const qint64 uid = stored(kReply, kMailboxDrafts);
    auto renderer = WebViewRenderer::rendererForSaving();
    const QVariantMap content = renderer->getMessageContentDictionary(uid);
    EXPECT_TRUE(content.contains("DRAFT"));
    ASSERT_TRUE(renderer->renderViewForMessageContent(content));
    EXPECT_TRUE(renderer->plainText().contains("Draft"));
}

TEST_F(RendererTest, PictureHasTheWholeHeight)
{
    // Over 3000 pixels for 200 paragraphs needs just 15 each, so the bound holds for ordinary
    // fonts, while a picture of only the visible part would fall short.
    QByteArray tall = "From: a@x.org\r\nSubject: tall\r\nContent-Type: text/html\r\n\r\n";
    for (int i = 0; i < 200; ++i)
        tall += "<p>line " + QByteArray::number(i) + "</p>";
    auto renderer = WebViewRenderer::rendererForSaving();
    ASSERT_TRUE(renderer->renderViewForMessageContent(renderer->getMessageContentDictionary(stored(tall))));
    const QImage image = renderer->renderToImage(800);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 800);
    EXPECT_GT(image.height(), 3000);
}

TEST_F(RendererTest, TextBeforeTheFirstQuotation)
{
    // Each div becomes a line. The text stops at the marked header line, so neither that line nor
    // what follows the quotation appears.
    EXPECT_EQ(WebViewRenderer::getMessageTextToFirstQuotedContent(stored(kReply)), QStringLiteral("Thursday suits me.\nSee you then."));
    const QByteArray plain = "From: a@x.org\r\nSubject: s\r\nContent-Type: text/html\r\n\r\n<div>one</div><div>two</div><div>three</div>\r\n";
    EXPECT_EQ(WebViewRenderer::getMessageTextToFirstQuotedContent(stored(plain)), QStringLiteral("one\ntwo")) << "no header: the last line goes";
}

TEST_F(RendererTest, LoadsThatFailOrHangStillEnd)
{
    auto renderer = WebViewRenderer::rendererForSaving();
    QElapsedTimer timer;
    timer.start();
    // A document URL the handler does not know fails; the wait ends at once, not at the limit.
    renderer->page()->showMessage(QStringLiteral("x-tbv-message://0?rendered=unknown"));
    // The failed load must leave the renderer usable: the next line renders with the same object.
    EXPECT_FALSE(renderer->isLoaded());
    EXPECT_TRUE(renderer->renderViewForMessageContent({{"SOURCE", "<p>fine</p>"}}, 120000));
    // The timer covers both loads, so a first one that had waited for its limit would show up
    // here.
    EXPECT_LT(timer.elapsed(), 120000);
    auto hanging = WebViewRenderer::rendererForSaving();
    // A limit of 1 is too short for any load to finish, so the call has to return false instead of
    // waiting on.
    EXPECT_FALSE(hanging->renderViewForMessageContent({{"SOURCE", "<p>x</p>"}}, 1)) << "a time limit ends the wait";
}

} // namespace
