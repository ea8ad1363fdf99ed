#pragma once
// The viewer window: main menu, toolbar and the content area that the three-pane view fills. Until
// that view exists the content is an empty, titled panel.
#include "shell/PolishedWindow.h"
#include "shell/WindowController.h"

class QLabel;

namespace tbv {
class UserDefaults;
}

namespace tbv::shell {

class MainWindowToolbar;

// A top-level window that tells its controller before it closes.
class ControlledWindow : public PolishedWindow {
    Q_OBJECT
public:
    using PolishedWindow::PolishedWindow;
signals:
    void closing();

protected:
    void closeEvent(QCloseEvent *event) override;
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
    int tabCount() const override { return m_tabCount; }
    void setTabCountForTesting(int count) { m_tabCount = count; }

    MainWindowToolbar *toolbarDelegate() const { return m_toolbar; }
    void openQuickSearch();

    bool respondsTo(const QString &action) const override;
    void perform(const QString &action, QAction *sender) override;

private:
    QString m_nibName;
    ControlledWindow *m_window = nullptr;
    MainWindowToolbar *m_toolbar = nullptr;
    QLabel *m_placeholder = nullptr;
    int m_tabCount = 1;
};

} // namespace tbv::shell
