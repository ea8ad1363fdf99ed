#include "shell/AppDelegate.h"

#include "core/Log.h"
#include "core/TBVPrefs.h"
#include "platform/KeyEquivalent.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/ColumnsMenu.h"
#include "shell/DesktopNotifier.h"
#include "shell/DocumentController.h"
#include "shell/FileNames.h"
#include "shell/LogWindowManager.h"
#include "shell/MainMenu.h"
#include "shell/MessagePrinter.h"
#include "shell/ViewerWindowManager.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

namespace tbv::shell {

// The borderless panel shown while the application loads; it fades out.
class SplashScreen : public QWidget {
public:
    SplashScreen()
        : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setObjectName(QStringLiteral("SplashPanel"));
        auto *layout = new QVBoxLayout(this);
        auto *title = new QLabel(QStringLiteral("Tamblevor Mail"), this);
        QFont font = title->font();
        font.setPointSizeF(font.pointSizeF() * 2.4);
        font.setBold(true);
        title->setFont(font);
        title->setAlignment(Qt::AlignCenter);
        title->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,255,255,235); border-radius: 14px; "
                                            "padding: 28px 40px; color: #556688; }"));
        layout->addWidget(title);
        adjustSize();
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
};

namespace {

constexpr int kSplashStartTimer = 1;
constexpr int kSplashFadeTimer = 2;

const QStringList kOwnActions = {
    "newMessage:", "replyToMessage:", "replyAllToMessage:", "forwardMessage:", "messageAs:", "messageAsDraft:",
    "editAsNewMessage:", "deleteMessage:", "useSmallMailboxIcons:", "useGraphsForMessageSizes:",
    "launchHelpPage:", "launchBetaPage:", "performClose:", "closeTab:", "newViewerWindow:", "newLogWindow:",
    "updateSoftware:", "terminate:", "saveAction:", "printMessageView:", "tags:", "emptyTrash:",
    "getNewMessagesForAccount:", "moveSelectedMessages:", "replyWithTemplate:", "replyAllWithTemplate:",
};

bool isWebURL(const QString &text)
{
    const QUrl url(text);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

} // namespace

AppDelegate::AppDelegate(UserDefaults &defaults, Options options) : m_defaults(defaults), m_options(options)
{
    WindowControllerRegistry::registerClass(QLatin1String(ViewerWindowManager::kClassName),
                                            [this](const QString &nib) -> WindowController * {
                                                return new ViewerWindowManager(nib, m_defaults);
                                            });
    WindowControllerRegistry::registerClass(QLatin1String(LogWindowManager::kClassName),
                                            [](const QString &nib) -> WindowController * {
                                                return new LogWindowManager(nib);
                                            });
    ActionRouter::shared().setChain([this] {
        QList<Responder *> chain;
        if (WindowController *front = mainWindowController())
            chain << front;
        chain << this;
        return chain;
    });
    setMenuFiller([this](QMenu *menu, int tag) { menuNeedsUpdate(menu, tag); });

    m_autosaveTimer.setInterval(m_options.autosaveIntervalMs);
    connect(&m_autosaveTimer, &QTimer::timeout, this, &AppDelegate::autoSave);
    m_timers = m_options.timers ? m_options.timers : std::make_shared<EventLoopTimers>();

    if (qApp) {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusWindowChanged, this, [this](QWindow *) {
            noteActivated(QApplication::activeWindow());
        });
    }
}

AppDelegate::~AppDelegate()
{
    applicationWillTerminate();
    if (qApp)
        qApp->removeEventFilter(this);
    ActionRouter::shared().setChain({});
    setMenuFiller({});
}

void AppDelegate::start()
{
    if (m_options.showSplash) {
        m_splash = new SplashScreen;
        m_splash->setWindowOpacity(1.0);
        m_splash->show();
        m_timers->schedule(kSplashStartTimer, 1.0, false, [this] { splashScreenTimer(); });
    }
    restoreWindows();
    m_autosaveTimer.start();
    if (!m_options.showSplash)
        finishLoading();
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_finishedLaunching = true;
}

void AppDelegate::applicationShouldOpenUntitledFile()
{
    if (!m_finishedLaunching)
        return;
    if (WindowController *front = mainWindowController()) {
        for (const auto &c : m_controllers) {
            if (c && c->className() == QLatin1String(ViewerWindowManager::kClassName)) {
                QWidget *w = c->window();
                w->showNormal();
                w->raise();
                w->activateWindow();
                return;
            }
        }
        Q_UNUSED(front);
    }
    newViewerWindow();
}

void AppDelegate::handleArguments(const QStringList &arguments)
{
    bool acted = false;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) {
            DocumentController::shared().openDocumentWithContentsOfURL(argument, DocumentController::Origin::Outside);
            acted = true;
        } else if (argument.contains(QLatin1String("://")) || argument.section(u':', 0, 0).startsWith(QLatin1String("x-tbv"), Qt::CaseInsensitive)) {
            // Our own URLs are built inside the process; from outside they are an illegal scheme.
            DocumentController::shared().openDocumentWithContentsOfURL(argument, DocumentController::Origin::Outside);
            acted = true;
        } else if (!argument.startsWith(u'-')) {
            TBVLog("Declined to open %s", qPrintable(argument.left(200)));
            acted = true;
        }
    }
    if (!acted)
        applicationShouldOpenUntitledFile();
}

bool AppDelegate::splashScreenTimer()
{
    if (m_finishLoadingCount > 0)
        return true;
    m_timers->cancel(kSplashStartTimer);
    if (m_opacity == 1.0f && !m_fadeScheduled) {
        m_fadeScheduled = true;
        m_timers->schedule(kSplashFadeTimer, 0.0125, true, [this] { splashScreenTimer(); });
    }
    m_opacity = float(double(m_opacity) - 0.025);
    if (m_opacity > 0) {
        if (m_splash)
            m_splash->setWindowOpacity(m_opacity);
        return false;
    }
    if (m_splash) {
        m_splash->close();
        m_splash->deleteLater();
        m_splash = nullptr;
    }
    m_timers->cancel(kSplashFadeTimer);
    finishLoading();
    return true;
}

void AppDelegate::finishLoading()
{
    ++m_finishLoadingCount;
    // The sessions and the mail manager already run (the composition root starts them). Updates come
    // from the distribution, so no update check is scheduled.
    TBVLog("Finished loading");
}

void AppDelegate::restoreWindows()
{
    const QVariantMap open = m_defaults.dictionary(QStringLiteral("openWindows"));
    if (open.isEmpty()) {
        newViewerWindow();
        return;
    }
    for (auto it = open.begin(); it != open.end(); ++it) {
        const QVariantMap archive = it.value().toMap();
        QString className = archive.value(QStringLiteral("class")).toString();
        QString nib = archive.value(QStringLiteral("windowNibName")).toString();
        if (className.isEmpty() || nib.isEmpty()) {
            className = QLatin1String(ViewerWindowManager::kClassName);
            nib = QLatin1String(ViewerWindowManager::kNibName);
        }
        WindowController *controller = WindowControllerRegistry::make(className, nib);
        if (!controller) {
            TBVLog("Skipped restoring a window of the unknown class %s", qPrintable(className));
            continue;
        }
        controller->initializeWithDictionary(archive);
        addWindowController(controller);
    }
    if (m_controllers.isEmpty())
        newViewerWindow();
}

void AppDelegate::saveOpenWindows()
{
    QVariantMap open;
    int counter = 0;
    for (WindowController *controller : windowControllers()) {
        const QVariantMap archive = controller->dictionaryForArchiving();
        if (!archive.isEmpty())
            open[QStringLiteral("window%1").arg(counter++)] = archive;
    }
    m_defaults.setObject(QStringLiteral("openWindows"), open);
}

void AppDelegate::autoSave()
{
    saveOpenWindows();
    if (m_autosaveHook)
        m_autosaveHook(m_defaults);
    for (WindowController *c : windowControllers()) {
        if (auto *viewer = qobject_cast<ViewerWindowManager *>(c)) {
            ViewerWindowManager::saveActiveDefaults(m_defaults, viewer);
            break;
        }
    }
    m_defaults.synchronize();
}

ViewerWindowManager *AppDelegate::newViewerWindow()
{
    const ViewerWindowManager *front = nullptr;
    for (WindowController *c : windowControllers()) {
        if ((front = qobject_cast<ViewerWindowManager *>(c)))
            break;
    }
    ViewerWindowManager *viewer = ViewerWindowManager::openNewViewerWindow(m_defaults, front);
    addWindowController(viewer);
    return viewer;
}

WindowController *AppDelegate::newLogWindow()
{
    auto *log = new LogWindowManager(QLatin1String(LogWindowManager::kNibName));
    log->showWindow();
    addWindowController(log);
    return log;
}

void AppDelegate::addWindowController(WindowController *controller)
{
    if (!controller || m_controllers.contains(controller))
        return;
    m_controllers.prepend(controller);
    connect(controller, &WindowController::windowWillClose, this, [this](WindowController *c) {
        removeWindowController(c);
        c->deleteLater();
    });
    emit windowControllersChanged();
    ActionRouter::shared().setNeedsValidation();
}

void AppDelegate::removeWindowController(WindowController *controller)
{
    if (!controller)
        return;
    m_controllers.removeAll(controller);
    emit windowControllersChanged();
    ActionRouter::shared().setNeedsValidation();
}

QList<WindowController *> AppDelegate::windowControllers() const
{
    QList<WindowController *> list;
    for (const auto &c : m_controllers)
        if (c)
            list << c;
    return list;
}

WindowController *AppDelegate::mainWindowController() const
{
    if (WindowController *active = controllerOfWindow(QApplication::activeWindow()))
        return active;
    const auto list = windowControllers();
    return list.isEmpty() ? nullptr : list.first();
}

void AppDelegate::noteActivated(QWidget *window)
{
    WindowController *controller = controllerOfWindow(window);
    if (!controller || !m_controllers.contains(controller))
        return;
    m_controllers.removeAll(controller);
    m_controllers.prepend(controller);
    ActionRouter::shared().setNeedsValidation();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    m_autosaveTimer.stop();
    m_timers->cancel(kSplashStartTimer);
    m_timers->cancel(kSplashFadeTimer);
    if (m_splash) {
        delete m_splash;
        m_splash = nullptr;
    }
    saveOpenWindows();
    if (m_autosaveHook)
        m_autosaveHook(m_defaults);
    m_defaults.synchronize();
    const auto controllers = windowControllers();
    m_controllers.clear();
    for (WindowController *c : controllers) {
        c->disconnect(this);
        delete c;
    }
    DocumentController::shared().closeAllDocuments();
}

void AppDelegate::setNotifier(DesktopNotifier *notifier)
{
    m_notifier = notifier;
    if (notifier)
        connect(notifier, &DesktopNotifier::clicked, this, &AppDelegate::notificationClicked);
}

void AppDelegate::postNewMessageNotification(const QVariantMap &params)
{
    if (m_notifier)
        m_notifier->postNewMessageNotification(params);
}

void AppDelegate::notificationClicked(const QVariant &context)
{
    applicationShouldOpenUntitledFile();
    if (WindowController *front = mainWindowController()) {
        front->window()->raise();
        front->window()->activateWindow();
    }
    QVariant value;
    if (context.typeId() == QMetaType::QVariantMap)
        value = context.toMap().value(QStringLiteral("messageID"));
    else if (context.canConvert<qlonglong>() && context.typeId() != QMetaType::QString)
        value = context;
    else
        return;
    if (value.isValid() && !value.isNull() && m_selectUnifiedInbox)
        m_selectUnifiedInbox();
}

void AppDelegate::setRenderer(std::shared_ptr<MessageRenderer> renderer)
{
    m_printer = renderer ? std::make_unique<MessagePrinter>(std::move(renderer)) : nullptr;
}

Selection AppDelegate::selection() const
{
    return m_selection ? m_selection() : Selection{};
}

SelectionSummary AppDelegate::selectionSummary() const
{
    if (m_selectionSummary)
        return m_selectionSummary();
    const Selection sel = selection();
    return {int(sel.messages.size()), sel.folderCount, sel.folderIsUnified};
}

int AppDelegate::openComposeWindow(int type, const QList<SelectedMessage> &messages, quint64 replyAsUid,
                                   int templateID)
{
    const Selection sel = selection();
    const int account = sel.folderIsUnified ? 0 : (messages.isEmpty() ? 0 : messages.first().accountID);
    if (type == ComposeTypeNew) {
        DocumentController::shared().openDocumentWithContentsOfURL(
            composeURL(type, account, 0, 0, 0, 0, QString()));
        return 1;
    }
    if (messages.size() > 9) {
        AlertRequest alert;
        alert.informativeText = L("openManyComposeWindowsAlert",
                                  "%d messages are selected. Do you really want to forward or reply to all these "
                                  "messages at once?\nThis will open %d windows.")
                                    .replace(QLatin1String("%d"), QString::number(messages.size()));
        alert.alternateButton = L("cancelButtonText", "Cancel");
        if (Alerts::run(alert) != AlertDefaultReturn)
            return 0;
    }
    for (const SelectedMessage &m : messages) {
        const QString url = composeURL(type, m.accountID, m.uid, m.remoteUid, replyAsUid, templateID, QString());
        TBVLog("openComposeWindow with %s", qPrintable(url));
        DocumentController::shared().openDocumentWithContentsOfURL(url);
    }
    return int(messages.size());
}

void AppDelegate::menuNeedsUpdate(QMenu *menu, int tag)
{
    auto disabledItem = [menu](const QString &title) { menu->addAction(title)->setEnabled(false); };
    switch (tag) {
    case kTagsMenuTag:
        updateTagsMenu(menu, 0, 0);
        break;
    case kColumnsMenuTag:
        copyColumnsMenu(menu);
        break;
    case kCopyMenuTag:
    case kMoveMenuTag:
        updateAccountsMenu(menu, tag == kCopyMenuTag ? kCopyTargetTag : kMoveTargetTag);
        break;
    case kEmptyTrashMenuTag: {
        menu->clear();
        const QList<AccountEntry> accounts = m_accounts ? m_accounts() : QList<AccountEntry>();
        if (accounts.isEmpty()) {
            disabledItem(QStringLiteral("(No accounts available)"));
            break;
        }
        QVariantList all;
        for (const AccountEntry &a : accounts)
            all << a.id;
        QAction *everything = ActionRouter::shared().makeAction(menu, QStringLiteral("emptyTrash:"),
                                                                QStringLiteral("All Accounts"));
        everything->setShortcut(keyEquivalent(QStringLiteral("K"), kCommandKey));
        everything->setData(all);
        menu->addAction(everything);
        menu->addSeparator();
        for (const AccountEntry &a : accounts) {
            QAction *item = ActionRouter::shared().makeAction(menu, QStringLiteral("emptyTrash:"), a.name);
            item->setData(a.id);
            menu->addAction(item);
        }
        break;
    }
    case kGetNewMailMenuTag: {
        menu->clear();
        QAction *all = ActionRouter::shared().makeAction(
            menu, QStringLiteral("getNewMessagesForAccount:"), L("localizedAllAccountsString", "All Accounts"));
        all->setShortcut(keyEquivalent(QStringLiteral("0"), kCommandKey));
        menu->addAction(all);
        menu->addSeparator();
        const QList<AccountEntry> accounts = m_accounts ? m_accounts() : QList<AccountEntry>();
        for (const AccountEntry &a : accounts) {
            if (a.local)
                continue;
            QAction *item =
                ActionRouter::shared().makeAction(menu, QStringLiteral("getNewMessagesForAccount:"), a.name);
            item->setData(a.id);
            menu->addAction(item);
        }
        break;
    }
    case kReplyWithTemplateMenuTag:
    case kReplyAllWithTemplateMenuTag:
    {
        menu->clear();
        if (selectionSummary().messageCount == 0)
            break;
        const QList<TemplateEntry> templates = m_templates ? m_templates() : QList<TemplateEntry>();
        if (templates.isEmpty()) {
            disabledItem(L("localizedNoTemplatesString", "(No templates available)"));
            break;
        }
        const QString action = tag == kReplyWithTemplateMenuTag ? QStringLiteral("replyWithTemplate:")
                                                                : QStringLiteral("replyAllWithTemplate:");
        for (const TemplateEntry &t : templates)
            menu->addAction(ActionRouter::shared().makeAction(menu, action, t.name, t.id));
        break;
    }
    case kMessagesMenuTag:
        for (QAction *item : menu->actions()) {
            if (ActionRouter::tagOf(item) == kDeleteMessageItemTag)
                item->setText(selectionSummary().messageCount <= 1 ? L("localizedDeleteMessageString", "Delete Message")
                                                                : L("localizedDeleteMessagesString", "Delete Messages"));
        }
        break;
    default:
        break;
    }
}

void AppDelegate::updateAccountsMenu(QMenu *menu, int tag)
{
    menu->clear();
    const QList<MailboxMenuEntry> accounts = m_mailboxes ? m_mailboxes() : QList<MailboxMenuEntry>();
    // Every level lists its children; only real mailboxes carry the target tag and their URL.
    std::function<void(QAction *, const MailboxMenuEntry &)> addChildren = [&](QAction *item,
                                                                             const MailboxMenuEntry &node) {
        if (node.children.isEmpty())
            return;
        auto *sub = new QMenu(node.name, menu);
        for (const MailboxMenuEntry &child : node.children) {
            QAction *childItem = ActionRouter::shared().makeAction(sub, QStringLiteral("moveSelectedMessages:"),
                                                                   child.name, child.url.isEmpty() ? 0 : tag);
            if (!child.url.isEmpty())
                childItem->setData(child.url);
            sub->addAction(childItem);
            addChildren(childItem, child);
        }
        item->setMenu(sub);
    };
    for (const MailboxMenuEntry &account : accounts) {
        QAction *item = ActionRouter::shared().makeAction(menu, QStringLiteral("moveSelectedMessages:"), account.name);
        menu->addAction(item);
        addChildren(item, account);
    }
}

QList<TemplateEntry> AppDelegate::readTemplates(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const std::optional<QVariant> list = plist::parse(file.readAll());
    QList<TemplateEntry> templates;
    if (!list || list->typeId() != QMetaType::QVariantList) {
        TBVLog("snippets readFromDisk error: %s", qPrintable(path));
        return templates;
    }
    for (const QVariant &v : list->toList()) {
        const QVariantMap t = v.toMap();
        if (t.contains(QStringLiteral("id")))
            templates << TemplateEntry{t.value(QStringLiteral("id")).toInt(), t.value(QStringLiteral("name")).toString()};
    }
    return templates;
}

void AppDelegate::updateTagsMenu(QMenu *menu, qint64 category, unsigned level)
{
    QList<qint64> uids;
    for (const SelectedMessage &m : selection().messages)
        uids << m.uid;
    const QHash<qint64, int> counts = m_tagAssignments.counts && !uids.isEmpty() ? m_tagAssignments.counts(uids)
                                                                                 : QHash<qint64, int>();
    fillTagsMenu(menu, category, level, counts, int(uids.size()));
}

void AppDelegate::fillTagsMenu(QMenu *menu, qint64 category, unsigned level, const QHash<qint64, int> &counts,
                               int selected)
{
    if (level > 20)
        return;
    menu->clear();
    const QList<TagEntry> entries = m_tags ? m_tags(category) : QList<TagEntry>();
    if (entries.isEmpty()) {
        menu->addAction(QString())->setEnabled(false);
        return;
    }
    const qreal ratio = menu->devicePixelRatioF();
    for (const TagEntry &entry : entries) {
        if (!entry.isCategory && entry.category != category)
            continue;
        QAction *item = ActionRouter::shared().makeAction(menu, QStringLiteral("tags:"), entry.name, int(entry.id));
        const int carrying = counts.value(entry.id);
        const TagState state = carrying == 0 ? TagState::Off : carrying >= selected ? TagState::On : TagState::Mixed;
        item->setCheckable(true);
        item->setChecked(state == TagState::On);
        item->setProperty(kTagStateProperty, int(state));
        item->setIcon(tagIcon(entry.color, state, ratio));
        menu->addAction(item);
        if (entry.isCategory) {
            auto *sub = new QMenu(entry.name, menu);
            fillTagsMenu(sub, entry.id, level + 1, counts, selected);
            item->setMenu(sub);
        }
    }
}

QIcon AppDelegate::tagIcon(const QColor &color, TagState state, qreal ratio)
{
    constexpr int kSide = 16;
    QPixmap pixmap(QSize(kSide, kSide) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF swatch(1.5, 1.5, kSide - 3, kSide - 3);
    const QColor fill = color.isValid() ? color : QColor(Qt::transparent);
    painter.setPen(QPen(color.isValid() ? color.darker(140) : QColor(128, 128, 128), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(swatch, 3, 3);
    // The mark in black or white, whichever stands out on the colour.
    const bool dark = fill.alpha() > 128 && fill.lightnessF() < 0.55;
    painter.setPen(QPen(dark ? Qt::white : Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (state == TagState::On)
        painter.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5)}));
    else if (state == TagState::Mixed)
        painter.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
    painter.end();
    return QIcon(pixmap);
}

bool AppDelegate::respondsTo(const QString &action) const
{
    return kOwnActions.contains(action);
}

bool AppDelegate::validateMenuItem(QAction *item)
{
    const QString action = ActionRouter::actionOf(item);
    const int count = selectionSummary().messageCount;
    const unsigned modifiers = ActionRouter::shared().currentModifiers();

    if (action == QLatin1String("performClose:") || action == QLatin1String("closeTab:")) {
        WindowController *main = mainWindowController();
        const bool close = action == QLatin1String("performClose:");
        if (!main)
            return false;
        const bool tabs = main->tabCount() > 1;
        // With several tabs Command closes the tab and Command-Shift the window; else the reverse.
        const unsigned mods = (close == tabs) ? (kCommandKey | kShiftKey) : kCommandKey;
        item->setShortcut(keyEquivalent(QStringLiteral("W"), mods));
        return close || tabs;
    }
    if (action == QLatin1String("useSmallMailboxIcons:") || action == QLatin1String("useGraphsForMessageSizes:")) {
        item->setCheckable(true);
        item->setChecked(m_defaults.boolValue(action.chopped(1)));
        return true;
    }
    if (action == QLatin1String("saveAction:")) {
        if (!m_printer || count == 0)
            return false;
        if (count == 1) {
            item->setText(L("saveAs", "Save As..."));
            item->setShortcut(keyEquivalent(QStringLiteral("S"), kCommandKey | kShiftKey));
        } else if (modifiers & kOptionKey) {
            item->setText(L("saveMerged", "Save Merged..."));
            item->setShortcut(keyEquivalent(QStringLiteral("S"), kCommandKey | kShiftKey | kOptionKey));
        } else {
            item->setText(L("saveAll", "Save All..."));
            item->setShortcut(keyEquivalent(QStringLiteral("S"), kCommandKey | kShiftKey));
        }
        return true;
    }
    if (action == QLatin1String("printMessageView:"))
        return m_printer && count > 0;
    if (action == QLatin1String("forwardMessage:") || action == QLatin1String("editAsNewMessage:"))
        return count == 1;
    if (action == QLatin1String("tags:"))
        return item->menu() || (count > 0 && m_tagAssignments.set); // a category always opens
    if (action == QLatin1String("replyToMessage:") || action == QLatin1String("replyAllToMessage:") ||
        action == QLatin1String("messageAs:") || action == QLatin1String("messageAsDraft:") ||
        action == QLatin1String("deleteMessage:"))
        return count > 0;
    if (action == QLatin1String("launchHelpPage:"))
        return isWebURL(m_defaults.string(QStringLiteral("helpURL")));
    if (action == QLatin1String("launchBetaPage:"))
        return isWebURL(m_defaults.string(QStringLiteral("betaURL")));
    if (action == QLatin1String("updateSoftware:"))
        return false; // updates come from the distribution
    if (action == QLatin1String("replyWithTemplate:") || action == QLatin1String("replyAllWithTemplate:"))
        return count == 1;
    if (action == QLatin1String("moveSelectedMessages:"))
        return count > 0;
    return true;
}

void AppDelegate::perform(const QString &action, QAction *sender)
{
    const Selection sel = selection();
    if (action == QLatin1String("newMessage:")) {
        openComposeWindow(ComposeTypeNew, sel.messages);
    } else if (action == QLatin1String("replyToMessage:")) {
        openComposeWindow(ComposeTypeReply, sel.messages);
    } else if (action == QLatin1String("replyAllToMessage:")) {
        openComposeWindow(ComposeTypeReplyAll, sel.messages);
    } else if (action == QLatin1String("forwardMessage:")) {
        openComposeWindow(ComposeTypeForward, sel.messages);
    } else if (action == QLatin1String("messageAs:") || action == QLatin1String("editAsNewMessage:")) {
        openComposeWindow(ComposeTypeMessageAs, sel.messages);
    } else if (action == QLatin1String("messageAsDraft:")) {
        openComposeWindow(ComposeTypeMessageAsDraft, sel.messages);
    } else if (action == QLatin1String("deleteMessage:")) {
        const DeletePlan plan = planDeletion(sel.messages, ActionRouter::shared().currentModifiers() & kOptionKey);
        for (const DeleteGroup &group : plan.groups) {
            QVariantMap request = group.parameters();
            request.insert(QStringLiteral("accountURL"), group.accountURL);
            NotificationCenter::defaultCenter().post(QStringLiteral("TBVDeleteMessagesRequest"), nullptr, request);
        }
        if (!plan.stuck.isEmpty()) {
            AlertRequest alert;
            alert.messageText = L("noTrashAlertTitle", "Some messages were not deleted");
            alert.informativeText = L("noTrashAlertText", "%1 messages have no Trash mailbox to go to and stay where they are.")
                                        .arg(plan.stuck.size());
            Alerts::show(alert);
        }
    } else if (action == QLatin1String("useSmallMailboxIcons:") || action == QLatin1String("useGraphsForMessageSizes:")) {
        const QString key = action.chopped(1);
        m_defaults.setObject(key, !m_defaults.boolValue(key));
        NotificationCenter::defaultCenter().post(key == QLatin1String("useSmallMailboxIcons")
                                                     ? QStringLiteral("tbvPrefsChangedUseSmallMailboxIcons")
                                                     : QStringLiteral("tbvPrefsChangedUseGraphsForMessageSizes"),
                                                 this);
    } else if (action == QLatin1String("launchHelpPage:") || action == QLatin1String("launchBetaPage:")) {
        const QString url = m_defaults.string(action == QLatin1String("launchHelpPage:") ? QStringLiteral("helpURL")
                                                                                         : QStringLiteral("betaURL"));
        if (isWebURL(url))
            QDesktopServices::openUrl(QUrl(url));
    } else if (action == QLatin1String("performClose:")) {
        if (WindowController *main = mainWindowController())
            main->close();
    } else if (action == QLatin1String("closeTab:")) {
        if (WindowController *main = mainWindowController())
            main->closeTab();
    } else if (action == QLatin1String("newViewerWindow:")) {
        newViewerWindow();
    } else if (action == QLatin1String("newLogWindow:")) {
        newLogWindow();
    } else if (action == QLatin1String("printMessageView:") && m_printer) {
        m_printer->printMessages(sel.messages, [](bool ok, const QString &error) {
            if (!ok)
                TBVLog("printMessageView failed: %s", qPrintable(error));
        });
    } else if (action == QLatin1String("saveAction:") && m_printer && !sel.messages.isEmpty()) {
        auto report = [](bool ok, const QString &error) {
            if (!ok)
                Alerts::show({L("saveFailedTitle", "The messages could not be saved"), error, QString(), QString()});
        };
        const bool merge = sel.messages.size() == 1 || (ActionRouter::shared().currentModifiers() & kOptionKey);
        if (merge) {
            TBVLog("saveAction - merge files");
            const QString path = QFileDialog::getSaveFileName(
                nullptr, sel.messages.size() > 1 ? L("saveMergedMessagesAs", "Save Merged Messages") : QString(),
                fileNameFromSubject(sel.messages.first().subject, QStringLiteral("rtf")), QStringLiteral("RTF (*.rtf)"));
            if (!path.isEmpty())
                m_printer->saveMergedMessages(sel.messages, path, report);
        } else {
            TBVLog("saveAction - multiple batch in folder");
            const QString folder = QFileDialog::getExistingDirectory(nullptr, L("saveMultipleMessages", "Save Multiple Messages"));
            if (!folder.isEmpty())
                m_printer->saveMessagesIntoFolder(sel.messages, folder, report);
        }
    } else if (action == QLatin1String("moveSelectedMessages:")) {
        const QString destination = sender ? sender->data().toString() : QString();
        if (destination.isEmpty())
            return; // an account or a path level
        QList<qint64> uids;
        for (const SelectedMessage &m : sel.messages)
            uids << m.uid;
        MailCommands::copyMove(ActionRouter::tagOf(sender) == kCopyTargetTag, destination, uids);
    } else if (action == QLatin1String("replyWithTemplate:") || action == QLatin1String("replyAllWithTemplate:")) {
        if (sel.messages.size() == 1 && sender)
            openComposeWindow(action == QLatin1String("replyWithTemplate:") ? ComposeTypeReplyWithTemplate
                                                                            : ComposeTypeReplyAllWithTemplate,
                              sel.messages, 0, ActionRouter::tagOf(sender));
    } else if (action == QLatin1String("emptyTrash:")) {
        AlertRequest alert;
        alert.messageText = L("emptyTrashAlertTitleText", "Empty Trash");
        alert.defaultButton = L("emptyTrashEmptyButtonText", "Empty");
        alert.alternateButton = L("emptyTrashCancelButtonText", "Cancel");
        alert.informativeText = L("emptyTrashAlertInfomativeTextFormatString",
                                  "Are you sure you want to delete the messages in the trash?  This cannot be undone!");
        if (Alerts::run(alert) != AlertDefaultReturn)
            return;
        QList<int> ids;
        const QVariant data = sender ? sender->data() : QVariant();
        if (data.typeId() == QMetaType::QVariantList) {
            for (const QVariant &v : data.toList())
                ids << v.toInt();
        } else if (data.isValid()) {
            ids << data.toInt();
        }
        MailCommands::emptyTrash(ids);
    } else if (action == QLatin1String("getNewMessagesForAccount:")) {
        const QVariant data = sender ? sender->data() : QVariant();
        MailCommands::getNewMail(data.isValid() ? std::optional<int>(data.toInt()) : std::nullopt);
    } else if (action == QLatin1String("tags:")) {
        // Every selected message gets the tag, unless all of them carry it already: then it comes off.
        QList<qint64> uids;
        for (const SelectedMessage &m : sel.messages)
            uids << m.uid;
        if (!sender || uids.isEmpty() || !m_tagAssignments.set)
            return;
        const qint64 tag = ActionRouter::tagOf(sender); // sign-extended, as the menu stored it
        const bool allCarry = m_tagAssignments.counts && m_tagAssignments.counts(uids).value(tag) >= uids.size();
        m_tagAssignments.set(tag, uids, !allCarry);
        ActionRouter::shared().setNeedsValidation();
    } else if (action == QLatin1String("terminate:")) {
        emit quitRequested();
    }
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Command-"=" beeps and does nothing else.
        if ((key->modifiers() & Qt::ControlModifier) && !(key->modifiers() & Qt::ShiftModifier) &&
            (key->key() == Qt::Key_Equal || key->text().startsWith(u'='))) {
            QApplication::beep();
            return true;
        }
        // Command-Option-Shift-P (the key that gives "∏") opens the address lists, from any window.
        constexpr Qt::KeyboardModifiers kAddressListsKeys = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
        if ((key->modifiers() & kAddressListsKeys) == kAddressListsKeys &&
            (key->key() == Qt::Key_P || key->text() == QStringLiteral("\u220F"))) {
            ActionRouter::shared().perform(QStringLiteral("editAddressLists:"));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tbv::shell
