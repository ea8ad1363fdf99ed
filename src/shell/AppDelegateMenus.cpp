// The delegate's menus: the dynamic submenus it fills (accounts, mailboxes, tags, templates),
// which actions it answers when no window does and when their items are enabled, the compose
// windows its actions open, and the colour menus. Main thread only: the menus and the action
// router call it. The actions themselves are in AppDelegateActions.cpp.
#include "shell/AppDelegate.h"

#include "core/AccountWizardOpener.h"
#include "core/Log.h"
#include "models/MessageRowReader.h"
#include "models/ModelManager.h"
#include "models/TBVMessage.h"
#include "platform/KeyEquivalent.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/ColumnsMenu.h"
#include "shell/DocumentController.h"
#include "shell/EditCommands.h"
#include "shell/MainMenu.h"
#include "shell/PreferencesWindow.h"
#include "shell/WindowController.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace tbv::shell {

namespace {

// respondsTo consults this list last, after the actions whose answer depends on a callback or a
// registered opener. A name added here is answered at all times, and validateMenuItem leaves its
// item enabled unless it has a rule for it.
const QStringList kOwnActions = {
    "newMessage:", "replyToMessage:", "replyAllToMessage:", "forwardMessage:", "forwardAsAttachment:", "messageAs:", "messageAsDraft:",
    "editAsNewMessage:", "deleteMessage:", "useSmallMailboxIcons:", "useGraphsForMessageSizes:",
    "launchHelpPage:", "launchBetaPage:", "performClose:", "closeTab:", "newViewerWindow:", "newLogWindow:",
    "updateSoftware:", "terminate:", "saveAction:", "printMessageView:", "tags:", "emptyTrash:",
    "getNewMessagesForAccount:", "moveSelectedMessages:", "replyWithTemplate:", "replyAllWithTemplate:",
    "getMessages:", "whitelistSender:", "blacklistSender:", "addSenderToAddressBook:", "setTextColor:",
    "setBackgroundColor:", "openTemplateEditor:",
};

// The account a new message is written from: the one of the selected mailboxes, else the one of the
// selected message; none (the first identity) when the folder shows several accounts.
int newMessageAccount(const Selection &sel, const QList<SelectedMessage> &messages)
{
    // This test comes before the message is looked at, so in a folder showing several accounts
    // even a single selected message of account 7 gives 0, not 7.
    if (sel.folderIsUnified || sel.folderSpansAccounts || sel.folderAccountIDs.size() > 1)
        return 0;
    if (sel.folderAccountIDs.size() == 1)
        return sel.folderAccountIDs.first();
    // Reached only when the selected mailboxes name no account at all. The first message then
    // decides, even if later ones belong to other accounts.
    return messages.isEmpty() ? 0 : messages.first().accountID;
}

// The title is added straight to the menu, without the action router, so the item carries no
// action name. It only tells the user why the menu has nothing to offer.
void addDisabledItem(QMenu *menu, const QString &title)
{
    menu->addAction(title)->setEnabled(false);
}

// "All Accounts" (carrying every account's ID), then one item for each account.
void fillEmptyTrashMenu(QMenu *menu, const QList<AccountEntry> &accounts)
{
    menu->clear();
    if (accounts.isEmpty()) {
        addDisabledItem(menu, QStringLiteral("(No accounts available)"));
        return;
    }
    // The handler of "emptyTrash:" meets two shapes of data: a list of IDs from this first item
    // and a single ID from the others. Accounts 1 and 4 give the list (1, 4) here, then an item
    // with 1 and an item with 4.
    QVariantList all;
    for (const AccountEntry &a : accounts)
        all << a.id;
    QAction *everything = ActionRouter::shared().makeAction(menu, QStringLiteral("emptyTrash:"),
                                                            QStringLiteral("All Accounts"));
    everything->setShortcut(keyEquivalent(QStringLiteral("K"), kCommandKey));
    everything->setData(all);
    menu->addAction(everything);
    menu->addSeparator();
    for (const AccountEntry &a : accounts) {
        QAction *item = ActionRouter::shared().makeAction(menu, QStringLiteral("emptyTrash:"), a.name);
        item->setData(a.id);
        menu->addAction(item);
    }
}

// "All Accounts", then one item for each account that has a server to ask.
void fillGetNewMailMenu(QMenu *menu, const QList<AccountEntry> &accounts)
{
    menu->clear();
    QAction *all = ActionRouter::shared().makeAction(menu, QStringLiteral("getNewMessagesForAccount:"),
                                                     L("localizedAllAccountsString", "All Accounts"));
    // This item gets no data, unlike its counterpart in the Empty Trash menu: a missing account ID
    // is what tells it from the items below. It is also added when there are no accounts.
    all->setShortcut(keyEquivalent(QStringLiteral("0"), kCommandKey));
    menu->addAction(all);
    menu->addSeparator();
    for (const AccountEntry &a : accounts) {
        // A local account gets no item of its own, so the menu can be shorter than the account
        // list.
        if (a.local)
            continue;
        QAction *item = ActionRouter::shared().makeAction(menu, QStringLiteral("getNewMessagesForAccount:"), a.name);
        item->setData(a.id);
        menu->addAction(item);
    }
}

// Only appends, so the caller has to clear the menu first, as menuNeedsUpdate does.
void fillTemplateRepliesMenu(QMenu *menu, int tag, const QList<TemplateEntry> &templates)
{
    if (templates.isEmpty()) {
        addDisabledItem(menu, L("localizedNoTemplatesString", "(No templates available)"));
        return;
    }
    // The two menus differ only in the action of their items. The template's ID travels as the
    // item's tag, not as its data.
    const QString action = tag == kReplyWithTemplateMenuTag ? QStringLiteral("replyWithTemplate:")
                                                            : QStringLiteral("replyAllWithTemplate:");
    for (const TemplateEntry &t : templates)
        menu->addAction(ActionRouter::shared().makeAction(menu, action, t.name, t.id));
}

} // namespace

// Only the row IDs of the selection are passed on, and done receives the message objects for them.
// It must cope with an empty list, as colorSelectedMessages does.
void AppDelegate::withMessagesOf(const QList<SelectedMessage> &selected, QObject *context,
                                 std::function<void(QList<TBVMessagePtr>)> done)
{
    QList<qint64> uids;
    for (const SelectedMessage &m : selected)
        uids << m.uid;
    ModelManager::messagesForRowIDs(uids, context, std::move(done));
}

// The message may be null. A new message then gets account 0, and the other types get zero IDs but
// still carry the selected text. With message 50 of account 3, a new message takes just the 3 and
// drops the text, while a reply takes 3, 50, the remote ID and the text.
void AppDelegate::openComposeWindow(int type, const SelectedMessage *message, const QString &selectedText)
{
    assertMainThread("compose documents and their windows are made on the GUI thread");
    // A new message names only the account it is written from (its From identity), never a message.
    const QString url = type == ComposeTypeNew ? composeURL(type, message ? message->accountID : 0, 0, 0, 0, 0, QString())
                        : message ? composeURL(type, message->accountID, message->uid, message->remoteUid, 0, -1, selectedText)
                                  : composeURL(type, 0, 0, 0, 0, -1, selectedText);
    TBVLog("openComposeWindow with %s", qPrintable(url));
    DocumentController::shared().openDocumentWithContentsOfURL(url);
}

// Returns how many windows were asked for: 1 for a new message, 0 when the user declines or the
// list is empty, otherwise one for each message.
int AppDelegate::openComposeWindow(int type, const QList<SelectedMessage> &messages, quint64 replyAsUid,
                                   int templateID, const QString &quotedHtml)
{
    assertMainThread("compose documents and their windows are made on the GUI thread");
    // A new message opens one window however many messages are selected. They serve only to find
    // the account when the mailboxes name none, so this case has to come before the question about
    // many windows.
    if (type == ComposeTypeNew) {
        DocumentController::shared().openDocumentWithContentsOfURL(
            composeURL(type, newMessageAccount(selection(), messages), 0, 0, 0, 0, QString()));
        return 1;
    }
    // Nine messages open without a question, ten are the first to raise it.
    if (messages.size() > 9) {
        AlertRequest alert;
        // The text holds the placeholder twice and replace fills in both, so 12 messages give "12
        // messages are selected" and "open 12 windows". A translation may use it any number of
        // times.
        alert.informativeText = L("openManyComposeWindowsAlert",
                                  "%d messages are selected. Do you really want to forward or reply to all these "
                                  "messages at once?\nThis will open %d windows.")
                                    .replace(QLatin1String("%d"), QString::number(messages.size()));
        alert.alternateButton = L("cancelButtonText", "Cancel");
        // Any answer but the default button opens nothing, and no window has been opened by this
        // point.
        if (Alerts::run(alert) != AlertDefaultReturn)
            return 0;
    }
    for (const SelectedMessage &m : messages) {
        const QString url = composeURL(type, m.accountID, m.uid, m.remoteUid, replyAsUid, templateID, quotedHtml);
        TBVLog("openComposeWindow with %s", qPrintable(url));
        DocumentController::shared().openDocumentWithContentsOfURL(url);
    }
    return int(messages.size());
}

// Brings one submenu up to date according to its tag. Most cases rebuild the menu from the
// callbacks the delegate was given; the messages menu keeps its items and only has one renamed. A
// menu with another tag is left as it is.
void AppDelegate::menuNeedsUpdate(QMenu *menu, int tag)
{
    assertMainThread("the menus, the windows and the selection belong to the GUI thread");
    switch (tag) {
    case kTagsMenuTag:
        // Category 0 at depth 0 is the root of the tag tree; fillTagsMenu descends from there.
        updateTagsMenu(menu, 0, 0);
        break;
    case kColumnsMenuTag:
        copyColumnsMenu(menu);
        break;
    case kCopyMenuTag:
    case kMoveMenuTag:
        // Both menus list the same mailboxes with the same action, so the tag on the items is all
        // that tells a copy from a move. validateMenuItem reads it again to disable a move that
        // would change nothing.
        updateAccountsMenu(menu, tag == kCopyMenuTag ? kCopyTargetTag : kMoveTargetTag);
        break;
    case kEmptyTrashMenuTag:
        // Without an accounts callback the list is empty and the menu shows its placeholder.
        fillEmptyTrashMenu(menu, m_accounts ? m_accounts() : QList<AccountEntry>());
        break;
    case kGetNewMailMenuTag:
        fillGetNewMailMenu(menu, m_accounts ? m_accounts() : QList<AccountEntry>());
        break;
    case kReplyWithTemplateMenuTag:
    case kReplyAllWithTemplateMenuTag:
        // Cleared before the selection is checked, so that with nothing selected the menu is empty
        // instead of still showing the templates of its last opening.
        menu->clear();
        if (selectionSummary().messageCount > 0)
            fillTemplateRepliesMenu(menu, tag, m_templates ? m_templates() : QList<TemplateEntry>());
        break;
    case kMessagesMenuTag:
        for (QAction *item : menu->actions()) {
            // The item is found by its tag because its title changes here. No selection counts as
            // the singular: 0 and 1 give "Delete Message", 2 and more "Delete Messages".
            if (ActionRouter::tagOf(item) == kDeleteMessageItemTag)
                item->setText(selectionSummary().messageCount <= 1 ? L("localizedDeleteMessageString", "Delete Message")
                                                                : L("localizedDeleteMessagesString", "Delete Messages"));
        }
        break;
    default:
        break;
    }
}

// Rebuilds the whole mailbox tree under the menu. The tag, copy or move, is handed down to the
// items that stand for a real mailbox, and those also hold its URL as their data.
void AppDelegate::updateAccountsMenu(QMenu *menu, int tag)
{
    menu->clear();
    const QList<MailboxMenuEntry> accounts = m_mailboxes ? m_mailboxes() : QList<MailboxMenuEntry>();
    // Every level lists its children; only real mailboxes carry the target tag and their URL.
    std::function<void(QAction *, const MailboxMenuEntry &)> addChildren = [&](QAction *item,
                                                                             const MailboxMenuEntry &node) {
        // A mailbox without children keeps a plain item, which is itself the target to choose.
        if (node.children.isEmpty())
            return;
        auto *sub = new QMenu(node.name, menu);
        // Only the top level is validated when the menu opens: each level below on its own opening.
        ActionRouter::shared().watchMenu(sub);
        // A mailbox with subfolders only opens its submenu: it is offered again at the top of it.
        if (!node.url.isEmpty()) {
            // Same action, tag and URL as the item that opens this submenu. Choosing a parent
            // mailbox happens here, since clicking an item that has a submenu only opens it.
            QAction *self = ActionRouter::shared().makeAction(sub, QStringLiteral("moveSelectedMessages:"), node.name, tag);
            self->setData(node.url);
            sub->addAction(self);
            sub->addSeparator();
        }
        for (const MailboxMenuEntry &child : node.children) {
            // A node without a URL merely groups others, so it gets tag 0 and no data and is not
            // taken for a target.
            QAction *childItem = ActionRouter::shared().makeAction(sub, QStringLiteral("moveSelectedMessages:"),
                                                                   child.name, child.url.isEmpty() ? 0 : tag);
            if (!child.url.isEmpty())
                childItem->setData(child.url);
            sub->addAction(childItem);
            // Recursion goes as deep as the mailbox tree. For Archive containing 2023 containing
            // May, the item for 2023 gets a submenu with 2023 itself, a separator and May.
            addChildren(childItem, child);
        }
        item->setMenu(sub);
    };
    for (const MailboxMenuEntry &account : accounts) {
        // The account's item carries neither tag nor URL. If the account does have a URL,
        // addChildren offers it as the first entry of the submenu.
        QAction *item = ActionRouter::shared().makeAction(menu, QStringLiteral("moveSelectedMessages:"), account.name);
        menu->addAction(item);
        addChildren(item, account);
    }
}

// Works in two steps: the menu is filled at once with the counts held from last time, then fresh
// counts are asked for and noteTagCounts corrects the marks when they arrive. The user never waits
// for the counting.
void AppDelegate::updateTagsMenu(QMenu *menu, qint64 category, unsigned level)
{
    QList<qint64> uids;
    for (const SelectedMessage &m : selection().messages)
        uids << m.uid;
    // Another selection's counts say nothing about this one: no marks until its own arrive.
    if (m_tagCounts.uids != uids)
        m_tagCounts = {uids, {}};
    // Remembered so that an answer arriving later finds the menu to mark.
    m_tagsMenu = menu;
    fillTagsMenu(menu, category, level, m_tagCounts.counts, int(uids.size()));
    if (uids.isEmpty() || !m_tagAssignments.counts)
        return;
    // The answer may come after the delegate is gone, hence the guarded pointer. The IDs are
    // captured along with it so that noteTagCounts can tell which selection was counted.
    m_tagAssignments.counts(uids, [self = QPointer<AppDelegate>(this), uids](QHash<qint64, int> counts) {
        if (self)
            self->noteTagCounts(uids, counts);
    });
}

void AppDelegate::noteTagCounts(const QList<qint64> &uids, const QHash<qint64, int> &counts)
{
    // An answer for a selection since left is dropped.
    QList<qint64> selected;
    // Collected in the same way as in updateTagsMenu because the lists are compared element by
    // element: the same messages in another order count as another selection.
    for (const SelectedMessage &m : selection().messages)
        selected << m.uid;
    if (selected != uids)
        return;
    // Stored even if no tags menu is left to mark, so the next opening with this selection shows
    // the right marks immediately. The menu is then marked in place, not refilled, which keeps its
    // items and open submenus alive.
    m_tagCounts = {uids, counts};
    if (m_tagsMenu)
        markTagsMenu(m_tagsMenu, counts, int(uids.size()));
}

namespace {
// The colour is kept on the item so that its icon can be drawn again for a new state without
// asking for the tags.
constexpr const char *kTagColorProperty = "tbvTagColor";

// With 3 messages selected, a count of 0 is Off, 2 is Mixed and 3 is On. A tag missing from the
// counts reads as 0. Zero is tested first, because with nothing selected 0 >= 0 would otherwise
// give On.
TagState tagStateFor(const QHash<qint64, int> &counts, qint64 tag, int selected)
{
    const int carrying = counts.value(tag);
    return carrying == 0 ? TagState::Off : carrying >= selected ? TagState::On : TagState::Mixed;
}

// The colour property must be set before this is called, as the icon is drawn from it. The state
// property also marks the item as a tag for markTagsMenu. Mixed leaves the item unchecked and
// shows only in the icon.
void setTagItemState(QAction *item, TagState state, qreal ratio)
{
    item->setChecked(state == TagState::On);
    item->setProperty(kTagStateProperty, int(state));
    item->setIcon(AppDelegate::tagIcon(item->property(kTagColorProperty).value<QColor>(), state, ratio));
}
} // namespace

void AppDelegate::fillTagsMenu(QMenu *menu, qint64 category, unsigned level, const QHash<qint64, int> &counts,
                               int selected)
{
    // Depths 0 to 20 are filled. The limit ends the recursion if a category should turn up
    // somewhere below itself.
    if (level > 20)
        return;
    menu->clear();
    const QList<TagEntry> entries = m_tags ? m_tags(category) : QList<TagEntry>();
    if (entries.isEmpty()) {
        // A blank disabled item stands in for the missing tags, so the menu still has something to
        // show when opened.
        menu->addAction(QString())->setEnabled(false);
        return;
    }
    const qreal ratio = menu->devicePixelRatioF();
    for (const TagEntry &entry : entries) {
        // Plain tags of another category are skipped. Category entries are not compared and get an
        // item wherever the callback returns them.
        if (!entry.isCategory && entry.category != category)
            continue;
        // The ID is stored as an int tag while the counts are keyed by 64-bit IDs. markTagsMenu
        // looks the count up through that tag, so an ID has to fit an int to be found again.
        QAction *item = ActionRouter::shared().makeAction(menu, QStringLiteral("tags:"), entry.name, int(entry.id));
        // The order matters: Qt treats only a checkable action as checked, and setTagItemState
        // reads the colour set on the next line.
        item->setCheckable(true);
        item->setProperty(kTagColorProperty, entry.color);
        setTagItemState(item, tagStateFor(counts, entry.id, selected), ratio);
        menu->addAction(item);
        if (entry.isCategory) {
            auto *sub = new QMenu(entry.name, menu);
            // The submenu is filled right away, not on its own opening as the mailbox menus are
            // validated. The whole tree therefore exists when markTagsMenu walks it.
            fillTagsMenu(sub, entry.id, level + 1, counts, selected);
            item->setMenu(sub);
        }
    }
}

// Changes only the marks, following the submenus that fillTagsMenu built. The counts must belong
// to the same selection as the number of selected messages, or On and Mixed are confused.
void AppDelegate::markTagsMenu(QMenu *menu, const QHash<qint64, int> &counts, int selected)
{
    const qreal ratio = menu->devicePixelRatioF();
    for (QAction *item : menu->actions()) {
        // The property is missing on the blank placeholder, which has no tag to look up.
        if (!item->property(kTagStateProperty).isValid())
            continue;
        const qint64 tag = ActionRouter::tagOf(item); // sign-extended, as the menu stored it
        const TagState state = tagStateFor(counts, tag, selected);
        // An item whose state is unchanged keeps its icon, which saves drawing it again. Its
        // submenu is still visited below, since the tags in it may have changed.
        if (TagState(item->property(kTagStateProperty).toInt()) != state)
            setTagItemState(item, state, ratio);
        if (item->menu())
            markTagsMenu(item->menu(), counts, selected);
    }
}

// Draws in a square of 16 logical units whatever the screen: with a ratio of 2 the pixmap has 32
// by 32 pixels, and the device pixel ratio set on it scales the coordinates used below.
QIcon AppDelegate::tagIcon(const QColor &color, TagState state, qreal ratio)
{
    constexpr int kSide = 16;
    QPixmap pixmap(QSize(kSide, kSide) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half units put the one-unit outline on whole ones: edges at 1.5 and 14.5 cover 1 to 2
    // and 14 to 15, which keeps the border sharp.
    const QRectF swatch(1.5, 1.5, kSide - 3, kSide - 3);
    // A tag without a colour becomes an empty grey frame. Transparent has a lightness of 0, so
    // only the alpha test below keeps its mark from being white.
    const QColor fill = color.isValid() ? color : QColor(Qt::transparent);
    painter.setPen(QPen(color.isValid() ? color.darker(140) : QColor(128, 128, 128), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(swatch, 3, 3);
    // The mark in black or white, whichever stands out on the colour.
    const bool dark = fill.alpha() > 128 && fill.lightnessF() < 0.55;
    painter.setPen(QPen(dark ? Qt::white : Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // On draws a tick and Mixed a dash. Off draws neither and leaves the bare swatch.
    if (state == TagState::On)
        painter.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5)}));
    else if (state == TagState::Mixed)
        painter.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
    painter.end();
    return QIcon(pixmap);
}

// Tells the action router whether the delegate handles an action at all; validateMenuItem decides
// whether it is possible at the moment. Actions that need a callback are answered only while that
// callback is set.
bool AppDelegate::respondsTo(const QString &action) const
{
    // The template editor is answered only where the windows gave one.
    if (action == QLatin1String("openTemplateEditor:"))
        return bool(m_openTemplateEditor);
    if (action == QLatin1String("showPreferences:"))
        return PreferencesWindow::hasPanes();
    // The import page of the account wizard, where the windows registered one.
    if (action == QLatin1String("openImportPanel:"))
        return hasAccountWizardOpener();
    if (action == QLatin1String("quickReply:"))
        return bool(m_messageWindows.quickReply);
    if (action == QLatin1String("redirectMessages:"))
        return bool(m_messageWindows.redirect);
    if (action == QLatin1String("openRuleEditor:"))
        return bool(m_openRuleEditor);
    if (action == QLatin1String("fetchAddresses:"))
        return bool(m_openAddressCollector);
    if (action == QLatin1String("editAddressLists:"))
        return bool(m_openAddressLists);
    return kOwnActions.contains(action) || isEditAction(action);
}

// Returns whether the item is enabled, and on the way may also set its title, shortcut or check
// mark. The branches that do not depend on the number of selected messages come first; an action
// without any rule is enabled.
bool AppDelegate::validateMenuItem(QAction *item)
{
    assertMainThread("the menus, the windows and the selection belong to the GUI thread");
    const QString action = ActionRouter::actionOf(item);
    // Edit actions depend on the widget that has the focus, not on the message selection.
    if (isEditAction(action))
        return canPerformEditAction(action, QApplication::focusWidget());
    if (action == QLatin1String("performClose:") || action == QLatin1String("closeTab:"))
        return validateCloseItem(item, action == QLatin1String("performClose:"));
    if (action == QLatin1String("useSmallMailboxIcons:") || action == QLatin1String("useGraphsForMessageSizes:")) {
        item->setCheckable(true);
        // The default has the action's name without its colon: "useSmallMailboxIcons:" reads
        // "useSmallMailboxIcons".
        item->setChecked(m_defaults.boolValue(action.chopped(1)));
        return true;
    }
    if (action == QLatin1String("saveAction:") || action == QLatin1String("printMessageView:"))
        return validatePrintOrSaveItem(item, action == QLatin1String("saveAction:"));
    if (action == QLatin1String("whitelistSender:") || action == QLatin1String("blacklistSender:"))
        return validateSenderListItem(item, action == QLatin1String("whitelistSender:"));
    const int count = selectionSummary().messageCount;
    // Selected folders are enough here, even when no message is selected.
    if (action == QLatin1String("fetchAddresses:"))
        return count > 0 || selectionSummary().folderCount > 0;
    if (action == QLatin1String("tags:"))
        return item->menu() || (count > 0 && m_tagAssignments.toggle); // a category always opens
    // The items that act on one selected message, and those that act on any number of them.
    static const QStringList oneMessage = {"forwardMessage:", "forwardAsAttachment:", "editAsNewMessage:",
                                           "replyWithTemplate:", "replyAllWithTemplate:", "quickReply:"};
    static const QStringList someMessages = {"replyToMessage:", "replyAllToMessage:", "messageAs:",
                                             "messageAsDraft:", "deleteMessage:", "redirectMessages:",
                                             "moveSelectedMessages:", "setTextColor:", "setBackgroundColor:"};
    if (oneMessage.contains(action))
        return count == 1;
    // Only move targets are tested against the current mailbox. Copy targets, and a move with
    // nothing selected, go on to the general rule below, which asks for at least one message.
    if (action == QLatin1String("moveSelectedMessages:") && count > 0 && ActionRouter::tagOf(item) == kMoveTargetTag)
        return !isEveryMessageIn(item->data().toString());
    if (someMessages.contains(action))
        return count > 0;
    return true;
}

// A move into the mailbox the selected messages are in already would do nothing.
bool AppDelegate::isEveryMessageIn(const QString &mailboxURL) const
{
    // Items that merely group mailboxes have no URL. They must not count as the current mailbox,
    // or their submenus would be disabled.
    if (mailboxURL.isEmpty())
        return false;
    const QList<SelectedMessage> messages = selection().messages;
    // The test for an empty list is needed because all_of is true for no elements. A single
    // message from another mailbox is enough to keep the move enabled.
    return !messages.isEmpty() && std::all_of(messages.cbegin(), messages.cend(), [&](const SelectedMessage &m) {
        return m.mailboxURL == mailboxURL;
    });
}

// With several tabs Command-W closes the tab and Command-Shift-W the window; with one, the reverse.
bool AppDelegate::validateCloseItem(QAction *item, bool closeWindow)
{
    WindowController *main = mainWindowController();
    // Without a window neither item has anything to close; the shortcuts stay as they were.
    if (!main)
        return false;
    const bool tabs = main->tabCount() > 1;
    // With three tabs, Close Window gets Command-Shift-W and Close Tab Command-W. With one tab the
    // comparison turns round, and Close Window gets Command-W.
    const unsigned mods = (closeWindow == tabs) ? (kCommandKey | kShiftKey) : kCommandKey;
    QList<QKeySequence> keys{keyEquivalent(QStringLiteral("W"), mods)};
    // Command-Shift closes the window whatever the tabs: with one tab the disabled Close Tab shows
    // that key, and Close Window answers it too.
    if (closeWindow && !tabs)
        keys << keyEquivalent(QStringLiteral("W"), kCommandKey | kShiftKey);
    item->setShortcuts(keys);
    return closeWindow || tabs;
}

// Save names what it saves: one message, several merged (Option) or each into a folder.
bool AppDelegate::validatePrintOrSaveItem(QAction *item, bool save)
{
    // Sets title and shortcut together, since the same item may still show "Save All..." or "Save
    // Merged..." from an earlier validation.
    auto saveOne = [item] {
        item->setText(L("saveAs", "Save As..."));
        item->setShortcut(keyEquivalent(QStringLiteral("S"), kCommandKey | kShiftKey));
    };
    // A compose window in front prints and saves the message being written.
    if (frontComposeDocument()) {
        // This comes before the selection is counted, so a compose window can print and save with
        // no message selected. A printer object is still required.
        if (save)
            saveOne();
        return m_printer != nullptr;
    }
    const int count = selectionSummary().messageCount;
    if (!m_printer || count == 0)
        return false;
    if (!save)
        return true;
    if (count == 1) {
        saveOne();
    } else if (ActionRouter::shared().currentModifiers() & kOptionKey) {
        // The modifiers are read while validating, so the item follows the Option key only when it
        // is validated again. With a single message the key makes no difference.
        item->setText(L("saveMerged", "Save Merged..."));
        item->setShortcut(keyEquivalent(QStringLiteral("S"), kCommandKey | kShiftKey | kOptionKey));
    } else {
        item->setText(L("saveAll", "Save All..."));
        item->setShortcut(keyEquivalent(QStringLiteral("S"), kCommandKey | kShiftKey));
    }
    return true;
}

// Checked when the one selected message's sender is on that list.
bool AppDelegate::validateSenderListItem(QAction *item, bool whitelist)
{
    item->setCheckable(true);
    // With none or several messages selected the item is disabled and its check mark removed, as
    // no single sender could be meant.
    const bool one = selectionSummary().messageCount == 1;
    bool on = false;
    if (const QList<SelectedMessage> selected = one ? selection().messages : QList<SelectedMessage>(); !selected.isEmpty()) {
        // Read on the model's thread: the item shows the last answer and is checked again when a
        // newer one arrives (a row not held yet is read first, off this thread).
        const auto revalidate = [] { ActionRouter::shared().setNeedsValidation(); };
        // A message already held is asked for its lists. If there is no answer yet, the item stays
        // unchecked, and the revalidation brings it back here once there is one.
        if (const TBVMessagePtr message = ModelManager::heldMessageForRowID(selected.first().uid)) {
            if (const auto lists = ModelManager::senderLists(message, revalidate))
                on = whitelist ? lists->whitelisted : lists->blacklisted;
        } else if (MessageRowReader::isRunning()) {
            // A message not held is read first. If its ID is in the set handed back, no new
            // validation is requested: that could find the message still not held and start the
            // same read again.
            const qint64 uid = selected.first().uid;
            MessageRowReader::read({uid}, this, [uid, revalidate](const QSet<qint64> &none) {
                if (!none.contains(uid))
                    revalidate();
            });
        }
    }
    item->setChecked(on);
    return one;
}

namespace {
// "#rrggbb", or empty to take the colour off.
void colorSelectedMessages(AppDelegate *app, const ColorMenu *menu, const QString &color)
{
    // Worked out before the messages are fetched, so the callback captures a plain bool and the
    // colour and does not depend on the menu still existing.
    const bool text = menu->table() == ColorMenu::TextColors;
    AppDelegate::withMessagesOf(app->selection().messages, app, [text, color](const QList<TBVMessagePtr> &messages) {
        // The callback may find no messages, or the model manager gone; there is nothing to colour
        // in either case.
        if (messages.isEmpty() || !ModelManager::exists())
            return;
        if (text)
            ModelManager::defaultManager().setTextColor(color, messages);
        else
            ModelManager::defaultManager().setBackgroundColor(color, messages);
    });
}
} // namespace

// The colour is passed on as text without its alpha: pure red becomes "#ff0000".
void AppDelegate::colorMenuSelectionDidChange(ColorMenu *menu, const QColor &color)
{
    // "Other..." opens the colour dialog without a colour yet: its changes come as wheel changes.
    if (color.isValid())
        colorSelectedMessages(this, menu, color.name(QColor::HexRgb));
}

// Takes the same path as a choice from the menu, so each change of the wheel that gives a valid
// colour is applied to the selected messages straight away.
void AppDelegate::colorWheelSelectionDidChange(ColorMenu *menu, const QColor &color)
{
    colorMenuSelectionDidChange(menu, color);
}

// Goes directly to the helper, because an invalid colour would be ignored by
// colorMenuSelectionDidChange and could not take the old one off.
void AppDelegate::resetColor(ColorMenu *menu)
{
    colorSelectedMessages(this, menu, QString());
}

} // namespace tbv::shell
