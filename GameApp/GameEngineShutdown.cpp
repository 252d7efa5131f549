// Engine shutdown: GameEngine::Shutdown ends one engine life in a fixed order. It records the
// usage figures, runs the scripts' shutdown callback, takes the subsystems down, saves the
// preferences, releases the sound system, the application layer, the archives, the file system,
// the engine state and the platform, and frees every type description. During a restart the
// parts that belong to the process survive: the game window, the render device itself, the
// restart flag and the reset code.
//
// Where the straightforward order would lose the player's data: the scripts are stopped first
// (every thread dead, no script code run; ScriptManager::StopScripts), since the teardown ends
// chores, controllers and dialogs that threads wait on, and a thread woken there would run on
// and change what the preferences' last save keeps. The scripts' shutdown callback still runs,
// as their last call. The live preferences outlive the runtime sets' clearing (SaveGame::Shutdown;
// they are no runtime set) and the cache flush, so that the last save writes what the game and
// its shutdown callback left in them, during a restart too.
//
// Invariants: every step tolerates a missing subject (a failed start leaves any subset of the
// engine made); after Shutdown no engine state, file system, platform object, script state or
// type description exists. Main thread only.
#include "Core/Console.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Timer.h"
#include "GameApp/Application.h"
#include "GameApp/EngineInternal.h"
#include "GameApp/GameEngine.h"
#include "GameApp/GameEngineState.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Input/GameController.h"
#include "GameApp/Input/InputSystem.h"
#include "GameApp/Platform.h"
#include "GameApp/Platform/KRVMail.h"
#include "GameApp/Window/GameWindow.h"
#include "Resource/Archive/QVArchive.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Script/LUAFunction.h"
#include "Script/ScriptManager.h"

using namespace EngineInternal;

namespace {

void ProcessModifiedSetsAtShutdown() {
    EngineTrace::Step("PropertySet::ProcessModifiedSets");
    PropertySet::ProcessModifiedSets();
}

void FlushCache() {
    if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance()) {
        cache->ReleaseAllNonPurgeable();
        cache->FlushAll();
    }
}

void RecordUsage(PropertySet &prefs) {
    int32_t shutdowns = 0;
    prefs.GetKeyValue<int32_t>(Symbol("Usage Shutdown Count"), shutdowns, 1);
    prefs.SetKeyValue<int32_t>(Symbol("Usage Shutdown Count"), shutdowns + 1);
    float session = FrameTimer::Get().GetTotalTime();
    prefs.SetKeyValue<float>(Symbol("Usage Session Execution Time"), session);
    float total = 0.0f;
    prefs.GetKeyValue<float>(Symbol("Usage Total Execution Time"), total, 1);
    prefs.SetKeyValue<float>(Symbol("Usage Total Execution Time"), total + session);
}

} // namespace

LUAFunction &EngineInternal::ShutdownCallback() {
    static LUAFunction *sCallback = new LUAFunction();
    return *sCallback;
}

bool EngineInternal::HasShutdownCallback() { return ShutdownCallback().GetReference() != -1; }

void GameEngine::RegisterShutdownCallback(const String &name) { ShutdownCallback().SetFunctionName(name); }

void GameEngine::Shutdown() {
    EngineSubsystemHooks &hooks = Hooks();
    const bool restarting = IsRestartRequested();
    GameEngineState *state = GameEngineState::GetInstance();
    if (EngineTrace::IsPrinting())
        ConsoleOut(0) << "Frames run: " << EngineTrace::GetFrameCount() << "\n";
    // No script runs on from here: a thread or callback that the teardown wakes (a chore, a
    // controller or a dialog ended) could change the preferences saved below. Only the scripts'
    // shutdown callback, their last call, runs.
    ScriptManager::StopScripts();
    // Save the player's preferences unless restarting.
    if (!restarting && state != nullptr) {
        if (PropertySet *prefs = GetPrefsSet()) {
            EngineTrace::Step("Usage Shutdown Count");
            RecordUsage(*prefs);
            GetPrefs()->QuickSave();
        }
    }
    EngineTrace::Step("ShutdownCallback");
    if (HasShutdownCallback()) {
        ScriptManager::LastCallScope last;
        ShutdownCallback().Call(nullptr, nullptr);
    }
    EngineTrace::Step("LUAFunction::InvalidateAll");
    LUAFunction::InvalidateAll();
    Run("Scene::ShutdownAll", hooks.mpSceneShutdownAll);
    Run("LanguageDatabase::SetNonPurgeable(false)", hooks.mpLanguageDatabaseReleaseCurrent);
    // The input code goes with its mappers: queue, rollover, devices and installed entries.
    EngineTrace::Step("InputMapper::ReleaseAll");
    InputSystem::Shutdown();
    Run("PlaybackController::KillAll", hooks.mpPlaybackControllerKillAll);
    Run("Cursor::ReloadAll", hooks.mpCursorReloadAll);
    EngineTrace::Step("GameEngine::DeleteCommandBuilders");
    DeleteCommandBuilders();
    // Save the sets changed so far.
    ProcessModifiedSetsAtShutdown();
    // The dialog switch is asked once, here, for stopping the classic dialogs and for clearing them below.
    const bool dialog20 = Query(hooks.mpIsDialog20Enabled, false);
    if (GetPrefsSet() != nullptr && !dialog20)
        Run("DialogManager::StopAllDialogs", hooks.mpDialogManagerStopAllDialogs);
    // And those the dialog shutdown changed.
    ProcessModifiedSetsAtShutdown();
    EngineTrace::Step("ScriptManager::Shutdown");
    ScriptManager::Shutdown();
    Run("ActingPaletteClass::DeleteAllStatuses", hooks.mpActingPaletteDeleteAllStatuses);
    // The classic dialog system's state.
    if (state != nullptr && !dialog20) {
        Run("DialogUI::Clear", hooks.mpDialogUIClear);
        Run("DialogManager::Reset", hooks.mpDialogManagerReset);
    }
    Run("DlgExecutor::DeleteInstance", hooks.mpDlgExecutorDeleteInstance);
    Run("DlgManager::Shutdown", hooks.mpDlgManagerShutdown);
    Run("RuntimeGameLogic::Shutdown", &ReleaseGameLogicProperties);
    // Let the controllers settle after the dialogs went.
    Run("PlaybackController::UpdateAllNoTime", hooks.mpPlaybackControllerUpdateAllNoTime);
    Run("LanguageDatabase::Shutdown", hooks.mpLanguageDatabaseShutdown);
    Run("CameraDefaults::Release", hooks.mpCameraDefaultsRelease);
    Run("ReleaseAgentModuleProperties", &ReleaseModulePropertySets);
    Run("SaveGame::Shutdown", hooks.mpSaveGameShutdown);
    Run("Cursor::DeleteAll", hooks.mpCursorDeleteAll);
    // Again after the language and camera data went.
    Run("PlaybackController::UpdateAllNoTime", hooks.mpPlaybackControllerUpdateAllNoTime);
    Run("K7EffectSkinningInterface::ClearCache", hooks.mpEffectSkinningClearCache);
    // Both preference sets exist only in the cache and are held through the flush until the
    // last save of the preferences below: the player's set would be found flushed, and the live
    // set "prefs.prop", which shares its name with the player's file, would come back as that
    // file's older copy, losing every change since the file was last written (the shutdown
    // callback's; during a restart, which skips the first save, the whole run's).
    HandleObjectInfo *heldPrefs[] = {GetPrefs()->GetHandleObjectInfo(), GetGamePrefs()->GetHandleObjectInfo()};
    for (HandleObjectInfo *record : heldPrefs)
        if (record != nullptr)
            record->ModifyLockCount(1);
    EngineTrace::Step("ObjCacheMgr::FlushAll");
    FlushCache();
    // The render device goes unless restarting.
    if (!restarting) {
        Run("RenderDevice::Release", hooks.mpRenderDeviceRelease);
    } else {
        Run("RenderDevice::ReleaseResources", hooks.mpRenderDeviceReleaseResources);
        Run("RenderDevice::ReleaseRenderTargets", hooks.mpRenderDeviceReleaseRenderTargets);
        Run("RenderDevice::DeleteDefaultCamera", hooks.mpRenderDeviceDeleteDefaultCamera);
    }
    // The launcher's page after the game, when it ran before it and no hardware reset is under
    // way; its answer does not matter. Then every input mapping is deactivated.
    if ((GetResetCode() & 0x70) != 0x20 && HasLauncherRun()) {
        (void)Ask("Launcher::Go(4)", hooks.mpLauncherGo, true, 4);
        Run("InputMapperDeactivateAll", &InputMapper::ReleaseAll);
    }
    // Save the preferences a last time, then let them go.
    if (ObjCacheMgr::GetInstance() != nullptr) {
        if (PropertySet *prefs = GetPrefsSet()) {
            EngineTrace::Step("GameEngine::SavePreferences");
            prefs->SetKeyValue<float>(Symbol("Timed Text Seconds Per Letter"), 0.075f);
            prefs->SetKeyValue<float>(Symbol("Timed Text Min Seconds"), 1.0f);
            SavePreferences();
        }
        for (HandleObjectInfo *&record : heldPrefs) {
            if (record != nullptr)
                record->ModifyLockCount(-1);
            record = nullptr;
        }
        ReleasePreferences();
        FlushCache();
    }
    Run("SoundSystem::Shutdown", hooks.mpSoundSystemShutdown);
    Run("NoteCategory::ClearAll", hooks.mpNoteCategoryClearAll);
    EngineTrace::Step("KRVMail::Shutdown");
    KRVMail *mail = nullptr;
    KRVMailWin32::GetInstance(&mail);
    if (mail != nullptr)
        mail->Shutdown();
    EngineTrace::Step("Application::Exit");
    Application::Exit();
    EngineTrace::Step("QVArchive::ShutdownAll");
    QVArchive::ReleaseGlobalArchives();
    // The window stays for a restart.
    if (!restarting) {
        EngineTrace::Step("GameWindow::Destroy");
        DestroyGameWindow();
    }
    // The engine's state goes, with its file system.
    if (state != nullptr) {
        // No thread keeps a directory that is about to go as its current one.
        EngineTrace::Step("FileSysBase::ResetCurrentDirectories");
        if (FileSysBase *fileSystem = state->mpFileSystem)
            fileSystem->ResetCurrentDirectories();
        EngineTrace::Step("GameEngineState::~GameEngineState");
        // Both preference handles go before their cache does (a no-op when step 21 ran).
        ReleasePreferences();
        GameEngine::ReleaseOwnedRoots();
        if (FileSysBase *fileSystem = state->mpFileSystem) {
            fileSystem->ClearRoots();
            delete fileSystem;
            state->mpFileSystem = nullptr;
        }
        SetCommandText(nullptr);
        delete state;
    }
    EngineTrace::Step("DeletePlatform");
    QVArchive::SetJobManager(nullptr);
    DeletePlatform();
    Run("MetaClassDescription::ShutdownAll", &MetaClassDescription::ShutdownAll);
}
