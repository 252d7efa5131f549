// The mix of a system without a device (the loopback device rendered by elapsed time) written to
// the WAV file KRV_AUDIO_WAV names: a 16-bit PCM file of the output's rate and channels whose
// header counts its samples at every moment, and whose samples are the mix (a looping tone).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/Platform/Audio/AudioTestSupport.h"
#include "tools/sound-tool/SoundWriters.h"

namespace audio_test {
namespace {

uint32_t Le(const std::string &bytes, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class FmodWavOut : public ::testing::Test {
protected:
    void SetUp() override {
        MemoryFiles::Files().clear();
        mPath = "/tmp/krv_wavout_" + std::to_string(getpid()) + ".wav";
        setenv("KRV_AUDIO_WAV", mPath.c_str(), 1);
        FmodOutputConfiguration configuration;
        configuration.kind = FmodOutputConfiguration::Kind::eLoopback;
        configuration.channels = 1;
        configuration.manualRender = false; // rendered by elapsed time, as without a device
        FmodSetOutputConfiguration(configuration);
    }
    void TearDown() override {
        unsetenv("KRV_AUDIO_WAV");
        FmodSetOutputConfiguration(FmodOutputConfiguration());
        std::remove(mPath.c_str());
    }
    // A system on the configured output playing `tone` ("tone.wav") looped without end.
    static void PlayLooping(const sound_tool::Pcm &tone, FMOD::System *&system) {
        MemoryFiles::Files()["tone.wav"] = sound_tool::WriteWav(tone);
        ASSERT_EQ(FMOD_System_Create(&system), FMOD_OK);
        ASSERT_EQ(system->setFileSystem(&MemoryFiles::OpenFile, &MemoryFiles::CloseFile, &MemoryFiles::ReadFile,
                                        &MemoryFiles::SeekFile, nullptr, nullptr, -1),
                  FMOD_OK);
        ASSERT_EQ(system->init(24, 0, nullptr), FMOD_OK);
        FMOD::Sound *sound = nullptr;
        ASSERT_EQ(system->createSound("tone.wav", FMOD_LOOP_NORMAL, nullptr, &sound), FMOD_OK);
        sound->setLoopCount(-1);
        FMOD::Channel *channel = nullptr;
        ASSERT_EQ(system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel), FMOD_OK);
    }
    // The file's data is silence while the sound was still being made (the mix runs from the
    // system's start, and on a busy machine making the sound takes a while), then the looped tone
    // from its first sample on, every sample within one step.
    static void ExpectTheTone(const std::string &bytes, const sound_tool::Pcm &tone) {
        const uint32_t samples = Le(bytes, 40, 4) / 2;
        auto sample = [&](uint32_t i) { return static_cast<int16_t>(Le(bytes, 44 + 2 * size_t(i), 2)); };
        uint32_t silent = 0;
        while (silent < samples && std::abs(sample(silent)) <= 1)
            ++silent;
        uint32_t toneSilent = 0;
        while (toneSilent < tone.samples.size() && std::abs(tone.samples[toneSilent]) <= 1)
            ++toneSilent;
        ASSERT_GE(silent, toneSilent);
        const uint32_t start = silent - toneSilent;
        ASSERT_GE(samples - start, 48000u / 10) << "at least one whole tone after " << start << " silent samples";
        size_t failures = 0;
        for (uint32_t i = start; i < samples; ++i) {
            const int16_t got = sample(i);
            const int want = tone.samples[(i - start) % tone.samples.size()];
            if (std::abs(got - want) > 1 && ++failures <= 3)
                ADD_FAILURE() << "sample " << i << " is " << got << ", expected " << want;
        }
        EXPECT_EQ(failures, 0u);
    }
    std::string mPath;
};

TEST_F(FmodWavOut, TheMixWithoutADeviceIsWrittenAsSixteenBitPcm) {
    const sound_tool::Pcm tone = sound_tool::Tone(480.0, 0.1, 48000, 1, 0.5); // 48 whole periods
    FMOD::System *system = nullptr;
    ASSERT_NO_FATAL_FAILURE(PlayLooping(tone, system));
    // Updates render the time that passed; wait until a quarter second is in the file.
    const uint32_t wanted = 48000 / 4 * 2;
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(system->update(), FMOD_OK);
        const std::string bytes = ReadFile(mPath);
        if (bytes.size() >= 44 && Le(bytes, 40, 4) >= wanted)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The header is current while the file is written. The mix thread writes on meanwhile, so a
    // read can fall between a block's samples and the header that counts them (more likely on a
    // busy machine): a read between two blocks must find them agreeing.
    std::string bytes;
    for (int i = 0; i < 500; ++i) {
        bytes = ReadFile(mPath);
        if (bytes.size() >= 44 && Le(bytes, 40, 4) == bytes.size() - 44)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(Le(bytes, 40, 4), bytes.size() - 44);
    EXPECT_EQ(system->release(), FMOD_OK);

    bytes = ReadFile(mPath);
    ASSERT_GE(bytes.size(), 44u + wanted);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(Le(bytes, 4, 4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le(bytes, 20, 2), 1u) << "PCM";
    EXPECT_EQ(Le(bytes, 22, 2), 1u) << "the output's channels";
    EXPECT_EQ(Le(bytes, 24, 4), 48000u);
    EXPECT_EQ(Le(bytes, 34, 2), 16u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(Le(bytes, 40, 4), bytes.size() - 44);
    ExpectTheTone(bytes, tone);
}

// A caller that does not update for a second and a half (a long frame) does not stop the mix:
// the layer mixes on its own thread, so the file holds the whole time, the tone unbroken.
TEST_F(FmodWavOut, TheMixGoesOnWhileTheCallerDoesNotUpdate) {
    const sound_tool::Pcm tone = sound_tool::Tone(480.0, 0.1, 48000, 1, 0.5);
    FMOD::System *system = nullptr;
    ASSERT_NO_FATAL_FAILURE(PlayLooping(tone, system));
    ASSERT_EQ(system->update(), FMOD_OK);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double slept = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(system->release(), FMOD_OK);

    const std::string bytes = ReadFile(mPath);
    ASSERT_GE(bytes.size(), 44u);
    // Mixed to the release (the clock counts whole milliseconds).
    EXPECT_GE(Le(bytes, 40, 4) / 2, static_cast<uint32_t>((slept - 0.005) * 48000)) << "seconds slept: " << slept;
    ExpectTheTone(bytes, tone);
}

TEST_F(FmodWavOut, AManualRenderWritesNoFile) {
    FmodOutputConfiguration manual;
    manual.kind = FmodOutputConfiguration::Kind::eLoopback;
    manual.manualRender = true;
    FmodSetOutputConfiguration(manual);
    FMOD::System *system = nullptr;
    ASSERT_EQ(FMOD_System_Create(&system), FMOD_OK);
    ASSERT_EQ(system->init(24, 0, nullptr), FMOD_OK);
    system->update();
    EXPECT_EQ(system->release(), FMOD_OK);
    EXPECT_FALSE(std::ifstream(mPath).good()) << "tests that render by hand hear the mix themselves";
}

} // namespace
} // namespace audio_test
