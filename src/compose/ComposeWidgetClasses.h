#pragma once
// The compose widgets that window layouts name by class: "TBVVerticallyExpandingTokenField",
// "AutoCompletionView" and "AutoCompletionControlView" (the popups with an empty frame; a layout
// gives them their geometry).
//
// Threads: main thread, once at start-up, before any layout naming them is loaded. Ownership: the
// widgets made belong to the layout's parent widgets. Errors: none (a later registration of a name
// replaces the earlier one).
namespace tbv::compose {

void registerComposeWidgetClasses();
// Takes those names back (at the end, after the windows closed).
void unregisterComposeWidgetClasses();

} // namespace tbv::compose
