#pragma once
// The folder outline (accounts, unified, smart and local folders with unread badges) as a folder pane.
#include <QObject>

namespace tbv::views {

class FolderPane;
FolderPane *makeOutlineFolderPane(QObject *parent);

} // namespace tbv::views
