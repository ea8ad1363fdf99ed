/*
 * Lists the folders in a plain list widget, and holds the factory that decides which kind of
 * folder pane the program makes. Model notifications start a short timer whose timeout rebuilds
 * the whole list, carrying the selection over by mailbox URL. A flag silences the widget's
 * selection signal while code changes the rows, so listeners hear one result instead of each step.
 * The factory starts out with this list until another one is set.
 */
#include "platform/Localized.h"
#include "core/ModelNotifications.h"
#include "core/NotificationNames.h"
#include "platform/NotificationCenter.h"
#include "views/main/FolderPane.h"
#include "views/main/FolderResolver.h"

#include <QListWidget>
#include <QPointer>
#include <QTimer>

namespace tbv::views {

namespace {
// A flat, indented list of the folder tree: stands in where the outline is not built in.
class PlainFolderPane : public FolderPane
{
public:
    // The list is created without a parent, so the pane deletes it unless a window has taken it
    // over and done so already.
    explicit PlainFolderPane(QObject *parent) : FolderPane(parent), m_list(new QListWidget)
    {
        m_list->setObjectName(QStringLiteral("folderPane"));
        m_list->setAccessibleName(L("folderPaneAccessibleName", "Mailboxes"));
        m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        m_list->setMinimumWidth(120);
        QObject::connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
            if (!m_filling)
                emit selectionChanged(selectedMailboxURLs());
        });
        // Each notification restarts the timer, so a burst costs one rebuild: notifications at 0,
        // 100 and 150 ms lead to a single refill at about 350 ms.
        m_refill.setSingleShot(true);
        m_refill.setInterval(200);
        QObject::connect(&m_refill, &QTimer::timeout, this, [this] { fill(); });
        // The timer is started through invokeMethod because a QTimer may only be started from its
        // own thread, and a notification may be posted from another.
        for (const char *name : {kModelManagerDidModifyChildContainersForTBVAccount, kModelManagerDidAddTBVAccount,
                                 kModelManagerDidRemoveTBVAccount, kMessagesChangedNotification,
                                 kMailboxCountsChangedNotification})
            m_observers.push_back(NotificationCenter::defaultCenter().addObserver(
                QLatin1String(name), nullptr,
                [this](const Notification &) { QMetaObject::invokeMethod(&m_refill, qOverload<>(&QTimer::start)); }));
        fill();
    }
    ~PlainFolderPane() override
    {
        // The observers capture this object, so they have to be removed before it goes.
        for (quint64 id : m_observers)
            NotificationCenter::defaultCenter().removeObserver(id);
        delete m_list;
    }
    QWidget *view() const override { return m_list; }
    QStringList selectedMailboxURLs() const override
    {
        QStringList urls;
        for (QListWidgetItem *item : m_list->selectedItems())
            urls << item->data(Qt::UserRole).toString();
        return urls;
    }
    void selectMailboxURLs(const QStringList &urls) override
    {
        // Remembered for fill(), as a URL asked for here may have no row yet.
        m_wanted = urls;
        m_filling = true;
        for (int i = 0; i < m_list->count(); ++i)
            m_list->item(i)->setSelected(urls.contains(m_list->item(i)->data(Qt::UserRole).toString()));
        m_filling = false;
        // Sent once after all the rows are set, even when the selection comes out the same as
        // before.
        emit selectionChanged(selectedMailboxURLs());
    }
    QVariantMap state() const override { return {{QStringLiteral("selectedURLs"), selectedMailboxURLs()}}; }
    void restoreState(const QVariantMap &state) override
    {
        selectMailboxURLs(state.value(QStringLiteral("selectedURLs")).toStringList());
    }

private:
    void fill()
    {
        // Read before clear(), which drops the selection along with the rows. With nothing
        // selected, the URLs last asked for are used, so a restored selection can take hold once
        // its folders are listed.
        const QStringList selected = m_list->selectedItems().isEmpty() ? m_wanted : selectedMailboxURLs();
        m_filling = true;
        m_list->clear();
        for (const FolderEntry &entry : allFolders()) {
            // Depth is shown by two spaces a level: a folder Work at depth 2 with 3 unread becomes
            // "    Work  (3)". The accessible text leaves the indent out and reads "Work, 3
            // unread".
            const QString text = QString(entry.depth * 2, QLatin1Char(' ')) + entry.name
                                 + (entry.unread > 0 ? QStringLiteral("  (%1)").arg(entry.unread) : QString());
            auto *item = new QListWidgetItem(text, m_list);
            item->setData(Qt::UserRole, entry.url);
            item->setData(Qt::AccessibleTextRole, entry.unread > 0 ? QStringLiteral("%1, %2 unread").arg(entry.name).arg(entry.unread)
                                                                   : entry.name);
            item->setSelected(selected.contains(entry.url));
        }
        m_filling = false;
        // Listeners are told when the rows found differ from those sought: with A and B selected
        // and B gone from the tree, the signal carries A alone.
        if (selectedMailboxURLs() != selected)
            emit selectionChanged(selectedMailboxURLs());
    }

    QPointer<QListWidget> m_list; // the window may own and delete it first
    QStringList m_wanted;
    bool m_filling = false;
    QTimer m_refill;
    std::vector<quint64> m_observers;
};

FolderPaneFactory &factory()
{
    static FolderPaneFactory f = &makePlainFolderPane;
    return f;
}
} // namespace

FolderPane *makePlainFolderPane(QObject *parent)
{
    return new PlainFolderPane(parent);
}

// Applies to panes made from now on. The factory must be callable, because makeFolderPane() calls
// it without a test.
void setFolderPaneFactory(FolderPaneFactory f)
{
    factory() = f;
}

FolderPane *makeFolderPane(QObject *parent)
{
    return factory()(parent);
}

} // namespace tbv::views
