/*
 * Turns a written message and its sender into the parameter map for sending or saving, and words
 * the failures of that work. sendMessageParameters does not call isUsableSenderAddress: it splits
 * whatever address it is given. sentButNotCopied tells a message that went out without its copy
 * from one that failed, and each case has its own text function.
 */
#include "compose/ComposeSendRecord.h"

#include "compose/ComposePrintContent.h"
#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "platform/Localized.h"

namespace tbv::compose {

bool isUsableSenderAddress(const QString &emailAddress)
{
    const qsizetype at = emailAddress.indexOf(u'@');
    // Something must stand on both sides of the first "@": "@host" has it at 0, "user@" at the
    // last position, and a text without one gives -1.
    return at > 0 && at < emailAddress.size() - 1;
}

QVariantMap sendMessageParameters(const ComposeContent &content, const ComposeSender &sender,
                                  const ThreadingHeaders &threading, const QString &saveFolderName)
{
    QVariantMap p;
    const QString email = sender.emailAddress;
    const qsizetype at = email.indexOf(u'@');
    p.insert(QStringLiteral("senderDisplayName"), sender.fullName);
    // This splits at the first "@", as accountDomain does, so both parts belong together. Without
    // an "@" the whole text is the user name and the domain is empty.
    p.insert(QStringLiteral("senderUserName"), at < 0 ? email : email.left(at));
    p.insert(QStringLiteral("senderDomain"), accountDomain(email));
    p.insert(QStringLiteral("toAddrs"), content.toAddrs);
    p.insert(QStringLiteral("ccAddrs"), content.ccAddrs);
    p.insert(QStringLiteral("bccAddrs"), content.bccAddrs);
    p.insert(QStringLiteral("replyToAddrs"), content.replyToAddrs);
    p.insert(QStringLiteral("subjectString"), content.subject);
    p.insert(QStringLiteral("references"), threading.references);
    p.insert(QStringLiteral("inReplyTo"), threading.inReplyTo);
    p.insert(QStringLiteral("bodyHTMLString"), content.html);
    p.insert(QStringLiteral("bodyTextString"), content.text);
    p.insert(QStringLiteral("mailTemplate"), QString());
    p.insert(QStringLiteral("attachments"), content.attachments);
    // Account 0 ends the map here, without the account, copy folder and template keys; an empty
    // copy folder below leaves out the last two.
    if (sender.accountID == 0)
        return p;
    p.insert(QStringLiteral("accountID"), sender.accountID);
    if (sender.copyFolder.isEmpty())
        return p;
    p.insert(QStringLiteral("fccFolder"), sender.copyFolder);
    // The test is for null, not for empty: a null name leaves the key out, while any other name
    // sets it, to true only for exactly "Templates".
    if (!saveFolderName.isNull())
        p.insert(QStringLiteral("saveAsTemplate"), saveFolderName == QLatin1String("Templates"));
    return p;
}

QString cleanNonBreakingSpaces(const QString &text, bool isHTMLSource)
{
    QString out = text;
    return out.replace(QChar(0x00A0), isHTMLSource ? QStringLiteral("&nbsp;") : QStringLiteral(" "));
}

bool sentButNotCopied(int error, bool sendSuccessful)
{
    // The append error counts by itself, even when sendSuccessful is false.
    return error != 0 && (sendSuccessful || error == kErrorAppendFailed);
}

QString sentButNotCopiedText(int error, const QString &errorMessage)
{
    if (!errorMessage.isEmpty())
        return errorMessage;
    TBVLog("the copy of a sent message was not saved, code %d", error);
    return L("sentButNotCopied", "The message was sent but a copy could not be saved into the Sent folder.");
}

QString sendFailureText(int error, const QString &errorMessage, const QString &serverAddress, bool saving)
{
    // An abort while saving does not get this sentence; it falls through to the reported reason or
    // the general sentence at the end.
    if (error == kErrorAborted && !saving)
        return L("sendAborted", "The operation has been aborted.");
    if (error == kErrorNoStream) {
        // A server that answered and refused (its greeting, the hello, the login) is quoted: the
        // user can tell a refusal from a server out of reach.
        const QString text = L("unableToConnectToHost", "Unable to connect to %@").replace(QLatin1String("%@"), serverAddress);
        return errorMessage.isEmpty() ? text : text + QStringLiteral("\n\n") + errorMessage;
    }
    if (error == kErrorServerRefused || error == kErrorBuildFailed) {
        if (!errorMessage.isEmpty())
            return errorMessage;
        if (!saving)
            return sessionFailureSentence(error);
    }
    // A session that reports a reason says it (a refused login, a missing server).
    if (!errorMessage.isEmpty())
        return errorMessage;
    return sessionFailureSentence(error);
}

} // namespace tbv::compose
