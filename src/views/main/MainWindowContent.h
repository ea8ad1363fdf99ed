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

// Registers the viewer window's content factory; call once before the first window opens.
void installMainWindowContent();

// Before the delegate restores the windows: message viewers restored from and saved with the open
// windows (their last state too), and the menus' selection from the front viewer window's list.
void wireShellDelegate(shell::AppDelegate &delegate, UserDefaults &defaults);
// The selection of the active tab's message list in the delegate's front viewer window (a message
// viewer in front: its message).
shell::Selection activeListSelection(const shell::AppDelegate &delegate);
// Its counts only, for validating menu items: no message is read.
shell::SelectionSummary activeListSelectionSummary(const shell::AppDelegate &delegate);

} // namespace tbv::views
