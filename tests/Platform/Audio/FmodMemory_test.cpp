// The sound layer's memory: every block of its own through the memory callbacks, the count of
// bytes held (its blocks plus the samples handed to OpenAL) rising with a sound and falling back
// when it is released, a callback that answers null failing the sound and reaching the system
// callback; and the two ways the layer runs without a caller's render: the stream thread and the
// loopback device rendered by elapsed time when no device opens.
#include <cstdlib>
#include <thread>

#include "tests/Platform/Audio/AudioTestSupport.h"
#include "tools/sound-tool/SoundWriters.h"

namespace audio_test {
namespace {

// Replaces the layer's allocator with counting callbacks and compares the layer's own byte count
// with what a sound should cost. The callbacks and the event list keep their state in static
// functions, because the layer calls them as plain functions with no object attached. The
// callbacks go in before the base fixture makes a system and come out after it is gone, since they
// cannot change while one exists. The remaining tests build their own system, one with the stream
// thread on and one with the default output, and wait in bounded loops for work done on another
// thread or by elapsed time.
struct CountingMemory {
    static std::atomic<int> &Blocks() {
        static std::atomic<int> blocks{0};
        return blocks;
    }
    // While this is set, Alloc and Realloc answer null and leave the count alone. Free still
    // works, so a sound that fails halfway can give back what it already holds.
    static std::atomic<bool> &Refusing() {
        static std::atomic<bool> refusing{false};
        return refusing;
    }
    static void *Alloc(unsigned int size) {
        if (Refusing())
            return nullptr;
        ++Blocks();
        return std::malloc(size);
    }
    static void *Realloc(void *block, unsigned int size) {
        if (Refusing())
            return nullptr;
        // Growing from null is a new block, while resizing an old one leaves the count alone: an
        // Alloc, a Realloc of that block and a Free end at zero.
        if (block == nullptr)
            ++Blocks();
        return std::realloc(block, size);
    }
    static void Free(void *block) {
        // Freeing null is allowed and does nothing, so it must not lower the count.
        if (block != nullptr)
            --Blocks();
        std::free(block);
    }
};

struct SystemEvents {
    static std::vector<int> &Types() {
        static std::vector<int> types;
        return types;
    }
    static FMOD_RESULT Callback(FMOD::System *, FMOD_SYSTEM_CALLBACKTYPE type, void *, void *) {
        Types().push_back(type);
        return FMOD_OK;
    }
};

class FmodMemory : public LayerFixture {
public:
    void SetUp() override {
        // Both statics outlive a test, so they are reset before anything can allocate.
        CountingMemory::Refusing() = false;
        CountingMemory::Blocks() = 0;
        // This has to come before the base SetUp: once a system exists the call answers
        // FMOD_ERR_INITIALIZED. The null pool of length 0 leaves the callbacks as the source of
        // memory.
        ASSERT_EQ(FMOD_Memory_Initialize(nullptr, 0, &CountingMemory::Alloc, &CountingMemory::Realloc,
                                         &CountingMemory::Free, 0xFFFFFFFF),
                  FMOD_OK);
        LayerFixture::SetUp();
        // The list also outlives a test. It is emptied before the callback is registered, so it
        // holds only events of this test.
        SystemEvents::Types().clear();
        ASSERT_EQ(mSystem->setCallback(&SystemEvents::Callback), FMOD_OK);
    }
    void TearDown() override {
        // The base goes first: the block count can reach zero, and the callbacks can be taken out,
        // only once the system is gone.
        LayerFixture::TearDown();
        EXPECT_EQ(CountingMemory::Blocks().load(), 0) << "every block returned through the callbacks";
        EXPECT_EQ(FMOD_Memory_Initialize(nullptr, 0, nullptr, nullptr, nullptr, 0), FMOD_OK);
    }
    static int Current() {
        int current = -1;
        FMOD_Memory_GetStats(&current, nullptr, true);
        return current;
    }
};

TEST_F(FmodMemory, TheCountRisesWithASoundAndFallsWhenItIsReleased) {
    EXPECT_GT(CountingMemory::Blocks().load(), 0) << "the system itself came from the callbacks";
    // The system already holds memory, so the sizes below are measured as differences from this
    // point.
    const int before = Current();
    FMOD::Sound *loaded = Create("tone.wav", sound_tool::WriteWav(sound_tool::Tone(440.0, 1.0, 48000, 1, 0.5)), false);
    // One second of mono 16-bit samples held by OpenAL, plus the sound's own record.
    EXPECT_GE(Current() - before, 96000);
    // The margin leaves room for the record but not for a second copy of the samples, which would
    // bring the difference to 192000.
    EXPECT_LT(Current() - before, 96000 + 4096);
    // Loaded whole, these four seconds would take 384000 bytes. As a stream it needs a quarter
    // second per block: 12000 frames of 2 bytes, or 24000, and five of those make 120000.
    FMOD::Sound *stream = Create("tone2.wav", sound_tool::WriteWav(sound_tool::Tone(440.0, 4.0, 48000, 1, 0.5)), true);
    // Four quarter-second buffers and the staging block of one.
    EXPECT_GE(Current() - before, 96000 + 5 * 24000);
    int peak = 0;
    FMOD_Memory_GetStats(nullptr, &peak, false);
    // The peak may lie above the present count, because making a sound can hold more for a moment
    // than it keeps.
    EXPECT_GE(peak, Current());
    ASSERT_EQ(stream->release(), FMOD_OK);
    ASSERT_EQ(loaded->release(), FMOD_OK);
    EXPECT_EQ(Current(), before);
}

TEST_F(FmodMemory, ACallbackAnsweringNullFailsTheSoundAndReachesTheSystemCallback) {
    const std::string wav = sound_tool::WriteWav(sound_tool::Tone(440.0, 1.0, 48000, 1, 0.5));
    MemoryFiles::Files()["tone.wav"] = wav;
    const int before = Current();
    // Refusal starts only after the system and the baseline exist, so the failure falls on the
    // sound and not on the setup.
    CountingMemory::Refusing() = true;
    FMOD::Sound *sound = nullptr;
    EXPECT_EQ(mSystem->createSound("tone.wav", FMOD_DEFAULT, nullptr, &sound), FMOD_ERR_MEMORY);
    EXPECT_EQ(sound, nullptr);
    EXPECT_EQ(mSystem->createStream("tone.wav", FMOD_DEFAULT, nullptr, &sound), FMOD_ERR_MEMORY);
    EXPECT_EQ(sound, nullptr);
    CountingMemory::Refusing() = false;
    // Checked first, because the loop below would pass on an empty list without testing anything.
    ASSERT_FALSE(SystemEvents::Types().empty());
    for (int type : SystemEvents::Types())
        EXPECT_EQ(type, FMOD_SYSTEM_CALLBACKTYPE_MEMORYALLOCATIONFAILED);
    EXPECT_EQ(Current(), before) << "nothing of the failed sounds is held";
    // With memory again the same sound loads.
    ASSERT_EQ(mSystem->createSound("tone.wav", FMOD_DEFAULT, nullptr, &sound), FMOD_OK);
    ASSERT_EQ(sound->release(), FMOD_OK);
}

TEST_F(FmodMemory, CallbacksChangeOnlyWhileNoSystemExists) {
    // Even the same callbacks are refused while the fixture's system lives. A change at this point
    // could send a block to a Free that does not match the Alloc it came from.
    EXPECT_EQ(FMOD_Memory_Initialize(nullptr, 0, &CountingMemory::Alloc, &CountingMemory::Realloc, &CountingMemory::Free,
                                     0),
              FMOD_ERR_INITIALIZED);
    FMOD::System *second = nullptr;
    EXPECT_EQ(FMOD_System_Create(&second), FMOD_ERR_INITIALIZED);
    EXPECT_EQ(second, nullptr);
}

// Swaps the base fixture's system for one that refills its streams on a thread of its own.
class FmodStreamThread : public LayerFixture {
public:
    void SetUp() override {
        LayerFixture::SetUp();
        // Again, with the stream thread.
        ASSERT_EQ(mSystem->release(), FMOD_OK);
        // Starts from the configuration the base fixture left and changes one flag, so the rest of
        // the output stays as the other tests have it.
        FmodOutputConfiguration configuration = FmodGetOutputConfiguration();
        configuration.streamThread = true;
        FmodSetOutputConfiguration(configuration);
        ASSERT_EQ(FMOD_System_Create(&mSystem), FMOD_OK);
        // File callbacks belong to a system, so the new one needs them again before it can open a
        // sound from the test's file map.
        ASSERT_EQ(mSystem->setFileSystem(&MemoryFiles::OpenFile, &MemoryFiles::CloseFile, &MemoryFiles::ReadFile,
                                         &MemoryFiles::SeekFile, nullptr, nullptr, -1),
                  FMOD_OK);
        ASSERT_EQ(mSystem->init(24, 0, nullptr), FMOD_OK);
    }
};

TEST_F(FmodStreamThread, RefillsTheQueueWhileTheCallerRenders) {
    const sound_tool::Pcm chirp = sound_tool::Chirp(100.0, 2000.0, 3.0, 48000, 1, 0.5);
    FMOD::Sound *stream = Create("chirp.wav", sound_tool::WriteWav(chirp), true);
    Play(stream);
    std::vector<float> out;
    // Fifteen pieces of 9600 frames make 144000, the whole three seconds. A piece is shorter than
    // one 12000-frame buffer, so a full queue cannot run dry within it.
    for (int piece = 0; piece < 15; ++piece) {
        // The thread queues a quarter second at a time; wait until it has filled the queue.
        for (int tries = 0; tries < 5000; ++tries) {
            unsigned int percent = 0;
            bool starving = true;
            FMOD_OPENSTATE state = FMOD_OPENSTATE_READY;
            ASSERT_EQ(stream->getOpenState(&state, &percent, &starving), FMOD_OK);
            ASSERT_EQ(state, FMOD_OPENSTATE_STREAMING);
            if (percent == 100)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::vector<float> rendered = Render(9600);
        out.insert(out.end(), rendered.begin(), rendered.end());
    }
    // The pitch of a chirp keeps changing, so a buffer lost, repeated or out of order cannot match
    // the source.
    ExpectSamples(out, chirp.samples, 0, 0, 1.0f, 1e-6f, "refilled by the thread");
}

TEST(FmodNoDevice, RendersByElapsedTimeSoChannelsAdvanceAndEnd) {
    // Drops whatever configuration an earlier test left behind.
    FmodSetOutputConfiguration(FmodOutputConfiguration());
    FMOD::System *system = nullptr;
    ASSERT_EQ(FMOD_System_Create(&system), FMOD_OK);
    FMOD_CAPS caps = FMOD_CAPS_NONE;
    ASSERT_EQ(system->getDriverCaps(0, &caps, nullptr, nullptr, nullptr), FMOD_OK);
    if ((caps & FMOD_CAPS_OUTPUT_EMULATED) == 0) {
        // GTEST_SKIP returns at once, and a system left alive would make the next
        // FMOD_System_Create fail.
        system->release();
        GTEST_SKIP() << "this machine has a sound device";
    }
    ASSERT_EQ(system->init(24, 0, nullptr), FMOD_OK);
    MemoryFiles::Files()["short.wav"] = sound_tool::WriteWav(sound_tool::Tone(440.0, 0.1, 48000, 1, 0.5));
    ASSERT_EQ(system->setFileSystem(&MemoryFiles::OpenFile, &MemoryFiles::CloseFile, &MemoryFiles::ReadFile,
                                    &MemoryFiles::SeekFile, nullptr, nullptr, -1),
              FMOD_OK);
    FMOD::Sound *sound = nullptr;
    ASSERT_EQ(system->createSound("short.wav", FMOD_DEFAULT, nullptr, &sound), FMOD_OK);
    FMOD::Channel *channel = nullptr;
    ASSERT_EQ(system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel), FMOD_OK);
    // Nobody renders but the updates: the tenth of a second ends within them.
    FMOD_RESULT answer = FMOD_OK;
    // The loop allows at least ten seconds for a tenth of a second of sound. It stops as soon as
    // the handle is refused, which is how an ended channel answers.
    for (int i = 0; i < 5000 && answer == FMOD_OK; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(system->update(), FMOD_OK);
        bool playing = false;
        answer = channel->isPlaying(&playing);
    }
    EXPECT_EQ(answer, FMOD_ERR_INVALID_HANDLE);
    float buffer[16];
    // Four frames in 16 floats leave room for up to four channels, as this test does not set the
    // channel count.
    EXPECT_EQ(system->renderLoopback(buffer, 4), FMOD_OK) << "the loopback device serves a caller too";
    ASSERT_EQ(system->release(), FMOD_OK);
}

} // namespace
} // namespace audio_test
