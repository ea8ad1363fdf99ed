#pragma once
// The viewer window's toolbar: sixteen items with fixed identifiers, customizable by the user, the
// chosen identifiers saved in the user defaults under the toolbar's identifier.
#include "shell/CustomizableToolbar.h"

class QAction;
class QLineEdit;
class QMenu;
class QToolButton;
class QWidget;

namespace tbv::shell {

inline constexpr const char *kMainWindowToolbarIdentifier = "tbvMainWindowToolbar";
class MainWindowToolbar : public CustomizableToolbar {
    Q_OBJECT
public:
    MainWindowToolbar(QMainWindow *window, UserDefaults &defaults);

    static QStringList defaultItemIdentifiers();
    static QStringList allowedItemIdentifiers();
    // The deferral menu, from its localized list; tags are seconds or the special codes. Its items
    // route through `router` (an ActionRouter; another object or none: the shared one).
    static QMenu *makeDeferMenu(QObject *router, QWidget *parent);

    QLineEdit *searchField() const { return m_search; }

    // The message list's sort direction changed: Next and Previous swap their pictures.
    void sortIndicatorChanged(bool ascending);
    bool sortIndicatorIsAscending() const { return m_ascending; }

private:
    void build();

    QLineEdit *m_search = nullptr;
    QToolButton *m_deferButton = nullptr;
    bool m_ascending = true;
};

// Validation retitles a Mark Read item "Mark As Unread" when every message it acts on is read:
// its tip and its picture (drawn for the window's palette) follow the title.
void followReadUnreadTitle(QAction *markRead, QWidget *window);

} // namespace tbv::shell
