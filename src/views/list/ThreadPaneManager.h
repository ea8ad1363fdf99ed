#pragma once
// The controller of the message list of one three-pane view: shows the messages of the selected
// folders, filtered by the search and sorted by the list's sort, remembers per folder selection (and
// search) the sort, the selected messages and the column sets, tells its listeners when the selected
// messages change, moves through the list for Next and Previous, deletes, and builds the drag data.
// The rows come from the list model, whose database work runs on its worker.
#include "views/list/MessageListModel.h"
#include "views/list/SearchFilter.h"
#include "views/list/ShownFolder.h"
#include "views/list/SummaryTableView.h"

#include <QLabel>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tbv::views {

class ThreadPaneManager : public QObject, public SummaryTableViewDataSource
{
    Q_OBJECT
public:
    static constexpr int kMaxRememberedStates = 500;

    ThreadPaneManager(SummaryTableView *view, MessageListModel *model, QLabel *totalMessagesField = nullptr,
                      QObject *parent = nullptr);
    ~ThreadPaneManager() override;

    SummaryTableView *threadPaneView() const { return m_view; }
    MessageListModel *model() const { return m_model; }

    // Seams to the model and the server.
    // Answers the uids whose deletion it handed over; only their rows leave the list at once.
    std::function<QList<qint64>(const QList<qint64> &uids, bool immediately)> deleter;
    std::function<bool()> confirmImmediateDelete;
    std::function<void(qint64 uid, const QString &identifier)> markToggler; // junk / unseen column clicks
    std::function<bool(const QString &folderURL)> folderExists;             // pruning remembered states

    void setCachedContainers(const QList<ShownFolder> &folders);
    const QList<ShownFolder> &cachedContainers() const { return m_folders; }
    void setSearch(const QString &text, int mask);
    const SearchFilter &filter() const { return m_filter; }
    void sortAndReloadData();

    // State keys: the shown folders' paths sorted by name, each followed by "/", then the search
    // predicate and "/" while searching.
    static QString cachedStateKeyForContainers(const QList<ShownFolder> &folders, const SearchFilter &filter);
    QString currentCachedStateKey() const;
    QString parentCachedStateKey() const;
    QVariantMap cachedStateForKey(const QString &key) const { return m_states.value(key).toMap(); }
    const QVariantMap &cachedFolderStates() const { return m_states; }
    void updateCachedDisplayState();
    void restoreCachedDisplayState();

    QList<qint64> selectedUids() const;
    QList<int> selectedRows() const;
    // What menu validation reads of the selection, built once per change of the selection or of the
    // shown rows: validating many items with thousands selected reads no row each time.
    struct SelectionSummary {
        int count = 0;
        bool anyUnread = false; // a selected row whose message is gone counts as unread
    };
    const SelectionSummary &selectionSummary() const;
    int selectionSummaryBuilds() const { return m_summaryBuilds; }
    qint64 selectNextMessage() { return selectMessage(true, false); }
    qint64 selectPreviousMessage() { return selectMessage(false, false); }
    qint64 selectNextNewMessage() { return selectMessage(true, true); }
    qint64 selectPreviousNewMessage() { return selectMessage(false, true); }
    // Delete without confirmation (to the Trash); immediately after the confirmation.
    void deleteMessages(bool immediately);
    void deleteSelectedMessagesImmediately(bool immediately);

    // The drag data of the given uids (text property list of accounts, mailboxes and messages).
    QString itemPboardText(const QList<qint64> &uids);
    QString totalMessagesText() const;

    // Archive: {"cachedDisplayState": states}, pruned to existing folders and the last used.
    QVariantMap defaultsDictionary() const;
    void restoreWithDefaults(const QVariantMap &archive);

    QVariantList tableColumnIdentifiersForStyle(int style) override;
    void setTableColumnIdentifiers(const QVariantList &set, int style) override;

signals:
    void newSelectedItems(const QList<qint64> &uids);
    void sortIndicatorMayHaveChanged(bool ascending);
    // The shown rows were rebuilt (order in), or changed in place.
    void listReloaded();

private:
    void handleSelectionChange();
    void onOrderChanged();
    qint64 selectMessage(bool next, bool newOnly);
    QVariantMap stateFor(const QString &key);
    void storeState(const QString &key, const QVariantMap &state);
    void touch(const QString &key);
    bool showsMailbox(qint64 mailbox) const;
    void selectRows(const QList<int> &rows);

    SummaryTableView *m_view;
    MessageListModel *m_model;
    QLabel *m_totalMessagesField;
    QList<ShownFolder> m_folders;
    SearchFilter m_filter;
    QVariantMap m_states;
    QStringList m_recentKeys; // most recent first
    QSet<qint64> m_previouslySelected;
    bool m_notifiedOnce = false;
    bool m_updateCachedDisplayState = false;
    bool m_selectionRemovedHere = false; // the selected rows were deleted here (not left the folder)
    bool m_shouldScrollToSelectedMessage = false;
    bool m_restoring = false;
    bool m_resetting = false;
    QTimer m_refreshOrder;
    // Kept across a change applied in place.
    bool m_selectionBeforeChange = false;
    qint64 m_uidAboveSelection = 0;
    qint64 m_anchorUid = 0;
    int m_anchorOffset = 0;
    std::vector<quint64> m_observers;
    mutable std::optional<SelectionSummary> m_summary;
    mutable int m_summaryBuilds = 0;
};

} // namespace tbv::views
