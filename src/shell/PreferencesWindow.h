#pragma once
// The preferences window: a toolbar with one button per pane, the current pane below it and a
// "Restore Defaults" button that puts the current pane's registered preferences back. One window per
// process (showPreferences opens it, or brings it forward); each pane is made the first time it is
// shown and lives with the window. Panes come from the factories the composition root registers, so
// that panes of any window layer can take part without the shell knowing them.
//
// Threads: main thread only. Ownership: the window deletes itself when the application quits
// (closing only hides it); panes are its children.
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QActionGroup;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolBar;

namespace tbv {
class UserDefaults;
}

namespace tbv::shell {

// One pane of the window. Every control of a pane sends controlAction(control); the pane stores the
// value (through the pane's defaults or TBVPrefs) and posts its notification with itself as object.
class PreferencePane : public QWidget {
    Q_OBJECT
public:
    // One preference the pane registers: its key and the value restoring puts back.
    struct Registered {
        QString key;
        QVariant value;
    };

    explicit PreferencePane(QWidget *parent = nullptr);

    virtual QList<Registered> registeredPreferences() const { return {}; }
    // Fills every control from the stored settings (when shown, and after restoring defaults).
    virtual void fill() {}
    // Stores what the control shows and announces it.
    virtual void controlAction(QObject *sender) { Q_UNUSED(sender); }
    virtual void willBecomeCurrent() {}
    virtual void didBecomeCurrent() {}
    virtual void didStopBeingCurrent() {}
    // The notice after the window restored the pane's registered preferences.
    virtual void didRestoreDefaults() {}
    // The width the window takes while the pane is current.
    virtual int preferredWidth() const { return 600; }

    // The application's user defaults (where TBVPrefs reads).
    UserDefaults &defaults() const;
    // Puts back the registered value of every registered preference with that key, from the last
    // registration to the first, and writes the defaults.
    void restoreRegisteredDefault(const QString &key);
    // Every registered preference back to its registered value.
    void restoreAllRegisteredDefaults();
    // Posts a notification with the pane as object (panes run on the main thread).
    void post(const QString &name, const QVariantMap &userInfo = {}) const;
    // Makes the button send the control action when clicked.
    void sendsAction(QAbstractButton *button);
};

struct PreferencePaneInfo {
    QString identifier; // also the pane's object name
    QString title;
    QString iconName;   // a desktop theme icon name
    std::function<PreferencePane *()> make;
    int fallbackIcon = -1; // the style's picture (QStyle::StandardPixmap) where the theme has none
};

class PreferencesWindow : public QWidget {
    Q_OBJECT
public:
    // The panes of the window, in toolbar order (the composition root; empty: no preferences).
    static void setPaneFactories(QList<PreferencePaneInfo> panes);
    static bool hasPanes();
    // Opens the one window (or brings it forward) on its last pane; with an identifier, on that pane.
    static PreferencesWindow *showPreferences(const QString &identifier = QString());
    // The open window, or none.
    static PreferencesWindow *sharedWindow();
    // Closes and deletes the window (quit, tests).
    static void closeSharedWindow();

    ~PreferencesWindow() override;

    // Makes the pane current (made on first use); false for an unknown identifier.
    bool selectPane(const QString &identifier);
    PreferencePane *currentPane() const;
    QString currentIdentifier() const { return m_current; }
    // The pane, made when asked for the first time.
    PreferencePane *pane(const QString &identifier);
    QStringList identifiers() const;
    QToolBar *toolbar() const { return m_toolbar; }
    QPushButton *restoreDefaultsButton() const { return m_restore; }
    // The current pane's preferences back to their registered values, then its notice and filling.
    void restoreDefaults();

protected:
    // Hiding the window leaves its pane (which saves what it holds); showing it again returns to it.
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    PreferencesWindow();
    void enterCurrentPane();
    const PreferencePaneInfo *info(const QString &identifier) const;

    QToolBar *m_toolbar;
    QActionGroup *m_group;
    QStackedWidget *m_stack;
    QPushButton *m_restore;
    QMap<QString, QPointer<PreferencePane>> m_panes;
    QString m_current;
    bool m_paneEntered = false;
};

} // namespace tbv::shell
