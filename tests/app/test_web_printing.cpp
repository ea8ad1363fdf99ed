// Printing a stored message from the menu: the web content renders it, the print panel sends it to a
// PDF file, and the PDF holds the message's header and text.
#include "support/EventLoop.h"
#include "support/StoreFixture.h"
#include "support/WebTestSupport.h"

#include "app/WebMessageRenderer.h"
#include "content/MessageCacheManager.h"
#include "database/SQLMailbox.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/MessagePrinter.h"

#include <QFileInfo>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::shell;
using namespace std::chrono_literals;

namespace {

const QByteArray kSource = "From: Bob <bob@example.org>\r\nTo: Ann <ann@example.org>\r\nSubject: Quarterly report\r\n"
                           "Date: Mon, 14 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n\r\nThe numbers are in the attachment.\r\n";

class WebPrinting : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        MessageCacheManager::setCacheRootPath(m_dir.path() + QStringLiteral("/cache"));
    }
    QTemporaryDir m_dir;
};

TEST_F(WebPrinting, PrintMenuWritesThePdfOfAStoredMessage)
{
    const tbv::Ref<SQLMailbox> mailbox = newMailbox(-1);
    const tbv::Ref<SQLMessage> row = newMessage(mailbox->uid(), QStringLiteral("bob@example.org"), QStringLiteral("Quarterly report"));
    ASSERT_TRUE(test::writeCachedSource(mailbox->url().toString(), row->uid(), kSource));

    UserDefaults defaults(m_dir.filePath(QStringLiteral("defaults.plist")));
    AppDelegate::Options options;
    options.showSplash = false;
    AppDelegate delegate(defaults, options);
    SelectedMessage selected;
    selected.uid = row->uid();
    selected.subject = QStringLiteral("Quarterly report");
    delegate.setSelectionSource([&] { return Selection{{selected}}; });

    QObject holder;
    QAction *print = ActionRouter::shared().makeAction(&holder, QStringLiteral("printMessageView:"), QStringLiteral("Print"));
    EXPECT_FALSE(delegate.validateMenuItem(print)) << "no renderer yet";
    delegate.setRenderer(std::make_shared<app::WebMessageRenderer>());
    const QString pdf = m_dir.filePath(QStringLiteral("printed.pdf"));
    delegate.printer()->setPrintPanel([&](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    ASSERT_TRUE(ActionRouter::shared().trigger(print));
    ASSERT_TRUE(test::pumpUntil([&] { return QFileInfo(pdf).size() > 0; }, 60s));

    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    ASSERT_TRUE(pdftotext.waitForFinished(30000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("Quarterly report"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("bob@example.org"))) << "the header block";
    EXPECT_TRUE(text.contains(QStringLiteral("The numbers are in the attachment."))) << "the message text";
    // A row's title and value read apart.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("From:\\s+bob@example\\.org")))) << text.toStdString();
}

} // namespace
