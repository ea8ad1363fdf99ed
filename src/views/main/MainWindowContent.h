#pragma once
// Puts the main window together: the viewer window's tabs of three-pane views over the model, the
// folder resolver and the message actions through the model manager; and the shell's delegate: the
// message viewer windows it restores and saves, and the active message list's selection for its menus.
#include "models/TBVMessage.h"

namespace tbv {
class UserDefaults;
}
namespace tbv::shell {
class AppDelegate;
class ViewerContent;
class ViewerWindowManager;
struct Selection;
struct SelectionSummary;
}

namespace tbv::views {

class MessageViewerManager;
class ThreePaneManager;

// Opens the message in a viewer window of its own; with a wired delegate, the viewer joins the open
// windows it saves and restores.
MessageViewerManager *openMessageViewer(const TBVMessagePtr &message);

// The message actions, summaries, delete confirmation and double click of one three-pane view, through
// the model.
void wireThreePaneToModel(ThreePaneManager *manager);

// The viewer window's content: tabs of three-pane views wired to the model.
shell::ViewerContent *makeViewerWindowContent(shell::ViewerWindowManager *window);
// Whether the model lists any account (none made yet: assumed so).
bool modelHasAccounts();

// Before the delegate restores the windows: message viewers opened from the lists join its windows
// (saved with them, their last state too), and the menus' selection comes from the front viewer
// window's list. Restoring message viewers needs their class registered
// (MessageViewerManager::registerWindowClass).
void wireShellDelegate(shell::AppDelegate &delegate, UserDefaults &defaults);
// The selection of the active tab's message list in the delegate's front viewer window (a message
// viewer in front: its message).
shell::Selection activeListSelection(const shell::AppDelegate &delegate);
// Its counts only, for validating menu items: no message is read.
shell::SelectionSummary activeListSelectionSummary(const shell::AppDelegate &delegate);

} // namespace tbv::views
