#pragma once
// Helpers on the file system.
#include <QFileDevice>
#include <QString>
#include <optional>

namespace tbv {

// Creates the folder; with recursively, every missing level of the absolute path (each with the
// permissions, when given). False when a level exists but is not a folder, or cannot be created.
bool createDirectoryAtPath(const QString &path, std::optional<QFileDevice::Permissions> permissions,
                           bool recursively);
// The target of a symbolic link (chains followed); otherwise the path itself. Links that loop or
// dangle resolve to the path as given.
QString resolvePath(const QString &path);

} // namespace tbv
