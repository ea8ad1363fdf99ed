#pragma once
// Sessions of the local-folders (103) and POP (102) accounts for the account records and the
// session map.
#include "sessions/AccountSession.h"
#include "sessions/IMAPSession.h"

#include <memory>

namespace tbv {
class AccountSessionLink;
class MailAccount;
} // namespace tbv

namespace tbv::sessions {

// A local-folders or POP account record as its session sees it, or null for any other kind.
std::shared_ptr<SessionAccount> localOrPopAccount(const std::shared_ptr<MailAccount> &account);
// The session of a local-folders or POP account, or null for any other kind; the pipeline and the
// message cache come from the services every session is made with.
AccountSession::Ptr makeLocalOrPopSession(const std::shared_ptr<SessionAccount> &account,
                                          const IMAPSession::Services &services);
// The same for a record, filed in the session map under the account URL, with the link it keeps.
std::shared_ptr<AccountSessionLink> addLocalOrPopSession(MailAccount &account, const IMAPSession::Services &services);

} // namespace tbv::sessions
