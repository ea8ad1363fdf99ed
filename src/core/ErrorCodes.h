#pragma once
// Error codes that session commands report on their TaskCommand (0 is success), shared by every
// session kind, the message cache and the tools.
#include <QString>

namespace tbv {

enum SessionError : int {
    kErrorNone = 0,                 // success
    kErrorNoStream = -10000,        // no stream for the mailbox; also a refused move
    kErrorUnknownCommand = -9998,   // no handler for the command (or the service is missing)
    kErrorMissingParameter = -9997, // a required parameter is absent
    kErrorNotRunning = -9996,       // the session's worker is not running: command rejected
    kErrorAborted = -9995,          // the command was aborted
    kErrorAppendFailed = -9994,     // the server refused an append
    kErrorNoMemory = -9992,         // out of memory
    kErrorNoDatabase = -9991,       // messages.db cannot be opened or a change to it was not saved
    kErrorUnknownMessage = -9989,   // the message (or its mailbox) is not known
    kErrorCreateFolder = -9988,     // the server refused to create a folder
    kErrorRenameFolder = -9987,     // the server refused to rename a folder
    kErrorDeleteFolder = -9986,     // the server refused to delete a folder
    kErrorCopy = -9985,             // the server refused a copy or move; a copy of messages that failed
    kErrorMove = -9984,             // a move of messages or folders that failed (in part)
    kErrorNoMailboxRow = -9980,     // no mailbox row for the mailbox
    kErrorSubscribe = -9979,        // the server refused a subscription
    kErrorUnsubscribe = -9978,      // the server refused to end a subscription
    kErrorEmptyPath = -9976,        // an empty mailbox path; also an unknown subscription action
    kErrorPop3Uids = -9973,         // the POP3 server's UID list could not be read
    kErrorFlags = -9972,            // the server refused to change a message's flags
};

// Errors of the outgoing sessions' send and save beside the shared ones.
inline constexpr int kErrorBuildFailed = -9982;   // the message could not be built
inline constexpr int kErrorServerRefused = -9993; // the outgoing server refused the message (its text says why)

// What failed, in words, for a person reading a command's failure: "the folder could not be
// created". A command's own error message, when it has one, says why; this says what.
QString sessionErrorText(int error);
// The command's message when there is one, else the words for its code (the code itself goes to the
// debug log only).
QString sessionFailureText(int error, const QString &message);
// The same as a sentence of its own, for an alert: "The folder could not be created."
QString sessionFailureSentence(int error, const QString &message = QString());

} // namespace tbv
