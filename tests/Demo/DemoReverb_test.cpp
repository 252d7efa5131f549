// The courtyard's reverb: the engine runs in this process on the demo's packed data with the sound
// system on the layer's loopback device; the courtyard's own agent sets "Scene Audio Reverb" 15
// ("Alley"), and from the sound system's first update after the open the layer's system reverb
// is the table's "Alley" preset.
#include <gtest/gtest.h>

#include "Platform/Audio/Fmod.h"
#include "Scene/SceneAudio.h"
#include "Sound/ReverbPresetTable.h"
#include "Sound/SoundSubsystem.h"
#include "Sound/SoundSystem.h"
#include "tests/Demo/DemoPlaySupport.h"

namespace {

class DemoReverb : public demo_test::DemoPlayFixture {
protected:
    void SetUp() override {
        DemoPlayFixture::SetUp();
        FmodOutputConfiguration loopback;
        loopback.kind = FmodOutputConfiguration::Kind::eLoopback;
        loopback.manualRender = true;
        FmodSetOutputConfiguration(loopback);
        SceneAudio::Reset();
        InstallSoundSubsystem();
    }
    void TearDown() override {
        DemoPlayFixture::TearDown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
        SceneAudio::Reset();
    }
};

TEST_F(DemoReverb, TheCourtyardSoundsLikeAnAlleyFromTheFirstUpdateAfterItOpens) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(50));
    ASSERT_NE(SoundSystem::GetSystem(), nullptr) << "the engine's start starts the sound system";
    ASSERT_NE(OpenCourtyard(), nullptr);
    // The open came after this frame's sound step: the scene value is set, the layer has yet to
    // hear of it.
    EXPECT_EQ(SceneAudio::GetReverbPreset(), 15);
    FMOD_REVERB_PROPERTIES reverb;
    ASSERT_EQ(SoundSystem::GetSystem()->getReverbProperties(&reverb), FMOD_OK);
    EXPECT_EQ(reverb.Environment, -1);

    GameEngine::Loop();
    ASSERT_EQ(SoundSystem::GetSystem()->getReverbProperties(&reverb), FMOD_OK);
    const ReverbPresetTableEntry *alley = ReverbPresetTable::Get(15);
    ASSERT_NE(alley, nullptr);
    EXPECT_STREQ(alley->mpName, "Alley");
    EXPECT_EQ(reverb.Environment, 14);
    EXPECT_EQ(reverb.DecayTime, alley->mProperties.DecayTime);
    EXPECT_EQ(reverb.EchoDepth, alley->mProperties.EchoDepth);
}

} // namespace
