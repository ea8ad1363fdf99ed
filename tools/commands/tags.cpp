// tbvtool tags: the tags of a data folder (kept in DIR/defaults.plist), and their assignment to the
// messages of DIR/messages.db. Changes are sent to the other installations of every IMAP account
// (the stored ones and the one of --account) as the user's changes are.
#include "tools/support/ModelEnvironment.h"
#include "tools/support/ToolAccount.h"
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"

#include "models/Controllers.h"
#include "models/TagsManager.h"
#include "sessions/RemoteImapCommandManager.h"

#include <QTextStream>

using namespace tbv;
using tbv::sessions::RemoteImapCommandManager;

namespace {

// One form per line, with the word first. The leading words here have to agree with the words map
// in tags(), which decides what is accepted.
const char *const kSynopsis =
    "list [--data DIR]\n"
    "add NAME [--data DIR] [--color N] [--comment TEXT] [--category NAME] [--is-category]\n"
    "rename NAME NEW-NAME [--data DIR]\n"
    "update NAME [--data DIR] [--color N] [--comment TEXT] [--category NAME] [--is-category]\n"
    "remove NAME [--data DIR]\n"
    "assign|unassign NAME ID... [--data DIR]";
const char *const kHelp =
    "The tags of a data folder (kept in its settings) and their assignment to its messages.\n"
    "Changes are sent to the other installations of every IMAP account, as the user's changes are.\n"
    "list prints each tag: id, name, colour, category, category mark, comment; it only reads the\n"
    "settings file (a file that cannot be read is named with the reason, left as it is, exit 1).\n"
    "\n"
    "  --data DIR          the data folder, its tags kept in DIR/defaults.plist (default: the\n"
    "                      application's own folder and settings; see tbvtool info)\n"
    "  --color N           the tag's colour: red << 24 | green << 16 | blue << 8 | alpha, from 0 to\n"
    "                      4294967295 (white)\n"
    "  --comment TEXT      the tag's comment\n"
    "  --category NAME     put the tag into this category tag\n"
    "  --is-category       make the tag a category that other tags may be put into\n"
    "  --account URL       an imap:// or imaps:// account whose other installations learn the change\n"
    "                      (its password from TBV_PASSWORD, else the keychain)\n"
    "  --ca FILE           also trust the certificate authorities of this PEM file\n"
    "  ID                  a message's row id in DIR/messages.db\n"
    "\n"
    "Exit status: 0 done; 1 no such tag or message, the settings cannot be read or written, or the\n"
    "commands could not be written; 2 a wrong command line.\n";

// For failures met while running, with kExitFailed as the status. Mistakes in the command line go
// through usageError instead, so that scripts can tell the two apart.
int fail(const QString &text)
{
    QTextStream(stderr) << "tbvtool tags: " << text << "\n";
    return tbvtool::kExitFailed;
}

// Builds one tab-separated line of six columns for a tag. The category is stored as an id, so its
// name is looked up in all, which must be the full list the tag belongs to.
QString describe(const TagPtr &t, const QList<TagPtr> &all)
{
    // Stays null when the tag has no category (id 0) or its id is not in the list; the column then
    // shows "-".
    TagPtr category;
    for (const TagPtr &c : all)
        if (c->ID() == t->category() && t->category() != 0)
            category = c;
    // The texts go in through one multi-argument arg() call, which replaces all markers in a
    // single pass. With chained calls, a tag named "%3" would have its own name filled in by the
    // colour.
    return QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
        .arg(t->ID())
        .arg(t->name(), RemoteImapCommandManager::colorStringWithColor(t->color()),
             category ? category->name() : QStringLiteral("-"), t->isCategory() ? QStringLiteral("category") : QStringLiteral("-"),
             t->comment());
}

// Colour, comment, category and mark from the options onto the tag.
bool applyOptions(const tbvtool::ToolArguments &a, const TagPtr &tag, QString *error)
{
    // Options are applied one after another, so a refusal further down leaves the tag partly
    // changed. Callers therefore pass a tag the manager does not hold yet: a new one or a copy.
    if (a.has(QStringLiteral("--color"))) {
        bool ok = false;
        // Read as 64 bits because the top value, 4294967295, does not fit a signed 32-bit int.
        // Text that is no number clears ok, and -1 or 4294967296 fails the range test.
        const qlonglong v = a.value(QStringLiteral("--color")).toLongLong(&ok);
        if (!ok || v < 0 || v > 0xFFFFFFFFLL) {
            *error = QStringLiteral("--color takes a number from 0 to 4294967295");
            return false;
        }
        tag->setColor(RemoteImapCommandManager::colorWithString(QString::number(v)));
    }
    if (a.has(QStringLiteral("--comment")))
        tag->setComment(a.value(QStringLiteral("--comment")));
    // The option can only set the mark. An update without it keeps the mark the tag already had.
    if (a.has(QStringLiteral("--is-category")))
        tag->setIsCategory(true);
    if (a.has(QStringLiteral("--category"))) {
        // An unknown name and a tag that is not marked as a category are refused with the same
        // message.
        const TagPtr category = TagsManager::defaultManager().getTagWithName(a.value(QStringLiteral("--category")));
        if (!category || !category->isCategory()) {
            *error = QStringLiteral("no category tag named %1").arg(a.value(QStringLiteral("--category")));
            return false;
        }
        if (!tag->validateCategory(category->ID())) {
            *error = QStringLiteral("%1 cannot be in %2 (a category cannot contain itself)").arg(tag->name(), category->name());
            return false;
        }
        tag->setCategory(category->ID());
    }
    return true;
}

// The tags as the settings file holds them (the built-in ones when it holds none): a listing opens
// no store and sets nothing aside.
int list(const QString &dataOption)
{
    QVariantMap settings;
    QString error;
    if (!tbvtool::readStoredDefaults(tbvtool::dataPlace(dataOption), &settings, &error))
        return fail(error);
    // Only a missing key falls back to the built-in tags. A stored empty map is still a valid
    // value and is read as it is.
    const QVariant stored = settings.value(QStringLiteral("TagsData"));
    const QList<TagPtr> all = TagsManager::tagsFromData(stored.isValid() ? stored.toMap() : TagsManager::defaultTagsData());
    QTextStream out(stdout);
    for (const TagPtr &t : all)
        if (!t->name().isEmpty())
            out << describe(t, all) << "\n";
    return tbvtool::kExitOk;
}

int tags(const QStringList &args)
{
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--data"}, {"--account"}, {"--ca"}, {"--color"}, {"--comment"}, {"--category"}, {"--is-category", false}}))
        return tbvtool::usageError(QStringLiteral("tags"), a.error());
    const QStringList plain = a.plain();
    const QString what = plain.value(0);
    // The least number of plain words each form needs, counting the word itself: rename is 3 for
    // "rename OLD NEW", and assign is 3 because at least one message id must follow the tag name.
    static const QMap<QString, int> words{{"list", 1}, {"add", 2}, {"rename", 3}, {"update", 2}, {"remove", 2}, {"assign", 3}, {"unassign", 3}};
    if (!words.contains(what))
        return tbvtool::usageError(QStringLiteral("tags"), QStringLiteral("say list, add, rename, update, remove, assign or unassign"));
    // Only assign and unassign may go beyond their number: "assign Work 12 15" has four words and
    // passes, while "list Work" has two against one and is refused.
    if (plain.size() < words.value(what) || (what != QLatin1String("assign") && what != QLatin1String("unassign") && plain.size() > words.value(what)))
        return tbvtool::usageError(QStringLiteral("tags"), QStringLiteral("wrong number of arguments for %1").arg(what));
    QList<qint64> ids;
    const bool assigning = what == QLatin1String("assign") || what == QLatin1String("unassign");
    // All ids are checked before any store is opened, so "assign Work 12 x" is refused without
    // tagging message 12.
    for (const QString &word : assigning ? plain.mid(2) : QStringList()) {
        bool ok = false;
        const qint64 id = word.toLongLong(&ok);
        if (!ok || id <= 0)
            return tbvtool::usageError(QStringLiteral("tags"), QStringLiteral("%1 is no message id").arg(word));
        ids << id;
    }

    if (what == QLatin1String("list"))
        return list(a.value(QStringLiteral("--data")));
    tbvtool::ModelEnvironment environment;
    QString error;
    // Assigning works on what a data folder holds; a tag written for an account may be
    // the first thing its data folder keeps.
    const bool mayCreate = !assigning;
    if (!environment.start(tbvtool::dataPlace(a.value(QStringLiteral("--data"))), a.value(QStringLiteral("--ca")), &error, mayCreate))
        return fail(error);
    // Done before any tag is touched, so that this account is among those the change is sent to.
    if (a.has(QStringLiteral("--account")) && !environment.imapAccount(a.value(QStringLiteral("--account")), &error, false))
        return fail(error);
    TagsManager &manager = TagsManager::defaultManager();
    QTextStream out(stdout);
    const QString name = plain.value(1);
    const TagPtr tag = name.isEmpty() ? nullptr : manager.getTagWithName(name);
    // For add the lookup result is not used. The other words need an existing tag, and the
    // branches below rely on tag not being null.
    if (what != QLatin1String("add") && !tag)
        return fail(QStringLiteral("no tag named %1").arg(name));
    int rc = tbvtool::kExitOk;
    TagPtr described; // what is told as done, once it is stored
    QString shown;
    if (what == QLatin1String("add")) {
        const TagPtr added = Tag::tagWithName(name, Tag::defaultTagColor(), QString(), 0, false);
        if (name.trimmed().isEmpty())
            return fail(QStringLiteral("a tag needs a name"));
        // The options go onto the tag before addTag, so a wrong colour or category ends the
        // command with nothing added.
        if (!applyOptions(a, added, &error))
            return fail(error);
        manager.addTag(added, true);
        described = added;
    } else if (what == QLatin1String("rename")) {
        const QString newName = plain.value(2);
        const TagPtr other = manager.getTagWithName(newName);
        // A new name that finds the very tag being renamed is let through; only a different tag
        // holding it is a clash.
        if (newName.trimmed().isEmpty() || (other && other != tag))
            return fail(QStringLiteral("%1 is empty or the name of another tag").arg(newName));
        tag->setName(newName, true);
        described = tag;
    } else if (what == QLatin1String("update")) {
        // The options are tried on a copy with the same id and the present values. With a good
        // --color and an unknown --category, the copy has the new colour but the manager's tag is
        // untouched.
        const TagPtr changed = Tag::tagWithID(tag->ID(), tag->name(), tag->color(), tag->comment(), tag->category(), tag->isCategory());
        if (!applyOptions(a, changed, &error))
            return fail(error);
        manager.updateTag(changed, true);
        described = tag;
    } else if (what == QLatin1String("remove")) {
        manager.removeTagWithID(tag->ID(), true);
        // Put together here because the tag is no longer in the manager when the result is
        // printed; described stays null.
        shown = QStringLiteral("removed\t") + name;
    } else {
        const bool assign = what == QLatin1String("assign");
        for (qint64 id : ids) {
            if (assign)
                tag->assignToMessage(id, true);
            else
                tag->unassignFromMessage(id, true);
            // The outcome is read back from the tag. For "assign Work 12 999" with no message 999,
            // 12 is shown as tagged, 999 as "no such message", and the exit status is kExitFailed;
            // one bad id does not stop the rest.
            const bool has = tag->isTagAssignedToMessage(id);
            if (has != assign)
                rc = tbvtool::kExitFailed;
            out << id << "\t" << (has ? "tagged" : (assign ? "no such message" : "untagged")) << "\n";
        }
    }
    manager.saveToPrefs();
    // Nothing is told as done that the settings file does not hold.
    if (!environment.settingsWritten(&error))
        return fail(error);
    // Described with the manager's list as it is after the change, so the category column shows
    // current names.
    if (described)
        shown = describe(described, manager.tags());
    if (!shown.isEmpty())
        out << shown << "\n";
    // Flushed before the wait, so the result is visible even if the queued commands take long or
    // fail to finish.
    out.flush();
    // Also the clean-up of old command messages that a write may have queued on the shared session.
    if (!tbvtool::waitForQueuedWork(60000))
        return fail(QStringLiteral("the commands to other installations were not all written in time"));
    // A notice only: the tag change is already stored here, so rc is left alone.
    for (const MailAccountPtr &account : MailAccountsController::sharedController()->accounts())
        if (RemoteImapCommandManager::commandsOffForAccount(account->urlString())) {
            // The mailbox as the server spells it.
            const char separator = account->mailboxSeparator();
            // The path comes with "/" between its parts and is turned to the server's separator:
            // with ".", "a/b" becomes "a.b". An account without a known separator (0) keeps the
            // slashes. This name hides the tag name above.
            QString name = RemoteImapCommandManager::syncFolderPath({separator, account->userNameSpace()});
            if (separator)
                name.replace(u'/', QLatin1Char(separator));
            QTextStream(stderr) << "tbvtool tags: the commands between installations are off for " << account->serverURLText()
                                << " (the server refused " << name << ")\n";
        }
    return rc;
}

// Built at program start, before main. The functions above are local to this file, so this object
// is what makes them reachable; both texts are constant pointers and thus already set when it is
// constructed.
tbvtool::ToolCommand command("tags", kSynopsis, kHelp, tags);

} // namespace
