// Bad input to the sound layer: a missing file, files cut at every byte, WAV sizes that lie,
// broken Ogg pages, MIDI tracks whose lengths lie, a data offset past the end, positions past
// the length. Every one ends in a clear result, never a crash, and leaves nothing held.
#include "Platform/Audio/AudioDecoder.h"
#include "tests/Platform/Audio/AudioTestSupport.h"
#include "tests/Platform/Audio/OggMemoryReader.h"
#include "tools/sound-tool/SoundWriters.h"

namespace audio_test {
namespace {

class FmodBadInput : public LayerFixture {
public:
    static int Current() {
        int current = -1;
        FMOD_Memory_GetStats(&current, nullptr, true);
        return current;
    }

    // Opens the bytes loaded and streamed, plays what opens and renders a little of it. Answers
    // how many of the two opened.
    int Exercise(const std::string &name, const std::string &bytes) {
        MemoryFiles::Files()[name] = bytes;
        int opened = 0;
        for (bool stream : {false, true}) {
            FMOD::Sound *sound = nullptr;
            const FMOD_RESULT result = stream ? mSystem->createStream(name.c_str(), FMOD_DEFAULT, nullptr, &sound)
                                              : mSystem->createSound(name.c_str(), FMOD_DEFAULT, nullptr, &sound);
            if (result != FMOD_OK) {
                EXPECT_EQ(sound, nullptr);
                EXPECT_TRUE(result == FMOD_ERR_FORMAT || result == FMOD_ERR_FILE_BAD || result == FMOD_ERR_FILE_NOTFOUND)
                    << name << " answered " << result;
                continue;
            }
            ++opened;
            FMOD::Channel *channel = nullptr;
            if (mSystem->playSound(FMOD_CHANNEL_FREE, sound, false, &channel) == FMOD_OK) {
                float out[2048];
                mSystem->renderLoopback(out, 2048);
                mSystem->update();
            }
            EXPECT_EQ(sound->release(), FMOD_OK);
        }
        return opened;
    }
};

TEST_F(FmodBadInput, AMissingNameAnswersFileNotFound) {
    FMOD::Sound *sound = nullptr;
    EXPECT_EQ(mSystem->createSound("nowhere.wav", FMOD_DEFAULT, nullptr, &sound), FMOD_ERR_FILE_NOTFOUND);
    EXPECT_EQ(mSystem->createStream("nowhere.ogg", FMOD_DEFAULT, nullptr, &sound), FMOD_ERR_FILE_NOTFOUND);
    EXPECT_EQ(sound, nullptr);
}

TEST_F(FmodBadInput, FilesCutAtEveryByte) {
    const int before = Current();
    const struct {
        const char *name;
        std::string bytes;
        size_t step;
    } files[] = {
        {"cut.wav", sound_tool::WriteWav(sound_tool::Tone(440.0, 0.01, 48000, 1, 0.5)), 1},
        {"cut.ogg", sound_tool::WriteOgg(sound_tool::Tone(440.0, 0.05, 48000, 1, 0.5), 0.0f), 1},
        {"cut.mid", sound_tool::Tune(), 1},
        // FFmpeg's tracker reader is slow to open: every 37th byte.
        {"cut.mod", sound_tool::Module(), 37},
    };
    for (const auto &file : files) {
        for (size_t length = 0; length < file.bytes.size(); length += file.step)
            Exercise(file.name, file.bytes.substr(0, length));
        EXPECT_EQ(Exercise(file.name, file.bytes), 2) << file.name << " whole opens both ways";
    }
    EXPECT_EQ(Current(), before);
}

TEST_F(FmodBadInput, WavSizesThatLie) {
    const sound_tool::Pcm tone = sound_tool::Tone(440.0, 0.1, 48000, 1, 0.5);
    const std::string wav = sound_tool::WriteWav(tone);
    // The data chunk's size is at byte 40, the RIFF size at byte 4.
    const auto withSizes = [&](uint32_t riff, uint32_t data) {
        std::string bytes = wav;
        std::memcpy(&bytes[4], &riff, 4);
        std::memcpy(&bytes[40], &data, 4);
        return bytes;
    };
    // A size past the end reads what is there.
    MemoryFiles::Files()["huge.wav"] = withSizes(0xFFFFFFFFu, 0xFFFFFFF0u);
    FMOD::Sound *sound = nullptr;
    ASSERT_EQ(mSystem->createSound("huge.wav", FMOD_DEFAULT, nullptr, &sound), FMOD_OK);
    unsigned int frames = 0;
    ASSERT_EQ(sound->getLength(&frames, FMOD_TIMEUNIT_PCM), FMOD_OK);
    EXPECT_EQ(frames, 4800u);
    ASSERT_EQ(sound->release(), FMOD_OK);
    // Zero sizes: either nothing to play or the samples that follow; never more.
    for (const auto &bytes : {withSizes(0, 0), withSizes(36, 0)}) {
        MemoryFiles::Files()["zero.wav"] = bytes;
        const FMOD_RESULT result = mSystem->createSound("zero.wav", FMOD_DEFAULT, nullptr, &sound);
        if (result == FMOD_OK) {
            ASSERT_EQ(sound->getLength(&frames, FMOD_TIMEUNIT_PCM), FMOD_OK);
            EXPECT_LE(frames, 4800u);
            ASSERT_EQ(sound->release(), FMOD_OK);
        } else {
            EXPECT_EQ(result, FMOD_ERR_FORMAT);
        }
    }
}

TEST_F(FmodBadInput, BrokenOggPagesLoseTheirSamplesOnly) {
    const std::string ogg = sound_tool::WriteOgg(sound_tool::Tone(440.0, 10.0, 48000, 1, 0.5), 0.4f);
    // Scribble over a third of the way in: those pages fail their checksums.
    std::string broken = ogg;
    for (size_t i = broken.size() / 3; i < broken.size() / 3 + 64; ++i)
        broken[i] = static_cast<char>(broken[i] ^ 0x5A);
    for (bool stream : {false, true}) {
        FMOD::Sound *sound = Create("broken.ogg", broken, stream);
        ASSERT_NE(sound, nullptr);
        unsigned int frames = 0;
        ASSERT_EQ(sound->getLength(&frames, FMOD_TIMEUNIT_PCM), FMOD_OK);
        EXPECT_GT(frames, 0u);
        EXPECT_LT(frames, 480000u);
        Play(sound);
        for (int i = 0; i < 3; ++i) {
            Render(48000);
            mSystem->update();
        }
        ASSERT_EQ(sound->release(), FMOD_OK);
    }
}

// A stream's length is the frame count its file states, which may be anything up to 2^63 - 1 (CI's
// fuzzing met 33,048,495,944,000,202). Its milliseconds and frames come back clamped to 32 bits;
// the expected values are the exact quotient in 128 bits, the count vorbisfile's own.
TEST_F(FmodBadInput, AnyStatedFrameCountGivesItsLengthClampedTo32Bits) {
    const int64_t granules[] = {
        5000,                          // a length that fits
        206158430160,                  // 0xFFFFFFFF ms at 48 kHz exactly
        206158430208,                  // a millisecond more
        9223372036854776,              // the first count whose product with 1000 leaves 63 bits
        33048495944000202,             // the count of CI's finding
        INT64_MAX,
    };
    for (int rate : {22050, 48000}) {
        // The sound_file fuzz target's seed "stated_length.ogg" at each rate: pages of two packets,
        // so that the first page's granule position stays the start's.
        const std::string ogg = sound_tool::WriteOgg(sound_tool::Tone(440.0, 0.05, rate, 1, 0.5), 0.0f, 0x51D0, 2);
        for (int64_t granule : granules) {
            const std::string bytes = sound_tool::WithLastGranule(ogg, granule);
            ASSERT_FALSE(bytes.empty());
            OggMemoryReader reader{&bytes, 0};
            OggVorbis_File file;
            ASSERT_EQ(ov_open_callbacks(&reader, &file, nullptr, 0, OggMemoryReader::Callbacks()), 0);
            const ogg_int64_t stated = ov_pcm_total(&file, -1);
            ov_clear(&file);
            ASSERT_EQ(stated, granule) << "vorbisfile's count";
            const unsigned __int128 ms = static_cast<unsigned __int128>(stated) * 1000u / static_cast<unsigned>(rate);
            const unsigned int expectedMs = ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned int>(ms);
            const unsigned int expectedFrames = stated > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<unsigned int>(stated);
            FMOD::Sound *sound = Create("stated.ogg", bytes, true);
            ASSERT_NE(sound, nullptr) << granule;
            unsigned int length = 0;
            ASSERT_EQ(sound->getLength(&length, FMOD_TIMEUNIT_MS), FMOD_OK);
            EXPECT_EQ(length, expectedMs) << "at " << rate << " Hz, " << stated << " frames";
            ASSERT_EQ(sound->getLength(&length, FMOD_TIMEUNIT_PCM), FMOD_OK);
            EXPECT_EQ(length, expectedFrames) << "at " << rate << " Hz, " << stated << " frames";
            ASSERT_EQ(sound->release(), FMOD_OK);
        }
    }
}

// The FFmpeg decoder places a decoded frame by its timestamp less the stream's start, and seeks to
// the start plus a frame's timestamp; both come from the file. Where the exact value (worked out
// here in 128 bits, rounded to the nearest as av_rescale_q rounds) fits in 64 bits it is the
// answer, otherwise there is none.
namespace {
bool Rescaled(__int128 a, __int128 b, __int128 c, int64_t &out) {
    const bool negative = a < 0;
    const __int128 magnitude = ((negative ? -a : a) * b + c / 2) / c;
    const __int128 value = negative ? -magnitude : magnitude;
    if (value > INT64_MAX || value <= INT64_MIN)
        return false;
    out = static_cast<int64_t>(value);
    return true;
}
} // namespace

TEST(FmodTimestamps, FramesAndTimestampsFromTheFileAnswerOnlyWhatFitsIn64Bits) {
    const struct {
        int64_t pts, start;
        int tbNum, tbDen, rate;
    } places[] = {
        {1000, 0, 1, 1000, 48000},
        {154353, 0, 1, 22050, 22050},
        {5, 10, 1, 44100, 44100},
        {INT64_MAX, -1, 1, 1000, 48000},                 // the difference overflows
        {INT64_MIN, 1, 1, 1000, 48000},                  // the difference overflows
        {INT64_MAX / 2, -(INT64_MAX / 2), 1, 90000, 48000},
        {INT64_MAX, 0, 1, 1000, 384000},                 // the frame overflows
        {int64_t(1) << 40, 0, 1000000, 1, 384000},
        {-(int64_t(1) << 50), 0, 1, 1000, 48000},
    };
    for (const auto &p : places) {
        const __int128 difference = static_cast<__int128>(p.pts) - p.start;
        int64_t expected = 0;
        const bool fits = difference >= INT64_MIN && difference <= INT64_MAX &&
                          Rescaled(difference, static_cast<__int128>(p.tbNum) * p.rate, p.tbDen, expected);
        int64_t frame = -7;
        EXPECT_EQ(fmod_internal::FrameOfTimestamp(p.pts, p.start, p.tbNum, p.tbDen, p.rate, frame), fits)
            << p.pts << " from " << p.start;
        if (fits) {
            EXPECT_EQ(frame, expected) << p.pts << " from " << p.start;
        }
    }
    const struct {
        int64_t frame;
        int rate;
        int64_t start;
        int tbNum, tbDen;
    } seeks[] = {
        {48000, 48000, 0, 1, 1000},
        {100, 48000, INT64_MAX - 1, 1, 48000},           // the sum overflows
        {INT64_MAX, 1000, 0, 1, 1000000},                // the timestamp overflows
        {1000000000000000, 48000, -5, 1, 90000},
        {7, 44100, INT64_MIN + 3, 1, 44100},
    };
    for (const auto &q : seeks) {
        int64_t offset = 0;
        const bool scaled = Rescaled(q.frame, q.tbDen, static_cast<__int128>(q.tbNum) * q.rate, offset);
        const __int128 sum = static_cast<__int128>(q.start) + offset;
        const bool fits = scaled && sum >= INT64_MIN && sum <= INT64_MAX;
        int64_t ts = -7;
        EXPECT_EQ(fmod_internal::TimestampOfFrame(q.frame, q.rate, q.start, q.tbNum, q.tbDen, ts), fits)
            << q.frame << " from " << q.start;
        if (fits) {
            EXPECT_EQ(ts, static_cast<int64_t>(sum)) << q.frame << " from " << q.start;
        }
    }
}

TEST_F(FmodBadInput, MidiTrackLengthsThatLieAreRefused) {
    const std::string tune = sound_tool::Tune();
    // The track's length is at byte 18.
    for (uint32_t length : {0xFFFFFFFFu, 1000u, 5u, 0u}) {
        std::string bytes = tune;
        bytes[18] = static_cast<char>(length >> 24);
        bytes[19] = static_cast<char>(length >> 16);
        bytes[20] = static_cast<char>(length >> 8);
        bytes[21] = static_cast<char>(length);
        MemoryFiles::Files()["bad.mid"] = bytes;
        FMOD::Sound *sound = nullptr;
        EXPECT_EQ(mSystem->createSound("bad.mid", FMOD_DEFAULT, nullptr, &sound), FMOD_ERR_FORMAT) << length;
        EXPECT_EQ(mSystem->createStream("bad.mid", FMOD_DEFAULT, nullptr, &sound), FMOD_ERR_FORMAT) << length;
    }
    // A header that promises more tracks than the file holds.
    std::string more = tune;
    more[11] = 2;
    MemoryFiles::Files()["more.mid"] = more;
    FMOD::Sound *sound = nullptr;
    EXPECT_EQ(mSystem->createSound("more.mid", FMOD_DEFAULT, nullptr, &sound), FMOD_ERR_FORMAT);
}

TEST_F(FmodBadInput, ADataOffsetPastTheEndAnswersFileBad) {
    const std::string ogg = sound_tool::WriteOgg(sound_tool::Tone(440.0, 0.2, 48000, 1, 0.5), 0.3f);
    MemoryFiles::Files()["short.aud"] = ogg;
    FMOD_CREATESOUNDEXINFO info;
    info.cbsize = 124;
    info.fileoffset = static_cast<unsigned int>(ogg.size() + 1);
    info.suggestedsoundtype = FMOD_SOUND_TYPE_OGGVORBIS;
    FMOD::Sound *sound = nullptr;
    EXPECT_EQ(mSystem->createSound("short.aud", FMOD_DEFAULT, &info, &sound), FMOD_ERR_FILE_BAD);
    EXPECT_EQ(mSystem->createStream("short.aud", FMOD_DEFAULT, &info, &sound), FMOD_ERR_FILE_BAD);
    // At the very end there is nothing to decode.
    info.fileoffset = static_cast<unsigned int>(ogg.size());
    EXPECT_EQ(mSystem->createSound("short.aud", FMOD_DEFAULT, &info, &sound), FMOD_ERR_FORMAT);
    EXPECT_EQ(sound, nullptr);
}

TEST_F(FmodBadInput, PositionsPastTheLengthChangeNothing) {
    const sound_tool::Pcm chirp = sound_tool::Chirp(100.0, 800.0, 1.0, 48000, 1, 0.5);
    for (bool stream : {false, true}) {
        FMOD::Sound *sound = Create("chirp.wav", sound_tool::WriteWav(chirp), stream);
        FMOD::Channel *channel = Play(sound);
        Render(4800);
        EXPECT_EQ(channel->setPosition(1000, FMOD_TIMEUNIT_MS), FMOD_ERR_INVALID_PARAM);
        EXPECT_EQ(channel->setPosition(0xFFFFFFFFu, FMOD_TIMEUNIT_MS), FMOD_ERR_INVALID_PARAM);
        EXPECT_EQ(channel->setPosition(48000, FMOD_TIMEUNIT_PCM), FMOD_ERR_INVALID_PARAM);
        unsigned int position = 0;
        ASSERT_EQ(channel->getPosition(&position, FMOD_TIMEUNIT_PCM), FMOD_OK);
        EXPECT_EQ(position, 4800u);
        ExpectSamples(Render(4800), chirp.samples, 0, 4800, 1.0f, 1e-6f, "unmoved");
        ASSERT_EQ(sound->release(), FMOD_OK);
    }
}

TEST_F(FmodBadInput, NonsenseArgumentsAreRefused) {
    FMOD::Sound *sound = Create("tone.wav", sound_tool::WriteWav(sound_tool::Tone(440.0, 0.2, 48000, 1, 0.5)), false);
    FMOD::Channel *channel = Play(sound);
    EXPECT_EQ(channel->setVolume(-0.5f), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(channel->setVolume(std::nanf("")), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(channel->setLoopCount(-2), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(channel->getPosition(nullptr, FMOD_TIMEUNIT_MS), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(sound->setLoopCount(-5), FMOD_ERR_INVALID_PARAM);
    FMOD::Channel *none = nullptr;
    EXPECT_EQ(mSystem->playSound(FMOD_CHANNEL_FREE, nullptr, false, &none), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(mSystem->playSound(static_cast<FMOD_CHANNELINDEX>(3), sound, false, &none), FMOD_ERR_INVALID_PARAM);
}

} // namespace
} // namespace audio_test
