#pragma once
// Files that hold a message being written (autosaved compose windows, pasted pictures) are the
// user's alone: their folders are 0700 and owned by us, the files 0600 with names nobody can guess,
// and a write never follows a symbolic link or lands in a file half written.
//
// Threads: plain functions; any thread. Errors: a failure gives an empty path or false, with the
// reason in `error` when one is given; nothing throws.
#include <QByteArray>
#include <QString>

namespace tbv::compose {

// Writes all the bytes to the open file (going on after interrupted writes); false when one failed.
bool writeAll(int fd, const QByteArray &bytes);

// A real folder (not a link) owned by the effective user, made 0700 when it is not.
bool isPrivateFolder(const QString &path);
// Makes the folder (0700) when missing; true when it then is a private folder as above. A link or
// a file at that name, or a folder of another user, is left alone and gives false.
bool ensurePrivateFolder(const QString &path, QString *error = nullptr);

// A new empty file (0600, never over an existing name or link) from a name template whose run of
// six "X" before the last `suffixLength` characters becomes a unique combination. Its path, or empty.
QString createUniquePrivateFile(const QString &folder, const QString &nameTemplate, int suffixLength,
                                QString *error = nullptr);

// Replaces the file's content: the bytes go into a new 0600 file beside it, flushed to disk, which
// then takes the name. A link at the name is replaced, never written through; the old content
// stays whole until the new one is complete. False (the old file unchanged) on failure.
[[nodiscard]] bool replaceFileContents(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// The bytes of a regular file (a link, folder or device gives nothing); limit: the most read.
enum class ReadStatus { Ok, Missing, NotRegular, Failed, TooLarge };
ReadStatus readRegularFile(const QString &path, QByteArray *bytes, qint64 limit, QString *error = nullptr);

// Renames the file to "NAME.suffix" (then "NAME.suffix-2", ... while such a name exists) without
// ever replacing an existing file. The new path, or empty when it could not be moved.
QString setFileAside(const QString &path, const QString &suffix, QString *error = nullptr);

} // namespace tbv::compose
