#pragma once
// The folders each account's server marks for a role (SPECIAL-USE: \Sent, \Drafts, \Trash, \Junk),
// as paths of the account ("Sent" -> "INBOX/Sent Items"), learnt by its sessions with the server's
// folder layout and again from every complete folder listing. Process-wide, keyed by the account
// URL, not stored; any thread.
#include <QHash>
#include <QString>

namespace tbv::sessions {

QHash<QString, QString> specialUseFolders(const QString &accountURL);
void rememberSpecialUseFolders(const QString &accountURL, const QHash<QString, QString> &folders);

} // namespace tbv::sessions
