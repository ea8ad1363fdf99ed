#pragma once
// The production directories over messages.db (the calling thread's connection), and the account
// list as the database layer asks for it. The composition root registers them at start-up.
#include <memory>

namespace tbv {

class AccountDirectory;
class MailboxDirectory;
class MessageDirectory;

std::shared_ptr<MailboxDirectory> makeSQLMailboxDirectory();
std::shared_ptr<MessageDirectory> makeSQLMessageDirectory();
std::shared_ptr<AccountDirectory> makeModelAccountDirectory();

} // namespace tbv
