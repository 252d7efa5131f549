// The run cycle (GameEngine::RunWithRestart), one game run (GameEngine::RunCommand and
// GameEngine::RunGame) and the application loop (Application::...).
//
// Each turn of the run cycle makes the Qt application object (the launcher runs its event loop
// in it; Qt's off-screen platform where no display can be opened), initialises the engine, sets the
// boot script "_boot.lua", runs the game, shuts the engine down, and starts again while a
// restart is requested. The process's command line is kept as the command text during the
// start only: the game run always starts with no command text.
//
// Each step of the run cycle and of the game run reports its name to the step trace
// (EngineSubsystems.h) before it runs, like the steps of start-up, the frame and shutdown.
//
// Sound behaviour where the reference looped: a start that fails while a restart is requested
// ends the cycle (exit code 0) instead of starting again, and failing, for ever. The game's
// scripts do not run on after the game run: once the application loop ends they are stopped
// (ScriptManager::StopScripts), before the scenes are shut down.
//
// Invariants: main thread only; the Qt application object lives from the start of a turn to its
// end; the exit code is 0 when the start failed and 1 after a game run.
#include <cstdlib>
#include <cstring>
#include <thread>

#include <QApplication>

#include "Core/Console.h"
#include "GameApp/Application.h"
#include "GameApp/EngineInternal.h"
#include "GameApp/GameEngine.h"
#include "GameApp/GameEngineState.h"
#include "GameApp/HardwareExit.h"
#include "GameApp/Platform.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/MessagePump.h"
#include "Platform/CRT/WinCRT.h"
#include "Platform/System/QuitSignals.h"
#include "Platform/Window/DisplayServer.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Window/PlatformWindow.h"
#include "Script/ScriptManager.h"

using namespace EngineInternal;

namespace {

bool gInitialised = false;
bool gExited = false;
bool gCommandRunning = false;
int gExitCode = 0;
bool gSystemCursorShown = true;

void ApplySystemCursor(bool visible) {
    if (visible) {
        for (int guard = 0; guard < 64 && PlatformCursor::ShowCursor(true) < 0; ++guard) {
        }
    } else {
        for (int guard = 0; guard < 64 && PlatformCursor::ShowCursor(false) > 0; ++guard) {
        }
    }
}

bool QuitRequestFilter(WindowMessage &message, void *) {
    if (message.mMessage != Application::kQuitRequestMessage)
        return false;
    GameWindow_SDL *window = GetGameWindow();
    if (window != nullptr && window->GetHWND() != nullptr) {
        // The same as the user closing the window.
        ConsoleOut(0) << "Quit requested by a signal; closing the game window.\n";
        window->GetPlatformWindow().Send(WM_CLOSE, 0, 0);
    } else {
        MessagePump::PostQuitMessage(1);
    }
    return true;
}

// The off-screen and dummy video drivers stand for "no display".
bool IsHeadless() {
    std::string driver = PlatformVideo::GetDriverName();
    return driver == "offscreen" || driver == "dummy";
}

// Qt ends the process when its platform cannot start, and its default platform here is the X
// display's: unless the user chose a platform, Qt gets the X display only when one accepts a
// connection, and otherwise falls back to its off-screen platform, as SDL's video does.
void ChooseQtPlatform() {
    const char *chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen != nullptr && chosen[0] != '\0')
        return;
    if (PlatformDisplayServer::CanConnect())
        return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char *display = std::getenv("DISPLAY");
    if (display != nullptr && display[0] != '\0')
        ConsoleOut(0) << "The display \"" << display << "\" could not be opened; Qt runs on its off-screen platform.\n";
}

} // namespace

// --- Application layer ------------------------------------------------------------------------------

bool Application::Init() {
    MessagePump::SetQuitReceived(false);
    if (gInitialised)
        return true;
    InstallQuitRequestFilter();
    Platform *platform = Platform::GetInstance();
    if (platform != nullptr && !platform->CheckAccess())
        return false;
    gInitialised = true;
    gExited = false;
    return true;
}

void Application::Exit() {
    if (gExited)
        return;
    gInitialised = false;
    gExited = true;
}

bool Application::IsInitialised() { return gInitialised; }

void Application::Run() {
    MessagePump::SetQuitReceived(false);
    do {
        RunOnce();
    } while (!MessagePump::IsQuitReceived());
}

void Application::RunOnce() {
    // Run a frame unless paused.
    if (!GameEngine::IsPaused()) {
        bool visible = GameEngine::Loop();
        if (!visible || GameEngine::IsRestartRequested())
            MessagePump::PostQuitMessage(1);
    }
    if (Platform *platform = Platform::GetInstance())
        platform->OnMainLoop();
    GameEngine::PollHardwareExits(false);
    // The system cursor shows over the window only where the game asks for it.
    bool wanted = true;
    GameWindow *window = GameWindow::Get();
    if (window != nullptr && window->IsActive()) {
        Vector2 position = GameWindow::GetCursorPosNormalised(0);
        if (position.x >= 0.0f && position.x <= 1.0f && position.y >= 0.0f && position.y <= 1.0f)
            wanted = window->GetShowSystemCursor();
    }
    if (wanted != gSystemCursorShown) {
        gSystemCursorShown = wanted;
        ApplySystemCursor(wanted);
    }
    // An active game yields and goes on; one in the background waits for a message.
    if ((window != nullptr && window->IsActive()) || MessagePump::IsApplicationActive())
        MessagePump::Yield();
    else
        MessagePump::WaitMessage();
    PumpMessages();
    MessagePump::RunIdleHandlers();
}

void Application::PumpMessages() { MessagePump::PumpMessages(); }

void Application::RequestQuitFromSignal() { PlatformMessages::Post(nullptr, kQuitRequestMessage, 0, 0); }

void Application::InstallQuitRequestFilter() {
    static bool sInstalled = false;
    if (sInstalled)
        return;
    sInstalled = true;
    MessagePump::AddMessageFilter(&QuitRequestFilter, nullptr);
}

bool GameEngine::SetSystemCursorVisible(bool visible) {
    gSystemCursorShown = visible;
    ApplySystemCursor(visible);
    return gSystemCursorShown;
}

// --- Run cycle --------------------------------------------------------------------------------------

int GameEngine::RunWithRestart(const char *commandLine) {
    ChooseQtPlatform();
    // Arguments given to the process do nothing a player could see: say where they went.
    if (commandLine != nullptr && commandLine[0] != '\0')
        ConsoleOut(0) << "The command line \"" << commandLine
                      << "\" is kept for the start only; the game starts with its boot script.\n";
    static char sProgramName[] = "krv";
    static char *sArguments[] = {sProgramName, nullptr};
    int exitCode = 0;
    for (;;) {
        // Qt keeps a reference to the argument count for the object's life.
        static int sArgumentCount = 1;
        sArgumentCount = 1;
        EngineTrace::Step("QApplication");
        QApplication *qt = new QApplication(sArgumentCount, sArguments);
        // Qt has set the process's locale from the player's environment.
        WinCRT::UseCLocale();
        if (Initialize(commandLine)) {
            EngineTrace::Step("ScriptManager::SetStartScript");
            ScriptManager::SetStartScript("_boot.lua", false);
            exitCode = RunCommand(nullptr);
        } else {
            exitCode = 0;
            // A start that fails during a restart would fail again at every turn: the cycle ends.
            ClearRestartRequest();
        }
        Shutdown();
        delete qt;
        if (!IsRestartRequested())
            return exitCode;
        ConsoleOut(0) << "Restarting the engine.\n";
    }
}

int GameEngine::RunCommand(const char *commandText) {
    bool ownThread = IsCommandOnOwnThread(commandText);
    SetCommandText(commandText);
    gCommandRunning = true;
    if (!ownThread)
        return RunGame();
    std::thread game([] { RunGame(); });
    game.join();
    return GameEngineState::GetInstance() != nullptr ? gExitCode : 1;
}

int GameEngine::RunGame() {
    EngineTrace::Step("Application::Init");
    if (!Application::Init()) {
        PlatformMessageBox::Show("The application failed to intialize.", "Quorvel Games", PlatformMessageBox::MB_OK);
        return 1;
    }
    // Show the window, or run the command given on the command line.
    const char *text = GetCommandText();
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length <= 1 || std::strcmp(text, "Run ") == 0) {
        EngineTrace::Step("GameWindow::Show");
        if (GameWindow_SDL *window = GetGameWindow())
            window->Show(true);
        // Without a display no other application can take the focus: the game counts as the
        // active application, so its frames run instead of waiting for window messages.
        if (IsHeadless())
            MessagePump::SetApplicationActive(true);
        // Until the start is over, frames run long steps (the splash, the boot script, the first
        // scene's load) before the pump reads the window's messages: meanwhile a quit the player
        // asked for waiting among them (a close of the window, Alt+F4) is looked for by the steps
        // that stop for a quit signal, and stops them as one. The message itself stays queued, and
        // the pump handles it as always. A quit the game's scripts asked for (EngineQuit) is not
        // looked for: it ends the loop after the frame that asked, which runs to its end.
        PlatformQuitSignals::SetWatch(&PlatformMessages::IsQuitWaiting);
    } else if (GameEngineState *state = GameEngineState::GetInstance()) {
        if (!ExecuteCommandLine(text, state->mCommandArguments))
            PlatformMessageBox::Show(text, "Command Line Error", PlatformMessageBox::MB_ICONWARNING);
    }
    // No engine: nothing to run.
    if (GameEngineState::GetInstance() == nullptr)
        return 1;
    Application::Run();
    // The close, if one came, has been taken.
    PlatformQuitSignals::SetWatch(nullptr);
    // The game run is over: its scripts do not run on while the scenes, and then the shutdown,
    // end what they wait on.
    ScriptManager::StopScripts();
    Run("Scene::ShutdownAll", Hooks().mpSceneShutdownAll);
    // The window stays for a restart.
    if (!IsRestartRequested()) {
        EngineTrace::Step("GameWindow::Destroy");
        DestroyGameWindow();
    }
    // The command has ended.
    gExitCode = 1;
    gCommandRunning = false;
    return 1;
}
