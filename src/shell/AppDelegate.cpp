// The delegate's start-up (splash, restored windows), arguments, new-mail notices, the selection and
// termination. Its windows are in AppDelegateWindows.cpp, its menus in AppDelegateMenus.cpp.
#include "shell/AppDelegate.h"

#include "core/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecks.h"
#include "platform/UserDefaults.h"
#include "shell/DesktopNotifier.h"
#include "shell/DocumentController.h"
#include "shell/LogWindowManager.h"
#include "shell/MainMenu.h"
#include "shell/MessagePrinter.h"
#include "shell/RefusedMessagesAlert.h"
#include "shell/SettingsNotSavedAlert.h"
#include "shell/SoftwareUpdater.h"
#include "shell/SplashScreen.h"
#include "shell/ViewerWindowManager.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWindow>

namespace tbv::shell {

namespace {

constexpr int kSplashStartTimer = 1;
constexpr int kSplashFadeTimer = 2;
constexpr int kAutoUpdateTimer = 3;

} // namespace

AppDelegate::AppDelegate(UserDefaults &defaults, Options options) : m_defaults(defaults), m_options(options)
{
    assertMainThread("the delegate's timers and window list belong to the GUI thread");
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
        // A compose window's items go to its document, then to the delegate: never to a viewer
        // behind it.
        if (ComposeDocument *document = frontComposeDocument())
            chain << document;
        else if (WindowController *front = mainWindowController())
            chain << front;
        chain << this;
        return chain;
    });
    setMenuFiller([this](QMenu *menu, int tag) { menuNeedsUpdate(menu, tag); });
    setColorMenuDelegate(this);

    new RefusedMarksAlert(this);  // marks a server refused: one alert per burst
    new RefusedCopiesAlert(this); // copies and moves of the windows a server refused, alike
    new SettingsNotSavedAlert(this); // settings whose file could not be written
    m_autosaveTimer.setInterval(m_options.autosaveIntervalMs);
    connect(&m_autosaveTimer, &QTimer::timeout, this, &AppDelegate::autoSave);
    m_timers = m_options.timers ? m_options.timers : std::make_shared<EventLoopTimers>();
    m_updater = new SoftwareUpdater(this);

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
    setColorMenuDelegate(nullptr);
}

void AppDelegate::start()
{
    assertMainThread("start-up makes windows");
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

void AppDelegate::handleArguments(const QStringList &arguments)
{
    assertMainThread("arguments open windows; another launch's come through the GUI thread's socket");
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
    // The sessions and the mail manager already run (the composition root starts them). One update
    // check a run, once the start's work has settled.
    TBVLog("Finished loading");
    if (m_finishLoadingCount == 1 && !m_terminated)
        m_timers->schedule(kAutoUpdateTimer, kAutoUpdateDelay, false, [this] { m_updater->checkForUpdatesInBackground(); });
}

void AppDelegate::applicationWillTerminate()
{
    assertMainThread("it saves and closes the windows");
    if (m_terminated)
        return;
    m_terminated = true;
    m_autosaveTimer.stop();
    m_timers->cancel(kSplashStartTimer);
    m_timers->cancel(kSplashFadeTimer);
    m_timers->cancel(kAutoUpdateTimer);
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
    assertMainThread("the sessions' new-mail notices reach the notifier through the main thread");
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

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Close Window and Close Tab trade their keys with the tab count. The override comes before
        // the key is matched to an item, so bringing the items up to date here makes the first
        // press after tabs came or went (or after start) close what it should, not the window.
        if (key->key() == Qt::Key_W && (key->modifiers() & Qt::ControlModifier))
            ActionRouter::shared().validateAll();
    }
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Command-"=" beeps and does nothing else.
        if ((key->modifiers() & Qt::ControlModifier) && !(key->modifiers() & Qt::ShiftModifier) &&
            (key->key() == Qt::Key_Equal || key->text().startsWith(u'='))) {
            QApplication::beep();
            return true;
        }
        // Control-Q quits from a window without the main menu (a message viewer, the log window).
        if (key->modifiers() == Qt::ControlModifier && key->key() == Qt::Key_Q) {
            emit quitRequested();
            return true;
        }
        // Control-W closes a window without a menu of its own (the log window, editors, panels):
        // a window whose own shortcut takes the key never sees it here.
        if (key->modifiers() == Qt::ControlModifier && key->key() == Qt::Key_W) {
            QWidget *window = QApplication::activeWindow();
            if (window && !qobject_cast<QMenu *>(window)) {
                window->close();
                return true;
            }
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
