#pragma once
// A window's toolbar that the user arranges: prebuilt items by identifier, spaces and separators,
// the chosen identifiers saved in the user defaults under the toolbar's identifier and read back by
// every window that builds the same toolbar. Customize Toolbar opens a dialog over the window with
// the allowed items on one side and the toolbar's on the other.
//
// Threads: main thread only.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <map>

class QAction;
class QDialog;
class QMainWindow;
class QToolBar;

namespace tbv {
class UserDefaults;
}

namespace tbv::shell {

inline constexpr const char *kSpaceItem = "NSToolbarSpaceItem";
inline constexpr const char *kFlexibleSpaceItem = "NSToolbarFlexibleSpaceItem";
inline constexpr const char *kSeparatorItem = "NSToolbarSeparatorItem";

class CustomizableToolbar : public QObject {
    Q_OBJECT
public:
    // The toolbar is made at the window's top, named identifier; its items are added with addItem,
    // then restoreItemIdentifiers lays it out. Labels shown in the dialog are the items' texts.
    CustomizableToolbar(QMainWindow *window, const QString &identifier, const QString &title,
                        const QStringList &defaultIdentifiers, const QStringList &allowedIdentifiers,
                        UserDefaults &defaults);

    void addItem(const QString &identifier, QAction *item);
    // The saved choice, else the default set.
    void restoreItemIdentifiers();

    QToolBar *toolbar() const { return m_toolbar; }
    QStringList itemIdentifiers() const { return m_identifiers; }
    // Lays the toolbar out anew (identifiers not allowed, and a second copy of an item, dropped)
    // and saves the choice.
    void setItemIdentifiers(const QStringList &identifiers);
    // The prebuilt item of an identifier (the same object every time), or null.
    QAction *itemForIdentifier(const QString &identifier) const;

    void showHideToolbar();
    // Opens the dialog (window-modal; the toolbar changes when it is accepted) and answers it.
    QDialog *customizeToolbar();

protected:
    QMainWindow *window() const { return m_window; }

private:
    void layOut();
    QString labelFor(const QString &identifier) const;

    QMainWindow *m_window;
    UserDefaults &m_defaults;
    QString m_identifier;
    QStringList m_defaultIdentifiers, m_allowedIdentifiers;
    QToolBar *m_toolbar = nullptr;
    std::map<QString, QAction *> m_items;
    QList<QAction *> m_spacers;
    QStringList m_identifiers;
    QPointer<QDialog> m_dialog;
};

} // namespace tbv::shell
