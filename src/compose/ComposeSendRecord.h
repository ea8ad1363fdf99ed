#pragma once
// The record a compose window hands to its outgoing session as the "send" or "save" command
// (SendMessageParameters), and the texts of the command's failures. Pure functions: the window
// gathers the fields and the editor's HTML and text, these put them in the keys the session reads.
//
// "attachments" is the one list of local files and original parts the transport reads: what the
// user attached, dropped or pasted (and, for forwards and drafts, the original's own parts).
// Threads: any. Errors: none; an account without an id or copy folder leaves those keys out.
#include "compose/ReplyHeaderRules.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tbv::compose {

// What the window holds when Send or Save Draft is pressed.
struct ComposeContent {
    QString toAddrs, ccAddrs, bccAddrs, replyToAddrs; // header texts, bare names completed
    QString subject;
    QString html;
    QString text;
    QStringList attachments;
};

// The From account as the record needs it.
struct ComposeSender {
    QString fullName;
    QString emailAddress;
    int accountID = 0;   // 0: none
    QString copyFolder;  // the "Sent" (send) or target (save) mailbox URL; empty: none
};

// An address the server can be given as sender: "@" neither first nor last.
bool isUsableSenderAddress(const QString &emailAddress);

// The record of "send" (saveFolderName null) or "save" into the named folder; "references" and
// "inReplyTo" are the threading headers of the window's compose type (ReplyHeaderRules.h).
QVariantMap sendMessageParameters(const ComposeContent &content, const ComposeSender &sender,
                                  const ThreadingHeaders &threading, const QString &saveFolderName = QString());

// Non-breaking spaces as the transport wants them: "&nbsp;" in HTML, a space in text.
QString cleanNonBreakingSpaces(const QString &text, bool isHTMLSource);

// What a failed send or save says (the sheet's message).
QString sendFailureText(int error, const QString &errorMessage, const QString &serverAddress, bool saving);
// True when the message went out and only filing its copy failed.
bool sentButNotCopied(int error, bool sendSuccessful);
// What such a send says: the session's own words, else the error's number.
QString sentButNotCopiedText(int error, const QString &errorMessage);

} // namespace tbv::compose
