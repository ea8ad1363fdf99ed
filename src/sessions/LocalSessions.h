#pragma once
// Sessions of the local-folders (103) and POP (102) accounts for the account records and the
// session map.
#include "sessions/AccountSession.h"

#include <memory>

namespace tbv {
class AccountSessionLink;
class MailAccount;
} // namespace tbv

namespace tbv::sessions {

// The session of a local-folders or POP account, or null for any other kind.
AccountSession::Ptr makeLocalOrPopSession(const std::shared_ptr<MailAccount> &account);
// The same, filed in the session map under the account URL, with the link the record keeps.
std::shared_ptr<AccountSessionLink> addLocalOrPopSession(MailAccount &account);

} // namespace tbv::sessions
