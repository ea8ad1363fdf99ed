#pragma once
// Start-up of the two main databases: registers messages.db (id 1) and tokens.db (id 2), sets aside
// files of another version or generation, creates or completes their tables, and writes their
// version and creation stamp. A damaged messages.db (cut short) is set aside too, and what can still
// be read of it is copied into the new one. Called once on the main thread before anything else
// uses them.
#include <QString>
#include <QStringList>
#include <functional>

namespace tbv {

// 0 done; 1/2 messages.db/tokens.db did not get its id; 3/4 messages.db cannot be opened (again
// after an incompatible file was set aside); 5/6 the same for tokens.db; 7 an incompatible file
// could not be set aside (nothing was changed); 8/9 the tables of messages.db/tokens.db could not be
// written (a file this call made is removed again, both when it made both).
int InitMailDBs();
// Why the last InitMailDBs failed in words (a full disk named as such); empty when it did not say.
QString lastMailDBsProblem();

// Files set aside by the last InitMailDBs (full paths of the renamed files).
QStringList lastSetAsideDatabaseFiles();

// Tells the user that a database file was set aside and a new one created. The application
// registers its alert here; without one the text goes to the debug log and standard error.
using DatabaseNoticeHandler = std::function<void(const QString &informativeText)>;
void setDatabaseNoticeHandler(DatabaseNoticeHandler handler);

} // namespace tbv
