// tbvtool kerrowpost: the earlier product's users and preference resources under a home folder, read
// only (the home is mounted as a read-only volume: nothing there is created or changed).
#include "../tbvtool.h"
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

// Lists the users found under a home folder, or prints one user's stored preference items.
// kerrowpost checks the subcommand, parses the options and mounts the home as the volume kVolume
// before users or prefs runs; that order matters because the lookup classes are handed no host
// path. Names and paths on their side are Mac Roman bytes, so text converts them for output and
// toMacRoman converts the user name on its way in.
constexpr const char *kVolume = "Home";

// A target of -1 means that no --target was given, and prefs then shows targets 0, 1 and 2.
struct Options {
    QString home, user, error;
    int target = -1;
};

// Takes options strictly in pairs and stops at the first error. The word after an option is its
// value whatever it looks like, so "--home --user" sets the home to "--user"; a repeated option
// keeps its last value.
Options parse(const QStringList &args)
{
    Options o;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a != QLatin1String("--home") && a != QLatin1String("--user") && a != QLatin1String("--target")) {
            o.error = QLatin1String("unknown argument ") + a;
            return o;
        }
        if (i + 1 >= args.size()) {
            o.error = a + QLatin1String(" needs a value");
            return o;
        }
        // Steps onto the value, and the loop's own increment then moves to the next option: for
        // "--home H --target 1" the index goes 0, 1, 2, 3.
        const QString v = args[++i];
        if (a == QLatin1String("--home"))
            o.home = v;
        else if (a == QLatin1String("--user"))
            o.user = v;
        else if (v == QLatin1String("0") || v == QLatin1String("1") || v == QLatin1String("2"))
            o.target = v.toInt();
        else {
            o.error = QLatin1String("--target is 0, 1 or 2");
            return o;
        }
    }
    if (o.error.isEmpty() && o.home.isEmpty())
        o.error = QLatin1String("--home is required");
    return o;
}

// The standard folders are set only after the mount has succeeded, and must name the same volume.
// On failure the reason is already printed, so the caller just returns 1.
bool mountHome(const QString &home, QTextStream &err)
{
    if (!Disk::VolumeTable::instance().mount(kVolume, QFile::encodeName(home).toStdString(), true)) {
        err << "tbvtool kerrowpost: " << home << " is not a folder\n";
        return false;
    }
    Disk::StandardFolders folders;
    folders.volume = kVolume;
    Disk::VolumeTable::instance().setStandardFolders(folders);
    return true;
}

QString text(const std::string &classic) { return fromMacRoman(classic); }

int users(const Options &o, QTextStream &out)
{
    for (const KrFolderLookup &u : KrFolderLookup::GetUserList())
        out << text(u.Name()) << "\tlocation " << int(u.GetLocation()) << "\t" << text(u.UserDir().GetPath()) << "\n";
    return 0;
}

int prefs(const Options &o, QTextStream &out, QTextStream &err)
{
    if (o.user.isEmpty()) {
        err << "tbvtool kerrowpost prefs: --user is required\n";
        return 2;
    }
    // An unknown name is noticed by reading the active user back: an empty name there means none
    // was found. The active user is shared state that must be set before GetPrefFile, which is
    // told only the target number.
    const KrFolderLookup user = KrFolderLookup::Decode(toMacRoman(o.user));
    KrPrefStorageUtils::SetActiveUser(user);
    if (KrPrefStorageUtils::GetActiveUser().Name().empty()) {
        err << "tbvtool kerrowpost prefs: no user " << o.user << " under " << o.home << "\n";
        return 1;
    }
    for (int target = 0; target <= 2; ++target) {
        if (o.target >= 0 && target != o.target)
            continue;
        const Disk::File file = KrPrefStorageUtils::GetPrefFile(target);
        out << "target " << target << ": " << text(file.GetPath()) << "\n";
        // The file is opened by its host path, while the line above shows its classic path. A
        // target whose resources cannot be opened is noted and the next one is tried; it does not
        // change the exit status.
        auto resources = tbv::macfiles::ResourceFile::open(file.HostPath(), tbv::macfiles::ResourceFile::Read);
        if (!resources) {
            out << "  (no preference resources)\n";
            continue;
        }
        for (const auto &r : resources->resources()) {
            if (r.type != tbv::macfiles::fourCC("PREF"))
                continue;
            // Id and name go out before the item is decoded, so a damaged item can still be told
            // apart. A resource without a name shows as "".
            out << "  " << r.id << " \"" << text(r.name.value_or(std::string())) << "\": ";
            // The try block surrounds a single item, so damage in one does not hide those after
            // it.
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

int kerrowpost(const QStringList &args)
{
    QTextStream out(stdout), err(stderr);
    // The empty test comes first because args[0] may not be read from an empty list.
    if (args.isEmpty() || (args[0] != QLatin1String("users") && args[0] != QLatin1String("prefs"))) {
        err << "usage: tbvtool kerrowpost users --home DIR\n"
               "       tbvtool kerrowpost prefs --home DIR --user NAME [--target 0|1|2]\n";
        return 2;
    }
    const Options o = parse(args.mid(1));
    if (!o.error.isEmpty()) {
        err << "tbvtool kerrowpost: " << o.error << "\n";
        return 2;
    }
    if (!mountHome(o.home, err))
        return 1;
    // A Disk::exception from either subcommand ends the run with 1; lines already written to out
    // stay in the output.
    try {
        return args[0] == QLatin1String("users") ? users(o, out) : prefs(o, out, err);
    } catch (const Disk::exception &e) {
        err << "tbvtool kerrowpost: cannot use " << text(e.what()) << "\n";
        return 1;
    }
}

tbvtool::ToolCommand command("kerrowpost",
                             "users --home DIR | prefs --home DIR --user NAME [--target 0|1|2]  the earlier "
                             "product's users and preferences (read only)",
                             kerrowpost);

} // namespace
