#pragma once
// The viewer window's toolbar: sixteen items with fixed identifiers, customizable by the user, the
// chosen identifiers saved in the user defaults under the toolbar's identifier.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <map>

class QAction;
class QLineEdit;
class QMainWindow;
class QMenu;
class QToolBar;
class QToolButton;

namespace tbv {
class UserDefaults;
}

namespace tbv::shell {

inline constexpr const char *kMainWindowToolbarIdentifier = "tbvMainWindowToolbar";
inline constexpr const char *kSpaceItem = "NSToolbarSpaceItem";
inline constexpr const char *kFlexibleSpaceItem = "NSToolbarFlexibleSpaceItem";
inline constexpr const char *kSeparatorItem = "NSToolbarSeparatorItem";

class MainWindowToolbar : public QObject {
    Q_OBJECT
public:
    MainWindowToolbar(QMainWindow *window, UserDefaults &defaults);

    static QStringList defaultItemIdentifiers();
    static QStringList allowedItemIdentifiers();
    // The deferral menu, from its localized list; tags are seconds or the special codes. Its items
    // route through `router` (an ActionRouter; another object or none: the shared one).
    static QMenu *makeDeferMenu(QObject *router, QWidget *parent);

    QToolBar *toolbar() const { return m_toolbar; }
    QLineEdit *searchField() const { return m_search; }
    QStringList itemIdentifiers() const { return m_identifiers; }
    // Lays the toolbar out anew (unknown identifiers dropped) and saves the choice.
    void setItemIdentifiers(const QStringList &identifiers);
    // The prebuilt item of an identifier (the same object every time), or null.
    QAction *itemForIdentifier(const QString &identifier) const;

    void showHideToolbar();
    void customizeToolbar();
    // The message list's sort direction changed: Next and Previous swap their pictures.
    void sortIndicatorChanged(bool ascending);
    bool sortIndicatorIsAscending() const { return m_ascending; }

private:
    void build();
    void layOut();

    QMainWindow *m_window;
    UserDefaults &m_defaults;
    QToolBar *m_toolbar = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_deferButton = nullptr;
    std::map<QString, QAction *> m_items;
    QList<QAction *> m_spacers;
    QStringList m_identifiers;
    bool m_ascending = true;
};

} // namespace tbv::shell
