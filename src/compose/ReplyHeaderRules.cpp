/*
 * Works out what a compose window takes over from the message it answers, forwards or reopens, and
 * the threading headers of the message then sent. The functions keep no state: each depends on the
 * header dictionary, the compose type and the facts passed in. replyFieldsForOriginal reads the
 * address lists and subject first, then one branch per group of types fills only the fields it
 * decides; the rest stay nullopt. threadingHeaders works independently of it.
 */
#include "compose/ReplyHeaderRules.h"

#include "core/MessageRecipient.h"
#include "shell/DocumentController.h"
#include "web/MessageProtocol.h"

namespace tbv::compose {

namespace {

using namespace tbv::shell;

// "References: " and the line's end fit beside it within a mail line.
constexpr qsizetype kMaximumReferencesLength = 980;

QStringList uniqueAddresses(const QVariant &entries, const QVariant &excluding = {})
{
    QStringList list;
    appendUniqueAddresses(list, entries, excluding);
    return list;
}

// Header values may fold over several lines; a threading header is one line.
QString oneLine(const QVariant &value)
{
    // simplified() makes each run of whitespace, line breaks included, a single space, which the
    // split of References at spaces in threadingHeaders relies on.
    return value.toString().simplified();
}

bool isReply(int type)
{
    return type >= ComposeTypeReply && type <= ComposeTypeReplyAllWithTemplate;
}

bool isForward(int type)
{
    return type == ComposeTypeForward || type == ComposeTypeForwardAlternate;
}

std::optional<QString> headerSubject(const QVariantMap &headers)
{
    const auto it = headers.constFind(QStringLiteral("SUBJECT"));
    // Only a missing key gives nullopt. A SUBJECT that is present but empty comes back as an empty
    // string, so value_or does not fall back to the stored subject.
    if (it == headers.constEnd())
        return std::nullopt;
    return it->toString();
}

bool beginsWith(const QString &text, const char *prefix)
{
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

} // namespace

QStringList fromList(const QVariantMap &headers)
{
    // The key's presence decides, not its content: an empty FROM gives an empty list and SENDER is
    // not consulted.
    const QString key = headers.contains(QStringLiteral("FROM")) ? QStringLiteral("FROM") : QStringLiteral("SENDER");
    return uniqueAddresses(headers.value(key));
}

QStringList replyToList(const QVariantMap &headers)
{
    return uniqueAddresses(headers.value(QStringLiteral("REPLY-TO")));
}

QString replySubject(const std::optional<QString> &headerSubject, const QString &storedSubject)
{
    const QString s = headerSubject.value_or(storedSubject);
    if (beginsWith(s, "Re:"))
        return s;
    // The prefix goes before the stored subject, not before S: with "Fwd: Plan" in the header and
    // "Plan" stored, the reply is "Re: Plan".
    return QStringLiteral("Re: ") + storedSubject;
}

QString forwardSubject(const std::optional<QString> &headerSubject, const QString &storedSubject)
{
    const QString s = headerSubject.value_or(storedSubject);
    if (beginsWith(s, "Fwd:") || beginsWith(s, "Fw:") || beginsWith(s, "[Fwd:"))
        return s;
    return QStringLiteral("Fwd: ") + storedSubject;
}

ReplyFields replyFieldsForOriginal(int composeType, const QVariantMap &headers, const OriginalMessageFacts &original)
{
    ReplyFields fields;
    const QStringList from = fromList(headers);
    const QStringList replyTo = replyToList(headers);
    const std::optional<QString> subject = headerSubject(headers);
    if (isReply(composeType)) {
        // A present REPLY-TO replaces the From addresses entirely, even when it yields no address.
        fields.to = headers.contains(QStringLiteral("REPLY-TO")) ? replyTo : from;
        if (composeType == ComposeTypeReplyAll || composeType == ComposeTypeReplyAllWithTemplate) {
            QVariantList candidates;
            for (const char *key : {"TO", "CC"}) {
                const QVariant entries = headers.value(QLatin1String(key));
                // A lone entry is a map, and toList() on a map would give an empty list, so it is
                // appended whole. A missing header adds nothing.
                if (entries.typeId() == QMetaType::QVariantMap)
                    candidates << entries;
                else
                    candidates << entries.toList();
            }
            // The author stays out of Cc even when Reply-To sends the answer elsewhere.
            QStringList excluding = from + replyTo;
            // An account may list several addresses: none of them is written to again.
            for (const QString &own : original.ownAddresses)
                for (const QString &address : own.split(u','))
                    if (!address.trimmed().isEmpty())
                        excluding << address.trimmed();
            fields.cc = uniqueAddresses(candidates, excluding);
        }
        fields.subject = replySubject(subject, original.storedSubject);
    } else if (isForward(composeType)) {
        fields.subject = forwardSubject(subject, original.storedSubject);
    } else if (composeType == ComposeTypeMessageAs || composeType == ComposeTypeMessageAsDraft) {
        // A missing header gives an empty list here, not nullopt, so the field is set to empty
        // instead of being left as it was.
        fields.to = uniqueAddresses(headers.value(QStringLiteral("TO")));
        fields.cc = uniqueAddresses(headers.value(QStringLiteral("CC")));
        fields.bcc = uniqueAddresses(headers.value(QStringLiteral("BCC")));
        fields.replyTo = replyTo;
        fields.subject = subject.value_or(original.storedSubject);
        if (composeType == ComposeTypeMessageAsDraft) {
            fields.draftUid = original.uid;
            fields.fromTitle = original.senderIdentity;
        } else {
            // An explicit 0 says that no draft is replaced; nullopt would leave the window's state
            // alone.
            fields.draftUid = 0;
        }
    }
    return fields;
}

ThreadingHeaders threadingHeaders(int composeType, const QVariantMap &headers)
{
    ThreadingHeaders result;
    const QString messageID = oneLine(headers.value(QStringLiteral("MESSAGE-ID")));
    if (messageID.isEmpty() || !(isReply(composeType) || isForward(composeType)))
        return result;
    // The parent's own References come first, so a reply keeps its place in a long thread.
    QStringList ids = oneLine(headers.value(QStringLiteral("REFERENCES"))).split(u' ', Qt::SkipEmptyParts);
    // The parent goes last, and trimming removes index 1, so the first id and the parent survive.
    // Four ids of 300 characters join to 1203; dropping the second leaves 902, which fits.
    ids << messageID;
    // The header goes out as one line, and mail lines end at 998 characters: a long thread keeps
    // its first message and as many of the latest as fit.
    while (ids.size() > 2 && ids.join(u' ').size() > kMaximumReferencesLength)
        ids.removeAt(1);
    result.references = ids.join(u' ');
    // Replies with a template and forwards carry References alone.
    if (composeType == ComposeTypeReply || composeType == ComposeTypeReplyAll)
        result.inReplyTo = messageID;
    return result;
}

int replyAsTemplateID(const QString &composeURL)
{
    bool ok = false;
    const int id = web::MessageProtocol::parseURL(composeURL).value(QStringLiteral("replyAsTemplate")).toString().toInt(&ok);
    // A missing, non-numeric, zero or negative value ends as 0: "7" gives 7, "7x" gives 0.
    return ok && id > 0 ? id : 0;
}

} // namespace tbv::compose
