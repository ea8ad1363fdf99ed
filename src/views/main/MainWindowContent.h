#pragma once
// Puts the main window together: the viewer window's tabs of three-pane views over the model, the
// folder resolver and the message actions through the model manager; and the shell's delegate: the
// message viewer windows it restores and saves, and the active message list's selection for its menus.
#include "models/TBVMessage.h"
#include "shell/DeleteRequests.h"

#include <functional>

class QWidget;

namespace tbv {
class UserDefaults;
}
namespace tbv::shell {
class AppDelegate;
class ViewerContent;
class ViewerWindowManager;
struct Selection;
struct SelectionSummary;
struct MessagePaneAccess;
class WindowController;
}

namespace tbv::views {

class ThreePaneManager;

// Where a message viewer opened from a list goes: the defaults it reads and writes (null: the
// standard ones), the open windows that save and restore it (the application's delegate; none: a
// window of its own), and what opens one (the message views'; none: nothing opens). Main thread only.
struct MessageViewerHooks {
    UserDefaults *defaults = nullptr;
    std::function<void(shell::WindowController *)> keep;
    std::function<shell::WindowController *(const TBVMessagePtr &message, UserDefaults *defaults)> open;
};
void setMessageViewerHooks(MessageViewerHooks hooks);

// Opens the message in a viewer window of its own, kept as the hooks say.
shell::WindowController *openMessageViewer(const TBVMessagePtr &message);

// The message actions, summaries, delete confirmation and double click of one three-pane view, through
// the model.
void wireThreePaneToModel(ThreePaneManager *manager);

// The viewer window's content: tabs of three-pane views wired to the model.
shell::ViewerContent *makeViewerWindowContent(shell::ViewerWindowManager *window);
// Whether the model lists any account (none made yet: assumed so).
bool modelHasAccounts();

// What the delegate's menus act on and what its autosave writes besides the open windows: the front
// viewer window's list (or message viewer), and the last message viewer's state (the message views
// save it). Restoring message viewers needs their class registered.
// The selection of the active tab's message list in the delegate's front viewer window (a message
// viewer in front: its message).
shell::Selection activeListSelection(const shell::AppDelegate &delegate);
// Its counts only, for validating menu items: no message is read.
shell::SelectionSummary activeListSelectionSummary(const shell::AppDelegate &delegate);
// The active tab's message pane of the delegate's front viewer window: its selection to quote and
// the source it shows.
shell::MessagePaneAccess activeMessagePaneAccess(const shell::AppDelegate &delegate);
// The message view of the front window's message pane (the active tab's, or a message viewer's),
// the view that quick reply and redirect open over; with `showing`, only while it shows that
// message. Null when there is none.
QWidget *frontMessageView(const shell::AppDelegate &delegate, const TBVMessagePtr &showing = nullptr);
// What the address collector gathers from: the front list's selected messages, else every message it
// lists; the name its file is proposed under (the one message's subject, else the folder's name);
// and the window it opens over.
struct CollectionSource {
    QList<TBVMessagePtr> messages;
    QString saveName;
    QWidget *window = nullptr;
};
// Handed to done while context lives: at once when the rows are held, else once they are read off
// the window's thread.
void withActiveListCollectionSource(const shell::AppDelegate &delegate, QObject *context,
                                    std::function<void(const CollectionSource &)> done);
// A message as the delegate's commands take it (its mailbox, account and Trash).
shell::SelectedMessage selectedMessageOf(const TBVMessagePtr &message);

} // namespace tbv::views
