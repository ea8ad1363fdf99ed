/*
 * Carries out the toolbox's requests by passing them on to the part of the application that owns
 * the data. Lookups by row go to the store's queries, or to the mailbox mirror while it is active;
 * classification and reply candidates first load the message and then call the model manager.
 * Commands on the window ask the delegate for its viewer windows on each call and act on the
 * three-pane view found, so no view is held between calls. A missing delegate, view, manager or
 * row ends in an empty answer or in nothing being done.
 */
#include "views/main/ModelToolboxServices.h"

#include "core/URLAdditions.h"
#include "database/MessageReadQueries.h"
#include "database/ToolboxQueries.h"
#include "mailmanager/MailManager.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailboxMirror.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "shell/AppDelegate.h"
#include "shell/DocumentController.h"
#include "shell/ViewerWindowManager.h"
#include "views/list/SummaryTableView.h"
#include "views/list/ThreadPaneManager.h"
#include "views/main/MainWindowContent.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"

#include <QCoreApplication>

namespace tbv::views {

ModelToolboxServices::ModelToolboxServices(std::function<shell::AppDelegate *()> delegate,
                                           std::function<QString(qint64 uid)> replyText)
    : m_delegate(std::move(delegate)), m_replyText(std::move(replyText))
{
}

// The main window's controller is tried first, then the others in the delegate's order, and the
// first viewer window whose content is a tab view with an active manager wins. A null controller
// or one of another kind fails its cast and is passed over.
ThreePaneManager *ModelToolboxServices::activeThreePaneController(const shell::AppDelegate *delegate)
{
    if (!delegate)
        return nullptr;
    QList<shell::WindowController *> controllers{delegate->mainWindowController()};
    controllers += delegate->windowControllers();
    for (shell::WindowController *controller : controllers) {
        auto *viewer = qobject_cast<shell::ViewerWindowManager *>(controller);
        auto *tabs = viewer ? dynamic_cast<ThreePaneTabView *>(viewer->content()) : nullptr;
        if (ThreePaneManager *manager = tabs ? tabs->activeThreePaneManager() : nullptr)
            return manager;
    }
    return nullptr;
}

ThreePaneManager *ModelToolboxServices::active() const
{
    return activeThreePaneController(m_delegate ? m_delegate() : nullptr);
}

// The callback takes only the two numbers, not this object, and its context is the application, so
// the request does not depend on the toolbox staying open. The manager is tested again inside
// because the first test says nothing about the moment the message arrives.
void ModelToolboxServices::classify(qint64 uid, int maxClassifications, float threshold)
{
    if (!ModelManager::exists())
        return;
    ModelManager::messageForRowID(uid, QCoreApplication::instance(), [maxClassifications, threshold](const TBVMessagePtr &message) {
        if (message && ModelManager::exists())
            ModelManager::defaultManager().autofileClassifyItems({message}, maxClassifications, threshold);
    });
}

// Loads the message first, in the same way as classify(), and drops the request when no message is
// found for the uid.
void ModelToolboxServices::replyCandidates(qint64 uid, int maxCandidates)
{
    if (!ModelManager::exists())
        return;
    ModelManager::messageForRowID(uid, QCoreApplication::instance(), [maxCandidates](const TBVMessagePtr &message) {
        if (message && ModelManager::exists())
            ModelManager::defaultManager().autoreplyGetCandidates(message, maxCandidates);
    });
}

QVariantMap ModelToolboxServices::statistics()
{
    const std::shared_ptr<MailManager> manager = MailManager::defaultMailManager();
    return manager ? manager->statistics() : QVariantMap();
}

// The mailbox mirror answers in the desktop application, so the window's thread reads no row.
QString ModelToolboxServices::mailboxName(qint64 mailbox)
{
    // While the mirror is active its answer is final: a mailbox it does not hold gives an empty
    // name, with no second try in the store. The name is the decoded path of the mailbox's URL, so
    // a path of "Sent%20Items" reads "Sent Items".
    if (MailboxMirror::isActive()) {
        const std::optional<MailboxRow> row = MailboxMirror::rowWithUID(mailbox);
        return row ? UrlString::percentDecoded(mailboxPathForURL(UrlString(row->url))) : QString();
    }
    return ToolboxQueries::mailboxName(mailbox);
}

// Two kinds of absence give different results. A mailbox with no account id gives an empty string,
// while an id that matches no account still gives the "Account: " prefix with nothing after it.
QString ModelToolboxServices::accountNameForMailbox(qint64 mailbox)
{
    std::optional<qint64> accountId;
    if (MailboxMirror::isActive()) {
        if (const std::optional<MailboxRow> row = MailboxMirror::rowWithUID(mailbox))
            accountId = row->accountId;
    } else {
        accountId = ToolboxQueries::mailboxAccount(mailbox);
    }
    if (!accountId)
        return QString();
    const MailAccountPtr account = MailAccountsController::sharedController()->accountWithID(int(*accountId));
    return QStringLiteral("Account: %1").arg(account ? account->name() : QString());
}

QString ModelToolboxServices::messageSubject(qint64 uid)
{
    return ToolboxQueries::messageSubject(uid);
}

QString ModelToolboxServices::replyToolTip(qint64 uid)
{
    return m_replyText ? m_replyText(uid) : QString();
}

QList<qint64> ModelToolboxServices::similarMessages(qint64 uid, int maxCount)
{
    return ToolboxQueries::similarMessages(uid, maxCount);
}

QString ModelToolboxServices::messagesPath()
{
    return MessageReadQueries::storePath();
}

// The request travels as a map of variants, so the uids are boxed one by one into a variant list.
// The isCopy value of 0 asks for a move, and the destination is the mailbox's row id. An empty
// list sends no request.
void ModelToolboxServices::moveMessages(const QList<qint64> &uids, qint64 mailbox)
{
    const std::shared_ptr<AccountSessionProvider> provider = AccountSessionProvider::shared();
    if (!provider || uids.isEmpty())
        return;
    QVariantList messages;
    for (qint64 uid : uids)
        messages << uid;
    provider->move({{QStringLiteral("isCopy"), 0}, {QStringLiteral("destination"), mailbox}, {QStringLiteral("messages"), messages}});
}

void ModelToolboxServices::selectNextMessage()
{
    if (ThreePaneManager *manager = active())
        manager->threadPaneManager()->selectNextMessage();
}

// Answers the messages selected at the moment of the call; a selection changed while they are
// being loaded does not alter the reply. The candidate number is handed to the compose window
// along with the reply-with-template type.
void ModelToolboxServices::replyToMessageAs(qint64 candidate)
{
    ThreePaneManager *manager = active();
    shell::AppDelegate *delegate = m_delegate ? m_delegate() : nullptr;
    if (!manager || !delegate)
        return;
    const QList<qint64> selected = manager->threadPaneManager()->selectedUids();
    if (selected.isEmpty())
        return;
    ModelManager::messagesForRowIDs(selected, delegate, [delegate, candidate](const QList<TBVMessagePtr> &found) {
        QList<shell::SelectedMessage> messages;
        for (const TBVMessagePtr &message : found)
            messages << selectedMessageOf(message);
        // Rows selected in the list may no longer be found, and a reply to no message would have
        // nothing to answer, so no window opens then.
        if (!messages.isEmpty())
            delegate->openComposeWindow(shell::ComposeTypeReplyWithTemplate, messages, quint64(candidate));
    });
}

void ModelToolboxServices::showFoundMessages(const QString &name, const QList<qint64> &uids)
{
    if (ThreePaneManager *manager = active())
        manager->showFoundMessages(name, uids);
}

// Needs both an active view and a message pane in it; without either the request is dropped.
void ModelToolboxServices::displayMessage(qint64 uid)
{
    ThreePaneManager *manager = active();
    if (MessagePane *pane = manager ? manager->messagePane() : nullptr)
        pane->displayMessageWithUID(uid);
}

QAbstractItemView *ModelToolboxServices::activeMessageList()
{
    ThreePaneManager *manager = active();
    return manager ? manager->threadPaneView() : nullptr;
}

} // namespace tbv::views
