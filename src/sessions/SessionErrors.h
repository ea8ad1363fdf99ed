#pragma once
// Error codes that session commands report (0 is success). Shared by every session kind.
namespace tbv::sessions {

enum SessionError : int {
    kErrorNone = 0,
    kErrorNoStream = -10000,        // no stream for the mailbox; also a refused move
    kErrorUnknownCommand = -9998,
    kErrorMissingParameter = -9997,
    kErrorNotRunning = -9996,       // the session's worker is not running: command rejected
    kErrorAborted = -9995,
    kErrorAppendFailed = -9994,
    kErrorNoMemory = -9992,
    kErrorNoDatabase = -9991,
    kErrorUnknownMessage = -9989,
    kErrorCreateFolder = -9988,
    kErrorRenameFolder = -9987,
    kErrorDeleteFolder = -9986,
    kErrorCopy = -9985,
    kErrorNoMailboxRow = -9980,
    kErrorSubscribe = -9979,
    kErrorUnsubscribe = -9978,
    kErrorEmptyPath = -9976,        // also an unknown subscription action
    kErrorPop3Uids = -9973,
};

// Queue priorities, larger first.
enum CommandPriority : unsigned {
    kPriorityBackgroundFetch = 1,
    kPriorityDefault = 10,
    kPriorityUpdateMessages = 100,
    kPriorityUpdateMailboxes = 101,
    kPriorityDisplayFetch = 200,
    kPriorityFlags = 201,
    kPriorityInteractiveFetch = 202,
    kPriorityCreateIfNeeded = 203,
    kPriorityCapabilities = 204,
};

} // namespace tbv::sessions
