#pragma once
// Message files named on a command line: files as given, folders (such as maildirs) for their regular
// files, hidden entries skipped, in a stable order; and the check that a file can be one message.
#include <QByteArray>
#include <QStringList>

namespace tbvtool {

// With `recursive`, folders are walked through their sub-folders too; otherwise only the files they
// hold directly are taken.
QStringList messageFiles(const QStringList &paths, bool recursive);

// Why the file at `path` cannot be read as a message, or an empty string: "no such file", "not a
// regular file", "cannot read it (reason)", "empty", or "not a message (...)" for bytes that do not
// start with a header. `contents` receives the bytes when they were read.
QString messageFileProblem(const QString &path, QByteArray *contents = nullptr);

} // namespace tbvtool
