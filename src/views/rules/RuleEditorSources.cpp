/*
 * Answers the rule rows' questions from the shared stores, the sound theme and modal panels. The
 * functions that standard() fills in look up their store when called, not when they are made, so a
 * later call sees the accounts, groups and tags of that moment. The mailbox list comes from
 * walking the container tree of each account depth first into one flat list, with depth kept only
 * as indentation.
 */
#include "views/rules/RuleEditorSources.h"

#include "core/ContactsStore.h"
#include "mailmanager/SoundTheme.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "models/TBVObject.h"
#include "models/TagsManager.h"
#include "platform/Localized.h"
#include "views/rules/RuleActionEditBodyManager.h"

#include <QFileDialog>
#include <QUrl>

namespace tbv::views {

namespace {

// Sync, Deferred and Templates mailboxes hold no mail a rule should file into.
constexpr quint32 kUnfileableMailboxes = 0x70000000;

// Appends a parent before its own children, which come from the recursive call one level deeper.
// Level 1 gives an indentation of 2, its children 4.
void addMailboxes(QList<DestinationEntry> &entries, TBVObject *container, int level)
{
    NodeList *children = container->childContainersLoadIfNecessary(true);
    if (!children)
        return;
    for (const NodePtr &child : *children) {
        DestinationEntry e;
        e.title = child->displayName();
        e.imageName = child->smallImageName();
        e.indentation = level * 2;
        // The entry stays visible but disabled, and the continue skips the recursion, so nothing
        // below a hidden or unfileable mailbox is listed.
        if ((child->specialMailboxFlag() & kUnfileableMailboxes) || child->hidden()) {
            e.enabled = false;
            entries << e;
            continue;
        }
        // A child that is no TBVMailbox, or only a container, keeps its null value, yet its
        // children are still walked.
        auto *mailbox = dynamic_cast<TBVMailbox *>(child.get());
        if (mailbox && !mailbox->containerOnly())
            e.value = mailbox->URL();
        entries << e;
        addMailboxes(entries, child.get(), level + 1);
    }
}

QList<DestinationEntry> mailboxesOfAccounts()
{
    QList<DestinationEntry> entries;
    ModelManager &model = ModelManager::defaultManager();
    NodeList accounts;
    if (const auto local = model.localFoldersRoot())
        accounts << local;
    accounts << model.tbvAccounts();
    for (const NodePtr &account : accounts) {
        // Each account adds at least its heading, so the list is empty only before the first one
        // and separators fall between accounts.
        if (!entries.isEmpty())
            entries << DestinationEntry{{}, {}, {}, 0, false, false, true};
        DestinationEntry heading;
        heading.title = account->displayName();
        heading.imageName = account->smallImageName();
        heading.enabled = false;
        heading.heading = true;
        entries << heading;
        addMailboxes(entries, account.get(), 1);
    }
    return entries;
}

} // namespace

RuleEditorSources RuleEditorSources::standard()
{
    // The templates function stays unset here. Calling an empty std::function throws, so callers
    // have to test it first.
    RuleEditorSources s;
    s.accountNames = [] {
        QStringList names;
        if (auto controller = MailAccountsController::sharedController())
            for (const MailAccountPtr &a : controller->accounts())
                names << a->name();
        return names;
    };
    s.groupNames = [] {
        QStringList names;
        if (const auto store = ContactsStore::shared())
            for (const ContactRecord &group : store->groups())
                names << group.formattedName;
        return names;
    };
    s.tagNames = [] {
        QStringList names;
        for (const TagPtr &tag : TagsManager::defaultManager().tags())
            if (!tag->isCategory())
                names << tag->name();
        return names;
    };
    s.accountMailboxes = &mailboxesOfAccounts;
    s.sounds = [] { return SoundTheme::soundNames(); };
    s.playSound = [](const QString &name) { SoundTheme::play(name); };
    s.chooseFolder = [](QWidget *parent) {
        QFileDialog panel(parent);
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly);
        panel.setLabelText(QFileDialog::Accept, L("filterActionFolderPrompt", "Choose"));
        // Cancelling gives an empty string; otherwise the result is the URL's text with its
        // scheme, not a bare path.
        if (panel.exec() != QDialog::Accepted || panel.selectedUrls().isEmpty())
            return QString();
        return panel.selectedUrls().first().toString();
    };
    s.editBody = [](QWidget *parent, const QString &html) { return RuleActionEditBodyManager::showDialog(parent, html); };
    return s;
}

} // namespace tbv::views
