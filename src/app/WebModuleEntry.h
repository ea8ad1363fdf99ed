#pragma once
// The one symbol the web module exports: it registers the engine's URL schemes (before anything of
// the engine starts) and hands out the module's components.
namespace tbv::app {
struct WebComponents;
using WebModuleEntry = const WebComponents *(*)();
inline constexpr const char *kWebModuleEntrySymbol = "tbvWebModuleComponents";
} // namespace tbv::app
