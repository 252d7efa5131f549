// The process-wide state of the application that outlives an engine restart: executable path,
// restart flag and reset code, busy count, pause switch, safe start and command text. Main
// thread only, except where noted.
#include "GameApp/GameEngine.h"

#include <atomic>

#include "GameApp/EngineInternal.h"
#include "GameApp/Platform.h"

namespace {

String &ExecutablePath() {
    static String *sPath = new String();
    return *sPath;
}

String &CommandText() {
    static String *sText = new String();
    return *sText;
}

std::atomic<bool> gRestartRequested{false};
uint32_t gResetCode = 0;
int gBusyCount = 0;
bool gPaused = false;
GameEngine::PauseHandler gPauseHandler = nullptr;
bool gSafeStart = false;

} // namespace

void GameEngine::SetExecutablePath(const char *path) { ExecutablePath() = path != nullptr ? String(path) : String(); }

const char *GameEngine::GetExecutablePath() { return ExecutablePath().c_str(); }

const char *GameEngine::GetGameModulePath() {
    // The game code is linked into the executable; there is no separate module to name.
    return GetExecutablePath();
}

void GameEngine::RequestRestart() { gRestartRequested = true; }
bool GameEngine::IsRestartRequested() { return gRestartRequested; }
void GameEngine::ClearRestartRequest() { gRestartRequested = false; }

void GameEngine::SetResetCode(uint32_t code, bool replaceKind) {
    if (replaceKind)
        gResetCode = (gResetCode & ~0x70u) | code;
    else
        gResetCode |= code;
}

uint32_t GameEngine::GetResetCode() { return gResetCode; }

void GameEngine::SetResetCodeWord(uint32_t word) { gResetCode = word; }

bool GameEngine::SetSubProjectIndex(int index) {
    // More than four bits would spill into the reset kind.
    if (index < 0 || index > 15)
        return false;
    gResetCode = (gResetCode & ~0xFu) | static_cast<uint32_t>(index);
    return true;
}

void GameEngine::SetBusy(bool busy) {
    Platform *platform = Platform::GetInstance();
    if (busy) {
        if (++gBusyCount <= 1 && platform != nullptr)
            platform->SetBusy(true);
    } else {
        if (--gBusyCount == 0 && platform != nullptr)
            platform->SetBusy(false);
    }
}

int GameEngine::GetBusyCount() { return gBusyCount; }

void GameEngine::SetPaused(bool paused) {
    // A repeated value changes nothing (no second pause of the sound, no render delay).
    if (paused == gPaused)
        return;
    gPaused = paused;
    EngineInternal::ApplyPause(paused);
    if (gPauseHandler != nullptr)
        gPauseHandler(paused);
}

bool GameEngine::IsPaused() { return gPaused; }
void GameEngine::SetPauseHandler(PauseHandler handler) { gPauseHandler = handler; }

void GameEngine::SetSafeStart(bool safe) { gSafeStart = safe; }
bool GameEngine::IsSafeStart() { return gSafeStart; }

void GameEngine::SetCommandText(const char *text) { CommandText() = text != nullptr ? String(text) : String(); }
const char *GameEngine::GetCommandText() { return CommandText().c_str(); }
