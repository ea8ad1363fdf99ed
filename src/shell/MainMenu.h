#pragma once
// The main menu of our windows: every item names its action (routed through ActionRouter) and, where
// other code looks items up, carries its tag. Submenus whose contents depend on the accounts, folders,
// templates, tags and selection are rebuilt by a filler when they open, told apart by their parent
// item's tag.
#include <QString>

#include <functional>

class QMenu;
class QMenuBar;
class QAction;
class QWidget;

namespace tbv::shell {

// Tags of parent items (which submenu) and of items other code finds.
enum MenuTag {
    kColumnsMenuTag = 200,
    kCopyTargetTag = 201,
    kMoveTargetTag = 202,
    kCopyMenuTag = 203,
    kMoveMenuTag = 204,
    kReplyWithTemplateMenuTag = 205,
    kReplyAllWithTemplateMenuTag = 206,
    kEmptyTrashMenuTag = 207,
    kFileMenuTag = 208,
    kGetNewMailMenuTag = 209,
    kMessagesMenuTag = 210,
    kTagsMenuTag = 211,
    kFileSaveItemTag = 358,
    kDeleteMessageItemTag = 359,
};

// Rebuilds one submenu (parent item's tag given) before it opens.
using MenuFiller = std::function<void(QMenu *menu, int parentTag)>;

// The filler every menu built here asks (the application delegate sets it).
void setMenuFiller(MenuFiller filler);

class ColorMenuDelegate;
// Who the Message menu's text and background colour menus report to (the application delegate).
void setColorMenuDelegate(ColorMenuDelegate *delegate);

// Fills the bar with the whole main menu; items start disabled until validated.
void buildMainMenu(QMenuBar *bar);

class ActionRouter;
// The message list's context menu: the commands on the selected messages, routed through `router`
// and validated each time it opens.
QMenu *buildThreadPaneContextMenu(QWidget *parent, ActionRouter &router);

// The parent item's tag of a submenu built here (0 when none).
int parentTagOf(const QMenu *menu);
// The first item with the tag, searched through every submenu.
QAction *findItemWithTag(QMenuBar *bar, int tag);
QAction *findItemWithAction(QMenuBar *bar, const QString &action);

} // namespace tbv::shell
