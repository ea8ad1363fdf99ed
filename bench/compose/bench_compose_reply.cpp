// Opening a reply to a 1 MB message: the time from the reply's request until its window is ready
// to type in (the quoted body loaded, the signature placed, To and Subject filled from the
// original's headers), against the same message HTML given to a plain web view of the same size by
// setHtml (the baseline), alternating in one run. Reading the prepared body on a worker, the
// sanitiser, the signature and the header fetch must cost little more than the engine's own load.
//   bench_compose_reply [--rounds N]
#include "compose/ComposeDocument.h"
#include "compose/ComposeWebView.h"
#include "compose/ComposeWindow.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "tools/support/WebTool.h"

#include "app/CompositionRoot.h"
#include "bench/BenchTarget.h"
#include "core/ApplicationServices.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/SignatureStore.h"
#include "platform/UserDefaults.h"
#include "shell/DocumentController.h"
#include "web/WebSchemes.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tbv;

namespace {

class BenchServices : public ApplicationServices {
public:
    // Set in main before the stack starts, and handed out as the application support folder, so
    // that the bench works in its temporary directory.
    QString folder;
    QString applicationSupportFolder() override { return folder; }
};

// Polls the condition while running the event loop in slices of at most 5 ms, until it holds or
// the time is up. The condition is asked once more at the end, so one that became true in the last
// slice still counts. With a condition that is always false this is a plain wait that keeps events
// flowing.
template <class Pred> bool pump(Pred done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Adds whole paragraphs until the size is reached, so the result is never cut inside a tag and
// runs over by less than one paragraph: 1024 gives at least 1,048,576 bytes.
QByteArray bodyOfSize(int kilobytes)
{
    QByteArray body;
    int i = 0;
    while (body.size() < kilobytes * 1024)
        body += "<p>Paragraph " + QByteArray::number(++i)
                + " of the figures for the quarter, with <b>some</b> words and a <a href=\"https://example.org/\">link</a>.</p>\n";
    return body;
}

// Takes its own copy to sort. An even count gives the upper of the two middle values: of four
// values, index 2, the third. No values give 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // The web engine and the platform plugin read these variables as they start, so they are set
    // before the QApplication exists. A value the caller has already set is kept.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Custom schemes and the shared OpenGL contexts both have to be set up before the application
    // object is constructed; Qt does not take them afterwards.
    web::registerWebSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    int rounds = 5;
    // The bound i + 1 < argc ensures that a value follows the option. Text that is no number reads
    // as 0 and is raised to 1.
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--rounds")
            rounds = std::max(1, atoi(argv[i + 1]));

    // The stack over a data folder of its own, with the compose documents the application makes.
    tbvtool::WebToolData data;
    data.temporary = std::make_unique<QTemporaryDir>();
    data.folder = data.temporary->path();
    // Static, because setInstance is given its address and the object must outlive the stack; the
    // pointer is taken back at the end of main.
    static BenchServices services;
    services.folder = data.folder;
    ApplicationServices::setInstance(&services);
    data.defaults = std::make_unique<UserDefaults>(QDir(data.folder).filePath(QStringLiteral("defaults.plist")));
    app::RootOptions options;
    options.dataFolder = data.folder;
    options.defaults = data.defaults.get();
    data.root = std::make_unique<app::CompositionRoot>(options);
    // Added before start(), since opening a compose URL below relies on this factory to make the
    // document. The second function clears the factory again.
    data.root->add(QStringLiteral("composeDocuments"), app::Layer::Windows, true,
                   [](QString *) {
                       shell::DocumentController::setDocumentFactory([](shell::ComposeRequest request) {
                           return std::make_unique<compose::ComposeDocument>(std::move(request));
                       });
                       return true;
                   },
                   [] { shell::DocumentController::setDocumentFactory({}); });
    if (!data.root->start()) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(data.root->error()));
        return 1;
    }

    // The message: 1 MB of HTML, stored in the local folders as a file brought in would be.
    const QByteArray body = bodyOfSize(1024);
    const QByteArray source = "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: Figures\r\n"
                              "Message-ID: <figures@example.org>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                              "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                              + body + "\r\n";
    const QString file = QDir(data.folder).filePath(QStringLiteral("figures.eml"));
    {
        // The inner scope closes the file, and so flushes it, before storeMessageFile reads it by
        // its path.
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(source) != source.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    QString error;
    const qint64 uid = tbvtool::storeMessageFile(data, file, &error);
    if (uid == 0) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qint64 account = 0;
    {
        // The reply URL needs the account's id, which is reached from the message row through its
        // mailbox. It stays 0 when either row is missing.
        SQLDatabase *db = openDB(MessagesDB);
        const tbv::Ref<SQLMessage> row = SQLMessage::getObjectWithUID(uid, db);
        const tbv::Ref<SQLMailbox> mailbox = row.get() ? SQLMailbox::getObjectWithUID(row->mailbox(), db) : tbv::Ref<SQLMailbox>();
        account = mailbox.get() ? mailbox->account() : 0;
        closeDB(db, false);
    }
    // The account answers with a signature.
    if (const auto store = SignatureStore::signatureManager()) {
        // Done before the first reply opens, so that each timed window has a signature to place.
        // The loop's account hides the outer id of the same name, which the URL below still uses.
        const int signature = store->addNewSignatureWithString(QStringLiteral("Regards,\nBob"), QStringLiteral("Bench"));
        for (const MailAccountPtr &account : MailAccountsController::sharedController()->accounts())
            account->setSignatureID(signature);
    }
    const QString url = shell::composeURL(shell::ComposeTypeReply, int(account), uid, 0, 0, -1, QString());

    // One view serves all rounds, at the same 900 by 700 as the reply window, so that both lay out
    // the text at a like size.
    QWebEngineView plain;
    plain.resize(900, 700);
    plain.show();
    std::vector<double> replyTimes, plainTimes;
    bool fieldsSeen = true;
    // Runs from 0 to rounds inclusive: the default of 5 makes six runs, of which five are counted.
    for (int run = 0; run <= rounds; ++run) {
        QElapsedTimer t;
        t.start();
        // The clock is already running, so the making of the window is part of the reply's time.
        // The cast also gives null for a document of another type.
        auto *document = qobject_cast<compose::ComposeDocument *>(shell::DocumentController::shared().openDocumentWithContentsOfURL(url));
        if (!document) {
            std::fprintf(stderr, "no compose window\n");
            return 1;
        }
        document->composeWindow()->resize(900, 700);
        bool fields = false;
        // The body and the header fields arrive independently, so readiness needs both. The flag
        // is set only by a signal that comes after this connection, while events are pumped.
        QObject::connect(document, &compose::ComposeDocument::originalMessageApplied, [&] { fields = true; });
        const bool ready = pump([&] { return document->composeWindow()->webView()->isBodyReady() && fields; }, 60000);
        const double replyMs = t.nsecsElapsed() / 1e6;
        if (!ready) {
            std::fprintf(stderr, "run %d: the reply was not ready (body %d, fields %d)\n", run,
                         int(document->composeWindow()->webView()->isBodyReady()), int(fields));
            return 1;
        }
        // Once false this stays false, so a single run with a wrong subject spoils the whole
        // result.
        fieldsSeen = fieldsSeen && document->composeWindow()->subjectField()->text() == QStringLiteral("Re: Figures");
        shell::DocumentController::shared().closeAllDocuments();
        // Gives the closed window 200 ms to finish its events, so that this work does not fall
        // into the plain view's time.
        pump([] { return false; }, 200);

        bool done = false;
        auto d = QObject::connect(&plain, &QWebEngineView::loadFinished, [&] { done = true; });
        // Loads an empty page first, outside the timing, so that each timed load replaces the same
        // content. The flag is cleared afterwards, or the empty page's signal would end the timed
        // wait at once.
        plain.setHtml(QString());
        pump([&] { return done; }, 5000);
        done = false;
        t.restart();
        plain.setHtml(QString::fromUtf8(body));
        pump([&] { return done; }, 60000);
        const double plainMs = t.nsecsElapsed() / 1e6;
        // The lambda refers to this round's local flag while the view lives on, so the connection
        // must not outlast the round.
        QObject::disconnect(d);
        std::printf("run %d: reply window %.1f ms, plain view %.1f ms\n", run, replyMs, plainMs);
        if (run > 0) { // the first run warms both up
            replyTimes.push_back(replyMs);
            plainTimes.push_back(plainMs);
        }
    }
    if (!fieldsSeen)
        std::fprintf(stderr, "the reply's subject was not filled\n");
    // Medians of 150 ms and 120 ms give 1.25. The floor of 0.001 prevents a division by zero, and
    // an unfilled subject gives NaN, so that a quick but incomplete reply yields no usable figure.
    const double ratio = fieldsSeen ? median(replyTimes) / std::max(0.001, median(plainTimes)) : NAN;
    tbv::bench::reportTarget("compose_reply_window_1mb", ratio, 1.5);
    // Documents are closed while the stack they work on still runs; the services pointer is
    // dropped only after the stack has stopped.
    shell::DocumentController::shared().closeAllDocuments();
    data.root->stop();
    ApplicationServices::setInstance(nullptr);
    return 0;
}
