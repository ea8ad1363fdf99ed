#pragma once
// The web engine learns our two URL schemes before the application object exists; their handlers
// are installed on the profile once web content runs.
namespace tbv::app {

// "x-tbv-message" and "rsrc": path syntax, local, allowed to load local content. Runs once.
void registerUrlSchemes();

} // namespace tbv::app
