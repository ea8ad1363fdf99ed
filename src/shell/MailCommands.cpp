/*
 * Carries menu commands to the mail accounts and describes accounts and mailboxes for the menus. A
 * delete with expunge goes to the session of the account it names, while copies and moves,
 * including a delete that only moves messages, go to the shared session provider. A true from
 * deleteMessages or copyMove means that the request was handed over, not that it was carried out.
 * getNewMail does follow its requests to the end: their callbacks share one NewMailCheck, and the
 * last of them settles the task the user sees.
 */
#include "shell/MailCommands.h"

#include "core/AccountTypes.h"
#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "core/SessionCommands.h"
#include "core/Task.h"
#include "core/URLAdditions.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "models/TBVObject.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/UrlString.h"
#include "shell/CertificateTrust.h"

namespace tbv::shell {

MailCommands::MailCommands()
{
    // The handler captures nothing, as deleteMessages is static. It drops the result, so whoever
    // posts a request does not learn from here that it was refused.
    m_observer = NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kDeleteMessagesRequest), nullptr,
        [](const Notification &n) { deleteMessages(n.userInfo); });
}

MailCommands::~MailCommands()
{
    // Without this, requests would still be carried out after the object is gone.
    NotificationCenter::defaultCenter().removeObserver(m_observer);
}

QList<AccountEntry> MailCommands::accounts()
{
    QList<AccountEntry> list;
    for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
        list << AccountEntry{a->accountID(), a->name(), a->accountType() == kAccountTypeLocal};
    return list;
}

namespace {

// Works down the tree by calling itself, with isAccount true only for the top node. Just a mailbox
// that is more than a container gets a URL; accounts and mere path levels keep an empty one. A
// null child list ends the branch.
MailboxMenuEntry entryFor(TBVObject *node, bool isAccount)
{
    MailboxMenuEntry entry;
    entry.name = node->displayName();
    entry.smallImageName = node->smallImageName();
    if (!isAccount) {
        auto *mailbox = dynamic_cast<TBVMailbox *>(node);
        if (mailbox && !mailbox->containerOnly())
            entry.url = mailbox->URL();
    }
    if (NodeList *children = node->childContainersLoadIfNecessary(true))
        for (const NodePtr &child : *children)
            entry.children << entryFor(child.get(), false);
    return entry;
}

} // namespace

QList<MailboxMenuEntry> MailCommands::mailboxTree()
{
    QList<MailboxMenuEntry> tree;
    ModelManager &model = ModelManager::defaultManager();
    if (const auto local = model.localFoldersRoot())
        tree << entryFor(local.get(), true);
    for (const NodePtr &account : model.tbvAccounts())
        tree << entryFor(account.get(), true);
    return tree;
}

bool MailCommands::deleteMessages(const QVariantMap &request)
{
    QVariantMap parameters = request;
    // take() also removes the entry from the copy, so the session receives the parameters without
    // it.
    const QString accountURL = parameters.take(QStringLiteral("accountURL")).toString();
    // A missing "expunge" reads as false and so means a move: "messages" of 4 and 7 become
    // copyMove(false, destination, {4, 7}). The account is not looked up on this path.
    if (!parameters.value(QStringLiteral("expunge")).toBool())
        return copyMove(false, parameters.value(QStringLiteral("destinationURL")).toString(),
                        [&] {
                            QList<qint64> uids;
                            for (const QVariant &v : parameters.value(QStringLiteral("messages")).toList())
                                uids << v.toLongLong();
                            return uids;
                        }());
    const MailAccountPtr account = MailAccountsController::sharedController()->accountMatchingURL(accountURL);
    const std::shared_ptr<AccountSessionLink> session = account ? account->session() : nullptr;
    if (!session) {
        TBVLog("No session to delete messages of %s", qPrintable(accountURL));
        return false;
    }
    session->deleteMessages(parameters);
    return true;
}

bool MailCommands::copyMove(bool isCopy, const QString &destinationURL, const QList<qint64> &uids)
{
    const std::shared_ptr<AccountSessionProvider> provider = AccountSessionProvider::shared();
    // This also turns away a move that came through deleteMessages without a destination or
    // without messages.
    if (!provider || destinationURL.isEmpty() || uids.isEmpty())
        return false;
    QVariantList messages;
    for (qint64 uid : uids)
        messages << uid;
    provider->move({{QStringLiteral("isCopy"), isCopy},
                    {QStringLiteral("destinationURL"), destinationURL},
                    {QStringLiteral("messages"), messages}});
    return true;
}

int MailCommands::emptyTrash(const QList<int> &accountIDs)
{
    int asked = 0;
    // Only accounts for which emptyTrash answers true are counted: three ids with one refusal give
    // 2.
    for (int id : accountIDs)
        if (ModelManager::emptyTrash(MailAccountsController::sharedController()->accountWithID(id)))
            ++asked;
    return asked;
}

namespace {

// One check the user asked for: a task the status area shows while the Inboxes are checked, and then,
// for a few seconds, what came of it.
struct NewMailCheck {
    tbv::Ref<Task> task;
    // Answers still to come; the check ends when this reaches 0.
    int pending = 0;
    int failed = 0;
    qint64 arrived = 0;
};

// Chooses a single result text, and a failure comes before any count: with one account failed and
// 3 messages arrived, the user reads of the failure and not of the 3.
void finishCheck(const std::shared_ptr<NewMailCheck> &check)
{
    QString result;
    if (check->failed > 0)
        result = L("newMailCheckFailed", "Some accounts could not be checked");
    else if (check->arrived == 0)
        result = L("noNewMessages", "No new messages");
    else if (check->arrived == 1)
        result = L("oneNewMessage", "1 new message");
    else
        result = L("someNewMessages", "%1 new messages").arg(check->arrived);
    // Text and expiry are set before the task is marked completed, so whatever reacts to the
    // completion finds both in place.
    check->task->setStatus(result);
    check->task->setTimeout(Task::now() + MailCommands::kResultShownSeconds);
    check->task->setCompleted();
}

} // namespace

void MailCommands::getNewMail(std::optional<int> accountID)
{
    auto check = std::make_shared<NewMailCheck>();
    check->task = Task::TaskInfoForLabel(L("gettingNewMailLabel", "Getting New Mail"), nullptr);
    QList<MailAccountPtr> accounts;
    for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts())
        if ((!accountID || a->accountID() == *accountID) && a->accountType() != kAccountTypeLocal)
            accounts << a;
    // Set in full before the first request goes out. Counting up inside the loop would let an
    // early answer bring it to 0 and close the check while other accounts are still to be asked.
    check->pending = int(accounts.size());
    TaskManager::defaultTaskManager().addTask(check->task);
    // Nothing matches, for example, when the id is that of the local folders. No callback would
    // come to end the check, so it ends here, with the text for no new messages.
    if (accounts.isEmpty()) {
        finishCheck(check);
        return;
    }
    for (const MailAccountPtr &a : accounts) {
        // Asking is the user's answer to a certificate question left open: the host is tried
        // again, from its folder list on (which the refusal kept from coming).
        if (CertificateTrust::isWaiting(a->serverAddress())) {
            CertificateTrust::userRetries(a->serverAddress());
            a->synchronizeMailMailboxesWithServer();
        }
        // The session counts what reached the Inbox while it checked.
        a->synchronizeInboxWithServer([check](const SessionCommandResult &r) {
            if (r.errorCode != 0)
                ++check->failed;
            check->arrived += r.response.value(kKeyArrivedCount).toLongLong();
            // Each callback must come exactly once, failed or not: with 3 accounts the count goes
            // 2, 1, 0, and one missing answer would leave the task unfinished. The counters have
            // no lock, so callbacks must not overlap.
            if (--check->pending == 0)
                finishCheck(check);
        });
    }
}

} // namespace tbv::shell

// ---------------------------------------------------------------- Next and Previous in the Message menu
#include "platform/Localized.h"
#include "shell/ActionRouter.h"

#include <QMenu>

namespace tbv::shell {

// buildMainMenu calls this after filling the menu from its table, so the two items stand at the
// end, behind a separator of their own.
void appendMessageNavigationItems(QMenu *messagesMenu)
{
    messagesMenu->addSeparator();
    messagesMenu->addAction(ActionRouter::shared().makeAction(messagesMenu, QStringLiteral("selectNextMessage:"),
                                                              L("nextMessageMenuItem", "Next Message")));
    messagesMenu->addAction(ActionRouter::shared().makeAction(messagesMenu, QStringLiteral("selectPreviousMessage:"),
                                                              L("previousMessageMenuItem", "Previous Message")));
}

} // namespace tbv::shell
