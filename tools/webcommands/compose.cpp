// tbvtool compose: the compose window without a person at it. The real compose document (its
// window offscreen, its editor in the browser engine) is made from a new message, a mailto: URL or
// a stored message to answer, forward, edit or reopen; the options fill its fields as typing would;
// then it sends, saves a draft (the draft's row id is printed) or prints the record a send would
// hand to the outgoing session, as JSON. Accounts are those of the data folder's records.
#include "tools/support/ModelEnvironment.h"
#include "tools/support/ToolArguments.h"
#include "tools/support/WebTool.h"
#include "tools/tbvtool.h"

#include "app/CompositionRoot.h"
#include "cclient-ext/TlsTrust.h"
#include "compose/ComposeDocument.h"
#include "compose/ComposeWebView.h"
#include "compose/ComposeWindow.h"
#include "compose/ComposeWidgetClasses.h"
#include "compose/SnippetManager.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "core/ErrorCodes.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "shell/Alerts.h"
#include "shell/DocumentController.h"

#include <QApplication>
#include <QFile>
#include <QComboBox>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace tbv;
using namespace std::chrono_literals;

namespace {

// Statuses of this command alone. A window that could not be made or filled is thrown with
// tbvtool::kExitFailed (1) instead, so a script can tell 1, 2 and 3 apart.
constexpr int kExitDone = 0;
constexpr int kExitNotDone = 2;    // as tbvtool send: not sent (or not saved), or a wrong command line
constexpr int kExitNotCopied = 3;  // sent, but the copy did not reach Sent

// Thrown by the helpers and by run(), caught in guarded(). Leaving by exception unwinds run(), so
// the alert handler is removed and the documents are closed on failure too. Without an explicit
// status it means 2, not done.
class Failure {
public:
    explicit Failure(QString text, int status = kExitNotDone) : text(std::move(text)), status(status) {}
    QString text;
    int status;
};

// The message the window starts from.
struct Source {
    // message 0 stands for no stored message, and an empty mailto then means a plain new one;
    // composeURLFor() chooses by these two values.
    int composeType = shell::ComposeTypeNew;
    QString mailto;
    qint64 message = 0;
};

// Walks the table of starting options, takes the value of each one given and counts them. "--reply
// 12" yields ComposeTypeReply with message 12; "--reply 12 --forward 9" counts 2 and is refused. A
// bad value is reported before a wrong count, since values are checked inside the loop.
Source sourceOf(const tbvtool::ToolArguments &o)
{
    // --new and --mailto share a compose type; only the mailto text tells them apart later.
    static const std::pair<const char *, int> kinds[] = {
        {"--new", shell::ComposeTypeNew},         {"--mailto", shell::ComposeTypeNew},
        {"--reply", shell::ComposeTypeReply},     {"--reply-all", shell::ComposeTypeReplyAll},
        {"--forward", shell::ComposeTypeForward}, {"--edit", shell::ComposeTypeMessageAs},
        {"--draft", shell::ComposeTypeMessageAsDraft}};
    Source source;
    int given = 0;
    for (const auto &[option, type] : kinds) {
        if (!o.has(QLatin1String(option)))
            continue;
        ++given;
        source.composeType = type;
        // The URL is tested with the same conversion that composeURLFor() uses to open the window,
        // so a URL accepted here also converts there.
        if (qstrcmp(option, "--mailto") == 0) {
            source.mailto = o.value(QLatin1String(option));
            if (shell::composeURLFromMailtoURL(source.mailto).isEmpty())
                throw Failure(QStringLiteral("--mailto wants a mailto: URL, not \"%1\"").arg(source.mailto));
        } else if (qstrcmp(option, "--new") != 0) {
            // "12x" and an empty value clear ok. 0 and negative numbers are refused as well,
            // because 0 already marks the absence of a stored message.
            bool ok = false;
            source.message = o.value(QLatin1String(option)).toLongLong(&ok);
            if (!ok || source.message <= 0)
                throw Failure(QStringLiteral("%1 wants a message row id above 0").arg(QLatin1String(option)));
        }
    }
    if (given != 1)
        throw Failure(QStringLiteral("give one of --new, --mailto, --reply, --reply-all, --forward, --edit, --draft"));
    return source;
}

enum class Action { Send, SaveDraft, PrintRecord };

// Adds the three switches as numbers, so none and two or more fail the same test. Since exactly
// one is set after it, the last branch can take --print-record for granted.
Action actionOf(const tbvtool::ToolArguments &o)
{
    const int given = int(o.has(QStringLiteral("--send"))) + int(o.has(QStringLiteral("--save-draft")))
                      + int(o.has(QStringLiteral("--print-record")));
    if (given != 1)
        throw Failure(QStringLiteral("give one of --send, --save-draft, --print-record"));
    return o.has(QStringLiteral("--send"))         ? Action::Send
           : o.has(QStringLiteral("--save-draft")) ? Action::SaveDraft
                                                   : Action::PrintRecord;
}

// The stack over DIR with the compose layer the application registers (documents, their widgets);
// answers and drafts read and file through the accounts' own sessions.
class Environment {
public:
    Environment(const tbvtool::DataPlace &place, const QString &caFile)
    {
        QString error;
        // The callback adds the compose parts while the stack is being started. Each part brings a
        // function that registers it and one that undoes this. The document factory is what makes
        // the shared DocumentController produce a ComposeDocument, the type openDocument() casts
        // to.
        const bool started = m_model.start(place, caFile, &error, false, [](app::CompositionRoot &root) {
            root.add(QStringLiteral("composeWidgets"), app::Layer::Windows, true,
                     [](QString *) {
                         compose::registerComposeWidgetClasses();
                         return true;
                     },
                     &compose::unregisterComposeWidgetClasses);
            root.add(QStringLiteral("composeDocuments"), app::Layer::Windows, true,
                     [](QString *) {
                         shell::DocumentController::setDocumentFactory([](shell::ComposeRequest request) {
                             return std::make_unique<compose::ComposeDocument>(std::move(request));
                         });
                         return true;
                     },
                     [] { shell::DocumentController::setDocumentFactory({}); });
        });
        // A throw from the constructor skips ~Environment(), but m_model is already built and is
        // still destroyed.
        if (!started)
            throw Failure(error);
        // Gives a session to each account that has none yet; an existing session is kept. Without
        // a provider the accounts stay as they are.
        if (const auto provider = AccountSessionProvider::shared())
            for (const MailAccountPtr &account : MailAccountsController::sharedController()->accounts())
                if (!account->session())
                    account->setSession(provider->addSessionForAccount(*account));
    }
    // The windows go before the stack under them.
    ~Environment() { shell::DocumentController::shared().closeAllDocuments(); }
    // What the application learns as each account starts: how its server names folders, so that
    // Drafts and Sent are those under the server's own prefix ("INBOX.Drafts"). Bounded; an account
    // out of reach is left as it is and its save or send says why.
    void learnFolderLayouts()
    {
        // Shared with the callbacks, because a reply may come after the wait below has given up
        // and this function has returned. It is atomic so that the count holds even if a reply is
        // delivered on another thread.
        auto pending = std::make_shared<std::atomic<int>>(0);
        for (const MailAccountPtr &account : MailAccountsController::sharedController()->accounts())
            if (account->accountType() == kAccountTypeIMAP)
                if (const auto session = account->session()) {
                    // Counted before the request goes out, so an immediate reply cannot take the
                    // count below zero. Two IMAP accounts with sessions bring it to 2, and each
                    // reply takes one off.
                    ++*pending;
                    session->getServerCapabilities([pending](const SessionCommandResult &) { --*pending; });
                }
        // The 60 s cover all accounts together, not each one. Without an IMAP account the count is
        // 0 and the condition holds from the start. The result is not looked at, so a silent
        // server delays the command but does not fail it.
        tbvtool::pumpEventsUntil([&pending] { return *pending == 0; }, 60000);
    }

private:
    tbvtool::ModelEnvironment m_model;
};

// What the windows would have shown: alerts and sheets are answered as Cancel (or OK) and kept.
struct Alerts {
    // The handler keeps a pointer to this object, so the object must stay where it was made until
    // its destructor takes the handler away.
    Alerts()
    {
        shell::Alerts::setHandlerForTesting([this](const shell::AlertRequest &r) {
            shown << r;
            return r.alternateButton.isEmpty() ? shell::AlertDefaultReturn : shell::AlertAlternateReturn;
        });
    }
    ~Alerts() { shell::Alerts::setHandlerForTesting({}); }
    // Joins what was shown into one line, such as "Title: details; Other title". It is empty when
    // nothing was shown, which run() reports as no answer in time.
    QString text() const
    {
        QStringList lines;
        for (const shell::AlertRequest &r : shown)
            lines << (r.informativeText.isEmpty() ? r.messageText : r.messageText + QStringLiteral(": ") + r.informativeText);
        return lines.join(QStringLiteral("; "));
    }
    // In order of arrival. awaitCommand() compares the length before and after a command, so
    // entries must not be removed while one runs.
    QList<shell::AlertRequest> shown;
};

// Lets the limits below be written as 60s or 300ms; 60s is passed on as 60000. False means that
// the limit passed before done() held.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    return tbvtool::pumpEventsUntil(done, int(limit.count()));
}

// Turns the starting point into the URL that the document controller opens. A new message or a
// mailto: link needs no database; a stored message is looked up for its mailbox, which gives the
// account, and for its remote id.
QString composeURLFor(const Source &source, const QString &data)
{
    // No account is chosen: the window writes from the default sending account, as for a mailto: link.
    if (source.message == 0)
        return source.mailto.isEmpty() ? shell::composeURL(shell::ComposeTypeNew, 0, 0, 0, 0, 0, QString())
                                       : shell::composeURLFromMailtoURL(source.mailto);
    SQLDatabase *db = openDB(MessagesDB);
    const tbv::Ref<SQLMessage> row = db ? SQLMessage::getObjectWithUID(source.message, db) : tbv::Ref<SQLMessage>();
    const tbv::Ref<SQLMailbox> mailbox = row.get() ? SQLMailbox::getObjectWithUID(row->mailbox(), db) : tbv::Ref<SQLMailbox>();
    closeDB(db, false);
    // One test for three cases: the database did not open, the row is not there, or its mailbox is
    // not. Each earlier step passes an empty reference on, so none is dereferenced.
    if (!mailbox.get())
        throw Failure(QStringLiteral("there is no message %1 in %2").arg(source.message).arg(data));
    return shell::composeURL(source.composeType, int(mailbox->account()), source.message, row->remoteID(), 0, -1, QString());
}

// Opens the window and returns only when it can be filled: the body is loaded, the original's
// headers are applied where there is an original, and the window has had a moment to settle.
// Filling earlier would compete with what the window itself still sets. The caller does not delete
// the document; ~Environment() closes it.
compose::ComposeDocument *openDocument(const QString &url, bool answersMessage)
{
    auto *document = qobject_cast<compose::ComposeDocument *>(shell::DocumentController::shared().openDocumentWithContentsOfURL(url));
    if (!document || !document->composeWindow())
        throw Failure(QStringLiteral("no compose window could be made"), tbvtool::kExitFailed);
    // The connection lasts as long as the document and may fire after this function has returned,
    // so the flag is shared and not a local taken by reference. It is connected before the first
    // wait, because the headers may be applied while the body is still loading.
    auto applied = std::make_shared<bool>(false);
    QObject::connect(document, &compose::ComposeDocument::originalMessageApplied, document, [applied] { *applied = true; });
    if (!pumpUntil([document] { return document->composeWindow()->webView()->isBodyReady(); }, 60s))
        throw Failure(QStringLiteral("the message's text did not load"), tbvtool::kExitFailed);
    // An answer's addresses and subject come with the original's headers (from the server when
    // they are not cached): without them the message would go to nobody.
    if (answersMessage && !pumpUntil([applied] { return *applied; }, 60s))
        throw Failure(QStringLiteral("the original message's headers could not be read"), tbvtool::kExitFailed);
    // The window places its insertion point and focus a moment after the load.
    pumpUntil([] { return false; }, 300ms);
    return document;
}

void insertTemplate(compose::ComposeDocument *document, int id)
{
    // An unknown id is an input error and ends with status 2 before any waiting; an insertion that
    // does not finish in 30 s ends with 1.
    if (!compose::TBVSnippetManager::snippetManager()->snippetDictionaryForID(id))
        throw Failure(QStringLiteral("there is no template %1").arg(id));
    bool inserted = false;
    // Connected before the insertion is asked for, so a signal sent from within
    // selectSnippetWithTag() counts too.
    const QMetaObject::Connection c = QObject::connect(document, &compose::ComposeDocument::snippetInserted, document,
                                                       [&inserted] { inserted = true; });
    document->selectSnippetWithTag(id);
    const bool ok = pumpUntil([&inserted] { return inserted; }, 30s);
    // The slot writes to a local variable, so the connection has to go before this function is
    // left, by return or by throw.
    QObject::disconnect(c);
    if (!ok)
        throw Failure(QStringLiteral("template %1 could not be inserted").arg(id), tbvtool::kExitFailed);
}

// Text typed at the insertion point, as the keyboard's insertion does.
void typeText(compose::ComposeDocument *document, const QString &text)
{
    // JSON serves as the quoting for the script, so quotes, backslashes and line breaks in the
    // text cannot end the literal. The text sits in a list because a QJsonDocument holds an array
    // or an object at its top: say "hi" becomes ["say \"hi\""], and the script takes element 0.
    const QString literal = QString::fromUtf8(QJsonDocument::fromVariant(QVariantList{text}).toJson(QJsonDocument::Compact));
    bool done = false;
    // The body gets the focus first, since insertText works on the document's current selection.
    // The script's value is ignored; the arrival of the callback ends the wait.
    document->composeWindow()->webView()->runWhenReady(
        QStringLiteral("(function (t) { document.body.focus(); document.execCommand('insertText', false, t); return true; })(%1[0])")
            .arg(literal),
        [&done](const QVariant &) { done = true; });
    if (!pumpUntil([&done] { return done; }, 30s))
        throw Failure(QStringLiteral("the text could not be typed"), tbvtool::kExitFailed);
}

// Applies the options to a window that openDocument() has found ready: recipients first, then
// subject, text and attachments. Options not given leave what the window or a template has put
// there.
void fillFields(compose::ComposeDocument *document, const tbvtool::ToolArguments &o, const QStringList &attachments)
{
    compose::ComposeWindow *w = document->composeWindow();
    const std::pair<const char *, compose::TBVVerticallyExpandingTokenField *> fields[] = {
        {"--to", w->toField()}, {"--cc", w->ccField()}, {"--bcc", w->bccField()}};
    // Each option may be repeated and its addresses are added one by one, so "--to A --to B" makes
    // two calls. An option not given has no values and adds nothing.
    for (const auto &[option, field] : fields)
        for (const QString &address : o.values(QLatin1String(option)))
            field->addAddressArray({address}, true);
    // Asks whether the option was given, not whether it has text, so --subject "" empties a
    // subject the window made.
    if (o.has(QStringLiteral("--subject"))) {
        w->subjectField()->setText(o.value(QStringLiteral("--subject")));
        // QLineEdit sends textEdited only for a user's editing, not for setText().
        emit w->subjectField()->textEdited(w->subjectField()->text()); // as typing: the title follows
    }
    if (o.has(QStringLiteral("--text")))
        typeText(document, o.value(QStringLiteral("--text")));
    if (!attachments.isEmpty())
        w->webView()->attachFiles(attachments);
}

// Waits for the document's signal of the command: its error code, or nullopt when the command
// never started (the document said why in an alert) or did not end in time.
std::optional<int> awaitCommand(compose::ComposeDocument *document, void (compose::ComposeDocument::*finished)(int),
                                const std::function<void()> &start, const Alerts &alerts)
{
    // Stays empty until the signal comes, which keeps "ended with code 0" apart from "no code at
    // all".
    std::optional<int> error;
    // Connected before start(), so a command that ends at once is still noticed. The slot refers
    // to a local, hence the disconnect before returning.
    const QMetaObject::Connection c = QObject::connect(document, finished, document, [&error](int e) { error = e; });
    // Alerts from opening or filling the window are already in the list. With one of them there,
    // only a second alert can end the wait.
    const qsizetype before = alerts.shown.size();
    start();
    // An alert alone does not end the wait: the document must also report okToClose(). A command
    // that is still busy after an alert can therefore deliver its code, which the Send case needs
    // to tell a failed copy from a failed send.
    pumpUntil([&] { return error || (alerts.shown.size() > before && document->okToClose()); }, 180s);
    QObject::disconnect(c);
    return error;
}

// Checks the whole command line first, then starts the stack, opens the window, fills it and
// carries out the one action. Problems are thrown as Failure, so the steps need no status of their
// own.
int run(const QStringList &args)
{
    tbvtool::ToolArguments o;
    // Options marked false are plain switches; the others take a value.
    if (!o.parse(args, {{"--data"}, {"--ca"}, {"--new", false}, {"--mailto"}, {"--reply"}, {"--reply-all"}, {"--forward"},
                        {"--edit"}, {"--draft"}, {"--to"}, {"--cc"}, {"--bcc"}, {"--subject"}, {"--text"}, {"--attach"},
                        {"--template"}, {"--send", false}, {"--save-draft", false}, {"--print-record", false}}))
        throw Failure(o.error());
    if (!o.plain().isEmpty())
        throw Failure(QStringLiteral("unexpected argument \"%1\"").arg(o.plain().first()));
    const Source source = sourceOf(o);
    const Action action = actionOf(o);
    std::optional<int> templateID;
    if (o.has(QStringLiteral("--template"))) {
        // "7" is taken; "0", "-1" and "x" are refused. The optional stays empty when no template
        // was asked for.
        bool ok = false;
        templateID = o.value(QStringLiteral("--template")).toInt(&ok);
        if (!ok || *templateID <= 0)
            throw Failure(QStringLiteral("--template wants a template id above 0"));
    }
    // Bad input fails before anything is opened or made.
    QStringList attachments;
    for (const QString &path : o.values(QStringLiteral("--attach"))) {
        const QFileInfo info(path);
        // A folder passes as well, since only existence and readability are asked.
        if (!info.exists() || !info.isReadable())
            throw Failure(QStringLiteral("cannot read the attachment %1").arg(path));
        // Made absolute here, so later steps do not depend on the working directory.
        attachments << info.absoluteFilePath();
    }
    const QString ca = o.value(QStringLiteral("--ca"));
    // An empty answer means the file was accepted; otherwise it is the reason, and the command
    // stops before any server is contacted.
    if (!ca.isEmpty())
        if (const std::string why = tls::setExtraCAFile(QFile::encodeName(ca).toStdString()); !why.empty())
            throw Failure(QStringLiteral("--ca %1: %2").arg(ca, QString::fromStdString(why)));

    // Comes after the input checks because dataPlace() notes a folder that is not there yet for
    // removal when the command fails.
    const tbvtool::DataPlace place = tbvtool::dataPlace(o.value(QStringLiteral("--data")));
    const QString data = place.folder;
    // Declared before the alerts and the document, so the stack outlives both uses of it below.
    Environment environment(place, ca);
    // Printing the record files nothing in Drafts or Sent, so it does not wait for the servers.
    if (action != Action::PrintRecord)
        environment.learnFolderLayouts();
    // In place before the window opens, so an alert during opening is answered and kept instead of
    // waiting for a person.
    Alerts alerts;
    // The second argument is true for --edit and --draft too, not just for replies and forwards:
    // each starts from a stored message and waits for its headers.
    compose::ComposeDocument *document = openDocument(composeURLFor(source, data), source.message != 0);
    // The template goes in before the fields are filled, so an explicit --subject has the last
    // word.
    if (templateID)
        insertTemplate(document, *templateID);
    fillFields(document, o, attachments);

    QTextStream out(stdout);
    switch (action) {
    case Action::PrintRecord: {
        // Three outcomes: no callback in 30 s (status 1), a callback without a record, whose
        // reason is reported (status 2), or the record to print.
        std::optional<QVariantMap> record;
        QString why;
        bool done = false;
        document->collectRecord(QString(), [&](std::optional<QVariantMap> r, const QString &error) {
            record = std::move(r);
            why = error;
            done = true;
        });
        if (!pumpUntil([&done] { return done; }, 30s))
            throw Failure(QStringLiteral("the message's text could not be read"), tbvtool::kExitFailed);
        if (!record)
            throw Failure(why);
        out << QJsonDocument::fromVariant(*record).toJson(QJsonDocument::Indented);
        return kExitDone;
    }
    case Action::SaveDraft: {
        const std::optional<int> error = awaitCommand(document, &compose::ComposeDocument::saveFinished,
                                                      [document] { document->saveAsDraft(); }, alerts);
        // A missing code and a non-zero code are both failures. The alerts give the reason; with
        // none shown, the time ran out.
        if (!error || *error != 0)
            throw Failure(QStringLiteral("not saved: %1").arg(alerts.text().isEmpty() ? QStringLiteral("no answer in time") : alerts.text()));
        // Printed alone on its line, so a script can pass it on to --draft.
        out << document->draftUid() << "\n";
        return kExitDone;
    }
    case Action::Send: {
        // Asked before the send starts, so a message without recipient fails at once and not after
        // the 180 s wait.
        if (!document->isSendEnabled())
            throw Failure(QStringLiteral("not sent: the message has no recipient"));
        const std::optional<int> error = awaitCommand(document, &compose::ComposeDocument::sendFinished,
                                                      [document] { document->send(); }, alerts);
        if (error && *error == 0) {
            out << "sent\n";
            return kExitDone;
        }
        // An error code together with this alert means that the message went out and only its copy
        // failed. The alert is recognised by its localized title, so the key and text here must
        // match those used where it is raised. The separate status 3 lets a script avoid sending
        // the message twice.
        const bool copyFailed = error && std::any_of(alerts.shown.begin(), alerts.shown.end(), [](const shell::AlertRequest &r) {
            return r.messageText == L("failedToCopyToSentTitle", "Failed to copy message to Sent folder");
        });
        if (copyFailed)
            throw Failure(QStringLiteral("sent, but not copied: %1").arg(alerts.text()), kExitNotCopied);
        throw Failure(QStringLiteral("not sent: %1").arg(alerts.text().isEmpty() ? QStringLiteral("no answer in time") : alerts.text()));
    }
    }
    // Each case above returns or throws; this covers a value outside the three enumerators.
    return kExitDone;
}

// The registered entry point: turns a Failure into its text on standard error and its exit status.
// Locals of run() are gone by the time the handler runs, so the windows are closed before the
// message is printed. Exceptions of other types pass through.
int guarded(const QStringList &args)
{
    try {
        return run(args);
    } catch (const Failure &f) {
        QTextStream(stderr) << "tbvtool compose: " << f.text << "\n";
        return f.status;
    }
}

// The name must equal that of the command below, since it is what ties the application maker to
// it.
tbvtool::ToolApplication application("compose", &tbvtool::makeWebApplication);
tbvtool::ToolCommand command(
    "compose",
    "[--data DIR] [--ca FILE] (--new | --mailto URL | --reply ID | --reply-all ID | --forward ID | --edit ID | --draft ID) "
    "[--to ADDR]... [--cc ADDR]... [--bcc ADDR]... [--subject S] [--text T] [--attach FILE]... [--template ID] "
    "(--send | --save-draft | --print-record)",
    "Writes a message in the compose window, offscreen, as a person would: the window is made as New,\n"
    "a mailto: link, Reply, Reply All, Forward, Edit as New or a reopened draft make it; the options\n"
    "fill it; then it is sent, saved as a draft or shown as the record a send hands to the server.\n"
    "\n"
    "  --data DIR        the data folder: its messages.db and its accounts (DIR/defaults.plist);\n"
    "                    default: the application's own (see tbvtool info)\n"
    "  --ca FILE         also trust the certificate authorities of this PEM file\n"
    "  --new             a new message, from the first account that can send\n"
    "  --mailto URL      a new message from a mailto: URL (to, cc, bcc, subject and body)\n"
    "  --reply ID        a reply to the message with that row id in DIR/messages.db\n"
    "  --reply-all ID    a reply to all of its recipients\n"
    "  --forward ID      the message forwarded\n"
    "  --edit ID         the message as a new message (Edit as New)\n"
    "  --draft ID        the stored draft reopened: saving or sending replaces it\n"
    "  --to, --cc, --bcc ADDR  adds a recipient (\"Name <user@domain>\", an address or a contacts group);\n"
    "                    may be given several times\n"
    "  --subject S       the subject (in place of the one the window made)\n"
    "  --text T          text typed at the insertion point\n"
    "  --attach FILE     attaches a file or a folder; may be given several times\n"
    "  --template ID     inserts the stored template with that id, its tokens filled\n"
    "  --send            sends through the From account's outgoing server; a copy goes to Sent\n"
    "  --save-draft      saves into the account's Drafts and prints the draft's row id\n"
    "  --print-record    prints what a send would hand to the outgoing server, as JSON\n"
    "\n"
    "Passwords come from TBV_PASSWORD, else from the keychain. QTWEBENGINE_DISABLE_SANDBOX=1 is set\n"
    "for you; without a display the window is offscreen.\n"
    "Exit status: 0 sent, saved or printed; 3 sent, but not copied to Sent; 2 not sent or not saved, or a\n"
    "wrong command line; 1 the window could not be made or filled.",
    &guarded);

} // namespace
