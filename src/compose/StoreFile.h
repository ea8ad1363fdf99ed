#pragma once
// The file under a store of the user's own writing (templates.plist): read only when it is a
// plain file, written by temporary file and rename, never through a link. A file whose bytes are
// no property list array is set aside under a new name (by a store that will write, never by one
// that only lists), so that the next save never overwrites what the user may still want back; a
// file that cannot be opened (no permission) is kept as it is and not written over.
//
// Threads: any (no state). Errors: returned as text, and logged by the callers.
#include <QString>
#include <QVariantList>

#include <optional>

namespace tbv::compose {

struct StoreFileRead {
    QVariantList list;   // the records (empty for a missing or set-aside file)
    bool writable = true; // false: the path is a link or could not be set aside; saves are refused
    QString error;        // why the list is empty (empty for a missing file)
    QString setAsidePath; // where an unreadable file went
};

enum class DamagedStoreFile { SetAside, Keep };
StoreFileRead readStoreFile(const QString &path, DamagedStoreFile damaged = DamagedStoreFile::SetAside);
// Writes the list as an XML property list; false with the reason.
[[nodiscard]] bool writeStoreFile(const QString &path, const QVariantList &list, QString *error);

} // namespace tbv::compose
