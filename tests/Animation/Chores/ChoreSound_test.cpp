// A chore with a sound resource: the resource's controller plays the sound data through a Sound
// attached under its own "anon%08X" name, whose pitch follows the "pitch" curve of the
// resource's control animation (1.0 at the start to 2.0 at 1 s, straight between). The sound
// system runs on the layer's loopback device.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>
#include <vector>

#include "Animation/Chores/ChoreAgent.h"
#include "Platform/Audio/Fmod.h"
#include "Sound/Sound.h"
#include "Sound/SoundData.h"
#include "Sound/SoundSystem.h"
#include "tests/Animation/Chores/ChorePlayTestSupport.h"
#include "tests/Sound/WavTestSupport.h"

using namespace chore_play_test;

namespace {

// A mono 16-bit WAV of `frames` frames of a quiet square wave at 48 kHz.
std::string SquareWav(uint32_t frames) {
    std::vector<int16_t> samples(frames);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = int16_t((i / 50) % 2 ? 1000 : -1000);
    return wav_test::Pcm16Wav(samples);
}

class ChoreSoundTest : public ChorePlayFixture {
protected:
    void SetUp() override {
        ChorePlayFixture::SetUp();
        FmodOutputConfiguration loopback;
        loopback.kind = FmodOutputConfiguration::Kind::eLoopback;
        loopback.channels = 1;
        loopback.manualRender = true;
        FmodSetOutputConfiguration(loopback);
        ASSERT_TRUE(SoundSystem::Initialize());
        mFs.mDirectory.Put("beep.wav", SquareWav(96000)); // 2 s
    }
    void TearDown() override {
        ChorePlayFixture::TearDown();
        EXPECT_EQ(Sound::GetCount(), 0) << "the sound went with the resource's controller";
        SoundSystem::Shutdown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
    }
};

TEST_F(ChoreSoundTest, TheResourcesControllerPlaysTheSoundUnderItsOwnNameAtTheControlCurvesPitch) {
    ChoreResource *beep = Resource("beep.wav", 2.0f);
    beep->GetControlAnimation().mValues.Add(Ptr<AnimationValueInterfaceBase>(Curve("pitch", {{0.0f, 1.0f}, {1.0f, 2.0f}})));
    Chore *chore = FileChore("beep.chore", 2.0f, {beep}, {Role("hero", {0})});
    Ptr<PlaybackController> controller;
    ASSERT_NE(Start(chore, controller), nullptr);
    controller->Play();

    // The one Sound of the chore, on a controller below the chore's.
    ASSERT_EQ(Sound::GetCount(), 1);
    Sound *sound = Sound::GetList().GetHead();
    PlaybackController *resource = sound->GetPlaybackController();
    ASSERT_NE(resource, nullptr);
    EXPECT_NE(resource, controller.get());
    EXPECT_EQ(resource->GetObjData<Sound>(sound->GetAnonName(), false), sound);
    EXPECT_EQ(resource->GetObjData<Sound>(Symbol(), false), nullptr) << "not under the empty name";
    EXPECT_EQ(sound->GetSoundData().GetObjectName(), String("beep.wav"));
    ASSERT_NE(sound->GetPitchValue(), nullptr);

    for (int k = 0; k < 6; ++k) {
        Frame();
        SoundSystem::Update();
        float out[6000];
        SoundSystem::GetSystem()->renderLoopback(out, 6000);
        const float t = resource->GetCurrentTime();
        const float want = t <= 1.0f ? 1.0f + t : 2.0f;
        EXPECT_NEAR(sound->GetPitch(), want, 1e-5f) << "at " << t;
        ASSERT_NE(sound->GetChannel(), nullptr);
        float frequency = 0.0f;
        sound->GetChannel()->getFrequency(&frequency);
        EXPECT_NEAR(frequency, want * 48000.0f, 0.5f);
    }
    controller->Kill();
    controller = nullptr;
    Frame();
}

// A sound whose controller's time-scale owner is the courtyard: the reverb comes from the
// scene's own agent ("Scene Audio Reverb" -1 is none; a missing key leaves the room level 0; the
// scale is the level), never for music or ambience; the scene's time scale of 0.5 stops the
// sound unless its controller runs on real time.
TEST_F(ChoreSoundTest, ASoundInASceneTakesItsReverbAndItsTimeScale) {
    Scene *courtyard = mpOwn->mpScene.get();
    ASSERT_NE(courtyard, nullptr);
    PropertySet *keys = mpOwn->GetProperties();
    ASSERT_NE(keys, nullptr);
    struct Case {
        int32_t preset; // 0: the key is missing
        float scale;    // 0: the key is missing
        uint32_t flags;
        int room;
    };
    const Case cases[] = {
        {0, 0.0f, 0, 0},
        {-1, 0.0f, 0, -10000},
        {15, 0.0f, 0, 0},
        {15, 0.25f, 0, -7500},
        {15, 0.25f, PlaybackController::eVoice, -7500},
        {15, 1.0f, PlaybackController::eMusic, -10000},
        {15, 1.0f, PlaybackController::eAmbient, -10000},
        // Stored scales that take the room level beyond an int, and one that is not a number.
        {15, 1e30f, 0, INT_MAX},
        {15, -1e30f, 0, INT_MIN},
        {15, std::numeric_limits<float>::quiet_NaN(), 0, -10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.preset << " " << c.scale << " " << std::hex << c.flags);
        keys->RemoveKey(Symbol("Scene Audio Reverb"));
        keys->RemoveKey(Symbol("Scene Audio Reverb Scale"));
        if (c.preset != 0)
            keys->SetKeyValue<int32_t>(Symbol("Scene Audio Reverb"), c.preset);
        if (c.scale != 0.0f)
            keys->SetKeyValue<float>(Symbol("Scene Audio Reverb Scale"), c.scale);
        Ptr<PlaybackController> controller = NewController();
        controller->SetLength(2.0f);
        controller->SetFlags(c.flags);
        controller->SetTimeScaleOwner(courtyard);
        auto *sound = new Sound();
        sound->SetSoundData(Handle<SoundData>(String("beep.wav")));
        sound->SetPlaybackController(controller.get());
        controller->Play();
        Sound::AttachAnon(controller.get(), sound);
        SoundSystem::Update();
        ASSERT_NE(sound->GetChannel(), nullptr);
        FMOD_REVERB_CHANNELPROPERTIES reverb;
        sound->GetChannel()->getReverbProperties(&reverb);
        EXPECT_EQ(reverb.Room, c.room);
        controller->Kill();
        controller = nullptr;
        Frame();
    }

    Ptr<PlaybackController> game = NewController(), real = NewController();
    Sound *sounds[2] = {new Sound(), new Sound()};
    PlaybackController *controllers[2] = {game.get(), real.get()};
    real->SetFlags(PlaybackController::eRealTime);
    for (int i = 0; i < 2; ++i) {
        controllers[i]->SetLength(2.0f);
        controllers[i]->SetTimeScaleOwner(courtyard);
        sounds[i]->SetSoundData(Handle<SoundData>(String("beep.wav")));
        sounds[i]->SetPlaybackController(controllers[i]);
        controllers[i]->Play();
        Sound::AttachAnon(controllers[i], sounds[i]);
    }
    SoundSystem::Update();
    ASSERT_NE(sounds[0]->GetChannel(), nullptr);
    ASSERT_NE(sounds[1]->GetChannel(), nullptr);
    courtyard->mTimeScale = 0.5f;
    SoundSystem::Update();
    EXPECT_EQ(sounds[0]->GetChannel(), nullptr) << "silenced at half time";
    EXPECT_NE(sounds[1]->GetChannel(), nullptr) << "real time plays on";
    courtyard->mTimeScale = 1.0f;
    game->Kill();
    real->Kill();
}

} // namespace
