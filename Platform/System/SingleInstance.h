// One running copy per executable and user: the first copy holds an exclusive lock on a lock
// file named after the executable's file name ("krv.lock") in a folder that only the user may
// write: $XDG_RUNTIME_DIR when it is one (a folder, not a link, that the user owns and nobody else
// may write to), else the engine's own runtime folder (PlatformProcess::MakeOwnRuntimeFolder). A
// second copy finds the lock held. Nothing another user can make stops the engine or makes it
// write elsewhere: a link at the lock's name is not followed and a lock file the user does not
// own is not taken; the engine then runs without the lock.
// The lock is a record lock (fcntl), which belongs to the process: a process forked from the
// engine without a new program (a library's helper, such as SDL's message box on X11) does not
// hold it, even while it keeps the descriptor. It ends with the engine process however that ends:
// a lock file left by a killed copy is simply locked again. A record lock also ends when the
// process closes any descriptor of the file, so nothing else in the process opens the lock file.
// Invariant: at most one lock is held per process; it lasts until Release or the process ends.
#pragma once

#include <string>

namespace PlatformSingleInstance {

enum class Result { eAcquired, eAlreadyRunning, eUnavailable };

// Takes the lock for the name. eUnavailable (no folder of the user's alone, a lock file that is
// not the user's own file, a lock the system refuses) lets the caller run on; `problem`, when
// given, then receives why, as a sentence for the console.
Result Acquire(const std::string &name, std::string *problem = nullptr);
void Release();
// The lock file's path for a name; empty when no folder of the user's alone can be had. Makes the
// engine's own runtime folder when XDG_RUNTIME_DIR names no folder of the user's alone.
std::string GetLockPath(const std::string &name);

} // namespace PlatformSingleInstance
