// The golden orders of the engine's life, as the step trace names the steps: the run cycle's
// steps around a game run, start-up and shutdown with no subsystem above the application
// installed (each step's name once it runs; entries that are missing do nothing). The tests in
// the test process and the ones that watch the engine executable from outside compare with the
// same lists.
#pragma once

#include <string>
#include <vector>

namespace engine_golden {

using Steps = std::vector<std::string>;

// A turn of the run cycle: the Qt application object, then start-up (below); after a start that
// succeeded the boot script is chosen and the game run begins: the application layer, the game
// window shown; then the frames, and at the run's end the scenes closed and the window
// destroyed, before shutdown (below).
inline const Steps kBeforeStartGolden = {"QApplication"};
inline const Steps kGameRunStartGolden = {"ScriptManager::SetStartScript", "Application::Init", "GameWindow::Show"};
inline const Steps kGameRunEndGolden = {"Scene::ShutdownAll", "GameWindow::Destroy"};

// GameEngine::Initialize, in order.
inline const Steps kInitializeGolden = {
    "Thread::InitMainThread",
    "FrameTimer::Start",
    "GetKeyState(VK_SPACE)",
    "GameEngine::SetGameName",
    "GameEngine::ScratchLock",
    "GameEngineState",
    "FileSysBase",
    "ResetDialogSystemVersion",
    "SetGlobalConsole",
    "ObjCacheMgr::AddCachedObject(prefs.prop)",
    "InitializeAllMetaClassDescriptions",
    "CreatePlatform",
    "RenderStateKey::InitFieldTable",
    "RenderStateKey::InitShortKeyTable",
    "Platform::GetRegistryString(initializationInProgress)",
    "Platform::SetRegistryString(initializationInProgress, true)",
    "StartFolder",
    "GameEngine::MountStartDirectory",
    "InitGameControllers",
    "RegisterRawInputDevices",
    "PlatformInputMapper::Init",
    "GameEngine::MountLocalizedFolders",
    "GameEngine::MountUserDirectory",
    "GameEngine::SetBusy",
    "GameEngine::LoadPreferences",
    "Launcher::Go(2)",
    "GameEngine::MountWorkingDirectory",
    "Usage Launch Count",
    "GameEngine::ConfigurePreferences",
    "LoadAgentModuleProperties",
    "Cursor::EnsureDefault",
    "FrameTimer::UseMultimediaTimer",
    "GameEngine::RegisterCommandBuilders",
    "RuntimeGameLogic::Initialize",
    "GameEngine::CreateGameWindow",
    "GameWindow_SDL",
    "RenderDevice::Create",
    "SoundSystem::Initialize",
    "ScriptManager::LoadProjectScript",
    "DialogManager::Initialize",
    "DialogResource::InitializeAll",
    "LanguageDatabase::GetCurrentHandle",
    "GameEngine::ClearResetKind",
    "HandleBase::QuickSave(prefs.prop)",
    "Platform::SetRegistryString(initializationInProgress, false)",
};

// GameEngine::Shutdown after a game run (no restart), in order.
inline const Steps kShutdownGolden = {
    "Usage Shutdown Count",
    "ShutdownCallback",
    "LUAFunction::InvalidateAll",
    "Scene::ShutdownAll",
    "LanguageDatabase::SetNonPurgeable(false)",
    "InputMapper::ReleaseAll",
    "PlaybackController::KillAll",
    "Cursor::ReloadAll",
    "GameEngine::DeleteCommandBuilders",
    "PropertySet::ProcessModifiedSets",
    "DialogManager::StopAllDialogs",
    "PropertySet::ProcessModifiedSets",
    "ScriptManager::Shutdown",
    "ActingPaletteClass::DeleteAllStatuses",
    "DialogUI::Clear",
    "DialogManager::Reset",
    "DlgExecutor::DeleteInstance",
    "DlgManager::Shutdown",
    "RuntimeGameLogic::Shutdown",
    "PlaybackController::UpdateAllNoTime",
    "LanguageDatabase::Shutdown",
    "CameraDefaults::Release",
    "ReleaseAgentModuleProperties",
    "SaveGame::Shutdown",
    "Cursor::DeleteAll",
    "PlaybackController::UpdateAllNoTime",
    "K7EffectSkinningInterface::ClearCache",
    "ObjCacheMgr::FlushAll",
    "RenderDevice::Release",
    "Launcher::Go(4)",
    "InputMapperDeactivateAll",
    "GameEngine::SavePreferences",
    "SoundSystem::Shutdown",
    "NoteCategory::ClearAll",
    "KRVMail::Shutdown",
    "Application::Exit",
    "QVArchive::ShutdownAll",
    "GameWindow::Destroy",
    "FileSysBase::ResetCurrentDirectories",
    "GameEngineState::~GameEngineState",
    "DeletePlatform",
    "MetaClassDescription::ShutdownAll",
};

} // namespace engine_golden
