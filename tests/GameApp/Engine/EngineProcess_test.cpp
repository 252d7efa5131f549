// The engine executable run on the demo game, headless, as a separate process: the boot
// script's output, the scene it opens, frames, a second copy refused, SIGTERM, and the shutdown
// in order with the exit status of a game run; a start without game data; SIGTERM during the
// start; a lock file left by a killed copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/File/PlatformFolder.h"
#include "Platform/System/SingleInstance.h"
#include "Resource/FileSystem/FileSystemFixtures.h"

namespace {

const std::string kEngine = std::string(ENGINE_BINARY_DIR) + "/krv";
const std::string kDemoGame = std::string(ENGINE_BINARY_DIR) + "/demo-game";

class EngineProcess : public ::testing::Test {
protected:
    void SetUp() override {
        mHome = mTree.Disk("home");
        mTree.MakeFolder("home/.config");
        mTree.MakeFolder("home/run");
        chmod(mTree.Disk("home/run").c_str(), 0700);
        mTree.MakeFolder("empty");
    }

    void TearDown() override {
        for (pid_t pid : mRunning) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Starts the engine in `folder` with its output in `output`.
    pid_t Spawn(const std::string &folder, const std::string &output) {
        std::vector<std::string> environment = {
            "HOME=" + mHome,
            "XDG_CONFIG_HOME=" + mHome + "/.config",
            "XDG_DATA_HOME=" + mHome + "/.local/share",
            "XDG_RUNTIME_DIR=" + mHome + "/run",
            "SDL_VIDEODRIVER=offscreen",
            "SDL_AUDIODRIVER=dummy",
            "KRV_TRACE=1",
            "PATH=/usr/bin:/bin",
        };
        if (const char *asan = std::getenv("ASAN_OPTIONS"))
            environment.push_back(std::string("ASAN_OPTIONS=") + asan);
        if (const char *ubsan = std::getenv("UBSAN_OPTIONS"))
            environment.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
        std::vector<char *> envp;
        for (std::string &entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (file < 0 || chdir(folder.c_str()) != 0)
                _exit(127);
            dup2(file, 1);
            dup2(file, 2);
            char *argv[] = {const_cast<char *>(kEngine.c_str()), nullptr};
            execve(kEngine.c_str(), argv, envp.data());
            _exit(127);
        }
        mRunning.push_back(pid);
        return pid;
    }

    // The exit status, or -1 when the process did not end in time (it is then killed).
    int Wait(pid_t pid, int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                Forget(pid);
                if (WIFEXITED(status))
                    return WEXITSTATUS(status);
                return 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    void Forget(pid_t pid) {
        for (size_t i = 0; i < mRunning.size(); ++i)
            if (mRunning[i] == pid)
                mRunning.erase(mRunning.begin() + static_cast<std::ptrdiff_t>(i));
    }

    static std::string ReadAll(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits until the file holds `text` (false after the time-out).
    static bool WaitForText(const std::string &path, const std::string &text, int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (ReadAll(path).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The "step: " lines after `marker`, in order.
    static std::vector<std::string> StepsAfter(const std::string &output, const std::string &marker) {
        std::vector<std::string> steps;
        size_t at = output.find(marker);
        if (at == std::string::npos)
            return steps;
        std::istringstream lines(output.substr(at));
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("step: ", 0) == 0)
                steps.push_back(line.substr(6));
        return steps;
    }

    filesystem_test::TempTree mTree;
    std::string mHome;
    std::vector<pid_t> mRunning;
};

const std::vector<std::string> kShutdownSteps = {
    "Usage Shutdown Count", "ShutdownCallback", "LUAFunction::InvalidateAll", "Scene::ShutdownAll",
    "LanguageDatabase::SetNonPurgeable(false)", "InputMapper::ReleaseAll", "PlaybackController::KillAll",
    "Cursor::ReloadAll", "GameEngine::DeleteCommandBuilders", "PropertySet::ProcessModifiedSets",
    "DialogManager::StopAllDialogs", "PropertySet::ProcessModifiedSets", "ScriptManager::Shutdown",
    "ActingPaletteClass::DeleteAllStatuses", "DialogUI::Clear", "DialogManager::Reset", "DlgExecutor::DeleteInstance",
    "DlgManager::Shutdown", "RuntimeGameLogic::Shutdown", "PlaybackController::UpdateAllNoTime",
    "LanguageDatabase::Shutdown", "CameraDefaults::Release", "ReleaseAgentModuleProperties", "SaveGame::Shutdown",
    "Cursor::DeleteAll", "PlaybackController::UpdateAllNoTime", "K7EffectSkinningInterface::ClearCache",
    "ObjCacheMgr::FlushAll", "RenderDevice::Release", "Launcher::Go(4)", "InputMapperDeactivateAll",
    "GameEngine::SavePreferences", "SoundSystem::Shutdown", "NoteCategory::ClearAll", "KRVMail::Shutdown",
    "Application::Exit", "QVArchive::ShutdownAll", "GameWindow::Destroy", "GameEngineState::~GameEngineState",
    "DeletePlatform", "MetaClassDescription::ShutdownAll",
};

TEST_F(EngineProcess, TheDemoRunsUntilSigtermAndShutsDownInOrder) {
    std::string output = mTree.Disk("engine.txt");
    pid_t engine = Spawn(kDemoGame, output);
    ASSERT_TRUE(WaitForText(output, "The boot script is done", 120)) << ReadAll(output);
    std::string text = ReadAll(output);
    EXPECT_NE(text.find("== Quorvel engine demo =="), std::string::npos);
    EXPECT_NE(text.find("The story took 3 steps."), std::string::npos);
    // The boot script asked for the courtyard; the next frame opens it and its entry function
    // lists its agents, those of the scene it references included, in name order.
    EXPECT_TRUE(WaitForText(output, "courtyard agents: courtyard.scene, ghost, keeper, lamp, parrot, visitor\n", 120))
        << ReadAll(output);
    // The demo's install values (beside the executable) name the player's folder.
    EXPECT_NE(text.find("/Quorvel Games/Quorvel Engine Demo/prefs.prop\""), std::string::npos) << text;
    // Frames go on after the boot script.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // A second copy started meanwhile ends at once with 0 and leaves the first running.
    std::string secondOutput = mTree.Disk("second.txt");
    pid_t second = Spawn(kDemoGame, secondOutput);
    EXPECT_EQ(Wait(second, 60), 0) << ReadAll(secondOutput);
    EXPECT_EQ(ReadAll(secondOutput).find("step: "), std::string::npos) << "the second copy starts nothing";
    EXPECT_EQ(Wait(engine, 0), -1) << "the first copy still runs";

    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    text = ReadAll(output);
    EXPECT_NE(text.find("Quit requested by a signal"), std::string::npos);
    EXPECT_EQ(StepsAfter(text, "Frames run: "), kShutdownSteps) << text;
    size_t frames = text.find("Frames run: ");
    ASSERT_NE(frames, std::string::npos);
    EXPECT_GT(std::stol(text.substr(frames + 12)), 2) << "frames ran";
}

TEST_F(EngineProcess, AStartWithoutGameDataEndsWithItsBoxAndStatus) {
    std::string output = mTree.Disk("nodata.txt");
    pid_t engine = Spawn(mTree.Disk("empty"), output);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    std::string text = ReadAll(output);
    EXPECT_NE(text.find("Could not load game data!"), std::string::npos) << text;
    EXPECT_NE(text.find("Unfortunately, this error cannot be recovered."), std::string::npos) << text;
}

TEST_F(EngineProcess, SigtermDuringTheStartStillEndsInAnOrderlyShutdown) {
    std::string output = mTree.Disk("early.txt");
    pid_t engine = Spawn(kDemoGame, output);
    ASSERT_TRUE(WaitForText(output, "step: Thread::InitMainThread", 120)) << ReadAll(output);
    ASSERT_EQ(kill(engine, SIGTERM), 0);
    EXPECT_EQ(Wait(engine, 120), 1) << ReadAll(output);
    std::string text = ReadAll(output);
    EXPECT_EQ(StepsAfter(text, "Frames run: "), kShutdownSteps) << text;
}

TEST_F(EngineProcess, ALockFileLeftByAKilledCopyDoesNotStopTheNextStart) {
    std::string output = mTree.Disk("first.txt");
    pid_t engine = Spawn(kDemoGame, output);
    ASSERT_TRUE(WaitForText(output, "The boot script is done", 120)) << ReadAll(output);
    kill(engine, SIGKILL);
    EXPECT_EQ(Wait(engine, 60), 1000 + SIGKILL);
    std::string lock = mHome + "/run/krv.lock";
    EXPECT_EQ(access(lock.c_str(), F_OK), 0) << "the killed copy left its lock file";

    std::string next = mTree.Disk("next.txt");
    pid_t again = Spawn(kDemoGame, next);
    ASSERT_TRUE(WaitForText(next, "The boot script is done", 120)) << ReadAll(next);
    kill(again, SIGINT);
    EXPECT_EQ(Wait(again, 120), 1) << ReadAll(next);
}

} // namespace
