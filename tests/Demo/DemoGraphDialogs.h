// The demo as tools/run-demo.sh starts it by default, with the graph dialogs: the fixture installs
// the dialog system's switch and starts the graph dialogs' manager with the engine, as the
// executable has them; StartWithGraphDialogs starts the demo from a folder holding the built
// switch file (the engine's start folder), StartDemo without it (the classic dialogs run). And
// the demo's sound on the layer's loopback device, mono, mixed only when a test renders it.
#pragma once

#include <string>

#include "Dialog/Graph/DialogSystemSwitch.h"
#include "Dialog/GraphRuntime/DlgManager.h"
#include "GameApp/EngineSubsystems.h"
#include "GameApp/Platform.h"
#include "GameApp/PreferenceReactions.h"
#include "Platform/Audio/Fmod.h"
#include "Scene/SceneAudio.h"
#include "Sound/SoundSubsystem.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace demo_test {

class DemoGraphDialogsFixture : public DemoPlayFixture {
protected:
    void SetUp() override {
        DemoPlayFixture::SetUp();
        mSavedReactions = PreferenceHooks::Get();
        InstallDialogSystemSwitch();
        // The graph dialogs' manager starts with the engine, as the executable has it.
        mSavedHooks = EngineSubsystems::Get();
        InstallDlgManagerHooks();
    }
    void TearDown() override {
        DemoPlayFixture::TearDown();
        DlgManager::Shutdown();
        EngineSubsystems::Get() = mSavedHooks;
        PreferenceHooks::Install(mSavedReactions);
        ResetDialogSystemSwitch();
        Platform_PC::SetStartDirectoryPath(String());
    }

    // Starts the demo from a folder holding the built switch file.
    void StartWithGraphDialogs(int stepMs) {
        const std::string built = ReadAll(std::string(ENGINE_BINARY_DIR) + "/demo-game/graph-dialogs/dialog_system_info.prop");
        ASSERT_FALSE(built.empty()) << "the build writes the switch into its folder";
        mTree.Write("graph-dialogs/dialog_system_info.prop", built);
        mTree.MakeFolder("data/Localized/english");
        mTree.MakeFolder("data/Localized/german");
        Platform_PC::SetStartDirectoryPath(String(mTree.Disk("graph-dialogs").c_str()));
        ASSERT_NO_FATAL_FAILURE(StartDemo(stepMs));
    }

    PreferenceReactions mSavedReactions;
    EngineSubsystemHooks mSavedHooks;
};

// The sound system on the loopback device, mono, rendered only when a test asks, installed as the
// executable installs it; and back to the default device.
inline void UseLoopbackSound() {
    FmodOutputConfiguration loopback;
    loopback.kind = FmodOutputConfiguration::Kind::eLoopback;
    loopback.channels = 1;
    loopback.manualRender = true;
    FmodSetOutputConfiguration(loopback);
    SceneAudio::Reset();
    InstallSoundSubsystem();
}
inline void UseDefaultSound() {
    FmodSetOutputConfiguration(FmodOutputConfiguration());
    SceneAudio::Reset();
}

} // namespace demo_test
