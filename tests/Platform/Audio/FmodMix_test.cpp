// The sound layer's mix heard on the loopback device (mono, 48 kHz, float, no limiter, where a
// source passes at exactly its gain): channel volume, the group gain product with mute, pause
// of a group, pitch, positions.
#include "tests/Platform/Audio/AudioTestSupport.h"
#include "tools/sound-tool/SoundWriters.h"

namespace audio_test {
namespace {

// OpenAL Soft glides to a new gain over its first frames; comparisons start after it.
constexpr size_t kMixRamp = 2048;

// Each test renders a known number of frames and either compares them with the source samples
// times the expected gain or reads the channel's position. Channels are mostly started paused, so
// that volume, group, pitch or position is in place before the first frame. Successive renders
// continue where the last one ended, so the source offset given to ExpectSamples grows by the
// frames already rendered.
class FmodMix : public LayerFixture {};

TEST_F(FmodMix, ChannelVolumeScalesTheSourceExactly) {
    const sound_tool::Pcm tone = sound_tool::Tone(440.0, 1.0, 48000, 1, 0.8);
    FMOD::Sound *sound = Create("tone.wav", sound_tool::WriteWav(tone), false);
    ASSERT_NE(sound, nullptr);
    // Started paused, so that no frame is mixed at full volume before the gain is set.
    FMOD::Channel *channel = Play(sound, true);
    ASSERT_EQ(channel->setVolume(0.5f), FMOD_OK);
    ASSERT_EQ(channel->setPaused(false), FMOD_OK);
    ExpectSamples(Render(9600), tone.samples, kMixRamp, 0, 0.5f, 1e-6f, "volume 0.5");
    // A change mid-play is heard once the glide is over (a start past the first frame glides in
    // the same way).
    ASSERT_EQ(channel->setVolume(0.25f), FMOD_OK);
    // The first render used up 9600 frames of the tone, so this one is compared from source frame
    // 9600 on, again after the glide.
    ExpectSamples(Render(9600), tone.samples, kMixRamp, 9600, 0.25f, 1e-6f, "volume 0.25");
}

TEST_F(FmodMix, GroupGainIsMasterTimesGroupTimesChannelWithMutePassedDown) {
    const sound_tool::Pcm tone = sound_tool::Tone(300.0, 2.0, 48000, 1, 0.9);
    FMOD::Sound *sound = Create("tone.wav", sound_tool::WriteWav(tone), false);
    FMOD::ChannelGroup *master = nullptr, *music = nullptr, *inner = nullptr;
    ASSERT_EQ(mSystem->getMasterChannelGroup(&master), FMOD_OK);
    ASSERT_EQ(mSystem->createChannelGroup("music", &music), FMOD_OK);
    ASSERT_EQ(mSystem->createChannelGroup("inner", &inner), FMOD_OK);
    ASSERT_EQ(master->addGroup(music), FMOD_OK);
    ASSERT_EQ(music->addGroup(inner), FMOD_OK);
    // A group never becomes its own ancestor.
    EXPECT_EQ(inner->addGroup(music), FMOD_ERR_INVALID_PARAM);
    ASSERT_EQ(master->setVolume(0.8f), FMOD_OK);
    ASSERT_EQ(music->setVolume(0.5f), FMOD_OK);
    ASSERT_EQ(inner->setVolume(0.75f), FMOD_OK);
    FMOD::Channel *channel = Play(sound, true);
    ASSERT_EQ(channel->setChannelGroup(inner), FMOD_OK);
    ASSERT_EQ(channel->setVolume(0.5f), FMOD_OK);
    ASSERT_EQ(channel->setPaused(false), FMOD_OK);
    // The product is 0.15, so a source sample of 0.5 is heard as 0.075.
    ExpectSamples(Render(4800), tone.samples, kMixRamp, 0, 0.8f * 0.5f * 0.75f * 0.5f, 1e-6f, "product");

    ASSERT_EQ(music->setMute(true), FMOD_OK);
    // The mute sits two levels above the channel. The source keeps moving while muted, so the
    // offsets go on in steps of 4800 and the sound returns later in the tone, not where it was
    // muted.
    ExpectSamples(Render(4800), tone.samples, kMixRamp, 4800, 0.0f, 1e-6f, "muted group above");
    ASSERT_EQ(music->setMute(false), FMOD_OK);
    ASSERT_EQ(master->setMute(true), FMOD_OK);
    ExpectSamples(Render(4800), tone.samples, kMixRamp, 9600, 0.0f, 1e-6f, "muted master");
    ASSERT_EQ(master->setMute(false), FMOD_OK);
    // Muting does not overwrite a volume: the same product of 0.15 is back without setting
    // anything again.
    ExpectSamples(Render(4800), tone.samples, kMixRamp, 14400, 0.8f * 0.5f * 0.75f * 0.5f, 1e-6f, "unmuted");
    // Starts as the opposite of the expected answer, so a call that writes nothing fails the
    // check.
    bool muted = true;
    EXPECT_EQ(master->getMute(&muted), FMOD_OK);
    EXPECT_FALSE(muted);

    // A released group's channels go to the master group.
    ASSERT_EQ(inner->release(), FMOD_OK);
    FMOD::ChannelGroup *now = nullptr;
    ASSERT_EQ(channel->getChannelGroup(&now), FMOD_OK);
    EXPECT_EQ(now, master);
    // The channel goes to the master and not to music, the parent of the released group. Only 0.8
    // and the channel's own 0.5 remain, so the gain is 0.4 and not 0.2.
    ExpectSamples(Render(4800), tone.samples, kMixRamp, 19200, 0.8f * 0.5f, 1e-6f, "in the master group");
    // The master group cannot be released, as it is where the channels of released groups go.
    EXPECT_EQ(master->release(), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(master->setVolume(-1.0f), FMOD_ERR_INVALID_PARAM);
}

TEST_F(FmodMix, APausedGroupIsSilentAndResumesAtTheSameSample) {
    const sound_tool::Pcm chirp = sound_tool::Chirp(200.0, 2000.0, 1.0, 48000, 1, 0.7);
    FMOD::Sound *sound = Create("chirp.wav", sound_tool::WriteWav(chirp), false);
    FMOD::ChannelGroup *sfx = nullptr;
    ASSERT_EQ(mSystem->createChannelGroup("sfx", &sfx), FMOD_OK);
    FMOD::Channel *channel = Play(sound, true);
    ASSERT_EQ(channel->setChannelGroup(sfx), FMOD_OK);
    ASSERT_EQ(channel->setPaused(false), FMOD_OK);
    ExpectSamples(Render(4800), chirp.samples, 0, 0, 1.0f, 1e-6f, "before the pause");

    ASSERT_EQ(sfx->setPaused(true), FMOD_OK);
    // An empty source with zero tolerance asks for exact silence from the first frame, with no
    // glide allowed.
    ExpectSamples(Render(4800), {}, 0, 0, 0.0f, 0.0f, "paused");
    unsigned int position = 0;
    ASSERT_EQ(channel->getPosition(&position, FMOD_TIMEUNIT_PCM), FMOD_OK);
    // Only the frames before the pause count. The 4800 silent ones did not move the source.
    EXPECT_EQ(position, 4800u);
    bool paused = true;
    ASSERT_EQ(channel->getPaused(&paused), FMOD_OK);
    EXPECT_FALSE(paused) << "the channel's own flag is its own";

    ASSERT_EQ(sfx->setPaused(false), FMOD_OK);
    // Compared from its first frame at source frame 4800. With a chirp, even a small slip in
    // position would show.
    ExpectSamples(Render(4800), chirp.samples, 0, 4800, 1.0f, 1e-6f, "resumed");
}

TEST_F(FmodMix, PitchOneAndAHalfAdvancesASource7200FramesIn4800) {
    const sound_tool::Pcm tone = sound_tool::Tone(440.0, 1.0, 48000, 1, 0.5);
    FMOD::Sound *sound = Create("tone.wav", sound_tool::WriteWav(tone), false);
    float frequency = 0.0f;
    ASSERT_EQ(sound->getDefaults(&frequency, nullptr, nullptr, nullptr), FMOD_OK);
    EXPECT_EQ(frequency, 48000.0f);
    FMOD::Channel *channel = Play(sound, true);
    // This gives 72000 Hz, one and a half times the output rate.
    ASSERT_EQ(channel->setFrequency(frequency * 1.5f), FMOD_OK);
    ASSERT_EQ(channel->setPaused(false), FMOD_OK);
    // The samples are dropped because a resampled tone no longer matches its source frame by
    // frame. The test relies on the position alone.
    Render(4800);
    unsigned int position = 0;
    ASSERT_EQ(channel->getPosition(&position, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(position, 7200u);
    ASSERT_EQ(channel->getPosition(&position, FMOD_TIMEUNIT_MS), FMOD_OK);
    // Milliseconds are counted at the sound's own rate, whatever the pitch: 7200 frames at 48 to
    // the millisecond are 150.
    EXPECT_EQ(position, 150u);
    EXPECT_EQ(channel->setFrequency(-1.0f), FMOD_ERR_INVALID_PARAM);
    // NaN compares false with every number, so a plain test for less than zero would let it
    // through.
    EXPECT_EQ(channel->setFrequency(std::nanf("")), FMOD_ERR_INVALID_PARAM);
}

TEST_F(FmodMix, FrequencyIsHertzOverTheSoundsOwnRate) {
    // A 24 kHz sound played at 36 kHz moves 0.75 of its frames per 48 kHz output frame.
    const sound_tool::Pcm tone = sound_tool::Tone(440.0, 1.0, 24000, 1, 0.5);
    FMOD::Sound *sound = Create("tone24.wav", sound_tool::WriteWav(tone), false);
    FMOD::Channel *channel = Play(sound, true);
    ASSERT_EQ(channel->setFrequency(36000.0f), FMOD_OK);
    ASSERT_EQ(channel->setPaused(false), FMOD_OK);
    Render(4800);
    unsigned int position = 0;
    ASSERT_EQ(channel->getPosition(&position, FMOD_TIMEUNIT_PCM), FMOD_OK);
    // 4800 output frames times 0.75 are 3600. At the sound's own rate it would have moved only
    // 2400.
    EXPECT_EQ(position, 3600u);
    float frequency = 0.0f;
    ASSERT_EQ(channel->getFrequency(&frequency), FMOD_OK);
    // The answer is in hertz as it was set, not the ratio of 1.5 to the sound's rate.
    EXPECT_EQ(frequency, 36000.0f);
}

TEST_F(FmodMix, SetPositionInMillisecondsOnALoadedSound) {
    const sound_tool::Pcm chirp = sound_tool::Chirp(100.0, 900.0, 2.0, 48000, 1, 0.6);
    FMOD::Sound *sound = Create("chirp.wav", sound_tool::WriteWav(chirp), false);
    unsigned int length = 0;
    ASSERT_EQ(sound->getLength(&length, FMOD_TIMEUNIT_MS), FMOD_OK);
    EXPECT_EQ(length, 2000u);
    FMOD::Channel *channel = Play(sound, true);
    // 1250 ms at 48 frames each is source frame 60000, the offset compared below.
    ASSERT_EQ(channel->setPosition(1250, FMOD_TIMEUNIT_MS), FMOD_OK);
    ASSERT_EQ(channel->setPaused(false), FMOD_OK);
    ExpectSamples(Render(4800), chirp.samples, kMixRamp, 60000, 1.0f, 1e-6f, "from 1.25 s");
    // Beyond the length nothing moves.
    EXPECT_EQ(channel->setPosition(2000, FMOD_TIMEUNIT_MS), FMOD_ERR_INVALID_PARAM);
    unsigned int position = 0;
    ASSERT_EQ(channel->getPosition(&position, FMOD_TIMEUNIT_PCM), FMOD_OK);
    // This is the start at 60000 plus the 4800 frames rendered; the refused call left it alone.
    EXPECT_EQ(position, 64800u);
}

TEST_F(FmodMix, ALoopingSoundWrapsAndAOneShotEnds) {
    const sound_tool::Pcm tone = sound_tool::Tone(1000.0, 0.05, 48000, 1, 0.5); // 2400 frames
    FMOD::Sound *sound = Create("short.wav", sound_tool::WriteWav(tone), false);
    ASSERT_EQ(sound->setMode(FMOD_LOOP_NORMAL), FMOD_OK);
    // A count of -1 loops without end and 0 plays once. The count matters only while the mode is a
    // looping one.
    ASSERT_EQ(sound->setLoopCount(-1), FMOD_OK);
    FMOD::Channel *looping = Play(sound);
    // Holds three copies in the end: 3 times 2400 frames is the 7200 rendered, so both seams are
    // compared and a gap or a repeated sample at either one fails.
    std::vector<int16_t> twice = tone.samples;
    twice.insert(twice.end(), tone.samples.begin(), tone.samples.end());
    twice.insert(twice.end(), tone.samples.begin(), tone.samples.end());
    ExpectSamples(Render(7200), twice, 0, 0, 1.0f, 1e-6f, "three passes");
    bool loopingPlays = false;
    // Ended channels are retired in the update, so the loop has to be seen to survive one.
    ASSERT_EQ(mSystem->update(), FMOD_OK);
    ASSERT_EQ(looping->isPlaying(&loopingPlays), FMOD_OK);
    EXPECT_TRUE(loopingPlays);
    ASSERT_EQ(looping->stop(), FMOD_OK);

    // Made endless by the sound, then once by the channel: its end is found at the next update.
    FMOD::Channel *once = Play(sound, true);
    // The channel's own count overrides the one it got from the sound, which stays at -1.
    ASSERT_EQ(once->setLoopCount(0), FMOD_OK);
    ASSERT_EQ(once->setPaused(false), FMOD_OK);
    ExpectSamples(Render(4800), tone.samples, 0, 0, 1.0f, 1e-6f, "one pass, then silence");
    ASSERT_EQ(mSystem->update(), FMOD_OK);
    bool oncePlays = true;
    // After the update the handle itself is refused, rather than answering that nothing plays.
    EXPECT_EQ(once->isPlaying(&oncePlays), FMOD_ERR_INVALID_HANDLE);

    // A sound whose mode does not loop plays once whatever its loop count.
    ASSERT_EQ(sound->setMode(FMOD_LOOP_OFF), FMOD_OK);
    FMOD::Channel *plain = Play(sound);
    ExpectSamples(Render(4800), tone.samples, 0, 0, 1.0f, 1e-6f, "loop off");
    bool playing = true;
    // No update has run since the end, so the handle is still valid and the answer is a plain
    // false.
    ASSERT_EQ(plain->isPlaying(&playing), FMOD_OK);
    EXPECT_FALSE(playing);
}

} // namespace
} // namespace audio_test
