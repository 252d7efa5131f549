// The system reverb of the sound layer: the standard presets (OpenAL Soft's list after "off"),
// the dry render with the reverb off, a preset that changes a click's render, and a channel whose
// room level sends nothing.
#include <AL/efx-presets.h>

#include "tests/Platform/Audio/AudioTestSupport.h"
#include "tools/sound-tool/SoundWriters.h"

namespace audio_test {
namespace {

// Compares the preset table with OpenAL Soft's own constants, then hears the reverb through
// clicks. Silence between clicks makes any reverb tail easy to tell from the dry sound.
// RenderClicks sets the system reverb, then the channel's share of it, and only then lets the
// channel run, so the render has one setting from its first frame. Preset index and Environment
// differ by one, because index 0 is the "off" entry with Environment -1.
class FmodReverb : public LayerFixture {};

TEST(FmodReverbPresets, AreOffThenOpenAlSoftsFirstTwentySixInOrder) {
    const EFXEAXREVERBPROPERTIES cave = EFX_REVERB_PRESET_CAVE;
    const EFXEAXREVERBPROPERTIES alley = EFX_REVERB_PRESET_ALLEY;
    const EFXEAXREVERBPROPERTIES generic = EFX_REVERB_PRESET_GENERIC;
    const EFXEAXREVERBPROPERTIES psychotic = EFX_REVERB_PRESET_PSYCHOTIC;
    ASSERT_NE(FMOD_GetStandardReverbPreset(0), nullptr);
    EXPECT_EQ(FMOD_GetStandardReverbPreset(0)->Environment, -1);
    struct Case {
        int index;
        const EFXEAXREVERBPROPERTIES *expected;
    };
    // Takes the first, two inner and the last entry. One missing or extra row would shift those
    // after it, so the cave would no longer be at 9 with Environment 8.
    const Case cases[] = {{1, &generic}, {9, &cave}, {15, &alley}, {26, &psychotic}};
    for (const auto &c : cases) {
        const FMOD_REVERB_PROPERTIES *preset = FMOD_GetStandardReverbPreset(c.index);
        ASSERT_NE(preset, nullptr) << c.index;
        EXPECT_EQ(preset->Environment, c.index - 1);
        EXPECT_EQ(preset->DecayTime, c.expected->flDecayTime) << c.index;
        EXPECT_EQ(preset->Density, c.expected->flDensity) << c.index;
        EXPECT_EQ(preset->LateReverbGain, c.expected->flLateReverbGain) << c.index;
        EXPECT_EQ(preset->EchoDepth, c.expected->flEchoDepth) << c.index;
        EXPECT_EQ(preset->DecayHFLimit, c.expected->iDecayHFLimit) << c.index;
    }
    // Valid indexes run from 0 to 26; one step outside either end answers null.
    EXPECT_EQ(FMOD_GetStandardReverbPreset(27), nullptr);
    EXPECT_EQ(FMOD_GetStandardReverbPreset(-1), nullptr);
}

// A click every half second for a second, rendered whole.
std::vector<float> RenderClicks(LayerFixture &layer, const sound_tool::Pcm &clicks, const FMOD_REVERB_PROPERTIES *preset,
                                const FMOD_REVERB_CHANNELPROPERTIES *channelReverb) {
    // A null preset leaves the system reverb as it is. The checks here are EXPECT because ASSERT
    // can only be used in a function that returns void.
    if (preset != nullptr) {
        EXPECT_EQ(layer.mSystem->setReverbProperties(preset), FMOD_OK);
    }
    FMOD::Sound *sound = layer.Create("clicks.wav", sound_tool::WriteWav(clicks), false);
    FMOD::Channel *channel = layer.Play(sound, true);
    // Null leaves the channel's share of the reverb at its default.
    if (channelReverb != nullptr) {
        EXPECT_EQ(channel->setReverbProperties(channelReverb), FMOD_OK);
    }
    EXPECT_EQ(channel->setPaused(false), FMOD_OK);
    // 48000 frames are the full second of clicks.
    return layer.Render(48000);
}

TEST_F(FmodReverb, PresetZeroLeavesTheDryRender) {
    const sound_tool::Pcm clicks = sound_tool::Clicks(0.5, 1.0, 48000, 1, 0.9);
    ExpectSamples(RenderClicks(*this, clicks, FMOD_GetStandardReverbPreset(0), nullptr), clicks.samples, 0, 0, 1.0f,
                  1e-6f, "reverb off");
}

TEST_F(FmodReverb, CaveChangesAClicksRender) {
    const sound_tool::Pcm clicks = sound_tool::Clicks(0.5, 1.0, 48000, 1, 0.9);
    const std::vector<float> wet = RenderClicks(*this, clicks, FMOD_GetStandardReverbPreset(9), nullptr);
    // The click itself and then its tail: sound where the dry click is silent.
    float tail = 0.0f;
    // Looks from 50 ms after the first click up to the second one at frame 24000, where the source
    // itself is silent.
    for (size_t i = 2400; i < 24000; ++i)
        tail = std::max(tail, std::abs(wet[i]));
    EXPECT_GT(tail, 1e-3f) << "the cave rings after the click";
    FMOD_REVERB_PROPERTIES now;
    ASSERT_EQ(mSystem->getReverbProperties(&now), FMOD_OK);
    EXPECT_EQ(now.Environment, 8);
}

TEST_F(FmodReverb, AChannelAtRoomMinus10000StaysDry) {
    const sound_tool::Pcm clicks = sound_tool::Clicks(0.5, 1.0, 48000, 1, 0.9);
    FMOD_REVERB_CHANNELPROPERTIES dry;
    // The cave stays on for the system and only this channel's share is cut, so the whole render
    // must equal the source from the first frame.
    dry.Room = -10000;
    dry.Flags = 0x17;
    ExpectSamples(RenderClicks(*this, clicks, FMOD_GetStandardReverbPreset(9), &dry), clicks.samples, 0, 0, 1.0f, 1e-6f,
                  "no send");
}

TEST_F(FmodReverb, APartialRoomLevelSendsLess) {
    const sound_tool::Pcm clicks = sound_tool::Clicks(0.5, 1.0, 48000, 1, 0.9);
    const std::vector<float> full = RenderClicks(*this, clicks, FMOD_GetStandardReverbPreset(9), nullptr);
    // Only one system may exist at a time, and a fresh one also starts without any tail left from
    // the first render.
    ASSERT_EQ(mSystem->release(), FMOD_OK);
    mSystem = nullptr;
    SetUp();
    FMOD_REVERB_CHANNELPROPERTIES half;
    // Room is in hundredths of a decibel: -2000 is -20 dB, an amplitude of 0.1.
    half.Room = -2000; // a tenth of the send
    const std::vector<float> less = RenderClicks(*this, clicks, FMOD_GetStandardReverbPreset(9), &half);
    // The reverb is linear in what is sent: the tail is a tenth as loud.
    double fullEnergy = 0.0, lessEnergy = 0.0;
    // Starts 100 ms after the click, because the dry click is equally loud in both renders and
    // would hide the difference in the tails.
    for (size_t i = 4800; i < 24000; ++i) {
        fullEnergy += double(full[i]) * full[i];
        lessEnergy += double(less[i]) * less[i];
    }
    ASSERT_GT(fullEnergy, 0.0);
    // Energy goes with the square of amplitude, so a tenth of the level gives a hundredth of the
    // energy, and the root brings it back to 0.1.
    EXPECT_NEAR(std::sqrt(lessEnergy / fullEnergy), 0.1, 0.01);
}

TEST_F(FmodReverb, AnEnvironmentOutsideTheTableIsRefused) {
    // A known preset is set first, so that a refused call which still changed something would be
    // noticed at the end.
    ASSERT_EQ(mSystem->setReverbProperties(FMOD_GetStandardReverbPreset(15)), FMOD_OK);
    FMOD_REVERB_PROPERTIES outside = *FMOD_GetStandardReverbPreset(26);
    // The last preset has Environment 25, so 26 is one past the table, and -2 below is one under
    // the -1 of "off". The other values stay valid, which leaves the number as the only reason to
    // refuse.
    outside.Environment = 26;
    EXPECT_EQ(mSystem->setReverbProperties(&outside), FMOD_ERR_INVALID_PARAM);
    outside.Environment = -2;
    EXPECT_EQ(mSystem->setReverbProperties(&outside), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(mSystem->setReverbProperties(nullptr), FMOD_ERR_INVALID_PARAM);
    FMOD_REVERB_PROPERTIES now;
    ASSERT_EQ(mSystem->getReverbProperties(&now), FMOD_OK);
    EXPECT_EQ(now.Environment, 14) << "the alley stays";
}

} // namespace
} // namespace audio_test
