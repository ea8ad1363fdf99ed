#pragma once
// The desktop's handler of mailto: links, read and set with xdg-mime (run with argument lists, never
// through a shell, each run bounded in time) over desktop entries in the XDG data folders. Our own
// entry, written when the user makes us the handler, carries the running version in
// "X-Tamblevor-Version" so that another installed version can be told apart. Main thread.
#include <QString>

namespace tbv::views {

class MailtoHandler {
public:
    struct Handler {
        QString desktopID;   // "name.desktop"
        QString name;        // the entry's Name, else its program's file name
        QString executable;  // the program's file name
        QString version;     // "X-Tamblevor-Version", empty for other programs
        QString iconName;
    };

    virtual ~MailtoHandler() = default;

    // The current handler; an empty desktop ID when there is none or its entry cannot be found.
    virtual Handler current();
    // Writes our entry (when missing or of another version) and makes it the handler; false when
    // the desktop refused, or when the entry could not be written (error then says why, and an
    // older entry is kept as it was).
    virtual bool makeDefault(QString *error = nullptr);

    static QString ownDesktopID() { return QStringLiteral("tamblevor-mail.desktop"); }
    static QString ownExecutable();
    static QString ownVersion();
    // The entry's keys of its [Desktop Entry] group.
    static Handler readEntry(const QString &path, const QString &desktopID);
    static QString entryText(const QString &exec, const QString &version);
};

} // namespace tbv::views
