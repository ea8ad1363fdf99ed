#pragma once
// The message list's rows: an array of message uids in display order with the values they sort by,
// built off the GUI thread, and their values read in pages by the worker. A change the store
// announces is applied by row id (rows inserted, removed, moved and updated in place); the whole
// order is read again only when the query changes or a change cannot be placed. A row whose values are not here yet paints blank and
// asks for its page; model objects are made only for the rows a caller asks for (selection). GUI
// thread only; every read goes through the worker, whose connection is the list's only one.
#include "core/MessagesChange.h"
#include "database/ListColumns.h"
#include "views/list/MessageListWorker.h"
#include "views/list/ShownFolder.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <deque>
#include <memory>

namespace tbv::views {

class MessageListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 200;
    static constexpr int kPageRetries = 20;
    static constexpr qsizetype kMaxRowsChangedInPlace = 2000;
    enum Roles { UidRole = Qt::UserRole + 1, IdentifierRole, SummaryRole, LoadedRole };

    // Over the store's messages.db.
    explicit MessageListModel(QObject *parent = nullptr);
    explicit MessageListModel(const QString &databasePath, QObject *parent = nullptr);
    ~MessageListModel() override;

    // Rebuilds the order on the worker; orderChanged follows once the rows are in.
    void setQuery(const ListQuery &query);
    const ListQuery &query() const { return m_query; }
    // Reads the order again with the same query (new or removed messages).
    void refresh();
    // Rows read again (flags changed): values are dropped and read as rows are painted.
    void reloadValues();
    // Applies what the store announced for a mailbox the list shows: the rows' new values and
    // places are read by the worker, then rows are inserted, removed, moved and updated in place
    // (between aboutToApplyChange and changeApplied). False when the change cannot be placed (no
    // order yet, an order kept without sort values): the caller reads the order again.
    bool applyChange(const MessagesChange &change);
    bool orderPending() const { return m_pendingGeneration != m_appliedGeneration; }

    const QVector<qint64> &uids() const { return m_uids; }
    // The messages the shown folders hold, the search filter aside (as of the last order).
    qint64 unfilteredCount() const { return m_unfilteredCount; }
    qint64 uidAt(int row) const { return row >= 0 && row < m_uids.size() ? m_uids.at(row) : 0; }
    int rowForUid(qint64 uid) const;
    const MessageRowValues *valuesAt(int row) const;
    // The values read so far, by uid (some may belong to no row any more).
    const QHash<qint64, MessageRowValues> &loadedValues() const { return m_values; }
    // Values for the rows; those not here are read by the worker while the caller waits (one
    // request for all of them). In the uids' order; a uid without a row is left out.
    MessageRowValues valuesForUid(qint64 uid);
    QVector<MessageRowValues> valuesForUids(const QList<qint64> &uids);
    // Where the messages lie, read by the worker while the caller waits. In the uids' order; a uid
    // without a row is left out.
    QVector<MessageLocation> locationsForUids(const QList<qint64> &uids);
    // The first row from `from` on, in steps of `step` (1 or -1), whose message is unread: as its
    // values here say, else as the store says (read once, for every row not here). -1 when none.
    int firstUnreadRow(int from, int step);
    // Removes rows at once (deleted or moved away), keeping the rest in order: in place, between
    // aboutToApplyChange and changeApplied, as a change the store announces.
    void removeUids(const QSet<qint64> &uids);

    static QStringList columnIdentifiers() { return s_columns; }
    static int columnOf(const QString &identifier) { return s_columns.indexOf(identifier); }

    // Summary text per message: filled by whoever makes summaries.
    void setSummary(qint64 uid, const QString &text);
    // That text cut to its `count` most important sentences; made once per message and count (the
    // text is short, so on the calling thread), and made again when the text changes.
    QString summarizedSummary(qint64 uid, int count) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    // Dropped on a folder the messages move (copy with the modifier); Qt's default allows only a copy.
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

    // Asked once per message for its summary while a summary row is painted without one; the
    // answer comes back through setSummary.
    std::function<void(qint64 uid)> summaryRequester;
    // Called with the dragged uids: the pasteboard text for them.
    std::function<QString(const QList<qint64> &uids)> dragText;

    bool boldUnread = true;
    bool graphSizes = false;
    // The names the Account and Mailbox columns show, by mailbox id (of the folders shown).
    QHash<qint64, ShownMailbox> mailboxNames;

signals:
    // The order was replaced (selection must be put back by uid).
    void aboutToChangeOrder();
    void orderChanged();
    void pageLoaded();
    // Around rows inserted, removed or moved in place by a change.
    void aboutToApplyChange();
    void changeApplied();

private:
    void onOrderReady(quint64 generation, QVector<qint64> uids, QVariantList keys, qint64 unfilteredCount);
    void onChangeReady(quint64 generation, quint64 serial, QVector<qint64> shown, QVariantList keys,
                       QVector<tbv::MessageRowValues> rows, qint64 unfilteredCount);
    void onChangeFailed(quint64 serial);
    // Row `row` comes before (key, uid) in display order.
    bool before(int row, const QVariant &key, qint64 uid) const;
    // The first row that does not come before (key, uid).
    int lowerBound(const QVariant &key, qint64 uid) const;
    void indexRows();
    // Removes the rows of those uids that have one (beginRemoveRows/endRemoveRows per run).
    void removeRowsOf(const QSet<qint64> &uids);
    void onPageReady(QVector<tbv::MessageRowValues> rows);
    void onPageFailed(QVector<qint64> uids);
    void requestPageFor(int row) const;
    // What a cell of that kind shows as its text.
    QVariant displayValue(ListCell cell, const MessageRowValues &v) const;

    static const QStringList s_columns;
    std::unique_ptr<MessageListWorker> m_worker;
    ListQuery m_query;
    quint64 m_pendingGeneration = 0;
    quint64 m_appliedGeneration = 0;
    QVector<qint64> m_uids;
    // Placed orders: each row's sort value, and by uid (a row is found by a binary search, so
    // rows inserted or removed renumber nothing). Otherwise rows by uid.
    QVariantList m_keys;
    bool m_placed = false;
    QHash<qint64, QVariant> m_keyOfUid;
    qint64 m_unfilteredCount = 0;
    QHash<qint64, int> m_rowOfUid;
    quint64 m_changeSerial = 0;
    std::deque<std::pair<quint64, QSet<qint64>>> m_pendingRemovals; // by change serial
    QHash<qint64, MessageRowValues> m_values;
    mutable QSet<int> m_requestedPages;
    int m_pageFailures = 0; // pages not read since the order was applied
    QHash<qint64, QString> m_summaries;
    mutable QHash<qint64, QHash<int, QString>> m_summarized;
    mutable QSet<qint64> m_summaryAsked;
};

} // namespace tbv::views
