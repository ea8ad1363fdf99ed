#pragma once
// The production directories over messages.db (the calling thread's connection), and the account
// list as the database layer asks for it. The application installs them at start-up.
namespace tbv {

void installModelDirectories();

} // namespace tbv
