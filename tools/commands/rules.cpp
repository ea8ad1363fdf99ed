// tbvtool rules: the mail rules of a data folder (DIR/Mail Filters.plist): list them, add and remove
// one, and show which rules a message would trigger without doing anything.
#include "tools/support/MessageFiles.h"
#include "tools/support/ModelEnvironment.h"
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"

#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "core/MessageRepresentation.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "filters/TBVRuleManager.h"
#include "mailmanager/FilterLog.h"
#include "mailmanager/RulesAnalyser.h"
#include "platform/Predicate.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

using namespace tbv;

namespace {

// Implements four subcommands over the rule store of a data folder: the lambda at the end parses
// the arguments and hands them to list, add, remove or test. These get their TBVRuleManager from
// openStore; add and remove change it in memory and then write it with saveToDisk. The test path
// builds a message from a file or a database row, wraps it in a MessageAccessor and lets
// RulesAnalyser name the matching rules. Results go to standard output, problems found in the
// rules to standard error.
const char *const kSynopsis =
    "list [--data DIR]\n"
    "add [--data DIR] --name NAME --when CONDITION --action NAME[:key=value...]... [--stop]\n"
    "remove ID [--data DIR]\n"
    "test FILE [--data DIR]\n"
    "test --uid N [--data DIR]";
const char *const kHelp =
    "Lists, adds and removes the mail rules of DIR/Mail Filters.plist, and shows which rules a message\n"
    "would trigger. A missing rule file is made with the junk-mail rule; a file that cannot be read is\n"
    "reported and left as it is (exit 1).\n"
    "  --data DIR           the data folder (add makes it when missing; the others need it); default:\n"
    "                       the application's own (see tbvtool info)\n"
    "\n"
    "list: one line per rule, \"ID<tab>active|inactive<tab>NAME<tab>CONDITION<tab>continue|stop\",\n"
    "  then each action in words, indented. Conditions that do not parse, or that look for an empty\n"
    "  text (contains, begins or ends with \"\"), are reported on standard error; such rules are kept\n"
    "  and never match, and add refuses such a condition.\n"
    "add: a new active rule for incoming mail at the end of the list; prints its id.\n"
    "  --name NAME          the rule's name\n"
    "  --when CONDITION     the condition, such as 'subject CONTAINS[cd] \"invoice\"'\n"
    "  --action NAME[:key=value...]  an action (repeat for several, in order), such as\n"
    "                       moveTo:destination=Invoices or backgroundColor:color=#FFFF0000;\n"
    "                       templateID, tag, deferredDate and deferredTime take whole numbers\n"
    "  --stop               later rules are not tried after this one matched\n"
    "remove: removes the rule with that id (the junk-mail rule cannot be removed).\n"
    "test: prints \"rule NAME\" for each rule the message triggers, in order, each followed by its\n"
    "  actions in words, or \"no rule matches\". Nothing is done to the message. FILE is a message\n"
    "  file (its raw body stands for the text); --uid N a message of DIR/messages.db.\n"
    "\n"
    "Exit status: 0 done; 1 the rule file cannot be read or written, the rule or message is not\n"
    "there; 2 wrong arguments (a condition that does not parse is shown with its position).";

// The action names parseAction accepts; a name outside this list is refused before a rule is
// built. The list is made once, on the first call, and returned by reference.
const QStringList &actionNames()
{
    static const QStringList names = {
        "moveTo", "copyTo", "suggestAutoFiling", "reply", "replyAll", "forward", "redirect", "replyWithTemplate",
        "replyAllWithTemplate", "playSound", "backgroundColor", "textColor", "deferMessage", "saveAsRTF", "saveAsRFC",
        "saveAttachments", "deleteImmediately", "addTag", "removeAllTags", "markAsSeen", "markAsUnseen", "markAsJunk",
        "markAsNotJunk", "moveJunkOut", "deleteMessage", "print", "addSenderToAddressBook", "whitelistSender",
        "blacklistSender", "suggestTemplateReply",
    };
    return names;
}

int fail(const QString &text)
{
    QTextStream(stderr) << "tbvtool rules: " << text << "\n";
    return tbvtool::kExitFailed;
}

// The store over DIR; nothing (after the report) when its file cannot be read. Only add may make
// DIR; the others read a data folder that is there.
std::unique_ptr<TBVRuleManager> openStore(const QString &dataOption, int *rc, bool mayCreate = false)
{
    // *rc is written just on the paths that return null, so a caller may use it as exit status
    // when it gets no store.
    const QString dir = tbvtool::dataPlace(dataOption).folder;
    const QFileInfo folder(dir);
    if (folder.exists() && !folder.isDir()) {
        *rc = fail(QStringLiteral("%1 is not a folder: --data names the data folder").arg(dir));
        return nullptr;
    }
    if (!folder.exists() && !mayCreate) {
        *rc = fail(QStringLiteral("there is no data folder %1").arg(dir));
        return nullptr;
    }
    auto store = std::make_unique<TBVRuleManager>(dir);
    const TBVRuleManager::ReadReport report = store->lastReadReport();
    // An unreadable file ends the command here, before add or remove get a store that they could
    // save over it.
    if (report.state == TBVRuleManager::FileState::Unreadable) {
        *rc = fail(QStringLiteral("%1 cannot be read (%2); it is left as it is").arg(store->filePath(), report.error));
        return nullptr;
    }
    QTextStream err(stderr);
    for (const QString &problem : report.problems)
        err << "tbvtool rules: " << problem << "\n";
    return store;
}

// "NAME:key=value:key=value"; values may hold ":" (URLs) as long as no ":word=" follows.
std::optional<QVariantMap> parseAction(const QString &text, QString *error)
{
    // Splits at a colon only when letters and an equals sign follow it. moveTo:destination=A:B
    // gives moveTo and destination=A:B, since no equals sign follows the B. Text such as
    // moveTo:destination stays whole and fails as an unknown name.
    static const QRegularExpression split(QStringLiteral(":(?=[A-Za-z]+=)"));
    const QStringList parts = text.split(split);
    const QString name = parts.first();
    if (!actionNames().contains(name)) {
        *error = QStringLiteral("unknown action \"%1\"").arg(name);
        return std::nullopt;
    }
    QVariantMap action{{QStringLiteral("action"), name}};
    for (const QString &pair : parts.mid(1)) {
        // The split guarantees an equals sign after at least one letter, so eq is 1 or more.
        // Cutting at the first one lets the value hold others: destination=a=b has the value a=b.
        const qsizetype eq = pair.indexOf(u'=');
        const QString key = pair.left(eq), value = pair.mid(eq + 1);
        if (key == QLatin1String("templateID") || key == QLatin1String("tag") || key == QLatin1String("deferredDate") ||
            key == QLatin1String("deferredTime")) {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            if (!ok) {
                *error = QStringLiteral("%1 takes a whole number").arg(key);
                return std::nullopt;
            }
            action.insert(key, n);
        } else if (key == QLatin1String("color")) {
            // Eight hex digits are needed, alpha first, so a six-digit color is refused. Upper
            // case gives one spelling: #ffff0000 is stored as #FFFF0000.
            static const QRegularExpression argb(QStringLiteral("^#[0-9A-Fa-f]{8}$"));
            if (!argb.match(value).hasMatch()) {
                *error = QStringLiteral("color takes #AARRGGBB");
                return std::nullopt;
            }
            action.insert(key, value.toUpper());
        } else {
            action.insert(key, value);
        }
    }
    return action;
}

void printRule(QTextStream &out, const QVariantMap &rule)
{
    const QVariant active = rule.value(RuleKey::active);
    // A missing entry counts as continue, so validity is tested before the value; stop is printed
    // for an entry that is there and converts to false.
    const QVariant cont = rule.value(RuleKey::continueProcessing);
    out << rule.value(RuleKey::id).toString() << "\t" << (active.toBool() ? "active" : "inactive") << "\t"
        << rule.value(RuleKey::name).toString() << "\t"
        << (rule.value(RuleKey::predicate).typeId() == QMetaType::QString ? rule.value(RuleKey::predicate).toString()
                                                                          : QStringLiteral("(not a condition text)"))
        << "\t" << (!cont.isValid() || cont.toBool() ? "continue" : "stop") << "\n";
    for (const QVariant &action : rule.value(RuleKey::actions).toList())
        out << "    " << humanReadableAction(action.toMap()) << "\n";
}

int list(const tbvtool::ToolArguments &a)
{
    int rc = 0;
    const auto store = openStore(a.value(QStringLiteral("--data")), &rc);
    if (!store)
        return rc;
    QTextStream out(stdout);
    for (const QVariant &rule : store->rules())
        printRule(out, rule.toMap());
    return tbvtool::kExitOk;
}

int add(const tbvtool::ToolArguments &a)
{
    // Options, condition and actions are checked before openStore is called with mayCreate set, so
    // a wrong command line leaves the disk as it was.
    const QString when = a.value(QStringLiteral("--when"));
    if (!a.has(QStringLiteral("--name")) || !a.has(QStringLiteral("--when")) || !a.has(QStringLiteral("--action")))
        return tbvtool::usageError(QStringLiteral("rules"), QStringLiteral("add needs --name, --when and --action"));
    PredicateError perror;
    const auto predicate = Predicate::parse(when, &perror);
    if (!predicate) {
        // The caret is indented by the two spaces before the quoted condition plus the position:
        // position 5 puts it under the sixth character.
        QTextStream err(stderr);
        err << "tbvtool rules: the condition does not parse at " << perror.position << ": " << perror.message << "\n"
            << "  " << when << "\n  " << QString(perror.position, u' ') << "^\n";
        return tbvtool::kExitUsage;
    }
    // A condition every message meets would run its actions on all new mail.
    if (const QString why = TBVRuleManager::conditionProblem(predicate->format()); !why.isEmpty())
        return tbvtool::usageError(QStringLiteral("rules"), QStringLiteral("the condition is refused: %1").arg(why));
    QVariantList actions;
    for (const QString &text : a.values(QStringLiteral("--action"))) {
        QString error;
        const auto action = parseAction(text, &error);
        if (!action)
            return tbvtool::usageError(QStringLiteral("rules"), error);
        actions << *action;
    }
    int rc = 0;
    const auto store = openStore(a.value(QStringLiteral("--data")), &rc, true);
    if (!store)
        return rc;
    // The rule keeps the text that format() gives back for the parsed condition, the same text
    // conditionProblem checked, and not the words as typed.
    const QVariantMap ruleTemplate{{RuleKey::trigger, TBVRuleManager::kIncoming},
                                   {RuleKey::predicate, predicate->format()},
                                   {RuleKey::actions, actions},
                                   {RuleKey::continueProcessing, !a.has(QStringLiteral("--stop"))}};
    // The new rule is in memory until saveToDisk succeeds. The id is printed after that, so a
    // script reading standard output gets an id just for a rule that was written.
    const qint32 id = store->addNewRule(ruleTemplate, a.value(QStringLiteral("--name")));
    QString error;
    if (!store->saveToDisk(&error))
        return fail(error);
    QTextStream(stdout) << id << "\n";
    return tbvtool::kExitOk;
}

int remove(const tbvtool::ToolArguments &a)
{
    bool ok = false;
    // plain() holds the subcommand at 0 and the id at 1. With no id, value(1) is an empty string,
    // the conversion fails and the usage error follows.
    const qint64 id = a.plain().value(1).toLongLong(&ok);
    if (a.plain().size() != 2 || !ok)
        return tbvtool::usageError(QStringLiteral("rules"), QStringLiteral("remove takes one rule id"));
    int rc = 0;
    const auto store = openStore(a.value(QStringLiteral("--data")), &rc);
    if (!store)
        return rc;
    const int index = store->indexOfRuleWithID(id);
    if (index < 0)
        return fail(QStringLiteral("no rule %1").arg(id));
    if (!store->ruleCanDeleteAtIndex(index))
        return fail(QStringLiteral("rule %1 (\"%2\") cannot be removed").arg(id).arg(store->ruleNameAtIndex(index)));
    store->removeRuleAtIndex(index);
    QString error;
    if (!store->saveToDisk(&error))
        return fail(error);
    return tbvtool::kExitOk;
}

// Header fields of a message file, unfolded (first occurrence of each).
QHash<QString, QString> headerFields(const QByteArray &bytes, QByteArray *body)
{
    QHash<QString, QString> fields;
    // Finds the blank line that ends the header, in either line-ending style. For "From: a", two
    // CRLF and "Hi" the header ends at 7 and the body starts at 11; with bare line feeds the body
    // starts at 9.
    qsizetype end = bytes.indexOf("\r\n\r\n");
    qsizetype bodyStart = end + 4;
    const qsizetype lf = bytes.indexOf("\n\n");
    // The earlier blank line wins, so a CRLF pair inside the body of a line-feed file does not
    // stretch the header. When neither is found, end is -1: the entire input then counts as header
    // and the body is empty.
    if (end < 0 || (lf >= 0 && lf < end)) {
        end = lf;
        bodyStart = lf + 2;
    }
    const QString header = QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
    *body = end < 0 ? QByteArray() : bytes.mid(bodyStart);
    QString name, value;
    // Stores the field collected so far. The first occurrence of a name wins, and simplified()
    // reduces runs of white space, those from folding included, to one space. An empty name, as
    // before the first field, stores nothing.
    const auto flush = [&] {
        if (!name.isEmpty() && !fields.contains(name))
            fields.insert(name, value.simplified());
    };
    for (QString line : header.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        // A line that begins with a space or tab continues the field before it: "Subject: Hello"
        // followed by an indented "world" gives "Hello world".
        if (!line.isEmpty() && (line.at(0) == u' ' || line.at(0) == u'\t')) {
            value += u' ' + line.trimmed();
            continue;
        }
        flush();
        const qsizetype colon = line.indexOf(u':');
        // Names are lowercased because test looks them up as message-id or reply-to. A line
        // without a colon, or with one at its start, gives an empty name, which flush drops
        // together with its continuation lines.
        name = colon > 0 ? line.left(colon).trimmed().toLower() : QString();
        value = colon > 0 ? line.mid(colon + 1) : QString();
    }
    flush();
    return fields;
}

int test(const tbvtool::ToolArguments &a)
{
    const tbvtool::DataPlace place = tbvtool::dataPlace(a.value(QStringLiteral("--data")));
    const QString dir = place.folder;
    const bool byUid = a.has(QStringLiteral("--uid"));
    // plain() counts the word test itself, so size 2 means that a file was given. The equality
    // catches both wrong cases, a file together with --uid and neither of them; the second test is
    // for extra arguments.
    if (byUid == (a.plain().size() == 2) || a.plain().size() > 2)
        return tbvtool::usageError(QStringLiteral("rules"), QStringLiteral("test takes a message file or --uid N"));
    int rc = 0;
    const auto store = openStore(dir, &rc);
    if (!store)
        return rc;

    // Declared ahead of the message, mailbox and cache, so it is destroyed after them. It is
    // started just for --uid; a message file is tested without it.
    tbvtool::ModelEnvironment environment;
    tbv::Ref<SQLMessage> message;
    tbv::Ref<SQLMailbox> mailbox;
    MessageAccessor::Environment accessorEnvironment;
    std::shared_ptr<MessageCache> cache;
    if (byUid) {
        bool ok = false;
        const qint64 uid = a.value(QStringLiteral("--uid")).toLongLong(&ok);
        if (!ok || uid <= 0)
            return tbvtool::usageError(QStringLiteral("rules"), QStringLiteral("--uid takes a message id"));
        QString error;
        if (!environment.start(place, QString(), &error))
            return fail(error);
        SQLDatabase *db = openDB(MessagesDB);
        message = db ? SQLMessage::getObjectWithUID(uid, db) : nullptr;
        mailbox = message ? SQLMailbox::getObjectWithUID(message->mailbox(), db) : nullptr;
        if (!message || !mailbox)
            return fail(QStringLiteral("no message %1 in %2").arg(uid).arg(dir));
        cache = MessageCacheManager::defaultMessageCache()->messageCacheForMessage(uid, mailbox->url().toString(),
                                                                                  message->fileName());
        if (cache && cache->fetchMessageForRepresentationType(RepText, message->remoteID(), QString(), nullptr) != 0)
            cache.reset(); // the text is not here: conditions on it see none
        // The lambda holds its own shared pointer to the cache and produces the text when it is
        // called. nullopt stands for text that could not be had, as opposed to an empty body.
        accessorEnvironment.content = [cache]() -> std::optional<QString> {
            QByteArray text;
            if (!cache || cache->emitMessageAs(EmitFormatText, QString(), &text) != 0)
                return std::nullopt;
            return QString::fromUtf8(text);
        };
    } else {
        QByteArray bytes;
        const QString problem = tbvtool::messageFileProblem(a.plain().at(1), &bytes);
        if (!problem.isEmpty())
            return fail(QStringLiteral("%1: %2").arg(a.plain().at(1), problem));
        QByteArray body;
        const QHash<QString, QString> h = headerFields(bytes, &body);
        QDateTime sent = QDateTime::fromString(h.value("date"), Qt::RFC2822Date);
        const QDateTime received = QFileInfo(a.plain().at(1)).lastModified();
        message = SQLMessage::initMessage({.messageID = h.value("message-id"), .inReplyTo = h.value("in-reply-to"),
            .sender = h.value("from"), .subject = h.value("subject"), .to = h.value("to"), .cc = h.value("cc"),
            .replyTo = h.value("reply-to"), .dateSent = sent.isValid() ? sent : received, .dateReceived = received,
            .size = quint32(bytes.size())}, 0, QString(), QString(), nullptr);
        if (!message)
            return fail(QStringLiteral("%1: not a message").arg(a.plain().at(1)));
        // Without a data folder the row cannot look its sender up; take the header as it stands.
        const QString from = h.value("from");
        if (message->senderAddress().isEmpty() && !from.isEmpty()) {
            // For "Shop" <user@domain> open is 7 and close is 19: the address is the 11 characters
            // between them, and the name loses its quotes. Without a complete pair of angle
            // brackets the whole header is taken as the address and the name stays empty.
            const qsizetype open = from.indexOf(u'<'), close = from.indexOf(u'>', open + 1);
            const bool angled = open >= 0 && close > open;
            QString comment = angled ? from.left(open).trimmed() : QString();
            if (comment.size() >= 2 && comment.startsWith(u'"') && comment.endsWith(u'"'))
                comment = comment.mid(1, comment.size() - 2);
            message->setSenderAddress(angled ? from.mid(open + 1, close - open - 1).trimmed() : from.trimmed(),
                                      comment, 0);
        }
        const QString text = QString::fromUtf8(body);
        // The text is captured by value, since the accessor is used after the block that owns it
        // has ended.
        accessorEnvironment.content = [text]() -> std::optional<QString> { return text; };
        // A message file belongs to no account, so a lookup gets an empty map; mailbox stays null
        // on this path as well.
        accessorEnvironment.account = [](const QString &) { return QVariantMap(); };
    }

    RulesAnalyser analyser;
    analyser.setRules(store->rules());
    MessageAccessor accessor(message, mailbox, accessorEnvironment);
    QList<int> matched;
    QStringList problems;
    analyser.evaluateRules(accessor, false, false, &matched, &problems);
    QTextStream out(stdout), err(stderr);
    for (const QString &problem : problems)
        err << "tbvtool rules: " << problem << "\n";
    if (matched.isEmpty())
        out << "no rule matches\n";
    for (int position : matched) {
        // The positions refer to the analyser's own list, which need not line up with
        // store->rules(), so the rule is read from heldRules().
        const QVariantMap rule = analyser.heldRules().at(size_t(position)).rule;
        out << "rule " << rule.value(RuleKey::name).toString() << "\n";
        for (const QVariant &action : rule.value(RuleKey::actions).toList())
            out << "    " << humanReadableAction(action.toMap()) << "\n";
    }
    return tbvtool::kExitOk;
}

// One option set serves the four subcommands, so the parser takes --uid or --when with any of them
// and the handlers check what they need. The false beside --stop marks an option without a value.
const tbvtool::ToolCommand command("rules", kSynopsis, kHelp, [](const QStringList &args) {
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--data"}, {"--name"}, {"--when"}, {"--action"}, {"--stop", false}, {"--uid"}}))
        return tbvtool::usageError(QStringLiteral("rules"), a.error());
    const QString what = a.plain().value(0);
    if (what == QLatin1String("list") && a.plain().size() == 1)
        return list(a);
    if (what == QLatin1String("add") && a.plain().size() == 1)
        return add(a);
    if (what == QLatin1String("remove"))
        return remove(a);
    if (what == QLatin1String("test"))
        return test(a);
    return tbvtool::usageError(QStringLiteral("rules"), what.isEmpty() ? QStringLiteral("say list, add, remove or test")
                                                                       : QStringLiteral("unknown subcommand \"%1\"").arg(what));
});

} // namespace
