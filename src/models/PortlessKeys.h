#pragma once
// Keys written before they named a port. An account or outgoing server on a port other than its
// protocol's standard ones was stored under the key of its port-less twin ("imap://user@host/" for
// a server on port 10143), so two servers that differed only in port shared mailbox rows and
// settings. Once, as the stored records load and before their sessions start, what is kept under
// such a key moves to the record's own key (see serverKey):
// - messages.db: each account's own mailbox rows (by account id);
// - the account's own special-folder assignments (Drafts, Sent, Junk, Trash);
// - every other setting in the user defaults and the rules' mailboxes, for the record that the
//   port-less key named before (the first in list order, as an account was found by its URL), unless
//   a record on a standard port still has that key.
// Nothing under a key that no loaded record had is touched; a second run finds nothing to move.
//
// Threads: the thread that loads the controllers (it holds the controllers' registry).
#include "models/MailAccount.h"
#include "models/ServerKeys.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

namespace tbv {

class UserDefaults;

struct PortlessKeysReport {
    int rowsMoved = 0;
    bool recordsChanged = false; // an account's own settings changed: its list is to be saved
    QStringList problems;        // what could not be written, for the log
};

// Moves what is stored under the port-less keys of records (accounts or outgoing servers, as
// loaded, in list order). `listKeys` are the defaults keys of the stored record lists, which the
// controllers save themselves.
PortlessKeysReport movePortlessKeys(const QList<std::shared_ptr<ModelRecord>> &records, UserDefaults &defaults,
                                    const QStringList &listKeys);

// Every text in value (list items, dictionary keys and values) with `from` replaced by `to`;
// changed is set when anything was.
QVariant replacedKeys(const QVariant &value, const QString &from, const QString &to, bool *changed);

} // namespace tbv
