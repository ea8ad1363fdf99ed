/*
 * Builds the viewer window's toolbar from one static table: a row becomes a routed action or, for
 * search and deferral, a widget wrapped in an action, and is registered with the customizable base
 * under its identifier. The constructor builds the items first and applies the saved identifiers
 * afterwards. Clicks go out through ActionRouter, and its validation comes back to set the
 * deferral button's enabled state and the Mark Read title, which the item's tip and picture then
 * follow. A notification posted for this window turns the Next and Previous arrows when the list's
 * sort direction changes.
 */
#include "shell/MainWindowToolbar.h"

#include "core/NotificationNames.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/ActionRouter.h"
#include "shell/ToolbarIcons.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

namespace tbv::shell {

namespace {

// One row of the table; each key is followed by the fallback text passed with it to L(). The
// general branch of build() uses both icon and action, so a row with a null in either place needs
// a branch of its own there, as searchField and deferMessage have.
struct ItemSpec {
    const char *identifier, *labelKey, *label, *tipKey, *tip, *icon, *action;
};

// Pictures by freedesktop name: the desktop's theme, else the bundled symbolic set (ToolbarIcons).
const ItemSpec kItems[] = {
    {"getMail", "getMessagesLabel", "Get Mail", "getMessagesToolTip", "Get new mail", "mail-send-receive", "getMessages:"},
    {"newMessage", "newMessageLabel", "New", "newMessageToolTip", "Compose a new message", "mail-message-new",
     "newMessage:"},
    {"quickReplyMessage", "quickReplyMessagesLabel", "Quick Reply", "quickReplyMessagesToolTip",
     "Quick reply to sender of selected message", "mail-reply-sender", "quickReply:"},
    {"replyMessage", "replyMessagesLabel", "Reply", "replyMessagesToolTip", "Reply to sender of selected message",
     "mail-reply-sender", "replyToMessage:"},
    {"replyAllMessage", "replyAllMessagesLabel", "Reply All", "replyAllMessagesToolTip",
     "Reply to all recipients of a selected message", "mail-reply-all", "replyAllToMessage:"},
    {"forwardMessage", "forwardMessageLabel", "Forward", "forwardMessageToolTip", "Forward selected message",
     "mail-forward", "forwardMessage:"},
    {"redirectMessages", "redirectMessagesLabel", "Redirect", "redirectMessagesToolTip", "Redirect selected message",
     "mail-send", "redirectMessages:"},
    {"deferMessage", "deferMessageLabel", "Defer", "deferMessageToolTip", "Defer selected message",
     "appointment-new", nullptr},
    {"markRead", "markReadLabel", "Mark Read", "markReadToolTip", "Mark selected message as read", "mail-read",
     "markMessagesAsReadUnread:"},
    {"mailboxes", "mailboxesLabel", "Mailboxes", "mailboxesToolTip", "Show/Hide the mailboxes", "folder",
     "showHideFolderPane:"},
    {"showNextMessage", "showNextMessageLabel", "Next", "showNextMessageToolTip", "Show next unread message",
     "go-down", "selectNextMessage"},
    {"showPreviousMessage", "showPreviousMessageLabel", "Previous", "showPreviousMessageToolTip",
     "Show previous unread message", "go-up", "selectPreviousMessage"},
    {"printMessage", "printMessagesLabel", "Print", "printMessagesToolTip", "Print Message", "document-print",
     "printMessageView:"},
    {"deleteMessage", "deleteMessagesLabel", "Delete", "deleteMessagesToolTip", "Delete Message", "edit-delete",
     "deleteMessages:"},
    {"markMessageAsJunk", "markMessageAsJunkLabel", "Junk", "markMessageAsJunkToolTip", "Mark Message as Junk",
     "mail-mark-junk", "markMessagesAsJunkNotJunk:"},
    {"searchField", "searchFieldLabel", "Search", "searchFieldToolTip", "Search Messages", nullptr, nullptr},
};

// Codes of the deferral list by position: hours, or the special values.
constexpr int kDeferCodes[21] = {1, 2, 3, 6, 12, 24, 48, 72, 96, 120, 144, 168, 336, 504, 672, -1, -2, -3, -4, 0, -100};

} // namespace

MainWindowToolbar::MainWindowToolbar(QMainWindow *window, UserDefaults &defaults)
    : CustomizableToolbar(window, QLatin1String(kMainWindowToolbarIdentifier), L("mainToolbarTitle", "Toolbar"),
                          defaultItemIdentifiers(), allowedItemIdentifiers(), defaults)
{
    // addItem() has to have registered every item before the saved identifiers are applied, or
    // they would refer to nothing.
    build();
    restoreItemIdentifiers();
    // The list of this window tells its sort direction after every sort.
    const quint64 observer = NotificationCenter::defaultCenter().addObserver(
        QLatin1String(kThreadPaneSortIndicatorMayHaveChanged), static_cast<const QWidget *>(window), [this](const Notification &n) {
            // A notification without the key is ignored; an invalid variant would otherwise read
            // as false and turn the arrows to descending.
            const QVariant ascending = n.userInfo.value(QLatin1String(kSortIndicatorAscendingKey));
            if (ascending.isValid())
                sortIndicatorChanged(ascending.toBool());
        });
    // The callback above holds a bare pointer to this toolbar, so it has to go when the toolbar
    // does. This lambda captures only the observer's number, because destroyed is emitted from the
    // QObject destructor, when the toolbar's own part no longer exists.
    connect(this, &QObject::destroyed, [observer] { NotificationCenter::defaultCenter().removeObserver(observer); });
}

// The layout before the user customizes anything. Quick Reply and Mailboxes are left out and can
// only be added by customizing. The names have to match identifiers in kItems exactly, since
// nothing here checks them.
QStringList MainWindowToolbar::defaultItemIdentifiers()
{
    const QString sp = QLatin1String(kSpaceItem);
    return {sp, "getMail", "newMessage", sp, "replyMessage", "replyAllMessage", "forwardMessage", "redirectMessages",
            "markRead", "deferMessage", sp, "showNextMessage", "showPreviousMessage", "printMessage", sp,
            "deleteMessage", "markMessageAsJunk", QLatin1String(kFlexibleSpaceItem), "searchField"};
}

// Derived from kItems, so a new row is offered for customizing without a change here; the
// separator and the two kinds of space follow the real items.
QStringList MainWindowToolbar::allowedItemIdentifiers()
{
    QStringList ids;
    for (const ItemSpec &spec : kItems)
        ids << QLatin1String(spec.identifier);
    ids << QLatin1String(kSeparatorItem) << QLatin1String(kSpaceItem) << QLatin1String(kFlexibleSpaceItem);
    return ids;
}

QMenu *MainWindowToolbar::makeDeferMenu(QObject *router, QWidget *parent)
{
    // The cast gives null both for a null router and for an object of another class, and both
    // cases fall back to the shared router.
    auto *own = qobject_cast<ActionRouter *>(router);
    ActionRouter &items = own ? *own : ActionRouter::shared();
    auto *menu = new QMenu(QStringLiteral("Deferment"), parent);
    // Titles and kDeferCodes are matched by position alone, so a translation has to keep all 21
    // comma-separated entries in this order, including the empty one before the last, which stands
    // where the code is 0.
    const QStringList titles =
        L("defermentMenu", "1 hour,2 hours,3 hours,6 hours,12 hours,1 day,2 days,3 days,4 days,5 days,6 days,1 "
                           "week,2 weeks,3 weeks,4 weeks,Until Tomorrow,Until Next Week,Until Next Month,Until "
                           "Date...,,Cancel Deferment")
            .split(u',');
    // Keeps both arrays in bounds: a shorter translated list loses its last entries, and titles
    // beyond the 21st are ignored.
    const int used = std::min<int>(titles.size(), 21);
    for (int i = 0; i < used; ++i) {
        const int code = kDeferCodes[i];
        if (code == 0) {
            menu->addSeparator();
            continue;
        }
        // Positive codes are hours turned into seconds, so 24 becomes 86400 and the largest, 672,
        // becomes 2419200. Codes -1 to -4 pass through unchanged, and anything lower becomes -100.
        const int tag = code > 0 ? code * 3600 : (code >= -4 ? code : -100);
        QAction *item = items.makeAction(menu, QStringLiteral("deferMessages:"), titles[i], tag);
        menu->addAction(item);
    }
    return menu;
}

void MainWindowToolbar::build()
{
    QMainWindow *w = window();
    ActionRouter &router = ActionRouter::shared();
    for (const ItemSpec &spec : kItems) {
        const QString id = QLatin1String(spec.identifier);
        const QString label = L(spec.labelKey, spec.label);
        const QString tip = L(spec.tipKey, spec.tip);
        QAction *item = nullptr;
        if (id == QLatin1String("searchField")) {
            m_search = new QLineEdit(w);
            m_search->setPlaceholderText(label);
            m_search->setToolTip(tip);
            m_search->setAccessibleName(label);
            m_search->setClearButtonEnabled(true);
            const QSize hint = m_search->sizeHint();
            // A tenth of the preferred width, but at least 60 pixels: a hint of 150 would give 15
            // and is raised to 60. The field can thus shrink a lot before it is pushed off the
            // bar.
            m_search->setMinimumWidth(std::max(60, int(hint.width() * 0.1)));
            m_search->setMaximumWidth(408);
            // The base handles actions, so the field travels inside a widget action, which takes
            // ownership of it.
            auto *wa = new QWidgetAction(this);
            wa->setDefaultWidget(m_search);
            item = wa;
            connect(m_search, &QLineEdit::returnPressed, this, [] { ActionRouter::shared().perform("performSearch:"); });
        } else if (id == QLatin1String("deferMessage")) {
            m_deferButton = new QToolButton(w);
            m_deferButton->setText(label);
            m_deferButton->setToolTip(tip);
            m_deferButton->setAccessibleName(label);
            m_deferButton->setIcon(toolbarIcon(QLatin1String(spec.icon), w->palette()));
            m_deferButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            m_deferButton->setAutoRaise(true);
            // The button has no action of its own; a click anywhere on it opens the menu.
            m_deferButton->setPopupMode(QToolButton::InstantPopup);
            // The toolbar is not an ActionRouter, so the menu's items end up on the shared router,
            // the same one whose validation is listened to below.
            m_deferButton->setMenu(makeDeferMenu(this, m_deferButton));
            m_deferButton->setObjectName(id);
            m_deferButton->setEnabled(false);
            // The button is usable while one of its menu's items is (there is a selection to defer).
            connect(&router, &ActionRouter::validatedAll, m_deferButton, [button = m_deferButton] {
                // Separators are skipped because an action is enabled by default; counting them
                // would keep the button enabled with nothing to defer.
                bool any = false;
                for (const QAction *item : button->menu()->actions())
                    any = any || (!item->isSeparator() && item->isEnabled());
                button->setEnabled(any);
            });
            auto *wa = new QWidgetAction(this);
            wa->setDefaultWidget(m_deferButton);
            item = wa;
        } else {
            item = router.makeAction(this, QLatin1String(spec.action), label);
            item->setToolTip(tip);
            item->setIcon(toolbarIcon(QLatin1String(spec.icon), w->palette()));
        }
        // For the two widget items this names the wrapping action as well, whose text is otherwise
        // empty.
        item->setText(label);
        item->setObjectName(id);
        addItem(id, item);
    }

    // Has to come after the loop, since the item must exist by now: the function connects to it
    // without a null check.
    followReadUnreadTitle(itemForIdentifier(QStringLiteral("markRead")), w);
}

// Works from the action's changed signal, so whoever retitles the item need not know about tip or
// picture. The title is compared with the localized string, so validation has to use that same
// string. The action is the connection's context, which ends the connection with it.
void followReadUnreadTitle(QAction *markRead, QWidget *window)
{
    QObject::connect(markRead, &QAction::changed, markRead, [markRead, window = QPointer<QWidget>(window)] {
        const bool unread = markRead->text() == L("markAsUnreadStr", "Mark As Unread");
        const QString tip = unread ? L("markUnreadToolTip", "Mark selected message as unread")
                                   : L("markReadToolTip", "Mark selected message as read");
        // Also ends the recursion: setToolTip() and setIcon() emit changed again, and the nested
        // call finds the tip already right and returns. The tip therefore has to be set before the
        // icon.
        if (markRead->toolTip() == tip || !window)
            return;
        markRead->setToolTip(tip);
        markRead->setIcon(toolbarIcon(unread ? QStringLiteral("mail-unread") : QStringLiteral("mail-read"),
                                      window->palette()));
    });
}

void MainWindowToolbar::sortIndicatorChanged(bool ascending)
{
    // The member starts as true, matching the table's pictures (Next down, Previous up), so a
    // first report of ascending changes nothing.
    if (ascending == m_ascending)
        return;
    m_ascending = ascending;
    QAction *next = itemForIdentifier(QStringLiteral("showNextMessage"));
    QAction *previous = itemForIdentifier(QStringLiteral("showPreviousMessage"));
    const QPalette palette = window()->palette();
    next->setIcon(toolbarIcon(ascending ? QStringLiteral("go-down") : QStringLiteral("go-up"), palette));
    previous->setIcon(toolbarIcon(ascending ? QStringLiteral("go-up") : QStringLiteral("go-down"), palette));
    // The next validation enables them again.
    next->setEnabled(false);
    previous->setEnabled(false);
    ActionRouter::shared().setNeedsValidation();
}

} // namespace tbv::shell
