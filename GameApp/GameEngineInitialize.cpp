// Engine start-up: GameEngine::Initialize brings every engine service up in one fixed order
// before the first frame, and again after each restart; GameEngine::CreateGameWindow makes the
// game window with its render device. The registry start marker "initializationInProgress"
// brackets the start, so that a start that dies half-way makes the next one a safe start.
//
// Every step reports its name to the step trace (EngineSubsystems.h) before it runs; steps of
// subsystems above the application run through the subsystem table.
//
// Sound behaviour where the reference went on regardless: when the render device cannot be made
// and the platform's start-up error returns, the start fails (instead of running frames without
// a device); the marker then stays "true", like every failed start.
//
// Invariants: main thread only; a failed start leaves what it made for GameEngine::Shutdown,
// which tolerates every missing part.
#include <cstdlib>

#include "Core/Console.h"
#include "Core/Thread.h"
#include "Core/Timer.h"
#include "GameApp/EngineInternal.h"
#include "GameApp/GameEngine.h"
#include "GameApp/GameEngineState.h"
#include "GameApp/GameResourceHooks.h"
#include "GameApp/Input/DeviceCursors.h"
#include "GameApp/Input/GameController.h"
#include "GameApp/Input/InputSystem.h"
#include "GameApp/Platform.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/SystemMessages.h"
#include "Platform/File/PlatformFolder.h"
#include "Platform/Window/DisplayServer.h"
#include "Resource/Archive/DirectoryZip.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Script/ScriptHooks.h"
#include "Script/ScriptManager.h"

using namespace EngineInternal;

namespace {

constexpr const char *kMarkerSection = "krv";
constexpr const char *kMarkerValue = "initializationInProgress";

GameWindow_SDL *gGameWindow = nullptr;
bool gLauncherRan = false;
uint32_t (*gFrameClock)() = nullptr;
Platform *(*gPlatformFactory)() = nullptr;

String &StartFolder() {
    static String *sFolder = new String();
    return *sFolder;
}
bool gStartFolderRead = false;

void SetMarker(const char *value) {
    if (Platform *platform = Platform::GetInstance())
        platform->SetRegistryString(kMarkerSection, kMarkerValue, value);
}

// What the script runtime asks of the engine state.
bool HasCommandStringForScripts() { return GameEngine::HasCommandString(); }

bool GetPreferenceStringForScripts(const Symbol &key, String &value) {
    PropertySet *prefs = GameEngine::GetPrefsSet();
    return prefs != nullptr && prefs->GetKeyValue<String>(key, value, 1);
}

// The application's entries of the tables the lower layers own, installed at every start: the
// tables outlive an engine, and whoever ran between two starts may have put others in or emptied
// them. Without the cache hooks the lower layers see no preferences, and the game-logic set
// would start without the set the preferences name as its parent.
void InstallApplicationHooks() {
    GameResourceHooks::InstallForApplication();
    ScriptHooks &script = GetScriptHooks();
    if (script.mpHasCommandString == nullptr)
        script.mpHasCommandString = &HasCommandStringForScripts;
    if (script.mpGetPreferenceString == nullptr)
        script.mpGetPreferenceString = &GetPreferenceStringForScripts;
}

// The four usage keys of the preferences (step 23).
void WriteUsageFigures(PropertySet &prefs, Platform *platform) {
    int32_t launches = 0;
    prefs.GetKeyValue<int32_t>(Symbol("Usage Launch Count"), launches, 1);
    prefs.SetKeyValue<int32_t>(Symbol("Usage Launch Count"), launches + 1);
    if (platform == nullptr)
        return;
    prefs.SetKeyValue<String>(Symbol("Usage OS"), platform->GetOSDescription());
    prefs.SetKeyValue<String>(Symbol("Usage CPU"), platform->GetCPUDescription());
    prefs.SetKeyValue<String>(Symbol("Usage GPU"), platform->GetVideoDescription());
}

// The steps that must succeed end the start with no message of their own.
bool Must(const char *name, bool ok) {
    if (!ok)
        ConsoleOut(0) << "Start-up failed at \"" << name << "\".\n";
    return ok;
}

} // namespace

// --- Process-wide values the engine-life files share --------------------------------------------------

void EngineInternal::SetLauncherRan(bool ran) { gLauncherRan = ran; }
bool GameEngine::HasLauncherRun() { return gLauncherRan; }

uint32_t (*EngineInternal::GetFrameClock())() { return gFrameClock; }
void GameEngine::SetFrameClock(uint32_t (*clock)()) { gFrameClock = clock; }

const char *EngineInternal::GetStartFolder() { return StartFolder().c_str(); }

void EngineInternal::ReadStartFolderOnce(bool restarting) {
    if (restarting && gStartFolderRead)
        return;
    String folder(PlatformFolder::GetCurrentDirectory().c_str());
    // The start folder text holds at most 1023 characters, like the buffer it was read into.
    if (folder.size() > 1023)
        folder.resize(1023);
    StartFolder() = folder;
    gStartFolderRead = true;
}

GameWindow_SDL *EngineInternal::GetGameWindow() { return gGameWindow; }

void EngineInternal::DestroyGameWindow() {
    delete gGameWindow;
    gGameWindow = nullptr;
}

void GameEngine::SetPlatformFactory(Platform *(*factory)()) { gPlatformFactory = factory; }

namespace {

// The platform of this start (the factory's when one is installed), with the archive layer's
// settings: it reads through the platform's job manager and pads the user archive to the
// platform's save size, and archives and zip files mount from folders.
Platform *MakePlatform() {
    if (gPlatformFactory != nullptr && Platform::GetInstance() == nullptr)
        Platform::SetInstance(gPlatformFactory());
    CreatePlatform();
    Platform *platform = Platform::GetInstance();
    QVArchive::SetJobManager(platform->GetJobManager());
    QVArchive::SetSaveGameSize(platform->GetSaveGameSize());
    QVArchive::RegisterMountFactory();
    DirectoryZip::RegisterMountFactory();
    return platform;
}

} // namespace

bool GameEngine::IsSafeStartKeyHeld() {
    // The game window's key table knows the key once the window exists (a restart); at the first
    // start no window of the engine's own exists yet, and the display server's keyboard is asked.
    if (PlatformMessages::IsKeyDown(VK_SPACE))
        return true;
    if (PlatformDisplayServer::GetKeyState(VK_SPACE) == PlatformDisplayServer::KeyState::eDown)
        return true;
    const char *variable = std::getenv("KRV_SAFE_START");
    return variable != nullptr && variable[0] == '1' && variable[1] == '\0';
}

// --- Start-up -------------------------------------------------------------------------------------

bool GameEngine::Initialize(const char *commandLine) {
    EngineSubsystemHooks &hooks = Hooks();
    const bool restarting = IsRestartRequested();
    InstallApplicationHooks();

    EngineTrace::Step("Thread::InitMainThread");
    Thread::InitMainThread();
    EngineTrace::Step("FrameTimer::Start");
    FrameTimer::Get().Start();
    EngineTrace::Step("GetKeyState(VK_SPACE)");
    SetSafeStart(IsSafeStartKeyHeld());
    EngineTrace::Step("GameEngine::SetGameName");
    SetGameName("");
    SetFriendlyName("");
    EngineTrace::Step("GameEngine::ScratchLock");
    ScratchLock();
    ScratchUnlock();
    // Already initialized.
    if (GameEngineState::GetInstance() != nullptr)
        return true;
    EngineTrace::Step("GameEngineState");
    GameEngineState *state = new GameEngineState();
    state->mbStarted = 1;
    InitSystemMessages();
    EngineTrace::Step("FileSysBase");
    state->mpFileSystem = new FileSysBase();
    SetChoreFilterIncludingNonSkeleton(true);
    SetCommandText(commandLine);
    Run("ResetDialogSystemVersion", hooks.mpResetDialogSystemVersion);
    EngineTrace::Step("SetGlobalConsole");
    state->PublishConsole();
    EngineTrace::Step("ObjCacheMgr::AddCachedObject(prefs.prop)");
    CreateLivePreferences();
    Run("InitializeAllMetaClassDescriptions", hooks.mpInitializeAllMetaClassDescriptions);
    EngineTrace::Step("CreatePlatform");
    Platform *platform = MakePlatform();
    Run("RenderStateKey::InitFieldTable", hooks.mpRenderStateKeyInitFieldTable);
    Run("RenderStateKey::InitShortKeyTable", hooks.mpRenderStateKeyInitShortKeyTable);
    // A start that did not finish last time leaves a marker behind.
    EngineTrace::Step("Platform::GetRegistryString(initializationInProgress)");
    String marker;
    if (platform->GetRegistryString(kMarkerSection, kMarkerValue, &marker) && marker == "true") {
        ConsoleOut(0) << "The last start did not finish; this is a safe start.\n";
        SetSafeStart(true);
    }
    EngineTrace::Step("Platform::SetRegistryString(initializationInProgress, true)");
    SetMarker("true");
    EngineTrace::Step("StartFolder");
    ReadStartFolderOnce(restarting);
    String dataRoot(GetStartFolder());
    if (dataRoot.empty() || (dataRoot.back() != '\\' && dataRoot.back() != '/'))
        dataRoot += '/';
    EngineTrace::Step("GameEngine::MountStartDirectory");
    MountStartDirectory();
    EngineTrace::Step("InitGameControllers");
    EngineTrace::Step("RegisterRawInputDevices");
    EngineTrace::Step("PlatformInputMapper::Init");
    InputSystem::Initialize();
    EngineTrace::Step("GameEngine::MountLocalizedFolders");
    if (!Must("GameEngine::MountLocalizedFolders", MountLocalizedFolders(dataRoot)))
        return false;
    // The platform's settings came with the game data: the user archive pads to their size.
    QVArchive::SetSaveGameSize(platform->GetSaveGameSize());
    EngineTrace::Step("GameEngine::MountUserDirectory");
    if (!Must("GameEngine::MountUserDirectory", MountUserDirectory(dataRoot)))
        return false;
    EngineTrace::Step("GameEngine::SetBusy");
    SetBusy(true);
    SetBusy(false);
    EngineTrace::Step("GameEngine::LoadPreferences");
    LoadPreferences();
    // The launcher runs once the preference files are loaded, unless a hardware reset is
    // under way (the launcher already ran in this process).
    if ((GetResetCode() & 0x70) != 0x20) {
        gLauncherRan = true;
        if (!Ask("Launcher::Go(2)", hooks.mpLauncherGo, true, 2)) {
            gLauncherRan = false;
            SetMarker("false");
            return false;
        }
    }
    EngineTrace::Step("GameEngine::MountWorkingDirectory");
    if (!Must("GameEngine::MountWorkingDirectory", MountWorkingDirectory(dataRoot)))
        return false;
    EngineTrace::Step("Usage Launch Count");
    if (PropertySet *prefs = GetPrefsSet())
        WriteUsageFigures(*prefs, platform);
    EngineTrace::Step("GameEngine::ConfigurePreferences");
    ConfigurePreferences(false);
    Run("LoadAgentModuleProperties", &InitModulePropertySets);
    Run("Cursor::EnsureDefault", hooks.mpCursorEnsureDefault);
    EngineTrace::Step("FrameTimer::UseMultimediaTimer");
    FrameTimer::Get().SetClock(gFrameClock);
    EngineTrace::Step("GameEngine::RegisterCommandBuilders");
    RegisterCommandBuilders();
    Run("RuntimeGameLogic::Initialize", &InitGameLogicProperties);
    EngineTrace::Step("GameEngine::CreateGameWindow");
    if (!CreateGameWindow())
        return false;
    // Without sound the game cannot start.
    if (!Ask("SoundSystem::Initialize", hooks.mpSoundSystemInitialize, true)) {
        platform->FatalStartupError(2);
        return false;
    }
    // A restart calls every property callback again.
    if (restarting) {
        EngineTrace::Step("PropertySet::CallAllCallbacks");
        if (PropertySet *prefs = GetPrefsSet())
            prefs->CallAllCallbacks(1);
    }
    // Which dialog system the game uses.
    const bool dialog20 = Query(hooks.mpIsDialog20Enabled, false);
    if (dialog20)
        Run("DlgManager::Initialize", hooks.mpDlgManagerInitialize);
    EngineTrace::Step("ScriptManager::LoadProjectScript");
    ScriptManager::LoadProjectScript();
    // The newer dialog system starts once the project script has run.
    if (dialog20) {
        Run("DlgManager::Initialize", hooks.mpDlgManagerInitialize);
    } else {
        Run("DialogManager::Initialize", hooks.mpDialogManagerInitialize);
        Run("DialogResource::InitializeAll", hooks.mpDialogResourceInitializeAll);
    }
    Run("LanguageDatabase::GetCurrentHandle", hooks.mpLanguageDatabaseLoadCurrent);
    EngineTrace::Step("GameEngine::ClearResetKind");
    SetResetCodeWord(GetResetCode() & ~0x70u);
    ClearRestartRequest();
    // Save the preferences as they are now.
    EngineTrace::Step("HandleBase::QuickSave(prefs.prop)");
    if (!GetPrefs()->IsNull())
        GetPrefs()->QuickSave();
    // The start is complete: the player's file is the player's own from now on.
    EngineTrace::Step("Platform::SetRegistryString(initializationInProgress, false)");
    MarkPreferencesUsed();
    SetMarker("false");
    return true;
}

bool GameEngine::CreateGameWindow() {
    EngineSubsystemHooks &hooks = Hooks();
    // A window that is replaced releases its render targets first.
    if (gGameWindow != nullptr && gGameWindow->GetHWND() != nullptr) {
        Run("RenderDevice::ReleaseRenderTargets", hooks.mpRenderDeviceReleaseRenderTargets);
        Run("RenderDevice::RecreateRenderTargets", hooks.mpRenderDeviceRecreateRenderTargets);
        Run("RenderDevice::ResetDeviceObjects", hooks.mpRenderDeviceResetDeviceObjects);
        return true;
    }
    if (gGameWindow != nullptr)
        DestroyGameWindow();
    EngineTrace::Step("GameWindow_SDL");
    gGameWindow = new GameWindow_SDL();
    // The new window's handle.
    WindowHandle handle = gGameWindow->GetHWND();
    bool created;
    if (hooks.mpRenderDeviceCreate != nullptr) {
        created = Ask("RenderDevice::Create", hooks.mpRenderDeviceCreate, false, handle);
    } else {
        // Without a render device the window itself is the least a device needs.
        EngineTrace::Step("RenderDevice::Create");
        created = handle != nullptr;
        if (created)
            GameWindow::RestorePosition();
    }
    if (!created) {
        if (Platform *platform = Platform::GetInstance())
            platform->FatalStartupError(1);
        // Where the error returns, a game without a device must not start.
        return false;
    }
    return true;
}
