#pragma once
// Subcommand registry of tbvtool. A command file registers itself with a static ToolCommand.
// Every command answers -h and --help with its help on standard output (exit 0); the registry
// does that before the command runs, so commands only parse their own options.
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

class QCoreApplication;

namespace tbvtool {

using CommandFn = std::function<int(const QStringList &args)>;

struct ToolCommand {
    // `synopsis`: the arguments, one line per form; `help`: what the command does and what each
    // option takes.
    ToolCommand(const char *name, const char *synopsis, const char *help, CommandFn fn);
    ToolCommand(const char *name, const char *synopsis, CommandFn fn) : ToolCommand(name, synopsis, "", std::move(fn)) {}
};

// A command that needs more than a QCoreApplication (windows, the browser engine) names the maker
// of its application object, which runs before any application object exists.
using ApplicationMaker = std::function<std::unique_ptr<QCoreApplication>(int &argc, char **argv)>;
struct ToolApplication {
    ToolApplication(const char *command, ApplicationMaker maker);
};

// Exit statuses: the job was done; it could not be done; the command line was wrong.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Prints "tbvtool COMMAND: text" on standard error and returns kExitUsage, with a pointer to -h.
int usageError(const QString &command, const QString &text);

// Where a command keeps mail and account records. With --data DIR: DIR and DIR/defaults.plist (tests
// and separate stores). Without it: the application's own data folder and user defaults, the places
// the window uses, so that what a user set up in the window can be scripted.
struct DataPlace {
    QString folder;       // absolute
    QString defaultsFile; // the account records, tags, signatures and other settings
    bool own = false;     // the application's places (no --data)
};
// Resolves a command's --data value (empty: none given). A folder that is not there yet is noted: when
// the command fails it is removed again, so that a failed first command leaves no data folder behind.
DataPlace dataPlace(const QString &dataOption);

// Removes what dataPlace() noted as new, when it exists now (main, after a command failed).
void removeNewDataFolders();

// Checks the data folder a command was given: empty when it is there (made first when the command
// may make one), else what is wrong in words. A command that only reads or changes what a data
// folder holds must not make one for a mistyped path.
QString dataFolderProblem(const QString &dir, bool mayCreate);

// What a listing reads of a data place's settings, straight from the file: nothing is set aside,
// made or written. False, with the file named and why, when the file is there but cannot be read as
// a dictionary (or, with --data, the folder is not there); a missing file reads as no values.
bool readStoredDefaults(const DataPlace &place, QVariantMap *values, QString *error);

} // namespace tbvtool
