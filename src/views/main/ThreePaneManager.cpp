#include "views/main/ThreePaneManager.h"

#include "core/ModelNotifications.h"
#include "core/PreferenceNotifications.h"
#include "platform/Geometry.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/StartupTimes.h"
#include "platform/UserDefaults.h"
#include "shell/FocusRingScrollView.h"
#include "shell/MainMenu.h"
#include "shell/QuitSignal.h"
#include "shell/SplitDraggerView.h"
#include "shell/SplitView.h"
#include "views/list/MessageListModel.h"
#include "views/list/SearchFilter.h"
#include "views/list/StatusArea.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/AccountWizardPlace.h"
#include "views/main/FolderPane.h"
#include "views/main/FolderResolver.h"
#include "views/toolbox/TBVToolboxManager.h"
#include "views/toolbox/TBVToolboxView.h"

#include <QAction>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>
#include <utility>

namespace tbv::views {

namespace {
const QString kPreferredWindowLayout = QStringLiteral("PreferredWindowLayout");
const QString kLayoutChanged = QString::fromLatin1(kPrefsGeneralChangedPreferredWindowLayout);

// The junk filter's switch ("spamfilter" -> "enable"); nothing when it was never set.
std::optional<bool> junkFilterEnabled()
{
    const QVariantMap settings = UserDefaults::standard().dictionary(QStringLiteral("spamfilter"));
    if (!settings.contains(QStringLiteral("enable")))
        return std::nullopt;
    return settings.value(QStringLiteral("enable")).toBool();
}

ThreePaneManager::AccountWizardFactory &wizardFactory()
{
    static ThreePaneManager::AccountWizardFactory f;
    return f;
}

ThreePaneManager::FolderResolver &resolver()
{
    static ThreePaneManager::FolderResolver r;
    return r;
}

// Below this a list or message pane is taken as collapsed.
constexpr int kSmallestPane = 40;
constexpr int kDefaultFolderPaneWidth = 200;

QString sizesText(const QList<int> &sizes)
{
    // Frames as the platform's rectangle text: the pane widths along the split.
    return sizes.size() == 2 ? QStringLiteral("{{0, 0}, {%1, %2}}").arg(sizes.at(0)).arg(sizes.at(1)) : QString();
}

// The one-point frame around the three panes, drawn on the view's edge.
class PaneFrame : public QObject
{
public:
    using QObject::QObject;
    static QColor colour() { return QColor(128, 128, 128); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            auto *view = static_cast<QWidget *>(watched);
            QPainter p(view);
            p.setPen(colour());
            p.drawRect(view->rect().adjusted(0, 0, -1, -1));
        }
        return false;
    }
};

QList<int> sizesFrom(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("\\{\\{[-0-9.]+, [-0-9.]+\\}, \\{([0-9.]+), ([0-9.]+)\\}\\}"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return {};
    return {int(m.captured(1).toDouble()), int(m.captured(2).toDouble())};
}
} // namespace

std::function<bool(const QString &)> &existsTest()
{
    static std::function<bool(const QString &)> test;
    return test;
}

void ThreePaneManager::setDefaultFolderResolver(FolderResolver r)
{
    resolver() = std::move(r);
}

std::function<bool()> &hasAccountsTest()
{
    static std::function<bool()> test;
    return test;
}

void ThreePaneManager::setDefaultHasAccounts(std::function<bool()> hasAccounts)
{
    hasAccountsTest() = std::move(hasAccounts);
}

MessagePaneFactory &messagePaneFactory()
{
    static MessagePaneFactory factory;
    return factory;
}

void ThreePaneManager::setMessagePaneFactory(MessagePaneFactory factory)
{
    messagePaneFactory() = std::move(factory);
}

MessagePane *ThreePaneManager::messagePane()
{
    makeMessagePane();
    return m_messagePane.get();
}

// Once: a factory that gives none (the message views could not be loaded) is not asked again.
void ThreePaneManager::makeMessagePane()
{
    if (m_messagePaneTried || !messagePaneFactory())
        return;
    m_messagePaneTried = true;
    m_messagePane = messagePaneFactory()(m_messageBox);
    if (!m_messagePane)
        return;
    m_messageBox->layout()->addWidget(m_messagePane->widget());
    m_messagePane->widget()->show();
    m_messagePane->setSiblingView(m_toolbox->toolboxView());
    m_messagePane->restoreWithDefaults(std::exchange(m_messagePaneDefaults, {}));
    m_messagePane->whenViewMade([list = QPointer<QWidget>(m_list)](QWidget *focus) {
        if (list)
            QWidget::setTabOrder(list, focus);
    });
}

void ThreePaneManager::setDefaultFolderExists(std::function<bool(const QString &url)> exists)
{
    existsTest() = std::move(exists);
}

ThreePaneManager::ThreePaneManager(const QVariantMap &archive, QObject *parent) : QObject(parent)
{
    UserDefaults &defaults = UserDefaults::standard();
    if (archive.contains(kPreferredWindowLayout))
        m_currentLayout = archive.value(kPreferredWindowLayout).toInt();
    else if (defaults.contains(kPreferredWindowLayout))
        m_currentLayout = int(defaults.integer(kPreferredWindowLayout));
    m_layoutObserver = NotificationCenter::defaultCenter().addObserver(kLayoutChanged, nullptr, [this](const Notification &n) {
        // A hidden view keeps its layout.
        if (m_root && m_root->isVisible()) {
            m_currentLayout = n.userInfo.value(QString::fromLatin1(kPreferredWindowLayoutKey), 0).toInt();
            reconfigureThreePane();
        }
    });
    m_folderPaneDefaults = archive.value(QStringLiteral("folderPaneManager")).toMap();
    m_threadPaneDefaults = archive.value(QStringLiteral("threadPaneManager")).toMap();
    build();
    reconfigureThreePane();
    restoreDragger(archive);
    // A saved split in which a pane had no room is not believed: the pane would be lost behind its
    // divider. Without one the message gets the larger share.
    const QList<int> left = sizesFrom(archive.value(QStringLiteral("leftViewBoxFrame")).toString());
    if (left.size() == 2 && std::min(left.at(0), left.at(1)) >= kSmallestPane)
        m_splitView->setSizes(left);
    else
        setDefaultSplit();
    // Pane states last, once the panes exist.
    const double started = StartupTimes::elapsedMs();
    m_folderPane->restoreState(m_folderPaneDefaults);
    m_threadPane->restoreWithDefaults(m_threadPaneDefaults);
    m_messagePaneDefaults = archive.value(QStringLiteral("messagePaneManager")).toMap();
    // An empty state was written before the toolbox existed: taken as none (every panel opens).
    const QVariantMap toolboxState = archive.value(QStringLiteral("toolboxManager")).toMap();
    m_toolbox->restoreWithDefaults(toolboxState.isEmpty() ? QVariant() : QVariant(toolboxState));
    StartupTimes::record(QStringLiteral("windows/pane states"), started);
    if (hasAccountsTest() && !hasAccountsTest()())
        loadAccountWizard();
}

ThreePaneManager::~ThreePaneManager()
{
    NotificationCenter::defaultCenter().removeObserver(m_layoutObserver);
    NotificationCenter::defaultCenter().removeObserver(m_wizardObserver);
    m_threadPane.reset();
    // The controller lets go of its view before the view goes with the window's widgets.
    m_messagePane.reset();
    delete m_root;
}

void ThreePaneManager::build()
{
    m_root = new QWidget;
    m_root->setObjectName(QStringLiteral("threePaneView"));
    m_rootLayout = new QVBoxLayout(m_root);
    m_rootLayout->setContentsMargins(1, 1, 1, 1);
    m_rootLayout->setSpacing(0);
    m_root->installEventFilter(new PaneFrame(m_root));
    // The folder pane, the dragger and their right neighbour, laid out by the dragger whenever the
    // host's size changes.
    m_draggerHost = new QWidget(m_root);
    m_draggerHost->setObjectName(QStringLiteral("folderSplit"));
    m_draggerHost->setMinimumHeight(60);
    m_draggerHost->installEventFilter(this);
    m_dragger = new shell::SplitDraggerView(m_draggerHost);
    m_dragger->setObjectName(QStringLiteral("splitDraggerView"));
    m_dragger->adjustViewFrames(kDefaultFolderPaneWidth);
    m_splitView = new shell::SplitView(Qt::Vertical);
    m_splitView->setObjectName(QStringLiteral("messageSplit"));

    double started = StartupTimes::elapsedMs();
    m_folderPane = makeFolderPane(this);
    m_folderBox = m_folderPane->view();
    StartupTimes::record(QStringLiteral("windows/folder pane"), started);

    started = StartupTimes::elapsedMs();
    m_listBox = new QWidget;
    m_listBox->setObjectName(QStringLiteral("listBox"));
    auto *listLayout = new QVBoxLayout(m_listBox);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_list = new SummaryTableView(m_listBox);
    m_model = new MessageListModel(m_list);
    m_totalMessages = new QLabel(m_listBox);
    m_totalMessages->setObjectName(QStringLiteral("totalMessagesField"));
    m_threadPane = std::make_unique<ThreadPaneManager>(m_list, m_model, m_totalMessages);
    m_threadPane->folderExists = existsTest();
    m_status = new StatusArea(m_listBox);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_totalMessages);
    listLayout->addWidget(m_list, 1);
    listLayout->addLayout(bottom);
    StartupTimes::record(QStringLiteral("windows/message list"), started);

    started = StartupTimes::elapsedMs();
    // The window's first paint does not wait for the web engine: the message pane is made once the
    // view has been painted (or before, when a message is shown). Blank until then, as its first page is.
    m_messageBox = new QWidget;
    m_messageBox->setAutoFillBackground(true);
    m_messageBox->setBackgroundRole(QPalette::Base);
    new QVBoxLayout(m_messageBox);
    m_messageBox->layout()->setContentsMargins(0, 0, 0, 0);
    m_root->installEventFilter(this);
    m_toolbox = new TBVToolboxManager(this);
    StartupTimes::record(QStringLiteral("windows/message pane"), started);
    m_messageBox->setObjectName(QStringLiteral("messagePane"));
    // Neither the list nor the message can be dragged out of sight.
    m_listBox->setMinimumSize(120, 60);
    m_messageBox->setMinimumSize(160, 80);

    connect(m_folderPane, &FolderPane::selectionChanged, this, &ThreePaneManager::folderPaneManagerHasNewSelectedItems);
    connect(m_threadPane.get(), &ThreadPaneManager::newSelectedItems, this, &ThreePaneManager::threadPaneManagerHasNewSelectedItems);
    // Where the keyboard is: a ring around the pane that has the focus.
    for (QWidget *pane : {static_cast<QWidget *>(m_list), m_messageBox, m_folderPane->view()})
        new shell::FocusRingOverlay(pane);
    // The menus and the toolbar follow the selection (a folder change or a search empties it
    // without any focus change) and the selected rows' flags (Mark As Read/Unread). A disabled item
    // also takes its shortcut with it, so a stale state would swallow the key.
    const auto revalidate = [] { shell::ActionRouter::shared().setNeedsValidation(); };
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, revalidate);
    connect(m_model, &QAbstractItemModel::modelReset, this, revalidate);
    connect(m_model, &QAbstractItemModel::dataChanged, this, revalidate);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, revalidate);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, revalidate);
    connect(m_model, &QAbstractItemModel::rowsMoved, this, revalidate);
    connect(m_model, &MessageListModel::orderChanged, this, revalidate);
    connect(m_threadPane.get(), &ThreadPaneManager::listReloaded, this, [this] {
        // The folder's own count, whatever the search shows of it; a smart folder's comes only
        // from its rows.
        if (m_threadPane->cachedContainers().size() == 1) {
            m_objectCount = m_model->unfilteredCount();
            emit labelChanged();
        }
    });
    connect(m_list, &SummaryTableView::contextMenuWanted, this, [this](const QPoint &at) { threadPaneContextMenu()->popup(at); });
    // Next and Previous from the keyboard.
    auto *next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketRight), m_root);
    connect(next, &QShortcut::activated, this, [this] { m_threadPane->selectNextMessage(); });
    auto *previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), m_root);
    connect(previous, &QShortcut::activated, this, [this] { m_threadPane->selectPreviousMessage(); });
}

QList<QWidget *> ThreePaneManager::focusRing() const
{
    QList<QWidget *> ring{m_list};
    if (QWidget *message = m_messagePane ? m_messagePane->focusWidget() : nullptr)
        ring << message;
    // The Brain beside the message, while it shows (the window skips it when hidden).
    if (QWidget *brain = m_toolbox->toolboxView())
        ring << brain;
    ring << m_folderPane->view();
    return ring;
}

void ThreePaneManager::setDefaultSplit()
{
    // Proportions: the splitter keeps them as it gets its real size.
    m_splitView->setSizes(m_currentLayout == 1 ? QList<int>{450, 550} : QList<int>{380, 620});
}

void ThreePaneManager::setCurrentLayout(int layout)
{
    m_currentLayout = layout;
    reconfigureThreePane();
}

void ThreePaneManager::reconfigureThreePane()
{
    // What shows now fades out over the new arrangement.
    if (m_root->isVisible() && m_root->width() > 0 && m_root->height() > 0)
        crossFadeFrom(m_root->grab());
    // Take the panes out, then put them back for the layout.
    m_rootLayout->removeWidget(m_draggerHost);
    m_rootLayout->removeWidget(m_splitView);
    for (QWidget *w : std::initializer_list<QWidget *>{m_listBox, m_messageBox, m_splitView, m_draggerHost})
        w->setParent(nullptr);
    m_folderBox->setParent(m_draggerHost);
    if (m_currentLayout == 2) {
        // Folders and list side by side above, the message below over the full width.
        m_splitView->setSplitOrientation(Qt::Vertical);
        m_listBox->setParent(m_draggerHost);
        m_dragger->setRightNeighbor(m_listBox);
        m_splitView->addWidget(m_draggerHost);
        m_splitView->addWidget(m_messageBox);
        m_rootLayout->addWidget(m_splitView);
    } else {
        // Folders at the left over the full height; the list above (0) or beside (1) the message.
        m_splitView->setSplitOrientation(m_currentLayout == 1 ? Qt::Horizontal : Qt::Vertical);
        m_splitView->addWidget(m_listBox);
        m_splitView->addWidget(m_messageBox);
        m_splitView->setParent(m_draggerHost);
        m_dragger->setRightNeighbor(m_splitView);
        m_rootLayout->addWidget(m_draggerHost);
    }
    m_dragger->setLeftNeighbor(m_folderBox);
    m_dragger->raise();
    for (QWidget *w : std::initializer_list<QWidget *>{m_folderBox, m_listBox, m_messageBox, m_splitView, m_draggerHost})
        w->show();
    m_dragger->resetViewFrames();
    // Keyboard order: folders, list, message.
    QWidget::setTabOrder(m_folderBox, m_list);
    if (QWidget *focus = m_messagePane ? m_messagePane->focusWidget() : nullptr)
        QWidget::setTabOrder(m_list, focus);
    placeAccountWizard();
}

void ThreePaneManager::crossFadeFrom(const QPixmap &before)
{
    auto *snapshot = new QLabel(m_root);
    snapshot->setObjectName(QStringLiteral("layoutSnapshot"));
    snapshot->setPixmap(before);
    snapshot->setGeometry(m_root->rect());
    snapshot->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *effect = new QGraphicsOpacityEffect(snapshot);
    snapshot->setGraphicsEffect(effect);
    snapshot->show();
    snapshot->raise();
    auto *fade = new QPropertyAnimation(effect, "opacity", snapshot);
    fade->setDuration(500);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::Linear);
    connect(fade, &QPropertyAnimation::finished, snapshot, &QObject::deleteLater);
    fade->start();
}

bool ThreePaneManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_draggerHost && event->type() == QEvent::Resize)
        m_dragger->resetViewFrames();
    // The frame is out once this turn of the event loop ends: the message view is made then.
    if (watched == m_root && event->type() == QEvent::Paint) {
        m_root->removeEventFilter(this);
        // In two turns (the message views' code, then the engine), each only while no quit signal
        // came: a quit is served between them instead of after the engine's start.
        QTimer::singleShot(0, this, [this] {
            m_painted = true;
            if (shell::quitSignalled() || !messagePane())
                return;
            // A message selected before the frame was out (the restored selection) shows now.
            if (const QList<qint64> uids = m_threadPane->selectedUids(); uids.size() == 1 && !m_messagePane->displayedMessage())
                m_messagePane->displayMessageWithUID(uids.first());
            QTimer::singleShot(0, this, [this] {
                if (!shell::quitSignalled() && m_messagePane)
                    m_messagePane->makeView();
            });
        });
    }
    return QObject::eventFilter(watched, event);
}

void ThreePaneManager::restoreDragger(const QVariantMap &archive)
{
    const QVariantMap dragger = archive.value(QStringLiteral("splitDraggerView")).toMap();
    if (archive.contains(QStringLiteral("splitViewOriginX"))) {
        m_dragger->adjustViewFrames(int(archive.value(QStringLiteral("splitViewOriginX")).toDouble()));
    } else if (dragger.contains(QStringLiteral("originX"))) {
        m_dragger->restoreWithDictionary(dragger);
    } else if (dragger.contains(QStringLiteral("folderPaneWidth"))) {
        // The earlier form of this archive: the pane's width and whether it was hidden.
        m_dragger->adjustViewFrames(dragger.value(QStringLiteral("folderPaneWidth")).toInt());
        if (dragger.value(QStringLiteral("folderPaneHidden")).toBool())
            m_dragger->showHideFolderPane();
    }
}

void ThreePaneManager::setDefaultAccountWizardFactory(AccountWizardFactory factory)
{
    wizardFactory() = std::move(factory);
}

void ThreePaneManager::loadAccountWizard()
{
    if (m_wizard)
        return;
    if (wizardFactory()) {
        QPointer<ThreePaneManager> self(this);
        m_wizard = wizardFactory()([self] {
            if (self)
                QMetaObject::invokeMethod(self, &ThreePaneManager::unloadAccountWizard, Qt::QueuedConnection);
        });
    }
    if (!m_wizard)
        m_wizard = new AccountWizardPlace;
    placeAccountWizard();
    // An account added elsewhere (a terminal, an import) finishes the wizard; one the wizard adds
    // itself leaves it to show its last page. The notice may come from another thread.
    m_wizardObserver = NotificationCenter::defaultCenter().addObserver(
        QLatin1String(kMailAccountsControllerDidAddMailAccount), nullptr, [this](const Notification &) {
            if (m_wizard && m_wizard->property("addingAccount").toBool())
                return;
            QMetaObject::invokeMethod(this, &ThreePaneManager::unloadAccountWizard, Qt::QueuedConnection);
        });
}

void ThreePaneManager::placeAccountWizard()
{
    if (!m_wizard)
        return;
    // Where the list and the message are: the list-and-message split, or the whole split in layout 2.
    m_listBox->hide();
    m_messageBox->hide();
    m_splitView->addWidget(m_wizard);
    m_wizard->show();
}

void ThreePaneManager::unloadAccountWizard()
{
    if (!m_wizard)
        return;
    NotificationCenter::defaultCenter().removeObserver(std::exchange(m_wizardObserver, 0));
    delete std::exchange(m_wizard, nullptr);
    m_listBox->show();
    m_messageBox->show();
    // The window starts now: the keyboard goes to the list, as at a start with an account (the
    // wizard's place had sent it to the folders or the search field).
    m_list->setFocus(Qt::OtherFocusReason);
}

void ThreePaneManager::toggleWindowLayout()
{
    const int layout = m_currentLayout == 1 ? 0 : 1;
    UserDefaults::standard().setObject(kPreferredWindowLayout, layout);
    UserDefaults::standard().synchronize();
    m_currentLayout = layout;
    reconfigureThreePane();
    NotificationCenter::defaultCenter().post(kLayoutChanged, this, {{QString::fromLatin1(kPreferredWindowLayoutKey), layout}});
}

bool ThreePaneManager::folderPaneVisible() const
{
    return m_dragger->folderPaneIsVisible();
}

void ThreePaneManager::showHideFolderPane()
{
    m_dragger->showHideFolderPane();
}

QVariantMap ThreePaneManager::defaultsDictionary() const
{
    QVariantMap archive;
    archive.insert(kPreferredWindowLayout, m_currentLayout);
    archive.insert(QStringLiteral("leftViewBoxFrame"), sizesText(m_splitView->sizes()));
    archive.insert(QStringLiteral("rightViewBoxFrame"), stringFromRect(QRectF(m_messageBox->geometry())));
    archive.insert(QStringLiteral("splitDraggerView"), m_dragger->dictionaryForArchiving());
    archive.insert(QStringLiteral("folderPaneManager"), m_folderPane->state());
    archive.insert(QStringLiteral("threadPaneManager"), m_threadPane->defaultsDictionary());
    archive.insert(QStringLiteral("messagePaneManager"), m_messagePane ? m_messagePane->defaultsDictionary() : m_messagePaneDefaults);
    archive.insert(QStringLiteral("toolboxManager"), m_toolbox->defaultsDictionary());
    return archive;
}

void ThreePaneManager::performSearch(const QString &text, int scope)
{
    m_threadPane->setSearch(text, scope);
    // A content search finds the text in the shown message; the other scopes mark it in its headers.
    if (MessagePane *pane = messagePane())
        pane->showSearch(text, scope & ScopeContent);
}

bool ThreePaneManager::deferTagAllowed(int tag) const
{
    const QList<ShownFolder> &folders = m_threadPane->cachedContainers();
    const QString reference = folders.isEmpty() ? QString() : folders.first().name;
    if (reference.compare(QLatin1String("Inbox"), Qt::CaseInsensitive) == 0)
        return tag > 0 || (tag >= -4 && tag <= -1);
    if (reference.compare(QLatin1String("Deferred"), Qt::CaseInsensitive) == 0)
        return tag == -100;
    return false;
}

void ThreePaneManager::folderPaneManagerHasNewSelectedItems(const QStringList &urls)
{
    if (clearSearchField)
        clearSearchField();
    const QList<ShownFolder> folders = resolver() ? resolver()(urls) : QList<ShownFolder>();
    m_threadPane->setCachedContainers(folders);
    if (folders.size() == 1) {
        m_label = folders.first().name;
        m_objectCount = folders.first().messageCount;
    } else {
        m_label = QStringLiteral("...");
        m_objectCount = 0;
    }
    emit labelChanged();
}

void ThreePaneManager::threadPaneManagerHasNewSelectedItems(const QList<qint64> &uids)
{
    m_toolbox->setMessages(uids);
    if (uids.size() != 1) {
        if (m_messagePane && m_messagePane->displayedMessage())
            m_messagePane->blankMessagePane();
        return;
    }
    // Until the view's first frame is out the message waits: the message views bring the web
    // engine, which the frame does not need.
    if (!m_messagePane && !m_painted && m_root->isVisible())
        return;
    MessagePane *pane = messagePane();
    if (!pane)
        return;
    // A list reload that keeps the selection does not load the message again.
    if (const TBVMessagePtr shown = pane->displayedMessage(); shown && shown->uid() == uids.first())
        return;
    pane->displayMessageWithUID(uids.first()); // blank when the row is gone
}

void ThreePaneManager::showFoundMessages(const QString &name, const QList<qint64> &uids)
{
    m_folderPane->selectMailboxURLs({});
    ShownFolder found;
    found.kind = ShownFolder::Smart;
    found.url = QStringLiteral("x-tbv-found:similar");
    found.name = name;
    QStringList marks;
    for (qint64 uid : uids) {
        marks << QStringLiteral("?");
        found.smartValues << uid;
    }
    found.smartWhere = QStringLiteral("messages.ROWID IN (%1)").arg(marks.join(QLatin1Char(',')));
    // The found messages lie in any mailbox: the list names their account and mailbox from these.
    found.searchMailboxes = accountMailboxes();
    m_threadPane->setCachedContainers({found});
    m_label = name;
    m_objectCount = uids.size();
    emit labelChanged();
    // The button that asked loses the keyboard as it turns off with the cleared selection, and Qt would
    // hand it to the folder pane, where the next arrow key leaves the found messages for another folder.
    m_list->setFocus(Qt::OtherFocusReason);
}

QMenu *ThreePaneManager::threadPaneContextMenu()
{
    if (!m_contextMenu) {
        m_contextRouter = new shell::ActionRouter(this);
        m_contextRouter->setChain([this] {
            QList<shell::Responder *> chain{this};
            for (shell::Responder *responder : shell::ActionRouter::shared().responders())
                if (responder != this)
                    chain << responder;
            return chain;
        });
        m_contextMenu = shell::buildThreadPaneContextMenu(m_list, *m_contextRouter);
    }
    return m_contextMenu;
}

bool ThreePaneManager::respondsTo(const QString &action) const
{
    static const QStringList actions = {
        QStringLiteral("deleteMessages:"),          QStringLiteral("deleteMessage:"),
        QStringLiteral("markMessagesAsReadUnread:"), QStringLiteral("markMessagesAsJunkNotJunk:"),
        QStringLiteral("runJunkFilter:"),            QStringLiteral("deferMessages:"),
        QStringLiteral("selectNextMessage:"),        QStringLiteral("selectPreviousMessage:"),
        // The toolbar's Next and Previous send them without the colon.
        QStringLiteral("selectNextMessage"),         QStringLiteral("selectPreviousMessage"),
        QStringLiteral("toggleWindowLayout:"),       QStringLiteral("setNewLayoutStyle:"),
        QStringLiteral("showHideFolderPane:"),       QStringLiteral("performSearch:")};
    // The folder pane's and the message pane's own items (mailbox commands; find, text size, view
    // source, banners) go on to them.
    return actions.contains(action) || m_folderPane->respondsTo(action) || (m_messagePane && m_messagePane->respondsTo(action));
}

bool ThreePaneManager::validateMenuItem(QAction *item)
{
    const QString action = shell::ActionRouter::actionOf(item);
    if (m_folderPane->respondsTo(action))
        return m_folderPane->validateMenuItem(item);
    if (m_messagePane && m_messagePane->respondsTo(action))
        return m_messagePane->validateMenuItem(item);
    const ThreadPaneManager::SelectionSummary &summary = m_threadPane->selectionSummary();
    const bool selection = summary.count > 0;
    if (action == QLatin1String("deleteMessages:") || action == QLatin1String("deleteMessage:"))
        return selection;
    if (action == QLatin1String("markMessagesAsJunkNotJunk:"))
        return selection && junkFilterEnabled().value_or(true);
    if (action == QLatin1String("runJunkFilter:"))
        return selection && junkFilterEnabled().value_or(false);
    if (action == QLatin1String("deferMessages:"))
        return selection && deferTagAllowed(shell::ActionRouter::tagOf(item));
    if (action == QLatin1String("markMessagesAsReadUnread:")) {
        item->setText(summary.anyUnread ? L("markAsReadStr", "Mark As Read") : L("markAsUnreadStr", "Mark As Unread"));
        return selection;
    }
    if (action == QLatin1String("setNewLayoutStyle:"))
        item->setText(m_list->layoutStyle() == StandardStyle ? L("showMessagePreview", "Show Message Preview")
                                                             : L("hideMessagePreview", "Hide Message Preview"));
    if (action == QLatin1String("showHideFolderPane:"))
        item->setText(folderPaneVisible() ? L("hideMailboxes", "Hide Mailboxes") : L("showMailboxes", "Show Mailboxes"));
    if (action == QLatin1String("toggleWindowLayout:")) {
        item->setCheckable(true);
        item->setChecked(UserDefaults::standard().integer(kPreferredWindowLayout) == 1);
    }
    return true;
}

void ThreePaneManager::perform(const QString &action, QAction *sender)
{
    if (m_folderPane->respondsTo(action)) {
        m_folderPane->perform(action, sender);
        return;
    }
    if (m_messagePane && m_messagePane->respondsTo(action)) {
        m_messagePane->perform(action, sender);
        return;
    }
    const QList<qint64> uids = m_threadPane->selectedUids();
    if (action == QLatin1String("deleteMessages:") || action == QLatin1String("deleteMessage:")) {
        // Tag 766827 asks for the permanent deletion after a confirmation.
        const bool immediately = sender && shell::ActionRouter::tagOf(sender) == 766827;
        m_threadPane->deleteMessages(immediately);
    } else if (action == QLatin1String("markMessagesAsReadUnread:")) {
        if (markReadUnread && !uids.isEmpty())
            markReadUnread(uids);
    } else if (action == QLatin1String("markMessagesAsJunkNotJunk:")) {
        if (markJunkNotJunk && !uids.isEmpty())
            markJunkNotJunk(uids);
    } else if (action == QLatin1String("runJunkFilter:")) {
        if (runJunkFilter && !uids.isEmpty())
            runJunkFilter(uids);
    } else if (action == QLatin1String("deferMessages:")) {
        const int tag = sender ? shell::ActionRouter::tagOf(sender) : 0;
        if (deferMessages && !uids.isEmpty() && deferTagAllowed(tag))
            deferMessages(uids, tag);
    } else if (action == QLatin1String("selectNextMessage:") || action == QLatin1String("selectNextMessage")) {
        m_threadPane->selectNextMessage();
    } else if (action == QLatin1String("selectPreviousMessage:") || action == QLatin1String("selectPreviousMessage")) {
        m_threadPane->selectPreviousMessage();
    } else if (action == QLatin1String("toggleWindowLayout:")) {
        toggleWindowLayout();
    } else if (action == QLatin1String("setNewLayoutStyle:")) {
        m_list->setNewLayoutStyle();
    } else if (action == QLatin1String("showHideFolderPane:")) {
        showHideFolderPane();
    }
}

} // namespace tbv::views
