// The menu actions the delegate performs when no window answers them: one short handler for each
// action (or each family of actions that differ in one value), found by the action's selector
// name in one table and grouped below by the menu that holds them. Main thread only: the action
// router calls perform() from the menus and the windows' keys. Which actions the delegate answers
// and when they are enabled is in AppDelegateMenus.cpp.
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
#include "platform/ThreadChecks.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/DocumentController.h"
#include "shell/EditCommands.h"
#include "shell/FileNames.h"
#include "shell/HelpWindow.h"
#include "shell/MainMenu.h"
#include "shell/MessagePrinter.h"
#include "shell/SoftwareUpdater.h"
#include "shell/PreferencesWindow.h"
#include "shell/WindowController.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHash>
#include <QUrl>

namespace tbv::shell {

namespace {

// Accepts only text that parses as http or https with a host. QUrl lowercases the scheme, so
// capitals in it make no difference. Empty text, a bare file name (no scheme) and a file: or
// mailto: address are all turned down, and launchPage() then shows the bundled guide instead of
// handing the text to the desktop.
bool isWebURL(const QString &text)
{
    const QUrl url(text);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// One UID for each selected message, in the order of the selection. The result is a list of its
// own, so a handler can capture it for an answer that comes after the selection has changed.
QList<qint64> uidsOf(const QList<SelectedMessage> &messages)
{
    QList<qint64> uids;
    for (const SelectedMessage &m : messages)
        uids << m.uid;
    return uids;
}

// Asks for the target file, suggesting a name made from the subject with the rtf extension. The
// result is empty when the user cancels, so each caller checks it before writing anything. A null
// title leaves the dialog's default title.
QString askRTFPath(const QString &title, const QString &subject)
{
    return QFileDialog::getSaveFileName(nullptr, title, fileNameFromSubject(subject, QStringLiteral("rtf")),
                                        QStringLiteral("RTF (*.rtf)"));
}

// Has the shape of the printer's result callback, so saveMessages() passes it as it is. Success
// stays silent; a failure shows the error text under a general title.
void reportSaveFailure(bool ok, const QString &error)
{
    if (!ok)
        Alerts::show({L("saveFailedTitle", "The messages could not be saved"), error, QString(), QString()});
}

} // namespace

// What a handler is given, and the handlers by menu. A friend of the delegate: it reads the
// delegate's sources and openers.
struct AppDelegate::MenuActions {
    // The arguments of one perform() call. The action and the selection are references that end
    // with that call, so a handler whose work finishes in a later callback copies what it needs (a
    // message, the UIDs, a flag) and holds the delegate through a QPointer instead of capturing
    // the Call.
    struct Call {
        AppDelegate &app;
        // The full selector name with its colon. Handlers registered under several names compare
        // it to learn which one was asked for.
        const QString &action;
        // Read once by perform() before the handler starts, so all steps of a handler see the same
        // messages and folders.
        const Selection &sel;
        // The menu item behind the action, whose tag or data carries an account, a template, a tag
        // or a mailbox. It may be null, so handlers check it before reading from it.
        QAction *sender;
    };
    using Handler = void (*)(const Call &);
    // The hash is built on the first call and shared from then on. A new action needs its entry
    // here as well as the handler, else perform() ignores it.
    static const QHash<QString, Handler> &table();

    // --- Application and File menus
    static void terminate(const Call &c) { emit c.app.quitRequested(); }
    static void showPreferences(const Call &) { PreferencesWindow::showPreferences(); }
    static void updateSoftware(const Call &);
    static void newViewerWindow(const Call &c) { c.app.newViewerWindow(); }
    static void newLogWindow(const Call &c) { c.app.newLogWindow(); }
    static void performClose(const Call &c);
    static void closeTab(const Call &c);
    static void openImportPanel(const Call &c);
    static void printMessageView(const Call &c);
    static void saveAction(const Call &c);
    // Needs a printer and at least one message, both of which saveAction() checks first: the file
    // name comes from the first message, and the printer is used without another test.
    static void saveMessages(AppDelegate &app, const QList<SelectedMessage> &messages);

    // --- Mailbox menu
    static void getMessages(const Call &c);
    static void getNewMessagesForAccount(const Call &c);
    static void emptyTrash(const Call &c);

    // --- Message menu
    static void newMessage(const Call &c) { c.app.openComposeWindow(ComposeTypeNew, c.sel.messages); }
    // Serves reply, reply to all and forward, which differ only in the compose type.
    static void reply(const Call &c);
    static void forwardAsAttachment(const Call &c);
    static void messageAs(const Call &c) { c.app.openComposeWindow(ComposeTypeMessageAs, c.sel.messages); }
    static void messageAsDraft(const Call &c) { c.app.openComposeWindow(ComposeTypeMessageAsDraft, c.sel.messages); }
    static void replyWithTemplate(const Call &c);
    static void quickReply(const Call &c);
    static void redirectMessages(const Call &c);
    static void deleteMessage(const Call &c);
    static void moveSelectedMessages(const Call &c);
    static void tags(const Call &c);
    static void senderList(const Call &c);
    static void addSenderToAddressBook(const Call &c);

    // --- View, Window and Help menus
    // The windows that the window layer registered an opener for (none: the item stays disabled).
    static void openIfSet(const std::function<void()> &open)
    {
        // An empty std::function throws when called, so an opener that was not registered is
        // skipped here even if its action arrives by a way other than the disabled item.
        if (open)
            open();
    }
    // The action's name without its colon is also the key of the setting, so both display switches
    // share this handler.
    static void toggleDisplayPreference(const Call &c);
    static void openTemplateEditor(const Call &c) { openIfSet(c.app.m_openTemplateEditor); }
    static void openRuleEditor(const Call &c) { openIfSet(c.app.m_openRuleEditor); }
    static void fetchAddresses(const Call &c) { openIfSet(c.app.m_openAddressCollector); }
    static void editAddressLists(const Call &c) { openIfSet(c.app.m_openAddressLists); }
    static void launchPage(const Call &c);
};

const QHash<QString, AppDelegate::MenuActions::Handler> &AppDelegate::MenuActions::table()
{
    // Several names may lead to one handler: the three reply and forward actions go to reply(),
    // and the two sender lists to senderList(). Such a handler tells them apart by Call::action,
    // so a name added to a family must also fit the comparison inside it.
    static const QHash<QString, Handler> handlers = {
        {QStringLiteral("terminate:"), &terminate},
        {QStringLiteral("showPreferences:"), &showPreferences},
        {QStringLiteral("updateSoftware:"), &updateSoftware},
        {QStringLiteral("newViewerWindow:"), &newViewerWindow},
        {QStringLiteral("newLogWindow:"), &newLogWindow},
        {QStringLiteral("performClose:"), &performClose},
        {QStringLiteral("closeTab:"), &closeTab},
        {QStringLiteral("openImportPanel:"), &openImportPanel},
        {QStringLiteral("printMessageView:"), &printMessageView},
        {QStringLiteral("saveAction:"), &saveAction},
        {QStringLiteral("getMessages:"), &getMessages},
        {QStringLiteral("getNewMessagesForAccount:"), &getNewMessagesForAccount},
        {QStringLiteral("emptyTrash:"), &emptyTrash},
        {QStringLiteral("newMessage:"), &newMessage},
        {QStringLiteral("replyToMessage:"), &reply},
        {QStringLiteral("replyAllToMessage:"), &reply},
        {QStringLiteral("forwardMessage:"), &reply},
        {QStringLiteral("forwardAsAttachment:"), &forwardAsAttachment},
        {QStringLiteral("messageAs:"), &messageAs},
        {QStringLiteral("editAsNewMessage:"), &messageAs},
        {QStringLiteral("messageAsDraft:"), &messageAsDraft},
        {QStringLiteral("replyWithTemplate:"), &replyWithTemplate},
        {QStringLiteral("replyAllWithTemplate:"), &replyWithTemplate},
        {QStringLiteral("quickReply:"), &quickReply},
        {QStringLiteral("redirectMessages:"), &redirectMessages},
        {QStringLiteral("deleteMessage:"), &deleteMessage},
        {QStringLiteral("moveSelectedMessages:"), &moveSelectedMessages},
        {QStringLiteral("tags:"), &tags},
        {QStringLiteral("whitelistSender:"), &senderList},
        {QStringLiteral("blacklistSender:"), &senderList},
        {QStringLiteral("addSenderToAddressBook:"), &addSenderToAddressBook},
        {QStringLiteral("useSmallMailboxIcons:"), &toggleDisplayPreference},
        {QStringLiteral("useGraphsForMessageSizes:"), &toggleDisplayPreference},
        {QStringLiteral("openTemplateEditor:"), &openTemplateEditor},
        {QStringLiteral("openRuleEditor:"), &openRuleEditor},
        {QStringLiteral("fetchAddresses:"), &fetchAddresses},
        {QStringLiteral("editAddressLists:"), &editAddressLists},
        {QStringLiteral("launchHelpPage:"), &launchPage},
        {QStringLiteral("launchBetaPage:"), &launchPage},
    };
    return handlers;
}

void AppDelegate::perform(const QString &action, QAction *sender)
{
    // The order of the steps below matters: edit commands go to the focused widget, then a compose
    // window in front takes printing and saving, and only then does the table act on the selected
    // messages.
    assertMainThread("the menus, the windows and the selection belong to the GUI thread");
    if (isEditAction(action)) {
        performEditAction(action, QApplication::focusWidget());
        return;
    }
    // A compose window in front prints and saves the message being written.
    if ((action == QLatin1String("printMessageView:") || action == QLatin1String("saveAction:")) && m_printer)
        if (ComposeDocument *document = frontComposeDocument()) {
            // Returning here keeps the table's handler from also printing or saving the messages
            // selected in a viewer. Without a printer this branch is passed over, and the table's
            // handlers for both actions then return without doing anything.
            printOrSaveComposeDocument(document, action == QLatin1String("saveAction:"));
            return;
        }
    // A name that is not in the table gives a null pointer, and the action is dropped without a
    // message.
    const MenuActions::Handler handler = MenuActions::table().value(action);
    if (!handler)
        return;
    const Selection sel = selection();
    handler({*this, action, sel, sender});
}

void AppDelegate::printOrSaveComposeDocument(ComposeDocument *document, bool save)
{
    assertMainThread("the compose window and the print panel belong to the GUI thread");
    // The document hands over its content through a callback, which may run when the delegate or
    // its printer is gone. The callback therefore tests both, and keeps the save flag by value.
    QPointer<AppDelegate> self(this);
    document->contentForPrinting([self, save](const QVariantMap &content) {
        if (!self || !self->m_printer || content.isEmpty())
            return;
        const QString subject = content.value(QStringLiteral("SUBJECT")).toString();
        // A failed save is shown to the user, while a failed print is only logged. The lambda
        // copies the flag and needs no delegate, so it can outlive this callback.
        auto report = [save](bool ok, const QString &error) {
            if (ok)
                return;
            if (save)
                reportSaveFailure(ok, error);
            else
                TBVLog("printMessageView failed: %s", qPrintable(error));
        };
        if (!save) {
            self->m_printer->printContent(content, subject, report);
            return;
        }
        // An empty path means the user cancelled the dialog, and nothing is written.
        const QString path = askRTFPath(QString(), subject);
        if (!path.isEmpty())
            self->m_printer->saveContent(content, path, report);
    });
}

// --- Application and File menus ------------------------------------------------------------------

void AppDelegate::MenuActions::updateSoftware(const Call &c)
{
    c.app.updater()->checkForUpdates();
}

void AppDelegate::MenuActions::performClose(const Call &c)
{
    // Closes the main window's controller; with no such window the action does nothing.
    if (WindowController *main = c.app.mainWindowController())
        main->close();
}

void AppDelegate::MenuActions::closeTab(const Call &c)
{
    if (WindowController *main = c.app.mainWindowController())
        main->closeTab();
}

void AppDelegate::MenuActions::openImportPanel(const Call &c)
{
    WindowController *main = c.app.mainWindowController();
    // The wizard opens on its import step, with the main window as its parent when there is one.
    openAccountWizard(main ? main->window() : nullptr, AccountWizardStart::Import);
}

void AppDelegate::MenuActions::printMessageView(const Call &c)
{
    if (!c.app.m_printer)
        return;
    const QList<SelectedMessage> &messages = c.sel.messages;
    // One message shown as source prints as shown.
    const QString subject = messages.isEmpty() ? QString() : messages.first().subject;
    // Guards the source answer below, which may come after the delegate or the printer has gone.
    QPointer<AppDelegate> self(&c.app);
    // The conditions run left to right, and the last one is itself the request: displayedSource
    // returns true when the pane shows source and will pass its text to the lambda, so the handler
    // stops there. When it returns false, or for any number of messages other than one, printing
    // goes on to the rendered messages.
    if (messages.size() == 1 && c.app.m_paneAccess.displayedSource &&
        c.app.m_paneAccess.displayedSource([self, subject](const QString &text) {
            if (self && self->m_printer)
                self->m_printer->printDisplayedSource(text, subject);
        }))
        return;
    // The result callback touches nothing of the delegate, so it needs no guard.
    c.app.m_printer->printMessages(messages, [](bool ok, const QString &error) {
        if (!ok)
            TBVLog("printMessageView failed: %s", qPrintable(error));
    });
}

void AppDelegate::MenuActions::saveAction(const Call &c)
{
    const QList<SelectedMessage> &messages = c.sel.messages;
    // The check for an empty selection must come before first() here and in saveMessages(), since
    // first() needs a non-empty list.
    if (!c.app.m_printer || messages.isEmpty())
        return;
    // One message shown as source is saved as shown.
    const QString subject = messages.first().subject;
    // As with printing, a true result means the pane has taken the request and the rendered path
    // is skipped. The lambda keeps only the subject, because saveDisplayedSource is static and
    // needs neither the delegate nor its printer.
    if (messages.size() == 1 && c.app.m_paneAccess.displayedSource &&
        c.app.m_paneAccess.displayedSource([subject](const QString &text) {
            const QString path = askRTFPath(QString(), subject);
            QString error;
            if (!path.isEmpty() && !MessagePrinter::saveDisplayedSource(text, path, &error))
                reportSaveFailure(false, error);
        }))
        return;
    saveMessages(c.app, messages);
}

// One message, or several merged when Option is held, into one file; else one file each.
void AppDelegate::MenuActions::saveMessages(AppDelegate &app, const QList<SelectedMessage> &messages)
{
    // One message goes to a single file with or without Option. Three messages with Option held
    // also give one file; three without it ask for a folder. The key is read before a dialog
    // opens, so releasing it there changes nothing.
    const bool merge = messages.size() == 1 || (ActionRouter::shared().currentModifiers() & kOptionKey);
    if (merge) {
        TBVLog("saveAction - merge files");
        // The merge title appears only for two or more messages; one message gets the dialog's
        // default title. The suggested name comes from the first message in both cases.
        const QString path = askRTFPath(messages.size() > 1 ? L("saveMergedMessagesAs", "Save Merged Messages") : QString(),
                                        messages.first().subject);
        if (!path.isEmpty())
            app.m_printer->saveMergedMessages(messages, path, reportSaveFailure);
        return;
    }
    TBVLog("saveAction - multiple batch in folder");
    // A cancelled dialog returns an empty folder, and nothing is saved.
    const QString folder = QFileDialog::getExistingDirectory(nullptr, L("saveMultipleMessages", "Save Multiple Messages"));
    if (!folder.isEmpty())
        app.m_printer->saveMessagesIntoFolder(messages, folder, reportSaveFailure);
}

// --- Mailbox menu --------------------------------------------------------------------------------

void AppDelegate::MenuActions::getMessages(const Call &c)
{
    // The accounts of the selected folders; a unified or smart folder asks every account.
    if (c.sel.folderCount == 0)
        return;
    // No account value stands for every account, so one call is enough here. Otherwise each
    // account is asked once, because folderAccountIDs holds no duplicates: two selected folders of
    // one account lead to a single request.
    if (c.sel.folderSpansAccounts)
        MailCommands::getNewMail(std::nullopt);
    else
        for (const int account : c.sel.folderAccountIDs)
            MailCommands::getNewMail(account);
}

void AppDelegate::MenuActions::getNewMessagesForAccount(const Call &c)
{
    // Validity decides, not the number: an item carrying 0 asks for account 0, while an item
    // without data, or no item at all, asks for every account.
    const QVariant data = c.sender ? c.sender->data() : QVariant();
    MailCommands::getNewMail(data.isValid() ? std::optional<int>(data.toInt()) : std::nullopt);
}

void AppDelegate::MenuActions::emptyTrash(const Call &c)
{
    AlertRequest alert;
    alert.messageText = L("emptyTrashAlertTitleText", "Empty Trash");
    alert.defaultButton = L("emptyTrashEmptyButtonText", "Empty");
    alert.alternateButton = L("emptyTrashCancelButtonText", "Cancel");
    alert.informativeText = L("emptyTrashAlertInfomativeTextFormatString",
                              "Are you sure you want to delete the messages in the trash?  This cannot be undone!");
    // Any answer but the default button ends here, before an account is looked up or a request is
    // sent.
    if (Alerts::run(alert) != AlertDefaultReturn)
        return;
    // The item of one account carries its ID; "All Accounts" carries the list of them.
    QList<int> ids;
    // Both forms end up in one list: an item with the ID 4 gives a list holding just 4, and an
    // item with the list 4 and 7 gives both. The list type is tested first, because toInt() on a
    // list would give 0.
    const QVariant data = c.sender ? c.sender->data() : QVariant();
    if (data.typeId() == QMetaType::QVariantList) {
        for (const QVariant &v : data.toList())
            ids << v.toInt();
    } else if (data.isValid()) {
        ids << data.toInt();
    }
    MailCommands::emptyTrash(ids);
}

// --- Message menu --------------------------------------------------------------------------------

void AppDelegate::MenuActions::reply(const Call &c)
{
    // The last case takes every other name, which in the table is only forwardMessage:. Another
    // action pointed at this handler would open as a forward unless it gets a case of its own.
    const int type = c.action == QLatin1String("replyToMessage:")      ? ComposeTypeReply
                     : c.action == QLatin1String("replyAllToMessage:") ? ComposeTypeReplyAll
                                                                       : ComposeTypeForward;
    // One message quotes what is selected of it in the message pane (the page answers later),
    // unless the message pane's settings say otherwise.
    if (c.sel.messages.size() != 1 || !c.app.m_paneAccess.selectionHTML ||
        !TBVPrefs::boolForKey(QStringLiteral("UseSelectionForReplyButton"))) {
        // Opens at once without quoted text. This is the way for no message, for several, when no
        // pane access is set and when the preference is off.
        c.app.openComposeWindow(type, c.sel.messages);
        return;
    }
    // The message is copied because the selection in the Call ends with perform(), while the page
    // may answer later. The user may have selected something else by then, and the reply still
    // belongs to this message.
    const SelectedMessage message = c.sel.messages.first();
    QPointer<AppDelegate> self(&c.app);
    // The two zeros keep the defaults for the reply-as UID and the template, just to reach the
    // last argument. Empty HTML becomes a null string, the same value as that argument's default,
    // so a reply with nothing selected opens like one from the direct path.
    c.app.m_paneAccess.selectionHTML([self, type, message](const QString &html) {
        if (self)
            self->openComposeWindow(type, {message}, 0, 0, html.isEmpty() ? QString() : html);
    });
}

void AppDelegate::MenuActions::forwardAsAttachment(const Call &c)
{
    // The original goes along whole, so nothing of it is quoted.
    c.app.openComposeWindow(ComposeTypeForwardAlternate, c.sel.messages);
}

void AppDelegate::MenuActions::replyWithTemplate(const Call &c)
{
    // Needs exactly one message and the menu item, since the item's tag is the ID of the template
    // to use.
    if (c.sel.messages.size() != 1 || !c.sender)
        return;
    c.app.openComposeWindow(c.action == QLatin1String("replyWithTemplate:") ? ComposeTypeReplyWithTemplate
                                                                            : ComposeTypeReplyAllWithTemplate,
                            c.sel.messages, 0, ActionRouter::tagOf(c.sender));
}

void AppDelegate::MenuActions::quickReply(const Call &c)
{
    // The opener may be unset, and it takes a single message, so any other count does nothing.
    if (c.app.m_messageWindows.quickReply && c.sel.messages.size() == 1)
        c.app.m_messageWindows.quickReply(c.sel.messages.first());
}

void AppDelegate::MenuActions::redirectMessages(const Call &c)
{
    if (c.app.m_messageWindows.redirect && !c.sel.messages.isEmpty())
        c.app.m_messageWindows.redirect(c.sel.messages);
}

void AppDelegate::MenuActions::deleteMessage(const Call &c)
{
    // The plan sorts the messages into groups and a remainder that cannot be deleted. Whether
    // Option is held is read now and goes into the plan.
    const DeletePlan plan = planDeletion(c.sel.messages, ActionRouter::shared().currentModifiers() & kOptionKey);
    for (const DeleteGroup &group : plan.groups) {
        // Each group becomes a notification of its own. The account URL is added to the group's
        // parameters, so the receiver learns from the request alone which account it concerns.
        QVariantMap request = group.parameters();
        request.insert(QStringLiteral("accountURL"), group.accountURL);
        NotificationCenter::defaultCenter().post(QString::fromLatin1(kDeleteMessagesRequest), nullptr, request);
    }
    // Messages left over do not hold back the others: the requests for the groups have already
    // been posted when the alert names how many stay. With two left over, the text begins with "2
    // messages".
    if (plan.stuck.isEmpty())
        return;
    AlertRequest alert;
    alert.messageText = L("noTrashAlertTitle", "Some messages were not deleted");
    alert.informativeText = L("noTrashAlertText", "%1 messages have no Trash mailbox to go to and stay where they are.")
                                .arg(plan.stuck.size());
    Alerts::show(alert);
}

void AppDelegate::MenuActions::moveSelectedMessages(const Call &c)
{
    // Without an item the destination is empty too, so the early return also keeps tagOf() below
    // from being given a null item.
    const QString destination = c.sender ? c.sender->data().toString() : QString();
    if (destination.isEmpty())
        return; // an account or a path level
    // Copying and moving share this action; the item's tag tells which submenu it came from, and
    // its data names the mailbox.
    MailCommands::copyMove(ActionRouter::tagOf(c.sender) == kCopyTargetTag, destination, uidsOf(c.sel.messages));
}

void AppDelegate::MenuActions::tags(const Call &c)
{
    // Every selected message gets the tag, unless all of them carry it already: then it comes off.
    const QList<qint64> uids = uidsOf(c.sel.messages);
    const TagAssignments &assignments = c.app.m_tagAssignments;
    // All three are needed: the item holds the tag's ID, the UIDs say what to change, and the
    // toggle function is unset until the window layer supplies it.
    if (!c.sender || uids.isEmpty() || !assignments.toggle)
        return;
    const qint64 tag = ActionRouter::tagOf(c.sender); // sign-extended, as the menu stored it
    // Decided and written where the store is read; the list learns the change from the store.
    assignments.toggle(tag, uids, [app = QPointer<AppDelegate>(&c.app), uids](QHash<qint64, int> counts) {
        if (!app)
            return;
        app->noteTagCounts(uids, counts);
        ActionRouter::shared().setNeedsValidation();
    });
}

void AppDelegate::MenuActions::senderList(const Call &c)
{
    // Worked out before the messages are fetched, because the callback may run after the action's
    // name is gone; it carries this flag instead.
    const bool whitelist = c.action == QLatin1String("whitelistSender:");
    // The delegate is passed as the context, so the callback runs only while the delegate lives.
    // Rows that have gone since are left out, which is why the list can be empty even though
    // messages were selected.
    withMessagesOf(c.sel.messages, &c.app, [whitelist](const QList<TBVMessagePtr> &messages) {
        if (messages.isEmpty() || !ModelManager::exists())
            return;
        // The menu items are validated again only when the change has been made, since their state
        // depends on the lists.
        ModelManager::defaultManager().toggleSenderList(messages, whitelist, [] { ActionRouter::shared().setNeedsValidation(); });
    });
}

void AppDelegate::MenuActions::addSenderToAddressBook(const Call &c)
{
    withMessagesOf(c.sel.messages, &c.app, [](const QList<TBVMessagePtr> &messages) {
        if (messages.isEmpty() || !ModelManager::exists())
            return;
        // Only the sender of the first message is added, even when several are selected. An empty
        // error text means success and shows nothing.
        ModelManager::defaultManager().addSenderToContacts(messages.first(), [](const QString &error) {
            if (!error.isEmpty())
                Alerts::show({L("addSenderFailedTitle", "The sender could not be added to the contacts"), error,
                              QString(), QString()});
        });
    });
}

// --- View, Window and Help menus -----------------------------------------------------------------

void AppDelegate::MenuActions::toggleDisplayPreference(const Call &c)
{
    // Removes the colon: "useSmallMailboxIcons:" becomes "useSmallMailboxIcons", the key that is
    // read, flipped and compared below.
    const QString key = c.action.chopped(1);
    // The flipped value is stored before the notification goes out, so an observer that reads the
    // setting in answer finds the new one.
    c.app.m_defaults.setObject(key, !c.app.m_defaults.boolValue(key));
    NotificationCenter::defaultCenter().post(key == QLatin1String("useSmallMailboxIcons")
                                                 ? QString::fromLatin1(kPrefsChangedUseSmallMailboxIcons)
                                                 : QString::fromLatin1(kPrefsChangedUseGraphsForMessageSizes),
                                             &c.app);
}

void AppDelegate::MenuActions::launchPage(const Call &c)
{
    // Picks both the setting that holds the address and, if that is no web address, the section at
    // which the guide opens.
    const bool beta = c.action == QLatin1String("launchBetaPage:");
    const QString url = c.app.m_defaults.string(beta ? QStringLiteral("betaURL") : QStringLiteral("helpURL"));
    // Without a configured page the bundled guide answers (its section on versions for the test
    // versions).
    if (isWebURL(url))
        QDesktopServices::openUrl(QUrl(url));
    else
        HelpWindow::show(beta ? QStringLiteral("versions") : QString());
}

} // namespace tbv::shell
