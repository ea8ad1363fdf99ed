#include "views/main/FolderResolver.h"

#include "models/MailAccount.h"
#include "models/MailboxDirectory.h"
#include "models/ModelManager.h"
#include "models/SmartFolder.h"
#include "views/folders/FolderTreeModel.h"
#include "models/TBVObject.h"

#include <functional>

namespace tbv::views {

namespace {
void walk(const NodeList &nodes, int depth, const std::function<void(const NodePtr &, int)> &visit)
{
    for (const NodePtr &node : nodes) {
        if (!node)
            continue;
        visit(node, depth);
        walk(ModelManager::defaultManager().childContainersForObject(node.get()), depth + 1, visit);
    }
}

void walkAll(const std::function<void(const NodePtr &, int)> &visit)
{
    if (!ModelManager::exists())
        return;
    ModelManager &model = ModelManager::defaultManager();
    walk(model.virtualFolders(), 0, visit);
    walk(model.smartFolders(), 0, visit);
    walk(model.tbvAccounts(), 0, visit);
    walk(model.localFolders(), 0, visit);
}

QString accountNameOf(const TBVObject &node)
{
    const auto record = node.account();
    const auto account = std::dynamic_pointer_cast<MailAccount>(record);
    return account ? account->name() : QString();
}

// The URL the folder pane names a node by (smart folders have none in the model).
QString paneURL(TBVObject &node)
{
    return node.isKindOf(TBVObject::Kind::SmartFolder) ? FolderTreeModel::urlOf(&node) : node.URL();
}

ShownMailbox mailboxOf(TBVObject &node)
{
    ShownMailbox m;
    TBVObject *target = node.resolved();
    if (const auto row = target->sqlMailbox()) {
        m.id = row->uid;
        m.accountId = row->accountId;
    }
    m.name = target->name();
    m.accountName = accountNameOf(*target);
    return m;
}
} // namespace

QList<ShownMailbox> accountMailboxes()
{
    QList<ShownMailbox> out;
    if (ModelManager::exists())
        walk(ModelManager::defaultManager().tbvAccounts(), 0, [&](const NodePtr &mailbox, int) {
            if (mailbox->resolved()->sqlMailbox())
                out << mailboxOf(*mailbox);
        });
    return out;
}

QList<ShownFolder> shownFoldersForURLs(const QStringList &urls)
{
    QList<ShownFolder> out;
    walkAll([&](const NodePtr &node, int) {
        const QString url = paneURL(*node);
        if (!urls.contains(url))
            return;
        for (const ShownFolder &f : out)
            if (f.url == url)
                return;
        ShownFolder f;
        f.url = url;
        f.name = node->name();
        f.tbvPath = node->tbvPath();
        if (TBVObject *parent = node->parent())
            f.parentPath = parent->tbvPath();
        if (node->isKindOf(TBVObject::Kind::VirtualFolder)) {
            f.kind = ShownFolder::Virtual;
            for (const NodePtr &child : ModelManager::defaultManager().childContainersForObject(node.get()))
                if (child && child->resolved()->sqlMailbox())
                    f.mailboxes << mailboxOf(*child);
        } else if (node->isKindOf(TBVObject::Kind::SmartFolder)) {
            f.kind = ShownFolder::Smart;
            // Its criteria as they stand now (the "Recent" cut-off moves with the clock).
            if (const auto *smart = dynamic_cast<const TBVSmartFolder *>(node.get())) {
                f.smartWhere = smart->query();
                f.smartValues = smart->queryAttributes();
            }
            // Its messages come from any account's mailboxes: their names answer the account and
            // folder search scopes.
            f.searchMailboxes = accountMailboxes();
        } else if (node->resolved()->sqlMailbox()) {
            f.kind = ShownFolder::Mailbox;
            f.mailboxes << mailboxOf(*node);
            f.messageCount = node->resolved()->sqlMailbox()->totalMessagesCount;
        } else {
            f.kind = ShownFolder::Other;
        }
        for (const ShownMailbox &m : f.mailboxes)
            if (f.kind == ShownFolder::Virtual)
                if (auto row = MailboxDirectory::shared() ? MailboxDirectory::shared()->mailboxWithUID(m.id) : std::nullopt)
                    f.messageCount += row->totalMessagesCount;
        out << f;
    });
    return out;
}

bool folderExistsForURL(const QString &url)
{
    bool found = false;
    walkAll([&](const NodePtr &node, int) { found = found || paneURL(*node) == url; });
    return found;
}

QList<FolderEntry> allFolders()
{
    QList<FolderEntry> out;
    walkAll([&](const NodePtr &node, int depth) {
        out << FolderEntry{paneURL(*node), node->displayName(), depth, node->resolved()->sqlMailbox()
                                                                        ? qint64(node->resolved()->sqlMailbox()->totalUnreadMessagesCount)
                                                                        : 0};
    });
    return out;
}

} // namespace tbv::views
