#pragma once
// The one owner of the process-wide objects that are made on first use (the account lists, the
// folder tree, the pipeline, the shared session, the services the composition root fills): each
// holder hands its object's release here when it makes it, and the objects are released in one
// order, newest first, each once. The composition root releases them in its own order when it stops
// and then releases what is left; a process that never stops a root (a test of one layer, an early
// exit) has them released when its application object goes, else at the end of the process. The
// notification center and queue they use on their way out are never destroyed. Thread-safe; a
// release runs without the lock, so it may hand over (or release) other objects itself.
#include <functional>

namespace tbv::ProcessObjects {

// Owns the object kept under key (the holder's address): its release runs at releaseAll(). Handing
// the same key again (the object was made anew) moves it to the newest place.
void own(const void *key, std::function<void()> release);
// The holder released its object itself, or goes itself (an object's own slot): nothing to
// release for it at the end.
void disown(const void *key);
// Releases every owned object now, newest first.
void releaseAll();

} // namespace tbv::ProcessObjects
