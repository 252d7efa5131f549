// The tracking library through dlopen and dlsym.
#include "Platform/System/TrackingLibrary.h"

#include <dlfcn.h>

namespace PlatformTracking {

namespace {

constexpr const char *kTrackingDefaultLibrary = "libum.so";

// A null mpHandle means that no library is loaded; otherwise the handle is owned here and closed
// by SetLibraryName or a releasing Send.
struct TrackingState {
    std::string mName = kTrackingDefaultLibrary;
    void *mpHandle = nullptr;
};

TrackingState &TrackingData() {
    // Built on first use, so calls made during the start-up of other static objects still find the
    // default name.
    static TrackingState sState;
    return sState;
}

using TrackingCountFunction = bool (*)(const char *, const char *, const char *, const char *);

} // namespace

void SetLibraryName(const std::string &name) {
    TrackingState &state = TrackingData();
    // Send loads only when the handle is null, so the old library must be closed here for the new
    // name to take effect.
    if (state.mpHandle != nullptr) {
        dlclose(state.mpHandle);
        state.mpHandle = nullptr;
    }
    state.mName = name.empty() ? std::string(kTrackingDefaultLibrary) : name;
}

std::string GetLibraryName() { return TrackingData().mName; }

Result Send(const std::string &event, const std::string &version, const std::string &flag,
            const std::string &defaultVersion, bool release) {
    TrackingState &state = TrackingData();
    // A failed load leaves the handle null, so the next event tries again.
    if (state.mpHandle == nullptr)
        state.mpHandle = dlopen(state.mName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (state.mpHandle == nullptr)
        return Result::eNoLibrary;
    Result result = Result::eNoFunction;
    if (void *symbol = dlsym(state.mpHandle, "TrackingCount")) {
        auto function = reinterpret_cast<TrackingCountFunction>(symbol);
        result = function(event.c_str(), version.c_str(), flag.c_str(), defaultVersion.c_str()) ? Result::eSent
                                                                                                 : Result::eFailed;
    }
    // Runs whether or not the export was found, so a library without it is unloaded too.
    if (release) {
        dlclose(state.mpHandle);
        state.mpHandle = nullptr;
    }
    return result;
}

} // namespace PlatformTracking
