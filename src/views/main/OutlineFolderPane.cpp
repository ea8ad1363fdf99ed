/*
 * Adapts the folder outline's controller to the folder pane interface and adds the mailbox
 * commands and the context menu. View, selection and state calls are forwarded to the controller,
 * and its selection signal is passed on as the pane's own. Menu commands come back by action name:
 * the pane says which names it answers, validates each against the selected folder, and then
 * performs it. Deletion alone stops for a confirmation first.
 */
#include "views/folders/FolderPaneController.h"
#include "views/folders/FolderPaneView.h"
#include "views/main/FolderPane.h"
#include "views/main/OutlineFolderPane.h"

#include "platform/Localized.h"
#include "shell/ActionRouter.h"
#include "shell/Alerts.h"

#include <QMenu>

namespace tbv::views {

namespace {

// These names link the menu's actions to respondsTo(), validateMenuItem() and perform(); a new
// command has to be added to all three, or it is not answered, stays disabled or does nothing.
const QString kNewMailbox = QStringLiteral("newMailbox:");
const QString kRenameFolder = QStringLiteral("renameFolder:");
const QString kDeleteFolder = QStringLiteral("deleteFolder:");

// The folder outline as the three-pane view's folder pane, with its mailbox commands and the menu a
// right click on a row shows.
class OutlineFolderPane : public FolderPane
{
public:
    explicit OutlineFolderPane(QObject *parent) : FolderPane(parent), m_controller(new FolderPaneController(this))
    {
        connect(m_controller, &FolderPaneController::selectionChanged, this, &FolderPane::selectionChanged);
        // The menu is a child of the outline's view and is destroyed with it, so the controller
        // must exist before this line.
        m_menu = new QMenu(m_controller->view());
        m_menu->setObjectName(QStringLiteral("folderPaneContextMenu"));
        shell::ActionRouter &router = shell::ActionRouter::shared();
        // This command is not among those respondsTo() accepts, so the pane leaves it for another
        // responder.
        m_menu->addAction(router.makeAction(m_menu, QStringLiteral("getMessages:"), L("getNewMail", "Get New Mail")));
        m_menu->addSeparator();
        m_menu->addAction(router.makeAction(m_menu, kNewMailbox, L("newMailboxMenuItem", "New Mailbox...")));
        m_menu->addAction(router.makeAction(m_menu, kRenameFolder, L("renameMailboxMenuItem", "Rename Mailbox")));
        m_menu->addAction(router.makeAction(m_menu, kDeleteFolder, L("deleteMailboxMenuItem", "Delete Mailbox...")));
        router.watchMenu(m_menu);
        m_controller->setContextMenu(m_menu);
    }
    QWidget *view() const override { return m_controller->view(); }
    QStringList selectedMailboxURLs() const override { return m_controller->selectedMailboxURLs(); }
    void selectMailboxURLs(const QStringList &urls) override { m_controller->selectMailboxURLs(urls); }
    QVariantMap state() const override { return m_controller->state(); }
    void restoreState(const QVariantMap &state) override { m_controller->restoreState(state); }

    bool respondsTo(const QString &action) const override
    {
        return action == kNewMailbox || action == kRenameFolder || action == kDeleteFolder;
    }
    // Renaming and deleting depend on what is selected, while a new mailbox can be asked for at
    // any time. Any other action is refused.
    bool validateMenuItem(QAction *item) override
    {
        const QString action = shell::ActionRouter::actionOf(item);
        if (action == kRenameFolder)
            return m_controller->canRenameSelectedFolder();
        if (action == kDeleteFolder)
            return m_controller->canDeleteSelectedFolder();
        return action == kNewMailbox;
    }
    void perform(const QString &action, QAction *) override
    {
        if (action == kNewMailbox)
            m_controller->newMailbox();
        else if (action == kRenameFolder)
            m_controller->renameSelectedFolder();
        else if (action == kDeleteFolder)
            deleteFolder();
    }

private:
    // Checks again that the folder can be deleted, since perform() does not validate before
    // calling this. The node is used for the name in the question; the deletion itself goes by the
    // controller's selection.
    void deleteFolder()
    {
        TBVObject *node = m_controller->canDeleteSelectedFolder() ? m_controller->singleSelectedFolder() : nullptr;
        if (!node)
            return;
        shell::AlertRequest alert;
        alert.messageText = L("deleteMailboxAlertTitleText", "Delete Mailbox");
        // The folder's name takes the place of the "%@" marker, so a folder called Archive gives:
        // Are you sure you want to delete the mailbox "Archive"?
        alert.informativeText = L("deleteMailboxAlertInfomativeTextFormatString",
                                  "Are you sure you want to delete the mailbox \"%@\"?")
                                    .replace(QLatin1String("%@"), node->displayName());
        alert.defaultButton = L("deleteMailboxDefaultButtonText", "Delete");
        alert.alternateButton = L("deleteMailboxCancelButtonText", "Cancel");
        // Any result other than the default button's leaves the mailbox as it is.
        if (shell::Alerts::run(alert) == shell::AlertDefaultReturn)
            m_controller->deleteSelectedFolder();
    }

    FolderPaneController *m_controller;
    QMenu *m_menu = nullptr;
};
} // namespace

// The class is local to this file, so callers get it only through the FolderPane interface.
FolderPane *makeOutlineFolderPane(QObject *parent)
{
    return new OutlineFolderPane(parent);
}

} // namespace tbv::views
