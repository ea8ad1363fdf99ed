// The delegate's menus: the dynamic submenus it fills, and the actions it validates and performs
// when no window answers them.
#include "shell/AppDelegate.h"

#include "core/AccountWizardOpener.h"

#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "core/PreferenceNotifications.h"
#include "core/TBVPrefs.h"
#include "models/ModelManager.h"
#include "models/TBVMessage.h"
#include "platform/KeyEquivalent.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/ColumnsMenu.h"
#include "shell/DocumentController.h"
#include "shell/EditCommands.h"
#include "shell/FileNames.h"
#include "shell/HelpWindow.h"
#include "shell/MainMenu.h"
#include "shell/MessagePrinter.h"
#include "shell/PreferencesWindow.h"
#include "shell/WindowController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QUrl>

namespace tbv::shell {

namespace {

const QStringList kOwnActions = {
    "newMessage:", "replyToMessage:", "replyAllToMessage:", "forwardMessage:", "forwardAsAttachment:", "messageAs:", "messageAsDraft:",
    "editAsNewMessage:", "deleteMessage:", "useSmallMailboxIcons:", "useGraphsForMessageSizes:",
    "launchHelpPage:", "launchBetaPage:", "performClose:", "closeTab:", "newViewerWindow:", "newLogWindow:",
    "updateSoftware:", "terminate:", "saveAction:", "printMessageView:", "tags:", "emptyTrash:",
    "getNewMessagesForAccount:", "moveSelectedMessages:", "replyWithTemplate:", "replyAllWithTemplate:",
    "getMessages:", "whitelistSender:", "blacklistSender:", "addSenderToAddressBook:", "setTextColor:",
    "setBackgroundColor:", "openTemplateEditor:",
};

// The model's objects of the selected messages (rows gone since are left out).
QList<TBVMessagePtr> messagesOf(const QList<SelectedMessage> &selected)
{
    QList<TBVMessagePtr> messages;
    for (const SelectedMessage &m : selected)
        if (TBVMessagePtr message = ModelManager::messageForRowID(m.uid))
            messages << message;
    return messages;
}

bool isWebURL(const QString &text)
{
    const QUrl url(text);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// The account a new message is written from: the one of the selected mailboxes, else the one of the
// selected message; none (the first identity) when the folder shows several accounts.
int newMessageAccount(const Selection &sel, const QList<SelectedMessage> &messages)
{
    if (sel.folderIsUnified || sel.folderSpansAccounts || sel.folderAccountIDs.size() > 1)
        return 0;
    if (sel.folderAccountIDs.size() == 1)
        return sel.folderAccountIDs.first();
    return messages.isEmpty() ? 0 : messages.first().accountID;
}

} // namespace

void AppDelegate::openComposeWindow(int type, const SelectedMessage *message, const QString &selectedText)
{
    // A new message names only the account it is written from (its From identity), never a message.
    const QString url = type == ComposeTypeNew ? composeURL(type, message ? message->accountID : 0, 0, 0, 0, 0, QString())
                        : message ? composeURL(type, message->accountID, message->uid, message->remoteUid, 0, -1, selectedText)
                                  : composeURL(type, 0, 0, 0, 0, -1, selectedText);
    TBVLog("openComposeWindow with %s", qPrintable(url));
    DocumentController::shared().openDocumentWithContentsOfURL(url);
}

int AppDelegate::openComposeWindow(int type, const QList<SelectedMessage> &messages, quint64 replyAsUid,
                                   int templateID, const QString &quotedHtml)
{
    if (type == ComposeTypeNew) {
        DocumentController::shared().openDocumentWithContentsOfURL(
            composeURL(type, newMessageAccount(selection(), messages), 0, 0, 0, 0, QString()));
        return 1;
    }
    if (messages.size() > 9) {
        AlertRequest alert;
        alert.informativeText = L("openManyComposeWindowsAlert",
                                  "%d messages are selected. Do you really want to forward or reply to all these "
                                  "messages at once?\nThis will open %d windows.")
                                    .replace(QLatin1String("%d"), QString::number(messages.size()));
        alert.alternateButton = L("cancelButtonText", "Cancel");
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

void AppDelegate::menuNeedsUpdate(QMenu *menu, int tag)
{
    auto disabledItem = [menu](const QString &title) { menu->addAction(title)->setEnabled(false); };
    switch (tag) {
    case kTagsMenuTag:
        updateTagsMenu(menu, 0, 0);
        break;
    case kColumnsMenuTag:
        copyColumnsMenu(menu);
        break;
    case kCopyMenuTag:
    case kMoveMenuTag:
        updateAccountsMenu(menu, tag == kCopyMenuTag ? kCopyTargetTag : kMoveTargetTag);
        break;
    case kEmptyTrashMenuTag: {
        menu->clear();
        const QList<AccountEntry> accounts = m_accounts ? m_accounts() : QList<AccountEntry>();
        if (accounts.isEmpty()) {
            disabledItem(QStringLiteral("(No accounts available)"));
            break;
        }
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
        break;
    }
    case kGetNewMailMenuTag: {
        menu->clear();
        QAction *all = ActionRouter::shared().makeAction(
            menu, QStringLiteral("getNewMessagesForAccount:"), L("localizedAllAccountsString", "All Accounts"));
        all->setShortcut(keyEquivalent(QStringLiteral("0"), kCommandKey));
        menu->addAction(all);
        menu->addSeparator();
        const QList<AccountEntry> accounts = m_accounts ? m_accounts() : QList<AccountEntry>();
        for (const AccountEntry &a : accounts) {
            if (a.local)
                continue;
            QAction *item =
                ActionRouter::shared().makeAction(menu, QStringLiteral("getNewMessagesForAccount:"), a.name);
            item->setData(a.id);
            menu->addAction(item);
        }
        break;
    }
    case kReplyWithTemplateMenuTag:
    case kReplyAllWithTemplateMenuTag:
    {
        menu->clear();
        if (selectionSummary().messageCount == 0)
            break;
        const QList<TemplateEntry> templates = m_templates ? m_templates() : QList<TemplateEntry>();
        if (templates.isEmpty()) {
            disabledItem(L("localizedNoTemplatesString", "(No templates available)"));
            break;
        }
        const QString action = tag == kReplyWithTemplateMenuTag ? QStringLiteral("replyWithTemplate:")
                                                                : QStringLiteral("replyAllWithTemplate:");
        for (const TemplateEntry &t : templates)
            menu->addAction(ActionRouter::shared().makeAction(menu, action, t.name, t.id));
        break;
    }
    case kMessagesMenuTag:
        for (QAction *item : menu->actions()) {
            if (ActionRouter::tagOf(item) == kDeleteMessageItemTag)
                item->setText(selectionSummary().messageCount <= 1 ? L("localizedDeleteMessageString", "Delete Message")
                                                                : L("localizedDeleteMessagesString", "Delete Messages"));
        }
        break;
    default:
        break;
    }
}

void AppDelegate::updateAccountsMenu(QMenu *menu, int tag)
{
    menu->clear();
    const QList<MailboxMenuEntry> accounts = m_mailboxes ? m_mailboxes() : QList<MailboxMenuEntry>();
    // Every level lists its children; only real mailboxes carry the target tag and their URL.
    std::function<void(QAction *, const MailboxMenuEntry &)> addChildren = [&](QAction *item,
                                                                             const MailboxMenuEntry &node) {
        if (node.children.isEmpty())
            return;
        auto *sub = new QMenu(node.name, menu);
        // Only the top level is validated when the menu opens: each level below on its own opening.
        ActionRouter::shared().watchMenu(sub);
        // A mailbox with subfolders only opens its submenu: it is offered again at the top of it.
        if (!node.url.isEmpty()) {
            QAction *self = ActionRouter::shared().makeAction(sub, QStringLiteral("moveSelectedMessages:"), node.name, tag);
            self->setData(node.url);
            sub->addAction(self);
            sub->addSeparator();
        }
        for (const MailboxMenuEntry &child : node.children) {
            QAction *childItem = ActionRouter::shared().makeAction(sub, QStringLiteral("moveSelectedMessages:"),
                                                                   child.name, child.url.isEmpty() ? 0 : tag);
            if (!child.url.isEmpty())
                childItem->setData(child.url);
            sub->addAction(childItem);
            addChildren(childItem, child);
        }
        item->setMenu(sub);
    };
    for (const MailboxMenuEntry &account : accounts) {
        QAction *item = ActionRouter::shared().makeAction(menu, QStringLiteral("moveSelectedMessages:"), account.name);
        menu->addAction(item);
        addChildren(item, account);
    }
}

void AppDelegate::updateTagsMenu(QMenu *menu, qint64 category, unsigned level)
{
    QList<qint64> uids;
    for (const SelectedMessage &m : selection().messages)
        uids << m.uid;
    const QHash<qint64, int> counts = m_tagAssignments.counts && !uids.isEmpty() ? m_tagAssignments.counts(uids)
                                                                                 : QHash<qint64, int>();
    fillTagsMenu(menu, category, level, counts, int(uids.size()));
}

void AppDelegate::fillTagsMenu(QMenu *menu, qint64 category, unsigned level, const QHash<qint64, int> &counts,
                               int selected)
{
    if (level > 20)
        return;
    menu->clear();
    const QList<TagEntry> entries = m_tags ? m_tags(category) : QList<TagEntry>();
    if (entries.isEmpty()) {
        menu->addAction(QString())->setEnabled(false);
        return;
    }
    const qreal ratio = menu->devicePixelRatioF();
    for (const TagEntry &entry : entries) {
        if (!entry.isCategory && entry.category != category)
            continue;
        QAction *item = ActionRouter::shared().makeAction(menu, QStringLiteral("tags:"), entry.name, int(entry.id));
        const int carrying = counts.value(entry.id);
        const TagState state = carrying == 0 ? TagState::Off : carrying >= selected ? TagState::On : TagState::Mixed;
        item->setCheckable(true);
        item->setChecked(state == TagState::On);
        item->setProperty(kTagStateProperty, int(state));
        item->setIcon(tagIcon(entry.color, state, ratio));
        menu->addAction(item);
        if (entry.isCategory) {
            auto *sub = new QMenu(entry.name, menu);
            fillTagsMenu(sub, entry.id, level + 1, counts, selected);
            item->setMenu(sub);
        }
    }
}

QIcon AppDelegate::tagIcon(const QColor &color, TagState state, qreal ratio)
{
    constexpr int kSide = 16;
    QPixmap pixmap(QSize(kSide, kSide) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF swatch(1.5, 1.5, kSide - 3, kSide - 3);
    const QColor fill = color.isValid() ? color : QColor(Qt::transparent);
    painter.setPen(QPen(color.isValid() ? color.darker(140) : QColor(128, 128, 128), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(swatch, 3, 3);
    // The mark in black or white, whichever stands out on the colour.
    const bool dark = fill.alpha() > 128 && fill.lightnessF() < 0.55;
    painter.setPen(QPen(dark ? Qt::white : Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (state == TagState::On)
        painter.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5)}));
    else if (state == TagState::Mixed)
        painter.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
    painter.end();
    return QIcon(pixmap);
}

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

bool AppDelegate::validateMenuItem(QAction *item)
{
    const QString action = ActionRouter::actionOf(item);
    if (isEditAction(action))
        return canPerformEditAction(action, QApplication::focusWidget());
    const int count = selectionSummary().messageCount;
    const unsigned modifiers = ActionRouter::shared().currentModifiers();

    if (action == QLatin1String("performClose:") || action == QLatin1String("closeTab:")) {
        WindowController *main = mainWindowController();
        const bool close = action == QLatin1String("performClose:");
        if (!main)
            return false;
        const bool tabs = main->tabCount() > 1;
        // With several tabs Command closes the tab and Command-Shift the window; else the reverse.
        const unsigned mods = (close == tabs) ? (kCommandKey | kShiftKey) : kCommandKey;
        QList<QKeySequence> keys{keyEquivalent(QStringLiteral("W"), mods)};
        // Command-Shift closes the window whatever the tabs: with one tab the disabled Close Tab shows
        // that key, and Close Window answers it too.
        if (close && !tabs)
            keys << keyEquivalent(QStringLiteral("W"), kCommandKey | kShiftKey);
        item->setShortcuts(keys);
        return close || tabs;
    }
    if (action == QLatin1String("useSmallMailboxIcons:") || action == QLatin1String("useGraphsForMessageSizes:")) {
        item->setCheckable(true);
        item->setChecked(m_defaults.boolValue(action.chopped(1)));
        return true;
    }
    // A compose window in front prints and saves the message being written.
    if ((action == QLatin1String("saveAction:") || action == QLatin1String("printMessageView:")) && frontComposeDocument()) {
        if (action == QLatin1String("saveAction:")) {
            item->setText(L("saveAs", "Save As..."));
            item->setShortcut(keyEquivalent(QStringLiteral("S"), kCommandKey | kShiftKey));
        }
        return m_printer != nullptr;
    }
    if (action == QLatin1String("saveAction:")) {
        if (!m_printer || count == 0)
            return false;
        if (count == 1) {
            item->setText(L("saveAs", "Save As..."));
            item->setShortcut(keyEquivalent(QStringLiteral("S"), kCommandKey | kShiftKey));
        } else if (modifiers & kOptionKey) {
            item->setText(L("saveMerged", "Save Merged..."));
            item->setShortcut(keyEquivalent(QStringLiteral("S"), kCommandKey | kShiftKey | kOptionKey));
        } else {
            item->setText(L("saveAll", "Save All..."));
            item->setShortcut(keyEquivalent(QStringLiteral("S"), kCommandKey | kShiftKey));
        }
        return true;
    }
    if (action == QLatin1String("printMessageView:"))
        return m_printer && count > 0;
    if (action == QLatin1String("fetchAddresses:"))
        return count > 0 || selectionSummary().folderCount > 0;
    if (action == QLatin1String("forwardMessage:") || action == QLatin1String("forwardAsAttachment:")
        || action == QLatin1String("editAsNewMessage:"))
        return count == 1;
    if (action == QLatin1String("tags:"))
        return item->menu() || (count > 0 && m_tagAssignments.set); // a category always opens
    if (action == QLatin1String("replyToMessage:") || action == QLatin1String("replyAllToMessage:") ||
        action == QLatin1String("messageAs:") || action == QLatin1String("messageAsDraft:") ||
        action == QLatin1String("deleteMessage:"))
        return count > 0;
    if (action == QLatin1String("replyWithTemplate:") || action == QLatin1String("replyAllWithTemplate:") ||
        action == QLatin1String("quickReply:"))
        return count == 1;
    if (action == QLatin1String("redirectMessages:"))
        return count > 0;
    if (action == QLatin1String("moveSelectedMessages:") || action == QLatin1String("setTextColor:") ||
        action == QLatin1String("setBackgroundColor:"))
        return count > 0;
    if (action == QLatin1String("whitelistSender:") || action == QLatin1String("blacklistSender:")) {
        item->setCheckable(true);
        bool on = false;
        if (count == 1) {
            const QList<TBVMessagePtr> messages = messagesOf(selection().messages);
            if (!messages.isEmpty()) {
                const ModelManager::SenderLists lists = ModelManager::senderLists(messages.first());
                on = action == QLatin1String("whitelistSender:") ? lists.whitelisted : lists.blacklisted;
            }
        }
        item->setChecked(on);
        return count == 1;
    }
    return true;
}

namespace {
// "#rrggbb", or empty to take the colour off.
void colorSelectedMessages(const Selection &selection, const ColorMenu *menu, const QString &color)
{
    const QList<TBVMessagePtr> messages = messagesOf(selection.messages);
    if (messages.isEmpty() || !ModelManager::exists())
        return;
    if (menu->table() == ColorMenu::TextColors)
        ModelManager::defaultManager().setTextColor(color, messages);
    else
        ModelManager::defaultManager().setBackgroundColor(color, messages);
}
} // namespace

void AppDelegate::colorMenuSelectionDidChange(ColorMenu *menu, const QColor &color)
{
    // "Other..." opens the colour dialog without a colour yet: its changes come as wheel changes.
    if (color.isValid())
        colorSelectedMessages(selection(), menu, color.name(QColor::HexRgb));
}

void AppDelegate::colorWheelSelectionDidChange(ColorMenu *menu, const QColor &color)
{
    colorMenuSelectionDidChange(menu, color);
}

void AppDelegate::resetColor(ColorMenu *menu)
{
    colorSelectedMessages(selection(), menu, QString());
}

void AppDelegate::printOrSaveComposeDocument(ComposeDocument *document, bool save)
{
    QPointer<AppDelegate> self(this);
    document->contentForPrinting([self, save](const QVariantMap &content) {
        if (!self || !self->m_printer || content.isEmpty())
            return;
        const QString subject = content.value(QStringLiteral("SUBJECT")).toString();
        auto report = [save](bool ok, const QString &error) {
            if (ok)
                return;
            if (save)
                Alerts::show({L("saveFailedTitle", "The messages could not be saved"), error, QString(), QString()});
            else
                TBVLog("printMessageView failed: %s", qPrintable(error));
        };
        if (!save) {
            self->m_printer->printContent(content, subject, report);
            return;
        }
        const QString path = QFileDialog::getSaveFileName(nullptr, QString(), fileNameFromSubject(subject, QStringLiteral("rtf")),
                                                          QStringLiteral("RTF (*.rtf)"));
        if (!path.isEmpty())
            self->m_printer->saveContent(content, path, report);
    });
}

void AppDelegate::perform(const QString &action, QAction *sender)
{
    if (isEditAction(action)) {
        performEditAction(action, QApplication::focusWidget());
        return;
    }
    if ((action == QLatin1String("printMessageView:") || action == QLatin1String("saveAction:")) && m_printer)
        if (ComposeDocument *document = frontComposeDocument()) {
            printOrSaveComposeDocument(document, action == QLatin1String("saveAction:"));
            return;
        }
    const Selection sel = selection();
    if (action == QLatin1String("newMessage:")) {
        openComposeWindow(ComposeTypeNew, sel.messages);
    } else if (action == QLatin1String("replyToMessage:") || action == QLatin1String("replyAllToMessage:") ||
               action == QLatin1String("forwardMessage:")) {
        const int type = action == QLatin1String("replyToMessage:")      ? ComposeTypeReply
                         : action == QLatin1String("replyAllToMessage:") ? ComposeTypeReplyAll
                                                                         : ComposeTypeForward;
        // One message quotes what is selected of it in the message pane (the page answers later),
        // unless the message pane's settings say otherwise.
        if (sel.messages.size() == 1 && m_paneAccess.selectionHTML &&
            TBVPrefs::boolForKey(QStringLiteral("UseSelectionForReplyButton"))) {
            const SelectedMessage message = sel.messages.first();
            QPointer<AppDelegate> self(this);
            m_paneAccess.selectionHTML([self, type, message](const QString &html) {
                if (self)
                    self->openComposeWindow(type, {message}, 0, 0, html.isEmpty() ? QString() : html);
            });
        } else {
            openComposeWindow(type, sel.messages);
        }
    } else if (action == QLatin1String("forwardAsAttachment:")) {
        // The original goes along whole, so nothing of it is quoted.
        openComposeWindow(ComposeTypeForwardAlternate, sel.messages);
    } else if (action == QLatin1String("getMessages:")) {
        // The accounts of the selected folders; a unified or smart folder asks every account.
        if (sel.folderCount == 0)
            return;
        if (sel.folderSpansAccounts)
            MailCommands::getNewMail(std::nullopt);
        else
            for (const int account : sel.folderAccountIDs)
                MailCommands::getNewMail(account);
    } else if (action == QLatin1String("whitelistSender:") || action == QLatin1String("blacklistSender:")) {
        const QList<TBVMessagePtr> messages = messagesOf(sel.messages);
        if (messages.isEmpty() || !ModelManager::exists())
            return;
        const ModelManager::SenderLists lists = ModelManager::senderLists(messages.first());
        if (action == QLatin1String("whitelistSender:"))
            ModelManager::defaultManager().whitelistSender(messages, !lists.whitelisted);
        else
            ModelManager::defaultManager().blacklistSender(messages, !lists.blacklisted);
    } else if (action == QLatin1String("addSenderToAddressBook:")) {
        const QList<TBVMessagePtr> messages = messagesOf(sel.messages);
        if (messages.isEmpty() || !ModelManager::exists())
            return;
        if (const QString error = ModelManager::defaultManager().addSenderToContacts(messages.first()); !error.isEmpty())
            Alerts::show({L("addSenderFailedTitle", "The sender could not be added to the contacts"), error,
                          QString(), QString()});
    } else if (action == QLatin1String("messageAs:") || action == QLatin1String("editAsNewMessage:")) {
        openComposeWindow(ComposeTypeMessageAs, sel.messages);
    } else if (action == QLatin1String("messageAsDraft:")) {
        openComposeWindow(ComposeTypeMessageAsDraft, sel.messages);
    } else if (action == QLatin1String("deleteMessage:")) {
        const DeletePlan plan = planDeletion(sel.messages, ActionRouter::shared().currentModifiers() & kOptionKey);
        for (const DeleteGroup &group : plan.groups) {
            QVariantMap request = group.parameters();
            request.insert(QStringLiteral("accountURL"), group.accountURL);
            NotificationCenter::defaultCenter().post(QString::fromLatin1(kDeleteMessagesRequest), nullptr, request);
        }
        if (!plan.stuck.isEmpty()) {
            AlertRequest alert;
            alert.messageText = L("noTrashAlertTitle", "Some messages were not deleted");
            alert.informativeText = L("noTrashAlertText", "%1 messages have no Trash mailbox to go to and stay where they are.")
                                        .arg(plan.stuck.size());
            Alerts::show(alert);
        }
    } else if (action == QLatin1String("useSmallMailboxIcons:") || action == QLatin1String("useGraphsForMessageSizes:")) {
        const QString key = action.chopped(1);
        m_defaults.setObject(key, !m_defaults.boolValue(key));
        NotificationCenter::defaultCenter().post(key == QLatin1String("useSmallMailboxIcons")
                                                     ? QString::fromLatin1(kPrefsChangedUseSmallMailboxIcons)
                                                     : QString::fromLatin1(kPrefsChangedUseGraphsForMessageSizes),
                                                 this);
    } else if (action == QLatin1String("launchHelpPage:") || action == QLatin1String("launchBetaPage:")) {
        const QString url = m_defaults.string(action == QLatin1String("launchHelpPage:") ? QStringLiteral("helpURL")
                                                                                         : QStringLiteral("betaURL"));
        // Without a configured page the bundled guide answers (its section on versions for the
        // test versions).
        if (isWebURL(url))
            QDesktopServices::openUrl(QUrl(url));
        else
            HelpWindow::show(action == QLatin1String("launchBetaPage:") ? QStringLiteral("versions") : QString());
    } else if (action == QLatin1String("updateSoftware:")) {
        AlertRequest alert;
        alert.messageText = L("updatesFromSystemTitle", "Updates come with your system's updates");
        alert.informativeText = L("updatesFromSystemText",
                                  "Tamblevor Mail is installed and updated by your system's package manager.");
        Alerts::show(alert);
    } else if (action == QLatin1String("performClose:")) {
        if (WindowController *main = mainWindowController())
            main->close();
    } else if (action == QLatin1String("closeTab:")) {
        if (WindowController *main = mainWindowController())
            main->closeTab();
    } else if (action == QLatin1String("newViewerWindow:")) {
        newViewerWindow();
    } else if (action == QLatin1String("newLogWindow:")) {
        newLogWindow();
    } else if (action == QLatin1String("openTemplateEditor:") && m_openTemplateEditor) {
        m_openTemplateEditor();
    } else if (action == QLatin1String("showPreferences:")) {
        PreferencesWindow::showPreferences();
    } else if (action == QLatin1String("openImportPanel:")) {
        WindowController *main = mainWindowController();
        openAccountWizard(main ? main->window() : nullptr, AccountWizardStart::Import);
    } else if (action == QLatin1String("quickReply:") && m_messageWindows.quickReply && sel.messages.size() == 1) {
        m_messageWindows.quickReply(sel.messages.first());
    } else if (action == QLatin1String("redirectMessages:") && m_messageWindows.redirect && !sel.messages.isEmpty()) {
        m_messageWindows.redirect(sel.messages);
    } else if (action == QLatin1String("openRuleEditor:") && m_openRuleEditor) {
        m_openRuleEditor();
    } else if (action == QLatin1String("fetchAddresses:") && m_openAddressCollector) {
        m_openAddressCollector();
    } else if (action == QLatin1String("editAddressLists:") && m_openAddressLists) {
        m_openAddressLists();
    } else if (action == QLatin1String("printMessageView:") && m_printer) {
        // One message shown as source prints as shown.
        const QString subject = sel.messages.isEmpty() ? QString() : sel.messages.first().subject;
        QPointer<AppDelegate> self(this);
        if (sel.messages.size() == 1 && m_paneAccess.displayedSource &&
            m_paneAccess.displayedSource([self, subject](const QString &text) {
                if (self && self->m_printer)
                    self->m_printer->printDisplayedSource(text, subject);
            }))
            return;
        m_printer->printMessages(sel.messages, [](bool ok, const QString &error) {
            if (!ok)
                TBVLog("printMessageView failed: %s", qPrintable(error));
        });
    } else if (action == QLatin1String("saveAction:") && m_printer && !sel.messages.isEmpty()) {
        auto report = [](bool ok, const QString &error) {
            if (!ok)
                Alerts::show({L("saveFailedTitle", "The messages could not be saved"), error, QString(), QString()});
        };
        // One message shown as source is saved as shown.
        const QString subject = sel.messages.first().subject;
        if (sel.messages.size() == 1 && m_paneAccess.displayedSource &&
            m_paneAccess.displayedSource([report, subject](const QString &text) {
                const QString path = QFileDialog::getSaveFileName(nullptr, QString(),
                                                                  fileNameFromSubject(subject, QStringLiteral("rtf")),
                                                                  QStringLiteral("RTF (*.rtf)"));
                QString error;
                if (!path.isEmpty() && !MessagePrinter::saveDisplayedSource(text, path, &error))
                    report(false, error);
            }))
            return;
        const bool merge = sel.messages.size() == 1 || (ActionRouter::shared().currentModifiers() & kOptionKey);
        if (merge) {
            TBVLog("saveAction - merge files");
            const QString path = QFileDialog::getSaveFileName(
                nullptr, sel.messages.size() > 1 ? L("saveMergedMessagesAs", "Save Merged Messages") : QString(),
                fileNameFromSubject(sel.messages.first().subject, QStringLiteral("rtf")), QStringLiteral("RTF (*.rtf)"));
            if (!path.isEmpty())
                m_printer->saveMergedMessages(sel.messages, path, report);
        } else {
            TBVLog("saveAction - multiple batch in folder");
            const QString folder = QFileDialog::getExistingDirectory(nullptr, L("saveMultipleMessages", "Save Multiple Messages"));
            if (!folder.isEmpty())
                m_printer->saveMessagesIntoFolder(sel.messages, folder, report);
        }
    } else if (action == QLatin1String("moveSelectedMessages:")) {
        const QString destination = sender ? sender->data().toString() : QString();
        if (destination.isEmpty())
            return; // an account or a path level
        QList<qint64> uids;
        for (const SelectedMessage &m : sel.messages)
            uids << m.uid;
        MailCommands::copyMove(ActionRouter::tagOf(sender) == kCopyTargetTag, destination, uids);
    } else if (action == QLatin1String("replyWithTemplate:") || action == QLatin1String("replyAllWithTemplate:")) {
        if (sel.messages.size() == 1 && sender)
            openComposeWindow(action == QLatin1String("replyWithTemplate:") ? ComposeTypeReplyWithTemplate
                                                                            : ComposeTypeReplyAllWithTemplate,
                              sel.messages, 0, ActionRouter::tagOf(sender));
    } else if (action == QLatin1String("emptyTrash:")) {
        AlertRequest alert;
        alert.messageText = L("emptyTrashAlertTitleText", "Empty Trash");
        alert.defaultButton = L("emptyTrashEmptyButtonText", "Empty");
        alert.alternateButton = L("emptyTrashCancelButtonText", "Cancel");
        alert.informativeText = L("emptyTrashAlertInfomativeTextFormatString",
                                  "Are you sure you want to delete the messages in the trash?  This cannot be undone!");
        if (Alerts::run(alert) != AlertDefaultReturn)
            return;
        QList<int> ids;
        const QVariant data = sender ? sender->data() : QVariant();
        if (data.typeId() == QMetaType::QVariantList) {
            for (const QVariant &v : data.toList())
                ids << v.toInt();
        } else if (data.isValid()) {
            ids << data.toInt();
        }
        MailCommands::emptyTrash(ids);
    } else if (action == QLatin1String("getNewMessagesForAccount:")) {
        const QVariant data = sender ? sender->data() : QVariant();
        MailCommands::getNewMail(data.isValid() ? std::optional<int>(data.toInt()) : std::nullopt);
    } else if (action == QLatin1String("tags:")) {
        // Every selected message gets the tag, unless all of them carry it already: then it comes off.
        QList<qint64> uids;
        for (const SelectedMessage &m : sel.messages)
            uids << m.uid;
        if (!sender || uids.isEmpty() || !m_tagAssignments.set)
            return;
        const qint64 tag = ActionRouter::tagOf(sender); // sign-extended, as the menu stored it
        const bool allCarry = m_tagAssignments.counts && m_tagAssignments.counts(uids).value(tag) >= uids.size();
        m_tagAssignments.set(tag, uids, !allCarry);
        ActionRouter::shared().setNeedsValidation();
    } else if (action == QLatin1String("terminate:")) {
        emit quitRequested();
    }
}

} // namespace tbv::shell
