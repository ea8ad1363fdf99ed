// The message list on a mailbox of 100,000 messages against a bare QTableView over a minimal model
// that runs the same SQLite query on the GUI thread, in the same run:
//   open:     folder selected to the first painted rows (target: ratio at most 1.5);
//   pagedown: PageDown through the list, total and longest GUI-thread stall (target: 2.0);
//   resort:   re-sort by subject to the first painted rows (target: 2.0);
//   validate: 40 menu validations with every row selected, against reading every selected row at
//             each validation (target: 0.1);
//   mark:     mark read with every row selected, the GUI thread's share, against the bare SQL UPDATE
//             of the same rows' flags (target: 1.0); the marking thread's whole time is printed too;
//   arrive:   1,000 messages arriving in 10 batches into the open folder (committed by a writer
//             thread as a session stores them), GUI-thread CPU time until they are painted, against a
//             bare QTableView inserting the same rows at the same places, its insertion counted
//             (target: 1.5), and the longest GUI-thread stretch of work (target: under 50 ms). Both
//             views paint as the event loop has them paint (what is dirty, when woken).
#include "app/CompositionRoot.h"
#include "bench/BenchMessageStore.h"
#include "bench/BenchTarget.h"
#include "core/TBVPrefs.h"
#include "database/MessageReadQueries.h"
#include "database/MessageRowWriter.h"
#include "database/SQLDatabase.h"
#include "database/Transaction.h"
#include "models/TBVMessage.h"
#include "views/list/MessageListModel.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <thread>

using namespace tbv::views;

namespace {

constexpr int kMessages = 100000;
constexpr int kPageDowns = 300;

// The baseline: every row read by the same queries on the GUI thread, then shown.
class BareModel : public QAbstractTableModel
{
public:
    explicit BareModel(const QString &path) : m_queries(path) {}
    void load(const tbv::ListQuery &query)
    {
        beginResetModel();
        const QVector<qint64> uids = m_queries.order(query).value_or(QVector<qint64>());
        m_rows.clear();
        m_arrived.clear();
        m_rows.reserve(uids.size());
        for (int i = 0; i < uids.size(); i += 500)
            m_rows += m_queries.rows(uids.mid(i, 500));
        endResetModel();
    }
    // New rows (newest first) at the top, as a list sorted newest first shows them. They are kept
    // apart, the newest last, so an insertion costs the baseline only the rows it adds.
    void insertOnTop(const QVector<tbv::MessageRowValues> &rows)
    {
        beginInsertRows({}, 0, int(rows.size()) - 1);
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            m_arrived.append(*it);
        endInsertRows();
    }
    int rowCount(const QModelIndex &) const override { return int(m_arrived.size() + m_rows.size()); }
    int columnCount(const QModelIndex &) const override { return 4; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        const int row = index.row();
        const int arrived = int(m_arrived.size());
        const tbv::MessageRowValues &v = row < arrived ? m_arrived.at(arrived - 1 - row) : m_rows.at(row - arrived);
        switch (index.column()) {
        case 0: return v.sender;
        case 1: return v.subject;
        case 2: return QDateTime::fromSecsSinceEpoch(v.dateReceived).toString();
        default: return v.uid;
        }
    }

private:
    tbv::MessageReadQueries m_queries;
    QVector<tbv::MessageRowValues> m_rows;
    QVector<tbv::MessageRowValues> m_arrived;
};

struct Stalls {
    double total = 0, longest = 0;
    int stretches = 0;
};

Stalls pageDown(QAbstractItemView *view)
{
    Stalls s;
    QElapsedTimer t;
    for (int i = 0; i < kPageDowns; ++i) {
        t.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
        QApplication::sendEvent(view, &press);
        QApplication::processEvents();
        view->viewport()->repaint();
        const double ms = t.nsecsElapsed() / 1e6;
        s.total += ms;
        s.longest = std::max(s.longest, ms);
    }
    return s;
}

bool visibleRowsLoaded(SummaryTableView &view, MessageListModel &model)
{
    if (model.rowCount() == 0 || model.orderPending())
        return false;
    const int first = std::max(0, view.rowAt(0));
    int last = view.rowAt(view.viewport()->height() - 1);
    if (last < 0)
        last = model.rowCount() - 1;
    for (int row = first; row <= last; ++row)
        if (!model.valuesAt(row))
            return false;
    return true;
}

double untilPainted(SummaryTableView &view, MessageListModel &model, const std::function<void()> &start)
{
    QElapsedTimer t;
    t.start();
    start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        view.viewport()->repaint();
    } while (!visibleRowsLoaded(view, model) && t.elapsed() < 60000);
    return t.nsecsElapsed() / 1e6;
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Whether the rows a view shows were painted since its model last changed them.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QAbstractItemView &view) : m_view(view)
    {
        view.viewport()->installEventFilter(this);
        const QAbstractItemModel *model = view.model();
        const auto changed = [this] { painted = false; };
        connect(model, &QAbstractItemModel::rowsInserted, this, changed);
        connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(model, &QAbstractItemModel::rowsMoved, this, changed);
        connect(model, &QAbstractItemModel::dataChanged, this, changed);
        connect(model, &QAbstractItemModel::layoutChanged, this, changed);
        connect(model, &QAbstractItemModel::modelReset, this, changed);
    }
    ~PaintWatch() override { m_view.viewport()->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
    bool painted = true;

private:
    QAbstractItemView &m_view;
};

// The GUI thread's work from `begin` (run in the first stretch, counted) until `ready` holds and
// the view has painted what changed, in stretches between waits for events: their sum and the
// longest, in thread CPU time (what the thread did, not what the loaded machine let it do). Views
// paint as the event loop has them paint, what is dirty: a wait that brings nothing to show paints
// nothing, for either side.
Stalls guiWorkUntil(QAbstractItemView &view, const std::function<void()> &begin, const std::function<bool()> &ready)
{
    Stalls s;
    PaintWatch watch(view);
    QTimer wake; // a wait for events ends now and then even when nothing comes
    wake.start(20);
    QElapsedTimer limit;
    limit.start();
    for (bool first = true;; first = false) {
        const double start = threadCpuMs();
        if (first && begin)
            begin();
        // Blocked in the wait the thread spends no CPU time; what it handles when woken is counted.
        QApplication::processEvents(first ? QEventLoop::AllEvents : QEventLoop::WaitForMoreEvents);
        const double ms = threadCpuMs() - start;
        s.total += ms;
        s.longest = std::max(s.longest, ms);
        ++s.stretches;
        if ((ready() && watch.painted) || limit.elapsed() > 60000)
            return s;
    }
}

// One batch of new messages committed by a writer thread, as a session stores them; their ids.
QVector<qint64> storeBatch(qint64 mailbox, int batch, int count)
{
    QVector<qint64> ids;
    std::thread writer([&] {
        tbv::SQLDatabase *db = tbv::openDB(tbv::MessagesDB);
        if (!db)
            return;
        tbv::Transaction transaction(db);
        tbv::MessageRowWriter rows(db, mailbox, QString());
        for (int i = 0; i < count; ++i) {
            tbv::MessageHeaders h;
            h.sender = QStringLiteral("Arrival %1 <arrival%1@example.org>").arg(i);
            h.subject = QStringLiteral("Arrived in batch %1, number %2").arg(batch).arg(i);
            h.dateSent = h.dateReceived = QDateTime::fromSecsSinceEpoch(1800000000 + batch * 1000 + i, Qt::UTC);
            h.remoteID = quint32(500000 + batch * 1000 + i);
            h.size = 3000;
            ids << rows.add(h, 0, 0);
        }
        if (!transaction.commit())
            ids.clear();
        tbv::closeDB(db, false);
    });
    writer.join();
    return ids;
}

bool report(const char *name, const char *what, double ours, double base, double target)
{
    std::printf("%-28s ours %10.2f ms  bare %10.2f ms\n", what, ours, base);
    return tbv::bench::reportRatio(name, ours, base, target);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qint64 mailbox = 0;
    std::printf("filling %d messages...\n", kMessages);
    if (!tbv::bench::fillMessageStore(dir.path(), kMessages, &mailbox)) {
        std::fprintf(stderr, "cannot fill the database\n");
        return 1;
    }
    tbv::TBVPrefs::initializePrefs();
    const QString path = QDir(dir.path()).filePath("messages.db");
    ShownFolder folder;
    folder.url = "imap://bench@127.0.0.1/INBOX";
    folder.name = "INBOX";
    folder.tbvPath = "bench/INBOX";
    folder.mailboxes = {{mailbox, 1, "INBOX", "bench"}};

    // Ours.
    SummaryTableView view;
    view.resize(1000, 700);
    MessageListModel model(path);
    ThreadPaneManager pane(&view, &model);
    view.show();
    const double oursOpen = untilPainted(view, model, [&] { pane.setCachedContainers({folder}); });
    view.setFocus();
    view.selectRow(0);
    const Stalls oursPage = pageDown(&view);
    const double oursSort = untilPainted(view, model, [&] {
        view.setSortDescriptor("subject", true);
        emit view.sortDescriptorsChanged("subject", true);
    });

    // Menu validation with every row selected: ours builds the selection's summary once per change;
    // the baseline reads every selected row at each validation, as validation did before.
    constexpr int kValidations = 40;
    view.selectAll();
    QElapsedTimer v;
    v.start();
    int counted = 0;
    for (int i = 0; i < kValidations; ++i)
        counted += pane.selectionSummary().count > 0 ? 1 : 0;
    const double oursValidate = v.nsecsElapsed() / 1e6;
    v.start();
    for (int i = 0; i < kValidations; ++i) {
        bool anyUnread = false;
        for (qint64 uid : pane.selectedUids())
            anyUnread = anyUnread || !(model.valuesForUid(uid).flags & 0x1);
        counted += anyUnread ? 1 : 0;
    }
    const double baseValidate = v.nsecsElapsed() / 1e6;

    // Mark read on every row: the GUI thread takes the selected uids and hands them to the marking
    // thread, which reads the rows itself. The baseline is the least any mark must do on the GUI
    // thread if it wrote there: the bare UPDATE of the same rows' flags (rolled back).
    tbv::app::RootOptions storage;
    storage.dataFolder = dir.path();
    storage.lastLayer = tbv::app::Layer::Storage;
    tbv::app::CompositionRoot root(storage); // the marking thread's connection to messages.db
    const bool rootStarted = root.start();
    v.start();
    tbv::TBVMessage::markMessagesWithUIDsAsReadUnread(pane.selectedUids());
    const double oursMark = v.nsecsElapsed() / 1e6;
    const bool marked = tbv::TBVMessage::waitForMarkThreads(120000);
    const double oursMarkThread = v.nsecsElapsed() / 1e6;
    double baseMark = 0;
    {
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_stmt *update = nullptr;
        sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
        v.start();
        sqlite3_prepare_v2(db, "update messages set flags = flags | 1 where mailbox_id = ?", -1, &update, nullptr);
        sqlite3_bind_int64(update, 1, mailbox);
        sqlite3_step(update);
        baseMark = v.nsecsElapsed() / 1e6;
        sqlite3_finalize(update);
        sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    view.clearSelection();

    // Bare.
    QTableView bare;
    bare.resize(1000, 700);
    bare.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    bare.verticalHeader()->setDefaultSectionSize(view.verticalHeader()->defaultSectionSize());
    BareModel bareModel(path);
    bare.setModel(&bareModel);
    bare.show();
    tbv::ListQuery query;
    query.mailboxIds = {mailbox};
    QElapsedTimer t;
    t.start();
    bareModel.load(query);
    bare.viewport()->repaint();
    const double bareOpen = t.nsecsElapsed() / 1e6;
    bare.setFocus();
    bare.selectRow(0);
    const Stalls barePage = pageDown(&bare);
    query.sortKey = "subject";
    query.ascending = true;
    t.start();
    bareModel.load(query);
    bare.viewport()->repaint();
    const double bareSort = t.nsecsElapsed() / 1e6;

    // Arrivals: ours newest first at the top, as the baseline.
    constexpr int kBatches = 10, kPerBatch = 100;
    untilPainted(view, model, [&] {
        view.setSortDescriptor("dateReceived", false);
        emit view.sortDescriptorsChanged("dateReceived", false);
    });
    view.scrollToTop();
    Stalls oursArrive;
    QVector<QVector<qint64>> arrived;
    for (int batch = 0; batch < kBatches; ++batch) {
        const int expected = model.rowCount() + kPerBatch;
        arrived << storeBatch(mailbox, batch, kPerBatch);
        const Stalls s = guiWorkUntil(view, {}, [&] { return model.rowCount() == expected && visibleRowsLoaded(view, model); });
        oursArrive.stretches += s.stretches;
        oursArrive.total += s.total;
        oursArrive.longest = std::max(oursArrive.longest, s.longest);
    }
    const bool allArrived = model.rowCount() == kMessages + kBatches * kPerBatch && arrived.size() == kBatches
                            && model.uidAt(0) == arrived.last().last();
    query.sortKey = "dateReceived";
    query.ascending = false;
    bareModel.load(query);
    bare.scrollToTop();
    tbv::MessageReadQueries reader(path);
    Stalls bareArrive;
    for (const QVector<qint64> &ids : std::as_const(arrived)) {
        QVector<tbv::MessageRowValues> rows = reader.rows(ids);
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.dateReceived > b.dateReceived; });
        // The insertion is the GUI thread's work as much as the painting it causes.
        const Stalls s = guiWorkUntil(bare, [&] { bareModel.insertOnTop(rows); }, [&] { return bareModel.rowCount({}) > 0; });
        bareArrive.stretches += s.stretches;
        bareArrive.total += s.total;
        bareArrive.longest = std::max(bareArrive.longest, s.longest);
    }

    bool met = report("ui_open", "open to first painted rows", oursOpen, bareOpen, 1.5);
    met = report("ui_pagedown_total", "pagedown total", oursPage.total, barePage.total, 2.0) && met;
    met = report("ui_pagedown_longest", "pagedown longest stall", oursPage.longest, barePage.longest, 2.0) && met;
    met = report("ui_resort", "re-sort by subject", oursSort, bareSort, 2.0) && met;
    met = report("ui_validate", "validate 40 items, all selected", oursValidate, baseValidate, 0.1) && met;
    std::printf("(%d validations answered)\n", counted);
    met = report("ui_mark", "mark read, all selected", oursMark, baseMark, 1.0) && met;
    std::printf("(marking thread done in %.2f ms%s)\n", oursMarkThread,
                rootStarted && marked ? "" : ", NOT FINISHED OR NO STORE");
    met = report("ui_arrive", "1,000 arrive in 10 batches", oursArrive.total, bareArrive.total, 1.5) && met;
    std::printf("longest GUI-thread stretch while they arrive: ours %.2f ms, bare %.2f ms (target < 50 ms) %s%s\n",
                oursArrive.longest, bareArrive.longest, oursArrive.longest < 50 ? "MET" : "MISSED",
                allArrived ? "" : ", NOT ALL ARRIVED IN PLACE");
    std::printf("(stretches of GUI-thread work while they arrive: ours %d, bare %d)\n", oursArrive.stretches,
                bareArrive.stretches);
    met = met && oursArrive.longest < 50 && allArrived;
    return met && rootStarted && marked ? 0 : 1;
}
