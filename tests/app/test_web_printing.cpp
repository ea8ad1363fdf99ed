// Printing a stored message from the menu: the web content renders it, the print panel sends it to a
// PDF file, and the PDF holds the message's header and text.
#include "support/EventLoop.h"
#include "support/StoreFixture.h"
#include "support/WebTestSupport.h"

#include "app/WebMessageRenderer.h"
#include "content/MessageCacheManager.h"
#include "core/AccountTypes.h"
#include "core/MailFlags.h"
#include "database/SQLMailbox.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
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

// The raw source cached for the row: header lines, an empty line, then one line of text. Its
// sender and subject repeat those given to the row and the selection, so the PDF checks hold
// whichever of them the header block is drawn from. The body line occurs only here, so finding it
// in the PDF shows that the cached source was rendered.
const QByteArray kSource = "From: Bob <bob@example.org>\r\nTo: Ann <ann@example.org>\r\nSubject: Quarterly report\r\n"
                           "Date: Mon, 14 Dec 2026 08:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n\r\nThe numbers are in the attachment.\r\n";

// Both tests print through printedText and differ in the mailbox they pass: one with account -1,
// one belonging to an account with a full name. The pdftotext program must be installed, as the
// checks read its output and not the PDF itself.
class WebPrinting : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // Has to be set before printedText writes the source. Each test has its own fixture
        // object, so its cache and PDF lie in a directory of its own, which goes when the fixture
        // is destroyed.
        MessageCacheManager::setCacheRootPath(m_dir.path() + QStringLiteral("/cache"));
    }
    QString printedText(const tbv::Ref<SQLMailbox> &mailbox);
    QTemporaryDir m_dir;
};

// Prints the stored message of the mailbox through the Print menu and answers the PDF's text.
QString WebPrinting::printedText(const tbv::Ref<SQLMailbox> &mailbox)
{
    const tbv::Ref<SQLMessage> row = newMessage(mailbox->uid(), QStringLiteral("bob@example.org"), QStringLiteral("Quarterly report"));
    // ASSERT macros return void and can't be used in a method that returns a string. The text
    // returned instead matches none of the callers' expected strings, so their checks fail and
    // print it.
    if (!test::writeCachedSource(mailbox->url().toString(), row->uid(), kSource))
        return QStringLiteral("(no cached source)");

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
    // Must stay ahead of setRenderer, as it checks the menu item while the delegate has none.
    EXPECT_FALSE(delegate.validateMenuItem(print)) << "no renderer yet";
    delegate.setRenderer(std::make_shared<app::WebMessageRenderer>());
    const QString pdf = m_dir.filePath(QStringLiteral("printed.pdf"));
    // Takes the place of the dialog, so no one has to answer it: output goes to a file and the
    // answer is true.
    delegate.printer()->setPrintPanel([&](QPrinter &printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    EXPECT_TRUE(ActionRouter::shared().trigger(print));
    // QFileInfo gives size 0 for a missing file as well as an empty one, so this waits through
    // both, running events meanwhile.
    EXPECT_TRUE(test::pumpUntil([&] { return QFileInfo(pdf).size() > 0; }, 60s));

    QProcess pdftotext;
    // The "-" makes pdftotext write to standard output, which is read once it has ended.
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    EXPECT_TRUE(pdftotext.waitForFinished(120000));
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

TEST_F(WebPrinting, PrintMenuWritesThePdfOfAStoredMessage)
{
    // A mailbox of no listed account, as the tools and the local folders have.
    const QString text = printedText(newMailbox(-1));
    EXPECT_TRUE(text.contains(QStringLiteral("Quarterly report"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("bob@example.org"))) << "the header block";
    EXPECT_TRUE(text.contains(QStringLiteral("The numbers are in the attachment."))) << "the message text";
    // A row's title and value read apart.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("From:\\s+bob@example\\.org")))) << text.toStdString();
    // Would also hold for an empty text, so it counts only together with the checks above it.
    EXPECT_FALSE(text.contains(QStringLiteral("Printed by"))) << "nobody to name";
}

TEST_F(WebPrinting, ThePrintedPageNamesTheAccountsOwner)
{
    MailAccount::Settings s;
    s.name = QStringLiteral("Work");
    s.serverAddress = QStringLiteral("imap.example.org");
    s.accountType = kAccountTypeIMAP;
    s.username = QStringLiteral("ann");
    // Differs from the account's name "Work" and its username "ann", so the check on the printed
    // owner shows which of the three was used.
    s.fullName = QStringLiteral("Ann Example");
    s.emailAddress = QStringLiteral("ann@example.org");
    const MailAccountPtr account = MailAccountsController::sharedController()->addNewAccount(MailAccount::accountWithSettings(s, false));
    ASSERT_TRUE(account);
    // The fixture's account directory stands in for the one the models layer keeps from the accounts list.
    AccountSummary summary;
    summary.objectID = account->accountID();
    summary.accountType = kAccountTypeIMAP;
    summary.url = account->urlString();
    accounts->list << summary;
    // Tied to the account both by its URL, which starts with the account's, and by the account's
    // ID.
    const tbv::Ref<SQLMailbox> inbox = SQLMailbox::createMailbox(UrlString(account->urlString() + QStringLiteral("INBOX")),
                                                               account->accountID(), kMailboxSubscribed, db);
    ASSERT_TRUE(inbox);
    const QString text = printedText(inbox);
    EXPECT_TRUE(text.contains(QStringLiteral("Quarterly report"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Printed by\\s+Ann Example")))) << text.toStdString();
}

} // namespace
