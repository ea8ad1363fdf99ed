// The toolbox beside a mailbox of 100,000 generated messages, in the same run as its baselines:
//   quick search: Return to a filled results table, against the same SQL on bare SQLite (open,
//                 prepare, every row read, close): a selective word (target: ratio at most 1.3)
//                 and the empty query, every row (target: 2.0);
//   selection:    1,000 list selection changes, GUI-thread time with the toolbox open against the
//                 same changes with it closed (target: 1.2);
//   find similar: Find Similar on a tokens.db of 100,000 messages until the answer is handed over,
//                 against the two token queries on bare SQLite (target: 1.5), and the longest
//                 GUI-thread stall meanwhile (target: 50 ms).
#include "app/CompositionRoot.h"
#include "bench/BenchMessageStore.h"
#include "bench/BenchTarget.h"
#include "core/TBVPrefs.h"
#include "database/SQLToken.h"
#include "database/ToolboxQueries.h"
#include "core/StringAdditions.h"
#include "views/list/MessageListModel.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/ModelToolboxServices.h"
#include "views/toolbox/TBVSQLQueryContentController.h"
#include "views/toolbox/TBVToolboxManager.h"
#include "views/toolbox/TBVToolboxView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace tbv::views;

namespace {

constexpr int kMessages = 100000;
constexpr int kSelections = 1000;
constexpr int kVocabulary = 60000;
constexpr int kTokensPerMessage = 20;
constexpr int kSimilarRounds = 9;
constexpr int kSearchRounds = 5;

double median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// tokens.db for every message: a skewed vocabulary (a few common tokens, many rare ones), counts
// written with the tokens; the source triggers are dropped for the fill (the root puts them back).
bool fillTokens(const QString &folder)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(QDir(folder).filePath("tokens.db")).constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    auto exec = [db](const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<int> count(kVocabulary + 1, 0), occurrence(kVocabulary + 1, 0);
    struct Source {
        int message, token, n;
    };
    std::vector<Source> sources;
    sources.reserve(size_t(kMessages) * kTokensPerMessage);
    for (int m = 1; m <= kMessages; ++m) {
        std::vector<int> chosen;
        while (int(chosen.size()) < kTokensPerMessage) {
            const int token = 1 + int(kVocabulary * std::pow(uniform(random), 2.5));
            if (token <= kVocabulary && std::find(chosen.begin(), chosen.end(), token) == chosen.end())
                chosen.push_back(token);
        }
        for (int token : chosen) {
            const int n = 1 + int(uniform(random) * 3);
            sources.push_back({m, token, n});
            ++count[token];
            occurrence[token] += n;
        }
    }
    bool ok = exec("drop trigger if exists insert_source_trigger") && exec("drop trigger if exists delete_source_trigger")
              && exec("begin");
    sqlite3_stmt *token = nullptr, *source = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "insert into tokens (ROWID, token, count, occurrence) values (?, ?, ?, ?)", -1, &token, nullptr) == SQLITE_OK
         && sqlite3_prepare_v2(db, "insert into sources (message_id, token_id, token_count) values (?, ?, ?)", -1, &source, nullptr) == SQLITE_OK;
    for (int t = 1; ok && t <= kVocabulary; ++t) {
        const QByteArray text = "token" + QByteArray::number(t);
        sqlite3_bind_int(token, 1, t);
        sqlite3_bind_text(token, 2, text.constData(), text.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int(token, 3, count[t]);
        sqlite3_bind_int(token, 4, occurrence[t]);
        ok = sqlite3_step(token) == SQLITE_DONE;
        sqlite3_reset(token);
    }
    for (size_t i = 0; ok && i < sources.size(); ++i) {
        sqlite3_bind_int(source, 1, sources[i].message);
        sqlite3_bind_int(source, 2, sources[i].token);
        sqlite3_bind_int(source, 3, sources[i].n);
        ok = sqlite3_step(source) == SQLITE_DONE;
        sqlite3_reset(source);
    }
    sqlite3_finalize(token);
    sqlite3_finalize(source);
    ok = ok && exec("commit") && exec("analyze");
    sqlite3_close(db);
    return ok;
}

// The quick search's statement on a connection of its own, every row read: the least any search
// of the same rows must do.
double bareSearch(const QString &path, const QString &text, int *rows)
{
    QElapsedTimer t;
    t.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, tbv::QuickSearch::sql(), -1, &stmt, nullptr);
    const QByteArray pattern = tbv::likeContainsPattern(text).toUtf8();
    for (int i = 1; i <= 3; ++i)
        sqlite3_bind_text(stmt, i, pattern.constData(), pattern.size(), SQLITE_STATIC);
    std::vector<std::pair<qint64, QString>> found;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        found.emplace_back(sqlite3_column_int64(stmt, 0),
                           QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1))));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    *rows = int(found.size());
    return t.nsecsElapsed() / 1e6;
}

double ourSearch(TBVSQLQueryContentController *search, const QString &text, int *rows)
{
    search->queryField()->setText(text);
    QEventLoop loop; // waits as the application does, without taking the search thread's CPU
    const QMetaObject::Connection c = QObject::connect(search, &TBVSQLQueryContentController::queryFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    search->runQuery();
    loop.exec();
    search->resultsView()->viewport()->repaint();
    QObject::disconnect(c);
    *rows = search->results()->rowCount();
    return t.nsecsElapsed() / 1e6;
}

// The two token statements of Find Similar, as the store runs them.
double bareSimilar(const QString &tokensPath, qint64 uid, int *found)
{
    QElapsedTimer t;
    t.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(tokensPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *selection = nullptr, *similar = nullptr;
    sqlite3_prepare_v2(db, tbv::SQLToken::similarTokensSql(), -1, &selection, nullptr);
    sqlite3_bind_int64(selection, 1, uid);
    sqlite3_bind_double(selection, 2, 1.5);
    sqlite3_bind_int(selection, 3, 30);
    int n = 0;
    while (sqlite3_step(selection) == SQLITE_ROW)
        ++n;
    const QByteArray sql = tbv::SQLToken::similarMessagesSql();
    sqlite3_prepare_v2(db, sql.constData(), sql.size(), &similar, nullptr);
    sqlite3_bind_int64(similar, 1, uid);
    sqlite3_bind_double(similar, 2, 1.5);
    sqlite3_bind_int(similar, 3, 30);
    sqlite3_bind_int(similar, 4, int(float(n) * 0.33));
    sqlite3_bind_int(similar, 5, TBVToolboxManager::kMaxSimilarMessages);
    *found = 0;
    while (sqlite3_step(similar) == SQLITE_ROW)
        ++*found;
    sqlite3_finalize(selection);
    sqlite3_finalize(similar);
    sqlite3_close(db);
    return t.nsecsElapsed() / 1e6;
}

struct Timed {
    double total = 0, longestStall = 0;
};

Timed ourSimilar(TBVToolboxManager &toolbox, qint64 uid)
{
    toolbox.setMessages({uid});
    QApplication::processEvents();
    const int before = toolbox.similarAnswers();
    Timed out;
    QEventLoop loop;
    const QMetaObject::Connection c = QObject::connect(&toolbox, &TBVToolboxManager::similarAnswered, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    // A stall is the longest time between two ticks of a 1 ms timer beyond its interval: the time
    // the GUI thread could not answer.
    QElapsedTimer t, sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        out.longestStall = std::max(out.longestStall, sinceTick.nsecsElapsed() / 1e6 - 1);
        sinceTick.start();
    });
    t.start();
    sinceTick.start();
    ticker.start();
    toolbox.findSimilar();
    out.longestStall = std::max(out.longestStall, t.nsecsElapsed() / 1e6); // the request itself
    if (toolbox.similarAnswers() == before)
        loop.exec();
    out.total = t.nsecsElapsed() / 1e6;
    ticker.stop();
    QObject::disconnect(c);
    return out;
}

// GUI-thread time of selection changes: each row selected, its events handled, the window painted.
double selectRows(SummaryTableView &view, const std::vector<int> &rows)
{
    QElapsedTimer t;
    t.start();
    for (int row : rows) {
        view.selectRow(row);
        QApplication::processEvents();
        view.window()->repaint();
    }
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qint64 mailbox = 0;
    std::printf("filling %d messages and their tokens...\n", kMessages);
    if (!tbv::bench::fillMessageStore(dir.path(), kMessages, &mailbox) || !fillTokens(dir.path())) {
        std::fprintf(stderr, "cannot fill the databases\n");
        return 1;
    }
    tbv::TBVPrefs::initializePrefs();
    tbv::app::RootOptions options;
    options.dataFolder = dir.path();
    options.lastLayer = tbv::app::Layer::Models; // the toolbox's real services ask the model
    tbv::app::CompositionRoot root(options);
    if (!root.start()) {
        std::fprintf(stderr, "cannot start the store: %s\n", qPrintable(root.error()));
        return 1;
    }
    ToolboxServices::setToolboxServices(std::make_shared<ModelToolboxServices>(nullptr));
    const QString messagesPath = QDir(dir.path()).filePath("messages.db");
    const QString tokensPath = QDir(dir.path()).filePath("tokens.db");

    // The window: the list and, beside it, the toolbox.
    QWidget window;
    window.resize(1300, 800);
    auto *layout = new QHBoxLayout(&window);
    auto *view = new SummaryTableView;
    layout->addWidget(view, 1);
    MessageListModel model(messagesPath);
    ThreadPaneManager pane(view, &model);
    TBVToolboxManager toolbox;
    layout->addWidget(toolbox.toolboxView());
    QObject::connect(&pane, &ThreadPaneManager::newSelectedItems, &toolbox, &TBVToolboxManager::setMessages);
    toolbox.restoreWithDefaults(QVariant()); // every panel open
    window.show();
    ShownFolder folder;
    folder.url = "imap://bench@127.0.0.1/INBOX";
    folder.name = "INBOX";
    folder.tbvPath = "bench/INBOX";
    folder.mailboxes = {{mailbox, 1, "INBOX", "bench"}};
    pane.setCachedContainers({folder});
    QElapsedTimer wait;
    wait.start();
    while ((model.rowCount() == 0 || model.orderPending()) && wait.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);

    // Quick search, alternated with its baseline; medians.
    const QString selective = QStringLiteral("number 1234 about");
    std::vector<double> oursWord, bareWord, oursAll, bareAll;
    int oursWordRows = 0, bareWordRows = 0, oursAllRows = 0, bareAllRows = 0;
    for (int round = 0; round < kSearchRounds; ++round) {
        bareWord.push_back(bareSearch(messagesPath, selective, &bareWordRows));
        oursWord.push_back(ourSearch(toolbox.queryContent(), selective, &oursWordRows));
        bareAll.push_back(bareSearch(messagesPath, QString(), &bareAllRows));
        oursAll.push_back(ourSearch(toolbox.queryContent(), QString(), &oursAllRows));
    }

    // Selection changes: closed and open alternated over fresh rows, so neither meets only warm rows.
    double closed = 0, open = 0;
    for (int round = 0; round < 4; ++round) {
        std::vector<int> rows;
        for (int i = 0; i < kSelections / 2; ++i)
            rows.push_back(round * kSelections / 2 + i);
        const bool openRound = round == 1 || round == 2; // closed, open, open, closed
        toolbox.toolboxView()->setVisible(openRound);
        QApplication::processEvents();
        (openRound ? open : closed) += selectRows(*view, rows);
    }
    toolbox.toolboxView()->setVisible(true);

    // Find Similar on messages spread over the mailbox.
    std::vector<double> oursSimilar, bareSimilarTimes;
    double longestStall = 0;
    int bareFound = 0;
    for (int round = 0; round < kSimilarRounds; ++round) {
        const qint64 uid = 1 + qint64(round) * (kMessages / kSimilarRounds);
        bareSimilarTimes.push_back(bareSimilar(tokensPath, uid, &bareFound));
        const Timed ours = ourSimilar(toolbox, uid);
        oursSimilar.push_back(ours.total);
        longestStall = std::max(longestStall, ours.longestStall);
    }

    std::printf("%-34s ours %10.2f ms  bare %10.2f ms  (%d / %d rows)\n", "quick search, selective word", median(oursWord),
                median(bareWord), oursWordRows, bareWordRows);
    bool met = tbv::bench::reportRatio("toolbox_search_word", median(oursWord), median(bareWord), 1.3);
    std::printf("%-34s ours %10.2f ms  bare %10.2f ms  (%d / %d rows)\n", "quick search, empty query", median(oursAll),
                median(bareAll), oursAllRows, bareAllRows);
    met = tbv::bench::reportRatio("toolbox_search_all", median(oursAll), median(bareAll), 2.0) && met;
    std::printf("%-34s open %10.2f ms  closed %8.2f ms\n", "1,000 selection changes", open, closed);
    met = tbv::bench::reportRatio("toolbox_selection", open, closed, 1.2) && met;
    std::printf("%-34s ours %10.2f ms  bare %10.2f ms  (last: %d found)\n", "find similar", median(oursSimilar),
                median(bareSimilarTimes), bareFound);
    met = tbv::bench::reportRatio("toolbox_find_similar", median(oursSimilar), median(bareSimilarTimes), 1.5) && met;
    met = tbv::bench::reportTarget("toolbox_find_similar_stall", longestStall, 50, "ms") && met;
    const bool rowsAgree = oursWordRows == bareWordRows && oursAllRows == bareAllRows && oursAllRows == kMessages;
    if (!rowsAgree)
        std::printf("the searches disagree on their rows\n");
    ToolboxServices::setToolboxServices(nullptr);
    return met && rowsAgree ? 0 : 1;
}
