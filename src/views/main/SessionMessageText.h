#pragma once
// The text of a stored message for the message pane: emitted from its cache when the whole message
// is there, else fetched through the account's session ahead of waiting work and emitted then.
// Runs on a worker thread (its own database connection); cancelled() ends the wait.
#include <QString>

#include <functional>
#include <optional>

namespace tbv::views {

std::optional<QString> sessionMessageText(qint64 uid, const std::function<bool()> &cancelled);

} // namespace tbv::views
