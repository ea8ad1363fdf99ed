/*
 * Builds a dialog that asks for a mailbox name and a place for it, then hands both to the model
 * manager. The constructor fills a menu tree from the accounts and their folders, and m_nodes maps
 * the menu's actions to the nodes they stand for. Every choice, the initial one included, goes
 * through setLocation(), which sets m_location and the prompt. On OK, accept() runs create() and
 * closes the dialog only when that returns true.
 */
#include "views/folders/NewMailboxSheet.h"

#include "models/ModelManager.h"
#include "platform/Localized.h"
#include "views/folders/FolderTreeModel.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace tbv {

NewMailboxSheet::NewMailboxSheet(TBVObject *selected, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(L("newMailboxTitle", "New Mailbox"));
    // Window-modal blocks only the parent's window; with no parent there is none to block, so the
    // whole application is.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    auto *layout = new QVBoxLayout(this);
    m_locationButton = new QPushButton(this);
    m_locationButton->setAccessibleName(L("newMailboxLocation", "Location"));
    m_menu = new QMenu(m_locationButton);
    m_menu->setTitle(QStringLiteral("accountsMenu"));
    m_locationButton->setMenu(m_menu);
    m_prompt = new QLabel(this);
    m_prompt->setWordWrap(true);
    m_name = new QLineEdit(this);
    m_name->setAccessibleName(L("newMailboxName", "Name"));
    m_prompt->setBuddy(m_name);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setAccessibleName(L("newMailboxOK", "OK"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(L("newMailboxCancel", "Cancel"));
    layout->addWidget(m_locationButton);
    layout->addWidget(m_prompt);
    layout->addWidget(m_name);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_name, &QLineEdit::textChanged, this, &NewMailboxSheet::updateOk);
    // QMenu emits triggered for actions in its submenus too, so this one connection covers folders
    // at any depth.
    connect(m_menu, &QMenu::triggered, this, &NewMailboxSheet::setLocation);
    // The order matters: chooseInitial() searches the m_nodes that buildMenu() fills, and through
    // setLocation() writes to the button and the prompt label made above.
    buildMenu();
    chooseInitial(selected);
    // textChanged has not fired for the still empty field, so OK is disabled here by hand.
    updateOk();
    // The name is what the user came to type.
    m_name->setFocus(Qt::OtherFocusReason);
}

// Recursive. A mailbox "Work" with a child "Bills" becomes a submenu "Work" holding "Work", a
// separator and "Bills", and two actions in m_nodes then lead to "Work". Skipping a hidden folder
// skips everything below it as well.
void NewMailboxSheet::addFolders(QMenu *menu, TBVObject *node)
{
    for (const NodePtr &child : node->childContainers()) {
        if (child->hidden())
            continue;
        TBVMailbox *mailbox = asMailbox(child.get());
        const NodeList grandChildren = child->childContainers();
        QAction *action;
        if (!grandChildren.isEmpty()) {
            QMenu *sub = menu->addMenu(child->displayName());
            action = sub->menuAction();
            // A mailbox with children can itself be chosen from the top of its submenu.
            if (mailbox && !mailbox->containerOnly()) {
                QAction *self = sub->addAction(child->displayName());
                m_nodes.insert(self, child);
                sub->addSeparator();
            }
            addFolders(sub, child.get());
        } else {
            action = menu->addAction(child->displayName());
        }
        // A path-only level represents nothing.
        if (mailbox && !mailbox->containerOnly())
            m_nodes.insert(action, child);
    }
}

void NewMailboxSheet::buildMenu()
{
    ModelManager &mm = ModelManager::defaultManager();
    NodeList accounts;
    // The local folders go first because chooseInitial() falls back on the menu's first action.
    if (auto local = mm.localFoldersRoot())
        accounts.append(local);
    accounts.append(mm.tbvAccounts());
    for (const NodePtr &account : accounts) {
        QAction *action;
        const NodeList children = account->childContainers();
        if (children.isEmpty()) {
            action = m_menu->addAction(account->displayName());
        } else {
            QMenu *sub = m_menu->addMenu(account->displayName());
            action = sub->menuAction();
            QAction *self = sub->addAction(account->displayName());
            m_nodes.insert(self, account);
            sub->addSeparator();
            addFolders(sub, account.get());
        }
        // For an account with children this is the submenu's own action. The fallback in
        // chooseInitial() may pick it, and setLocation() ignores actions that m_nodes does not
        // know.
        m_nodes.insert(action, account);
    }
}

void NewMailboxSheet::chooseInitial(TBVObject *selected)
{
    TBVObject *node = selected ? selected->resolved() : nullptr;
    // A path-only level cannot be a location, so its account stands in; nodes other than mailboxes
    // and accounts count as no selection.
    if (node && node->isKindOf(TBVObject::Kind::Mailbox)) {
        auto *mailbox = static_cast<TBVMailbox *>(node);
        if (mailbox->containerOnly())
            node = mailbox->parentTBVAccount();
    } else if (node && !node->isKindOf(TBVObject::Kind::Account)) {
        node = nullptr;
    }
    QAction *found = nullptr;
    // A QHash has no useful order, so the menu() test, not position, is what prefers a node's
    // plain entry to its submenu action.
    for (auto it = m_nodes.cbegin(); node && it != m_nodes.cend(); ++it)
        if (it.value().get() == node && !it.key()->menu()) {
            found = it.key();
            break;
        }
    if (!found)
        for (auto it = m_nodes.cbegin(); node && it != m_nodes.cend(); ++it)
            if (it.value().get() == node)
                found = it.key();
    if (!found) {
        // No usable selection, or one the menu does not list: the first location (local folders).
        const QList<QAction *> actions = m_menu->actions();
        found = actions.isEmpty() ? nullptr : actions.first();
    }
    if (found)
        setLocation(found);
}

void NewMailboxSheet::setLocation(QAction *action)
{
    const NodePtr node = m_nodes.value(action);
    if (!node)
        return;
    m_location = node.get();
    m_locationButton->setText(node->displayName());
    m_prompt->setText(locationText(node.get()));
    if (m_topCopy) {
        // The entry leaves the hash before its action is deleted, so no key points at a dead
        // action.
        m_nodes.remove(m_topCopy);
        m_menu->removeAction(m_topCopy);
        m_menu->removeAction(m_topSeparator);
        delete m_topCopy;
        delete m_topSeparator;
        m_topCopy = m_topSeparator = nullptr;
    }
    // A chosen mailbox, deep in a submenu, is kept visible at the top of the menu.
    if (asMailbox(node.get())) {
        // Read after the old copy is gone, so first is an account's entry. Inserting both before
        // it gives copy, separator, accounts.
        const QList<QAction *> actions = m_menu->actions();
        QAction *first = actions.isEmpty() ? nullptr : actions.first();
        m_topCopy = new QAction(node->displayName(), m_menu);
        m_topSeparator = new QAction(m_menu);
        m_topSeparator->setSeparator(true);
        m_menu->insertAction(first, m_topCopy);
        m_menu->insertAction(first, m_topSeparator);
        m_nodes.insert(m_topCopy, node);
    }
}

QString NewMailboxSheet::locationText(TBVObject *node)
{
    if (!node)
        return {};
    if (TBVMailbox *mailbox = asMailbox(node)) {
        TBVAccount *account = mailbox->parentTBVAccount();
        // One arg() call fills both places in a single pass, so a "%2" inside a mailbox name stays
        // as it is.
        return L("newMailboxAsChild", "Enter new mailbox name to be created as a child of \"%1\" in account \"%2\"")
            .arg(mailbox->displayName(), account ? account->displayName() : QString());
    }
    if (node->isKindOf(TBVObject::Kind::Account))
        return L("newMailbox", "Enter new mailbox name to be created at the top level in account \"%1\"")
            .arg(node->displayName());
    return node->displayName();
}

QString NewMailboxSheet::prompt() const
{
    return m_prompt->text();
}

void NewMailboxSheet::updateOk()
{
    m_ok->setEnabled(FolderTreeModel::isAcceptableFolderName(m_name->text()));
}

bool NewMailboxSheet::create()
{
    // These cases return false without setting m_refusal. The name is later passed on as typed,
    // outer spaces included.
    if (!m_location || !FolderTreeModel::isAcceptableFolderName(m_name->text()))
        return false;
    MailAccountPtr account = m_location->mailAccount();
    if (!account || !account->session()) {
        m_refusal = L("newMailboxNoSession", "The account \"%1\" cannot create folders: it is not connected to its server.")
                        .arg(account ? account->name() : m_location->displayName());
        return false;
    }
    ModelManager::defaultManager().addNewContainerNamed(m_name->text(), m_location);
    return true;
}

void NewMailboxSheet::accept()
{
    if (!create()) {
        if (!m_refusal.isEmpty()) {
            // open() returns at once, so the box has to delete itself; the sheet stays up with the
            // typed name.
            auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), m_refusal, QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
        return;
    }
    QDialog::accept();
}

} // namespace tbv
