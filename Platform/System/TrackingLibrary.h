// The optional usage-tracking library: a shared library that a distribution may put beside the
// game, loaded by name when an event is sent, with one export "TrackingCount" taking four texts
// (event, version, "true", default version) and answering whether it counted the event.
// Invariant: a missing library is never an error; the library stays loaded between events
// unless the sender asks for it to be released.
#pragma once

#include <string>

namespace PlatformTracking {

enum class Result {
    eNoLibrary,  // the library could not be loaded
    eNoFunction, // it has no "TrackingCount"
    eFailed,     // the export answered false
    eSent,
};

// The library's file name as dlopen takes it; "libum.so" until set (empty restores it).
void SetLibraryName(const std::string &name);
std::string GetLibraryName();

// Loads the library when needed and calls its export; unloads it afterwards when `release`.
Result Send(const std::string &event, const std::string &version, const std::string &flag,
            const std::string &defaultVersion, bool release);

} // namespace PlatformTracking
