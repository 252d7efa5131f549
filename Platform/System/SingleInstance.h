// One running copy per executable and user: the first copy holds an exclusive lock on a lock
// file named after the executable's file name in the user's runtime folder ($XDG_RUNTIME_DIR,
// else the system's temporary folder with the user id in the name); a second copy finds it held.
// The lock belongs to the open file, so it ends with the process however the process ends: a
// lock file left by a killed copy is simply locked again.
// Invariant: at most one lock is held per process; it lasts until Release or the process ends.
#pragma once

#include <string>

namespace PlatformSingleInstance {

enum class Result { eAcquired, eAlreadyRunning, eUnavailable };

// Takes the lock for the name. eUnavailable (no lock file could be made) lets the caller run on.
Result Acquire(const std::string &name);
void Release();
// The lock file's path for a name.
std::string GetLockPath(const std::string &name);

} // namespace PlatformSingleInstance
