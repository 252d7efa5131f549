// The courtyard is heard: the engine runs in this process on the demo's packed data at 50 ms
// frames with the sound system on the layer's loopback device, 2400 frames rendered after each.
// The courtyard's thread starts the ambience (looping, in the ambient group at 0.6) and the
// greeting's voice line in the frame its chore starts (in the voice group, at full volume); the
// mix is heard while the hero greets. After the restore the hero walks; the test works out each
// touch-down of its feet from the feet's heights in the hero's frame (down below 0.05 after
// rising above 0.075, while the walk plays in full), and a step sound starts within a frame of
// each, the three steps in turn.
// The greeting as heard: on a loopback device at the line's own rate (16 kHz: no resampling stands
// between the line and the mix) with the ambient and sfx groups silent and the reverb off, the
// mix from the frame the line starts equals the line as libspeex decodes it from the stored file
// (tests/Sound/VoxReference.h), at the voice's gain, once the start's ramp has passed.
// each, the three steps in turn. The key I's function fades the ambience out over a second and,
// called again, in to 0.6: its controller's contribution and its channel's volume in the ambient
// group follow, and it keeps playing while it is out. With every other group silent and the reverb
// off, the mix is the ambient group's: heard before the fade, silence once it is out, heard again
// once it is back in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Animation/Playback/PlaybackController.h"
#include "Core/File/FileInterface.h"
#include "Resource/FileSystem/FileSysBase.h"
#include "Movement/FootSteps.h"
#include "Movement/WalkAnimator.h"
#include "Platform/Audio/Fmod.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/SceneAudio.h"
#include "Script/ScriptManager.h"
#include "Sound/Sound.h"
#include "Sound/SoundSystem.h"
#include "tests/Demo/DemoGraphDialogs.h"
#include "tests/Demo/DemoPlaySupport.h"
#include "tests/Sound/VoxReference.h"

namespace {

class DemoHeard : public demo_test::DemoPlayFixture {
protected:
    void SetUp() override {
        DemoPlayFixture::SetUp();
        demo_test::UseLoopbackSound();
    }
    void TearDown() override {
        DemoPlayFixture::TearDown();
        demo_test::UseDefaultSound();
    }

    // One engine frame and its 50 ms of mix (at the loopback's rate, mono).
    std::vector<float> Frame() {
        GameEngine::Loop();
        const int frames = FmodGetOutputConfiguration().rate / 20;
        std::vector<float> out(static_cast<size_t>(frames), 0.0f);
        if (SoundSystem::GetSystem() != nullptr)
            SoundSystem::GetSystem()->renderLoopback(out.data(), frames);
        return out;
    }

    // The Sound whose data has that name, or null.
    static Sound *Playing(const char *name) {
        for (Sound *s = Sound::GetList().GetHead(); s != nullptr; s = LinkedList<Sound, 0>::Next(s))
            if (s->GetSoundData().GetObjectName() == String(name) && s->GetPlaybackController() != nullptr)
                return s;
        return nullptr;
    }
    static FMOD::ChannelGroup *GroupOf(Sound *sound) {
        FMOD::ChannelGroup *group = nullptr;
        if (sound != nullptr && sound->GetChannel() != nullptr)
            sound->GetChannel()->getChannelGroup(&group);
        return group;
    }
};

float Height(Agent *hero, Node *foot) {
    const Transform &h = hero->GetWorldTransform();
    const Vector3 &p = foot->GetGlobalPosition();
    const glm::quat turn(h.mRot.w, h.mRot.x, h.mRot.y, h.mRot.z);
    const glm::vec3 local = glm::conjugate(turn) * glm::vec3(p.x - h.mTrans.x, p.y - h.mTrans.y, p.z - h.mTrans.z);
    return local.y;
}

TEST_F(DemoHeard, TheAmbienceLoopsTheGreetingIsSpokenAndTheHerosStepsSound) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(50));
    ASSERT_NE(SoundSystem::GetSystem(), nullptr);
    // The ambience from the courtyard thread's start.
    Sound *ambience = nullptr;
    for (int frame = 0; frame < 10 && (ambience == nullptr || ambience->GetChannel() == nullptr); ++frame) {
        Frame();
        ambience = Playing("courtyard_ambience.aud");
    }
    ASSERT_NE(ambience, nullptr);
    ASSERT_NE(ambience->GetChannel(), nullptr);
    PlaybackController *ambient = ambience->GetPlaybackController();
    EXPECT_TRUE(ambient->TestFlags(PlaybackController::eAmbient));
    EXPECT_TRUE(ambient->TestFlags(PlaybackController::eLooping));
    EXPECT_EQ(ambient->GetContribution(), 0.6f);
    EXPECT_EQ(GroupOf(ambience), SoundSystem::GetGroup(SoundSystem::eCategoryAmbient));
    float volume = 0.0f;
    ambience->GetChannel()->getVolume(&volume);
    EXPECT_FLOAT_EQ(volume, 0.6f);

    // The greeting's line starts with its chore, in the voice group at full volume, and is heard.
    Sound *line = nullptr;
    PlaybackController *chore = nullptr;
    bool heard = false;
    for (int frame = 0; frame < 20 && !mConsole->Contains("greeted"); ++frame) {
        const std::vector<float> mix = Frame();
        if (line == nullptr) {
            line = Playing("hero_greet.vox");
            chore = Named("hero_greet.chore");
            EXPECT_EQ(line != nullptr, chore != nullptr) << "the line and its chore start in one frame";
        }
        if (line != nullptr && line->GetChannel() != nullptr) {
            EXPECT_EQ(GroupOf(line), SoundSystem::GetGroup(SoundSystem::eCategoryVoice));
            line->GetChannel()->getVolume(&volume);
            EXPECT_EQ(volume, 1.0f);
            for (float s : mix)
                heard = heard || std::fabs(s) > 1e-3f;
        }
    }
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->GetPlaybackController()->TestFlags(PlaybackController::eVoice));
    EXPECT_TRUE(heard);

    // After the restore the hero walks; its steps follow its feet.
    for (int frame = 0; frame < 400 && !mConsole->Contains("The boot script runs again"); ++frame)
        Frame();
    ASSERT_TRUE(mConsole->Contains("The boot script runs again"));
    for (int frame = 0; frame < 6; ++frame)
        Frame();
    Agent *hero = Agent::FindAgent(Symbol("hero"));
    ASSERT_NE(hero, nullptr);
    FootSteps *steps = hero->mpNode->GetObjData<FootSteps>(Symbol(), false);
    ASSERT_NE(steps, nullptr) << "the hero inherits the footsteps module";
    Node *feet[2] = {hero->FindNodeByName(Symbol("foot_l")), hero->FindNodeByName(Symbol("foot_r"))};
    ASSERT_NE(feet[0], nullptr);
    ASSERT_NE(feet[1], nullptr);
    WalkAnimator *walker = hero->mpNode->GetObjData<WalkAnimator>(Symbol(), false);
    ASSERT_NE(walker, nullptr);
    ScriptManager::ExecuteCommand(String("PathAgentTo('hero', {x = -2.2, y = 0, z = -0.6})"));

    // A new monitor starts with its foot up.
    bool down[2] = {false, false};
    std::vector<int> touchdowns, stepFrames;
    std::vector<std::string> stepNames;
    for (int frame = 0; frame < 120; ++frame) {
        const PlaybackController *before = PlaybackController::GetList().GetTail();
        Frame();
        for (PlaybackController *c = LinkedList<PlaybackController, 0>::Next(const_cast<PlaybackController *>(before));
             c != nullptr; c = LinkedList<PlaybackController, 0>::Next(c))
            for (const char *name : {"hero_step_1.wav", "hero_step_2.wav", "hero_step_3.wav"})
                if (c->mName == Symbol(name)) {
                    stepFrames.push_back(frame);
                    stepNames.emplace_back(name);
                    EXPECT_TRUE(c->TestFlags(PlaybackController::eRealTime));
                }
        const PlaybackController *forward = walker->GetForwardController();
        if (forward == nullptr || forward->GetEffectiveContribution() < 0.9f)
            continue;
        bool touched = false;
        for (int i = 0; i < 2; ++i) {
            const float h = Height(hero, feet[i]);
            if (down[i] && h > 0.075f)
                down[i] = false;
            else if (!down[i] && h < 0.05f)
                touched = down[i] = true;
        }
        if (touched)
            touchdowns.push_back(frame);
    }
    ASSERT_GE(touchdowns.size(), 2u) << "the walk cycle lifts each foot in turn";
    ASSERT_FALSE(stepFrames.empty());
    // Each step lies within a frame of a touch-down the feet's heights show, and the reverse.
    auto near = [](const std::vector<int> &in, int frame) {
        return std::any_of(in.begin(), in.end(), [frame](int f) { return std::abs(f - frame) <= 1; });
    };
    for (int f : stepFrames)
        EXPECT_TRUE(near(touchdowns, f)) << "a step in frame " << f;
    for (int f : touchdowns)
        EXPECT_TRUE(near(stepFrames, f)) << "a touch-down in frame " << f;
    const char *order[] = {"hero_step_1.wav", "hero_step_2.wav", "hero_step_3.wav"};
    for (size_t i = 1; i < stepNames.size(); ++i) {
        const auto previous = std::find_if(std::begin(order), std::end(order),
                                           [&](const char *n) { return stepNames[i - 1] == n; }) - std::begin(order);
        EXPECT_EQ(stepNames[i], order[(previous + 1) % 3]) << "the steps play in turn";
    }
}

// The stored bytes of a file the engine's file system finds.
std::string StoredFile(const char *name) {
    FileSysBase *files = FileSysBase::GetInstance();
    FileInterface *file = files != nullptr ? files->OpenFile(String(name), FileInterface::eModeRead, 0) : nullptr;
    if (file == nullptr)
        return std::string();
    std::string bytes(static_cast<size_t>(std::max(file->GetSize(), 0)), '\0');
    bytes.resize(file->Read(bytes.data(), static_cast<uint32_t>(bytes.size())));
    files->CloseFile(file);
    return bytes;
}

TEST_F(DemoHeard, TheGreetingAsPlayedIsTheLineAsLibspeexDecodesIt) {
    FmodOutputConfiguration lineRate = FmodGetOutputConfiguration();
    lineRate.rate = 16000;
    FmodSetOutputConfiguration(lineRate);
    ASSERT_NO_FATAL_FAILURE(StartDemo(50));
    ASSERT_NE(SoundSystem::GetSystem(), nullptr);
    const vox_reference::Decoded line = vox_reference::Decode(StoredFile("hero_greet.vox"));
    ASSERT_TRUE(line.wholeTable);
    ASSERT_EQ(line.rate, 16000);
    ASSERT_EQ(line.samples.size(), 32000u);
    // Only the voice is heard: the ambience (ambient) and the screen's movie tone (sfx) silent,
    // the courtyard's reverb off before each frame's sound step. The sound system's preference
    // volumes outlive the engine: they are given back whatever happens here.
    struct SilentGroups {
        float ambient = SoundSystem::GetPreferenceVolume(SoundSystem::eCategoryAmbient);
        float sound = SoundSystem::GetPreferenceVolume(SoundSystem::eCategorySound);
        SilentGroups() {
            SoundSystem::SetPreferenceVolume(SoundSystem::eCategoryAmbient, 0.0f);
            SoundSystem::SetPreferenceVolume(SoundSystem::eCategorySound, 0.0f);
        }
        ~SilentGroups() {
            SoundSystem::SetPreferenceVolume(SoundSystem::eCategoryAmbient, ambient);
            SoundSystem::SetPreferenceVolume(SoundSystem::eCategorySound, sound);
        }
    } silent;

    std::vector<float> heard;
    Sound *voice = nullptr;
    float gain = 0.0f;
    for (int frame = 0; frame < 60 && heard.size() < 44u * 800u; ++frame) {
        SceneAudio::SetReverbPreset(0);
        const std::vector<float> mix = Frame();
        // From the frame whose sound step started the line's channel: its mix holds the start.
        Sound *started = voice == nullptr ? Playing("hero_greet.vox") : nullptr;
        if (started != nullptr && started->GetChannel() != nullptr) {
            voice = started;
            float volume = 0.0f;
            voice->GetChannel()->getVolume(&volume);
            gain = volume * SoundSystem::GetGroupVolume(SoundSystem::eCategoryVoice) *
                   SoundSystem::GetGroupVolume(SoundSystem::eCategoryMaster);
        }
        if (voice != nullptr)
            heard.insert(heard.end(), mix.begin(), mix.end());
    }
    ASSERT_NE(voice, nullptr);
    ASSERT_GE(heard.size(), 44u * 800u);
    EXPECT_FLOAT_EQ(gain, 1.0f) << "the demo plays its voice at full volume";

    // The line starts within its first frame's mix: the offset that fits best over a stretch
    // after the ramp, then every sample from there to the line's end within float rounding.
    constexpr size_t kRamp = 2048;
    auto want = [&](size_t i) { return gain * static_cast<float>(line.samples[i]) / 32768.0f; };
    size_t offset = 0;
    double best = -1.0;
    for (size_t o = 0; o <= 800; ++o) {
        double error = 0.0;
        for (size_t i = kRamp; i < kRamp + 4000; ++i)
            error += std::pow(double(heard[o + i]) - double(want(i)), 2.0);
        if (best < 0.0 || error < best) {
            best = error;
            offset = o;
        }
    }
    float peak = 0.0f, worst = 0.0f;
    size_t compared = 0;
    for (size_t i = kRamp; i < line.samples.size() && offset + i < heard.size(); ++i) {
        worst = std::max(worst, std::fabs(heard[offset + i] - want(i)));
        peak = std::max(peak, std::fabs(want(i)));
        ++compared;
    }
    EXPECT_EQ(compared, line.samples.size() - kRamp);
    EXPECT_GT(peak, 0.03f) << "the line is not silence";
    EXPECT_LT(worst, 1e-4f) << "at offset " << offset;
    // After the line, silence.
    float after = 0.0f;
    for (size_t i = offset + line.samples.size() + 64; i < heard.size(); ++i)
        after = std::max(after, std::fabs(heard[i]));
    EXPECT_LT(after, 1e-4f) << "after the line";
}

TEST_F(DemoHeard, TheKeyIFadesTheAmbienceOutAndInAgain) {
    ASSERT_NO_FATAL_FAILURE(StartDemo(50));
    ASSERT_NE(SoundSystem::GetSystem(), nullptr);
    Sound *ambience = nullptr;
    for (int frame = 0; frame < 10 && (ambience == nullptr || ambience->GetChannel() == nullptr); ++frame) {
        Frame();
        ambience = Playing("courtyard_ambience.aud");
    }
    ASSERT_NE(ambience, nullptr);
    ASSERT_NE(ambience->GetChannel(), nullptr);
    PlaybackController *ambient = ambience->GetPlaybackController();
    ASSERT_EQ(ambient->GetContribution(), 0.6f);

    FMOD::ChannelGroup *group = SoundSystem::GetGroup(SoundSystem::eCategoryAmbient);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(GroupOf(ambience), group);
    // The volume the ambience is heard at: its channel's, none without a channel.
    auto heardVolume = [&] {
        float volume = 0.0f;
        if (ambience->GetChannel() != nullptr)
            ambience->GetChannel()->getVolume(&volume);
        return volume;
    };

    ScriptManager::ExecuteCommand(String("OnAmbienceKey({})"));
    EXPECT_TRUE(mConsole->Contains("ambience fades out"));
    // A second of 50 ms frames, and one more for the fade's end to reach the channel.
    for (int frame = 0; frame < 21; ++frame)
        Frame();
    EXPECT_EQ(ambient->GetEffectiveContribution(), 0.0f);
    EXPECT_EQ(heardVolume(), 0.0f);
    EXPECT_TRUE(ambient->TestFlags(PlaybackController::eActive)) << "faded out, still playing";

    ScriptManager::ExecuteCommand(String("OnAmbienceKey({})"));
    EXPECT_TRUE(mConsole->Contains("ambience fades in"));
    for (int frame = 0; frame < 21; ++frame)
        Frame();
    EXPECT_FLOAT_EQ(ambient->GetEffectiveContribution(), 0.6f);
    EXPECT_FLOAT_EQ(heardVolume(), 0.6f);
    EXPECT_EQ(GroupOf(ambience), group) << "heard in the ambient group again";
}


TEST_F(DemoHeard, TheAmbientGroupIsSilentOnceTheAmbienceHasFadedOut) {
    // Only the ambient group is heard: the voice, sfx and music groups silent, the courtyard's
    // reverb off before each frame's sound step. The preference volumes outlive the engine: they
    // are given back whatever happens here.
    struct OnlyAmbient {
        const SoundSystem::SoundCategory others[3] = {SoundSystem::eCategoryVoice, SoundSystem::eCategorySound,
                                                      SoundSystem::eCategoryMusic};
        float kept[3] = {};
        OnlyAmbient() {
            for (int i = 0; i < 3; ++i) {
                kept[i] = SoundSystem::GetPreferenceVolume(others[i]);
                SoundSystem::SetPreferenceVolume(others[i], 0.0f);
            }
        }
        ~OnlyAmbient() {
            for (int i = 0; i < 3; ++i)
                SoundSystem::SetPreferenceVolume(others[i], kept[i]);
        }
    } onlyAmbient;
    ASSERT_NO_FATAL_FAILURE(StartDemo(50));
    ASSERT_NE(SoundSystem::GetSystem(), nullptr);
    // One frame's mix, the reverb off; its loudest sample.
    auto peakOfFrame = [&] {
        SceneAudio::SetReverbPreset(0);
        float peak = 0.0f;
        for (float s : Frame())
            peak = std::max(peak, std::fabs(s));
        return peak;
    };
    Sound *ambience = nullptr;
    for (int frame = 0; frame < 10 && (ambience == nullptr || ambience->GetChannel() == nullptr); ++frame) {
        peakOfFrame();
        ambience = Playing("courtyard_ambience.aud");
    }
    ASSERT_NE(ambience, nullptr);
    ASSERT_NE(ambience->GetChannel(), nullptr);
    ASSERT_EQ(GroupOf(ambience), SoundSystem::GetGroup(SoundSystem::eCategoryAmbient));

    // Before the fade: the ambience (noise at half scale, played at 0.6) is heard in every frame.
    float quietest = 1.0f;
    for (int frame = 0; frame < 4; ++frame)
        quietest = std::min(quietest, peakOfFrame());
    EXPECT_GT(quietest, 0.01f) << "the ambience is heard before the fade";

    ScriptManager::ExecuteCommand(String("OnAmbienceKey({})"));
    ASSERT_TRUE(mConsole->Contains("ambience fades out"));
    // A second of 50 ms frames, one more for the fade's end to reach the channel, and one more for
    // the channel's volume change to pass through the mix.
    for (int frame = 0; frame < 22; ++frame)
        peakOfFrame();
    EXPECT_TRUE(ambience->GetPlaybackController()->TestFlags(PlaybackController::eActive)) << "faded out, still playing";
    // Faded out: the ambient group is silent, frame after frame.
    float loudest = 0.0f;
    for (int frame = 0; frame < 4; ++frame)
        loudest = std::max(loudest, peakOfFrame());
    EXPECT_LT(loudest, 1e-6f) << "the ambient group is silent once the ambience has faded out";

    ScriptManager::ExecuteCommand(String("OnAmbienceKey({})"));
    ASSERT_TRUE(mConsole->Contains("ambience fades in"));
    for (int frame = 0; frame < 22; ++frame)
        peakOfFrame();
    quietest = 1.0f;
    for (int frame = 0; frame < 4; ++frame)
        quietest = std::min(quietest, peakOfFrame());
    EXPECT_GT(quietest, 0.01f) << "the ambience is heard again once it has faded in";
}

} // namespace
