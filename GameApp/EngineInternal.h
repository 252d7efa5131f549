// Shared by the application's engine-life files (run cycle, start-up, frame, shutdown, engine
// state): the step helpers that record a step's name and call a subsystem entry when one is
// installed, and the few process-wide values these files share. Not for other callers.
#pragma once

#include <cstdint>

#include "GameApp/EngineSubsystems.h"

class GameWindow_SDL;
class LUAFunction;

namespace EngineInternal {

inline EngineSubsystemHooks &Hooks() { return EngineSubsystems::Get(); }

// Records the step and calls the entry when it is installed.
inline void Run(const char *name, void (*entry)()) {
    EngineTrace::Step(name);
    if (entry != nullptr)
        entry();
}

template <class... P, class... A> inline void Run(const char *name, void (*entry)(P...), A... args) {
    EngineTrace::Step(name);
    if (entry != nullptr)
        entry(args...);
}

// Records the step and answers the entry's answer, or `absent` when none is installed.
template <class R, class... P, class... A> inline R Ask(const char *name, R (*entry)(P...), R absent, A... args) {
    EngineTrace::Step(name);
    return entry != nullptr ? entry(args...) : absent;
}

// The same without recording (questions that are not steps of their own).
template <class R, class... P, class... A> inline R Query(R (*entry)(P...), R absent, A... args) {
    return entry != nullptr ? entry(args...) : absent;
}

// What pausing and resuming do (GameEngine::SetPaused calls it when the value changes).
void ApplyPause(bool paused);

// The launcher-ran mark of start-up, read by shutdown.
void SetLauncherRan(bool ran);

// The clock start-up selects for the frame timer (null: the multimedia clock).
uint32_t (*GetFrameClock())();

// The engine's game window (null when none); destroying deletes it and forgets it.
GameWindow_SDL *GetGameWindow();
void DestroyGameWindow();

// The scripts' shutdown callback (made on first use, kept for the process).
LUAFunction &ShutdownCallback();
bool HasShutdownCallback();

// The start folder text of the first start (kept across restarts); empty before it is read.
const char *GetStartFolder();
void ReadStartFolderOnce(bool restarting);

} // namespace EngineInternal
