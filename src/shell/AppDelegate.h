#pragma once
// The application delegate: start-up (splash, restored windows, autosave), the list of open window
// controllers, the menu actions the windows do not answer, new-mail notices, arguments from other
// launches, and the first half of termination (timers, saved windows, closed windows). The services
// below it are stopped by the composition root afterwards. Its windows are in AppDelegateWindows.cpp,
// its menus (their submenus and validation) in AppDelegateMenus.cpp, the actions it performs in
// AppDelegateActions.cpp. Main thread only.
#include "shell/ActionRouter.h"
#include "shell/ColorMenu.h"
#include "shell/DeleteRequests.h"
#include "shell/MailCommands.h"
#include "shell/TimerScheduler.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>

class QIcon;
class QMenu;
class QWidget;

namespace tbv {
class TBVMessage;
class UserDefaults;
} // namespace tbv

namespace tbv::shell {

class ComposeDocument;
class DesktopNotifier;
class MessagePrinter;
class MessageRenderer;
class SoftwareUpdater;
class DockIconManager;
class SplashScreen;
class ViewerWindowManager;
class WindowController;

// What the windows have selected (the three-pane view fills it; empty until then).
struct Selection {
    QList<SelectedMessage> messages{};
    int folderCount = 0;
    bool folderIsUnified = false;
    bool composeDocumentInFront = false;
    // The accounts of the selected folders, each once; a unified or smart folder among them stands
    // for every account.
    QList<int> folderAccountIDs{};
    bool folderSpansAccounts = false;
};

// What validating a menu item needs of the selection: its counts, without reading the messages.
// The windows that Quick Reply (one message) and Redirect (the selected messages) open.
struct MessageWindowOpeners {
    std::function<void(const SelectedMessage &message)> quickReply;
    std::function<void(const QList<SelectedMessage> &messages)> redirect;
};

struct SelectionSummary {
    int messageCount = 0;
    int folderCount = 0;
    bool folderIsUnified = false;
};

// A template of the reply-with-template menus.
struct TemplateEntry {
    int id = 0;
    QString name;
};

// One entry of the tags menu.
struct TagEntry {
    qint64 id = 0;
    QString name;
    bool isCategory = false;
    qint64 category = 0;
    QColor color{}; // invalid: the tag has none
};

// Tag ID -> how many of the messages carry it, handed over on the main thread.
using TagCountsAnswer = std::function<void(QHash<qint64, int> counts)>;

// Which of the selected messages carry a tag, and changing that for all of them. Both answer later
// (the store is not read on the main thread).
struct TagAssignments {
    std::function<void(const QList<qint64> &messageUids, TagCountsAnswer answer)> counts;
    // On every message, or off every one when all carry it already; answer gets the counts after.
    std::function<void(qint64 tagID, const QList<qint64> &messageUids, TagCountsAnswer answer)> toggle;
};

// A tags menu item's state for the selected messages (property kTagStateProperty of the item).
enum class TagState { Off = 0, On = 1, Mixed = 2 };
inline constexpr const char *kTagStateProperty = "tbvTagState";

// What the front window's message pane gives the menus (the window layer sets it).
struct MessagePaneAccess {
    // done(html) with the shown message's selection; empty when there is none or the find
    // highlighting is on.
    std::function<void(std::function<void(const QString &)> done)> selectionHTML;
    // While the front pane shows one message as source: true, and done(text) with the text shown.
    std::function<bool(std::function<void(const QString &)> done)> displayedSource;
};

class AppDelegate : public QObject, public Responder, public ColorMenuDelegate {
    Q_OBJECT
public:
    struct Options {
        bool showSplash = true;
        // 30 s in the application; tests shorten it.
        int autosaveIntervalMs = 30000;
        // Null: timers of the event loop.
        std::shared_ptr<TimerScheduler> timers{};
    };

    AppDelegate(UserDefaults &defaults, Options options);
    AppDelegate(UserDefaults &defaults) : AppDelegate(defaults, Options{}) {}
    ~AppDelegate() override;

    // The start-up sequence: splash, restored windows, autosave timer.
    void start();
    void applicationDidFinishLaunching();
    // A reopen request (a launch without arguments): a new viewer when none is open.
    void applicationShouldOpenUntitledFile();
    // Arguments of this or another launch: mailto: URLs open compose documents; files are declined.
    void handleArguments(const QStringList &arguments);
    // Timers stopped, windows saved and closed, compose documents closed. Safe to repeat.
    void applicationWillTerminate();
    bool terminated() const { return m_terminated; }

    void restoreWindows();
    void saveOpenWindows();
    ViewerWindowManager *newViewerWindow();
    WindowController *newLogWindow();
    void addWindowController(WindowController *controller);
    void removeWindowController(WindowController *controller);
    // Front to back, by the order in which the user last activated them.
    QList<WindowController *> windowControllers() const;
    WindowController *mainWindowController() const;
    // The compose document whose window the menu items act on now (the item's window, else the
    // active one); null when that is no compose window.
    ComposeDocument *frontComposeDocument() const;

    // Splash fade: one tick; true when it ended (finishLoading ran).
    bool splashScreenTimer();
    float splashOpacity() const { return m_opacity; }
    int finishLoadingCount() const { return m_finishLoadingCount; }
    // Made with the delegate; asked for one background check 300 s after loading (a quit before
    // then cancels it) and for the user's check from the Help menu.
    SoftwareUpdater *updater() const { return m_updater; }
    static constexpr double kAutoUpdateDelay = 300.0;

    // New-mail notices from the sessions (main thread).
    void postNewMessageNotification(const QVariantMap &params);
    void notificationClicked(const QVariant &clickContext);
    void setNotifier(DesktopNotifier *notifier);
    void setDockIconManager(DockIconManager *dock) { m_dock = dock; }
    // Who selects the unified Inbox of the active three-pane view (it lands with the folder pane).
    void setSelectUnifiedInbox(std::function<void()> fn) { m_selectUnifiedInbox = std::move(fn); }
    void setSelectionSource(std::function<Selection()> fn) { m_selection = std::move(fn); }
    // More state saved with the open windows (by the autosave and at quit): windows of other parts.
    void setAutosaveHook(std::function<void(UserDefaults &)> fn) { m_autosaveHook = std::move(fn); }
    void setTagSource(std::function<QList<TagEntry>(qint64 category)> fn) { m_tags = std::move(fn); }
    void setTagAssignments(TagAssignments assignments) { m_tagAssignments = std::move(assignments); }
    void setAccounts(std::function<QList<AccountEntry>()> fn) { m_accounts = std::move(fn); }
    // Accounts with their mailboxes, local folders first (the folder tree, once it is loaded).
    void setMailboxTree(std::function<QList<MailboxMenuEntry>()> fn) { m_mailboxes = std::move(fn); }
    // The templates, in menu order.
    void setTemplates(std::function<QList<TemplateEntry>()> fn) { m_templates = std::move(fn); }
    // What the Window menu's "Templates" opens (none: the item stays disabled).
    void setTemplateEditorOpener(std::function<void()> fn) { m_openTemplateEditor = std::move(fn); }
    // What Quick Reply and Redirect open (none: the items stay disabled).
    void setMessageWindowOpeners(MessageWindowOpeners openers) { m_messageWindows = std::move(openers); }
    // What the Window menu's "Rules" opens (none: the item stays disabled).
    void setRuleEditorOpener(std::function<void()> fn) { m_openRuleEditor = std::move(fn); }
    // What "Collect Addresses" and "Address Lists" open (none: the item stays disabled).
    void setAddressWindowOpeners(std::function<void()> collector, std::function<void()> lists)
    {
        m_openAddressCollector = std::move(collector);
        m_openAddressLists = std::move(lists);
    }
    Selection selection() const;
    // The model's objects of the selected messages (rows gone since are left out), handed to done
    // while context lives: at once when their rows are held, else once they are read off this thread.
    static void withMessagesOf(const QList<SelectedMessage> &selected, QObject *context,
                               std::function<void(QList<std::shared_ptr<TBVMessage>>)> done);
    // The summary source when set, else counted from the full selection.
    SelectionSummary selectionSummary() const;
    void setSelectionSummarySource(std::function<SelectionSummary()> fn) { m_selectionSummary = std::move(fn); }
    // The renderer printing and saving use (the web content's); without one they stay disabled.
    void setRenderer(std::shared_ptr<MessageRenderer> renderer);
    MessagePrinter *printer() const { return m_printer.get(); }

    // Opens compose documents for messages (one for ComposeTypeNew; asks first above 9 windows).
    int openComposeWindow(int composeType, const QList<SelectedMessage> &messages, quint64 replyAsUid = 0,
                          int templateID = 0, const QString &quotedHtml = QString());
    // One compose document for one message (or none), quoting the given text (null: nothing).
    void openComposeWindow(int composeType, const SelectedMessage *message, const QString &selectedText);
    void setMessagePaneAccess(MessagePaneAccess access) { m_paneAccess = std::move(access); }
    // The application's Print and Save As for a compose window: its document's print content,
    // rendered, printed with the panel or saved as RTF into a file the user names.
    void printOrSaveComposeDocument(ComposeDocument *document, bool save);

    // The colour menus of the Message menu colour the selected messages' rows.
    void colorMenuSelectionDidChange(ColorMenu *menu, const QColor &color) override;
    void colorWheelSelectionDidChange(ColorMenu *menu, const QColor &color) override;
    void resetColor(ColorMenu *menu) override;

    // Rebuilds a dynamic submenu by its parent item's tag.
    void menuNeedsUpdate(QMenu *menu, int parentTag);
    void updateAccountsMenu(QMenu *menu, int tag);
    void updateTagsMenu(QMenu *menu, qint64 category, unsigned level);
    // The item's icon: the tag's colour with the state's mark (a tick, a dash for some messages).
    static QIcon tagIcon(const QColor &color, TagState state, qreal devicePixelRatio);

    bool respondsTo(const QString &action) const override;
    bool validateMenuItem(QAction *item) override;
    void perform(const QString &action, QAction *sender) override;

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void windowControllersChanged();
    void quitRequested();

private:
    // The handlers of perform(), by menu.
    struct MenuActions;
    friend struct MenuActions;

    void autoSave();
    void finishLoading();
    void noteActivated(QWidget *window);
    void fillTagsMenu(QMenu *menu, qint64 category, unsigned level, const QHash<qint64, int> &counts, int selected);
    // Sets the states of a filled tags menu's items (and its submenus') for newer counts.
    static void markTagsMenu(QMenu *menu, const QHash<qint64, int> &counts, int selected);
    // Keeps the counts read for these messages; the open tags menu shows them.
    void noteTagCounts(const QList<qint64> &uids, const QHash<qint64, int> &counts);
    bool validateCloseItem(QAction *item, bool closeWindow);
    bool isEveryMessageIn(const QString &mailboxURL) const;
    bool validatePrintOrSaveItem(QAction *item, bool save);
    bool validateSenderListItem(QAction *item, bool whitelist);

    UserDefaults &m_defaults;
    Options m_options;
    bool m_finishedLaunching = false;
    bool m_terminated = false;
    QList<QPointer<WindowController>> m_controllers; // front first
    QTimer m_autosaveTimer;
    std::shared_ptr<TimerScheduler> m_timers;
    bool m_fadeScheduled = false;
    SplashScreen *m_splash = nullptr;
    float m_opacity = 1.0f;
    int m_finishLoadingCount = 0;
    SoftwareUpdater *m_updater = nullptr;
    DesktopNotifier *m_notifier = nullptr;
    DockIconManager *m_dock = nullptr;
    std::function<void()> m_selectUnifiedInbox;
    std::function<Selection()> m_selection;
    std::function<SelectionSummary()> m_selectionSummary;
    std::function<void(UserDefaults &)> m_autosaveHook;
    std::function<QList<TagEntry>(qint64)> m_tags;
    TagAssignments m_tagAssignments;
    // The tags menu shows the last counts read for the selection until the fresh ones arrive.
    struct TagCounts {
        QList<qint64> uids;
        QHash<qint64, int> counts;
    } m_tagCounts;
    QPointer<QMenu> m_tagsMenu;
    std::function<QList<AccountEntry>()> m_accounts;
    std::function<QList<MailboxMenuEntry>()> m_mailboxes;
    std::function<QList<TemplateEntry>()> m_templates;
    std::function<void()> m_openTemplateEditor;
    MessageWindowOpeners m_messageWindows;
    std::function<void()> m_openRuleEditor;
    std::function<void()> m_openAddressCollector;
    std::function<void()> m_openAddressLists;
    std::unique_ptr<MessagePrinter> m_printer;
    MessagePaneAccess m_paneAccess;
};

} // namespace tbv::shell
