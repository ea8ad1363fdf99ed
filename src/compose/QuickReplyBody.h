#pragma once
// What a quick reply sends, worked out from what the window holds: the addresses and subject from
// the answered message's header dictionary, the quote taken out of the prepared reply document,
// the body in the order the "CursorPlacement" preference asks for, and templates expanded inside
// the answer's rich text.
//
// Threads: the text functions are plain functions on values (any thread); expandTokensInDocument
// changes the document it is given (its owner's thread). Errors: none; a missing header gives an
// empty field.
#include <QString>
#include <QVariantMap>

class QTextDocument;

namespace tbv::compose {

class SnippetTokenRuntimeManager;

// The addressing of a quick reply: To is the Reply-To list when the message has that header, else
// its From (or Sender); reply-all copies To and Cc less those. The user's own addresses stay.
// The subject gains "Re: " unless it begins with "Re:" exactly.
struct QuickReplyAddressing {
    QString toAddrs;
    QString ccAddrs;
    QString subject;
    QString messageID;
};
QuickReplyAddressing quickReplyAddressing(const QVariantMap &headers, const QString &storedSubject, bool replyAll);

// The quoted original out of the prepared reply document: without its HTML and BODY tags and the
// empty line the prepared document opens and closes with.
QString quickReplyQuote(const QString &preparedReply);
// answer, signature and quote (answer, quote, signature for placements 101 and 102), the parts
// that are not empty separated by an empty line; and the whole document around it.
QString quickReplyBody(const QString &answer, const QString &signature, const QString &quote, int cursorPlacement);
QString quickReplyDocument(const QString &body);
// The plain-text part: the typed answer and, after an empty line, the quote (its HTML, as
// quickReplyQuote gives it; empty for none) as text, its quoted lines marked with ">".
QString quickReplyPlainText(const QString &answer, const QString &quote);

// Replaces every template token of the document by its value, in one pass from the start: a value
// goes in as plain text in the look of the token's first character, and is never read again as
// token text. Tokens without a value keep their text. Returns how many were replaced.
int expandTokensInDocument(QTextDocument *document, const SnippetTokenRuntimeManager &tokens);

} // namespace tbv::compose
