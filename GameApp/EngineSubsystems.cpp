// The subsystem table and the step trace of start-up, the frame and shutdown.
#include "GameApp/EngineSubsystems.h"

namespace {

EngineSubsystemHooks gHooks;
bool gRecording = false;

std::vector<std::string> &Steps() {
    static std::vector<std::string> *sSteps = new std::vector<std::string>();
    return *sSteps;
}

} // namespace

namespace EngineSubsystems {

EngineSubsystemHooks &Get() { return gHooks; }

void Reset() { gHooks = EngineSubsystemHooks(); }

} // namespace EngineSubsystems

namespace EngineTrace {

void SetRecording(bool on) { gRecording = on; }
bool IsRecording() { return gRecording; }

void Step(const char *name) {
    if (gRecording)
        Steps().emplace_back(name);
}

const std::vector<std::string> &GetSteps() { return Steps(); }

void Clear() { Steps().clear(); }

} // namespace EngineTrace
