#include "views/main/MainWindowContent.h"

#include "core/ModelNotifications.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/MessageRowReader.h"
#include "models/ModelManager.h"
#include "models/TBVMessage.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/ActionRouter.h"
#include "shell/Alerts.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindowToolbar.h"
#include "shell/ViewerWindowManager.h"
#include "views/list/MessageListModel.h"
#include "views/list/SearchFilter.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"
#include "views/message/MessagePane.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace tbv::views {

namespace {
// Model objects only for the messages acted on, from the rows held (the callers read them first).
QList<TBVMessagePtr> messagesForUids(const QList<qint64> &uids)
{
    QList<TBVMessagePtr> out;
    if (!ModelManager::exists())
        return out;
    for (qint64 uid : uids)
        if (TBVMessagePtr message = ModelManager::heldMessageForRowID(uid))
            out << message;
    return out;
}

// The same once the rows no list has read are read off the window's thread; dropped when context goes.
void withMessagesForUids(const QList<qint64> &uids, QObject *context, std::function<void(const QList<TBVMessagePtr> &)> fn)
{
    if (!ModelManager::exists()) {
        fn({});
        return;
    }
    ModelManager::messagesForRowIDs(uids, context, std::move(fn));
}

// Whether the objects of these messages can be made without reading a row.
bool allRowsHeld(const QList<qint64> &uids)
{
    if (!MessageRowReader::isRunning())
        return true;
    for (qint64 uid : uids)
        if (!MessageRowReader::heldRow(uid))
            return false;
    return true;
}

// Model objects for many messages are made a batch per turn of the event loop, so the window stays
// responsive; the command then runs once with all of them. It is dropped when the context goes.
constexpr qsizetype kObjectsPerTurn = 200;

void withMessagesInBatches(const QList<qint64> &uids, QObject *context,
                           std::function<void(const QList<TBVMessagePtr> &)> command)
{
    struct Progress {
        QList<qint64> uids;
        qsizetype next = 0;
        QList<TBVMessagePtr> messages;
        std::function<void(const QList<TBVMessagePtr> &)> command;
        std::function<void()> step;
    };
    auto progress = std::make_shared<Progress>();
    progress->uids = uids;
    progress->command = std::move(command);
    progress->step = [context, weak = std::weak_ptr<Progress>(progress)] {
        const auto p = weak.lock();
        if (!p)
            return;
        const QList<qint64> batch = p->uids.mid(p->next, kObjectsPerTurn);
        p->next += kObjectsPerTurn;
        // Rows no list has read are read off the window's thread first.
        MessageRowReader::read(batch, context, [context, p, batch](const QSet<qint64> &) {
            p->messages += messagesForUids(batch);
            if (p->next < p->uids.size()) {
                QTimer::singleShot(0, context, [p] { p->step(); });
                return;
            }
            p->command(p->messages);
        });
    };
    progress->step();
}

// The mailbox part of a selected message: its URL, path, account and that account's Trash.
shell::SelectedMessage mailboxPart(const QString &url, const QString &path, qint64 accountId)
{
    shell::SelectedMessage selected;
    selected.mailboxURL = url;
    selected.mailboxPath = path;
    selected.accountID = int(accountId);
    if (MailAccountPtr account = MailAccountsController::sharedController()->accountWithID(selected.accountID)) {
        selected.accountURL = account->url();
        selected.trashURL = account->urlLForDefaultMailbox(QStringLiteral("Trash"));
    }
    if (selected.trashURL.isEmpty())
        selected.trashURL = UserDefaults::standard().string(QStringLiteral("defaultTrashMailbox"));
    return selected;
}

shell::SelectedMessage selectedMessage(const TBVMessagePtr &message)
{
    const std::optional<TBVMessage::Place> place = message->place();
    shell::SelectedMessage selected =
        place ? mailboxPart(place->mailboxURL, place->mailboxPath, place->account) : shell::SelectedMessage();
    selected.uid = message->uid();
    selected.subject = message->subject();
    if (message->hasRow())
        selected.remoteUid = message->storedRemoteID();
    return selected;
}

// The shell's commands take plain values of each message: read by the list's worker, so thousands
// selected make no model object. In the uids' order; a uid without a row is left out.
QList<shell::SelectedMessage> selectedMessagesForUids(MessageListModel &model, const QList<qint64> &uids)
{
    QList<shell::SelectedMessage> out;
    QHash<qint64, shell::SelectedMessage> mailboxes;
    for (const MessageLocation &location : model.locationsForUids(uids)) {
        auto box = mailboxes.find(location.mailboxId);
        if (box == mailboxes.end())
            box = mailboxes.insert(location.mailboxId,
                                   location.mailboxURL.isEmpty()
                                       ? shell::SelectedMessage()
                                       : mailboxPart(location.mailboxURL, location.mailboxPath, location.accountId));
        shell::SelectedMessage selected = box.value();
        selected.uid = location.uid;
        selected.remoteUid = location.remoteId;
        selected.subject = location.subject;
        out << selected;
    }
    return out;
}

MessageViewerHooks &viewerHooks()
{
    static MessageViewerHooks hooks;
    return hooks;
}

void openMessageFromList(const TBVMessagePtr &message);

// What a double click on a row does with its one message: a message of the account's Templates
// mailbox becomes a new message, one of its Drafts a draft again, any other opens in a viewer.
void openFromList(ThreadPaneManager *pane)
{
    const QList<qint64> uids = pane->selectedUids();
    if (uids.size() != 1)
        return;
    // A row no list has read yet is read off the window's thread; the window opens once it is.
    ModelManager::messageForRowID(uids.first(), pane, [](const TBVMessagePtr &message) { openMessageFromList(message); });
}

void openMessageFromList(const TBVMessagePtr &message)
{
    if (!message)
        return;
    const std::optional<TBVMessage::Place> place = message->place();
    const MailAccountPtr account =
        place ? MailAccountsController::sharedController()->accountWithID(int(place->account)) : nullptr;
    if (account) {
        const QString url = place->mailboxURL;
        if (url == account->urlLForDefaultMailbox(QStringLiteral("Templates"))
            && shell::ActionRouter::shared().perform(QStringLiteral("messageAs:")))
            return;
        if (url == account->urlLForDefaultMailbox(QStringLiteral("Drafts"))
            && shell::ActionRouter::shared().perform(QStringLiteral("messageAsDraft:")))
            return;
    }
    openMessageViewer(message);
}

} // namespace

shell::SelectedMessage selectedMessageOf(const TBVMessagePtr &message)
{
    return message ? selectedMessage(message) : shell::SelectedMessage();
}

shell::WindowController *openMessageViewer(const TBVMessagePtr &message)
{
    const MessageViewerHooks hooks = viewerHooks();
    if (!message || !hooks.open)
        return nullptr;
    shell::WindowController *viewer = hooks.open(message, hooks.defaults);
    if (viewer && hooks.keep)
        hooks.keep(viewer);
    return viewer;
}

void setMessageViewerHooks(MessageViewerHooks hooks)
{
    viewerHooks() = std::move(hooks);
}

void wireThreePaneToModel(ThreePaneManager *manager)
{
    // The rows are read and marked on a thread of their own: no model object per selected message.
    manager->markReadUnread = [](const QList<qint64> &uids) { TBVMessage::markMessagesWithUIDsAsReadUnread(uids); };
    manager->markJunkNotJunk = [manager](const QList<qint64> &uids) {
        withMessagesInBatches(uids, manager, [](const QList<TBVMessagePtr> &messages) {
            ModelManager::defaultManager().markItemsAsJunkNotJunk(messages);
        });
    };
    manager->runJunkFilter = [manager](const QList<qint64> &uids) {
        withMessagesInBatches(uids, manager, [](const QList<TBVMessagePtr> &messages) {
            ModelManager::defaultManager().runJunkMailFilterOnItems(messages);
        });
    };
    manager->deferMessages = [](const QList<qint64> &uids, int seconds) { ModelManager::defaultManager().deferUids(uids, seconds); };
    ThreadPaneManager *pane = manager->threadPaneManager();
    pane->markToggler = [pane](qint64 uid, const QString &identifier) {
        const bool junk = identifier == QLatin1String("junk");
        withMessagesForUids({uid}, pane, [junk](const QList<TBVMessagePtr> &messages) {
            if (junk)
                ModelManager::defaultManager().markItemsAsJunkNotJunk(messages);
            else
                ModelManager::defaultManager().markItemsAsReadUnread(messages);
        });
    };
    QObject::connect(manager->threadPaneView(), &SummaryTableView::openRequested, pane, [pane] { openFromList(pane); });
    // Messages of a large delete whose objects are still being made: a second Delete meanwhile does
    // not hand them over twice.
    auto batching = std::make_shared<QSet<qint64>>();
    pane->deleter = [pane, batching](QList<qint64> uids, bool immediately) {
        // The model deletes a message through its mailbox: one without (no model object, or one made
        // from the row alone) is not deleted and keeps its row.
        const auto hand = [immediately](const QList<TBVMessagePtr> &messages) {
            NodeList nodes;
            QList<qint64> handedOver;
            for (const TBVMessagePtr &message : messages)
                if (message->parent()) {
                    nodes << message;
                    handedOver << message->uid();
                }
            if (!nodes.isEmpty())
                ModelManager::defaultManager().deleteObjects(nodes, immediately);
            return handedOver;
        };
        uids.removeIf([&](qint64 uid) { return batching->contains(uid); });
        if (uids.size() <= kObjectsPerTurn && allRowsHeld(uids))
            return hand(messagesForUids(uids));
        // Many, or rows no list has read: handed over once their objects are made; their rows go
        // with the model's notice.
        for (qint64 uid : uids)
            batching->insert(uid);
        withMessagesInBatches(uids, pane, [hand, batching, uids](const QList<TBVMessagePtr> &messages) {
            for (qint64 uid : uids)
                batching->remove(uid);
            hand(messages);
        });
        return QList<qint64>();
    };
    // Summary lines: the message's content summary, made in the background by the model object.
    MessageListModel *model = pane->model();
    model->summaryRequester = [model](qint64 uid) {
        withMessagesForUids({uid}, model, [model, uid](const QList<TBVMessagePtr> &messages) {
            for (const TBVMessagePtr &message : messages) {
                const QString text = message->contentLoadIfNecessary(true);
                if (!text.isEmpty())
                    model->setSummary(uid, text);
            }
        });
    };
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kMessageContentReadyNotification), nullptr, [model](const Notification &n) {
            const auto message = std::dynamic_pointer_cast<TBVMessage>(n.userInfo.value(QString::fromLatin1(kMessageContentReadyMessageKey)).value<NodePtr>());
            if (!message)
                return;
            // The model object is read on the main thread.
            QMetaObject::invokeMethod(
                model, [model, message] { model->setSummary(message->uid(), message->contentLoadIfNecessary(false)); },
                Qt::QueuedConnection);
        });
    QObject::connect(model, &QObject::destroyed, [observer] { NotificationCenter::defaultCenter().removeObserver(observer); });
    pane->confirmImmediateDelete = [] {
        return shell::Alerts::run({L("deleteImmediatelyMessageText", "Are you sure you want to permanently delete the selected messages?"),
                                   QString(), L("deleteImmediatelyDefaultButtonTitle", "OK"),
                                   L("deleteImmediatelyAlternateButtonTitle", "Cancel")})
               == shell::AlertDefaultReturn;
    };
}

namespace {
// The list of the active tab in the delegate's front viewer window, with its folders' count and
// whether it shows one unified folder.
const ThreadPaneManager *frontThreadPane(const shell::AppDelegate &delegate, int *folderCount, bool *unified)
{
    auto *viewer = qobject_cast<shell::ViewerWindowManager *>(delegate.mainWindowController());
    auto *tabs = viewer ? dynamic_cast<ThreePaneTabView *>(viewer->content()) : nullptr;
    ThreePaneManager *manager = tabs ? tabs->activeThreePaneManager() : nullptr;
    if (!manager)
        return nullptr;
    const ThreadPaneManager *pane = manager->threadPaneManager();
    const QList<ShownFolder> &folders = pane->cachedContainers();
    *folderCount = int(folders.size());
    *unified = folders.size() == 1 && folders.first().kind == ShownFolder::Virtual;
    return pane;
}
} // namespace

shell::Selection activeListSelection(const shell::AppDelegate &delegate)
{
    shell::Selection selection;
    // A message viewer in front: its one message.
    if (auto *messageViewer = dynamic_cast<MessageWindow *>(delegate.mainWindowController())) {
        if (messageViewer->message())
            selection.messages << selectedMessage(messageViewer->message());
        return selection;
    }
    const ThreadPaneManager *pane = frontThreadPane(delegate, &selection.folderCount, &selection.folderIsUnified);
    if (!pane)
        return selection;
    selection.messages = selectedMessagesForUids(*pane->model(), pane->selectedUids());
    for (const ShownFolder &folder : pane->cachedContainers()) {
        selection.folderSpansAccounts |= folder.kind == ShownFolder::Virtual || folder.kind == ShownFolder::Smart;
        for (const ShownMailbox &mailbox : folder.mailboxes)
            if (!selection.folderAccountIDs.contains(int(mailbox.accountId)))
                selection.folderAccountIDs << int(mailbox.accountId);
    }
    return selection;
}

void withActiveListCollectionSource(const shell::AppDelegate &delegate, QObject *context,
                                    std::function<void(const CollectionSource &)> done)
{
    const auto finish = [done](CollectionSource source) {
        if (source.messages.size() == 1)
            source.saveName = source.messages.first()->subject();
        done(source);
    };
    CollectionSource source;
    source.window = delegate.mainWindowController() ? delegate.mainWindowController()->window() : nullptr;
    if (auto *messageViewer = dynamic_cast<MessageWindow *>(delegate.mainWindowController())) {
        if (messageViewer->message())
            source.messages << messageViewer->message();
        finish(source);
        return;
    }
    int folders = 0;
    bool unified = false;
    const ThreadPaneManager *pane = frontThreadPane(delegate, &folders, &unified);
    if (!pane) {
        done({});
        return;
    }
    QList<qint64> uids = pane->selectedUids();
    if (uids.isEmpty())
        for (int row = 0; row < pane->model()->rowCount(); ++row)
            uids << pane->model()->uidAt(row);
    const QString folderName = pane->cachedContainers().isEmpty() ? QString() : pane->cachedContainers().first().name;
    // Rows no list has read (a long list's unread pages) are read off the window's thread first.
    ModelManager::messagesForRowIDs(uids, context, [finish, folderName, window = QPointer<QWidget>(source.window)](
                                                       const QList<TBVMessagePtr> &messages) {
        CollectionSource source;
        source.messages = messages;
        source.window = window;
        if (messages.size() != 1)
            source.saveName = folderName;
        finish(source);
    });
}

shell::SelectionSummary activeListSelectionSummary(const shell::AppDelegate &delegate)
{
    shell::SelectionSummary summary;
    if (auto *messageViewer = dynamic_cast<MessageWindow *>(delegate.mainWindowController())) {
        summary.messageCount = messageViewer->message() ? 1 : 0;
        return summary;
    }
    if (const ThreadPaneManager *pane = frontThreadPane(delegate, &summary.folderCount, &summary.folderIsUnified))
        summary.messageCount = pane->selectionSummary().count;
    return summary;
}

namespace {
// The message pane of the active tab of the delegate's front viewer window.
MessagePane *frontMessagePane(const shell::AppDelegate &delegate)
{
    auto *viewer = qobject_cast<shell::ViewerWindowManager *>(delegate.mainWindowController());
    auto *tabs = viewer ? dynamic_cast<ThreePaneTabView *>(viewer->content()) : nullptr;
    ThreePaneManager *manager = tabs ? tabs->activeThreePaneManager() : nullptr;
    return manager ? manager->messagePane() : nullptr;
}
} // namespace

QWidget *frontMessageView(const shell::AppDelegate &delegate, const TBVMessagePtr &showing)
{
    MessagePane *pane = frontMessagePane(delegate);
    if (auto *messageViewer = dynamic_cast<MessageWindow *>(delegate.mainWindowController()))
        pane = messageViewer->messagePane();
    if (!pane || !pane->focusWidget())
        return nullptr;
    if (showing) {
        const TBVMessagePtr shown = pane->displayedMessage();
        const auto uidOf = [](const TBVMessagePtr &m) {
            return m && m->hasRow() ? m->uid() : qint64(-1);
        };
        if (!shown || uidOf(shown) != uidOf(showing))
            return nullptr;
    }
    return pane->focusWidget();
}

shell::MessagePaneAccess activeMessagePaneAccess(const shell::AppDelegate &delegate)
{
    shell::MessagePaneAccess access;
    access.selectionHTML = [&delegate](std::function<void(const QString &)> done) {
        if (MessagePane *pane = frontMessagePane(delegate))
            pane->selectionHTML(std::move(done));
        else
            done(QString());
    };
    access.displayedSource = [&delegate](std::function<void(const QString &)> done) {
        MessagePane *pane = frontMessagePane(delegate);
        return pane && pane->displayedSource(std::move(done));
    };
    return access;
}

shell::ViewerContent *makeViewerWindowContent(shell::ViewerWindowManager *window)
{
    QPointer<shell::ViewerWindowManager> owner(window);
    return new ThreePaneTabView(nullptr, [owner](ThreePaneManager *manager) {
        wireThreePaneToModel(manager);
        manager->clearSearchField = [owner] {
            shell::MainWindowToolbar *toolbar = owner ? owner->toolbarDelegate() : nullptr;
            if (QLineEdit *field = toolbar ? toolbar->searchField() : nullptr; field && !field->text().isEmpty())
                field->clear();
        };
    });
}

bool modelHasAccounts()
{
    return !ModelManager::exists() || !ModelManager::defaultManager().tbvAccounts().isEmpty();
}

} // namespace tbv::views
