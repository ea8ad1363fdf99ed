// tbvtool kerrowpost: the earlier product's users and preference resources under a home folder, read
// only (the home is mounted as a read-only volume: nothing there is created or changed).
#include "tools/tbvtool.h"
#include "tools/support/ToolArguments.h"
#include "core/ContactsStore.h"
#include "core/TBVPrefs.h"
#include "importers/kerrowpost/KerrowpostImportDriver.h"
#include "importers/kerrowpost/KrInfoRecords.h"
#include "importers/kerrowpost/DiskVolumes.h"
#include "importers/kerrowpost/KrFolderLookup.h"
#include "importers/kerrowpost/KrPrefStorageUtils.h"
#include "importers/macfiles/MacRoman.h"
#include "importers/macfiles/ResourceFile.h"

#include <QFile>
#include <QTextStream>

namespace {

using tbv::macfiles::fromMacRoman;
using tbv::macfiles::toMacRoman;

// The one volume name that mountHome() mounts and makes the home of the standard folders. Both
// steps must use the same name, so it is kept in one place.
constexpr const char *kVolume = "Home";

// A parsed command line. An empty string means the option was absent or given empty; the commands
// treat both alike. When error is set, the other fields may be only partly filled and must not be
// used.
struct Options {
    QString home, user, entry, out, store, status, error;
    // -1 stands for no --target, which makes prefs() go through 0, 1 and 2.
    int target = -1;
};

// Reads the options of every subcommand with one grammar and reports the first problem through
// error. Only --home is required here; each command checks what else it needs and ignores the
// rest, so "users --entry X" is accepted and X has no effect.
Options parse(const QStringList &args)
{
    Options o;
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--home"}, {"--user"}, {"--target"}, {"--entry"}, {"--out"}, {"--store"}, {"--status-folder"}})) {
        o.error = a.error();
        return o;
    }
    // The subcommand word was cut off before the call, so a plain argument here is a stray one,
    // such as a value whose option name was forgotten.
    if (!a.plain().isEmpty()) {
        o.error = QStringLiteral("unexpected argument \"%1\"").arg(a.plain().first());
        return o;
    }
    o.home = a.value(QStringLiteral("--home"));
    o.user = a.value(QStringLiteral("--user"));
    o.entry = a.value(QStringLiteral("--entry"));
    o.out = a.value(QStringLiteral("--out"));
    o.store = a.value(QStringLiteral("--store"));
    o.status = a.value(QStringLiteral("--status-folder"));
    // Asked for only when present, so that a missing --target keeps its -1 and does not count as a
    // bad number.
    if (a.has(QStringLiteral("--target"))) {
        const auto target = a.number(QStringLiteral("--target"), 0, 2);
        if (!target) {
            o.error = a.error();
            return o;
        }
        o.target = *target;
    }
    // Checked last, so a misspelt option is reported before a missing home. Giving --home an empty
    // value counts as leaving it out.
    if (o.home.isEmpty())
        o.error = QLatin1String("--home is required");
    return o;
}

// Prepares the shared volume table for users() and prefs(). The lookups they call take no home
// argument, so this must succeed before either of them runs.
bool mountHome(const QString &home, QTextStream &err)
{
    if (!Disk::VolumeTable::instance().mount(kVolume, QFile::encodeName(home).toStdString(), true)) {
        err << "tbvtool kerrowpost: " << home << " is not a folder\n";
        return false;
    }
    // Mounting alone only gives the volume a name; this names it as the one that holds the
    // standard folders.
    Disk::StandardFolders folders;
    folders.volume = kVolume;
    Disk::VolumeTable::instance().setStandardFolders(folders);
    return true;
}

// Names and paths from the classic side are Mac Roman bytes. They pass through here before
// printing, or accented letters would come out wrong.
QString text(const std::string &classic) { return fromMacRoman(classic); }

// Prints one tab-separated line per user. A home without users prints nothing and still counts as
// success.
int users(const Options &o, QTextStream &out)
{
    for (const KrFolderLookup &u : KrFolderLookup::GetUserList())
        out << text(u.Name()) << "\tlocation " << int(u.GetLocation()) << "\t" << text(u.UserDir().GetPath()) << "\n";
    return 0;
}

// The user as `users` lists it (by name, wherever its folder is); a name not listed is read in the
// stored form, where a trailing "#" names the user of the documents folder.
KrFolderLookup userNamed(const QString &name)
{
    // The comparison is made in Mac Roman, the form the lookup stores. The first listed user of
    // that name wins, so where "Anna" exists in two places, "Anna#" is the way to ask for the one
    // in the documents folder, provided no listed user bears that literal name.
    const std::string classic = toMacRoman(name);
    for (const KrFolderLookup &u : KrFolderLookup::GetUserList())
        if (u.Name() == classic)
            return u;
    return KrFolderLookup::Decode(classic);
}

// Prints the PREF resources of one user, file by file. The chosen user becomes the active user in
// KrPrefStorageUtils, and GetPrefFile() is asked only after that, since it is given a target
// number and no user.
int prefs(const Options &o, QTextStream &out, QTextStream &err)
{
    if (o.user.isEmpty()) {
        err << "tbvtool kerrowpost prefs: --user is required\n";
        return 2;
    }
    KrPrefStorageUtils::SetActiveUser(userNamed(o.user));
    // The active user is read back instead of testing the lookup's result, so an empty name here
    // covers a user that could not be made active.
    if (KrPrefStorageUtils::GetActiveUser().Name().empty()) {
        err << "tbvtool kerrowpost prefs: no user " << o.user << " under " << o.home << "\n";
        return 1;
    }
    // These bounds match the range that parse() allows for --target; a further target needs both
    // changed.
    for (int target = 0; target <= 2; ++target) {
        if (o.target >= 0 && target != o.target)
            continue;
        const Disk::File file = KrPrefStorageUtils::GetPrefFile(target);
        out << "target " << target << ": " << text(file.GetPath()) << "\n";
        // The heading shows the classic path, but the file is opened by its path on this machine.
        // A target without readable resources is noted and the loop goes on, so it does not change
        // the exit status.
        auto resources = tbv::macfiles::ResourceFile::open(file.HostPath(), tbv::macfiles::ResourceFile::Read);
        if (!resources) {
            out << "  (no preference resources)\n";
            continue;
        }
        for (const auto &r : resources->resources()) {
            if (r.type != tbv::macfiles::fourCC("PREF"))
                continue;
            // Id and name are written before the data is decoded, so a damaged item can still be
            // identified in the output.
            out << "  " << r.id << " \"" << text(r.name.value_or(std::string())) << "\": ";
            // The try block surrounds a single item, so data that cannot be decoded costs one line
            // and the remaining resources are still printed.
            try {
                Data item;
                item.assign(reinterpret_cast<const char *>(r.data.data()), r.data.size());
                out << text(item.toString()) << "\n";
            } catch (const data_error &e) {
                out << "(damaged item, error " << e.code << ")\n";
            }
        }
    }
    return 0;
}

const char *kindName(tbv::KrImportEntry::Kind k)
{
    switch (k) {
    case tbv::KrImportEntry::AddressBook: return "address-book";
    case tbv::KrImportEntry::PersonalFolders: return "personal";
    case tbv::KrImportEntry::MainAccount: return "main";
    default: return "sub";
    }
}

// The driver gathers its problems while it works, so this is called after the listing or import.
// The lines go to standard error and leave the exit status at 0.
void problems(const tbv::KerrowpostImportDriver &driver, QTextStream &err)
{
    for (const QString &p : driver.problems())
        err << "left out: " << p << "\n";
}

// Lists the users and their entries; no password is read or shown.
int list(const Options &o, QTextStream &out, QTextStream &err)
{
    // The driver is given the home folder itself, so list() and convert() do without mountHome().
    tbv::KerrowpostImportDriver driver(o.home);
    if (!driver.isValid()) {
        err << "tbvtool kerrowpost: " << o.home << " is not a folder\n";
        return 1;
    }
    for (const tbv::KrImportUser &u : driver.listUsers()) {
        out << "user " << u.userName << "\n";
        for (const tbv::KrImportEntry &e : u.entries) {
            out << "  " << kindName(e.kind) << "\t" << e.accountName;
            // An address book has no server or mail settings, so its line ends after the id;
            // scripts reading this output must expect two line shapes.
            if (e.kind == tbv::KrImportEntry::AddressBook) {
                out << "\tid " << e.addressbookID << "\n";
                continue;
            }
            // The store path is shown relative to the home by cutting off as many characters as
            // --home has: with home "/c/H", "/c/H/Mail" prints as "/Mail". The prefix is not
            // compared, so this relies on the path beginning with the home as it was typed. "-"
            // marks an account without a message folder.
            out << "\t" << e.mailAccountName << "\ttype " << e.accountType << "\tuser " << e.userName << "\tserver "
                << e.serverAddress << "\temail " << e.emailAddress << "\tsmtp " << e.smtpServerAddress << ":" << e.smtpPort
                << (e.smtpAuthentication ? " auth" : "") << "\tstore "
                << (e.messageDirPath.isEmpty() ? QStringLiteral("-") : e.messageDirPath.mid(o.home.size())) << "\n";
        }
    }
    problems(driver, err);
    return 0;
}

// Finds an entry by the exact user and account names that list() prints; the first match wins. The
// entry is returned as a copy because the list it comes from ends with the loop.
std::optional<tbv::KrImportEntry> findEntry(tbv::KerrowpostImportDriver &driver, const Options &o, QTextStream &err)
{
    for (const tbv::KrImportUser &u : driver.listUsers())
        if (u.userName == o.user)
            for (const tbv::KrImportEntry &e : u.entries)
                if (e.accountName == o.entry)
                    return e;
    err << "tbvtool kerrowpost: no entry \"" << o.entry << "\" for user " << o.user << "\n";
    return std::nullopt;
}

int convert(const Options &o, QTextStream &out, QTextStream &err)
{
    // The two isEmpty() results are equal when both destinations are given or neither is, so the
    // comparison demands exactly one of --out and --store.
    if (o.user.isEmpty() || o.entry.isEmpty() || (o.out.isEmpty() == o.store.isEmpty())) {
        err << "tbvtool kerrowpost import: --user, --entry and one of --out or --store are required\n";
        return 2;
    }
    tbv::KerrowpostImportDriver driver(o.home);
    const auto entry = findEntry(driver, o, err);
    if (!entry)
        return 1;
    // Which destination fits depends on the entry's kind, known only after the lookup. A mismatch
    // is therefore found here, yet still returns 2 as a command line error, before any store or
    // target object is made.
    if (entry->kind == tbv::KrImportEntry::AddressBook) {
        if (o.store.isEmpty()) {
            err << "tbvtool kerrowpost import: an address book goes to --store\n";
            return 2;
        }
        tbv::ContactsStore store(o.store);
        out << "contacts " << driver.importContacts(o.user, *entry, store) << "\n";
    } else {
        if (o.out.isEmpty()) {
            err << "tbvtool kerrowpost import: messages go to --out\n";
            return 2;
        }
        tbv::KRPFolderTarget target(o.out);
        out << "messages " << driver.importMessages(*entry, target, o.status) << " into \""
            << tbv::KerrowpostImportDriver::destinationFor(*entry) << "\"\n";
    }
    problems(driver, err);
    return 0;
}

// Checks the subcommand, then takes one of two routes: list and import work through the import
// driver, users and prefs through the mounted volume.
int kerrowpost(const QStringList &args)
{
    QTextStream out(stdout), err(stderr);
    static const QStringList commands = {QStringLiteral("users"), QStringLiteral("prefs"), QStringLiteral("list"),
                                         QStringLiteral("import")};
    if (args.isEmpty() || !commands.contains(args[0])) {
        err << "usage: tbvtool kerrowpost users --home DIR\n"
               "       tbvtool kerrowpost prefs --home DIR --user NAME [--target 0|1|2]\n"
               "       tbvtool kerrowpost list --home DIR\n"
               "       tbvtool kerrowpost import --home DIR --user NAME --entry NAME (--out DIR | --store DIR)"
               " [--status-folder DIR]\n";
        return 2;
    }
    if (args[0] == QLatin1String("list") || args[0] == QLatin1String("import")) {
        // Set before list() or convert() builds a driver. The stored key is cut to 255 bytes, the
        // most a pascal_string<255> can hold.
        KrSetPasswordTwist(pascal_string<255>(tbv::TBVPrefs::stringForKey(QStringLiteral("KerrowpostPasswordKey")).toLatin1().left(255).toStdString()));
        const Options o = parse(args.mid(1));
        if (!o.error.isEmpty()) {
            err << "tbvtool kerrowpost: " << o.error << "\n";
            return 2;
        }
        return args[0] == QLatin1String("list") ? list(o, out, err) : convert(o, out, err);
    }
    const Options o = parse(args.mid(1));
    if (!o.error.isEmpty()) {
        err << "tbvtool kerrowpost: " << o.error << "\n";
        return 2;
    }
    if (!mountHome(o.home, err))
        return 1;
    // Only users and prefs run inside this try block. A Disk::exception becomes exit status 1, and
    // its text is converted from Mac Roman like the other classic strings.
    try {
        return args[0] == QLatin1String("users") ? users(o, out) : prefs(o, out, err);
    } catch (const Disk::exception &e) {
        err << "tbvtool kerrowpost: cannot use " << text(e.what()) << "\n";
        return 1;
    }
}

// Everything here has internal linkage, so this object, constructed at program start, is what
// hands kerrowpost() and its help to the tool. The synopsis appears again in the usage text above;
// keep the two in step.
tbvtool::ToolCommand command("kerrowpost",
                             "users --home DIR\n"
                             "list --home DIR\n"
                             "prefs --home DIR --user NAME [--target 0|1|2]\n"
                             "import --home DIR --user NAME --entry NAME (--out DIR | --store DIR) [--status-folder DIR]",
                             "The earlier product (Kerrowpost) in a copied Mac home folder: its users, their preference\n"
                             "resources, their entries, and the import of one entry. The home is read only: nothing\n"
                             "there is created or changed.\n"
                             "\n"
                             "users   each user with the location code and folder\n"
                             "list    each user's entries (address books, main and other accounts) with their\n"
                             "        settings; passwords are never read; users left out are named on standard\n"
                             "        error with the reason\n"
                             "prefs   the user's preference groups (PREF resources) as text\n"
                             "import  converts one entry: an account's messages into message files, or an address\n"
                             "        book into a contacts store\n"
                             "\n"
                             "  --home DIR            the copied home folder (required)\n"
                             "  --user NAME           the user, as users and list name them\n"
                             "  --target 0|1|2        prefs: only this file: 0 the contacts preferences, 1 the\n"
                             "                        networker preferences, 2 the client preferences\n"
                             "  --entry NAME          import: the entry, as list names it (\"Main Account\",\n"
                             "                        \"Address Book: NAME\")\n"
                             "  --out DIR             import: the folder the messages are written to\n"
                             "  --store DIR           import: the contacts store an address book goes to\n"
                             "  --status-folder DIR   import: where the conversion keeps its progress file\n"
                             "\n"
                             "Exit status: 0 done; 1 no such home, user or entry, or unreadable data; 2 a wrong command\n"
                             "line.",
                             kerrowpost);

} // namespace
