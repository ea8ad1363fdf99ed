/*
 * Runs the windows that show a single message each, with the message pane, a toolbox, a toolbar
 * and keyboard shortcuts around it. Toolbar items and shortcuts carry an action name; a click
 * passes validateMenuItem() and then perform(), and names outside this class's own set go on to
 * the pane. Composing, redirecting, quick replies, printing and deleting run through handlers that
 * all viewers share. The open viewers stand in one list, front window first, which decides whose
 * state a new viewer copies and whose is saved. A restored viewer gets its frame and its saved
 * pane and toolbox state first; openWithMessage() then applies that state and shows the window.
 */
#include "views/message/MessageViewerManager.h"

#include "views/message/MessagePaneManager.h"
#include "views/message/MessageScrollView.h"
#include "views/message/MessageView.h"
#include "views/toolbox/TBVToolboxManager.h"
#include "views/toolbox/TBVToolboxView.h"

#include "core/Log.h"
#include "core/MessagesChange.h"
#include "core/NotificationNames.h"
#include "models/ModelManager.h"
#include "platform/Geometry.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"
#include "shell/ActionRouter.h"
#include "shell/Alerts.h"
#include "shell/MainWindowToolbar.h"
#include "shell/ToolbarIcons.h"
#include "web/DOMUtils.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QToolBar>

namespace tbv::views {

namespace {

// The list holds plain pointers and owns nothing, so a viewer has to leave it before it dies; the
// destructor sees to that.
QList<MessageViewerManager *> &viewers()
{
    static QList<MessageViewerManager *> list;
    return list;
}

// One handler serves every viewer. While it is empty, validateMenuItem() refuses the compose
// actions and openComposeWindow() returns at once.
MessageViewerManager::ComposeHandler &composeHandler()
{
    static MessageViewerManager::ComposeHandler h;
    return h;
}
MessageViewerManager::MessageHandler &redirectHandler()
{
    static MessageViewerManager::MessageHandler h;
    return h;
}
MessageViewerManager::MessageHandler &quickReplyHandler()
{
    static MessageViewerManager::MessageHandler h;
    return h;
}
std::function<void(const TBVMessagePtr &, MessagePaneManager *)> &printHandler()
{
    static std::function<void(const TBVMessagePtr &, MessagePaneManager *)> h;
    return h;
}
// Unlike the other handlers this one may stay empty without disabling its command:
// deleteSelectedMessagesImmediately() then turns to the model.
MessageViewerManager::DeleteHandler &deleteHandler()
{
    static MessageViewerManager::DeleteHandler h;
    return h;
}

// The identifier is the key in m_items and the object name of the action; the action string ends
// up in the "tbvAction" property, from which a click learns what to do.
struct ToolbarItem {
    const char *identifier;
    const char *labelKey;
    const char *label;
    const char *tipKey;
    const char *tip;
    const char *action;
    const char *icon; // freedesktop name (ToolbarIcons)
};

// The order here does not set the order on the bar; toolbarDefaultItemIdentifiers() does. Each
// identifier listed there, apart from the space, needs a row here, because buildToolbar() looks it
// up with m_items[id], which would insert a null action for an unknown key.
const ToolbarItem kItems[] = {
    {"newMessage", "newMessageLabel", "New", "newMessageToolTip", "Compose a new message", "newMessage:", "mail-message-new"},
    {"quickReplyMessage", "quickReplyMessagesLabel", "Quick Reply", "quickReplyMessagesToolTip",
     "Quick reply to sender of selected message", "quickReply:", "mail-reply-sender"},
    {"replyMessage", "replyMessagesLabel", "Reply", "replyMessagesToolTip", "Reply to sender of selected message", "replyToMessage:",
     "mail-reply-sender"},
    {"replyAllMessage", "replyAllMessagesLabel", "Reply All", "replyAllMessagesToolTip", "Reply to all recipients of a selected message",
     "replyAllToMessage:", "mail-reply-all"},
    {"forwardMessage", "forwardMessageLabel", "Forward", "forwardMessageToolTip", "Forward selected message", "forwardMessage:",
     "mail-forward"},
    {"redirectMessages", "redirectMessagesLabel", "Redirect", "redirectMessagesToolTip", "Redirect selected message", "redirectMessages:",
     "mail-send"},
    {"markRead", "markReadLabel", "Mark Read", "markReadToolTip", "Mark selected message as read", "markMessagesAsReadUnread:",
     "mail-read"},
    {"printMessage", "printMessagesLabel", "Print", "printMessagesToolTip", "Print Message", "printMessageView:", "document-print"},
    {"deleteMessage", "deleteMessagesLabel", "Delete", "deleteMessagesToolTip", "Delete Message", "deleteMessage:", "edit-delete"},
    {"markMessageAsJunk", "markMessageAsJunkLabel", "Junk", "markMessageAsJunkToolTip", "Mark Message as Junk", "markMessagesAsJunkNotJunk:",
     "mail-mark-junk"},
};

// The primary screen's frame in the flipped coordinates that saved frames use. It is flipped with
// the height of the whole virtual desktop, the same height that screenHeight() returns, so that a
// frame checked against it can be flipped back correctly in restoreWithDefaults().
QRectF screenFrame()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRectF(0, 0, 1280, 800);
    return flipRect(QRectF(screen->geometry()), screen->virtualGeometry().height());
}

// Must stay the same height that screenFrame() flips with, including the 800 used when there is no
// screen.
qreal screenHeight()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry().height() : 800.0;
}

} // namespace

// An empty nib name becomes kNibName, and null defaults mean the standard ones. The toolbar has to
// be built after the pane, because its validation asks the pane about actions this class does not
// know.
MessageViewerManager::MessageViewerManager(const QString &windowNibName, UserDefaults *defaults)
    : m_nibName(windowNibName.isEmpty() ? QLatin1String(kNibName) : windowNibName), m_defaults(defaults)
{
    m_window = new shell::ControlledWindow;
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    m_window->setObjectName(QStringLiteral("MessageViewer"));
    m_window->setMinSize(QSize(300, 200));
    m_window->resize(760, 640);
    shell::setControllerOfWindow(m_window, this);
    m_pane = new MessagePaneManager(m_window, this);
    m_window->setCentralWidget(m_pane->widget());
    // The toolbox beside the message, fed the viewer's one message.
    m_toolbox = new TBVToolboxManager(this);
    m_pane->setSiblingView(m_toolbox->toolboxView());
    buildToolbar();
    buildShortcuts();
    // The viewer leaves the list first, so a slot on windowWillClose no longer finds it there. If
    // it was the last one, leaving also saves its state, which includes the frame and so needs the
    // window to exist still.
    connect(m_window, &shell::ControlledWindow::closing, this, [this] {
        removeMessageViewer(this);
        emit windowWillClose(this);
    });
    // The window deletes itself on close. Clearing the pointer keeps the destructor from deleting
    // it again and lets defaultsDictionary() leave out the frame.
    connect(m_window, &QObject::destroyed, this, [this] { m_window = nullptr; });
    // Focus reaching any widget of this window counts as activation, so this also runs when focus
    // moves about inside it. The new widget is null when the application loses focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && m_window && now->window() == m_window)
            windowActivated();
    });
    connect(m_pane, &MessagePaneManager::messageLoaded, this, [this] { validateToolbar(); });
    // An empty change is taken to concern every message. Otherwise the toolbar is checked again
    // only if this message's uid is listed: for message 42, a change of {7, 9} is ignored and one
    // of {7, 42} is not.
    m_messagesChanged = ScopedObserver(QLatin1String(kMessagesChangedNotification), nullptr, [this](const Notification &n) {
        const MessagesChange change = MessagesChange::fromUserInfo(n.userInfo);
        if (m_message && (change.isEmpty() || change.changed.contains(qint64(m_message->uid()))))
            validateToolbar();
    });
}

// Takes the viewer off the list directly and not through removeMessageViewer(), so destroying a
// viewer saves no state.
MessageViewerManager::~MessageViewerManager()
{
    viewers().removeAll(this);
    // Only a window that has not gone by itself is deleted here. Its destroyed signal still
    // reaches the handler set in the constructor, which clears m_window during the delete.
    if (m_window) {
        shell::setControllerOfWindow(m_window, nullptr);
        m_window->setAttribute(Qt::WA_DeleteOnClose, false);
        delete m_window;
    }
}

// The defaults passed to the constructor are not owned and must outlive the viewer.
UserDefaults &MessageViewerManager::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

// Setting a handler does not refresh viewers that are already open; their buttons follow at the
// next validateToolbar(). The same goes for the setters below.
void MessageViewerManager::setComposeHandler(ComposeHandler handler) { composeHandler() = std::move(handler); }
void MessageViewerManager::setRedirectHandler(MessageHandler handler) { redirectHandler() = std::move(handler); }
void MessageViewerManager::setQuickReplyHandler(MessageHandler handler) { quickReplyHandler() = std::move(handler); }
void MessageViewerManager::setPrintHandler(std::function<void(const TBVMessagePtr &, MessagePaneManager *)> handler)
{
    printHandler() = std::move(handler);
}
void MessageViewerManager::setDeleteHandler(DeleteHandler handler) { deleteHandler() = std::move(handler); }

// The items on the bar, in order from the left. Quick Reply has an action in m_items but no place
// here.
QStringList MessageViewerManager::toolbarDefaultItemIdentifiers()
{
    const QString space = QLatin1String(shell::kSpaceItem);
    return {space, "newMessage", space, "replyMessage", "replyAllMessage", "forwardMessage", "redirectMessages", "markRead",
            space, "printMessage", space, "deleteMessage", "markMessageAsJunk"};
}

// Wider than what buildToolbar() creates: for "searchField" and the separators and spaces there is
// no action, and toolbarItem() returns null for them.
QStringList MessageViewerManager::toolbarAllowedItemIdentifiers()
{
    QStringList ids;
    for (const ToolbarItem &item : kItems)
        ids << QLatin1String(item.identifier);
    ids << QStringLiteral("searchField") << QLatin1String(shell::kSeparatorItem) << QLatin1String(shell::kSpaceItem)
        << QLatin1String(shell::kFlexibleSpaceItem);
    return ids;
}

// Makes an action for every row of kItems, then puts only the default ones on the bar. The others
// can still be reached through toolbarItem().
void MessageViewerManager::buildToolbar()
{
    m_toolbar = new QToolBar(m_window);
    m_toolbar->setObjectName(QStringLiteral("TBVMessageViewerToolbar"));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setMovable(false);
    for (const ToolbarItem &spec : kItems) {
        auto *item = new QAction(shell::toolbarIcon(QLatin1String(spec.icon), m_window->palette()), L(spec.labelKey, spec.label), m_toolbar);
        item->setObjectName(QLatin1String(spec.identifier));
        item->setToolTip(L(spec.tipKey, spec.tip));
        item->setProperty("tbvAction", QLatin1String(spec.action));
        // The action is validated again at the click, since the enabled state shown may be older
        // than the last change to the message or the handlers.
        connect(item, &QAction::triggered, this, [this, item] {
            const QString action = shell::ActionRouter::actionOf(item);
            if (!validateMenuItem(item))
                return;
            // Alt held during the click asks for permanent deletion, which deleteMessages() has
            // confirmed first. Without Alt the click goes through perform() and deletes with no
            // question.
            if (action == QLatin1String("deleteMessage:") && (QGuiApplication::keyboardModifiers() & Qt::AltModifier))
                deleteMessages(item, true);
            else
                perform(action, item);
            // Also runs after a delete has closed the window, so closing must not destroy the
            // viewer or its items before this handler returns. Qt keeps to that for the window by
            // deleting a WA_DeleteOnClose widget later, from the event loop.
            validateToolbar();
        });
        m_items[QLatin1String(spec.identifier)] = item;
    }
    shell::followReadUnreadTitle(m_items[QStringLiteral("markRead")], m_window);
    for (const QString &id : toolbarDefaultItemIdentifiers()) {
        if (id == QLatin1String(shell::kSpaceItem)) {
            // Each gap needs a widget of its own, because a widget can sit in only one place on
            // the bar.
            auto *space = new QWidget(m_toolbar);
            space->setFixedWidth(12);
            m_toolbar->addWidget(space);
        } else {
            m_toolbar->addAction(m_items[id]);
        }
    }
    m_window->addToolBar(m_toolbar);
    validateToolbar();
}

// Looks up with find() because operator[] would add a null entry for an unknown identifier, and
// validateToolbar() would then run into it.
QAction *MessageViewerManager::toolbarItem(const QString &identifier) const
{
    auto it = m_items.find(identifier);
    return it == m_items.end() ? nullptr : it->second;
}

// The shortcut actions belong to the window and not to the toolbar, so they keep working while the
// toolbar is hidden.
void MessageViewerManager::buildShortcuts()
{
    struct Shortcut {
        QKeySequence keys;
        const char *action;
    };
    // Making the font bigger has two entries because on many keyboards the plus sign needs Shift;
    // Ctrl with the unshifted equals key then works as well.
    const Shortcut shortcuts[] = {{QKeySequence::Find, "openFindView:"},
                                  {QKeySequence::FindNext, "findNext:"},
                                  {QKeySequence::FindPrevious, "findPrevious:"},
                                  {QKeySequence(Qt::CTRL | Qt::Key_Plus), "makeFontBigger:"},
                                  {QKeySequence(Qt::CTRL | Qt::Key_Equal), "makeFontBigger:"},
                                  {QKeySequence(Qt::CTRL | Qt::Key_Minus), "makeFontSmaller:"},
                                  {QKeySequence(Qt::CTRL | Qt::Key_U), "toggleViewSource:"},
                                  // The main window's keys for answering the message.
                                  {QKeySequence(Qt::CTRL | Qt::Key_R), "replyToMessage:"},
                                  {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), "replyAllToMessage:"},
                                  {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R), "quickReply:"},
                                  {QKeySequence(Qt::CTRL | Qt::Key_J), "forwardMessage:"},
                                  {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_J), "forwardAsAttachment:"},
                                  {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), "redirectMessages:"},
                                  {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U), "markMessagesAsReadUnread:"},
                                  {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J), "markMessagesAsJunkNotJunk:"},
                                  {QKeySequence(Qt::CTRL | Qt::Key_W), "performClose:"}};
    for (const Shortcut &s : shortcuts) {
        auto *action = new QAction(m_window);
        action->setShortcut(s.keys);
        // Window scope lets several viewers and the main window use the same keys: only the active
        // window's action fires.
        action->setShortcutContext(Qt::WindowShortcut);
        action->setProperty("tbvAction", QLatin1String(s.action));
        connect(action, &QAction::triggered, this, [this, action] {
            const QString name = shell::ActionRouter::actionOf(action);
            // Closing is handled before validation, because "performClose:" is not among
            // viewerActions() and would be judged by the pane.
            if (name == QLatin1String("performClose:"))
                close();
            else if (validateMenuItem(action))
                perform(name, action);
        });
        m_window->addAction(action);
    }
}

// More than enabling: validateMenuItem() also rewrites the title of the read/unread item, so this
// call brings that up to date too.
void MessageViewerManager::validateToolbar()
{
    for (auto &[id, item] : m_items)
        item->setEnabled(validateMenuItem(item));
}

// ---------------------------------------------------------------- the list of viewers

QList<MessageViewerManager *> MessageViewerManager::openMessageViewers()
{
    // Returns a copy, so a caller may close viewers while going through it.
    return viewers();
}

// Null and repeated viewers are ignored; one that is already listed keeps its place and is not
// moved to the front.
void MessageViewerManager::addMessageViewer(MessageViewerManager *viewer)
{
    if (viewer && !viewers().contains(viewer))
        viewers().prepend(viewer);
}

// A second call for the same viewer does nothing. The state is saved only when the last viewer
// goes; while others remain, a new window can copy its state from one of them.
void MessageViewerManager::removeMessageViewer(MessageViewerManager *viewer)
{
    if (!viewers().contains(viewer))
        return;
    if (viewers().size() == 1)
        viewer->defaults().setObject(QLatin1String(kLastActiveKey), viewer->defaultsDictionary());
    viewers().removeAll(viewer);
}

// The list is in front-to-back order, so the first visible viewer is the front one. Viewers still
// waiting for their message have a hidden window and are passed over.
MessageViewerManager *MessageViewerManager::frontmostViewer()
{
    for (MessageViewerManager *viewer : viewers())
        if (viewer->m_window && viewer->m_window->isVisible())
            return viewer;
    return nullptr;
}

// Without a visible viewer nothing is written, and the state stored earlier remains.
void MessageViewerManager::saveActiveDefaults(UserDefaults *defaults)
{
    if (MessageViewerManager *front = frontmostViewer())
        (defaults ? *defaults : front->defaults()).setObject(QLatin1String(kLastActiveKey), front->defaultsDictionary());
}

void MessageViewerManager::windowActivated()
{
    // The list is kept in front-to-back order.
    if (viewers().contains(this) && viewers().first() != this) {
        // With A, B, C in the list, activating C gives C, A, B. A viewer not in the list is not
        // added here: focus can arrive while it is still opening, or after it has been taken off.
        viewers().removeAll(this);
        viewers().prepend(this);
    }
    // Saved at every activation, so the stored state follows the viewer used last even if no
    // viewer is closed in order.
    defaults().setObject(QLatin1String(kLastActiveKey), defaultsDictionary());
}

// The factory keeps the defaults pointer, which must stay valid for as long as the registry may
// create viewers.
void MessageViewerManager::registerWindowClass(UserDefaults *defaults)
{
    shell::WindowControllerRegistry::registerClass(QLatin1String(kClassName), [defaults](const QString &nib) -> shell::WindowController * {
        return new MessageViewerManager(nib, defaults);
    });
}

// ---------------------------------------------------------------- frames

QRectF MessageViewerManager::cascadeFrame(const QRectF &frame, const QRectF &screen)
{
    return tbv::cascadeFrame(frame, screen);
}

QRectF MessageViewerManager::frameOnScreen(const QRectF &frame, const QRectF &screen)
{
    // Only a frame wholly outside the screen is moved; one that is partly visible stays, and the
    // size never changes. On a 1280 by 800 screen at the origin, a frame 760 wide at x = 1500
    // moves to 1280 - 760 = 520, while one 1400 wide is too wide to fit and goes to 0. The
    // vertical direction works the same way.
    QRectF f = frame;
    if (screen.x() > f.x() + f.width())
        f.moveLeft(0);
    else if (f.x() > screen.x() + screen.width())
        f.moveLeft(f.width() > screen.width() ? 0 : screen.x() + screen.width() - f.width());
    if (screen.y() > f.y() + f.height())
        f.moveTop(0);
    else if (f.y() > screen.y() + screen.height())
        f.moveTop(f.height() > screen.height() ? 0 : screen.y() + screen.height() - f.height());
    return f;
}

// ---------------------------------------------------------------- opening and restoring

MessageViewerManager *MessageViewerManager::openMessagerViewerWithMessage(const TBVMessagePtr &message, UserDefaults *defaults)
{
    // The new viewer takes its state from the front viewer, else from the last saved state, else
    // it starts plain. It is not in the list yet, so frontmostViewer() cannot return it.
    auto *viewer = new MessageViewerManager(QLatin1String(kNibName), defaults);
    if (MessageViewerManager *front = frontmostViewer()) {
        QVariantMap state = front->defaultsDictionary();
        const std::optional<QRectF> frame = rectFromString(state.value(QStringLiteral("windowFrameRect")).toString());
        // Shifted from the front viewer's frame so that the new window does not cover it exactly.
        if (frame)
            state[QStringLiteral("windowFrameRect")] = stringFromRect(cascadeFrame(*frame, screenFrame()));
        // restoreWithDefaults() prefers "windowFrame" to "windowFrameRect", so a leftover entry
        // would override the shifted frame.
        state.remove(QStringLiteral("windowFrame"));
        // The copied state still holds the front viewer's "messageUID", which is used only if this
        // entry yields no message. The message must therefore not be null, or the new window would
        // show the other one's.
        state[QStringLiteral("message")] = QVariant::fromValue(NodePtr(message));
        viewer->restoreWithDefaults(state);
        return viewer;
    }
    // The saved frame is used without a shift, as there is no visible viewer it could cover.
    QVariantMap last = viewer->defaults().dictionary(QLatin1String(kLastActiveKey));
    if (!last.isEmpty()) {
        last[QStringLiteral("message")] = QVariant::fromValue(NodePtr(message));
        viewer->restoreWithDefaults(last);
        return viewer;
    }
    // This path does not go through restoreWithDefaults(), which would have listed the viewer, so
    // that is done here.
    viewer->openWithMessage(message);
    addMessageViewer(viewer);
    return viewer;
}

void MessageViewerManager::restoreWithDefaults(const QVariantMap &defaults)
{
    std::optional<QRectF> frame;
    if (defaults.contains(QStringLiteral("windowFrame")))
        frame = rectFromString(defaults.value(QStringLiteral("windowFrame")).toString());
    else if (defaults.contains(QStringLiteral("windowFrameRect")))
        frame = rectFromString(defaults.value(QStringLiteral("windowFrameRect")).toString());
    // A missing or unreadable frame, or one smaller than 1 by 1, is ignored. m_placed then stays
    // false and openWithMessage() chooses the position.
    if (frame && frame->width() >= 1 && frame->height() >= 1) {
        const QRectF onScreen = frameOnScreen(*frame, screenFrame());
        m_window->setGeometry(flipRect(onScreen, screenHeight()).toRect());
        m_placed = true;
    }
    // Kept in members because openWithMessage() applies them, and that may happen only later, when
    // the message has been read.
    m_toolboxManagerDefaults = defaults.value(QStringLiteral("toolboxManager"));
    m_messagePaneManagerDefaults = defaults.value(QStringLiteral("messagePaneManager")).toMap();
    const TBVMessagePtr message = std::dynamic_pointer_cast<TBVMessage>(defaults.value(QStringLiteral("message")).value<NodePtr>());
    if (message) {
        openWithMessage(message);
    } else if (defaults.contains(QStringLiteral("messageUID"))) {
        // A restored viewer opens once its message's row is read (off the window's thread); saved
        // meanwhile, it keeps its message.
        m_restoringUid = defaults.value(QStringLiteral("messageUID")).toLongLong();
        // A message opened while the row was being read wins over the restored one. If the row is
        // not found, the window is not shown, and with the uid back at 0 the viewer has no message
        // to save.
        ModelManager::messageForRowID(m_restoringUid, this, [this](const TBVMessagePtr &restored) {
            m_restoringUid = 0;
            if (restored && !m_message)
                openWithMessage(restored);
        });
    }
    // Listed at once, even if the message is still being read, so that the viewer counts among the
    // open ones meanwhile.
    addMessageViewer(this);
}

void MessageViewerManager::openWithMessage(const TBVMessagePtr &message)
{
    // Set before the window is activated: the focus change can run windowActivated(), which saves
    // this message's uid.
    m_message = message;
    m_pane->restoreWithDefaults(m_messagePaneManagerDefaults);
    // exchange() returns the old value, so the toolbox state is restored for the first message
    // only. Later messages in the same window keep the toolbox as the user left it, while the
    // pane's saved state is applied each time.
    if (!std::exchange(m_toolboxRestored, true))
        m_toolbox->restoreWithDefaults(m_toolboxManagerDefaults);
    m_toolbox->setMessages(message ? QList<qint64>{qint64(message->uid())} : QList<qint64>());
    m_window->setWindowTitle(message ? message->subject() : QString());
    // A first viewer opens over the window it came from; a restored or cascaded one stays where it
    // was put, but never partly off the screen.
    shell::keepWindowOnScreen(m_window, !m_placed);
    // From now on the window counts as placed, so showing another message in it does not move it
    // back to a starting position.
    m_placed = true;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_pane->displayMessage(message);
    validateToolbar();
}

// Writes the entries that restoreWithDefaults() reads. The uid is 0 when there is neither a
// message nor one being restored, and the frame is left out once the window is gone.
QVariantMap MessageViewerManager::defaultsDictionary() const
{
    QVariantMap d{{QStringLiteral("class"), className()},
                  {QStringLiteral("windowNibName"), windowNibName()},
                  {QStringLiteral("messageUID"), m_message ? qint64(m_message->uid()) : m_restoringUid},
                  {QStringLiteral("toolboxManager"), m_toolbox->defaultsDictionary()},
                  {QStringLiteral("messagePaneManager"), m_pane->defaultsDictionary()}};
    if (m_window)
        d[QStringLiteral("windowFrameRect")] = savedFrame(m_window);
    return d;
}

// ---------------------------------------------------------------- commands

void MessageViewerManager::openComposeWindow(int type)
{
    // The types come from perform(): 0 is a new message, 1 a reply, 2 a reply to all, 5 a forward
    // and 6 a forward as attachment.
    if (!composeHandler())
        return;
    if ((type == 1 || type == 2 || type == 5) && m_message) {
        // Replies and forwards quote the page's selection, taken as HTML.
        const TBVMessagePtr message = m_message;
        // The selection arrives in a callback, so the lambda holds the message itself and not the
        // viewer, which may be closed by then. The handler is checked again because it can be
        // replaced in the meantime.
        web::DOMUtils::getSelection(m_pane->messageView()->page(), true, [type, message](const QString &selection) {
            if (composeHandler())
                composeHandler()(type, message, selection);
        });
        return;
    }
    // A new message is written from the shown message's account.
    composeHandler()(type, m_message, QString());
}

void MessageViewerManager::markMessagesAsReadUnread()
{
    if (m_message && ModelManager::exists())
        ModelManager::defaultManager().markItemsAsReadUnread({m_message});
}

void MessageViewerManager::markMessagesAsJunkNotJunk()
{
    if (m_message && ModelManager::exists())
        ModelManager::defaultManager().markItemsAsJunkNotJunk({m_message});
}

void MessageViewerManager::printMessageView()
{
    if (printHandler() && m_message)
        printHandler()(m_message, m_pane);
}

void MessageViewerManager::deleteMessage()
{
    deleteSelectedMessagesImmediately(false);
}

// Permanent deletion is chosen by the sender's tag or by the option key; a null sender is allowed
// and leaves it to the key. Only the permanent kind asks first.
void MessageViewerManager::deleteMessages(QAction *sender, bool optionKey)
{
    const bool permanent = (sender && shell::ActionRouter::tagOf(sender) == kPermanentDeleteTag) || optionKey;
    if (!permanent) {
        deleteSelectedMessagesImmediately(false);
        return;
    }
    shell::AlertRequest request;
    request.messageText = L("deleteImmediatelyMessageText", "Are you sure you want to permanently delete the selected messages?");
    request.defaultButton = L("deleteImmediatelyDefaultButtonTitle", "OK");
    request.alternateButton = L("deleteImmediatelyAlternateButtonTitle", "Cancel");
    // Any answer but the default button leaves both the message and the window as they are.
    if (shell::Alerts::run(request) == shell::AlertDefaultReturn)
        deleteSelectedMessagesImmediately(true);
}

void MessageViewerManager::deleteSelectedMessagesImmediately(bool immediately)
{
    if (!m_message)
        return;
    // An installed handler takes the whole job and the model is not called as well. The model is
    // the fallback, and with neither only a log line is written.
    if (deleteHandler())
        deleteHandler()(m_message, immediately);
    else if (ModelManager::exists())
        ModelManager::defaultManager().deleteObjects({NodePtr(m_message)}, immediately);
    else
        TBVLog("No model to delete message %lld from", qint64(m_message->uid()));
    // The window closes whichever way was taken above, even when nothing could delete the message.
    close();
}

namespace {
// The actions this class answers itself. A new branch in perform() needs its name here too, or
// validateMenuItem() hands it to the pane, and clicks and shortcuts, which validate first, depend
// on the pane knowing it.
const QStringList &viewerActions()
{
    static const QStringList actions = {
        QStringLiteral("newMessage:"),       QStringLiteral("replyToMessage:"),  QStringLiteral("replyAllToMessage:"),
        QStringLiteral("forwardMessage:"),   QStringLiteral("forwardAsAttachment:"), QStringLiteral("redirectMessages:"), QStringLiteral("markMessagesAsReadUnread:"),
        QStringLiteral("markMessagesAsJunkNotJunk:"), QStringLiteral("printMessageView:"), QStringLiteral("deleteMessage:"),
        QStringLiteral("delete:"),           QStringLiteral("deleteMessages:"),   QStringLiteral("showHideToolbar:"),
        QStringLiteral("quickReply:")};
    return actions;
}
} // namespace

// Says only that the action is known here or in the pane; whether it can run now is for
// validateMenuItem() to tell.
bool MessageViewerManager::respondsTo(const QString &action) const
{
    return viewerActions().contains(action) || m_pane->respondsTo(action);
}

// Has a side effect besides its answer: it sets the title of the read/unread item. Actions needing
// a handler are refused without one, so their buttons are grey and not silently dead.
bool MessageViewerManager::validateMenuItem(QAction *item)
{
    const QString action = shell::ActionRouter::actionOf(item);
    if (!viewerActions().contains(action))
        return m_pane->respondsTo(action) && m_pane->validateMenuItem(item);
    if (action == QLatin1String("newMessage:"))
        return bool(composeHandler());
    if (action == QLatin1String("replyToMessage:") || action == QLatin1String("replyAllToMessage:") || action == QLatin1String("forwardMessage:")
        || action == QLatin1String("forwardAsAttachment:"))
        return composeHandler() && m_message;
    if (action == QLatin1String("redirectMessages:"))
        return redirectHandler() && m_message;
    if (action == QLatin1String("quickReply:"))
        return quickReplyHandler() && m_message;
    if (action == QLatin1String("printMessageView:"))
        return printHandler() && m_message;
    if (action == QLatin1String("showHideToolbar:"))
        return true;
    // Sets the title and then falls through to the common check. With no message the title is
    // "Mark As Read" and the item is disabled.
    if (action == QLatin1String("markMessagesAsReadUnread:")) {
        // As in the main window: the title says what a click does.
        item->setText(!m_message || m_message->unseen() ? L("markAsReadStr", "Mark As Read")
                                                        : L("markAsUnreadStr", "Mark As Unread"));
    }
    // The remaining actions, marking and the delete variants, need only a message. Deleting
    // requires no handler, as it has the model to fall back on.
    return m_message != nullptr;
}

// Does not validate; toolbar and shortcuts do that beforehand. The checks in the branches cover
// other callers, so a missing handler or message makes the command do nothing.
void MessageViewerManager::perform(const QString &action, QAction *sender)
{
    if (action == QLatin1String("newMessage:"))
        openComposeWindow(0);
    else if (action == QLatin1String("replyToMessage:"))
        openComposeWindow(1);
    else if (action == QLatin1String("replyAllToMessage:"))
        openComposeWindow(2);
    else if (action == QLatin1String("forwardMessage:"))
        openComposeWindow(5);
    else if (action == QLatin1String("forwardAsAttachment:"))
        openComposeWindow(6);
    else if (action == QLatin1String("redirectMessages:")) {
        // The handler is checked here because, unlike printing or composing, redirecting and quick
        // replies have no method of their own that does it.
        if (redirectHandler() && m_message)
            redirectHandler()(m_message);
    } else if (action == QLatin1String("quickReply:")) {
        if (quickReplyHandler() && m_message)
            quickReplyHandler()(m_message);
    } else if (action == QLatin1String("markMessagesAsReadUnread:"))
        markMessagesAsReadUnread();
    else if (action == QLatin1String("markMessagesAsJunkNotJunk:"))
        markMessagesAsJunkNotJunk();
    else if (action == QLatin1String("printMessageView:"))
        printMessageView();
    else if (action == QLatin1String("deleteMessage:"))
        deleteMessage();
    else if (action == QLatin1String("delete:"))
        deleteMessages(nullptr);
    else if (action == QLatin1String("deleteMessages:"))
        deleteMessages(sender);
    else if (action == QLatin1String("showHideToolbar:"))
        m_toolbar->setVisible(!m_toolbar->isVisible());
    else
        m_pane->perform(action, sender);
}

MessagePane *MessageViewerManager::messagePane() const
{
    return m_pane;
}

} // namespace tbv::views
