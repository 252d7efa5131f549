// A fixture that runs the engine's start-up, frames and shutdown in the test process: a
// temporary game data folder, user folder and configuration folder (the registry's key files),
// a platform whose start-up errors are recorded and return instead of ending the process, a
// frame clock the test advances, SDL's off-screen video, the real type registration, and the
// step trace switched on.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Blowfish.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/GameEngine.h"
#include "GameApp/GameEngineState.h"
#include "GameApp/Platform.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/MessagePump.h"
#include "Platform/Debug/DebugOutput.h"
#include "Resource/FileSystem/FileSystemFixtures.h"
#include "Script/ScriptManager.h"
#include "Types/TypeRegistration.h"

namespace engine_test {

// The codes the platform's start-up error was raised with.
inline std::vector<int> &FatalErrors() {
    static std::vector<int> sErrors;
    return sErrors;
}

class TestPlatform : public Platform_PC {
public:
    void FatalStartupError(int code) override { FatalErrors().push_back(code); }
};

struct Paths {
    std::string gameData;
    std::string user;
};

inline Paths &CurrentPaths() {
    static Paths sPaths;
    return sPaths;
}

inline Platform *MakeTestPlatform() {
    auto *platform = new TestPlatform();
    if (!CurrentPaths().gameData.empty())
        platform->SetGameDataDirectoryPath(String(CurrentPaths().gameData.c_str()));
    platform->SetUserDirectoryPath(String(CurrentPaths().user.c_str()));
    return platform;
}

// Milliseconds of the test's frame clock; each reading advances it by the step.
inline uint32_t &ClockNow() {
    static uint32_t sNow = 1000;
    return sNow;
}
inline uint32_t &ClockStep() {
    static uint32_t sStep = 16;
    return sStep;
}
inline uint32_t TestClock() {
    uint32_t now = ClockNow();
    ClockNow() += ClockStep();
    return now;
}

// The enciphered twin of a script, as the game data holds it.
inline std::string Encipher(std::string text) {
    Blowfish cipher;
    cipher.Init();
    cipher.EncryptBuffer(text.data(), Blowfish::WholeBlockBytes(text.size()));
    return text;
}

// Collects the debug output (every console line at or below the threshold) while it lives.
class OutputCapture {
public:
    OutputCapture() { PlatformDebugOutput::SetSink(&Record, this, &mPrevious, &mPreviousContext); }
    ~OutputCapture() { PlatformDebugOutput::SetSink(mPrevious, mPreviousContext); }
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;
    const std::string &Text() const { return mText; }

private:
    static void Record(const char *text, void *context) { static_cast<OutputCapture *>(context)->mText += text; }
    std::string mText;
    PlatformDebugOutput::Sink mPrevious = nullptr;
    void *mPreviousContext = nullptr;
};

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        mSavedConfig = Environment("XDG_CONFIG_HOME");
        setenv("XDG_CONFIG_HOME", mTree.Disk("config").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        mTree.MakeFolder("config");
        mTree.MakeFolder("data");
        CurrentPaths().gameData = mTree.Disk("data");
        CurrentPaths().user = mTree.Disk("user");
        FatalErrors().clear();
        GameEngine::SetPlatformFactory(&MakeTestPlatform);
        GameEngine::SetFrameClock(&TestClock);
        ClockStep() = 16;
        EngineSubsystems::Reset();
        EngineSubsystems::Get().mpInitializeAllMetaClassDescriptions = &InitializeAllMetaClassDescriptions;
        EngineTrace::Clear();
        EngineTrace::SetRecording(true);
        MessagePump::SetApplicationActive(true);
        // Messages an earlier test left queued (the quit a closed window posts) are not this
        // test's: they go before it starts.
        while (MessagePump::PumpMessages()) {
        }
        MessagePump::SetQuitReceived(false);
        GameEngine::ClearRestartRequest();
        GameEngine::SetResetCodeWord(0);
        if (GameEngine::IsPaused())
            GameEngine::SetPaused(false);
        GameEngine::SetRenderDelay(0);
        // Engine calls into scripts run as threads, as in a new process (tests of single calls
        // turn this off for themselves and leave it so).
        ScriptManager::SetThreadedScriptCalls(true);
    }

    void TearDown() override {
        if (GameEngineState::GetInstance() != nullptr || Platform::GetInstance() != nullptr) {
            GameEngine::ClearRestartRequest();
            GameEngine::Shutdown();
        }
        EngineTrace::SetRecording(false);
        EngineTrace::Clear();
        // The third frame applies "Windowed" (false in a new player's preferences): the process's
        // windowed switch goes back to its start value for the tests that follow.
        if (!GameWindow::IsWindowed())
            GameWindow::ToggleWindowed(false);
        EngineSubsystems::Reset();
        GameEngine::SetPlatformFactory(nullptr);
        GameEngine::SetFrameClock(nullptr);
        if (mSavedConfig.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", mSavedConfig.c_str(), 1);
    }

    static std::string Environment(const char *name) {
        const char *value = std::getenv(name);
        return value != nullptr ? value : "";
    }

    // A script of the game data, as its enciphered twin.
    void WriteScript(const std::string &name, const std::string &text) {
        std::string twin = name.substr(0, name.rfind('.')) + ".lenc";
        mTree.Write("data/" + twin, Encipher(text));
    }

    // The registry's start marker as the key file holds it ("" when unset).
    static std::string ReadMarker() {
        String value;
        Platform_PC platform;
        if (!platform.GetRegistryString("krv", "initializationInProgress", &value))
            return "";
        return value.c_str();
    }

    static void WriteMarker(const char *value) {
        Platform_PC platform;
        platform.SetRegistryString("krv", "initializationInProgress", value);
    }

    // The steps recorded since the last call, then a fresh record.
    static std::vector<std::string> TakeSteps() {
        std::vector<std::string> steps = EngineTrace::GetSteps();
        EngineTrace::Clear();
        return steps;
    }

    filesystem_test::TempTree mTree;
    std::string mSavedConfig;
};

} // namespace engine_test
