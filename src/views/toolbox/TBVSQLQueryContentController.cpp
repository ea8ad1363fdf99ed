/*
 * Runs a search from the query field on a separate thread and shows the hits in a table. Return in
 * the field calls runQuery, which posts a job to m_searcher; the job hands its rows back to the
 * GUI thread, where the model is filled, the field is enabled again and queryFinished is emitted.
 * One search runs at a time, guarded by m_inQuery, and each has its own stop flag. Selecting a hit
 * displays its message and clears the selection in the active message list, while a selection made
 * in that list clears the one here.
 */
#include "views/toolbox/TBVSQLQueryContentController.h"

#include "database/ToolboxQueries.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "shell/ThemedScrolling.h"
#include "views/toolbox/ToolboxServices.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QTableView>
#include <QVBoxLayout>

namespace tbv::views {

void QuickSearchResults::setRows(QVector<Row> rows)
{
    // The reset makes the view drop its indexes and its selection, which would otherwise point
    // into the old rows.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

QVariant QuickSearchResults::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    // The subject over its sender and date: the narrow panel tells equal subjects apart.
    const QString date = row.dateSent > 0
        ? QLocale().toString(QDateTime::fromSecsSinceEpoch(row.dateSent).toLocalTime(), QLocale::ShortFormat)
        : QString();
    // Sender and date are joined by a comma when both are there; with one missing the other stands
    // alone, and with neither the row shows just the subject.
    const QString detail = date.isEmpty() ? row.sender : row.sender.isEmpty() ? date : QStringLiteral("%1, %2").arg(row.sender, date);
    // The tooltip repeats the whole text because the view cuts long lines. Both parts go into one
    // arg() call, so a "%2" inside a subject is not replaced in turn.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleTextRole)
        return detail.isEmpty() ? row.subject : QStringLiteral("%1\n%2").arg(row.subject, detail);
    // The number by which resultsSelectionChanged asks for the message; it is not shown in the
    // row.
    if (role == UidRole)
        return row.uid;
    return {};
}

QVariant QuickSearchResults::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return L("quickSearchSubjectColumn", "Subject");
    return {};
}

TBVSQLQueryContentController::TBVSQLQueryContentController(QObject *parent) : TBVCustomContentController(parent)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("quickSearchContent"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    m_queryField = new QLineEdit(content);
    m_queryField->setObjectName(QStringLiteral("queryField"));
    m_queryField->setPlaceholderText(L("quickSearchPlaceholder", "Subject or sender"));
    m_queryField->setAccessibleName(L("quickSearchPanelTitle", "Quick Search"));
    m_queryField->setClearButtonEnabled(true);
    m_queryProgressIndicator = new QProgressBar(content);
    m_queryProgressIndicator->setObjectName(QStringLiteral("queryProgressIndicator"));
    // A range of 0 to 1 is an idle bar; setInQuery switches it to the busy form.
    m_queryProgressIndicator->setRange(0, 1);
    m_queryProgressIndicator->setTextVisible(false);
    m_queryProgressIndicator->setAccessibleName(L("quickSearchProgress", "Quick Search progress"));
    m_queryProgressIndicator->setMaximumHeight(6);
    // Hidden between searches, its room kept: a shown bar keeps the style's animation (and a
    // repaint of the window many times a second) running after the search has ended.
    QSizePolicy keepRoom = m_queryProgressIndicator->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    m_queryProgressIndicator->setSizePolicy(keepRoom);
    m_queryProgressIndicator->hide();
    m_results = new QuickSearchResults(this);
    m_resultsView = new QTableView(content);
    m_resultsView->setObjectName(QStringLiteral("resultsView"));
    shell::useThemedVerticalScroller(m_resultsView, shell::ScrollTheme::Light);
    m_resultsView->setAccessibleName(L("quickSearchResults", "Quick Search results"));
    m_resultsView->setModel(m_results);
    m_resultsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_resultsView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_resultsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_resultsView->setShowGrid(false);
    // Each of a row's two lines is cut at the panel's edge, not wrapped into the other.
    m_resultsView->setWordWrap(false);
    m_resultsView->setTextElideMode(Qt::ElideRight);
    m_resultsView->verticalHeader()->hide();
    // One height for every row: a hundred thousand rows are laid out without measuring each.
    m_resultsView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Room for the two lines that data() returns plus 6 pixels: a line spacing of 15 gives 36. A
    // third line in data() would need a change here.
    m_resultsView->verticalHeader()->setDefaultSectionSize(2 * m_resultsView->fontMetrics().lineSpacing() + 6);
    m_resultsView->horizontalHeader()->setStretchLastSection(true);
    m_resultsView->setMinimumHeight(140);
    layout->addWidget(m_queryField);
    layout->addWidget(m_queryProgressIndicator);
    layout->addWidget(m_resultsView, 1);
    content->resize(217, 220);
    content->setMinimumHeight(220);
    setContentView(content);
    // The selection model is made by setModel, so the second connection must come after that call,
    // and giving the view another model would lose it.
    connect(m_queryField, &QLineEdit::returnPressed, this, &TBVSQLQueryContentController::runQuery);
    connect(m_resultsView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TBVSQLQueryContentController::resultsSelectionChanged);
}

TBVSQLQueryContentController::~TBVSQLQueryContentController()
{
    // Comes first, while the members that the search uses still exist.
    stopSearch();
    // Ends the link to the message list at once, so listSelectionChanged is not called while the
    // members are being destroyed.
    disconnect(m_listConnection);
}

void TBVSQLQueryContentController::stopSearch()
{
    // The flag is raised before m_searcher is stopped, so a search already running can see it and
    // end early. It is null until the first search.
    if (m_stop)
        m_stop->store(true);
    m_searcher.stop();
}

void TBVSQLQueryContentController::setInQuery(bool inQuery)
{
    m_inQuery = inQuery;
    // The disabled field takes no typing while its text is being searched for.
    m_queryField->setEnabled(!inQuery);
    // A busy bar while a search runs, none otherwise.
    m_queryProgressIndicator->setRange(0, inQuery ? 0 : 1);
    m_queryProgressIndicator->setValue(0);
    m_queryProgressIndicator->setVisible(inQuery);
}

void TBVSQLQueryContentController::runQuery()
{
    assertMainThread("the field, the results and the running flag belong to the GUI thread; only the search runs on its own");
    if (m_inQuery)
        return;
    setInQuery(true);
    ++m_queriesStarted;
    // Path and text are fetched here and copied into the job, which then touches neither the
    // widgets nor the services from its own thread.
    const std::shared_ptr<ToolboxServices> services = ToolboxServices::shared();
    const QString path = services ? services->messagesPath() : QString();
    const QString text = m_queryField->text();
    // A new flag for each search, shared with its job, so the flag lives as long as either side
    // needs it and an earlier one has no effect on this search.
    m_stop = std::make_shared<std::atomic<bool>>(false);
    // The job only passes this pointer on; it is tested in the call that runs on the GUI thread,
    // because the controller may be gone by then.
    QPointer<TBVSQLQueryContentController> self(this);
    m_searcher.post([self, path, text, stop = m_stop] {
        // Stays empty without a path. That differs from a search that found nothing: an empty list
        // of rows is delivered and clears the table.
        std::optional<QVector<QuickSearchRow>> found;
        if (!path.isEmpty()) {
            QuickSearch search(path);
            found = search.run(text, stop.get());
        }
        QVector<QuickSearchResults::Row> rows;
        if (found) {
            rows.reserve(found->size());
            for (const QuickSearchRow &row : *found)
                rows.append({row.uid, row.subject, row.sender, row.dateSent});
        }
        // A stopped search delivers nothing, neither rows nor queryFinished.
        if (stop->load())
            return;
        // No store: the search ends without results (the last ones stay).
        QMetaObject::invokeMethod(
            qApp, [self, rows = std::move(rows), delivered = found.has_value()]() mutable {
                if (!self)
                    return;
                if (delivered)
                    self->m_results->setRows(std::move(rows));
                // The state is reset before the signal, so a listener of queryFinished can start
                // the next search directly.
                self->setInQuery(false);
                emit self->queryFinished();
            },
            Qt::QueuedConnection);
    });
}

void TBVSQLQueryContentController::resultsSelectionChanged()
{
    const QModelIndexList chosen = m_resultsView->selectionModel()->selectedRows();
    // Clearing the selection arrives here too, for example from listSelectionChanged; returning
    // ends the exchange between the two views.
    if (chosen.isEmpty())
        return;
    const std::shared_ptr<ToolboxServices> services = ToolboxServices::shared();
    if (!services)
        return;
    const qint64 uid = chosen.first().data(QuickSearchResults::UidRole).toLongLong();
    if (QAbstractItemView *list = services->activeMessageList()) {
        // The active list can change between clicks. The old connection is dropped first, so just
        // one list is watched at a time.
        if (list != m_watchedList) {
            disconnect(m_listConnection);
            m_watchedList = list;
            if (list->selectionModel())
                m_listConnection = connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                                           &TBVSQLQueryContentController::listSelectionChanged);
        }
        // Blocking this object's signals does not keep its slots from being called, so
        // listSelectionChanged tests signalsBlocked() itself. The block ends with this scope,
        // before the message is displayed.
        const QSignalBlocker block(this); // our own clearing is no choice in the list
        list->clearSelection();
    }
    services->displayMessage(uid);
}

void TBVSQLQueryContentController::listSelectionChanged()
{
    // Set while resultsSelectionChanged clears the list; without this test that clearing would be
    // handled as the user's.
    if (signalsBlocked())
        return;
    // Choosing in the list wins over the results.
    if (m_watchedList && m_watchedList->selectionModel() && m_watchedList->selectionModel()->hasSelection())
        m_resultsView->clearSelection();
}

} // namespace tbv::views
