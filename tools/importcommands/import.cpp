// tbvtool import list|run: the mail importers over a home folder, headless. Listing shows what could
// be imported; a run imports the named entries, installs their accounts and reports what it did.
// No account session is started; the sources are only read.
#include "platform/UserDefaults.h"
#include "tools/tbvtool.h"
#include "tools/support/ToolArguments.h"

#include "app/CompositionRoot.h"
#include "importers/framework/MailImportController.h"
#include "importers/generic/GenericImporter.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

using namespace tbv::importers;

namespace {

// Prints or imports a tree of clients, users and accounts that the import controller finds under a
// home folder. importCommand checks its arguments, opens storage up to the models layer, registers
// the importers and asks the controller for the tree. list hands the tree to printTree; run ticks
// the named entries in that same tree and passes it first to the import and then to the step that
// adds accounts and servers. Both steps write into one ImportReport, which is printed at the end.
// The import's result code becomes the exit status.
const char *const kName = "import";

// Any type without a case of its own, including an account whose type was not set, is shown as
// "unset".
QString typeText(int type)
{
    switch (type) {
    case tbv::kAccountTypeIMAP: return QStringLiteral("IMAP");
    case tbv::kAccountTypePOP: return QStringLiteral("POP");
    case tbv::kAccountTypeLocal: return QStringLiteral("local folders");
    default: return QStringLiteral("unset");
    }
}

// The answer of the generic importer's panel: the --generic paths, or a cancel when none were given.
struct PathsPanel : ImportPanel {
    // Filled from --generic before the controller is created; it is the panel's whole answer.
    QStringList paths;
    std::optional<QStringList> choosePaths(const QString &) override
    {
        // No value means that the user cancelled, which is different from choosing an empty list.
        if (paths.isEmpty())
            return std::nullopt;
        return paths;
    }
};

// Used both for printing and for matching, so a name copied from the listing is found again, as
// with "Generic Importer/Default/Import Browser". The joined names are compared whole and not
// split, so a slash inside an account name does no harm.
QString entryName(const ImportClientInfo &c, const ImportUserInfo &u, const ImportAccountInfo &a)
{
    return c.clientName + u'/' + u.userName + u'/' + a.accountName;
}

void printTree(QTextStream &out, const QList<ImportClientInfo> &clients)
{
    for (const ImportClientInfo &c : clients) {
        // "(nothing found)" needs both lists to be empty; a client whose users were all left out
        // shows those items instead.
        out << c.clientName << (c.clientUsers.isEmpty() && c.leftOut.isEmpty() ? "  (nothing found)" : "") << "\n";
        for (const QString &item : c.leftOut)
            out << "  left out: " << item << "\n";
        for (const ImportUserInfo &u : c.clientUsers) {
            out << "  " << u.userName << "\n";
            for (const ImportAccountInfo &a : u.userAccounts) {
                out << "    " << (a.accountInstalled ? "[installed] " : "[ ] ") << entryName(c, u, a);
                // An entry may come without a mail account or without an SMTP server, so both
                // pointers are tested before use.
                if (a.mailAccount) {
                    out << "  " << typeText(a.mailAccount->accountType());
                    // Local folders have no login or server to show.
                    if (a.mailAccount->accountType() != tbv::kAccountTypeLocal)
                        out << " " << a.mailAccount->username() << "@" << a.mailAccount->serverAddress();
                }
                if (a.smtpServer)
                    out << "  smtp " << a.smtpServer->serverAddress();
                if (!a.messageDirPath.isEmpty())
                    out << "  source " << a.messageDirPath;
                if (!a.contactsPath.isEmpty())
                    out << "  contacts " << a.contactsPath;
                out << "\n";
            }
        }
    }
}

int importCommand(const QStringList &allArgs)
{
    // A copy, because takeFirst removes the action and leaves the remaining words for the option
    // parser.
    QStringList args = allArgs;
    // takeFirst must not be called on an empty list, so this test has to come first.
    if (args.isEmpty())
        return tbvtool::usageError(QString::fromLatin1(kName), QStringLiteral("list or run is missing"));
    const QString action = args.takeFirst();
    if (action != u"list" && action != u"run")
        return tbvtool::usageError(QString::fromLatin1(kName), QStringLiteral("unknown action \"%1\"").arg(action));
    tbvtool::ToolArguments a;
    // --generic is declared as a list so that several paths can follow it; values() then returns
    // them together.
    if (!a.parse(args, {{"--home"}, {"--data"}, {"--generic", tbvtool::OptionSpec::List}}))
        return tbvtool::usageError(QString::fromLatin1(kName), a.error());
    const QString home = a.value(QStringLiteral("--home")), data = a.value(QStringLiteral("--data"));
    const QStringList entries = a.plain();
    auto panel = std::make_shared<PathsPanel>();
    panel->paths = a.values(QStringLiteral("--generic"));
    if (action == u"list" && !entries.isEmpty())
        return tbvtool::usageError(QString::fromLatin1(kName), QStringLiteral("list takes no entries"));
    // All usage checks on the arguments themselves are made before any storage is opened.
    if (home.isEmpty() || !QFileInfo(home).isDir())
        return tbvtool::usageError(QString::fromLatin1(kName), QStringLiteral("--home must name a folder"));
    if (action == u"run" && entries.isEmpty())
        return tbvtool::usageError(QString::fromLatin1(kName), QStringLiteral("name the entries to import"));

    // Storage and the account records only: no session is made for an installed account. The
    // records go where every command and the application keep them for this data folder.
    const tbvtool::DataPlace place = tbvtool::dataPlace(data);
    // The options keep a pointer to this object, so it is declared before the root and is
    // destroyed after it.
    tbv::UserDefaults defaults(place.defaultsFile);
    tbv::app::RootOptions options;
    options.startStoredAccounts = false; // a login only where the command needs one
    options.dataFolder = place.folder;
    options.defaults = &defaults;
    options.lastLayer = tbv::app::Layer::Models;
    tbv::app::CompositionRoot root(options);
    if (!root.start()) {
        QTextStream(stderr) << "tbvtool import: " << root.error() << "\n";
        return tbvtool::kExitFailed;
    }
    // Registration comes before the controller is asked for its clients, so that the standard
    // importers can take part in the search.
    registerStandardImporters();
    ImportEnvironment environment;
    // An absolute path keeps a relative --home from depending on the working directory later on.
    environment.home = QDir(home).absolutePath();
    environment.panel = panel;
    MailImportController controller(environment);
    // No answer is treated as an empty tree: list then prints nothing, and run reports its first
    // entry as unknown. The list is not const because run sets flags in it.
    QList<ImportClientInfo> clients = controller.getAllClientUserAccounts().value_or(QList<ImportClientInfo>());
    QTextStream out(stdout);
    if (action == u"list") {
        printTree(out, clients);
        return tbvtool::kExitOk;
    }
    for (const QString &wanted : entries) {
        // The loops below take references, since a flag set on a copy would not reach the import.
        // With found in the innermost test, just the first of several entries with the same name
        // is ticked. In there, a is the account entry and hides the parsed arguments.
        bool found = false;
        for (ImportClientInfo &c : clients)
            for (ImportUserInfo &u : c.clientUsers)
                for (ImportAccountInfo &a : u.userAccounts)
                    if (!found && entryName(c, u, a) == wanted) {
                        found = true;
                        if (a.accountInstalled)
                            out << "already installed: " << wanted << "\n";
                        // Client and user are passed along because the import flag exists on all
                        // three levels, as the direct assignment below shows.
                        setEntryFlag(c, u, a, true);
                        // An installed entry cannot be ticked; the run then reports code 2 for it.
                        if (a.accountInstalled)
                            c.importFlag = u.importFlag = a.importFlag = true;
                    }
        // An unknown name ends the command before the import starts. A typing error in the second
        // of three entries therefore imports nothing, even though the first was already ticked in
        // memory.
        if (!found)
            return tbvtool::usageError(QString::fromLatin1(kName),
                                       QStringLiteral("no entry \"%1\" (see tbvtool import list)").arg(wanted));
    }
    // The callback holds a reference to out, which is declared earlier and so outlives the report.
    // Flushing shows progress during a long import instead of leaving it in the buffer.
    ImportReport report([&out](const QString &text) {
        out << "status: " << text << "\n";
        out.flush();
    });
    // The same tree goes through both calls, so the second sees the entries as the import left
    // them. The result is fixed by the first call; adding accounts and servers afterwards does not
    // change it.
    const int result = controller.import(clients, &report);
    controller.addAllMailAccountsAndSmtpServersForClients(clients, &report);
    const QMap<QString, int> perMailbox = report.messagesPerMailbox();
    out << "messages:\n";
    // QMap iterates in key order, so mailboxes come out sorted by name.
    for (auto it = perMailbox.cbegin(); it != perMailbox.cend(); ++it)
        out << "  " << it.key() << ": " << it.value() << "\n";
    out << "contacts added: " << report.contacts() << "\n";
    out << "groups added: " << report.groups() << "\n";
    // The headings are printed even for empty lists, with "none" on the same line, so the output
    // keeps its shape.
    out << "accounts added:" << (report.accounts().isEmpty() ? " none" : "") << "\n";
    for (const QString &a : report.accounts())
        out << "  " << a << "\n";
    out << "servers added:" << (report.servers().isEmpty() ? " none" : "") << "\n";
    for (const QString &s : report.servers())
        out << "  " << s << "\n";
    out << "left out:" << (report.leftOutItems().isEmpty() ? " none" : "") << "\n";
    for (const auto &[item, reason] : report.leftOutItems())
        out << "  " << item << ": " << reason << "\n";
    // Indexed by the result code, so the order matters: code 2 prints "result: 2 (an entry was
    // installed already)". The range test below keeps other codes from reading outside the array.
    static const char *const words[] = {"something was imported", "nothing was imported", "an entry was installed already",
                                        "cancelled"};
    out << "result: " << result << " (" << (result >= 0 && result <= 3 ? words[result] : "unknown") << ")\n";
    // The code is returned unchanged as the exit status, so any new code also needs a phrase above
    // and a line in the help text.
    return result;
}

// Construction during static initialisation ties the name to the handler; the help text repeats
// the result codes returned above.
tbvtool::ToolCommand command(
    kName, "list --home DIR [--data DIR]\nrun --home DIR [--data DIR] ENTRY... [--generic PATH...]",
    "Lists or imports the mail, contacts and accounts of other mail programs found in a home folder\n"
    "(the earlier product Kerrowpost, Apple Mail, Thunderbird, Eudora) and of chosen files and folders\n"
    "(the generic importer). The sources are only read.\n"
    "  list   prints clients, users and entries as CLIENT/USER/ACCOUNT, marks installed ones, and names\n"
    "         each entry's source folder; what was left out (a user whose preference file is damaged)\n"
    "         is listed as \"left out: ITEM (FILE): reason\"; passwords are never shown\n"
    "  run    imports the named entries (ENTRY: CLIENT/USER/ACCOUNT as list prints it) and installs their\n"
    "         accounts, then prints what it did and \"result: N (in words)\"\n"
    "\n"
    "  --home DIR          the home folder the programs' data is looked for in (required)\n"
    "  --data DIR          the data folder imported into; without it the application's\n"
    "  --generic PATH...   run: the files and folders the generic importer reads (.eml, .emlx, mbox\n"
    "                      files, the earlier product's message files); its entry \"Generic\n"
    "                      Importer/Default/Import Browser\" must be named\n"
    "\n"
    "Exit status of run: 0 something imported, 1 nothing, 2 an entry was installed already, 3 cancelled\n"
    "(the generic entry without --generic paths); 2 also for a wrong command line.",
    importCommand);

} // namespace
