/*
 * Builds the menu bar and the message list's context menu from constant tables. fillMenu turns
 * each row into a separator, an action made by the ActionRouter, or an empty submenu known by its
 * tag. Such a submenu gets its contents only when it opens: fill calls the installed filler and
 * then has the router validate the items. buildMainMenu adds to the Message menu what the table
 * does not hold: deferrals, navigation items and colour menus. The colour delegate is read during
 * that building and must be set before it, whereas the filler is looked up at each opening.
 */
#include "shell/MainMenu.h"

#include "platform/KeyEquivalent.h"
#include "platform/Localized.h"
#include "shell/ActionRouter.h"
#include "shell/ColorMenu.h"
#include "shell/MailCommands.h"
#include "shell/MainWindowToolbar.h"

#include <QMenu>
#include <QMenuBar>

namespace tbv::shell {

namespace {

// Dynamic property that holds a menu's tag, so code handed only a QMenu can tell through
// parentTagOf which one it is.
constexpr const char *kParentTagProperty = "tbvParentTag";

MenuFiller &menuFiller()
{
    static MenuFiller filler;
    return filler;
}

// Returns a reference to the pointer, so setColorMenuDelegate can assign through it. The delegate
// is not owned here and is null until set.
ColorMenuDelegate *&colorMenuDelegate()
{
    static ColorMenuDelegate *delegate = nullptr;
    return delegate;
}

// Runs at every opening and does not clear the menu, so a filler has to deal with the items left
// from its last call. Tag 0 marks a menu the filler is not asked about. Validation comes last so
// that it covers items just added.
void fill(QMenu *menu, int tag)
{
    if (menuFiller() && tag)
        menuFiller()(menu, tag);
    ActionRouter::shared().validateMenu(menu);
}

// One table row. A submenu row uses only the title and the tag besides its action; a separator row
// uses nothing but the empty action.
struct Item {
    const char *action; // empty: separator; "@" + tag: a dynamic submenu
    const char *title;
    const char *key;
    unsigned modifiers;
    int tag;
};

constexpr unsigned Cmd = kCommandKey, Shift = kShiftKey, Opt = kOptionKey;

// The list only refers to an array, which lives as long as the object it was written for in
// braces. The tables are therefore constants at namespace level; a Menu copied from a temporary
// one would point to an array that is gone.
struct Menu {
    const char *title;
    int tag;
    std::initializer_list<Item> items;
};

// Rows appear on the bar and in the menus in this order. An ampersand marks the letter for
// keyboard access, so Message, marked at its g, does not compete with Mailbox for M. Code finds
// items by action or tag, not by title: changing the junk item's action here would keep
// buildMainMenu from finding the place for the deferrals.
const Menu kMenus[] = {
    {"&File", kFileMenuTag,
     {{"newViewerWindow:", "New Viewer Window", "N", Cmd | Opt, 0},
      {"newMessage:", "New Message", "N", Cmd, 0},
      {"", "", "", 0, 0},
      {"performClose:", "Close Window", "W", Cmd, 0},
      {"closeTab:", "Close Tab", "W", Cmd | Shift, 0},
      {"save:", "Save", "S", Cmd, kFileSaveItemTag},
      {"saveAction:", "Save As...", "S", Cmd | Shift, 0},
      {"", "", "", 0, 0},
      {"openImportPanel:", "Import...", "", 0, 0},
      {"printMessageView:", "Print...", "P", Cmd, 0},
      {"", "", "", 0, 0},
      {"terminate:", "Quit", "Q", Cmd, 0}}},
    {"&Edit", 0,
     {{"undo:", "Undo", "Z", Cmd, 0},
      {"", "", "", 0, 0},
      {"cut:", "Cut", "X", Cmd, 0},
      {"copy:", "Copy", "C", Cmd, 0},
      {"paste:", "Paste", "V", Cmd, 0},
      {"pasteAsQuotation:", "Paste as Quotation", "", 0, 0},
      {"addHyperlink:", "Add Link...", "", 0, 0},
      {"selectAll:", "Select All", "A", Cmd, 0},
      {"", "", "", 0, 0},
      {"openFindView:", "Find...", "F", Cmd, 0},
      {"findNext:", "Find Next", "G", Cmd, 0},
      {"findPrevious:", "Find Previous", "G", Cmd | Shift, 0},
      {"openQuickSearch:", "Search Messages", "F", Cmd | Opt, 0},
      {"", "", "", 0, 0},
      {"showPreferences:", "Preferences...", ",", Cmd, 0}}},
    {"&View", 0,
     {{"showHideToolbar:", "Show/Hide Toolbar", "T", Cmd | Opt, 0},
      {"customizeToolbar:", "Customize Toolbar...", "", 0, 0},
      {"showHideFolderPane:", "Show/Hide Mailboxes", "", 0, 0},
      {"setNewLayoutStyle:", "Show/Hide Message Preview", "", 0, 0},
      {"toggleWindowLayout:", "List Beside the Message", "", 0, 0},
      {"toggleSibling:", "Show/Hide Brain", "B", Cmd | Opt, 0},
      {"@", "Columns", "", 0, kColumnsMenuTag},
      {"", "", "", 0, 0},
      {"useSmallMailboxIcons:", "Use Small Mailbox Icons", "", 0, 0},
      {"useGraphsForMessageSizes:", "Use Graphs for Message Sizes", "", 0, 0},
      {"", "", "", 0, 0},
      {"makeFontBigger:", "Bigger", "+", Cmd, 3},
      {"makeFontSmaller:", "Smaller", "-", Cmd, 4}}},
    {"&Mailbox", 0,
     {{"getMessages:", "Get New Mail", "N", Cmd | Shift, 0},
      {"@", "Get New Mail in Account", "", 0, kGetNewMailMenuTag},
      {"", "", "", 0, 0},
      {"newMailbox:", "New Mailbox...", "", 0, 0},
      {"renameFolder:", "Rename Mailbox", "", 0, 0},
      {"deleteFolder:", "Delete Mailbox...", "", 0, 0},
      {"@", "Empty Trash", "", 0, kEmptyTrashMenuTag}}},
    {"Messa&ge", kMessagesMenuTag,
     {{"send:", "Send", "", 0, 0},
      {"", "", "", 0, 0},
      {"replyToMessage:", "Reply", "R", Cmd, 0},
      {"replyAllToMessage:", "Reply All", "R", Cmd | Shift, 0},
      {"quickReply:", "Quick Reply", "R", Cmd | Opt, 0},
      {"@", "Reply with Template", "", 0, kReplyWithTemplateMenuTag},
      {"@", "Reply All with Template", "", 0, kReplyAllWithTemplateMenuTag},
      {"forwardMessage:", "Forward", "J", Cmd, 0},
      {"forwardAsAttachment:", "Forward as Attachment", "J", Cmd | Opt, 0},
      {"redirectMessages:", "Redirect", "E", Cmd | Shift, 0},
      {"messageAs:", "Edit as New Message", "", 0, 0},
      {"messageAsDraft:", "Edit as Draft", "", 0, 0},
      {"", "", "", 0, 0},
      {"@", "Copy To", "", 0, kCopyMenuTag},
      {"@", "Move To", "", 0, kMoveMenuTag},
      {"@", "Tags", "", 0, kTagsMenuTag},
      {"deleteMessage:", "Delete Message", "", 0, kDeleteMessageItemTag},
      {"markMessagesAsReadUnread:", "Mark As Read", "U", Cmd | Shift, 0},
      {"markMessagesAsJunkNotJunk:", "Mark As Junk", "J", Cmd | Shift, 0},
      {"", "", "", 0, 0},
      {"whitelistSender:", "Always Accept Sender", "", 0, 0},
      {"blacklistSender:", "Always Reject Sender", "", 0, 0},
      {"addSenderToAddressBook:", "Add Sender to Contacts", "Y", Cmd, 0},
      {"fetchAddresses:", "Collect Addresses", "", 0, 0},
      {"setTextColor:", "Text Colour", "", 0, 0},
      {"setBackgroundColor:", "Background Colour", "", 0, 0}}},
    {"&Window", 0,
     {{"newLogWindow:", "Log Window", "", 0, 0},
      {"openTemplateEditor:", "Templates", "", 0, 0},
      {"openRuleEditor:", "Rules", "", 0, 0},
      {"editAddressLists:", "Address Lists", "", 0, 0}}},
    {"&Help", 0,
     {{"launchHelpPage:", "Help", "?", Cmd, 0},
      {"launchBetaPage:", "Test Versions", "", 0, 0},
      {"updateSoftware:", "Check for Updates...", "", 0, 0}}},
};

// The list's context menu: what a right click on messages is most often for.
const Menu kThreadPaneContextMenu = {
    "", 0,
    {{"replyToMessage:", "Reply", "", 0, 0},
     {"replyAllToMessage:", "Reply All", "", 0, 0},
     {"forwardMessage:", "Forward", "", 0, 0},
     {"forwardAsAttachment:", "Forward as Attachment", "", 0, 0},
     {"redirectMessages:", "Redirect", "", 0, 0},
     {"", "", "", 0, 0},
     {"markMessagesAsReadUnread:", "Mark As Read", "", 0, 0},
     {"markMessagesAsJunkNotJunk:", "Mark As Junk", "", 0, 0},
     {"runJunkFilter:", "Run Junk Filter", "", 0, 0},
     {"", "", "", 0, 0},
     {"@", "Copy To", "", 0, kCopyMenuTag},
     {"@", "Move To", "", 0, kMoveMenuTag},
     {"@", "Tags", "", 0, kTagsMenuTag},
     {"", "", "", 0, 0},
     {"whitelistSender:", "Always Accept Sender", "", 0, 0},
     {"blacklistSender:", "Always Reject Sender", "", 0, 0},
     {"", "", "", 0, 0},
     {"deleteMessages:", "Delete", "", 0, 0}}};

// Adds the rows in table order. The bar uses the shared router, while the context menu hands in
// the one its caller chose.
void fillMenu(QMenu *menu, const Menu &spec, ActionRouter &router = ActionRouter::shared())
{
    for (const Item &item : spec.items) {
        const QString action = QString::fromLatin1(item.action);
        if (action.isEmpty()) {
            menu->addSeparator();
        } else if (action == QLatin1String("@")) {
            QMenu *sub = menu->addMenu(QString::fromUtf8(item.title));
            // The tag is kept twice: on the menu itself for parentTagOf, and on the menu's action,
            // where ActionRouter::tagOf finds it.
            sub->setProperty(kParentTagProperty, item.tag);
            ActionRouter::setTag(sub->menuAction(), item.tag);
            // The lambda has its own copy of the tag, and the connection ends with the submenu,
            // which is its context object.
            QObject::connect(sub, &QMenu::aboutToShow, sub, [sub, tag = item.tag] { fill(sub, tag); });
        } else {
            QAction *a = router.makeAction(menu, action, QString::fromUtf8(item.title), item.tag);
            a->setShortcut(keyEquivalent(QString::fromLatin1(item.key), item.modifiers));
            // Items shared by several windows' bars must not clash as ambiguous shortcuts.
            a->setShortcutContext(Qt::WindowShortcut);
            menu->addAction(a);
        }
    }
}

// Searches depth first in menu order and returns the first match, or null. An item is tested
// before its submenu is entered, so an item that carries a menu can itself be the answer. A
// dynamic submenu that has never been opened is still empty and yields nothing from inside.
QAction *findIn(const QList<QAction *> &items, const std::function<bool(QAction *)> &match)
{
    for (QAction *item : items) {
        if (match(item))
            return item;
        if (item->menu())
            if (QAction *found = findIn(item->menu()->actions(), match))
                return found;
    }
    return nullptr;
}

} // namespace

void setMenuFiller(MenuFiller filler)
{
    menuFiller() = std::move(filler);
}

void setColorMenuDelegate(ColorMenuDelegate *delegate)
{
    colorMenuDelegate() = delegate;
}

// Each call makes a complete set of menus and actions for one bar, so every window can have its
// own.
void buildMainMenu(QMenuBar *bar)
{
    for (const Menu &spec : kMenus) {
        QMenu *menu = bar->addMenu(QString::fromUtf8(spec.title));
        menu->setProperty(kParentTagProperty, spec.tag);
        ActionRouter::setTag(menu->menuAction(), spec.tag);
        fillMenu(menu, spec);
        if (spec.tag == kMessagesMenuTag) {
            // The deferrals, as the toolbar offers them, after the junk item; the commonest one
            // (until tomorrow) has a key.
            QMenu *defer = MainWindowToolbar::makeDeferMenu(&ActionRouter::shared(), menu);
            defer->setTitle(L("deferMenuTitle", "Defer"));
            QAction *junk = findIn(menu->actions(), [](QAction *a) {
                return ActionRouter::actionOf(a) == QLatin1String("markMessagesAsJunkNotJunk:");
            });
            // With the table as it stands the junk item has index 18, so this is 19, the separator
            // the deferrals go in front of. value() gives null past the end, and insertMenu then
            // appends. If the junk item were missing, indexOf would give -1 and the deferrals
            // would land at the top.
            const qsizetype afterJunk = menu->actions().indexOf(junk) + 1;
            menu->insertMenu(menu->actions().value(afterJunk), defer);
            for (QAction *item : defer->actions())
                if (ActionRouter::tagOf(item) == -1)
                    item->setShortcut(keyEquivalent(QStringLiteral("D"), Cmd | Shift));
            // The deferrals do not come from the filler, so opening them calls for validation
            // only.
            QObject::connect(defer, &QMenu::aboutToShow, defer, [defer] { ActionRouter::shared().validateMenu(defer); });
            appendMessageNavigationItems(menu);
            // The colour items only carry their colour menus (validated like any item).
            for (QAction *item : menu->actions()) {
                // setMenu does not take ownership, so the colour menu is given the Message menu as
                // its parent, which deletes it.
                const QString action = ActionRouter::actionOf(item);
                if (action == QLatin1String("setTextColor:") || action == QLatin1String("setBackgroundColor:"))
                    item->setMenu(new ColorMenu(QColor(),
                                                action == QLatin1String("setTextColor:") ? ColorMenu::TextColors
                                                                                         : ColorMenu::BackgroundColors,
                                                colorMenuDelegate(), true, menu));
            }
        }
        // Menus with tag 0 are connected too, since their items also need validating at each
        // opening.
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, tag = spec.tag] { fill(menu, tag); });
    }
}

// Builds the list's menu from its own table. The lambdas below keep a reference to the router, so
// it must outlive the menu. The parent owns the menu; with a null parent the caller does.
QMenu *buildThreadPaneContextMenu(QWidget *parent, ActionRouter &router)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("threadPaneContextMenu"));
    fillMenu(menu, kThreadPaneContextMenu, router);
    // The deferrals after the junk items, as the toolbar offers them.
    QMenu *defer = MainWindowToolbar::makeDeferMenu(&router, menu);
    defer->setTitle(L("deferMenuTitle", "Defer"));
    const QList<QAction *> items = menu->actions();
    // Index 9 is the separator after Run Junk Filter: Reply to Redirect are 0 to 4, a separator is
    // 5, and the read and junk items are 6 to 8. Adding or removing a row above it in the table
    // means changing this number as well.
    menu->insertMenu(items.value(9), defer);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, &router] { router.validateMenu(menu); });
    QObject::connect(defer, &QMenu::aboutToShow, defer, [defer, &router] { router.validateMenu(defer); });
    return menu;
}

// Answers 0 for a null menu and for one without the property, the same as for a menu whose tag is
// 0, such as Edit.
int parentTagOf(const QMenu *menu)
{
    return menu ? menu->property(kParentTagProperty).toInt() : 0;
}

QAction *findItemWithTag(QMenuBar *bar, int tag)
{
    // Items with a menu are passed over because their actions carry tags too: a search for
    // kCopyMenuTag would otherwise answer with the submenu's own action.
    return findIn(bar->actions(), [tag](QAction *a) { return !a->menu() && ActionRouter::tagOf(a) == tag; });
}

QAction *findItemWithAction(QMenuBar *bar, const QString &action)
{
    // Items with a menu do count here, unlike in findItemWithTag, so "setTextColor:" is found
    // although it carries a colour menu.
    return findIn(bar->actions(), [&action](QAction *a) { return ActionRouter::actionOf(a) == action; });
}

} // namespace tbv::shell
