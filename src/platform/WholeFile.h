#pragma once
// Replacing a file with new contents so that a failed write (a full disk) leaves the old file as it
// was: the bytes go to a file beside it, are flushed and synced, and only then take its place.
#include <QByteArray>
#include <QString>

namespace tbv {

// Writes bytes in place of the file at path; an empty answer when every byte reached the disk, else
// why not (the system's reason, "No space left on device"). Any thread.
QString replaceFileContents(const QString &path, const QByteArray &bytes);

} // namespace tbv
