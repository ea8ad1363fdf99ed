// mailto: parsing, compose documents from inside and outside the process, and the instance socket.
#include "core/AccountWizardOpener.h"
#include "core/ApplicationServices.h"
#include "shell/DocumentController.h"
#include "shell/MailtoURL.h"
#include "shell/ShellApplication.h"
#include "shell/SingleInstance.h"
#include "shell/Alerts.h"
#include "shell/AppDelegate.h"
#include "shell/ViewerWindowManager.h"
#include "shell/WindowController.h"
#include "app/DesktopApplication.h"
#include "models/PasswordPrompt.h"
#include "platform/MainThread.h"
#include "platform/WidgetFactory.h"
#include "platform/UserDefaults.h"
#include "support/EventLoop.h"

#include <QDir>
#include <QDataStream>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

using namespace tbv;
using namespace tbv::shell;

// Table test of parseMailto: each row gives a URL and the complete set of fields expected from it.
// A row that expects an empty list or string is as strict as the others, so a header that leaks
// through from the URL fails the comparison.
TEST(Mailto, KeepsOnlyTheFieldsOfANewMessage)
{
    // The rows fix these rules. Scheme and field names match in any case, and To= recipients
    // follow those of the path. An encoded comma (%2C) does not split an address, so the third row
    // gives one recipient. A line break in a subject becomes one space, so "one%0D%0ABcc:" cannot
    // start a header of its own, while a body keeps its CRLF. The control character %07 is
    // dropped, unlisted fields such as from are ignored, and everything from # on is cut off,
    // including a ?subject= behind it.
    struct Case {
        const char *url;
        QStringList to, cc, bcc;
        const char *subject, *body;
    } cases[] = {
        {"MAILTO:a@b?subject=hi", {"a@b"}, {}, {}, "hi", ""},
        {"mailto:a@b,c@d?To=e@f&CC=g@h&bcc=i@j", {"a@b", "c@d", "e@f"}, {"g@h"}, {"i@j"}, "", ""},
        {"mailto:%22x%2Cy%22%40example.org", {"\"x,y\"@example.org"}, {}, {}, "", ""},
        {"mailto:?to=a@b&subject=caf%C3%A9%20ok&body=line1%0D%0Aline2", {"a@b"}, {}, {}, "café ok", "line1\r\nline2"},
        {"mailto:a@b?subject=one%0D%0ABcc:%20evil@x", {"a@b"}, {}, {}, "one Bcc: evil@x", ""},
        {"mailto:a@b?from=boss@x&in-reply-to=%3Cid%3E&X-Other=1", {"a@b"}, {}, {}, "", ""},
        {"mailto:a@b?body=bell%07", {"a@b"}, {}, {}, "", ""},
        {"mailto:a@b#frag?subject=no", {"a@b"}, {}, {}, "", ""},
    };
    for (const Case &c : cases) {
        const auto fields = parseMailto(QString::fromUtf8(c.url));
        // Must be an ASSERT: the lines below dereference the optional, which holds no value for a
        // rejected URL.
        ASSERT_TRUE(fields) << c.url;
        EXPECT_EQ(fields->to, c.to) << c.url;
        EXPECT_EQ(fields->cc, c.cc) << c.url;
        EXPECT_EQ(fields->bcc, c.bcc) << c.url;
        // The literals are UTF-8, as "café ok" needs, so both sides are decoded explicitly.
        EXPECT_EQ(fields->subject, QString::fromUtf8(c.subject)) << c.url;
        EXPECT_EQ(fields->body, QString::fromUtf8(c.body)) << c.url;
    }
    // A rejected URL gives no fields at all, not empty ones. The four cases are another scheme, a
    // scheme that merely begins with mailto, a null string, and a URL over the limit: the prefix
    // adds 7 characters to kMaxMailtoLength letters.
    for (const QString &bad : {QStringLiteral("http://a@b"), QStringLiteral("mailtox:a@b"), QString(),
                               QStringLiteral("mailto:") + QString(kMaxMailtoLength, u'a')})
        EXPECT_FALSE(parseMailto(bad)) << bad.left(40).toStdString();
}

// Gives each test application services rooted in a temporary folder, and leaves the shared
// DocumentController without documents for the next test.
class DocumentsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ApplicationServices::setInstance(&services);
        // The folder has to exist before a test can create a draft file in it, since QFile::open
        // makes no folders.
        QDir().mkpath(autosaveFolder());
    }
    void TearDown() override
    {
        // Documents are closed while the services are still installed. The pointer is cleared
        // next, because the services object is a member and is destroyed with the fixture.
        DocumentController::shared().closeAllDocuments();
        ApplicationServices::setInstance(nullptr);
    }
    QTemporaryDir dir;
    // Declared after dir because its initializer uses dir; members are built in declaration order
    // and destroyed in reverse.
    FolderApplicationServices services{dir.filePath(QStringLiteral("Mail"))};
};

TEST_F(DocumentsTest, AMailtoFromOutsideGivesOneComposeDocument)
{
    auto &controller = DocumentController::shared();
    ComposeDocument *doc = controller.openDocumentWithContentsOfURL(QStringLiteral("MAILTO:a@b?subject=hi"),
                                                                    DocumentController::Origin::Outside);
    // The controller holds the opened document, which is why the raw pointer stays usable until
    // TearDown closes all documents.
    ASSERT_EQ(controller.documents().size(), 1u);
    EXPECT_EQ(doc->request().composeType, ComposeTypeNew);
    EXPECT_EQ(doc->request().fields.to, QStringList{"a@b"});
    EXPECT_EQ(doc->request().fields.subject, "hi");
    // A mailto: URL ends up as a compose URL of the application's own scheme. The 0 in the host
    // position is the account ID, and composeType=0 is ComposeTypeNew.
    EXPECT_TRUE(doc->composeURLString().startsWith("x-tbv-message://0?composeType=0"));
    ASSERT_TRUE(doc->window());
    EXPECT_EQ(doc->window()->windowTitle(), "hi");
    // Documents are never reused.
    controller.openDocumentWithContentsOfURL(QStringLiteral("mailto:a@b?subject=hi"), DocumentController::Origin::Outside);
    EXPECT_EQ(controller.documents().size(), 2u);
}

TEST_F(DocumentsTest, OurOwnSchemeActsOnlyFromInsideAndReadsOnlyAutosavedDictionaries)
{
    // The file really exists and is readable, so a refusal below comes from the rule about origin
    // or folder and not from a missing file.
    QFile foreign(dir.filePath(QStringLiteral("secret.plist")));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("secret");
    foreign.close();
    const QString inside = QDir(autosaveFolder()).filePath(QStringLiteral("draft.plist"));
    QFile own(inside);
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    // An empty file is enough: the test looks at the path the request accepts, not at the
    // contents. The file must exist, though, because canonicalFilePath() returns an empty string
    // for a missing one.
    own.close();
    auto &controller = DocumentController::shared();

    // The same URL is opened first from outside and then from inside, which separates the check of
    // the origin from the check of the folder.
    const QString outsideURL = composeURLForDictionaryFile(ComposeTypeAutosave, foreign.fileName());
    auto fromOutside = controller.makeDocumentWithContentsOfURL(outsideURL, DocumentController::Origin::Outside);
    EXPECT_TRUE(fromOutside->composeURLString().isEmpty()) << "an illegal scheme from outside";
    EXPECT_TRUE(fromOutside->request().dictionaryFile.isEmpty());

    // A refused path still yields a document; only its dictionaryFile stays empty. Code that uses
    // the request has to expect that.
    auto foreignInside = controller.makeDocumentWithContentsOfURL(outsideURL, DocumentController::Origin::Internal);
    EXPECT_TRUE(foreignInside->request().dictionaryFile.isEmpty()) << "outside the autosave folder";
    // This path begins with the text of the autosave folder but climbs out of it through "..", so
    // comparing prefixes without resolving the path first would let it in.
    const QString escape = composeURLForDictionaryFile(ComposeTypeAutosave, autosaveFolder() + "/../../secret.plist");
    EXPECT_TRUE(controller.makeDocumentWithContentsOfURL(escape, DocumentController::Origin::Internal)
                    ->request().dictionaryFile.isEmpty());
    auto autosaved = controller.makeDocumentWithContentsOfURL(composeURLForDictionaryFile(ComposeTypeAutosave, inside),
                                                              DocumentController::Origin::Internal);
    // The request carries the canonical path, with symbolic links and dots resolved, so it may
    // differ in spelling from the path put into the URL.
    EXPECT_EQ(autosaved->request().dictionaryFile, QFileInfo(inside).canonicalFilePath());
    EXPECT_EQ(autosaved->request().composeType, ComposeTypeAutosave);
}

TEST_F(DocumentsTest, ComposeURLsCarryTheirFieldsAndQuotedTextOnce)
{
    // The arguments land in order: account 7 becomes the host, then message 42, remote 9,
    // replyAsMessage 5 and replyAsTemplate 3. The composeType=3 comes from the enum value and only
    // happens to equal the last argument.
    EXPECT_EQ(composeURL(ComposeTypeReplyWithTemplate, 7, 42, 9, 5, 3, QString()),
              "x-tbv-message://7?composeType=3&message=42&remote=9&replyAsMessage=5&replyAsTemplate=3");
    // Same arguments, but a new message refers to no other one, so everything except the account
    // and the type is left out.
    EXPECT_EQ(composeURL(ComposeTypeNew, 7, 42, 9, 5, 3, QString()), "x-tbv-message://7?composeType=0");
    const QString url = composeURL(ComposeTypeReply, 2, 42, 9, 0, 0, QStringLiteral("<b>quoted</b>"));
    auto &controller = DocumentController::shared();
    // Making the first document takes the quoted text out of the table. Opening the same URL
    // string again therefore still works, but without the quote.
    auto first = controller.makeDocumentWithContentsOfURL(url, DocumentController::Origin::Internal);
    EXPECT_EQ(first->request().quotedContent, "<b>quoted</b>");
    EXPECT_EQ(first->request().accountID, 2);
    EXPECT_EQ(first->request().message, 42);
    auto again = controller.makeDocumentWithContentsOfURL(url, DocumentController::Origin::Internal);
    EXPECT_TRUE(again->request().quotedContent.isEmpty()) << "the table gives its text once";
}

class InstanceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The folder is named but not created here; listen() has to cope with it missing.
    QString folder() const { return dir.filePath(QStringLiteral("run")); }
};

TEST_F(InstanceTest, ASecondLaunchHandsItsArgumentsOver)
{
    SingleInstance running(folder());
    ASSERT_TRUE(running.listen()) << running.error().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    // Only the owner may enter the folder, which keeps other users of the machine away from the
    // socket inside it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QList<QStringList> received;
    QObject::connect(&running, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received << a; });

    // The client's side as sendToRunning writes it (a second launch does it from its own process).
    QLocalSocket second;
    // Written by hand because server and client share this thread: a blocking send would wait for
    // a reply the server can give only while the event loop runs. Connecting needs no such help,
    // as the system completes it once the socket listens.
    second.connectToServer(running.socketPath());
    ASSERT_TRUE(second.waitForConnected(1000));
    const QByteArray message = SingleInstance::encode({QStringLiteral("mailto:a@b?subject=hi")});
    QByteArray framed;
    // The frame is a 4-byte length followed by the message. QDataStream writes big-endian by
    // default, and the length does not count itself: a message of 40 bytes is preceded by 00 00 00
    // 28.
    QDataStream(&framed, QIODevice::WriteOnly) << quint32(message.size());
    second.write(framed + message);
    // Waits for both the signal and the reply byte, since one can be visible before the other.
    ASSERT_TRUE(test::pumpUntil([&] { return !received.isEmpty() && second.bytesAvailable() > 0; }));
    EXPECT_EQ(second.read(1), "k") << "the running instance confirms";
    EXPECT_EQ(received.first(), QStringList{"mailto:a@b?subject=hi"});
}

TEST_F(InstanceTest, GarbageIsDroppedAndTheServerKeepsServing)
{
    SingleInstance running(folder());
    ASSERT_TRUE(running.listen());
    int messages = 0;
    QObject::connect(&running, &SingleInstance::argumentsReceived, [&](const QStringList &) { ++messages; });
    // The sizes are passed explicitly because the data contains zero bytes, which would end a
    // plain C string. The first and third frames announce exactly the length that follows (8 and
    // 12 bytes), so they fail on their content. The second announces 4294967295 bytes and sends
    // none; the server must give up on it at once and not wait for the rest.
    for (const QByteArray &junk : {QByteArray("\x00\x00\x00\x08JUNKJUNK", 12), QByteArray("\xff\xff\xff\xff", 4),
                                   QByteArray("\x00\x00\x00\x0cTBV1\x00\x00\x00\x05\x00\x00\x00\x01", 16)}) {
        QLocalSocket socket;
        socket.connectToServer(running.socketPath());
        ASSERT_TRUE(socket.waitForConnected(1000));
        socket.write(junk);
        socket.flush();
        // The server has to close the connection itself, within two seconds. Each round uses a new
        // connection to the same server, so the later rounds also show that the earlier junk did
        // not stop it.
        EXPECT_TRUE(test::pumpUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, std::chrono::milliseconds(2000)));
    }
    EXPECT_EQ(messages, 0);
    // A valid message with one extra byte is rejected as a whole; decode() does not ignore what is
    // left over.
    EXPECT_FALSE(SingleInstance::decode(SingleInstance::encode({"a"}) + "x"));
    // An empty argument survives the round trip as an element of its own, so the argument count is
    // kept. QString treats null and empty as equal in this comparison.
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode({"a", QString()})), (QStringList{"a", QString()}));
}

TEST_F(InstanceTest, AStaleSocketOfAKilledInstanceIsReplaced)
{
    QDir().mkpath(folder());
    // Spells out the socket's file name, so it has to match the path that SingleInstance uses in
    // this folder.
    const QString path = folder() + QStringLiteral("/instance");
    // A socket file nobody listens on any more, as a killed process leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure was zeroed above and at most size minus one bytes are copied, so the path
    // stays terminated. A path too long for sun_path would be cut, and the exists() check below
    // would then stop the test.
    std::strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ::close(fd);
    // Closing the descriptor does not remove the file, and binding to an existing path fails, so
    // listen() has to clear it away first.
    ASSERT_TRUE(QFile::exists(path));

    SingleInstance launch(folder());
    // The order is that of a real launch: try to hand over first, and listen only when nobody
    // answers.
    EXPECT_FALSE(launch.sendToRunning({}, 500));
    ASSERT_TRUE(launch.listen()) << launch.error().toStdString();
    QLocalSocket socket;
    socket.connectToServer(path);
    EXPECT_TRUE(socket.waitForConnected(1000));
}

// Each data folder has its own running instance: a launch on another folder never reaches the one
// running on the first (it would hand over and exit without a window on its folder), while the same
// folder spelled otherwise does, and the default data folder named with --data is the default's.
TEST_F(InstanceTest, EachDataFolderHasAnInstanceOfItsOwn)
{
    // Goes through the real command line parser. An empty instanceFolder in the options stands for
    // the default folder, so it is replaced here to make the results comparable.
    const auto parsed = [](const QStringList &arguments) {
        ShellApplication::Options options;
        QString message;
        EXPECT_TRUE(ShellApplication::parseCommandLine(QStringList{"tamblevor-mail"} + arguments, &options, &message))
            << message.toStdString();
        return options.instanceFolder.isEmpty() ? SingleInstance::defaultFolder() : options.instanceFolder;
    };
    QDir(dir.path()).mkpath(QStringLiteral("one"));
    const QString one = parsed({"--data", dir.filePath("one")});
    const QString two = parsed({"--data", dir.filePath("two")});
    EXPECT_NE(one, SingleInstance::defaultFolder());
    EXPECT_NE(one, two);
    // "two" is not created by this test, so the ".." has to be removed from the text of the path;
    // the file system could not resolve it.
    EXPECT_EQ(parsed({"--data", dir.filePath("two/../one/")}), one);
    EXPECT_EQ(parsed({}), SingleInstance::defaultFolder());
    EXPECT_EQ(parsed({"--data", DefaultApplicationServices::applicationSupportFolderPath()}), SingleInstance::defaultFolder());

    // Sockets in a runtime folder of the test's own.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // The variable applies to the whole process, which is why the old value is kept and put back
    // at the end.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder()));
    QDir().mkpath(folder());
    ::chmod(QFile::encodeName(folder()).constData(), 0700);
    // Parsed again instead of reusing one, which was computed before the runtime folder changed.
    SingleInstance running(parsed({"--data", dir.filePath("one")}));
    ASSERT_TRUE(running.listen()) << running.error().toStdString();
    QStringList received;
    QObject::connect(&running, &SingleInstance::argumentsReceived, [&](const QStringList &a) { received = a; });
    // These two calls can run on this thread: no server listens for those folders, so there is no
    // reply to wait for and they return false.
    EXPECT_FALSE(SingleInstance(parsed({"--data", dir.filePath("two")})).sendToRunning({"mailto:a@b"}, 500));
    EXPECT_FALSE(SingleInstance(parsed({})).sendToRunning({"mailto:a@b"}, 500));
    // Here a server does answer, but only while this thread runs its event loop. The blocking send
    // therefore goes to another thread, and the loop is pumped below before its result is fetched.
    auto same = std::async(std::launch::async, [&] {
        return SingleInstance(parsed({"--data", dir.filePath("one/.")})).sendToRunning({"mailto:c@d"}, 5000);
    });
    ASSERT_TRUE(test::pumpUntil([&] { return !received.isEmpty(); }));
    EXPECT_TRUE(same.get());
    EXPECT_EQ(received, QStringList{"mailto:c@d"});
    // An unset variable reads as empty, so it is removed again and not set to an empty string.
    if (savedRuntime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

TEST(ShellStart, EveryServiceOfTheShellIsRegisteredAndGoneAfterQuit)
{
    QTemporaryDir dir;
    // Declared before the shell, which keeps a pointer to it through the options, so it is
    // destroyed after the shell.
    tbv::UserDefaults defaults(dir.filePath(QStringLiteral("defaults.plist")));
    app::DesktopApplication::Options options;
    options.shell.dataFolder = dir.filePath(QStringLiteral("Mail"));
    options.shell.defaults = &defaults;
    options.shell.showSplash = false;
    // With this off, the test neither hands over to an instance already running on the machine nor
    // becomes one.
    options.shell.singleInstance = false;
    app::DesktopApplication shell(options);
    ASSERT_EQ(shell.start(), ShellApplication::Start::Running) << shell.error().toStdString();
    const QStringList services = shell.root()->registeredServices();
    // Checks that these names are present, not that the list is complete: a new service does not
    // break the test, a renamed or dropped one does.
    for (const char *name : {"platform/dataFolder", "core/contactsWindow", "storage/databases", "storage/databaseNotices", "models/passwords",
                             "models/passwordPrompt", "models/accountErrors", "models/modelDefaults",
                             "sessions/tlsTrust", "sessions/sessionFactory", "sessions/newMessageNotices",
                             "sessions/userAgent", "sessions/accountTermination", "content/messageCache",
                             "pipeline/mailManager", "pipeline/sessionAbort", "windows/folderPanes",
                             "windows/viewerWindowContent", "windows/messageViewerWindows", "windows/messageViewerHooks",
                             "windows/composeWidgets", "windows/accountWizardServices", "windows/startupAccountWizard",
                             "windows/accountWizard", "windows/certificateTrust"})
        EXPECT_TRUE(services.contains(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(services.last().startsWith(QLatin1String("windows/"))) << "the windows' rows come last";
    EXPECT_TRUE(tbv::PasswordPrompt::enterPasswordController()) << "the password dialog";
    ASSERT_EQ(shell.delegate()->windowControllers().size(), 1) << "first run: one viewer";
    auto *viewer = qobject_cast<ViewerWindowManager *>(shell.delegate()->windowControllers().first());
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->content()) << "the viewer shows the three-pane tabs";
    shell.terminate();
    // From here on the checks look at process-wide hooks and registries. Whatever start()
    // registered must be withdrawn by terminate(), or a later start in the same process would find
    // entries belonging to a root that is gone.
    EXPECT_FALSE(shell.root()->running());
    EXPECT_FALSE(tbv::PasswordPrompt::enterPasswordController());
    EXPECT_FALSE(tbv::hasAccountWizardOpener()) << "the account wizard goes with the root";
    EXPECT_FALSE(WindowControllerRegistry::make(QStringLiteral("MessageViewerManager"), QStringLiteral("MessageViewer")))
        << "the windows' classes go with the root";
    EXPECT_FALSE(tbv::WidgetFactory::hasClass(QStringLiteral("TBVVerticallyExpandingTokenField")));
    // Comes after terminate() so that the next test in this process can start a shell again.
    tbv::resetShutdownForTesting();
}

// A store that cannot be opened: the user is told why, and the windows still open with their
// content (nothing of the store behind them).
TEST(ShellStart, AStoreThatCannotOpenIsReportedAndTheWindowsStillOpen)
{
    QTemporaryDir dir;
    tbv::UserDefaults defaults(dir.filePath(QStringLiteral("defaults.plist")));
    // A regular file where a parent folder is needed makes creating "file/Mail" fail for every
    // user, including root, which removing permissions would not ensure.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QStringList alerts;
    // Set before start(), because the alert is raised during it. Title and reason are joined with
    // "|" so that one string comparison covers both.
    Alerts::setHandlerForTesting([&](const AlertRequest &alert) {
        alerts << alert.messageText + u'|' + alert.informativeText;
        return int(AlertDefaultReturn);
    });
    app::DesktopApplication::Options options;
    options.shell.dataFolder = dir.filePath(QStringLiteral("file/Mail")); // under a file
    options.shell.defaults = &defaults;
    options.shell.showSplash = false;
    options.shell.singleInstance = false;
    app::DesktopApplication shell(options);
    // Running does not mean that everything worked: error() is filled as well, so the return value
    // alone does not tell whether the store opened.
    ASSERT_EQ(shell.start(), ShellApplication::Start::Running);
    EXPECT_TRUE(shell.error().contains(QLatin1String("cannot create the data folder"))) << shell.error().toStdString();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QLatin1String("Tamblevor Mail cannot open its mail store|cannot create")))
        << alerts.first().toStdString();
    // The service is left out altogether instead of being registered in a broken state, so code
    // that needs the store has to allow for its absence.
    EXPECT_FALSE(shell.root()->registeredServices().contains(QStringLiteral("storage/databases")));
    ASSERT_EQ(shell.delegate()->windowControllers().size(), 1);
    auto *viewer = qobject_cast<ViewerWindowManager *>(shell.delegate()->windowControllers().first());
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->content());
    shell.terminate();
    // The handler refers to the local alerts list, so it is removed before the list goes away, but
    // only after terminate(), so an alert raised while quitting would still be caught.
    Alerts::setHandlerForTesting({});
    tbv::resetShutdownForTesting();
}
