// The subsystem table and the step trace of start-up, the frame and shutdown.
#include "GameApp/EngineSubsystems.h"

#include "Platform/Debug/DebugOutput.h"

namespace {

EngineSubsystemHooks gHooks;
bool gRecording = false;
bool gPrinting = false;
bool gQuietFrame = false;
int gFrameCount = 0;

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

void SetPrinting(bool on) { gPrinting = on; }
bool IsPrinting() { return gPrinting; }

void SetFrameSteps(int frameNumber) {
    if (frameNumber == 0) {
        // The frame ended: steps of the shutdown or a start that follows print again.
        gQuietFrame = false;
        return;
    }
    ++gFrameCount;
    gQuietFrame = frameNumber > 2;
    // Milestones for runs watched from outside (memory and time per frame).
    if (gPrinting && (gFrameCount == 100 || gFrameCount == 1000 || gFrameCount == 10000 || gFrameCount == 100000))
        PlatformDebugOutput::Printf("frames: %d\n", gFrameCount);
}

int GetFrameCount() { return gFrameCount; }

void Step(const char *name) {
    if (gRecording)
        Steps().emplace_back(name);
    if (gPrinting && !gQuietFrame)
        PlatformDebugOutput::Printf("step: %s\n", name);
}

void Moment(const char *name) {
    if (gPrinting)
        PlatformDebugOutput::Printf("moment: %s (frame %d)\n", name, gFrameCount);
}

const std::vector<std::string> &GetSteps() { return Steps(); }

void Clear() { Steps().clear(); }

} // namespace EngineTrace
