#pragma once
// The viewer window: main menu, toolbar and the content area that the three-pane view fills. Until
// that view exists the content is an empty, titled panel.
#include "shell/PolishedWindow.h"
#include "shell/WindowController.h"

#include <functional>

class QLabel;
class QMenu;

namespace tbv {
class UserDefaults;
}

namespace tbv::shell {

class MainWindowToolbar;
class ViewerWindowManager;

// What fills a viewer window: the tabs of three-pane views. Made by a factory the application
// registers; without one the window shows a titled placeholder.
class ViewerContent : public Responder {
public:
    ~ViewerContent() override = default;
    virtual QWidget *widget() = 0;
    // The tab view's archive ("openTabItems", "selectedTabViewItemIndex") and back.
    virtual QVariantMap tabViewArchive() const = 0;
    virtual void restoreTabView(const QVariantMap &archive) = 0;
    virtual void addNewTab() = 0;
    virtual int tabCount() const = 0;
    virtual void closeTab() = 0;
    // The search text or scope changed.
    virtual void performSearch(const QString &text, int scope) = 0;
    // The panes Tab moves between, in order (the window adds its search field last).
    virtual QList<QWidget *> focusRing() const { return {}; }
};
using ViewerContentFactory = std::function<ViewerContent *(ViewerWindowManager *manager)>;

// A top-level window that tells its controller before it closes. With a focus ring, Tab and
// Shift-Tab from one of its widgets (or from inside one) go to the next or previous shown one, round.
class ControlledWindow : public PolishedWindow {
    Q_OBJECT
public:
    using PolishedWindow::PolishedWindow;
    std::function<QList<QWidget *>()> focusRing;
    // Asked before the window closes (a key, the menu or the window manager); false keeps it open.
    std::function<bool()> shouldClose;
signals:
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool focusNextPrevChild(bool next) override;
};

// The controller of a window widget (null for other widgets).
WindowController *controllerOfWindow(const QWidget *window);
void setControllerOfWindow(QWidget *window, WindowController *controller);

class ViewerWindowManager : public WindowController {
    Q_OBJECT
public:
    static inline const char *kClassName = "ViewerWindowManager";
    static inline const char *kNibName = "ViewerWindow";

    ViewerWindowManager(const QString &windowNibName, UserDefaults &defaults);
    ~ViewerWindowManager() override;

    // A new window: state of the front viewer window with a cascaded frame, else the last saved
    // viewer state, else one empty tab.
    static ViewerWindowManager *openNewViewerWindow(UserDefaults &defaults, const ViewerWindowManager *front);
    // Stores the front-most viewer window's state under "LastActiveViewerWindowDefaults".
    static void saveActiveDefaults(UserDefaults &defaults, const ViewerWindowManager *front);

    QString className() const override { return QLatin1String(kClassName); }
    QString windowNibName() const override { return m_nibName; }
    QWidget *window() const override { return m_window; }
    QVariantMap dictionaryForArchiving() const override;
    void initializeWithDictionary(const QVariantMap &archive) override;
    int tabCount() const override { return m_content ? m_content->tabCount() : m_tabCount; }
    void setTabCountForTesting(int count) { m_tabCount = count; }

    MainWindowToolbar *toolbarDelegate() const { return m_toolbar; }
    void openQuickSearch();

    static void setContentFactory(ViewerContentFactory factory);
    ViewerContent *content() const { return m_content; }
    void closeTab() override;
    // The search scope (sender and subject in a new window) and the scope menu's toggle: the last
    // checked scope cannot be unchecked.
    int currentSearchStringRestrictor() const { return m_searchRestrictor; }
    void setCurrentSearchStringRestrictor(int mask);
    bool setSearchRestrictor(int bit);
    void performSearch();

    bool respondsTo(const QString &action) const override;
    bool validateMenuItem(QAction *item) override;
    void perform(const QString &action, QAction *sender) override;

private:
    QString m_nibName;
    ControlledWindow *m_window = nullptr;
    MainWindowToolbar *m_toolbar = nullptr;
    QLabel *m_placeholder = nullptr;
    int m_tabCount = 1;
    ViewerContent *m_content = nullptr;
    int m_searchRestrictor = 0x50;
    QMenu *m_scopeMenu = nullptr;
};

} // namespace tbv::shell
