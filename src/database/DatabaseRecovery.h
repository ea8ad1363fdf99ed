#pragma once
// What can still be read of a damaged SQLite file (cut short, or with pages that are not what their
// parents say), copied into a sound one. The file is read page by page, never through SQLite: a cut
// file loses the interior pages written last, and with them every row SQLite would reach through
// them, although the rows' own pages are intact. The rows of a table's tree are taken first; rows
// of table pages that no tree reaches (their parent is lost) go to the damaged table whose columns
// they fit, unless the file lists them as free (deleted rows must not come back). A row whose value
// is cut (an overflow page lost) is left out. Each row keeps its row id; a row id already in the new
// table keeps the row there. Plain functions on the calling thread; the file is only read.
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tbv {

class SQLDatabase;

struct RecoveryReport {
    bool schemaRead = false;        // the file's list of tables could be read
    QHash<QString, qint64> rows;    // rows copied, by table
    QVariantMap properties;         // the key/value rows of the file's "properties" table
    QString error;                  // why nothing could be copied (the new file's own failure)
};

// Copies the rows of `tables` (same names, columns matched by name) from the damaged file at
// `damagedPath` into `into`, in one transaction; the "properties" table's rows are answered, not
// copied (the new file keeps its own stamps).
RecoveryReport recoverDamagedDatabase(const QString &damagedPath, SQLDatabase *into, const QStringList &tables);

} // namespace tbv
