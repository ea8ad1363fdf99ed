#pragma once
// What the windows ask of the account behind a folder or a record without naming its session: a
// stored message read through the account (an original's headers, a message's source), a folder
// read again after a copy was filed into it, and the test of a record's server. The account
// sessions answer; the windows only build the read command and take the completion.
// Threads: call on the main thread; completions come back on it.
#include "core/Task.h"

#include <memory>

class QString;

namespace tbv {

class ModelRecord;

namespace AccountAccess {

// Pushes a "fetchmessage" command on the session of the account that holds the folder URL. False
// when that account has no session; the command is then left as it was.
bool fetchMessage(const QString &mailboxURL, const tbv::Ref<TaskCommand> &command, int priority, bool aheadOfEquals);

// Reads the folder's message list again; done (when given) gets the finished update, whose
// "newMessageID" names a single new row. False when the folder has no session or the read could
// not start (done is then not called).
bool refreshFolder(const QString &folderURL, TaskCommand::Callback done = {});

// Asks the servers of an IMAP or POP account or of an outgoing server which port and kind of
// security work (see the shared session's "testconnection"). Null for any other record.
tbv::Ref<TaskCommand> testConnection(const std::shared_ptr<ModelRecord> &record, TaskCommand::Callback done);

} // namespace AccountAccess
} // namespace tbv
