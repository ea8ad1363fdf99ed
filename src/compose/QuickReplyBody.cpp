/*
 * Builds the parts of a quick reply from plain values: addresses and subject from a header
 * dictionary, an HTML document and a plain-text version from the answer, signature and quote. The
 * quote passes through quickReplyQuote first; its result goes both to quickReplyBody, whose output
 * quickReplyDocument wraps, and to quickReplyPlainText. These functions share no state.
 * expandTokensInDocument stands apart, as it edits a QTextDocument in place.
 */
#include "compose/QuickReplyBody.h"

#include "compose/ReplyHeaderRules.h"
#include "compose/TemplateTokens.h"
#include "content/EmitterText.h"
#include "core/MessageRecipient.h"

#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>

namespace tbv::compose {

QuickReplyAddressing quickReplyAddressing(const QVariantMap &headers, const QString &storedSubject, bool replyAll)
{
    QuickReplyAddressing out;
    // The header's presence decides, not its content: a REPLY-TO key with an empty value still
    // keeps From from being used.
    const QStringList primary = headers.contains(QStringLiteral("REPLY-TO")) ? replyToList(headers) : fromList(headers);
    out.toAddrs = primary.join(QStringLiteral(", "));
    if (replyAll) {
        QStringList copies;
        for (const char *key : {"TO", "CC"})
            appendUniqueAddresses(copies, headers.value(QLatin1String(key)), primary);
        out.ccAddrs = copies.join(QStringLiteral(", "));
    }
    // A SUBJECT that is present but empty wins over storedSubject and ends up as "Re: ".
    const auto subject = headers.constFind(QStringLiteral("SUBJECT"));
    out.subject = subject != headers.constEnd() ? subject->toString() : storedSubject;
    // Only the exact prefix counts: "re:" gains another.
    if (!out.subject.startsWith(QLatin1String("Re:")))
        out.subject = QStringLiteral("Re: ") + out.subject;
    // Trims the ID and turns inner line breaks and runs of white space into single spaces, so a
    // folded header value becomes one line.
    out.messageID = headers.value(QStringLiteral("MESSAGE-ID")).toString().simplified();
    return out;
}

QString quickReplyQuote(const QString &preparedReply)
{
    // The first pattern takes bare opening and closing tags; a BODY tag with attributes does not
    // match it and needs the second.
    static const QRegularExpression documentTags(QStringLiteral("</?(HTML|BODY)>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bodyWithAttributes(QStringLiteral("<BODY[^>]+>"), QRegularExpression::CaseInsensitiveOption);
    QString quote = preparedReply;
    quote.remove(documentTags);
    quote.remove(bodyWithAttributes);
    // Works only once the document tags are gone, since the empty line must stand at the very
    // start. 9 is the length of "<DIV><BR>", and 10 below that of "<BR></DIV>".
    if (quote.startsWith(QLatin1String("<DIV><BR>"), Qt::CaseInsensitive))
        quote.remove(0, 9);
    if (quote.endsWith(QLatin1String("<BR></DIV>"), Qt::CaseInsensitive))
        quote.chop(10);
    return quote;
}

QString quickReplyBody(const QString &answer, const QString &signature, const QString &quote, int cursorPlacement)
{
    const bool quoteFirst = cursorPlacement == 101 || cursorPlacement == 102;
    // The answer goes in unchecked, the other two only when filled: answer "A", signature "S" and
    // no quote give "A<br><br>S" for every placement.
    QStringList parts{answer};
    for (const QString &part : quoteFirst ? QStringList{quote, signature} : QStringList{signature, quote})
        if (!part.isEmpty())
            parts << part;
    return parts.join(QStringLiteral("<br><br>"));
}

QString quickReplyDocument(const QString &body)
{
    return QStringLiteral("<HTML><BODY style='word-wrap: break-word; -webkit-nbsp-mode: space; "
                          "-webkit-line-break: after-white-space;'>")
        + body + QStringLiteral("</BODY></HTML>");
}

QString quickReplyPlainText(const QString &answer, const QString &quote)
{
    // Emptiness is tested after the conversion, so a quote whose markup yields no text adds no
    // blank line.
    const QString quoted = EmitterText::htmlToQuotedText(quote);
    return quoted.isEmpty() ? answer : answer + QStringLiteral("\n\n") + quoted;
}

int expandTokensInDocument(QTextDocument *document, const SnippetTokenRuntimeManager &tokens)
{
    static const QRegularExpression token(QStringLiteral("\\{\\{([A-Za-z0-9_]+)\\}\\}"));
    int replaced = 0;
    QTextCursor at(document);
    for (;;) {
        QTextCursor found = document->find(token, at);
        if (found.isNull())
            return replaced;
        const QString text = found.selectedText();
        // Cuts the two braces at either end: "{{ab_1}}" has 8 characters, and mid(2, 4) leaves
        // "ab_1".
        const std::optional<QString> value = tokens.valueOf(text.mid(2, text.size() - 4));
        if (value) {
            QTextCursor first(document);
            // charFormat describes the character before the cursor, so the cursor goes one past
            // the token's start to get the look of its first brace. The link is taken out of that
            // look so that the value does not become part of one.
            first.setPosition(found.selectionStart() + 1);
            QTextCharFormat look = first.charFormat();
            look.setAnchor(false);
            look.setAnchorHref(QString());
            // Plain text: whatever markup the value spells stays text.
            found.insertText(*value, look);
            ++replaced;
        }
        // The search goes on after the value (or the token kept), never inside it.
        at = QTextCursor(document);
        // insertText leaves found without a selection, at the end of the value, so selectionEnd is
        // right in both cases. Starting at a kept token's beginning would find it again forever.
        at.setPosition(found.selectionEnd());
    }
}

} // namespace tbv::compose
