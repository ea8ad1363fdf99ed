#pragma once
// Files that rule actions save from message data (a raw message, attachments). Their names come from
// the message, so they are made harmless first, and each file is created new inside the chosen
// folder: never over an existing file, never through a symbolic link, never outside the folder.
#include <QByteArray>
#include <QString>

namespace tbv {

class SavedFile {
public:
    // One file-name component from message text: "/" becomes "\", ":" becomes "-", NUL characters
    // go, as do leading "." and "-"; `fallback` when nothing is left.
    static QString safeName(const QString &text, const QString &fallback);
    // Splits a name into base and extension (".eml"); a leading dot never starts an extension.
    static void splitExtension(const QString &name, QString *base, QString *extension);
    // The UTF-8 name "base[-n]extension" cut (at a character boundary) to at most 255 bytes.
    static QByteArray fileName(const QString &base, const QString &extension, int number);

    // Writes `data` to a new file "base.ext", or "base-1.ext", "base-2.ext" ... when taken, inside
    // `folder`. The written path, or empty when nothing could be written (nothing is left behind).
    static QString writeNew(const QString &folder, const QString &base, const QString &extension,
                            const QByteArray &data);
};

} // namespace tbv
