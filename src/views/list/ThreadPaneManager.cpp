#include "views/list/ThreadPaneManager.h"

#include "core/ArrayAdditions.h"
#include "core/MailFlags.h"
#include "core/MessagesChange.h"
#include "core/NotificationNames.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QItemSelectionModel>
#include <QScrollBar>

#include <climits>

namespace tbv::views {

namespace {
const QString kSortDescriptors = QStringLiteral("SortDescriptors");
const QString kSelectedUIDs = QStringLiteral("SelectedMessageUIDs");
const QString kLastSelectedIndex = QStringLiteral("LastSelectedIndex");
const QString kStandardTableColumns = QStringLiteral("StandardTableColumns");
const QString kSummaryTableColumns = QStringLiteral("SummaryTableColumns");
// Which folders a state belongs to, so states of folders that are gone can be pruned.
const QString kFolderURLs = QStringLiteral("FolderURLs");
const QString kCachedDisplayState = QStringLiteral("cachedDisplayState");
} // namespace

ThreadPaneManager::ThreadPaneManager(SummaryTableView *view, MessageListModel *model, QLabel *totalMessagesField,
                                     QObject *parent)
    : QObject(parent), m_view(view), m_model(model), m_totalMessagesField(totalMessagesField)
{
    m_view->setColumnDataSource(this);
    m_view->setListModel(model);
    m_model->dragText = [this](const QList<qint64> &uids) { return itemPboardText(uids); };
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_resetting)
            handleSelectionChange();
    });
    connect(m_model, &MessageListModel::aboutToChangeOrder, this, [this] { m_resetting = true; });
    // The menus' summary of the selection goes stale with the selection and with the rows' values.
    const auto dropSummary = [this] { m_summary.reset(); };
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, dropSummary);
    connect(m_model, &MessageListModel::orderChanged, this, dropSummary);
    connect(m_model, &MessageListModel::pageLoaded, this, dropSummary);
    connect(m_model, &QAbstractItemModel::dataChanged, this, dropSummary);
    connect(m_model, &QAbstractItemModel::modelReset, this, dropSummary);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, dropSummary);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, dropSummary);
    connect(m_model, &MessageListModel::orderChanged, this, &ThreadPaneManager::onOrderChanged);
    connect(m_view, &SummaryTableView::userMovedSelection, this, [this] { m_updateCachedDisplayState = true; });
    connect(m_view, &SummaryTableView::sortDescriptorsChanged, this, [this](const QString &, bool) {
        m_shouldScrollToSelectedMessage = true;
        updateCachedDisplayState();
        sortAndReloadData();
    });
    connect(m_view, &SummaryTableView::sortIndicatorMayHaveChanged, this, [this](bool ascending) {
        emit sortIndicatorMayHaveChanged(ascending);
        NotificationCenter::defaultCenter().post(QLatin1String(kThreadPaneSortIndicatorMayHaveChanged),
                                                 static_cast<const QWidget *>(m_view->window()),
                                                 {{QLatin1String(kSortIndicatorAscendingKey), ascending}});
    });
    connect(m_view, &SummaryTableView::deletePressed, this, [this] { deleteMessages(false); });
    connect(m_view, &SummaryTableView::markColumnClicked, this, [this](int row, const QString &id) {
        if (markToggler)
            markToggler(m_model->uidAt(row), id);
    });
    connect(m_view, &SummaryTableView::columnDeactivatedByUser, this, [] {
        UserDefaults::standard().setObject(QStringLiteral("DisplayAccountsColumnForVirtualFolders"), false);
    });
    // Bursts of model notifications are coalesced into one reload.
    m_refreshOrder.setSingleShot(true);
    m_refreshOrder.setInterval(150);
    connect(&m_refreshOrder, &QTimer::timeout, m_model, &MessageListModel::refresh);
    auto &center = NotificationCenter::defaultCenter();
    // Rows of a mailbox were added, removed, moved or changed (posted on the main thread after the
    // commit): applied by row id. A notice that names no rows, or a change the list cannot place,
    // reads the order again (bursts of them once); while that is due, it holds every change.
    m_observers.push_back(center.addObserver(QLatin1String(kMessagesChangedNotification), nullptr,
                                             [this](const Notification &n) {
                                                 const MessagesChange change = MessagesChange::fromUserInfo(n.userInfo);
                                                 if (!showsMailbox(change.mailbox))
                                                     return;
                                                 if (change.isEmpty() || m_refreshOrder.isActive() || !m_model->applyChange(change))
                                                     m_refreshOrder.start();
                                             }));
    // In-place changes keep the selection (the row above a selected row that left takes its
    // place, as after a deletion) and the rows in view (unless the list is at its top, where new
    // messages show).
    connect(m_model, &MessageListModel::aboutToApplyChange, this, [this] {
        m_resetting = true;
        const QList<int> rows = selectedRows();
        m_selectionBeforeChange = !rows.isEmpty();
        m_uidAboveSelection = rows.isEmpty() ? 0 : m_model->uidAt(std::max(0, rows.first() - 1));
        const QScrollBar *bar = m_view->verticalScrollBar();
        const int top = m_view->rowAt(0);
        m_anchorUid = bar->value() > 0 && top >= 0 ? m_model->uidAt(top) : 0;
        m_anchorOffset = top >= 0 ? m_view->rowViewportPosition(top) : 0;
    });
    connect(m_model, &MessageListModel::changeApplied, this, [this] {
        m_resetting = false;
        if (m_anchorUid) {
            if (const int row = m_model->rowForUid(m_anchorUid); row >= 0) {
                m_view->doItemsLayout(); // the scroller's range takes the new rows in
                QScrollBar *bar = m_view->verticalScrollBar();
                bar->setValue(bar->value() + m_view->rowViewportPosition(row) - m_anchorOffset);
            }
        }
        // As after a new order: a smart folder's message that stops matching gets no neighbour
        // chosen for it (showing that one would read it and empty the folder one by one); a
        // deletion here still moves on to the neighbour.
        bool smart = false;
        for (const ShownFolder &f : m_folders)
            smart |= f.kind == ShownFolder::Smart;
        const bool removedHere = std::exchange(m_selectionRemovedHere, false);
        if (m_selectionBeforeChange && (!smart || removedHere) && selectedRows().isEmpty() && m_model->rowCount() > 0) {
            const int above = m_model->rowForUid(m_uidAboveSelection);
            selectRows({above >= 0 ? above : 0});
            m_updateCachedDisplayState = true;
        }
        handleSelectionChange();
        emit listReloaded();
    });
    if (m_totalMessagesField) {
        m_totalMessagesField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_totalMessagesField->setText(totalMessagesText());
    }
}

ThreadPaneManager::~ThreadPaneManager()
{
    for (quint64 id : m_observers)
        NotificationCenter::defaultCenter().removeObserver(id);
}

bool ThreadPaneManager::showsMailbox(qint64 mailbox) const
{
    for (const ShownFolder &f : m_folders) {
        if (f.kind == ShownFolder::Smart)
            return true; // any mailbox may hold what a smart folder finds
        for (const ShownMailbox &m : f.mailboxes)
            if (m.id == mailbox)
                return true;
    }
    return false;
}

void ThreadPaneManager::setCachedContainers(const QList<ShownFolder> &folders)
{
    m_folders = folders;
    m_shouldScrollToSelectedMessage = true;
    sortAndReloadData();
}

void ThreadPaneManager::setSearch(const QString &text, int mask)
{
    m_filter = SearchFilter(text, mask);
    sortAndReloadData();
}

QString ThreadPaneManager::cachedStateKeyForContainers(const QList<ShownFolder> &folders, const SearchFilter &filter)
{
    QList<ShownFolder> sorted = folders;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ShownFolder &a, const ShownFolder &b) { return a.name < b.name; });
    QString key;
    for (const ShownFolder &f : sorted)
        key += f.tbvPath + QLatin1Char('/');
    if (filter.isActive())
        key += filter.predicateText() + QLatin1Char('/');
    return key;
}

QString ThreadPaneManager::currentCachedStateKey() const
{
    return m_folders.isEmpty() ? QString() : cachedStateKeyForContainers(m_folders, m_filter);
}

QString ThreadPaneManager::parentCachedStateKey() const
{
    if (m_folders.size() == 1 && !m_folders.first().parentPath.isEmpty()) {
        ShownFolder parent;
        parent.tbvPath = m_folders.first().parentPath;
        return cachedStateKeyForContainers({parent}, m_filter);
    }
    return currentCachedStateKey();
}

QVariantMap ThreadPaneManager::stateFor(const QString &key)
{
    return m_states.value(key).toMap();
}

void ThreadPaneManager::storeState(const QString &key, const QVariantMap &state)
{
    if (key.isEmpty())
        return;
    QVariantMap s = state;
    if (!s.contains(kFolderURLs) && key == currentCachedStateKey()) {
        QStringList urls;
        for (const ShownFolder &f : m_folders)
            urls << f.url;
        s.insert(kFolderURLs, urls);
    }
    m_states.insert(key, s);
    touch(key);
}

void ThreadPaneManager::touch(const QString &key)
{
    m_recentKeys.removeAll(key);
    m_recentKeys.prepend(key);
    if (m_recentKeys.size() > 2 * kMaxRememberedStates)
        m_recentKeys.removeLast();
}

void ThreadPaneManager::sortAndReloadData()
{
    if (m_folders.isEmpty()) {
        m_model->setQuery({});
        return;
    }
    const QString key = currentCachedStateKey();
    touch(key);
    // Sort: the state's, else the parent state's, else newest first.
    QStringList strings = stateFor(key).value(kSortDescriptors).toStringList();
    if (strings.isEmpty())
        strings = stateFor(parentCachedStateKey()).value(kSortDescriptors).toStringList();
    const QList<SortDescriptor> descriptors = SortDescriptorArrayFromStringArray(strings);
    if (!descriptors.isEmpty())
        m_view->setSortDescriptor(descriptors.first().key, descriptors.first().ascending);
    else
        m_view->setSortDescriptor(QStringLiteral("dateReceived"), false);

    ListQuery query;
    QList<qint64> accountMatches, folderMatches;
    QHash<qint64, ShownMailbox> names;
    const auto matchNames = [&](const ShownMailbox &m) {
        names.insert(m.id, m);
        if (m_filter.matches(m.accountName) && !accountMatches.contains(m.id))
            accountMatches << m.id;
        if (m_filter.matches(m.name) && !folderMatches.contains(m.id))
            folderMatches << m.id;
    };
    for (const ShownFolder &f : m_folders) {
        if (f.kind == ShownFolder::Smart)
            query.smartFolders << StoredCriteria{f.smartWhere, f.smartValues};
        for (const ShownMailbox &m : f.mailboxes) {
            if (!query.mailboxIds.contains(m.id))
                query.mailboxIds << m.id;
            matchNames(m);
        }
        for (const ShownMailbox &m : f.searchMailboxes)
            matchNames(m);
    }
    query.sortKey = m_view->sortKey();
    query.ascending = m_view->sortAscending();
    query.search = m_filter.listSearch(accountMatches, folderMatches);
    m_model->mailboxNames = names;
    m_model->setQuery(query);
}

void ThreadPaneManager::onOrderChanged()
{
    m_resetting = false;
    restoreCachedDisplayState();
    emit listReloaded();
}

void ThreadPaneManager::selectRows(const QList<int> &rows)
{
    QItemSelection selection;
    for (int row : rows)
        selection.select(m_model->index(row, 0), m_model->index(row, m_model->columnCount() - 1));
    QItemSelectionModel *sm = m_view->selectionModel();
    const QSignalBlocker blocker(sm);
    sm->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.isEmpty())
        sm->setCurrentIndex(m_model->index(rows.first(), m_model->columnOf(QStringLiteral("subject"))),
                            QItemSelectionModel::NoUpdate);
    m_view->viewport()->update();
}

void ThreadPaneManager::restoreCachedDisplayState()
{
    if (m_restoring || m_folders.isEmpty())
        return;
    m_restoring = true;
    const QVariantMap state = stateFor(currentCachedStateKey());
    QList<int> rows;
    const QVariantList uids = state.value(kSelectedUIDs).toList();
    for (const QVariant &uid : uids) {
        const int row = m_model->rowForUid(uid.toLongLong());
        if (row >= 0)
            rows << row;
    }
    if (!uids.isEmpty() && rows.isEmpty()) {
        // A smart folder's message also leaves the list when it stops matching (read, in Unread):
        // then no neighbour is chosen for it, or showing that one (and so reading it) would empty
        // the folder one message after another. A deletion here still moves on to the neighbour.
        bool smart = false;
        for (const ShownFolder &f : m_folders)
            smart |= f.kind == ShownFolder::Smart;
        const bool removedHere = std::exchange(m_selectionRemovedHere, false);
        if (state.contains(kLastSelectedIndex) && (!smart || removedHere)) {
            const int last = state.value(kLastSelectedIndex).toInt();
            const int row = last > 0 ? last - 1 : 0;
            if (row < m_model->rowCount())
                rows << row;
        }
        m_updateCachedDisplayState = true;
    }
    if (m_filter.isActive() && rows.isEmpty() && m_model->rowCount() > 0)
        rows << 0;
    std::sort(rows.begin(), rows.end());
    if (m_updateCachedDisplayState)
        m_restoring = false;
    selectRows(rows);
    handleSelectionChange();
    m_restoring = true;
    // A folder shown without columns of its own keeps the ones it opens with: columns chosen later
    // in another folder (which the list also keeps as its defaults) leave it as it was.
    for (const int style : {int(StandardStyle), int(SummaryStyle)})
        if (tableColumnIdentifiersForStyle(style).isEmpty())
            if (const QVariantList set = style == SummaryStyle ? m_view->summaryColumns() : m_view->standardColumns();
                !set.isEmpty())
                setTableColumnIdentifiers(set, style);
    m_view->restoreActiveTableColumns();
    // The account column for unified and smart folders, unless the user hid a column.
    const QVariant autoAccount = UserDefaults::standard().object(QStringLiteral("DisplayAccountsColumnForVirtualFolders"));
    if (!autoAccount.isValid() || autoAccount.toBool()) {
        bool virtualShown = false;
        for (const ShownFolder &f : m_folders)
            virtualShown |= f.kind == ShownFolder::Virtual || f.kind == ShownFolder::Smart;
        if (virtualShown)
            m_view->activateTableColumnWithIdentifier(QStringLiteral("accountName"), false);
        else
            m_view->deactivateTableColumnWithIdentifier(QStringLiteral("accountName"), false);
    }
    if (!rows.isEmpty() && m_shouldScrollToSelectedMessage) {
        m_shouldScrollToSelectedMessage = false;
        m_view->scrollTo(m_model->index(rows.first(), 0));
    }
    m_restoring = false;
}

void ThreadPaneManager::updateCachedDisplayState()
{
    if (m_restoring || m_folders.isEmpty())
        return;
    const QString key = currentCachedStateKey();
    QVariantMap state = stateFor(key);
    QVariantList uids;
    for (qint64 uid : selectedUids())
        uids << uid;
    state.insert(kSelectedUIDs, uids);
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        state.remove(kLastSelectedIndex);
    else
        state.insert(kLastSelectedIndex, rows.first());
    state.insert(kSortDescriptors,
                 StringArrayFromSortDescriptorArray({SortDescriptor{m_view->sortKey(), m_view->sortAscending()}}));
    storeState(key, state);
}

QList<int> ThreadPaneManager::selectedRows() const
{
    // The list selects whole rows: the ranges give them without testing every row's columns.
    QList<int> rows;
    for (const QItemSelectionRange &range : m_view->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows << row;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

QList<qint64> ThreadPaneManager::selectedUids() const
{
    QList<qint64> uids;
    for (int row : selectedRows())
        uids << m_model->uidAt(row);
    return uids;
}

const ThreadPaneManager::SelectionSummary &ThreadPaneManager::selectionSummary() const
{
    if (!m_summary) {
        ++m_summaryBuilds;
        SelectionSummary summary;
        // The selected rows as sorted, disjoint spans: counting them and testing a row cost nothing
        // per row, however many are selected.
        QList<std::pair<int, int>> spans;
        for (const QItemSelectionRange &range : m_view->selectionModel()->selection())
            spans.append({range.top(), range.bottom()});
        std::sort(spans.begin(), spans.end());
        QList<std::pair<int, int>> merged;
        for (const auto &[top, bottom] : spans) {
            if (!merged.isEmpty() && top <= merged.last().second + 1)
                merged.last().second = std::max(merged.last().second, bottom);
            else
                merged.append({top, bottom});
        }
        for (const auto &[top, bottom] : merged)
            summary.count += bottom - top + 1;
        const auto isSelected = [&merged](int row) {
            const auto after = std::upper_bound(merged.cbegin(), merged.cend(), std::pair(row, INT_MAX));
            return after != merged.cbegin() && row <= std::prev(after)->second;
        };
        // An unread message among the rows already here answers without a read.
        for (const MessageRowValues &v : m_model->loadedValues())
            if (!(v.flags & kMessageSeen) && isSelected(m_model->rowForUid(v.uid))) {
                summary.anyUnread = true;
                break;
            }
        // Otherwise the others are read only until the first unread one, in chunks that grow from
        // one page.
        QList<qint64> uids;
        if (!summary.anyUnread)
            for (const auto &[top, bottom] : merged)
                for (int row = top; row <= bottom; ++row)
                    if (!m_model->valuesAt(row))
                        uids << m_model->uidAt(row);
        qsizetype at = 0, chunkSize = MessageListModel::kPageSize;
        while (at < uids.size() && !summary.anyUnread) {
            const QList<qint64> chunk = uids.mid(at, chunkSize);
            at += chunk.size();
            chunkSize = std::min<qsizetype>(chunkSize * 2, 10000);
            const QVector<MessageRowValues> values = m_model->valuesForUids(chunk);
            summary.anyUnread = values.size() < chunk.size(); // a row gone counts as unread
            for (const MessageRowValues &v : values)
                summary.anyUnread = summary.anyUnread || !(v.flags & kMessageSeen);
        }
        m_summary = summary;
    }
    return *m_summary;
}

void ThreadPaneManager::handleSelectionChange()
{
    if (m_updateCachedDisplayState && !m_restoring) {
        m_updateCachedDisplayState = false;
        updateCachedDisplayState();
    }
    const QList<qint64> uids = selectedUids();
    const QSet<qint64> set(uids.begin(), uids.end());
    if (!m_notifiedOnce || set != m_previouslySelected) {
        m_notifiedOnce = true;
        m_previouslySelected = set;
        emit newSelectedItems(uids);
    }
    if (m_totalMessagesField)
        m_totalMessagesField->setText(totalMessagesText());
}

QString ThreadPaneManager::totalMessagesText() const
{
    const int selected = m_view->selectionModel() ? int(selectedRows().size()) : 0;
    auto fill = [](QString format, std::initializer_list<int> numbers) {
        for (int n : numbers) {
            const int at = format.indexOf(QLatin1String("%d"));
            if (at >= 0)
                format.replace(at, 2, QString::number(n));
        }
        return format;
    };
    if (selected > 0)
        return fill(L("selectedMessagesFormatString", "%d of %d selected"), {selected, m_model->rowCount()});
    if (m_model->rowCount() == 1)
        return L("oneMessageString", "1 message");
    return fill(L("totalMessagesFormatString", "%d messages"), {m_model->rowCount()});
}

qint64 ThreadPaneManager::selectMessage(bool next, bool newOnly)
{
    const QList<int> rows = selectedRows();
    if (m_model->rowCount() == 0 || rows.isEmpty())
        return 0;
    // Next moves towards larger values of the sort key.
    int step = m_view->sortAscending() ? 1 : -1;
    if (!next)
        step = -step;
    const int current = step > 0 ? rows.last() : rows.first();
    int target = current + step;
    if (target < 0 || target >= m_model->rowCount())
        return 0;
    // Without an unread message that way, the adjacent row.
    if (newOnly)
        if (const int unread = m_model->firstUnreadRow(target, step); unread >= 0)
            target = unread;
    m_updateCachedDisplayState = true;
    m_view->scrollTo(m_model->index(target, 0));
    // Moves the selection: selectRow would read the held keys, and Control (of the keys that ask
    // for this) would add the row to the selection instead.
    m_view->selectionModel()->setCurrentIndex(m_model->index(target, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return m_model->uidAt(target);
}

void ThreadPaneManager::deleteMessages(bool immediately)
{
    if (selectedRows().isEmpty())
        return;
    if (immediately && confirmImmediateDelete && !confirmImmediateDelete())
        return;
    deleteSelectedMessagesImmediately(immediately);
}

void ThreadPaneManager::deleteSelectedMessagesImmediately(bool immediately)
{
    const QList<qint64> uids = selectedUids();
    if (uids.isEmpty())
        return;
    // The first selected row is remembered so the selection falls back to the row above it.
    updateCachedDisplayState();
    // Only the rows whose deletion was handed over go at once; the rest stay until the store says
    // otherwise.
    const QList<qint64> handedOver = deleter ? deleter(uids, immediately) : QList<qint64>();
    m_selectionRemovedHere = true;
    m_model->removeUids(QSet<qint64>(handedOver.begin(), handedOver.end()));
}

QString ThreadPaneManager::itemPboardText(const QList<qint64> &uids)
{
    // Accounts in the order of their first message, mailboxes likewise within an account.
    QList<qint64> accountOrder;
    QHash<qint64, QList<qint64>> mailboxOrder;
    QHash<qint64, QVariantMap> mailboxes;
    for (const MessageRowValues &v : m_model->valuesForUids(uids)) {
        const qint64 account = v.accountId; // the mailbox row's, whichever folder shows the message
        if (!accountOrder.contains(account))
            accountOrder << account;
        if (!mailboxOrder[account].contains(v.mailboxId))
            mailboxOrder[account] << v.mailboxId;
        QVariantMap &box = mailboxes[v.mailboxId];
        box.insert(QStringLiteral("mailboxID"), v.mailboxId);
        for (const char *key : {"messages", "uids"}) {
            QVariantList list = box.value(QLatin1String(key)).toList();
            list << v.uid;
            box.insert(QLatin1String(key), list);
        }
        QVariantList remote = box.value(QStringLiteral("remoteUIDs")).toList();
        remote << v.remoteId;
        box.insert(QStringLiteral("remoteUIDs"), remote);
    }
    QVariantList out;
    for (qint64 account : accountOrder) {
        QVariantList boxes;
        for (qint64 id : mailboxOrder.value(account))
            boxes << mailboxes.value(id);
        out << QVariantMap{{QStringLiteral("accountID"), account}, {QStringLiteral("mailboxes"), boxes}};
    }
    return QString::fromUtf8(plist::toOldStyle(out));
}

QVariantMap ThreadPaneManager::defaultsDictionary() const
{
    if (m_states.isEmpty())
        return {};
    // States of folders that are gone are dropped; of the rest the last used are kept.
    QStringList order = m_recentKeys;
    for (auto it = m_states.constBegin(); it != m_states.constEnd(); ++it)
        if (!order.contains(it.key()))
            order << it.key();
    QVariantMap kept;
    for (const QString &key : order) {
        if (kept.size() >= kMaxRememberedStates)
            break;
        if (!m_states.contains(key))
            continue;
        const QVariantMap state = m_states.value(key).toMap();
        bool live = true;
        if (folderExists)
            for (const QString &url : state.value(kFolderURLs).toStringList())
                live = live && folderExists(url);
        if (live)
            kept.insert(key, state);
    }
    return {{kCachedDisplayState, kept}};
}

void ThreadPaneManager::restoreWithDefaults(const QVariantMap &archive)
{
    if (archive.isEmpty())
        return;
    if (archive.contains(kCachedDisplayState)) {
        m_states = archive.value(kCachedDisplayState).toMap();
        m_recentKeys.clear();
        if (!m_folders.isEmpty())
            sortAndReloadData();
    }
    m_view->restoreActiveTableColumns();
}

QVariantList ThreadPaneManager::tableColumnIdentifiersForStyle(int style)
{
    const QString key = style == SummaryStyle ? kSummaryTableColumns : kStandardTableColumns;
    QVariantList set = stateFor(currentCachedStateKey()).value(key).toList();
    if (set.isEmpty())
        set = stateFor(parentCachedStateKey()).value(key).toList();
    return set;
}

void ThreadPaneManager::setTableColumnIdentifiers(const QVariantList &set, int style)
{
    const QString key = currentCachedStateKey();
    if (key.isEmpty())
        return;
    QVariantMap state = stateFor(key);
    state.insert(style == SummaryStyle ? kSummaryTableColumns : kStandardTableColumns, set);
    storeState(key, state);
}

} // namespace tbv::views
