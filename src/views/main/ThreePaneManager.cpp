#include "views/main/ThreePaneManager.h"

#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/StartupTimes.h"
#include "platform/UserDefaults.h"
#include "models/ModelNotifications.h"
#include "views/list/MessageListModel.h"
#include "views/list/StatusArea.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/AccountWizardPlace.h"
#include "views/main/FolderPane.h"
#include "views/message/MessagePaneManager.h"
#include "views/message/MessageView.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace tbv::views {

namespace {
const QString kPreferredWindowLayout = QStringLiteral("PreferredWindowLayout");
const QString kLayoutChanged = QStringLiteral("tbvPrefsGeneralChangedPreferredWindowLayout");

ThreePaneManager::FolderResolver &resolver()
{
    static ThreePaneManager::FolderResolver r;
    return r;
}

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
            m_currentLayout = n.userInfo.value(QStringLiteral("layout"), 0).toInt();
            reconfigureThreePane();
        }
    });
    m_folderPaneDefaults = archive.value(QStringLiteral("folderPaneManager")).toMap();
    m_threadPaneDefaults = archive.value(QStringLiteral("threadPaneManager")).toMap();
    build();
    const QVariantMap dragger = archive.value(QStringLiteral("splitDraggerView")).toMap();
    if (archive.contains(QStringLiteral("splitViewOriginX")))
        m_folderPaneWidth = int(archive.value(QStringLiteral("splitViewOriginX")).toDouble());
    else if (dragger.contains(QStringLiteral("folderPaneWidth")))
        m_folderPaneWidth = dragger.value(QStringLiteral("folderPaneWidth")).toInt();
    m_folderPaneHidden = dragger.value(QStringLiteral("folderPaneHidden")).toBool();
    reconfigureThreePane();
    const QList<int> left = sizesFrom(archive.value(QStringLiteral("leftViewBoxFrame")).toString());
    if (!left.isEmpty())
        m_inner->setSizes(left);
    // Pane states last, once the panes exist.
    const double started = StartupTimes::elapsedMs();
    m_folderPane->restoreState(m_folderPaneDefaults);
    m_threadPane->restoreWithDefaults(m_threadPaneDefaults);
    m_messagePane->restoreWithDefaults(archive.value(QStringLiteral("messagePaneManager")).toMap());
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
    auto *rootLayout = new QVBoxLayout(m_root);
    rootLayout->setContentsMargins(1, 1, 1, 1);
    rootLayout->setSpacing(0);
    m_root->installEventFilter(new PaneFrame(m_root));
    m_outer = new QSplitter(Qt::Horizontal, m_root);
    m_outer->setObjectName(QStringLiteral("folderSplit"));
    m_outer->setChildrenCollapsible(false);
    m_inner = new QSplitter(Qt::Vertical);
    m_inner->setObjectName(QStringLiteral("messageSplit"));
    m_inner->setChildrenCollapsible(false);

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
    // The window's first paint does not wait for the web engine: the message view is made once the
    // view has been painted (or before, when a message is shown).
    m_messagePane = std::make_unique<MessagePaneManager>(nullptr, nullptr, MessagePaneManager::ViewCreation::OnFirstUse);
    m_root->installEventFilter(this);
    m_messageBox = m_messagePane->widget();
    connect(m_messagePane.get(), &MessagePaneManager::messageViewMade, this,
            [this](MessageView *view) { QWidget::setTabOrder(m_list, view->webView()); });
    StartupTimes::record(QStringLiteral("windows/message pane"), started);
    m_messageBox->setObjectName(QStringLiteral("messagePane"));
    rootLayout->addWidget(m_outer);

    connect(m_folderPane, &FolderPane::selectionChanged, this, &ThreePaneManager::folderPaneManagerHasNewSelectedItems);
    connect(m_threadPane.get(), &ThreadPaneManager::newSelectedItems, this, &ThreePaneManager::threadPaneManagerHasNewSelectedItems);
    connect(m_threadPane.get(), &ThreadPaneManager::listReloaded, this, [this] {
        // The folder's own count, whatever the search shows of it; a smart folder's comes only
        // from its rows.
        if (m_threadPane->cachedContainers().size() == 1) {
            m_objectCount = m_model->unfilteredCount();
            emit labelChanged();
        }
    });
    // Next and Previous from the keyboard.
    auto *next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketRight), m_root);
    connect(next, &QShortcut::activated, this, [this] { m_threadPane->selectNextMessage(); });
    auto *previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), m_root);
    connect(previous, &QShortcut::activated, this, [this] { m_threadPane->selectPreviousMessage(); });
}

bool ThreePaneManager::eventFilter(QObject *watched, QEvent *event)
{
    // The frame is out once this turn of the event loop ends.
    if (watched == m_root && event->type() == QEvent::Paint) {
        m_root->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            if (m_messagePane)
                m_messagePane->messageView();
        });
    }
    return QObject::eventFilter(watched, event);
}

void ThreePaneManager::setCurrentLayout(int layout)
{
    m_currentLayout = layout;
    reconfigureThreePane();
}

void ThreePaneManager::reconfigureThreePane()
{
    // Take the panes out, then put them back for the layout.
    m_folderBox->setParent(nullptr);
    m_listBox->setParent(nullptr);
    m_messageBox->setParent(nullptr);
    m_inner->setParent(nullptr);
    // A wider window widens the list, never the folder pane: without a stretch the splitter would
    // share every extra pixel out in proportion, and the stored width would grow at each start.
    const auto stretch = [](QWidget *w, int factor) {
        QSizePolicy policy = w->sizePolicy();
        policy.setHorizontalStretch(factor);
        w->setSizePolicy(policy);
    };
    stretch(m_folderBox, 0);
    stretch(m_listBox, m_currentLayout == 2 ? 1 : 0);
    stretch(m_inner, m_currentLayout == 2 ? 0 : 1);
    if (m_currentLayout == 2) {
        // Folders and list side by side above, the message below over the full width.
        m_outer->setOrientation(Qt::Vertical);
        m_inner->setOrientation(Qt::Horizontal);
        m_inner->addWidget(m_folderBox);
        m_inner->addWidget(m_listBox);
        m_outer->addWidget(m_inner);
        m_outer->addWidget(m_messageBox);
        m_inner->setSizes({m_folderPaneWidth, 600});
    } else {
        // Folders at the left over the full height; the list above (0) or beside (1) the message.
        m_outer->setOrientation(Qt::Horizontal);
        m_inner->setOrientation(m_currentLayout == 1 ? Qt::Horizontal : Qt::Vertical);
        m_inner->addWidget(m_listBox);
        m_inner->addWidget(m_messageBox);
        m_outer->addWidget(m_folderBox);
        m_outer->addWidget(m_inner);
        m_outer->setSizes({m_folderPaneWidth, 800});
    }
    m_folderBox->setHidden(m_folderPaneHidden);
    m_listBox->show();
    m_messageBox->show();
    m_inner->show();
    // Keyboard order: folders, list, message.
    QWidget::setTabOrder(m_folderBox, m_list);
    if (MessageView *view = m_messagePane->madeMessageView())
        QWidget::setTabOrder(m_list, view->webView());
    placeAccountWizard();
}

void ThreePaneManager::loadAccountWizard()
{
    if (m_wizard)
        return;
    m_wizard = new AccountWizardPlace;
    placeAccountWizard();
    // Adding an account finishes the wizard (the notice may come from another thread).
    m_wizardObserver = NotificationCenter::defaultCenter().addObserver(
        QLatin1String(kMailAccountsControllerDidAddMailAccount), nullptr, [this](const Notification &) {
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
    (m_currentLayout == 2 ? m_outer : m_inner)->addWidget(m_wizard);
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
}

void ThreePaneManager::toggleWindowLayout()
{
    const int layout = m_currentLayout == 1 ? 0 : 1;
    UserDefaults::standard().setObject(kPreferredWindowLayout, layout);
    UserDefaults::standard().synchronize();
    m_currentLayout = layout;
    reconfigureThreePane();
    NotificationCenter::defaultCenter().post(kLayoutChanged, this, {{QStringLiteral("layout"), layout}});
}

bool ThreePaneManager::folderPaneVisible() const
{
    return !m_folderPaneHidden;
}

void ThreePaneManager::showHideFolderPane()
{
    m_folderPaneHidden = !m_folderPaneHidden;
    m_folderBox->setHidden(m_folderPaneHidden);
}

QVariantMap ThreePaneManager::defaultsDictionary() const
{
    QVariantMap archive;
    archive.insert(kPreferredWindowLayout, m_currentLayout);
    archive.insert(QStringLiteral("leftViewBoxFrame"), sizesText(m_inner->sizes()));
    archive.insert(QStringLiteral("rightViewBoxFrame"), sizesText(m_outer->sizes()));
    const int folderWidth = m_folderPaneHidden || !m_folderBox->isVisible() ? m_folderPaneWidth : m_folderBox->width();
    archive.insert(QStringLiteral("splitDraggerView"),
                   QVariantMap{{QStringLiteral("folderPaneWidth"), std::max(folderWidth, 80)},
                               {QStringLiteral("folderPaneHidden"), m_folderPaneHidden}});
    archive.insert(QStringLiteral("folderPaneManager"), m_folderPane->state());
    archive.insert(QStringLiteral("threadPaneManager"), m_threadPane->defaultsDictionary());
    archive.insert(QStringLiteral("messagePaneManager"), m_messagePane->defaultsDictionary());
    archive.insert(QStringLiteral("toolboxManager"), QVariantMap());
    return archive;
}

void ThreePaneManager::performSearch(const QString &text, int scope)
{
    m_threadPane->setSearch(text, scope);
}

void ThreePaneManager::folderPaneManagerHasNewSelectedItems(const QStringList &urls)
{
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
    if (uids.size() != 1) {
        if (m_messagePane->displayedMessage())
            m_messagePane->blankMessagePane();
        return;
    }
    // A list reload that keeps the selection does not load the message again.
    if (const TBVMessagePtr shown = m_messagePane->displayedMessage(); shown && shown->uid() == uids.first())
        return;
    m_messagePane->displayMessageWithUID(uids.first()); // blank when the row is gone
}

bool ThreePaneManager::respondsTo(const QString &action) const
{
    static const QStringList actions = {
        QStringLiteral("deleteMessages:"),          QStringLiteral("deleteMessage:"),
        QStringLiteral("markMessagesAsReadUnread:"), QStringLiteral("markMessagesAsJunkNotJunk:"),
        QStringLiteral("selectNextMessage:"),        QStringLiteral("selectPreviousMessage:"),
        // The toolbar's Next and Previous send them without the colon.
        QStringLiteral("selectNextMessage"),         QStringLiteral("selectPreviousMessage"),
        QStringLiteral("toggleWindowLayout:"),       QStringLiteral("setNewLayoutStyle:"),
        QStringLiteral("showHideFolderPane:"),       QStringLiteral("performSearch:")};
    // The folder pane's and the message pane's own items (mailbox commands; find, text size, view
    // source, banners) go on to them.
    return actions.contains(action) || m_folderPane->respondsTo(action) || m_messagePane->respondsTo(action);
}

bool ThreePaneManager::validateMenuItem(QAction *item)
{
    const QString action = shell::ActionRouter::actionOf(item);
    if (m_folderPane->respondsTo(action))
        return m_folderPane->validateMenuItem(item);
    if (m_messagePane->respondsTo(action))
        return m_messagePane->validateMenuItem(item);
    const ThreadPaneManager::SelectionSummary &summary = m_threadPane->selectionSummary();
    const bool selection = summary.count > 0;
    if (action == QLatin1String("deleteMessages:") || action == QLatin1String("deleteMessage:")
        || action == QLatin1String("markMessagesAsJunkNotJunk:"))
        return selection;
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
    if (m_messagePane->respondsTo(action)) {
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
