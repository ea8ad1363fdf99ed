#pragma once
// Puts the main window together: the viewer window's tabs of three-pane views over the model, the
// folder resolver, the message pane's text source and the message actions through the model manager.
namespace tbv::views {

class ThreePaneManager;

// The message actions, summaries and delete confirmation of one three-pane view, through the model.
void wireThreePaneToModel(ThreePaneManager *manager);

// Registers the viewer window's content factory; call once before the first window opens.
void installMainWindowContent();

} // namespace tbv::views
