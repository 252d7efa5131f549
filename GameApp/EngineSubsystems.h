// What the engine's start-up, frame and shutdown call in the subsystems that sit above the
// application (render device, scene rendering, scenes, animation, movement, sound and movies,
// localisation, dialogs, acting, the launcher, the type registration) and the
// application's own save games (which install their entries). The application
// cannot include a higher layer, so each subsystem installs its entries at start-up (the
// executable's main does it before the engine runs) and the engine calls them through this
// table, each entry under the name of the subsystem's own operation.
//
// A missing entry does the least its step needs, so the engine starts, runs frames and shuts
// down with any subset installed: a release, update or clear does nothing; a question answers
// "no" (no reset pending, the graph-dialog system off, no after effects, pixel-shader level 0);
// a start that may fail succeeds (the sound system, `Launcher::Go`); the render device's
// creation succeeds when the game window has a window handle, and a scene cannot fail to begin.
//
// The step trace: every step of the run cycle, start-up, the frame and shutdown reports its name
// here in the order it runs (conditional steps only when they run), so tests compare the order with the
// engine's golden lists. Recording is off unless a test switches it on; when off a step costs
// one test of a flag. Printing writes the same names to the debug output, for runs of the
// executable that tests watch from outside.
//
// Invariant: entries are plain functions, called on the main thread only; Get() answers the
// one table, which a subsystem may change at any time outside a frame.
#pragma once

#include <string>
#include <vector>

#include "Platform/Window/WindowMessages.h"
#include "Core/Containers/Periodic.h"

struct EngineSubsystemHooks {
    // ---- Type registration (Types/) ----------------------------------------------------------
    void (*mpInitializeAllMetaClassDescriptions)() = nullptr;

    // ---- Render device (Render/Device/) ------------------------------------------------------
    void (*mpRenderStateKeyInitFieldTable)() = nullptr;
    void (*mpRenderStateKeyInitShortKeyTable)() = nullptr;
    // Creates the device for the window; false when it cannot.
    bool (*mpRenderDeviceCreate)(WindowHandle window) = nullptr;
    void (*mpRenderDeviceReleaseRenderTargets)() = nullptr;
    void (*mpRenderDeviceRecreateRenderTargets)() = nullptr;
    void (*mpRenderDeviceResetDeviceObjects)() = nullptr;
    // Whether the device waits for a reset (lost device, window-mode change).
    bool (*mpRenderDeviceIsResetPending)() = nullptr;
    void (*mpRenderDeviceClearBackBuffer)() = nullptr;
    bool (*mpRenderDeviceBeginScene)(int flags) = nullptr;
    void (*mpRenderDeviceEndScene)() = nullptr;
    // Shows the back buffer (and carries out a pending reset).
    void (*mpRenderDevicePresent)() = nullptr;
    // 1 for pixel shaders 1.4, 2 for 2.x, 3 for 3.0 and above.
    int (*mpRenderDeviceGetPixelShaderLevel)() = nullptr;
    void (*mpRenderDeviceRelease)() = nullptr;
    void (*mpRenderDeviceReleaseResources)() = nullptr;
    void (*mpRenderDeviceDeleteDefaultCamera)() = nullptr;
    // The effect system's per-frame steps.
    void (*mpEffectStatsResetFrame)() = nullptr;
    void (*mpEffectManagerBeginFrame)() = nullptr;
    void (*mpEffectManagerUpdate)() = nullptr;
    void (*mpEffectManagerEndFrame)() = nullptr;
    void (*mpEffectSkinningClearCache)() = nullptr;
    void (*mpRenderFrameHeapReset)() = nullptr;

    // ---- Scene rendering (Render/Scene/) -----------------------------------------------------
    // Shows each "krv_splash*.*" texture in turn, polling the hardware exits meanwhile.
    void (*mpShowSplashScreens)() = nullptr;
    // Whether the splash image still stands in for the first scene (it does until a frame draws
    // a scene, or draws none with none asked for).
    bool (*mpIsSplashScreenHeld)() = nullptr;
    // False when the after-effects path could not render (the plain path then runs).
    bool (*mpRenderWithAfterEffects)() = nullptr;
    void (*mpRenderScenes)(bool a, bool b) = nullptr;
    bool (*mpIsScaledFrameBufferEnabled)() = nullptr;

    // ---- Scenes, agents, cameras, cursors (Scene/) --------------------------------------------
    // Scene::PrepareRender of every scene of the list that is not hidden, each at most once.
    void (*mpPrepareScenesToRender)() = nullptr;
    // Scene::FinishRender of every scene of the list.
    void (*mpFinishScenesRender)() = nullptr;
    void (*mpSceneUpdatePendingScenes)() = nullptr;
    void (*mpAgentUpdatePendingSetups)() = nullptr;
    void (*mpSceneShutdownAll)() = nullptr;
    void (*mpNavCamUpdateAll)() = nullptr;
    void (*mpTriggerUpdateAll)() = nullptr;
    void (*mpCursorEnsureDefault)() = nullptr;
    void (*mpCursorReloadAll)() = nullptr;
    void (*mpCursorDeleteAll)() = nullptr;
    void (*mpCameraDefaultsRelease)() = nullptr;

    // ---- Chores and playback controllers (Animation/Chores/, Animation/Playback/) ---------------------------------
    void (*mpPlaybackControllerUpdateAll)(float frameTime, float measuredFrameTime) = nullptr;
    void (*mpPlaybackControllerUpdateAllNoTime)() = nullptr;
    void (*mpPlaybackControllerKillAll)() = nullptr;
    // Sets flag 0x100000 on the root controller of every controller (the game resumes).
    void (*mpPlaybackControllerMarkRootsResumed)() = nullptr;
    void (*mpChoreInstUpdateAll)() = nullptr;
    void (*mpAnimationManagerUpdateAll)(int mode) = nullptr;

    // ---- Movement (Movement/) ----------------------------------------------------------------
    void (*mpMoverUpdateAll)(float frameTime) = nullptr;
    void (*mpWalkAnimatorUpdateAll)(float frameTime) = nullptr;

    // ---- Sound and movies (Sound/) -----------------------------------------------------------
    bool (*mpSoundSystemInitialize)() = nullptr;
    void (*mpSoundSystemUpdate)() = nullptr;
    void (*mpSoundSystemShutdown)() = nullptr;
    void (*mpSoundSystemSetMasterMute)(bool mute) = nullptr;
    void (*mpSoundPauseAllChannels)(bool pause) = nullptr;
    void (*mpMoviePlayerPauseAll)(bool pause) = nullptr;
    void (*mpMoviePlayerUpdateAll)() = nullptr;

    // ---- Localisation (Language/) ------------------------------------------------------------
    // Reaches the current language database (loading it when needed).
    void (*mpLanguageDatabaseLoadCurrent)() = nullptr;
    // Makes the current language database's entry purgeable again.
    void (*mpLanguageDatabaseReleaseCurrent)() = nullptr;
    void (*mpLanguageDatabaseShutdown)() = nullptr;
    void (*mpNoteCategoryClearAll)() = nullptr;

    // ---- Dialogs (Dialog/Graph/, Dialog/GraphRuntime/, Dialog/Classic/) ----------------------
    void (*mpResetDialogSystemVersion)() = nullptr;
    bool (*mpIsDialog20Enabled)() = nullptr;
    void (*mpDlgManagerInitialize)() = nullptr;
    void (*mpDlgManagerShutdown)() = nullptr;
    void (*mpDlgManagerReset)() = nullptr;
    void (*mpDlgExecutorDeleteInstance)() = nullptr;
    void (*mpDialogManagerInitialize)() = nullptr;
    void (*mpDialogResourceInitializeAll)() = nullptr;
    void (*mpDialogManagerUpdate)() = nullptr;
    void (*mpDialogManagerStopAllDialogs)() = nullptr;
    void (*mpDialogUIClear)() = nullptr;
    void (*mpDialogManagerReset)() = nullptr;

    // ---- Acting (Acting/) --------------------------------------------------------------------
    void (*mpActingPaletteDeleteAllStatuses)() = nullptr;

    // ---- Launcher (Launcher/) ----------------------------------------------------------------
    // Runs the launcher page in a mode (2 before the game, 4 after it); false stops the start.
    bool (*mpLauncherGo)(int mode) = nullptr;

    // ---- Save games (the application's save-game code) ---------------------------------------
    // Runs a pending save-game restore.
    void (*mpSaveGameRestore)() = nullptr;
    void (*mpSaveGameShutdown)() = nullptr;

    // ---- Generic per-frame objects -----------------------------------------------------------
    // Periodic::PeriodicCall of every object of the global Periodic list, in list order. The
    // list is the shell's own (Core), so the entry is there from the start; tests may replace it.
    void (*mpUpdatePeriodicObjects)() = &Periodic::UpdateAll;
};

namespace EngineSubsystems {

// The one table (entries null until a subsystem installs them).
EngineSubsystemHooks &Get();
// Back to an empty table (tests).
void Reset();

} // namespace EngineSubsystems

namespace EngineTrace {

// Whether step names are recorded.
void SetRecording(bool on);
// Whether step names are also written to the debug output as "step: NAME" (the executable
// switches it on when KRV_TRACE is "1"). A frame's steps are written for the first two frames
// only; later frames are counted (GetFrameCount) instead.
void SetPrinting(bool on);
bool IsPrinting();
void SetFrameSteps(int frameNumber);
int GetFrameCount();
bool IsRecording();
// Records a step's name while recording.
void Step(const char *name);
// A moment a run watched from outside waits for (the first picture of a scene after the splash):
// written as "moment: NAME (frame N)" while printing, in every frame.
void Moment(const char *name);
// The names recorded since the last Clear, oldest first.
const std::vector<std::string> &GetSteps();
void Clear();

} // namespace EngineTrace
