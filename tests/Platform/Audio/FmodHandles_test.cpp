// Channel handles of the sound layer: a channel that ended or was stopped answers "invalid
// handle", one whose slot a newer play took answers "stolen"; end events come only from
// System::update, on its caller's thread.
#include <thread>

#include "tests/Platform/Audio/AudioTestSupport.h"
#include "tools/sound-tool/SoundWriters.h"

namespace audio_test {
namespace {

// These tests follow a channel handle from play to the point where it stops being valid, and check
// which error it then gives. A handle whose sound ended, was stopped or was released gives
// FMOD_ERR_INVALID_HANDLE, while one displaced by a newer play gives FMOD_ERR_CHANNEL_STOLEN.
// Render moves the sound forward, but the end of a channel is only reported and its handle only
// retired in System::update, so the order of render, check and update matters in each test.
class FmodHandles : public LayerFixture {};

// Records each end event with the thread it came on. The lists are function-local statics that
// last from test to test, so a test clears those it reads before it installs the callback.
struct EndLog {
    static std::vector<FMOD::Channel *> &Ended() {
        static std::vector<FMOD::Channel *> ended;
        return ended;
    }
    static std::vector<std::thread::id> &Threads() {
        static std::vector<std::thread::id> threads;
        return threads;
    }
    static FMOD_RESULT Callback(FMOD::Channel *channel, FMOD_CHANNEL_CALLBACKTYPE type, void *, void *) {
        // Other kinds of channel event are let through unrecorded, so the counts in the tests are
        // counts of ends alone.
        if (type == FMOD_CHANNEL_CALLBACKTYPE_END) {
            Ended().push_back(channel);
            Threads().push_back(std::this_thread::get_id());
        }
        return FMOD_OK;
    }
};

TEST_F(FmodHandles, AChannelThatEndedAnswersInvalidHandleAfterTheUpdate) {
    FMOD::Sound *sound = Create("short.wav", sound_tool::WriteWav(sound_tool::Tone(500.0, 0.05, 48000, 1, 0.5)), false);
    FMOD::Channel *channel = Play(sound);
    EndLog::Ended().clear();
    EndLog::Threads().clear();
    ASSERT_EQ(channel->setCallback(&EndLog::Callback), FMOD_OK);
    Render(4800); // past the sound's 2400 frames
    // Until the update the handle stands; the sound no longer plays.
    bool playing = true;
    // Between the end of the sound and the next update the call still succeeds and reports false;
    // only after the update does the same call fail.
    ASSERT_EQ(channel->isPlaying(&playing), FMOD_OK);
    EXPECT_FALSE(playing);
    EXPECT_TRUE(EndLog::Ended().empty()) << "no event outside the update";

    ASSERT_EQ(mSystem->update(), FMOD_OK);
    ASSERT_EQ(EndLog::Ended().size(), 1u);
    EXPECT_EQ(EndLog::Ended()[0], channel);
    EXPECT_EQ(EndLog::Threads()[0], std::this_thread::get_id());
    EXPECT_EQ(channel->isPlaying(&playing), FMOD_ERR_INVALID_HANDLE);
    float volume = 0.0f;
    EXPECT_EQ(channel->getVolume(&volume), FMOD_ERR_INVALID_HANDLE);
    // A second update must not report the same end again.
    ASSERT_EQ(mSystem->update(), FMOD_OK);
    EXPECT_EQ(EndLog::Ended().size(), 1u) << "one event per end";
}

TEST_F(FmodHandles, AStoppedChannelAnswersInvalidHandleAndHearsNoEnd) {
    FMOD::Sound *sound = Create("tone.wav", sound_tool::WriteWav(sound_tool::Tone(500.0, 1.0, 48000, 1, 0.5)), false);
    FMOD::Channel *channel = Play(sound);
    EndLog::Ended().clear();
    // The callback is installed before the stop, so the empty list at the end shows that stop()
    // sends no end event, neither at once nor in the next update.
    ASSERT_EQ(channel->setCallback(&EndLog::Callback), FMOD_OK);
    ASSERT_EQ(channel->stop(), FMOD_OK);
    EXPECT_EQ(channel->stop(), FMOD_ERR_INVALID_HANDLE);
    // No expected samples, with gain and tolerance both zero: the output has to be exact silence,
    // without a fading tail.
    ExpectSamples(Render(2400), {}, 0, 0, 0.0f, 0.0f, "stopped");
    ASSERT_EQ(mSystem->update(), FMOD_OK);
    EXPECT_TRUE(EndLog::Ended().empty());
    int playing = -1;
    ASSERT_EQ(mSystem->getChannelsPlaying(&playing), FMOD_OK);
    EXPECT_EQ(playing, 0);
}

TEST_F(FmodHandles, TheTwentyFifthPlayTakesTheOldestChannel) {
    FMOD::Sound *sound = Create("tone.wav", sound_tool::WriteWav(sound_tool::Tone(500.0, 0.5, 48000, 1, 0.01)), false);
    std::vector<FMOD::Channel *> channels;
    // Fills all 24 channels. Nothing is rendered or updated between the plays, so none of them can
    // end by itself and free a slot.
    for (int i = 0; i < 24; ++i)
        channels.push_back(Play(sound));
    int playing = 0;
    ASSERT_EQ(mSystem->getChannelsPlaying(&playing), FMOD_OK);
    EXPECT_EQ(playing, 24);
    FMOD::Channel *newest = Play(sound);
    ASSERT_NE(newest, nullptr);
    bool isPlaying = false;
    // The oldest play gave up its slot. Its handle must not reach the new sound there, so
    // setVolume is refused as well as isPlaying.
    EXPECT_EQ(channels[0]->isPlaying(&isPlaying), FMOD_ERR_CHANNEL_STOLEN);
    EXPECT_EQ(channels[0]->setVolume(0.5f), FMOD_ERR_CHANNEL_STOLEN);
    for (int i = 1; i < 24; ++i)
        EXPECT_EQ(channels[static_cast<size_t>(i)]->isPlaying(&isPlaying), FMOD_OK) << i;
    EXPECT_EQ(newest->isPlaying(&isPlaying), FMOD_OK);
    EXPECT_TRUE(isPlaying);
    // The next play takes the next oldest.
    Play(sound);
    EXPECT_EQ(channels[1]->isPlaying(&isPlaying), FMOD_ERR_CHANNEL_STOLEN);
    // A channel that ended in the ordinary way is invalid, not stolen.
    ASSERT_EQ(newest->stop(), FMOD_OK);
    EXPECT_EQ(newest->isPlaying(&isPlaying), FMOD_ERR_INVALID_HANDLE);
}

TEST_F(FmodHandles, AStreamPlaysOnOneChannelAtATime) {
    FMOD::Sound *stream = Create("tone.wav", sound_tool::WriteWav(sound_tool::Tone(500.0, 1.0, 48000, 1, 0.5)), true);
    FMOD::Channel *first = Play(stream);
    FMOD::Channel *second = Play(stream);
    bool playing = false;
    // Stolen although other channels are free: a stream has a single reading position, so a second
    // play takes it over from the first.
    EXPECT_EQ(first->isPlaying(&playing), FMOD_ERR_CHANNEL_STOLEN);
    EXPECT_EQ(second->isPlaying(&playing), FMOD_OK);
    FMOD::Sound *current = nullptr;
    ASSERT_EQ(second->getCurrentSound(&current), FMOD_OK);
    EXPECT_EQ(current, stream);
}

TEST_F(FmodHandles, AReleasedSoundEndsItsChannels) {
    FMOD::Sound *sound = Create("tone.wav", sound_tool::WriteWav(sound_tool::Tone(500.0, 1.0, 48000, 1, 0.5)), false);
    FMOD::Channel *channel = Play(sound);
    // Any distinct address serves as the tag. Reading it back first shows that the handle works,
    // so the failure after the release is due to the release.
    void *tag = &channel;
    ASSERT_EQ(channel->setUserData(tag), FMOD_OK);
    void *back = nullptr;
    ASSERT_EQ(channel->getUserData(&back), FMOD_OK);
    EXPECT_EQ(back, tag);
    ASSERT_EQ(sound->release(), FMOD_OK);
    EXPECT_EQ(channel->getUserData(&back), FMOD_ERR_INVALID_HANDLE);
    ExpectSamples(Render(2400), {}, 0, 0, 0.0f, 0.0f, "released");
}

TEST_F(FmodHandles, ACallbackMayStopAndPlayFromInsideTheUpdate) {
    FMOD::Sound *sound = Create("short.wav", sound_tool::WriteWav(sound_tool::Tone(500.0, 0.02, 48000, 1, 0.5)), false);
    // The callback is a plain function, so the system and the sound reach it through statics,
    // which must be set before the update runs it.
    struct Replay {
        static FMOD::System *&System() {
            static FMOD::System *system = nullptr;
            return system;
        }
        static FMOD::Sound *&Played() {
            static FMOD::Sound *sound = nullptr;
            return sound;
        }
        static FMOD_RESULT Callback(FMOD::Channel *channel, FMOD_CHANNEL_CALLBACKTYPE, void *, void *) {
            // The result is ignored, since the channel is ending already; what matters is that the
            // call is allowed here.
            channel->stop();
            FMOD::Channel *again = nullptr;
            // The new channel gets no callback, so its own end starts no further replay.
            System()->playSound(FMOD_CHANNEL_FREE, Played(), false, &again);
            return FMOD_OK;
        }
    };
    Replay::System() = mSystem;
    Replay::Played() = sound;
    FMOD::Channel *channel = Play(sound);
    ASSERT_EQ(channel->setCallback(&Replay::Callback), FMOD_OK);
    // The sound has 0.02 * 48000 = 960 frames, so 2400 carry it past its end and the update below
    // calls the callback.
    Render(2400);
    ASSERT_EQ(mSystem->update(), FMOD_OK);
    int playing = 0;
    ASSERT_EQ(mSystem->getChannelsPlaying(&playing), FMOD_OK);
    // Exactly one: the finished channel no longer counts, and the update that ran the callback
    // must not clear away the channel started within it.
    EXPECT_EQ(playing, 1) << "the play inside the callback stands";
}

} // namespace
} // namespace audio_test
