#pragma once
// File names for saved and printed messages, made from their subjects: ":" becomes "-", then "/"
// becomes ":", control characters go, an empty name is "?", and the whole name (with its extension)
// keeps to 255 bytes. A name already taken in the folder gets "-1", "-2", ...
#include <QString>

namespace tbv::shell {

QString fileNameFromSubject(const QString &subject, const QString &extension);
// folder/name.ext, or the first free name-N.ext.
QString uniqueFilePath(const QString &folder, const QString &subject, const QString &extension);

} // namespace tbv::shell
