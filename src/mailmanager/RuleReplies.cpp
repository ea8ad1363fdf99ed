/*
 * Sends the answers a rule asks for with no user present. perform reads the original's headers,
 * runs a chain of checks, builds a parameter record and submits it through OutgoingMail; the
 * parsing, address and recipient helpers serve both the checks and the record. Two stored records
 * hold back repeats: a property on the message for each action and rule, and one store-wide log of
 * when a sender last had a reply from a rule. They are written after the last check and before the
 * submit, so the order of steps in perform matters. A refused answer is logged and returns null.
 */
#include "mailmanager/RuleReplies.h"

#include "content/EmitterText.h"
#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/StringAdditions.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "database/SQLProperty.h"
#include "mailmanager/OutgoingMail.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/SignatureStore.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace tbv {

namespace {

const QString kSentKey = QStringLiteral("ruleSend");             // message property: answers already pushed
const QString kReplyLogKey = QStringLiteral("ruleAutoReplyLog"); // store property: sender+rule -> time
// A rolling 24 hours in seconds, not a calendar day: a reply at 23:00 holds back the next one
// until 23:00 on the following day.
constexpr qint64 kReplyInterval = 86400;

QString header(const QMap<QString, QString> &headers, const char *name)
{
    return headers.value(QString::fromLatin1(name));
}

// What tells one rule's action from another's: the rule's id when the rule analyser gives it, else
// the action's own values (the same rule always gives the same ones).
QString ruleIdentity(const QVariantMap &action)
{
    if (action.contains(QStringLiteral("ruleID")))
        return action.value(QStringLiteral("ruleID")).toString();
    // The JSON keys come out sorted, so equal values always give the same hash. Changing any value
    // of such an action gives it a new identity, and its earlier sends no longer count against it.
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(action)).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha1).toHex());
}

// Order matters here: line-ending tags become newlines before the other tags are dropped, and
// entities are decoded last, so that an escaped bracket in the text is not taken for the start of
// a tag.
QString plainText(const QString &html)
{
    QString text = html;
    static const QRegularExpression breaks(QStringLiteral("<(br|/p|/div)[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    text.replace(breaks, QStringLiteral("\n"));
    text.remove(tags);
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    // The ampersand is decoded after the other entities; done first, a literal "&amp;lt;" would
    // end up as a bracket instead of "&lt;".
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text.trimmed();
}

// The compose body without its document frame, as it goes inside the answer's own body.
QString innerQuotedBody(QString html)
{
    static const QRegularExpression frame(QStringLiteral("</?(HTML|BODY)>"), QRegularExpression::CaseInsensitiveOption);
    // The pattern above matches only bare tags, so an opening BODY with attributes needs this
    // second one.
    static const QRegularExpression body(QStringLiteral("<BODY[^>]+>"), QRegularExpression::CaseInsensitiveOption);
    html.remove(frame);
    html.remove(body);
    // An empty line at the very start or end of the quote is cut, since perform puts its own
    // breaks between the pieces; 9 and 10 are the lengths of the two literals.
    if (html.startsWith(QLatin1String("<DIV><BR>"), Qt::CaseInsensitive))
        html.remove(0, 9);
    if (html.endsWith(QLatin1String("<BR></DIV>"), Qt::CaseInsensitive))
        html.chop(10);
    return html;
}

// The comparison is exact, so both lists must come from addresses(), which lower-cases what it
// returns.
bool intersects(const QStringList &a, const QStringList &b)
{
    for (const QString &x : a)
        if (b.contains(x))
            return true;
    return false;
}

// A message can hold several values under kSentKey, one for each action and rule that answered it,
// so all of them are compared with the whole key.
bool alreadySent(qint64 row, const QString &key, SQLDatabase *db)
{
    for (const QVariant &v : SQLMessageProperty::getPropertiesForMessage(row, kSentKey, db))
        if (v.toString() == key)
            return true;
    return false;
}

// A missing property or unreadable JSON gives an empty log, which means that no sender counts as
// answered yet.
QJsonObject replyLog(SQLDatabase *db)
{
    tbv::Ref<SQLProperty> p = SQLProperty::getPropertyForKey(kReplyLogKey, db);
    return p ? QJsonDocument::fromJson(p->value().toString().toUtf8()).object() : QJsonObject();
}

} // namespace

// Collects one header at a time in name and value. A header is stored only when the next one
// begins or the block ends, because any following line may still continue it.
QMap<QString, QString> RuleReplies::parseHeaders(const QByteArray &raw)
{
    QMap<QString, QString> headers;
    QString name;
    QByteArray value;
    auto finish = [&] {
        // Decoding waits until the value is complete, so a folded value is decoded in one piece. A
        // repeated name is ignored, which keeps the first occurrence.
        if (!name.isEmpty() && !headers.contains(name))
            headers.insert(name, EmitterText::decodeMimeWords(value.trimmed()));
        name.clear();
        value.clear();
    };
    for (QByteArray line : raw.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break; // the end of the header block
        // A folded line is joined with one space: "Subject: Hello" followed by a tab and "world"
        // gives "Hello world". Without a header in progress there is nothing to continue, and the
        // line is treated like any other.
        if ((line.at(0) == ' ' || line.at(0) == '\t') && !name.isEmpty()) {
            value += ' ' + line.trimmed();
            continue;
        }
        finish();
        // A line without a colon, or with nothing before it, is dropped. finish() has already
        // cleared the name, so such a line cannot add to the header before it.
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        name = QString::fromLatin1(line.left(colon).trimmed()).toUpper();
        value = line.mid(colon + 1);
    }
    // The last header has no following line to complete it, so it is stored here.
    finish();
    return headers;
}

// Keeps the order of the header and drops repeats. The result is lower case, which the exact
// comparisons in the rest of this code rely on.
QStringList RuleReplies::addresses(const QString &value)
{
    QStringList list;
    if (value.trimmed().isEmpty())
        return list;
    // Each comma-separated item: the address between angle brackets, else the item itself.
    static const QRegularExpression angle(QStringLiteral("<([^<>]*)>"));
    // Quoted display names go before the split because they may hold commas: "Sales, North" in
    // front of an address would otherwise become two items.
    static const QRegularExpression quoted(QStringLiteral("\"[^\"]*\""));
    QString text = value;
    text.remove(quoted);
    QSet<QString> seen; // a list of many thousand addresses must not cost their square
    for (QString item : text.split(u',', Qt::SkipEmptyParts)) {
        // An empty pair of angle brackets matches with an empty capture and adds nothing. That is
        // how automaticReplyRefusal recognises an empty return path: the header is there but the
        // list is empty.
        const QRegularExpressionMatch m = angle.match(item);
        item = (m.hasMatch() ? m.captured(1) : item).trimmed().toLower();
        // A comment in parentheses after a bare address is cut off together with whatever follows
        // it.
        const qsizetype comment = item.indexOf(u'(');
        if (comment >= 0)
            item = item.left(comment).trimmed();
        if (!item.isEmpty() && !seen.contains(item)) {
            seen.insert(item);
            list << item;
        }
    }
    return list;
}

// The tests run in order and the first that applies gives the reason, which perform writes to the
// log. An empty result is the only one that permits a reply.
QString RuleReplies::automaticReplyRefusal(const QMap<QString, QString> &headers)
{
    // Parameters after the semicolon are dropped, so "no; x=y" still reads as "no". A header that
    // is present but empty does not equal "no" and refuses the reply.
    const QString autoSubmitted = header(headers, "AUTO-SUBMITTED").section(u';', 0, 0).trimmed();
    if (headers.contains(QStringLiteral("AUTO-SUBMITTED")) && autoSubmitted.compare(QLatin1String("no"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the message was sent automatically (Auto-Submitted: %1)").arg(autoSubmitted);
    const QString precedence = header(headers, "PRECEDENCE").trimmed().toLower();
    if (precedence == QLatin1String("bulk") || precedence == QLatin1String("list") || precedence == QLatin1String("junk"))
        return QStringLiteral("the message went to many (Precedence: %1)").arg(precedence);
    if (headers.contains(QStringLiteral("LIST-ID")))
        return QStringLiteral("the message came through a list (List-Id)");
    // A missing return path is no ground for refusal; only one that is present and empty, or that
    // names the daemon, is.
    if (headers.contains(QStringLiteral("RETURN-PATH"))) {
        const QStringList path = addresses(header(headers, "RETURN-PATH"));
        if (path.isEmpty() || path.first().isEmpty())
            return QStringLiteral("the message has an empty return path");
        if (path.first().section(u'@', 0, 0) == QLatin1String("mailer-daemon"))
            return QStringLiteral("the message comes from a mailer daemon");
    }
    return QString();
}

QString RuleReplies::replySubject(const QString &subject)
{
    return subject.startsWith(QLatin1String("Re:")) ? subject : QStringLiteral("Re: ") + subject;
}

QString RuleReplies::forwardSubject(const QString &subject)
{
    const QString lower = subject.toLower();
    // The test ignores case: "FW: Plan" stays as it is, while "Plan" becomes "Fwd: Plan".
    if (lower.startsWith(QLatin1String("fwd:")) || lower.startsWith(QLatin1String("fw:")) || lower.startsWith(QLatin1String("[fwd:")))
        return subject;
    return QStringLiteral("Fwd: ") + subject;
}

// Both lists are overwritten. With own address o, From a, To "o, b" and Cc "b, c", a reply to all
// goes to a with b and c in Cc; a plain reply leaves Cc empty.
void RuleReplies::replyRecipients(const QMap<QString, QString> &headers, const QStringList &ownAddresses, bool all,
                                  QStringList *to, QStringList *cc)
{
    const QSet<QString> own(ownAddresses.begin(), ownAddresses.end());
    // Filters a list while keeping its order. The set starts with the own addresses and those
    // already used, and grows with each address accepted, so repeats drop out too.
    auto without = [&](const QStringList &list, const QStringList &also) {
        QSet<QString> left = own;
        left.unite(QSet<QString>(also.begin(), also.end()));
        QStringList out;
        for (const QString &a : list)
            if (!left.contains(a)) {
                left.insert(a);
                out << a;
            }
        return out;
    };
    const QString fromHeader = headers.contains(QStringLiteral("FROM")) ? header(headers, "FROM") : header(headers, "SENDER");
    const QStringList senders = without(addresses(fromHeader), {});
    // It is the presence of Reply-To that decides, not its content. If it names only own
    // addresses, the To list ends up empty and perform sends nothing.
    const QStringList replyTo = without(addresses(header(headers, "REPLY-TO")), {});
    *to = headers.contains(QStringLiteral("REPLY-TO")) ? replyTo : senders;
    cc->clear();
    if (all) {
        const QStringList toList = without(addresses(header(headers, "TO")), *to);
        *cc = toList + without(addresses(header(headers, "CC")), *to + toList);
    }
}

QString RuleReplies::statusText(int error, const QString &errorMessage, bool sendSuccessful, const QString &server)
{
    if (error == 0)
        return QString();
    const QString failed = L("failedToSendTitle", "Failed to Send Email");
    QString title = failed, text;
    // Tested first, because once the message has left, any error concerns what came after it; the
    // user must not be told that sending failed.
    if (sendSuccessful || error == -9994) {
        title = L("failedToCopyToSentTitle", "Failed to copy message to Sent folder");
        text = !errorMessage.isEmpty() ? errorMessage
                                       : L("sentButNotCopied", "The message was sent but a copy could not be saved into "
                                                               "the Sent folder.");
    } else if (error == -9995) {
        text = L("sendAborted", "The operation has been aborted.");
    } else if (error == -10000) {
        // The placeholder is "%@" and not one of Qt's "%1" markers, so it is filled by replace()
        // instead of arg().
        text = L("unableToConnectToHost", "Unable to connect to %@").replace(QLatin1String("%@"), server);
    } else if (error == -9993 || error == -9982) {
        text = errorMessage;
    } else {
        text = sessionFailureSentence(error, errorMessage);
    }
    return title + u' ' + text;
}

// message, mailbox and c.services are used without a test and must not be null. Any action name
// other than "redirect" and "forward" is handled as a reply, and to the sender alone unless it is
// one of the two replyAll names.
sessions::TaskCommandRef RuleReplies::perform(const QVariantMap &action, SQLMessage *message, SQLMailbox *mailbox, Context &c)
{
    const QString name = action.value(QStringLiteral("action")).toString();
    const bool isRedirect = name == QLatin1String("redirect");
    const bool isForward = name == QLatin1String("forward");
    const bool isReply = !isRedirect && !isForward;
    const bool all = name == QLatin1String("replyAll") || name == QLatin1String("replyAllWithTemplate");
    const bool withTemplate = name.endsWith(QLatin1String("WithTemplate"));
    // Logs the reason and returns a null command, so that each refusal below can end the method in
    // one statement.
    auto skip = [&](const QString &why) {
        TBVLog("Rule %s of message %lld not sent: %s", qPrintable(name), (long long)message->uid(), qPrintable(why));
        return sessions::TaskCommandRef();
    };

    auto controller = MailAccountsController::sharedController();
    const MailAccountPtr account = controller ? controller->accountMatchingURL(mailbox->url().toString()) : nullptr;
    if (!account)
        return skip(QStringLiteral("no account"));
    // The account's address field may hold several addresses separated by commas; all of them
    // count as its own in the checks below.
    const QStringList own = addresses(account->emailAddress());
    const std::optional<QByteArray> raw = c.services->rawMessage(message->uid());
    if (!raw) {
        const QString text = L("cantFetchMessageError", "Send failed. The original message could not be fetched.");
        c.services->showInStatusLine(text);
        return skip(text);
    }
    const QMap<QString, QString> headers = parseHeaders(*raw);

    // Never an answer to one's own mail, to a message without a real sender or without recipients.
    const QStringList senders = addresses(headers.contains(QStringLiteral("FROM")) ? header(headers, "FROM")
                                                                                  : header(headers, "SENDER"));
    if (senders.isEmpty())
        return skip(QStringLiteral("no sender"));
    // One sender without a domain is enough to refuse the whole message.
    for (const QString &s : senders)
        if (!s.contains(u'@'))
            return skip(QStringLiteral("the sender has no domain"));
    if (intersects(senders, own))
        return skip(QStringLiteral("the message is from the account itself"));
    // Missing headers read as empty strings. With both missing the joined text is a lone comma,
    // which yields no addresses and so no match.
    if (intersects(addresses(header(headers, "RESENT-FROM") + u',' + header(headers, "RESENT-SENDER")), own))
        return skip(QStringLiteral("the message was resent by the account itself"));
    if (addresses(header(headers, "TO") + u',' + header(headers, "CC")).isEmpty() && !headers.contains(QStringLiteral("BCC")))
        return skip(QStringLiteral("the message has no recipient"));
    // Only replies are held to these tests; forwards and redirects of list mail or automatic mail
    // still go out.
    if (isReply) {
        const QString refusal = automaticReplyRefusal(headers);
        if (!refusal.isEmpty())
            return skip(refusal);
    }

    const QString rule = ruleIdentity(action);
    // The action name is part of the key, so a rule that both replies to and forwards a message
    // has a separate record for each.
    const QString sendKey = name + u':' + rule;
    if (alreadySent(message->uid(), sendKey, c.db))
        return skip(QStringLiteral("already sent"));
    const qint64 now = c.clock ? c.clock() : QDateTime::currentSecsSinceEpoch();
    // Only the first sender counts. The action name is not added here, so with a "ruleID" the
    // "reply" and "replyAll" actions of one rule share the daily limit.
    const QString logKey = QString::fromLatin1(
        QCryptographicHash::hash((senders.first() + u'\n' + rule).toUtf8(), QCryptographicHash::Sha1).toHex());
    // Read once and kept: the same object is pruned, extended and written back just before the
    // send.
    QJsonObject log = replyLog(c.db);
    // With a reply logged at 1000000, one at 1086399 is 86399 seconds later and is skipped; at
    // 1086400 the interval is over and it may go.
    if (isReply && log.contains(logKey) && now - qint64(log.value(logKey).toDouble()) < kReplyInterval)
        return skip(QStringLiteral("this sender had an answer of this rule today"));

    // Nobody can be asked from the pipeline: an account without its own server sends nothing.
    const std::shared_ptr<SMTPServer> server = OutgoingMail::serverForAccount(account, {});
    if (!server) {
        const QString text = OutgoingMail::noServerText(account);
        c.services->showInStatusLine(text);
        return skip(text);
    }

    QVariantMap parameters;
    if (isRedirect) {
        const QString recipients = action.value(QStringLiteral("recipients")).toString();
        // The parsed list only shows that there is at least one recipient; the text itself is
        // passed on as the rule has it.
        if (addresses(recipients).isEmpty())
            return skip(QStringLiteral("no recipients"));
        const QString sender = account->fullName().isEmpty()
                                   ? account->emailAddress()
                                   : QStringLiteral("%1 <%2>").arg(account->fullName(), account->emailAddress());
        // A redirect names the stored message by its row instead of composing anything, so this
        // record has no subject, body or references, and it asks for no copy in the Sent folder.
        parameters = {{QStringLiteral("messageAsRfc822Message"), message->uid()},
                      {QStringLiteral("recipients"), recipients},
                      {QStringLiteral("sender"), sender},
                      {QStringLiteral("copyToSentFolder"), false},
                      {QStringLiteral("accountID"), account->accountID()}};
    } else {
        QStringList to, cc;
        if (isForward)
            to = addresses(action.value(QStringLiteral("recipients")).toString());
        else
            replyRecipients(headers, own, all, &to, &cc);
        if (to.isEmpty())
            return skip(QStringLiteral("no recipients"));
        QString body = action.value(QStringLiteral("body")).toString();
        if (withTemplate) {
            // With no template source set, or none that can fill this template, the rule sends
            // nothing rather than an answer with an empty body.
            const RuleWindowActions::TemplateSource templates = RuleWindowActions::templateSource();
            const std::optional<QString> filled =
                templates ? templates(action.value(QStringLiteral("templateID")).toLongLong(), message->uid()) : std::nullopt;
            if (!filled)
                return skip(QStringLiteral("no template %1").arg(action.value(QStringLiteral("templateID")).toLongLong()));
            body = *filled;
        }
        const int composeType = isForward ? 5 : all ? 2 : 1;
        const QString quoted = innerQuotedBody(c.services->composeBody(message->uid(), composeType));
        // The account's signature from the store, by its id, with its match-font rule.
        QString signature;
        // An unset ID or 0 means no signature. The empty piece still takes part in the join below,
        // so its breaks remain.
        if (const std::optional<int> signatureID = account->signatureID(); signatureID && *signatureID != 0)
            if (const std::shared_ptr<SignatureStore> store = SignatureStore::signatureManager())
                signature = store->signatureHTMLForID(*signatureID);
        // 100 puts the signature between the answer and the quote. Any other value, including a
        // missing setting that reads as 0, puts it at the end.
        const int placement = UserDefaults::standard().object(QStringLiteral("CursorPlacement")).toInt();
        const QStringList pieces = placement == 100 ? QStringList{body, signature, quoted} : QStringList{body, quoted, signature};
        const QString html = QStringLiteral("<HTML><BODY style='word-wrap: break-word; -webkit-nbsp-mode: space; "
                                            "-webkit-line-break: after-white-space;'>%1</BODY></HTML>")
                                 .arg(pieces.join(QStringLiteral("<br><br>")));
        QString subject = headers.contains(QStringLiteral("SUBJECT")) ? header(headers, "SUBJECT") : message->fullSubject();
        subject = isForward ? forwardSubject(subject) : replySubject(subject);
        const QString messageID = header(headers, "MESSAGE-ID").trimmed();
        // Extends the chain of the original by its own ID: references "a b" and ID "c" give "a b
        // c". The outer trim covers the case where either part is missing.
        const QString references = (header(headers, "REFERENCES").simplified() + u' ' + messageID).trimmed();
        // Of several account addresses the first one is the sender; it is split at the "@" into
        // user and domain below.
        const QString email = account->emailAddress().section(u',', 0, 0).trimmed();
        // The plain text part holds only the rule's own text, without quote or signature. A
        // forward leaves references and inReplyTo empty, so it is not tied to the original's
        // thread.
        parameters = {{QStringLiteral("senderDisplayName"), account->fullName()},
                      {QStringLiteral("senderUserName"), email.section(u'@', 0, 0)},
                      {QStringLiteral("senderDomain"), email.section(u'@', 1)},
                      {QStringLiteral("toAddrs"), to.join(QStringLiteral(", "))},
                      {QStringLiteral("ccAddrs"), cc.join(QStringLiteral(", "))},
                      {QStringLiteral("bccAddrs"), QString()},
                      {QStringLiteral("replyToAddrs"), QString()},
                      {QStringLiteral("subjectString"), subject},
                      {QStringLiteral("references"), isForward ? QString() : references},
                      {QStringLiteral("inReplyTo"), isForward ? QString() : messageID},
                      {QStringLiteral("bodyHTMLString"), html},
                      {QStringLiteral("bodyTextString"), plainText(body)},
                      {QStringLiteral("mailTemplate"), QString()},
                      {QStringLiteral("autoSubmitted"), isForward ? QStringLiteral("auto-generated") : QStringLiteral("auto-replied")},
                      {QStringLiteral("accountID"), account->accountID()},
                      {QStringLiteral("fccFolder"), account->urlLForDefaultMailbox(QStringLiteral("Sent"))}};
    }

    // This must come before the records are written; otherwise a message that had no pool to go
    // out on would be marked as answered and refused the next time.
    if (!c.sharedPool)
        return skip(QStringLiteral("no outgoing session"));
    // Recorded before the send: after a crash the answer counts as sent rather than going twice.
    SQLMessageProperty::addProperty(sendKey, message->uid(), kSentKey, c.db);
    if (isReply) {
        // Entries a day old or more can no longer hold back a reply, so they are dropped here,
        // which keeps the stored log from growing without end.
        for (auto it = log.begin(); it != log.end();)
            it = now - qint64(it.value().toDouble()) >= kReplyInterval ? log.erase(it) : std::next(it);
        log.insert(logKey, double(now));
        SQLProperty::setPropertyForKey(kReplyLogKey, QString::fromUtf8(QJsonDocument(log).toJson(QJsonDocument::Compact)), c.db);
    }
    // The completion can outlive this call and the context, so it captures its own shared pointer
    // and a copy of the server address, never a reference to c.
    std::shared_ptr<ActionServices> services = c.sharedServices;
    const QString serverAddress = server->serverAddress();
    OutgoingMail::Request request;
    request.server = server;
    request.record = parameters;
    request.label = isRedirect ? L("RedirectingMessageLabel", "Redirecting message") : L("SendingMessageLabel", "Sending message");
    // A successful send gives an empty text and leaves the status line alone.
    request.done = [services, serverAddress](TaskCommand *done) {
        const QString text = statusText(done->error(), done->errorMessage(),
                                        done->response().value(QStringLiteral("sendSuccessful")).toBool(), serverAddress);
        if (!text.isEmpty()) {
            TBVLog("%s", qPrintable(text));
            services->showInStatusLine(text);
        }
    };
    const tbv::Ref<TaskCommand> command = OutgoingMail(c.sharedPool).submit(std::move(request));
    if (!command)
        return skip(QStringLiteral("no outgoing session"));
    return command;
}

} // namespace tbv
