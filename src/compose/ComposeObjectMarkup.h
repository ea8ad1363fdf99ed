#pragma once
// The OBJECT markup of files placed in a message being written (the contract with the attachment
// and picture plug-ins and with the outgoing MIME builder), the files of pasted pictures, the size
// of a folder, and the estimate of the encoded message size.
//
// Attachment object (one line):
//   <OBJECT height="48" width="180" src="PATH" type="application/x-tbv-msg-attachment"
//           mode="compose" size="BYTES" name="NAME"></OBJECT>
// Picture object (attributes in this order):
//   <OBJECT height="H" width="W" tbvPreferredSize="CLASS" src="PATH" tbvOriginalPath="PATH"
//           type="application/x-tbv-msg-image" mode="compose" tbvOversizedImage="true|false"
//           size="BYTES" name="NAME"></OBJECT>
// Message forwarded whole (sent as a message/rfc822 part):
//   <OBJECT height="48" width="180" src="MESSAGE-URL" type="application/x-tbv-fwd-as-attachment"
//           mode="compose" size="BYTES" name="NAME"></OBJECT>
// PATH and NAME are percent-escaped UTF-8; NAME is the file's base name made safe (no "/", "\",
// NUL, control characters or leading dots; "attachment" when nothing is left).
//
// Threads: any, except where said. Errors: as each function says; nothing throws.
#include <QImage>
#include <QString>

#include <optional>

namespace tbv::compose {

// A file's base name as attachments carry it: no "/", "\", NUL, control characters or leading
// dots; "attachment" when nothing is left.
QString safeAttachmentName(const QString &name);
// "gif", "jif", "jiff", "jpe", "jpeg", "jpg", "png", "tiff", any case.
bool isPictureExtension(const QString &extension);
// The picture's pixel size, as the file holds it (invalid when unreadable).
QSize realImageSize(const QString &path);

// The markup for a file (the link followed), or nothing when it does not exist or is neither a
// regular file nor a folder. Dragged files with a picture extension give a picture object with
// preferredSize; anything else an attachment object. A folder's size is its disk use
// (computeFolderSize).
std::optional<QString> objectMarkupForFile(const QString &path, bool wasDragged, int preferredSize);

// The markup of a message forwarded whole: its message URL, named after its subject (".eml").
QString forwardedMessageMarkup(const QString &messageURL, const QString &subject, qint64 size);

// The disk use of the tree at path, links not followed, in bytes rounded up to whole kilobytes
// (each entry's 512-byte blocks, a file with several names once); 0 when the walk fails.
quint64 computeFolderSize(const QString &path);

// Where pasted pictures go: "TBV Pasted Images" in the temporary folder, made 0700 and owned by
// us (when that name is taken by anything else, a new private folder beside it); empty on failure.
QString pastedPicturesFolder();
// Writes the picture as JPEG (quality 75) under "NAME-SECONDS.jpg" (seconds since 2001-01-01,
// name "pasted-image" when empty): a new file, 0600, never through a symbolic link and never over
// an existing file. The path, or empty on failure.
QString writePastedPicture(const QImage &image, const QString &name = QString());

// Encoded size of attachments of `bytes`: base64 (8/6) plus two bytes per 80 encoded characters.
qint64 estimatedEncodedSize(qint64 bytes);
// "%1.1f MB" from 1048576 encoded bytes, else "%1.0f KB".
QString messageSizeText(qint64 objectBytes);

} // namespace tbv::compose
