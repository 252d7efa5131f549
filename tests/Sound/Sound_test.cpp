// Sounds under playback controllers, heard through the layer's loopback device: 50 ms frames on
// an injected clock (controllers, then the sound system's update), 2400 rendered frames each.
// Expected samples are the tone's samples times the gain the test works out from the rules of
// starting, volume, groups, resynchronising, pausing and pitch; after a change of gain the
// first 2048 frames (the mixer's ramp) are not compared.
#include <cmath>
#include <cstring>
#include <string>

#include "Animation/Playback/PlaybackController.h"
#include "Core/Timer.h"
#include "Platform/Debug/DebugOutput.h"
#include "Sound/Sound.h"
#include "tests/Sound/SoundTestSupport.h"

namespace sound_test {
namespace {

// Plays sounds through playback controllers and compares the rendered output with the tone that
// went in. Play builds a controller and its sound, and Frame runs one 50 ms step: clock,
// controllers, sound system, then 2400 rendered samples. Since controller time and rendered
// samples advance by the same amount, a test can work out which source sample must be heard in any
// frame. The controller decides through time, contribution, flags and pause; the sound follows by
// starting, moving, pausing or stopping its channel. Where the gain changes during play,
// kSoundRamp frames are left out of the comparison.
constexpr size_t kSoundRamp = 2048;
constexpr unsigned kFrame = 2400; // 50 ms at 48 kHz
constexpr float kStep = 0.05f;

// A global, because the frame timer takes plain function pointers and ReadClock has no other way
// to reach the value.
uint32_t gClockMs = 0;
uint32_t ReadClock() { return gClockMs; }
bool NotSuspended() { return false; }

class SoundTest : public SoundFixture {
protected:
    // The sound system is started first, then the timer is replaced by one that reads the injected
    // clock, and controllers left from earlier tests are killed so that they cannot be updated in
    // this one.
    void SetUp() override {
        SoundFixture::SetUp();
        gClockMs = 1000;
        FrameTimer::Get() = FrameTimer(&ReadClock, &NotSuspended);
        FrameTimer::Get().Start();
        PlaybackController::KillAll();
    }
    // The order matters: references are dropped and controllers killed first, which takes their
    // sounds along. Only then may the base class shut the sound system down, as it also checks
    // that the layer holds no memory.
    void TearDown() override {
        mHeld.clear();
        PlaybackController::KillAll();
        EXPECT_EQ(Sound::GetCount(), 0) << "every sound went with its controller";
        FrameTimer::Get() = FrameTimer();
        SoundFixture::TearDown();
    }

    // A controller of the data's length playing a new Sound of `name` (written from `pcm`),
    // attached under its own name. Flags are set before the Sound binds.
    Sound *Play(const std::string &name, const sound_tool::Pcm &pcm, uint32_t flags = 0, float contribution = 1.0f,
                bool writeFile = true) {
        // Callers that share one file between several sounds write it themselves and pass false,
        // in which case `pcm` is not used.
        if (writeFile)
            Put(name, sound_tool::WriteWav(pcm));
        Handle<SoundData> data(String(name.c_str()));
        EXPECT_NE(data.GetObject(), nullptr) << name;
        PlaybackController *c = PlaybackController::New();
        // The reference keeps the controller alive for the length of the test, so it can still be
        // used after it has been killed or has ended.
        mHeld.emplace_back(c);
        c->SetFlags(flags);
        // If the data did not load, the failure is already reported above, and length 0 avoids a
        // null dereference here.
        c->SetLength(data.GetObject() != nullptr ? data.GetObject()->GetLength() : 0.0f);
        c->SetContribution(contribution);
        // Not deleted by the test: the sound goes when its controller goes, which TearDown checks
        // through the count.
        auto *sound = new Sound();
        sound->SetSoundData(data);
        sound->SetPlaybackController(c);
        c->Play();
        Sound::AttachAnon(c, sound);
        return sound;
    }

    // One frame: the clock, the controllers, the sound system; then the frame's samples.
    std::vector<float> Frame() {
        gClockMs += 50;
        FrameTimer::Get().Update();
        // The first argument is the scaled step and the second the real one: at time scale 0.5
        // they are 0.025 and 0.05. Controllers marked real-time need the second.
        PlaybackController::UpdateAll(kStep * FrameTimer::Get().GetTimeScale(), kStep);
        SoundSystem::Update();
        return Render(kFrame);
    }

    // Compares with exact zero, without a tolerance, so even a very faint channel counts as heard.
    static bool Silent(const std::vector<float> &samples) {
        for (float s : samples)
            if (s != 0.0f)
                return false;
        return true;
    }

    std::vector<Ptr<PlaybackController>> mHeld;
};

// Built once and shared, since many tests use it. It holds 144,000 samples, enough for 60 frames.
const sound_tool::Pcm &Tone3s() {
    static const sound_tool::Pcm tone = sound_tool::Tone(440.0, 3.0, 48000, 1, 0.5);
    return tone;
}

TEST_F(SoundTest, AOneShotStartsOnlyInsideItsStartWindowAndALoopingOneAlways) {
    struct Case {
        double seconds;
        float controllerStart; // the controller's time when the sound first updates
        bool looping;
        bool starts;
    };
    // 3.0 s: the window is 3.0 x 0.95 = 2.85 s. 0.4 s: max(0.02, 0.4 x 0.25 x 0.95) x 0.4 = 0.038 s,
    // below twice the frame time (0.1 s), which wins.
    const Case cases[] = {
        {3.0, 2.9f, false, false}, {3.0, 2.8f, false, true}, {3.0, 2.9f, true, true},
        {0.4, 0.09f, false, true}, {0.4, 0.11f, false, false}, {0.4, 0.3f, true, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets its own file, so a start in one case cannot affect the data used by the
        // next.
        const std::string name = "window" + std::to_string(n++) + ".wav";
        Sound *sound = Play(name, sound_tool::Tone(440.0, c.seconds, 48000, 1, 0.5),
                            c.looping ? uint32_t(PlaybackController::eLooping) : 0u);
        PlaybackController *controller = sound->GetPlaybackController();
        // The controller's first frame only clears its just-started bit: the sound's first
        // update sees this time.
        controller->SetTime(c.controllerStart);
        Frame();
        // Only the existence of a channel is checked. A looping sound starts even late in its
        // length, because it can join at the controller's time.
        EXPECT_EQ(sound->GetChannel() != nullptr, c.starts)
            << c.seconds << " s at " << c.controllerStart << (c.looping ? " looping" : "");
        // The frame after the kill lets the old sound go before the next case begins.
        controller->Kill();
        Frame();
    }
}

TEST_F(SoundTest, AFadeInPlaysEachFrameAtTheContributionTimesTheGroupVolume) {
    SoundSystem::SetPreferenceVolume(SoundSystem::eCategorySound, 0.8f);
    const sound_tool::Pcm &tone = Tone3s();
    Sound *sound = Play("fade.wav", tone);
    PlaybackController *c = sound->GetPlaybackController();
    // Replaces the contribution of 1 that Play has set; the fade then scales this 0.5.
    c->SetContribution(0.5f);
    c->FadeIn(2.0f, PlaybackController::eFadeLinear);
    // The channel starts in the first frame whose volume reaches 0.01, at the sound's start.
    int started = -1;
    // The fade lasts 2 s and so ends at frame 40; the last ten frames hold the full gain of 0.5 x
    // 0.8 = 0.4.
    for (int k = 0; k < 50; ++k) {
        const std::vector<float> out = Frame();
        const float t = kStep * float(k); // the controller's time in frame k (the first frame keeps 0)
        const float contribution = 0.5f * std::min(t / 2.0f, 1.0f);
        // Below 0.01 no channel is started at all. In frame 0 the time is 0, and so is the
        // contribution.
        if (contribution < 0.01f) {
            EXPECT_EQ(sound->GetChannel(), nullptr) << "frame " << k;
            EXPECT_TRUE(Silent(out));
            continue;
        }
        if (started < 0)
            started = k;
        ASSERT_NE(sound->GetChannel(), nullptr) << "frame " << k;
        EXPECT_NEAR(c->GetLiveContribution(), contribution, 1e-5f);
        // The offset counts from the frame in which the channel started: with a start in frame 1,
        // frame 3 begins at sample 4800. The starting frame is compared whole, as a new channel
        // begins at its gain without a ramp. Later frames change the gain, so the last 352 of
        // their 2400 samples are compared.
        ExpectScaled(out, tone.samples, k == started ? 0 : kSoundRamp, size_t(k - started) * kFrame,
                     contribution * 0.8f, ("frame " + std::to_string(k)).c_str());
    }
    EXPECT_EQ(started, 1) << "0.5 x 0.05 / 2 = 0.0125 is the first volume above 0.01";
}

TEST_F(SoundTest, TheControllersFlagsChooseTheGroup) {
    struct Case {
        uint32_t flags;
        SoundSystem::SoundCategory group;
    };
    // The last two cases fix the precedence when several flags are set: voice before music, music
    // before ambient.
    const Case cases[] = {
        {0, SoundSystem::eCategorySound},
        {PlaybackController::eVoice, SoundSystem::eCategoryVoice},
        {PlaybackController::eMusic, SoundSystem::eCategoryMusic},
        {PlaybackController::eAmbient, SoundSystem::eCategoryAmbient},
        {PlaybackController::eVoice | PlaybackController::eMusic, SoundSystem::eCategoryVoice},
        {PlaybackController::eMusic | PlaybackController::eAmbient, SoundSystem::eCategoryMusic},
    };
    Put("group.wav", sound_tool::WriteWav(Tone3s()));
    for (const Case &c : cases) {
        Sound *sound = Play("group.wav", Tone3s(), c.flags, 1.0f, false);
        Frame();
        ASSERT_NE(sound->GetChannel(), nullptr) << c.flags;
        FMOD::ChannelGroup *group = nullptr;
        sound->GetChannel()->getChannelGroup(&group);
        EXPECT_EQ(group, SoundSystem::GetGroup(c.group)) << std::hex << c.flags;
        sound->GetPlaybackController()->Kill();
        Frame();
    }
}

TEST_F(SoundTest, ContributionZeroStopsTheChannelAndALoopingSoundRestartsAtTheControllersTime) {
    sound_tool::Pcm tone = sound_tool::Tone(300.0, 2.0, 48000, 1, 0.5);
    Sound *sound = Play("loop.wav", tone, PlaybackController::eLooping);
    PlaybackController *c = sound->GetPlaybackController();
    for (int k = 0; k < 10; ++k)
        Frame();
    ASSERT_NE(sound->GetChannel(), nullptr);
    c->SetContribution(0.0f);
    Frame();
    // A contribution of zero closes the channel instead of letting it play on unheard.
    EXPECT_EQ(sound->GetChannel(), nullptr);
    for (int k = 0; k < 10; ++k)
        EXPECT_TRUE(Silent(Frame()));
    c->SetContribution(1.0f);
    const std::vector<float> out = Frame();
    ASSERT_NE(sound->GetChannel(), nullptr);
    // Restarted at the controller's time in whole milliseconds.
    const unsigned ms = static_cast<unsigned>(c->GetCurrentTime() * 1000.0f);
    // Shows that the controller's time ran on during the silence; without this check a restart
    // near the beginning could go unnoticed.
    EXPECT_GT(ms, 900u);
    ExpectScaled(out, tone.samples, 0, size_t(ms) * 48, 1.0f, "restarted at the controller's time");
}

TEST_F(SoundTest, ADriftAbove065SecondsIsMendedAndASmallerOneOrALoopsWrapIsLeftAlone) {
    const sound_tool::Pcm &tone = Tone3s();
    Sound *sound = Play("drift.wav", tone);
    PlaybackController *c = sound->GetPlaybackController();
    for (int k = 0; k < 4; ++k)
        Frame();
    // 1.0 s ahead: the channel moves to the controller's time.
    c->SetTime(c->GetTime() + 1.0f);
    std::vector<float> out = Frame();
    unsigned ms = static_cast<unsigned>(c->GetCurrentTime() * 1000.0f);
    // Moving the channel does not change its gain, so the comparison can start at frame 0.
    ExpectScaled(out, tone.samples, 0, size_t(ms) * 48, 1.0f, "moved 1.0 s ahead");
    // The sample the channel has reached after this frame. The next check needs it because there
    // the channel plays straight on and no longer follows the controller's time.
    size_t position = size_t(ms) * 48 + kFrame;
    // 0.6 s ahead: left alone.
    c->SetTime(c->GetTime() + 0.6f);
    out = Frame();
    ExpectScaled(out, tone.samples, 0, position, 1.0f, "a drift of 0.6 s");

    // A looping controller near its end (0.95 to 1.05 of the length) is not moved.
    sound_tool::Pcm loop = sound_tool::Tone(200.0, 2.0, 48000, 1, 0.5);
    Sound *looping = Play("wrap.wav", loop, PlaybackController::eLooping);
    c->Kill();
    for (int k = 0; k < 3; ++k)
        Frame();
    const unsigned before = static_cast<unsigned>(looping->GetChannelTime() * 1000.0f);
    // 1.95 s of 2.0 s is 0.975 of the length, inside the range treated as a wrap. The channel has
    // played about 0.15 s, so anywhere else a gap of about 1.8 s would move it.
    looping->GetPlaybackController()->SetTime(1.95f);
    Frame();
    const unsigned after = static_cast<unsigned>(looping->GetChannelTime() * 1000.0f);
    // Both times are cut to whole milliseconds, hence the tolerance of 2 around one frame of 50
    // ms.
    EXPECT_NEAR(double(after), double(before + 50), 2.0) << "the loop's wrap is not a drift";
}

// A data's length may be up to 0xFFFFFFFF ms (what its file states), and its controller's time
// up to that length, which in milliseconds a float rounds past 32 bits. Moved there, the channel
// goes to the data's last millisecond as it does for any time past what the file holds: its
// decoder cannot get there and the channel ends, as at half that time.
TEST_F(SoundTest, AControllerTimeAtALengthOf32BitMillisecondsMovesTheChannelToItsLastOne) {
    // The file holds one second of tone but states the far greater length checked below, so the
    // controller can be sent to times the decoder cannot reach.
    const std::string stated = sound_tool::WithLastGranule(
        sound_tool::WriteOgg(sound_tool::Tone(440.0, 1.0, 22050, 1, 0.5), 0.0f, 0x51D0, 2), 33048495944000202);
    Put("far.ogg", stated);
    for (bool whole : {false, true}) {
        Sound *sound = Play("far.ogg", sound_tool::Pcm(), 0, 1.0f, false);
        PlaybackController *c = sound->GetPlaybackController();
        ASSERT_EQ(c->GetLength(), 4294967.295f);
        // Heard before the move, so the silence checked afterwards must come from the move and not
        // from a sound that never started.
        EXPECT_FALSE(Silent(Frame()));
        for (int k = 0; k < 3; ++k)
            Frame();
        // As a float the length is 4294967.5 s; times 1000 it rounds to 4294967296, one more than
        // 32 bits can hold. Converting that without a limit would not give a usable position. Half
        // of it fits and serves as the comparison.
        c->SetTime(whole ? c->GetLength() : c->GetLength() / 2.0f);
        // The samples of the frame in which the channel moves are not checked; silence is required
        // from the next one on.
        Frame();
        EXPECT_TRUE(Silent(Frame())) << (whole ? "at the length" : "at half the length");
        c->Kill();
        mHeld.clear();
        // With the last reference dropped, this lets the killed controller go without a time step,
        // so the second pass starts from a clean list.
        PlaybackController::UpdateAllNoTime();
    }
}

TEST_F(SoundTest, APausedRootPausesItsSoundsWhichResumeAtTheSameSample) {
    const sound_tool::Pcm &tone = Tone3s();
    Sound *sound = Play("pause.wav", tone);
    PlaybackController *child = sound->GetPlaybackController();
    PlaybackController *root = PlaybackController::New();
    mHeld.emplace_back(root);
    // Longer than the whole test, so the root cannot reach its end and affect the child.
    root->SetLength(10.0f);
    root->Play();
    child->SetParent(root);
    for (int k = 0; k < 3; ++k)
        Frame();
    const size_t heard = 3 * kFrame;
    // The child itself is not paused; its sound has to notice the pause through the parent.
    root->Pause();
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(Silent(Frame())) << "paused";
    // The channel must survive the pause. Stopping it and starting again at the controller's time
    // would only be exact to a millisecond, not to the sample.
    ASSERT_NE(sound->GetChannel(), nullptr);
    root->Play();
    const std::vector<float> out = Frame();
    ExpectScaled(out, tone.samples, 0, heard, 1.0f, "resumed where it paused");
}

TEST_F(SoundTest, HalfTimeScaleStopsAllButRealTimeSoundsWhichPlayDownToOneHundredth) {
    Put("scaled.wav", sound_tool::WriteWav(Tone3s()));
    Sound *game = Play("scaled.wav", Tone3s(), 0, 1.0f, false);
    Sound *real = Play("scaled.wav", Tone3s(), PlaybackController::eRealTime, 1.0f, false);
    Frame();
    ASSERT_NE(game->GetChannel(), nullptr);
    ASSERT_NE(real->GetChannel(), nullptr);
    // A scaled clock would let the channel run ahead of its controller, so the ordinary sound is
    // stopped. The real-time one advances by the unscaled step and stays in time.
    FrameTimer::Get().SetTimeScale(0.5f);
    Frame();
    EXPECT_EQ(game->GetChannel(), nullptr);
    EXPECT_NE(real->GetChannel(), nullptr);
    // 0.011 and 0.009 lie just on either side of the limit of 0.01 that stops real-time sounds as
    // well.
    FrameTimer::Get().SetTimeScale(0.011f);
    Frame();
    EXPECT_NE(real->GetChannel(), nullptr);
    FrameTimer::Get().SetTimeScale(0.009f);
    Frame();
    EXPECT_EQ(real->GetChannel(), nullptr);
}

TEST_F(SoundTest, PitchScalesTheChannelsFrequencyWithinWhatTheLayerPlays) {
    Sound *sound = Play("pitch.wav", Tone3s());
    Frame();
    struct Case {
        float pitch;
        float frequency;
    };
    // The frequency is 48000 times the pitch, with the pitch held between 0.01 and 255: 1.5 gives
    // 72000, while zero, negative and NaN all give 480. The last case shows that a sound recovers
    // from an extreme value.
    const Case cases[] = {{1.5f, 72000.0f}, {0.0f, 480.0f}, {NAN, 480.0f}, {-3.0f, 480.0f},
                          {1e9f, 255.0f * 48000.0f}, {1.0f, 48000.0f}};
    for (const Case &c : cases) {
        sound->SetPitch(c.pitch);
        Frame();
        ASSERT_NE(sound->GetChannel(), nullptr);
        float frequency = 0.0f;
        sound->GetChannel()->getFrequency(&frequency);
        EXPECT_FLOAT_EQ(frequency, c.frequency) << c.pitch;
    }
}

TEST_F(SoundTest, AVoiceLineSilencedInItsLastPartPlaysToItsEndOnceAndStaysLoaded) {
    const sound_tool::Pcm line = sound_tool::Tone(250.0, 1.0, 48000, 1, 0.5);
    // The contribution is 0.3, yet the samples below are expected at gain 1: a voice line that can
    // be heard at all is not scaled by it.
    Sound *sound = Play("line.wav", line, PlaybackController::eVoice, 0.3f);
    PlaybackController *c = sound->GetPlaybackController();
    Handle<SoundData> data(String("line.wav"));
    size_t heard = 0;
    for (int k = 0; k < 8; ++k) {
        ExpectScaled(Frame(), line.samples, 0, heard, 1.0f, "a voice line plays at full volume");
        heard += kFrame;
    }
    // Eight frames have been heard, 0.4 s of the line, while the controller stands at 0.35 s
    // because its first frame keeps time 0. That leaves 12 frames of sound, just what the next
    // loop allows.
    c->SetContribution(0.0f); // at 0.35 s: in the last 0.65 s
    for (int k = 0; k < 12 && heard < line.samples.size(); ++k) {
        ExpectScaled(Frame(), line.samples, 0, heard, 1.0f, "played to its end");
        heard += kFrame;
    }
    // One more frame for the sound to notice that its channel has finished.
    Frame();
    EXPECT_EQ(sound->GetChannel(), nullptr);
    EXPECT_TRUE(sound->IsEnded());
    EXPECT_EQ(sound->GetStartCount(), 1);
    EXPECT_NE(data->GetImpl(), nullptr) << "a line that played to its end stays loaded";
    EXPECT_EQ(data->GetUseCount(), 0);
    c->SetContribution(1.0f);
    // Contribution and time would now both allow a start, so the missing channel shows that it is
    // the finished playback that prevents one.
    c->SetTime(0.1f);
    Frame();
    EXPECT_EQ(sound->GetChannel(), nullptr) << "a voice line plays once";

    // Cut in the middle: unloaded.
    Sound *cut = Play("cut.wav", line, PlaybackController::eVoice);
    Handle<SoundData> cutData(String("cut.wav"));
    // Four frames are 0.2 s, which leaves about 0.8 s and keeps the line outside the last part
    // that is played to its end.
    for (int k = 0; k < 4; ++k)
        Frame();
    ASSERT_NE(cut->GetChannel(), nullptr);
    cut->GetPlaybackController()->Kill();
    // Checked without a frame in between: Kill itself stops the sound and unloads its data.
    EXPECT_EQ(cutData->GetImpl(), nullptr) << "a line cut short is unloaded";
    EXPECT_EQ(cutData->GetUseCount(), 0);
}

TEST_F(SoundTest, TheOlderOfTwoSoundsCannotRestartOnceTheNewerStarted) {
    Put("shared.wav", sound_tool::WriteWav(Tone3s()));
    Handle<SoundData> data(String("shared.wav"));
    Sound *older = Play("shared.wav", Tone3s(), 0, 1.0f, false);
    Frame();
    // Each start on the same data takes the next generation number, and the data remembers the
    // latest. A sound whose number is older than the data's may not start again.
    EXPECT_EQ(older->GetGeneration(), 0);
    EXPECT_EQ(data->GetStartGeneration(), 0);
    Sound *newer = Play("shared.wav", Tone3s(), 0, 1.0f, false);
    Frame();
    EXPECT_EQ(newer->GetGeneration(), 1);
    EXPECT_EQ(data->GetStartGeneration(), 1);
    older->GetPlaybackController()->SetContribution(0.0f);
    Frame();
    EXPECT_EQ(older->GetChannel(), nullptr);
    // The older sound is only about 0.2 s in, well inside its start window, so the refusal comes
    // from the generation and not from the time.
    older->GetPlaybackController()->SetContribution(1.0f);
    Frame();
    EXPECT_EQ(older->GetChannel(), nullptr) << "a newer sound took the data";
    newer->GetPlaybackController()->SetContribution(0.0f);
    Frame();
    // Once the newest sound has stopped, the data goes back to -1, the value for no current start.
    EXPECT_EQ(data->GetStartGeneration(), -1);
    EXPECT_EQ(data->GetUseCount(), 0);
}

TEST_F(SoundTest, AStreamRefusedAUseStartsNothingAndTheCountNeverGoesBelowZero) {
    Put("stream.ogg", sound_tool::WriteOgg(sound_tool::Tone(220.0, 2.0, 48000, 1, 0.5), 0.3f));
    Handle<SoundData> data(String("stream.ogg"));
    std::vector<Sound *> sounds;
    for (int i = 0; i < 3; ++i) {
        Sound *sound = new Sound();
        PlaybackController *c = PlaybackController::New();
        mHeld.emplace_back(c);
        c->SetLength(2.0f);
        c->SetFlags(PlaybackController::eLooping);
        sound->SetSoundData(data);
        sound->SetPlaybackController(c);
        c->Play();
        Sound::AttachAnon(c, sound);
        // Started directly instead of by a frame, so all three sounds ask for the same data before
        // any update runs.
        sound->Start();
        sounds.push_back(sound);
    }
    // Guards the test's premise: were the data held in memory and not streamed, a third use would
    // not have to be refused.
    ASSERT_TRUE(data->GetImpl() != nullptr && data->GetImpl()->IsStreamed());
    EXPECT_EQ(sounds[2]->GetChannel(), nullptr) << "the refused use started nothing";
    EXPECT_LE(data->GetUseCount(), 2);
    for (Sound *sound : sounds)
        sound->GetPlaybackController()->Kill();
    // Three sounds are killed but at most two held a use. The refused one must not give back what
    // it never got, or the count would fall below zero.
    EXPECT_EQ(data->GetUseCount(), 0);
    // Later updates must not release the same uses a second time.
    for (int k = 0; k < 3; ++k)
        Frame();
    EXPECT_EQ(data->GetUseCount(), 0);
}

TEST_F(SoundTest, ACopyJoinsTheListOnItsOwnAndOwnsNoChannel) {
    Sound *sound = Play("copy.wav", Tone3s());
    Frame();
    ASSERT_NE(sound->GetChannel(), nullptr);
    const int32_t count = Sound::GetCount();
    {
        // The inner block destroys the copy before the original is checked again, so its
        // destructor is tested as well.
        Sound copy(*sound);
        EXPECT_EQ(Sound::GetCount(), count + 1);
        EXPECT_EQ(copy.GetChannel(), nullptr);
        EXPECT_NE(copy.GetSerial(), sound->GetSerial());
        EXPECT_NE(copy.GetAnonName(), sound->GetAnonName());
    }
    EXPECT_EQ(Sound::GetCount(), count);
    // A copy that had taken over the channel pointer would have stopped the original's channel
    // when it was destroyed.
    EXPECT_NE(sound->GetChannel(), nullptr) << "the original keeps its channel";
    Frame();
    EXPECT_NE(sound->GetChannel(), nullptr);
    sound->GetPlaybackController()->Kill();
    EXPECT_EQ(sound->GetChannel(), nullptr);
}

TEST_F(SoundTest, StolenChannelsCountAsGoneAndAVirtualOneStopsAtTheNextUpdate) {
    Put("many.wav", sound_tool::WriteWav(sound_tool::Tone(500.0, 1.0, 48000, 1, 0.1)));
    Handle<SoundData> data(String("many.wav"));
    ASSERT_NE(data.GetObject(), nullptr);
    data->SetFlags(SoundData::eFlagLoadIntoMemory); // every sound plays it at once
    std::vector<Sound *> sounds;
    for (int i = 0; i < 200; ++i) {
        sounds.push_back(Play("many.wav", Tone3s(), PlaybackController::eLooping, 1.0f, false));
        // A frame after each 20 sounds lets them start in batches, so later batches compete for
        // channels with those already playing.
        if (i % 20 == 19)
            Frame();
    }
    Frame();
    int withChannel = 0;
    for (Sound *sound : sounds)
        withChannel += sound->GetChannel() != nullptr;
    EXPECT_LE(withChannel, SoundSystem::kChannelCount);
    EXPECT_GT(withChannel, 0);
    EXPECT_GE(data->GetUseCount(), 0);
    // Sounds whose channel was taken by another must have given up their use, so there can be no
    // more uses than live channels.
    EXPECT_LE(data->GetUseCount(), withChannel);
    for (Sound *sound : sounds)
        sound->GetPlaybackController()->Kill();
    // Exactly zero: a stolen channel's use may be released once, either when the loss is noticed
    // or at the kill, but not both times.
    EXPECT_EQ(data->GetUseCount(), 0);

    Sound *sound = Play("virtual.wav", Tone3s());
    Frame();
    ASSERT_NE(sound->GetChannel(), nullptr);
    std::string debugText;
    PlatformDebugOutput::Sink previous = nullptr;
    void *previousContext = nullptr;
    PlatformDebugOutput::SetSink([](const char *text, void *context) { *static_cast<std::string *>(context) += text; },
                                 &debugText, &previous, &previousContext);
    // Calls the callback the way the layer does when a voice turns virtual; the 1 in the first
    // data argument stands for real to emulated.
    Sound::ChannelCallback(sound->GetChannel(), FMOD_CHANNEL_CALLBACKTYPE_VIRTUALVOICE, reinterpret_cast<void *>(1),
                           nullptr);
    PlatformDebugOutput::SetSink(previous, previousContext);
    EXPECT_EQ(debugText, "A sound has become emulated!\n");
    // The callback leaves a request and does not stop the channel itself. UpdateAll carries the
    // request out and clears it, so that a later start is not stopped by it.
    EXPECT_TRUE(sound->IsStopRequested());
    Sound::UpdateAll();
    EXPECT_EQ(sound->GetChannel(), nullptr);
    EXPECT_FALSE(sound->IsStopRequested());
}

TEST_F(SoundTest, WithoutASceneOnlyVoiceLinesAreInTheRoomAndMusicAndAmbienceNever) {
    struct Case {
        uint32_t flags;
        int room;
    };
    // Room is the level sent to the reverb in hundredths of a decibel: 0 sends the sound in full,
    // -10000 is the layer's silence.
    const Case cases[] = {{0, -10000},
                          {PlaybackController::eVoice, 0},
                          {PlaybackController::eMusic, -10000},
                          {PlaybackController::eAmbient, -10000}};
    Put("room.wav", sound_tool::WriteWav(Tone3s()));
    for (const Case &c : cases) {
        Sound *sound = Play("room.wav", Tone3s(), c.flags, 1.0f, false);
        Frame();
        ASSERT_NE(sound->GetChannel(), nullptr);
        FMOD_REVERB_CHANNELPROPERTIES properties;
        sound->GetChannel()->getReverbProperties(&properties);
        EXPECT_EQ(properties.Room, c.room) << std::hex << c.flags;
        // The direct level stays untouched in each case, so leaving the room does not make the
        // sound itself quieter.
        EXPECT_EQ(properties.Direct, 0);
        sound->GetPlaybackController()->Kill();
    }
}

TEST_F(SoundTest, NanOrNegativeContributionsAreSilenceAndAKilledControllerEndsItsSound) {
    Put("odd.wav", sound_tool::WriteWav(Tone3s()));
    Sound *sound = Play("odd.wav", Tone3s(), PlaybackController::eLooping, 1.0f, false);
    Frame();
    ASSERT_NE(sound->GetChannel(), nullptr);
    // NaN compares false with everything, so a test for being below the limit would let it through
    // as audible. The sound has to treat it as silence explicitly.
    for (float contribution : {NAN, -1.0f}) {
        sound->GetPlaybackController()->SetContribution(contribution);
        Frame();
        EXPECT_EQ(sound->GetChannel(), nullptr) << contribution;
        // The sound loops, so it may start again at any time; a one-shot could fall outside its
        // start window.
        sound->GetPlaybackController()->SetContribution(1.0f);
        Frame();
        EXPECT_NE(sound->GetChannel(), nullptr);
    }
    const int32_t before = Sound::GetCount();
    sound->GetPlaybackController()->Kill();
    // The test's own reference has to go as well, as it would keep the killed controller and with
    // it the sound.
    mHeld.clear();
    Frame();
    EXPECT_EQ(Sound::GetCount(), before - 1) << "the controller's end took its sound";
}

TEST_F(SoundTest, DataUnloadedUnderAPlayingSoundCountsTheChannelAsGoneAndStartsAgain) {
    const sound_tool::Pcm &tone = Tone3s();
    Sound *sound = Play("unload.wav", tone, PlaybackController::eLooping);
    Handle<SoundData> data(String("unload.wav"));
    Frame();
    ASSERT_NE(sound->GetChannel(), nullptr);
    data->UnloadImpl(); // a trim or a module's end takes the sound away
    Frame();
    // In the frame after the unload the sound may or may not have started again already, so 0 and
    // 1 are both accepted here.
    EXPECT_GE(data->GetUseCount(), 0);
    EXPECT_LE(data->GetUseCount(), 1);
    Frame();
    EXPECT_NE(sound->GetChannel(), nullptr) << "a looping sound starts again on its data";
    // Exactly one use: that of the lost channel was released and the new one was counted once.
    EXPECT_EQ(data->GetUseCount(), 1);
    sound->GetPlaybackController()->Kill();
    EXPECT_EQ(data->GetUseCount(), 0);
}

TEST_F(SoundTest, PauseAllPausesEveryChannel) {
    const sound_tool::Pcm &tone = Tone3s();
    Sound *sound = Play("all.wav", tone);
    Frame();
    ASSERT_NE(sound->GetChannel(), nullptr);
    Sound::PauseAll(true);
    // Rendered directly and not through Frame, so the controllers and their own pause handling
    // take no part in the result.
    EXPECT_TRUE(Silent(Render(kFrame)));
    bool paused = false;
    sound->GetChannel()->getPaused(&paused);
    EXPECT_TRUE(paused);
    Sound::PauseAll(false);
    // One frame was heard before the pause and the paused render used up no samples, so the tone
    // goes on at sample 2400.
    ExpectScaled(Render(kFrame), tone.samples, 0, kFrame, 1.0f, "resumed");
}

} // namespace
} // namespace sound_test
