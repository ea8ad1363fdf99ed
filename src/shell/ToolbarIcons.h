#pragma once
// Pictures of toolbar items and menu entries by freedesktop icon name. The desktop's icon theme is
// used when it has the picture; otherwise the symbolic set of the Adwaita theme (a Debian package,
// installed with the application's dependencies) is drawn in the palette's text colour, so that an
// item reads on a light or a dark toolbar alike and a machine without any theme still shows pictures.
#include <QIcon>
#include <QPalette>
#include <QString>
#include <QStringList>

namespace tbv::shell {

// The folders searched for "<name>-symbolic.svg" (the Adwaita set's category folders by default).
QStringList symbolicIconFolders();
void setSymbolicIconFoldersForTesting(const QStringList &folders);

// `name`'s picture from the theme, else its symbolic picture tinted for `palette` (normal and
// disabled); a null icon when neither exists.
QIcon toolbarIcon(const QString &name, const QPalette &palette);

} // namespace tbv::shell
