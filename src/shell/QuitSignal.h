#pragma once
// Whether a quit signal (SIGTERM, SIGINT, SIGHUP) came; its quit may still wait for the event loop
// (ShellApplication::installSignalHandlers). Long work not yet begun, such as starting the web engine,
// is left undone then. Any thread.
namespace tbv::shell {
bool quitSignalled();
}
