// The engine executable's entry. It gives the libraries a runtime folder where XDG_RUNTIME_DIR is
// not set, admits one running copy per executable and user, makes sure a video system is there
// to render with, installs what the layers above the application give
// the engine (the type registration, the render device on the graphics layer's OpenGL backend:
// the game window itself, or an off-screen context under SDL's off-screen video driver, the
// scenes, the playback controllers, the sound system, the script function library, the launcher),
// turns SIGINT, SIGTERM and SIGHUP into the same quit as closing the game window (or the
// launcher's window while it shows), and enters the engine's run cycle.
//
// The game it runs is the one in the folder it is started from: "Pack/default/" below it holds
// the game data ("_boot.lua" and the rest, in archives or as files). Exit codes: 0 when another
// copy runs, when no video system is available or when the start failed; 1 after a game run.
#include <cstdlib>
#include <string>

#include "Acting/ActingSubsystem.h"
#include "Animation/AnimationSubsystem.h"
#include "Dialog/Graph/DialogSystemSwitch.h"
#include "Dialog/Classic/DialogManager.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "GameApp/Application.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/GameEngine.h"
#include "GameApp/SaveGame.h"
#include "Launcher/Launcher.h"
#include "Movement/MovementSubsystem.h"
#include "Platform/D3D9/D3D9.h"
#include "Platform/Debug/DebugOutput.h"
#include "Platform/System/ProcessInfo.h"
#include "Platform/System/QuitSignals.h"
#include "Platform/System/SingleInstance.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Window/PlatformWindow.h"
#include "Render/RenderEntries.h"
#include "Scene/SceneSubsystem.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"
#include "Language/LanguageSubsystem.h"
#include "Sound/SoundSubsystem.h"
#include "Types/TypeRegistration.h"

namespace {

void OnQuitSignal(int) {
    Application::RequestQuitFromSignal();
    Launcher::RequestClose();
}

// The command line as one text (the program's name excluded), arguments with blanks quoted.
std::string JoinArguments(int argc, char **argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (!text.empty())
            text += ' ';
        std::string argument = argv[i];
        if (argument.find_first_of(" \t") != std::string::npos)
            text += '"' + argument + '"';
        else
            text += argument;
    }
    return text;
}

std::string FileName(const std::string &path) {
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

int main(int argc, char **argv) {
    // Before any thread exists, so that every thread leaves the quit signals to the waiter.
    PlatformQuitSignals::Install(&OnQuitSignal);

    std::string commandLine = JoinArguments(argc, argv);
    std::string executable = PlatformProcess::GetExecutablePath();
    if (executable.empty())
        executable = argv[0] != nullptr ? argv[0] : "krv";
    // Without XDG_RUNTIME_DIR the libraries below get a runtime folder instead of each printing a
    // complaint; the lock lives there too, where only the user may write.
    PlatformProcess::EnsureRuntimeFolder();
    // A lock that cannot be had is said once and the engine runs on: nothing another user makes
    // may stop it, and a second copy then goes unnoticed.
    std::string lockProblem;
    switch (PlatformSingleInstance::Acquire(FileName(executable), &lockProblem)) {
    case PlatformSingleInstance::Result::eAlreadyRunning:
        return 0;
    case PlatformSingleInstance::Result::eUnavailable:
        PlatformDebugOutput::Printf("The engine runs without its one-copy lock: %s\n", lockProblem.c_str());
        break;
    case PlatformSingleInstance::Result::eAcquired:
        break;
    }

    // The renderer needs a video system (the off-screen one serves where there is no display).
    // The box cannot say why it failed; the console does, first.
    std::string videoProblem;
    if (!PlatformVideo::Initialize(&videoProblem)) {
        PlatformDebugOutput::Printf("The video system could not be started: %s\n",
                                    videoProblem.empty() ? "no reason given" : videoProblem.c_str());
        PlatformMessageBox::Show("Please install Direct3D.\n", "Quorvel Games", PlatformMessageBox::MB_TASKMODAL);
        return 0;
    }
    GameEngine::SetExecutablePath(executable.c_str());

    const char *trace = std::getenv("KRV_TRACE");
    EngineTrace::SetPrinting(trace != nullptr && std::string(trace) == "1");
    // Tests of an overloaded machine slow every frame down.
    if (const char *delay = std::getenv("KRV_TEST_FRAME_DELAY_MS"))
        GameEngine::SetTestFrameDelay(static_cast<uint32_t>(std::strtoul(delay, nullptr, 10)));
    EngineSubsystems::Get().mpInitializeAllMetaClassDescriptions = &InitializeAllMetaClassDescriptions;
    D3D9Configuration graphics;
    graphics.backend = PlatformVideo::GetDriverName() == "offscreen" ? D3D9BackendKind::OpenGLHeadless
                                                                     : D3D9BackendKind::OpenGLWindow;
    D3D9SetConfiguration(graphics);
    InstallRenderDeviceEntries();
    InstallSceneSubsystem();
    InstallAnimationSubsystem();
    InstallMovementSubsystem();
    InstallSoundSubsystem();
    InstallLanguageSubsystem();
    InstallActingSubsystem();
    InstallDialogSystemSwitch();
    InstallDlgManagerHooks();
    InstallDialogManagerHooks();
    SaveGame::InstallEngineEntries();
    InstallScriptFunctionLibrary();
    InstallLauncher();

    const int exitCode = GameEngine::RunWithRestart(commandLine.c_str());
    ShutdownAnimationSubsystem();
    return exitCode;
}
