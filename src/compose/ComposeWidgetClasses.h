#pragma once
// The compose widgets that window layouts name by class: "TBVVerticallyExpandingTokenField",
// "AutoCompletionView" and "AutoCompletionControlView" (the popups with an empty frame; a layout
// gives them their geometry).
//
// Threads: main thread, once at start-up, before any layout naming them is loaded.
namespace tbv::compose {

void registerComposeWidgetClasses();

} // namespace tbv::compose
