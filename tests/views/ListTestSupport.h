/*
 * Message-list tests get their rows and folders here. The fixture writes messages into its store
 * and builds ShownFolder values around mailbox ids; a test puts those into g_folders under their
 * own URLs. ListFolderPane shows that map and announces selections as URLs, which
 * resolveListFolders turns back into folders. Fill the map before creating the pane, since the
 * pane reads it only in its constructor, while resolving reads it on each call.
 */
#pragma once
// A real messages.db with mailboxes and messages for the list's tests, and waiting for the list's
// worker.
#include "support/EventLoop.h"
#include "support/StoreFixture.h"
#include "support/TempHome.h"

#include "views/list/MessageListModel.h"
#include "views/list/ShownFolder.h"
#include "views/main/FolderPane.h"

#include <QDateTime>
#include <QListWidget>
#include <QPointer>
#include <QMap>

namespace listtest {

// Before anything reads the user defaults.
inline const bool kHome = (tbvtest::tempHome(), true);

class ListStoreTest : public StoreTest {
protected:
    // A message received at the given second (seconds since 1970).
    qint64 addMessage(qint64 mailbox, const QString &from, const QString &subject, qint64 received, quint32 flags = 0)
    {
        // Sent and received dates are equal, and each message gets remote id 7, so tell messages
        // apart by the returned uid; 0 means none was created.
        auto m = SQLMessage::initMessage({.sender = from, .subject = subject,
            .dateSent = QDateTime::fromSecsSinceEpoch(received, Qt::UTC),
            .dateReceived = QDateTime::fromSecsSinceEpoch(received, Qt::UTC), .remoteID = 7, .size = 100,
            .flags = quint64(flags)}, mailbox, QString(), QString(), db);
        return m.get() ? m->uid() : 0;
    }
    tbv::views::ShownFolder folder(qint64 mailbox, const QString &name, const QString &path,
                                   const QString &parentPath = QString(), qint64 account = 1)
    {
        tbv::views::ShownFolder f;
        f.url = QStringLiteral("test://%1").arg(path);
        f.name = name;
        f.tbvPath = path;
        f.parentPath = parentPath;
        // One mailbox backs each folder; account 2 is labelled "Acct2".
        f.mailboxes = {{mailbox, account, name, QStringLiteral("Acct%1").arg(account)}};
        return f;
    }
    // Returns at once when no order is pending, so call it after the change that starts one, and
    // check the result.
    static bool waitForOrder(tbv::views::MessageListModel &model)
    {
        return tbv::test::pumpUntil([&] { return !model.orderPending(); });
    }
};

// The folders the stand-in folder pane lists, by URL.
inline QMap<QString, tbv::views::ShownFolder> g_folders;

// A list of the test's folders by URL, standing in for the folder outline.
class ListFolderPane : public tbv::views::FolderPane
{
public:
    explicit ListFolderPane(QObject *parent) : FolderPane(parent), m_list(new QListWidget)
    {
        m_list->setObjectName(QStringLiteral("folderPane"));
        m_list->setAccessibleName(QStringLiteral("Mailboxes"));
        m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Rows follow the map's key order, not the order of insertion.
        for (const tbv::views::ShownFolder &f : g_folders) {
            auto *item = new QListWidgetItem(f.name, m_list);
            item->setData(Qt::UserRole, f.url);
        }
        QObject::connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { emit selectionChanged(selectedMailboxURLs()); });
    }
    // The list has no parent at first; if a widget that adopted it destroyed it earlier, the
    // QPointer is null and the delete does nothing.
    ~ListFolderPane() override { delete m_list; }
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
        // Rows change one by one, so going from the first to the second reports an empty selection
        // in between.
        for (int i = 0; i < m_list->count(); ++i)
            m_list->item(i)->setSelected(urls.contains(m_list->item(i)->data(Qt::UserRole).toString()));
    }
    QVariantMap state() const override { return {{QStringLiteral("selected"), selectedMailboxURLs()}}; }
    // A state without "selected" clears the selection.
    void restoreState(const QVariantMap &state) override { selectMailboxURLs(state.value(QStringLiteral("selected")).toStringList()); }

private:
    QPointer<QListWidget> m_list;
};

inline tbv::views::FolderPane *makeListPane(QObject *parent)
{
    return new ListFolderPane(parent);
}

inline QList<tbv::views::ShownFolder> resolveListFolders(const QStringList &urls)
{
    QList<tbv::views::ShownFolder> out;
    // Keeps the order asked for and skips unknown URLs, so the result can be shorter.
    for (const QString &url : urls)
        if (g_folders.contains(url))
            out << g_folders.value(url);
    return out;
}

} // namespace listtest
