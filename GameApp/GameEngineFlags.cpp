// The engine state that the engine's parts and the scripts share: the hardware exits, the
// reset code's user bits and sub-project, the game's names, the command arguments, the frame
// number, the render delay and switches, and what pausing does.
//
// Sound behaviour where the reference copied without a bound: the name setters refuse a text
// that does not fit its buffer with its terminating zero (the old text stays and the setter
// answers false), and SetSubProject refuses an entry index above 15, which would spill into the
// reset kind's bits.
//
// Invariants: the names, the reset code, the pause and the exits are process-wide and survive
// a restart; main thread only.
#include <cstring>

#include "Core/Console.h"
#include "Core/Timer.h"
#include "GameApp/EngineInternal.h"
#include "GameApp/GameEngine.h"
#include "GameApp/GameEngineState.h"
#include "GameApp/HardwareExit.h"
#include "GameApp/Platform.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/ObjCache/ResourceHooks.h"

namespace {

// The buffers start empty except the comment, and an empty name is meaningful: the getters fall
// back to the next more general name. Each size counts the terminating zero, so the longest text
// is one character shorter than the constant.
char gGameName[GameEngine::kGameNameSize] = "";
char gFriendlyName[GameEngine::kFriendlyNameSize] = "";
char gSaveDataGameName[GameEngine::kSaveDataGameNameSize] = "";
char gSaveDataComment[GameEngine::kSaveDataCommentSize] = "by Quorvel";

// Initialize sets this one back to true whenever it makes a new engine state; it leaves the two
// render switches below as they were.
bool gChoreFilterIncludesNonSkeleton = true;
bool gRenderEnabled = true;
bool gRenderAfterEffects = true;

// The render delay the resume from a pause guarantees.
constexpr int32_t kResumeRenderDelay = 4;

// A null text counts as an empty one, so a setter given null clears its name and answers true.
bool CopyBounded(char *buffer, size_t size, const char *text) {
    if (text == nullptr)
        text = "";
    size_t length = std::strlen(text);
    // The added 1 is the terminating zero: a 16-byte buffer takes 15 characters (15 + 1 > 16 is
    // false) and refuses 16. The test comes before any write, which is what keeps the old text
    // whole on refusal.
    if (length + 1 > size) {
        ConsoleOut(0) << "The text \"" << String(text).substr(0, 40) << "...\" (" << static_cast<int>(length)
                      << " characters) is too long for a name of at most " << static_cast<int>(size - 1)
                      << " characters; the name is unchanged.\n";
        return false;
    }
    // Copies the zero along with the text. memcpy needs separate memory, so a pointer into this
    // same buffer must not be passed in as the new text.
    std::memcpy(buffer, text, length + 1);
    return true;
}

// The five exits, made on first use and kept for the process.
struct Exits {
    GameEngine::HardwareExitReset mReset;
    GameEngine::HardwareExitPower mPower;
    GameEngine::HardwareExitChannel mChannel;
    GameEngine::HardwareExitDataScreen mDataScreen;
    GameEngine::HardwareExitManual mManual;
};

Exits &AllExits() {
    // The local static makes the exits on the first call, even when another file's initializer
    // calls before gExitsMade is set. They are never deleted, so code that runs during process
    // exit can still reach them.
    static Exits *sExits = new Exits();
    return *sExits;
}

// Made at process start so that every exit exists before the entry point runs.
[[maybe_unused]] const bool gExitsMade = (AllExits(), true);

// The path with '\\' separators and no separator at its end (folder entries are listed with one).
String BackslashPath(const String &text) {
    // Brings both sides of the comparison in SetSubProject to one form: "Data/Maps/" becomes
    // "Data\Maps". The loop strips repeated separators too, and a text of nothing but separators
    // ends up empty.
    String out(text);
    out.SlashesToBackslashes();
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

} // namespace

// --- Hardware exits ---------------------------------------------------------------------------

GameEngine::HardwareExit::~HardwareExit() = default;

bool GameEngine::HardwareExit::Poll(bool force) {
    // The force argument skips only the CanTrigger test; an exit that was not requested, or is
    // already triggering, is left alone even then.
    if (mbTriggering || !IsRequested() || (!force && !CanTrigger()))
        return false;
    // Set before the acknowledgement is asked for, so a nested Poll returns at once. If the
    // acknowledgement is refused, the flag stays set and later polls answer false until something
    // else clears it.
    mbTriggering = true;
    bool acknowledged = IsAcknowledged();
    if (!acknowledged)
        acknowledged = Acknowledge();
    if (acknowledged) {
        mbTriggering = false;
        Trigger();
    }
    // True means this call took the exit up, not that it triggered: an exit still waiting for its
    // acknowledgement answers true as well.
    return true;
}

void GameEngine::HardwareExitReset::Trigger() {
    // The request is dropped before the restart is asked for; left standing, it would let the next
    // poll trigger the same reset again.
    mbRequested = false;
    if (Platform *platform = Platform::GetInstance())
        platform->RequestRestart();
    else
        GameEngine::RequestRestart();
}

bool GameEngine::HardwareExitChannel::IsPending() {
    if (HardwareExit::IsPending())
        return true;
    // Asked for what it does on the consoles; its answer does not change ours.
    (void)GetHardwareExitReset()->IsRequested();
    return false;
}

GameEngine::HardwareExitReset *GetHardwareExitReset() { return &AllExits().mReset; }
GameEngine::HardwareExitPower *GetHardwareExitPower() { return &AllExits().mPower; }
GameEngine::HardwareExitChannel *GetHardwareExitChannel() { return &AllExits().mChannel; }
GameEngine::HardwareExitDataScreen *GetHardwareExitDataScreen() { return &AllExits().mDataScreen; }
GameEngine::HardwareExitManual *GetHardwareExitManual() { return &AllExits().mManual; }

void GameEngine::PollHardwareExits(bool force) {
    // Reset goes first, and power is polled only when the reset's Poll answers false, so one call
    // takes up at most one of the two.
    if (!GetHardwareExitReset()->Poll(force))
        GetHardwareExitPower()->Poll(force);
}

void SuspendSystemExits(bool suspend) {
    GetHardwareExitReset()->Enable(!suspend);
    GetHardwareExitPower()->Enable(!suspend);
    GetHardwareExitChannel()->Enable(!suspend);
    GetHardwareExitDataScreen()->Enable(!suspend);
    GetHardwareExitManual()->Enable(!suspend);
}

void RequestHardwareReset() {
    // The reset kind is in place before the exit can be polled. Initialize reads it on the
    // restart: with 0x20 among the 0x70 bits it does not run the launcher again.
    GameEngine::SetResetCode(0x20, true);
    GetHardwareExitReset()->Request();
}

int GetResetCodeForScripts() {
    uint32_t code = GameEngine::GetResetCode();
    // 0x20 is tested first, so it wins when both bits are set; 0x340 gives 3, and a code with
    // neither bit gives 1. Initialize clears these bits only after the project script has run, so
    // that script still sees the reset kind.
    if (code & 0x20)
        return 2;
    if (code & 0x40)
        return 3;
    return 1;
}

// --- Reset code -------------------------------------------------------------------------------

void GameEngine::SetResetUserBit(int index, bool on) {
    if (index < 0 || index > 7)
        return;
    // The eight user bits sit at 8 to 15: index 3 is 0x800. The rest of the word is written back
    // unchanged, and Initialize clears only 0x70, so user bits outlast a restart.
    uint32_t bit = 1u << (8 + index);
    uint32_t code = GetResetCode();
    SetResetCodeWord(on ? (code | bit) : (code & ~bit));
}

bool GameEngine::GetResetUserBit(int index) {
    if (index < 0 || index > 7)
        return false;
    return (GetResetCode() >> (8 + index)) & 1u;
}

bool GameEngine::SetSubProject(const String &name) {
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    if (fileSystem == nullptr)
        return false;
    Ptr<FileSys_Directory> root = fileSystem->GetRootDirectory(FileStore::eRootProject);
    if (root == nullptr)
        return false;
    // Entries are compared as whole paths, hence the root's name in front. No separator is
    // inserted between the two parts.
    String wanted = BackslashPath(fileSystem->GetRootDirectoryName(FileStore::eRootProject) + name);
    int index = 0;
    int found = 0;
    for (String entry = root->FindFirstFile("*"); !entry.empty(); entry = root->FindNextFile("*")) {
        // Counts every listed entry, matching or not, from 1, which leaves 0 free to mean "not
        // found". The number depends on the listing, so a changed folder can give the same name
        // another index.
        ++index;
        if (found == 0 && BackslashPath(entry).EqualsNoCase(wanted.c_str()))
            found = index;
    }
    // Ends the search before either outcome returns.
    root->EndFind();
    if (found == 0)
        return false;
    if (!SetSubProjectIndex(found)) {
        ConsoleOut(0) << "The sub-project \"" << name << "\" is entry " << found
                      << " of the working folder; only the first 15 entries can be chosen.\n";
        return false;
    }
    return true;
}

// --- Names --------------------------------------------------------------------------------------

bool GameEngine::SetGameName(const char *text) { return CopyBounded(gGameName, sizeof gGameName, text); }
const char *GameEngine::GetGameName() { return gGameName; }
bool GameEngine::SetFriendlyName(const char *text) { return CopyBounded(gFriendlyName, sizeof gFriendlyName, text); }
// The answer points into a shared buffer, so a later successful setter changes the text a caller
// still holds.
const char *GameEngine::GetFriendlyName() { return gFriendlyName[0] != '\0' ? gFriendlyName : gGameName; }
bool GameEngine::SetSaveDataGameName(const char *text) {
    return CopyBounded(gSaveDataGameName, sizeof gSaveDataGameName, text);
}
const char *GameEngine::GetSaveDataGameName() {
    // Falls back in two stages: with only the game name set to "Demo", both this and
    // GetFriendlyName answer "Demo".
    return gSaveDataGameName[0] != '\0' ? gSaveDataGameName : GetFriendlyName();
}
bool GameEngine::SetSaveDataComment(const char *text) {
    return CopyBounded(gSaveDataComment, sizeof gSaveDataComment, text);
}
const char *GameEngine::GetSaveDataComment() { return gSaveDataComment; }

namespace {
int32_t gProjectID = 0;
} // namespace

void GameEngine::SetProjectID(int32_t id) { gProjectID = id; }
int32_t GameEngine::GetProjectID() { return gProjectID; }

// --- Engine state accessors -----------------------------------------------------------------------

bool GameEngine::HasCommandString() {
    const char *text = GetCommandText();
    return text != nullptr && text[0] != '\0';
}

int GameEngine::GetCommandArgumentCount() {
    GameEngineState *state = GameEngineState::GetInstance();
    return state != nullptr ? state->mCommandArguments.GetSize() : 0;
}

String GameEngine::GetCommandArgument(int index) {
    GameEngineState *state = GameEngineState::GetInstance();
    // The state is tested before its array is touched. An empty answer can also be a real empty
    // argument; GetCommandArgumentCount tells the two apart.
    if (state == nullptr || index < 0 || index >= state->mCommandArguments.GetSize())
        return String();
    return state->mCommandArguments[index];
}

bool GameEngine::IsChoreFilterIncludingNonSkeleton() { return gChoreFilterIncludesNonSkeleton; }
void GameEngine::SetChoreFilterIncludingNonSkeleton(bool on) { gChoreFilterIncludesNonSkeleton = on; }

int GameEngine::GetProcessorCount() {
    // The 1 stands when there is no platform to ask.
    int32_t count = 1;
    if (Platform *platform = Platform::GetInstance())
        platform->GetProcessorCount(count);
    return count;
}

int32_t GameEngine::GetFrameIndex() { return ResourceAppHooks::Get().GetFrameIndex(); }

int32_t GameEngine::GetRenderDelay() { return ResourceAppHooks::Get().GetRenderSkipCount(); }
void GameEngine::SetRenderDelay(int32_t frames) { ResourceAppHooks::Get().SetRenderSkipCount(frames); }
void GameEngine::DelayRender(int32_t frames) {
    // Only ever lengthens the delay: asking for 4 turns 2 into 4 but leaves 6 alone.
    if (GetRenderDelay() < frames)
        SetRenderDelay(frames);
}

void GameEngine::SetRenderEnabled(bool on) { gRenderEnabled = on; }
bool GameEngine::IsRenderEnabled() { return gRenderEnabled; }
void GameEngine::SetRenderAfterEffects(bool on) { gRenderAfterEffects = on; }
bool GameEngine::IsRenderAfterEffects() { return gRenderAfterEffects; }

// --- Pause ------------------------------------------------------------------------------------------

void EngineInternal::ApplyPause(bool paused) {
    // The subsystem entries are optional, so each is tested for null before its call.
    EngineSubsystemHooks &hooks = Hooks();
    if (paused) {
        if (hooks.mpMoviePlayerPauseAll != nullptr)
            hooks.mpMoviePlayerPauseAll(true);
        if (hooks.mpSoundPauseAllChannels != nullptr)
            hooks.mpSoundPauseAllChannels(true);
        if (hooks.mpSoundSystemSetMasterMute != nullptr)
            hooks.mpSoundSystemSetMasterMute(true);
        return;
    }
    // Resuming does more than undo the pause: it also marks the playback roots, recalibrates the
    // timer, tells the cache and delays rendering. The master mute is lifted only after the roots
    // are marked.
    if (hooks.mpMoviePlayerPauseAll != nullptr)
        hooks.mpMoviePlayerPauseAll(false);
    if (hooks.mpSoundPauseAllChannels != nullptr)
        hooks.mpSoundPauseAllChannels(false);
    if (hooks.mpPlaybackControllerMarkRootsResumed != nullptr)
        hooks.mpPlaybackControllerMarkRootsResumed();
    if (hooks.mpSoundSystemSetMasterMute != nullptr)
        hooks.mpSoundSystemSetMasterMute(false);
    Timer::Get().Recalibrate();
    if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
        cache->OnGameResumed();
    GameEngine::DelayRender(kResumeRenderDelay);
}
