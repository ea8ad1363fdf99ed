// The message pane against a plain web view, in one run (offscreen unless DISPLAY is set):
//   display: time from displayMessage to the end of the load with the headers shown, against the same
//            HTML given by setHtml to a plain view of the same size (messages under 2 MB once encoded)
//            (target: ratio at most 1.5);
//   memory:  growth of the whole process tree's memory (proportional set size, the engine's renderers
//            included) from 1 to 11 open viewers, against 1 to 11 plain views with the same HTML
//            (target: ratio at most 1.3).
#include "views/message/MessagePaneManager.h"
#include "views/message/MessageView.h"
#include "views/message/MessageViewerManager.h"

#include "app/CompositionRoot.h"
#include "bench/BenchTarget.h"
#include "bench/TreeMemory.h"
#include "content/MessageCacheManager.h"
#include "core/ApplicationServices.h"
#include "database/InitMailDBs.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "web/WebSchemes.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tbv;

namespace {

class BenchServices : public ApplicationServices {
public:
    QString folder;
    QString applicationSupportFolder() override { return folder; }
};

template <class Pred> bool pump(Pred done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

QByteArray bodyOfSize(int kilobytes)
{
    QByteArray body;
    int i = 0;
    while (body.size() < kilobytes * 1024)
        body += "<p>Paragraph " + QByteArray::number(++i) + " of the figures for the quarter, with <b>some</b> words.</p>\n";
    return body;
}

using tbv::bench::TreeMemory;

// The memory of this process's tree (the engine's processes below it).
TreeMemory treeMemory()
{
    return tbv::bench::treeMemory(QCoreApplication::applicationPid());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    web::registerWebSchemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    QTemporaryDir data;
    static BenchServices services;
    services.folder = data.path();
    ApplicationServices::setInstance(&services);
    app::RootOptions options;
    options.dataFolder = data.path();
    app::CompositionRoot root(options);
    if (!root.start()) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(root.error()));
        return 1;
    }
    MessageCacheManager::setCacheRootPath(data.filePath("cache"));
    SQLDatabase *db = openDB(MessagesDB);
    const tbv::Ref<SQLMailbox> mailbox = SQLMailbox::createMailbox(tbv::UrlString("local://Local%20Folders/Bench"), -1, 0, db);
    // setHtml takes at most 2 MB once encoded: the largest size stays below that for the baseline.
    const int sizes[] = {4, 64, 512, 1200};
    std::vector<qint64> uids;
    std::vector<QString> htmls;
    for (int kb : sizes) {
        const QByteArray body = bodyOfSize(kb);
        const QByteArray source = "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: Figures\r\nMIME-Version: 1.0\r\n"
                                  "Content-Type: text/html; charset=utf-8\r\n\r\n" + body + "\r\n";
        const auto row = SQLMessage::initMessage({.sender = "Alice <alice@example.org>", .subject = "Figures",
            .to = "bob@example.org", .dateSent = QDateTime::currentDateTimeUtc(), .size = quint32(source.size())},
            mailbox->uid(), QString(), QString(), db);
        const QString folder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(mailbox->url().toString());
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/%1.f.eml").arg(row->uid()));
        file.open(QIODevice::WriteOnly);
        file.write(source);
        file.close();
        uids.push_back(row->uid());
        htmls.push_back(QString::fromUtf8(body));
    }

    // Display: pane (headers + message URL) against setHtml on a plain view of the same size.
    views::MessagePaneManager pane;
    pane.widget()->resize(900, 700);
    pane.widget()->show();
    QWebEngineView plain;
    plain.resize(900, 700);
    plain.show();
    std::printf("display (ms, median of 5)   size    pane   plain  ratio\n");
    double worst = 0;
    for (size_t i = 0; i < uids.size(); ++i) {
        std::vector<double> paneTimes, plainTimes;
        for (int run = 0; run < 6; ++run) {
            bool loaded = false;
            auto c = QObject::connect(&pane, &views::MessagePaneManager::messageLoaded, [&] { loaded = true; });
            pane.blankMessagePane();
            pump([] { return false; }, 50);
            QElapsedTimer t;
            t.start();
            pane.displayMessageWithUID(uids[i]);
            pump([&] { return loaded; }, 60000);
            const double paneMs = t.nsecsElapsed() / 1e6;
            QObject::disconnect(c);
            bool done = false;
            auto d = QObject::connect(&plain, &QWebEngineView::loadFinished, [&] { done = true; });
            plain.setHtml(QString());
            pump([&] { return done; }, 5000);
            done = false;
            t.restart();
            plain.setHtml(htmls[i]);
            pump([&] { return done; }, 60000);
            const double plainMs = t.nsecsElapsed() / 1e6;
            QObject::disconnect(d);
            if (run > 0) { // the first run warms both up
                paneTimes.push_back(paneMs);
                plainTimes.push_back(plainMs);
            }
        }
        const double ratio = median(paneTimes) / std::max(0.001, median(plainTimes));
        worst = std::max(worst, ratio);
        std::printf("                       %5d KB  %6.1f  %6.1f  %5.2f\n", sizes[i], median(paneTimes), median(plainTimes), ratio);
    }
    const bool displayMet = tbv::bench::reportTarget("ui_message_display_worst_size", worst, 1.5);
    pane.widget()->hide();
    plain.hide();

    // Memory: 1 to 11 viewers against 1 to 11 plain views, each showing the 64 KB message, in
    // alternated rounds (medians), so that neither side gains from going first or from the load of
    // the moment. A round waits for the engine's processes of the round before it to end.
    struct Growth {
        qint64 pss = 0, rss = 0;
        int processes = 0;
    };
    auto growth = [&](auto open) {
        const int before = treeMemory().processes;
        std::vector<std::unique_ptr<QObject>> kept;
        open(kept);
        pump([] { return false; }, 1500);
        const TreeMemory one = treeMemory();
        for (int i = 0; i < 10; ++i)
            open(kept);
        pump([] { return false; }, 2500);
        const TreeMemory eleven = treeMemory();
        kept.clear();
        pump([&] { return treeMemory().processes <= before; }, 10000);
        pump([] { return false; }, 500);
        return Growth{eleven.pss - one.pss, eleven.rss - one.rss, eleven.processes - one.processes};
    };
    auto openViewer = [&](std::vector<std::unique_ptr<QObject>> &kept) {
        auto *viewer = new views::MessageViewerManager;
        bool loaded = false;
        auto c = QObject::connect(viewer->messagePaneManager(), &views::MessagePaneManager::messageLoaded, [&] { loaded = true; });
        viewer->window()->resize(900, 700);
        viewer->openWithMessage(views::MessagePaneManager::messageForUID(uids[1]));
        pump([&] { return loaded; }, 30000);
        QObject::disconnect(c);
        kept.emplace_back(viewer);
    };
    auto openPlainView = [&](std::vector<std::unique_ptr<QObject>> &kept) {
        auto *view = new QWebEngineView;
        bool done = false;
        QObject::connect(view, &QWebEngineView::loadFinished, [&] { done = true; });
        view->resize(900, 700);
        view->show();
        view->setHtml(htmls[1]);
        pump([&] { return done; }, 30000);
        kept.emplace_back(view);
    };
    std::vector<double> viewerPss, plainPss, viewerRss, plainRss;
    std::printf("memory growth 1 -> 11 (KiB)   viewers: PSS     RSS  processes   plain views: PSS     RSS  processes\n");
    for (int round = 0; round < 3; ++round) {
        const Growth v = growth(openViewer);
        const Growth p = growth(openPlainView);
        viewerPss.push_back(double(v.pss));
        plainPss.push_back(double(p.pss));
        viewerRss.push_back(double(v.rss));
        plainRss.push_back(double(p.rss));
        std::printf("round %d                            %8lld %8lld %4d              %8lld %8lld %4d\n", round + 1,
                    (long long)v.pss, (long long)v.rss, v.processes, (long long)p.pss, (long long)p.rss, p.processes);
    }
    std::printf("medians: viewers PSS %.0f KiB (RSS %.0f), plain views PSS %.0f KiB (RSS %.0f); RSS ratio %.2f\n",
                median(viewerPss), median(viewerRss), median(plainPss), median(plainRss),
                median(viewerRss) / std::max(1.0, median(plainRss)));
    const bool memoryMet = tbv::bench::reportRatio("ui_message_memory", median(viewerPss), median(plainPss), 1.3);
    closeDB(db, false);
    return displayMet && memoryMet ? 0 : 1;
}
