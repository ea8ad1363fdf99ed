#pragma once
// The Quick Search panel: a field, a busy indicator and a table of results. Return in the field runs
// the search on a thread of its own (a second Return while it runs is ignored); the text is taken as
// it stands. A chosen result shows in the active message pane and clears the list's selection;
// choosing in the list then clears the results' selection. Quitting (destroying the controller)
// stops a running search and waits for its thread. Main thread only, apart from the search thread.
#include "platform/SerialWorker.h"
#include "views/toolbox/TBVToolboxContentController.h"

#include <QAbstractTableModel>
#include <QMetaObject>
#include <QVector>

#include <atomic>
#include <memory>

class QAbstractItemView;
class QLineEdit;
class QProgressBar;
class QTableView;

namespace tbv::views {

// The results: one row per message, its subject; the rows arrive in one swap.
class QuickSearchResults : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        qint64 uid = 0;
        QString subject;
        QString sender;
        qint64 dateSent = 0;
    };
    enum Roles { UidRole = Qt::UserRole + 1 };
    using QAbstractTableModel::QAbstractTableModel;
    void setRows(QVector<Row> rows);
    const QVector<Row> &rows() const { return m_rows; }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QVector<Row> m_rows;
};

class TBVSQLQueryContentController : public TBVCustomContentController {
    Q_OBJECT
public:
    explicit TBVSQLQueryContentController(QObject *parent = nullptr);
    ~TBVSQLQueryContentController() override;

    QLineEdit *queryField() const { return m_queryField; }
    QTableView *resultsView() const { return m_resultsView; }
    QProgressBar *progressIndicator() const { return m_queryProgressIndicator; }
    QuickSearchResults *results() const { return m_results; }
    bool inQuery() const { return m_inQuery; }
    void setInQuery(bool inQuery);

    // Starts a search for the field's text; ignored while one runs.
    void runQuery();
    // Searches started so far (a refused Return starts none).
    int queriesStarted() const { return m_queriesStarted; }

signals:
    void queryFinished();

private:
    void resultsSelectionChanged();
    void listSelectionChanged();
    void stopSearch();

    QLineEdit *m_queryField = nullptr;
    QTableView *m_resultsView = nullptr;
    QProgressBar *m_queryProgressIndicator = nullptr;
    QuickSearchResults *m_results = nullptr;
    bool m_inQuery = false;
    int m_queriesStarted = 0;
    std::shared_ptr<std::atomic<bool>> m_stop;
    // One search at a time; one left running at the end is stopped and awaited.
    SerialWorker m_searcher{{.stopRule = SerialWorker::StopRule::Drop}};
    QPointer<QAbstractItemView> m_watchedList;
    QMetaObject::Connection m_listConnection;
};

} // namespace tbv::views
