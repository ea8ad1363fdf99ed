#include "core/ErrorCodes.h"

#include "core/Log.h"

namespace tbv {

QString sessionErrorText(int error)
{
    switch (error) {
    case kErrorNone: return QStringLiteral("no error");
    case kErrorNoStream: return QStringLiteral("no connection to the mailbox");
    case kErrorUnknownCommand: return QStringLiteral("the session cannot run this command");
    case kErrorMissingParameter: return QStringLiteral("a required value was not given");
    case kErrorNotRunning: return QStringLiteral("the account's session is not running");
    case kErrorAborted: return QStringLiteral("the command was stopped");
    case kErrorAppendFailed: return QStringLiteral("the message could not be stored in the mailbox");
    case kErrorNoMemory: return QStringLiteral("out of memory");
    case kErrorNoDatabase: return QStringLiteral("the message store could not be opened or saved");
    case kErrorUnknownMessage: return QStringLiteral("the message or its mailbox is not known");
    case kErrorCreateFolder: return QStringLiteral("the folder could not be created");
    case kErrorRenameFolder: return QStringLiteral("the folder could not be renamed");
    case kErrorDeleteFolder: return QStringLiteral("the folder could not be deleted");
    case kErrorCopy: return QStringLiteral("the copy failed");
    case kErrorMove: return QStringLiteral("the move failed");
    case kErrorNoMailboxRow: return QStringLiteral("the mailbox is not in the message store");
    case kErrorSubscribe: return QStringLiteral("the server refused the subscription");
    case kErrorUnsubscribe: return QStringLiteral("the server refused to end the subscription");
    case kErrorEmptyPath: return QStringLiteral("no mailbox was named");
    case kErrorPop3Uids: return QStringLiteral("the server's list of message ids could not be read");
    case kErrorFlags: return QStringLiteral("the server did not change the message's marks");
    case kErrorServerRefused: return QStringLiteral("the outgoing server refused the message");
    case kErrorBuildFailed: return QStringLiteral("the message could not be built");
    default: return QStringLiteral("the command failed");
    }
}

QString sessionFailureText(int error, const QString &message)
{
    // The code is for the log: the person reading the line is told what happened in words.
    TBVLog("command failed with code %d: %s", error, qPrintable(message.trimmed()));
    return message.trimmed().isEmpty() ? sessionErrorText(error) : message.trimmed();
}

QString sessionFailureSentence(int error, const QString &message)
{
    QString text = sessionFailureText(error, message);
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    if (!text.endsWith(u'.'))
        text += u'.';
    return text;
}

} // namespace tbv
