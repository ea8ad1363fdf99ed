#pragma once
// One file that goes into or comes out of a message: its path or URL, name, size, extension and
// MIME type. The MIME type comes from the desktop's MIME database (the file's content and name),
// then the bundled "MimeTypes.plist" by extension, then that table's default type.
//
// Threads: any; an instance is used by one thread at a time, the bundled tables are read once
// (thread-safe statics). Errors: a missing file gives size 0 and still gets a type from its name;
// nothing throws.
#include <QString>

namespace tbv {

class Attachment {
public:
    Attachment() = default;
    // A local file (a symbolic link is followed for the size).
    static Attachment withFullFilePath(const QString &path);
    // A message-part URL (or a file: URL): the name is the "name" query value (a file URL's last
    // path component), the type the "type" value unless it is missing or application/octet-stream.
    // size is what the caller knows of the part's bytes (the URL is not loaded here).
    static Attachment withURL(const QString &url, quint32 size = 0);

    QString fileName() const { return m_fileName; }
    QString filePath() const { return m_fullFilePath; }
    quint32 fileSize() const { return m_fileSize; }
    QString extension() const { return m_extension; }
    QString mimeType();

    // The last piece of the name after a "." (the whole name when it has none), lower-cased.
    static QString extractBasicExtension(const QString &name);
    // The value of the query item whose key is exactly label (any case), percent-decoded as UTF-8;
    // null when the URL has no such item. "name" never matches inside "filename".
    static QString queryValueFromURL(const QString &url, const QString &label);
    // The lookup chain for a name (and the file at path when it exists).
    static QString findMimeType(const QString &path, const QString &name);
    static QString defaultMimeType();

private:
    QString m_fullFilePath;
    QString m_fileName;
    QString m_extension;
    QString m_mimeType;
    quint32 m_fileSize = 0;
};

} // namespace tbv
