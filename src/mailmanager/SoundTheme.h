#pragma once
// Sounds of the desktop's sound theme, by name. A rule names a sound; only a plain name that the
// theme holds is played, through the desktop's event-sound player run with an argument list.
#include <QString>
#include <QStringList>

#include <functional>

namespace tbv {

class SoundTheme {
public:
    // One plain component of the theme's file names ("message-new-instant"), nothing else.
    static bool isPlainName(const QString &name);
    // The file of a sound in the freedesktop theme (stereo, .oga, .ogg or .wav) under the data
    // folders (default: the desktop's, user's first); empty when the name is not plain or no
    // theme holds it.
    static QString fileForSound(const QString &name, const QStringList &dataDirs = {});
    // The player of event sounds by theme name (canberra-gtk-play); empty when none is installed.
    static QString player();
    // The player's arguments for a sound.
    static QStringList playerArguments(const QString &name);
    // The names of the theme's sounds (plain names, sorted, each once).
    static QStringList soundNames(const QStringList &dataDirs = {});
    // Starts the sound by the player on a thread of its own; false when the theme lacks it or there
    // is no player. `finished` runs (on that thread) when it has ended; the player is stopped at
    // shutdown and after 30 s.
    static bool play(const QString &name, std::function<void()> finished = {});
};

} // namespace tbv
