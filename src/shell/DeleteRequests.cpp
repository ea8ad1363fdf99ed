#include "shell/DeleteRequests.h"

namespace tbv::shell {

QVariantMap DeleteGroup::parameters() const
{
    QVariantList u, r;
    for (qint64 id : uids)
        u << id;
    for (quint32 id : remoteIDs)
        r << id;
    if (deleteAtOnce)
        return {{QStringLiteral("uids"), u}, {QStringLiteral("remoteIDs"), r},
                {QStringLiteral("mailbox"), mailboxPath}, {QStringLiteral("expunge"), true}};
    return {{QStringLiteral("isCopy"), false}, {QStringLiteral("destinationURL"), destinationURL},
            {QStringLiteral("messages"), u}};
}

DeletePlan planDeletion(const QList<SelectedMessage> &messages, bool optionHeld)
{
    DeletePlan plan;
    for (const SelectedMessage &m : messages) {
        const bool inTrash = !m.trashURL.isEmpty() && m.mailboxURL == m.trashURL;
        const bool atOnce = optionHeld || inTrash;
        if (!atOnce && m.trashURL.isEmpty()) {
            plan.stuck << m;
            continue;
        }
        DeleteGroup *group = nullptr;
        for (DeleteGroup &g : plan.groups) {
            if (g.accountURL == m.accountURL && g.mailboxURL == m.mailboxURL && g.deleteAtOnce == atOnce) {
                group = &g;
                break;
            }
        }
        if (!group) {
            DeleteGroup g;
            g.accountURL = m.accountURL;
            g.mailboxURL = m.mailboxURL;
            g.mailboxPath = m.mailboxPath;
            g.deleteAtOnce = atOnce;
            g.destinationURL = atOnce ? QString() : m.trashURL;
            plan.groups << g;
            group = &plan.groups.last();
        }
        group->uids << m.uid;
        group->remoteIDs << m.remoteUid;
    }
    return plan;
}

} // namespace tbv::shell
