// tbvtool: runs the layers of the mail client without windows, for people and for tests.
#include "tools/tbvtool.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <map>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <string>
#include <unistd.h>

namespace tbvtool {

struct Entry {
    QString synopsis;
    QString help;
    CommandFn fn;
};

static std::map<QString, Entry> &registry()
{
    static std::map<QString, Entry> commands;
    return commands;
}

ToolCommand::ToolCommand(const char *name, const char *synopsis, const char *help, CommandFn fn)
{
    registry()[QString::fromLatin1(name)] = Entry{QString::fromUtf8(synopsis), QString::fromUtf8(help), std::move(fn)};
}

static std::map<QString, ApplicationMaker> &applicationMakers()
{
    static std::map<QString, ApplicationMaker> makers;
    return makers;
}

ToolApplication::ToolApplication(const char *command, ApplicationMaker maker)
{
    applicationMakers()[QString::fromLatin1(command)] = std::move(maker);
}

int usageError(const QString &command, const QString &text)
{
    QTextStream(stderr) << "tbvtool " << command << ": " << text << "\n"
                        << "(tbvtool " << command.section(QLatin1Char(' '), 0, 0) << " --help tells more)\n";
    return kExitUsage;
}

} // namespace tbvtool

namespace {

// "tbvtool NAME FORM" for each line of the synopsis.
void printSynopsis(QTextStream &stream, const QString &name, const tbvtool::Entry &entry)
{
    for (const QString &form : entry.synopsis.split(QLatin1Char('\n')))
        stream << "  tbvtool " << name << (form.isEmpty() ? "" : " ") << form << "\n";
}

#ifdef TBVTOOL_WEB_COMMANDS
// The programs beside tbvtool that run some of its commands, each with the libraries those commands
// alone need, and their commands (named after their files in tools/webcommands/ and
// tools/importcommands/).
struct Helper {
    const char *program;
    const char *commands;
};
constexpr Helper kHelpers[] = {{"tbvtool-web", TBVTOOL_WEB_COMMANDS}, {"tbvtool-import", TBVTOOL_IMPORT_COMMANDS}};

QStringList helperCommands(const Helper &helper)
{
    return QString::fromLatin1(helper.commands).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Replaces this process with the helper program beside it when the command line names one of its
// commands (also as "help NAME"); returns only when it does not, or with an error when the start
// failed.
int forwardToHelper(int argc, char **argv)
{
    if (argc < 2)
        return -1;
    const QString first = QString::fromLocal8Bit(argv[1]);
    const bool asksHelp = first == QLatin1String("help") || first == QLatin1String("-h") || first == QLatin1String("--help");
    for (const Helper &helper : kHelpers) {
        const QStringList names = helperCommands(helper);
        if (!names.contains(first) && !(asksHelp && argc > 2 && names.contains(QString::fromLocal8Bit(argv[2]))))
            continue;
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string program = length > 0 ? std::string(self, size_t(length)) : std::string(argv[0]);
        program = program.substr(0, program.rfind('/') + 1) + helper.program;
        ::execv(program.c_str(), argv);
        std::fprintf(stderr, "tbvtool: cannot start %s for \"%s\": %s\n", program.c_str(), argv[1], std::strerror(errno));
        return tbvtool::kExitFailed;
    }
    return -1;
}
#endif

int overview(QTextStream &stream, int status)
{
    stream << "usage: tbvtool COMMAND [OPTIONS] [ARGUMENTS]\n\ncommands:\n";
    for (const auto &[name, entry] : tbvtool::registry())
        printSynopsis(stream, name, entry);
#ifdef TBVTOOL_WEB_COMMANDS
    for (const Helper &helper : kHelpers)
        for (const QString &name : helperCommands(helper))
            stream << "  tbvtool " << name << " ...  (see \"tbvtool " << name << " --help\")\n";
#endif
    stream << "\nWithout --data DIR a command works on the application's own data folder and settings (see\n"
              "\"tbvtool info\"); with it, on DIR and the account records in DIR/defaults.plist.\n";
    stream << "\n\"tbvtool COMMAND --help\" (or -h) explains a command and its options.\n";
    stream.flush();
    return status;
}

int commandHelp(const QString &name, const tbvtool::Entry &entry)
{
    QTextStream out(stdout);
    out << "usage:\n";
    printSynopsis(out, name, entry);
    if (!entry.help.isEmpty())
        out << "\n" << entry.help << (entry.help.endsWith(QLatin1Char('\n')) ? "" : "\n");
    return tbvtool::kExitOk;
}

// A server's URL with a password in it ("imaps://user:secret@host/"): the password would be taken for
// part of the user name, sent to the server and written into folder names. The colon must come
// before the first "@" and "/" after the scheme, so "user@[::1]:993" is not one.
bool holdsPasswordURL(const QString &arg)
{
    static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://[^/@]*:[^/@]*@"));
    return url.match(arg).hasMatch();
}

bool asksForHelp(const QString &arg)
{
    return arg == QLatin1String("-h") || arg == QLatin1String("--help");
}

} // namespace

int main(int argc, char **argv)
{
    // One heap for all threads, grown 4 MiB at a time: a thread's own heap grows a page per call to
    // the kernel, and a synchronisation's worker makes thousands of them (each also flushing the
    // address translations), a measurable part of re-checking an unchanged folder.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TOP_PAD, 4 << 20);
#ifdef TBVTOOL_WEB_COMMANDS
    if (const int forwarded = forwardToHelper(argc, argv); forwarded >= 0)
        return forwarded;
#endif
    std::unique_ptr<QCoreApplication> made;
    if (argc > 1)
        if (auto maker = tbvtool::applicationMakers().find(QString::fromLocal8Bit(argv[1])); maker != tbvtool::applicationMakers().end())
            made = maker->second(argc, argv);
    if (!made)
        made = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication &app = *made;
    QCoreApplication::setApplicationName(QStringLiteral("Tamblevor Mail"));
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return overview(err, tbvtool::kExitUsage);
    const auto &commands = tbvtool::registry();
    if (asksForHelp(args.first()) || args.first() == QLatin1String("help")) {
        if (args.size() > 1 && commands.count(args[1]))
            return commandHelp(args[1], commands.at(args[1]));
        QTextStream out(stdout);
        return overview(out, tbvtool::kExitOk);
    }
    const QString name = args.takeFirst();
    auto it = commands.find(name);
    if (it == commands.end()) {
        err << "tbvtool: unknown command \"" << name << "\"\n";
        return overview(err, tbvtool::kExitUsage);
    }
    if (std::any_of(args.cbegin(), args.cend(), asksForHelp))
        return commandHelp(name, it->second);
    // Refused before anything is opened, and the URL is not repeated: it holds the secret.
    if (std::any_of(args.cbegin(), args.cend(), holdsPasswordURL))
        return tbvtool::usageError(name, QStringLiteral("a URL holds a password (USER:PASSWORD@HOST); give the URL without it: "
                                                        "the password comes from TBV_PASSWORD or the keychain"));
    const int status = it->second.fn(args);
    if (status != tbvtool::kExitOk)
        tbvtool::removeNewDataFolders();
    // The main thread runs no more events: a worker still waiting for it (a password prompt of a
    // login left running) gives up now instead of holding the exit.
    tbv::beginShutdown();
    return status;
}
