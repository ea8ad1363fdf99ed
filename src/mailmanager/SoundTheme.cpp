#include "mailmanager/SoundTheme.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tbv {

bool SoundTheme::isPlainName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]{0,63}$"));
    return plain.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

QString SoundTheme::fileForSound(const QString &name, const QStringList &dataDirs)
{
    if (!isPlainName(name))
        return {};
    const QStringList folders =
        dataDirs.isEmpty() ? QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation) : dataDirs;
    // The freedesktop theme is every theme's last fallback, so a sound it lacks plays nowhere.
    for (const QString &folder : folders)
        for (const char *extension : {".oga", ".ogg", ".wav"}) {
            const QFileInfo file(QDir(folder).filePath(QStringLiteral("sounds/freedesktop/stereo/") + name +
                                                       QLatin1String(extension)));
            if (file.isFile())
                return file.filePath();
        }
    return {};
}

QString SoundTheme::player()
{
    return QStandardPaths::findExecutable(QStringLiteral("canberra-gtk-play"));
}

QStringList SoundTheme::playerArguments(const QString &name)
{
    // By id, so the desktop's chosen theme (which falls back to freedesktop) decides the sound.
    return {QStringLiteral("--id=") + name};
}

} // namespace tbv
