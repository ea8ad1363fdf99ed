/*
 * Looks up desktop sounds by name and plays them through an external program. play first requires
 * that fileForSound finds the name and that a player is installed, then hands the work to a
 * detached thread that runs and supervises the process. The file found only proves that the sound
 * exists: the player receives the name, not the path. Nothing is shared between calls, so several
 * sounds may play at once.
 */
#include "mailmanager/SoundTheme.h"

#include "core/Log.h"
#include "platform/MainThread.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <thread>

namespace tbv {

bool SoundTheme::isPlainName(const QString &name)
{
    // The first character must be a letter or digit, so a name cannot pass for an option or a
    // hidden file, and a slash never matches. Dots are allowed inside, which is why ".." needs its
    // own test: "a..b" fits the pattern but is refused.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]{0,63}$"));
    return plain.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

// Folder order outranks the extension: a .wav in the first folder is chosen over an .oga in the
// second.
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

QStringList SoundTheme::soundNames(const QStringList &dataDirs)
{
    const QStringList folders =
        dataDirs.isEmpty() ? QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation) : dataDirs;
    // Names lose only their last suffix, so "a.b.oga" lists as "a.b". A sound present in two
    // folders or formats is collected twice and reduced to one below.
    QStringList names;
    for (const QString &folder : folders)
        for (const QFileInfo &file : QDir(QDir(folder).filePath(QStringLiteral("sounds/freedesktop/stereo")))
                                         .entryInfoList({QStringLiteral("*.oga"), QStringLiteral("*.ogg"),
                                                         QStringLiteral("*.wav")}, QDir::Files))
            if (isPlainName(file.completeBaseName()))
                names << file.completeBaseName();
    names.sort();
    names.removeDuplicates();
    return names;
}

// On false, `finished` is never called. On true it is called even if the player then fails to
// start, so a caller can rely on it for its own tidying up.
bool SoundTheme::play(const QString &name, std::function<void()> finished)
{
    if (fileForSound(name).isEmpty()) {
        TBVLog("playSound: the sound theme has no sound \"%s\"", qPrintable(name));
        return false;
    }
    const QString program = player();
    if (program.isEmpty()) {
        TBVLog("playSound: no sound player for \"%s\"", qPrintable(name));
        return false;
    }
    // Nothing of the message reaches the player but the checked name, as one argument; no shell.
    std::thread([program, name, finished] {
        // Created in the thread that uses it; the blocking waits below need no event loop there.
        QProcess process;
        process.start(program, playerArguments(name));
        if (process.waitForStarted(5000)) {
            // The limit counts from the successful start. Waiting in steps of 100 ms lets the loop
            // notice a shutdown soon, instead of after the whole 30 seconds.
            QDeadlineTimer limit(30000);
            while (!process.waitForFinished(100))
                if (isShuttingDown() || limit.hasExpired()) {
                    process.kill();
                    process.waitForFinished(1000);
                    break;
                }
            // A player killed above ends up here too, since death by a signal is not a normal
            // exit.
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
                TBVLog("playSound: the player failed on \"%s\": %s", qPrintable(name),
                       process.readAllStandardError().trimmed().constData());
        } else {
            TBVLog("playSound: %s did not start", qPrintable(program));
        }
        if (finished)
            finished();
    }).detach();
    return true;
}

} // namespace tbv
