// tbvtool templates and signatures: the template store of a data folder (DIR/templates.plist) and
// the signatures of its defaults (DIR/defaults.plist), listed, added from an HTML file, removed;
// a template expanded as a reply to a message of DIR/messages.db would be.
#include "tools/support/ModelEnvironment.h"
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"

#include "compose/SignatureManager.h"
#include "compose/SnippetManager.h"
#include "compose/StoreFile.h"
#include "compose/StoredRichText.h"
#include "compose/TemplateTokens.h"
#include "models/SignatureStore.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

using namespace tbv;
using namespace tbv::compose;

namespace {

// Runs two subcommands of the same shape over two stores. The handlers parse their options, let
// checkLine refuse a bad line, and send list to readListing, which needs no model environment. The
// other actions start a ModelEnvironment, then fetch the store and use indexOfID to turn the given
// id into a list position, since removal works by position. Changes must be written out before
// success is printed: templates through saveToDisk, signatures through the settings file. The
// command line and the HTML file are checked before the environment starts, so an error there
// leaves the stores unopened.
const char *const kTemplatesSynopsis =
    "list [--data DIR]\n"
    "add --name NAME --html FILE [--data DIR]\n"
    "remove ID [--data DIR]\n"
    "expand ID [--data DIR] [--message ROW] [--format html|text]";
const char *const kTemplatesHelp =
    "The templates of the data folder DIR (kept in DIR/templates.plist).\n"
    "list prints each template: id, name, match-font mark. add prints the new id.\n"
    "expand prints the template with its tokens filled in: for the message ROW of DIR/messages.db,\n"
    "or for a new message (its message tokens stay as they are). The clipboard tokens are empty.\n"
    "\n"
    "  --data DIR          the data folder (default: the application's own; see tbvtool info)\n"
    "  --name NAME         the new template's name\n"
    "  --html FILE         the new template's text, as HTML (UTF-8)\n"
    "  --message ROW       the message answered: its row id in DIR/messages.db\n"
    "  --format html|text  what expand prints (default html)\n"
    "\n"
    "Exit status: 0 done; 1 no such template or message, or the file could not be read or written;\n"
    "2 a wrong command line.\n";
const char *const kSignaturesSynopsis =
    "list [--data DIR]\n"
    "add --name NAME --html FILE [--data DIR]\n"
    "remove ID [--data DIR]";
const char *const kSignaturesHelp =
    "The signatures of the data folder DIR (kept in DIR/defaults.plist).\n"
    "list prints each signature: id, name, match-font mark. add prints the new id.\n"
    "\n"
    "  --data DIR          the data folder (default: the application's own; see tbvtool info)\n"
    "  --name NAME         the new signature's name\n"
    "  --html FILE         the new signature's text, as HTML (UTF-8)\n"
    "\n"
    "Exit status: 0 done; 1 no such signature, or a file could not be read or written; 2 a wrong\n"
    "command line.\n";

// Returns the exit status so that callers can report and leave in one statement. The text goes to
// standard error, which keeps standard output for results a script may read.
int fail(const char *command, const QString &text)
{
    QTextStream(stderr) << "tbvtool " << command << ": " << text << "\n";
    return tbvtool::kExitFailed;
}

// What both commands check of the command line: the word, its arguments, the data folder. An
// empty string: fine; else the usage error.
QString checkLine(const tbvtool::ToolArguments &a, bool withExpand)
{
    const QStringList plain = a.plain();
    // value(0) yields an empty string when no word was given, so a missing action falls into the
    // same refusal as an unknown one.
    const QString what = plain.value(0);
    const bool known = what == QLatin1String("list") || what == QLatin1String("add") || what == QLatin1String("remove") ||
                       (withExpand && what == QLatin1String("expand"));
    if (!known)
        return withExpand ? QStringLiteral("say list, add, remove or expand") : QStringLiteral("say list, add or remove");
    // The count includes the action itself: "remove 12" has two words and "list" has one, so
    // "remove" alone and "list 3" are both refused.
    const int words = what == QLatin1String("remove") || what == QLatin1String("expand") ? 2 : 1;
    if (plain.size() != words)
        return QStringLiteral("wrong number of arguments for %1").arg(what);
    if (words == 2) {
        // The number is tested here but not kept; the handlers convert the same word again and can
        // then skip the check. "12x" fails, and so does a number too large for int.
        bool ok = false;
        plain.at(1).toInt(&ok);
        if (!ok)
            return QStringLiteral("%1 is no id").arg(plain.at(1));
    }
    if (what == QLatin1String("add") && (!a.has(QStringLiteral("--name")) || !a.has(QStringLiteral("--html"))))
        return QStringLiteral("add needs --name NAME and --html FILE");
    // A missing --format passes, and templates() then prints HTML because it compares the value
    // with "text" alone.
    if (a.has(QStringLiteral("--format")) && a.value(QStringLiteral("--format")) != QLatin1String("html") &&
        a.value(QStringLiteral("--format")) != QLatin1String("text"))
        return QStringLiteral("--format takes html or text");
    // This concerns templates() in practice, as signatures() does not declare these two options to
    // its parser.
    if (what != QLatin1String("expand") && (a.has(QStringLiteral("--message")) || a.has(QStringLiteral("--format"))))
        return QStringLiteral("--message and --format go with expand");
    return QString();
}

// Hands back the raw bytes without decoding them. On failure html stays untouched and error names
// the path and the system's reason; an empty file counts as success.
bool readHTML(const QString &path, QByteArray *html, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *html = file.readAll();
    return true;
}

// Builds one tab-separated line, such as id 3, name Reply and "match-font". A missing key gives an
// empty field, or "-" for the mark. The three values go into a single arg() call, so a name that
// itself contains "%1" is not expanded again.
QString describe(const QVariant &record)
{
    const QVariantMap m = record.toMap();
    return QStringLiteral("%1\t%2\t%3")
        .arg(m.value(QStringLiteral("id")).toString(), m.value(QStringLiteral("name")).toString(),
             m.value(QStringLiteral("matchFont")).toBool() ? QStringLiteral("match-font") : QStringLiteral("-"));
}

// Returns the position of the first record with this id, or -1. The stored id is compared as a
// 64-bit number, so a value beyond int cannot wrap round and match by accident.
int indexOfID(const QVariantList &list, int id)
{
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).toMap().value(QStringLiteral("id")).toLongLong() == id)
            return i;
    return -1;
}

// What list reads, straight from the file: a listing opens no store and sets nothing aside. False,
// with the file named and why, when the file is there but cannot be read as a list.
bool readListing(const QString &dataOption, const QString &key, QVariantList *records, QString *error)
{
    // The key selects the source: an empty key means the templates file, any other key names a
    // list inside the settings.
    const tbvtool::DataPlace place = tbvtool::dataPlace(dataOption);
    if (!key.isEmpty()) {
        // The signatures are among the settings.
        QVariantMap settings;
        if (!tbvtool::readStoredDefaults(place, &settings, error))
            return false;
        // Entries that are not maps are passed over, since describe() could show nothing useful of
        // them. A key that is not in the settings gives an empty list, which is a successful
        // listing without lines.
        for (const QVariant &record : settings.value(key).toList())
            if (record.typeId() == QMetaType::QVariantMap)
                *records << record;
        return true;
    }
    // The templates have their own file in the data folder.
    if (!place.own) {
        // A problem with the folder is reported before the file is looked at, so the message names
        // the real obstacle.
        if (const QString problem = tbvtool::dataFolderProblem(place.folder, false); !problem.isEmpty()) {
            *error = problem;
            return false;
        }
    }
    const QString path = QDir(place.folder).filePath(QStringLiteral("templates.plist"));
    // Keep matches the rule that a listing changes nothing, even when the file turns out to be
    // damaged.
    const StoreFileRead read = readStoreFile(path, DamagedStoreFile::Keep);
    *records = read.list;
    *error = read.error.isEmpty() ? QString() : QStringLiteral("%1: %2").arg(path, read.error);
    // The error text alone decides success; an empty list without an error is a valid result.
    return read.error.isEmpty();
}

// Reads everything before printing, so a failed read leaves standard output empty instead of half
// a listing.
int list(const char *command, const QString &dataOption, const QString &key)
{
    QVariantList records;
    QString error;
    if (!readListing(dataOption, key, &records, &error))
        return fail(command, error);
    QTextStream out(stdout);
    for (const QVariant &record : records)
        out << describe(record) << "\n";
    return tbvtool::kExitOk;
}

int templates(const QStringList &args)
{
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--data"}, {"--name"}, {"--html"}, {"--message"}, {"--format"}}))
        return tbvtool::usageError(QStringLiteral("templates"), a.error());
    if (const QString problem = checkLine(a, true); !problem.isEmpty())
        return tbvtool::usageError(QStringLiteral("templates"), problem);
    const QString what = a.plain().value(0);
    // For list and add there is no second word and this becomes 0, which they do not use. For
    // remove and expand checkLine has already proved that the word converts.
    const int id = a.plain().value(1).toInt();
    // Zero means that no message was named. It can serve as the mark because a given row must be
    // positive.
    qint64 row = 0;
    if (a.has(QStringLiteral("--message"))) {
        bool ok = false;
        row = a.value(QStringLiteral("--message")).toLongLong(&ok);
        if (!ok || row <= 0)
            return tbvtool::usageError(QStringLiteral("templates"), QStringLiteral("--message takes a row id"));
    }
    if (what == QLatin1String("list"))
        return list("templates", a.value(QStringLiteral("--data")), QString());
    QByteArray html;
    QString error;
    // The file is read before the environment starts, so an unreadable path ends the command with
    // the store untouched.
    if (what == QLatin1String("add") && !readHTML(a.value(QStringLiteral("--html")), &html, &error))
        return fail("templates", error);

    // Declared before the store pointer, so it is destroyed after that pointer has been released.
    // The last argument of start is true for add alone; remove and expand work on a template that
    // must already exist.
    tbvtool::ModelEnvironment environment;
    if (!environment.start(tbvtool::dataPlace(a.value(QStringLiteral("--data"))), QString(), &error, what == QLatin1String("add")))
        return fail("templates", error);
    const std::shared_ptr<TBVSnippetManager> store = TBVSnippetManager::snippetManager();
    // A read error is shown as a warning and does not end the command; the steps below still
    // decide the exit status.
    if (const QString readError = store->readError(); !readError.isEmpty())
        QTextStream(stderr) << "tbvtool templates: " << readError << "\n";
    QTextStream out(stdout);
    if (what == QLatin1String("add")) {
        // The new id is held back until saveToDisk succeeds, so a printed id belongs to a template
        // that was saved.
        const int added = store->addNewSnippet(html, a.value(QStringLiteral("--name")), true);
        if (!store->saveToDisk(&error))
            return fail("templates", error);
        out << added << "\n";
        return tbvtool::kExitOk;
    }
    // remove needs the position itself; expand uses the lookup just to reject an unknown id before
    // any tokens are worked out.
    const int index = indexOfID(store->snippets(), id);
    if (index < 0)
        return fail("templates", QStringLiteral("no template %1").arg(id));
    if (what == QLatin1String("remove")) {
        store->removeSnippetAtIndex(index);
        if (!store->saveToDisk(&error))
            return fail("templates", error);
        out << "removed\t" << id << "\n";
        return tbvtool::kExitOk;
    }
    // Without --message the values stay as default-constructed, which is the case of a new
    // message.
    TokenValues values;
    if (row > 0) {
        values = TokenValues::forRow(row);
        // A row that was asked for but not found is an error; it must not fall back to expanding
        // as for a new message.
        if (!values.hasMessage)
            return fail("templates", QStringLiteral("no message %1").arg(row));
    }
    const SnippetTokenRuntimeManager tokens(values);
    const QString templateHTML = store->htmlSnippetWithTag(id).value_or(QString());
    // For text the template is flattened first and the tokens are filled in afterwards, so
    // inserted values do not pass through the HTML conversion. The HTML branch uses the
    // interpreter's own HTML method instead.
    if (a.value(QStringLiteral("--format")) == QLatin1String("text"))
        out << tokens.interpretTokensWithString(plainTextOfStoredHTML(templateHTML)) << "\n";
    else
        out << tokens.interpretTokensWithHTML(templateHTML) << "\n";
    return tbvtool::kExitOk;
}

int signatures(const QStringList &args)
{
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--data"}, {"--name"}, {"--html"}}))
        return tbvtool::usageError(QStringLiteral("signatures"), a.error());
    if (const QString problem = checkLine(a, false); !problem.isEmpty())
        return tbvtool::usageError(QStringLiteral("signatures"), problem);
    const QString what = a.plain().value(0);
    // The non-empty key sends readListing to the settings, where the signatures are kept.
    if (what == QLatin1String("list"))
        return list("signatures", a.value(QStringLiteral("--data")), QStringLiteral("signatures"));
    QByteArray html;
    QString error;
    if (what == QLatin1String("add") && !readHTML(a.value(QStringLiteral("--html")), &html, &error))
        return fail("signatures", error);

    tbvtool::ModelEnvironment environment;
    if (!environment.start(tbvtool::dataPlace(a.value(QStringLiteral("--data"))), QString(), &error, what == QLatin1String("add")))
        return fail("signatures", error);
    // The shared store is handed out under a more general type, while adding and removing need the
    // concrete manager. The cast gives null when there is no store or it is of another kind, hence
    // the check.
    const auto store = std::dynamic_pointer_cast<TBVSignatureManager>(SignatureStore::signatureManager());
    if (!store)
        return fail("signatures", QStringLiteral("no signature store"));
    // Holds the success line until the settings are known to be written; printing it earlier could
    // announce a change that was then lost.
    QString done;
    if (what == QLatin1String("add")) {
        done = QString::number(store->addNewSignature(html, a.value(QStringLiteral("--name")), false));
    } else {
        const int id = a.plain().value(1).toInt();
        const int index = indexOfID(store->signatures(), id);
        if (index < 0)
            return fail("signatures", QStringLiteral("no signature %1").arg(id));
        store->removeSignatureAtIndex(index);
        done = QStringLiteral("removed\t%1").arg(id);
    }
    // Nothing is told as done that the settings file does not hold.
    if (!environment.settingsWritten(&error))
        return fail("signatures", error);
    QTextStream(stdout) << done << "\n";
    return tbvtool::kExitOk;
}

// Nothing here calls the handlers directly: these objects, built during static initialisation, tie
// each command name to its texts and its function.
tbvtool::ToolCommand templatesCommand("templates", kTemplatesSynopsis, kTemplatesHelp, templates);
tbvtool::ToolCommand signaturesCommand("signatures", kSignaturesSynopsis, kSignaturesHelp, signatures);

} // namespace
