// The sound layer's decoders heard through the mix: each kind the sound tool writes renders as
// its reference decoder decodes it (FFmpeg, libvorbisfile's ov_read, fluidsynth with the General
// MIDI SoundFont), loaded and streamed alike; streams seek; every byte comes through the file
// callbacks.
#include "tests/Platform/Audio/AudioTestSupport.h"
#include "tools/sound-tool/SoundWriters.h"

namespace audio_test {
namespace {

// Each test builds a sound's bytes in memory, decodes them with a reference decoder, plays them
// through the layer and hands the mix and the 16-bit reference to ExpectSamples for a
// sample-by-sample comparison. Most cases run twice, once loaded and once streamed, and must match
// the same reference both times. The seek tests instead play a stream for a while, move it and
// compare what follows, leaving out the first kRamp frames after the move. The last test replaces
// the file layer with callbacks of its own. MemoryFiles holds a byte counter shared by the tests,
// so it is zeroed before each measured pass.
constexpr size_t kRamp = 2048;

// Renders a sound whole (and a second beyond), loaded or streamed.
std::vector<float> RenderWhole(LayerFixture &fixture, FMOD::System *system, FMOD::Sound *sound, int64_t frames) {
    FMOD::Channel *channel = nullptr;
    EXPECT_EQ(system->playSound(FMOD_CHANNEL_FREE, sound, false, &channel), FMOD_OK);
    std::vector<float> out;
    // The second beyond the end gives the loop at least one update after the sound has run out, so
    // its channel is finished by the time this returns.
    const int64_t total = frames + 48000;
    std::vector<float> piece;
    for (int64_t at = 0; at < total; at += 24000) {
        // The last piece may be short: a total of 100000 frames gives four pieces of 24000 and one
        // of 4000.
        const unsigned int n = static_cast<unsigned int>(std::min<int64_t>(24000, total - at));
        // renderLoopback counts in frames, while the buffer holds one float per channel per frame,
        // so a stereo piece of 24000 frames needs 48000 floats.
        piece.assign(static_cast<size_t>(n) * static_cast<size_t>(fixture.mChannels), 0.0f);
        EXPECT_EQ(system->renderLoopback(piece.data(), n), FMOD_OK);
        out.insert(out.end(), piece.begin(), piece.end());
        system->update();
    }
    return out;
}

// One row of the parameter table. The name is at once the file name given to the layer, the label
// of failures and the source of the test's name. The writer is kept as a function pointer so that
// the bytes are made when the test runs, not when it is registered.
struct Kind {
    const char *name;
    std::string (*write)();
    int channels;
};

// 1.5 seconds at 48000 Hz, so 72000 frames. A sweep changes pitch all the time, so a decode that
// is a few frames early or late shows up, where a steady tone could match itself one period later.
std::string Wav() { return sound_tool::WriteWav(sound_tool::Chirp(200.0, 3000.0, 1.5, 48000, 1, 0.6)); }
std::string Aiff() { return sound_tool::WriteAiff(sound_tool::Chirp(200.0, 3000.0, 1.5, 48000, 1, 0.6)); }
// Lossy, so the chirp itself can't serve as the expected samples; the test takes both the samples
// and the frame count from FFmpeg's decoding of these same bytes.
std::string Mp3() { return sound_tool::WriteMp3(sound_tool::Chirp(200.0, 3000.0, 1.5, 48000, 1, 0.6), 128000); }
std::string Wma() { return sound_tool::WriteWma(sound_tool::Chirp(200.0, 3000.0, 1.5, 48000, 1, 0.6), 64000); }
std::string Mod() { return sound_tool::Module(); }
// The two channels carry different tones, so swapped or merged channels would fail the comparison.
std::string StereoWav() { return sound_tool::WriteWav(sound_tool::StereoTones(300.0, 700.0, 1.0, 48000, 0.5)); }

// Not derived from LayerFixture, because the layer's channel count is a constructor argument and
// here depends on the parameter. The test body builds the matching layer itself through Scoped.
class FmodFfmpegKinds : public ::testing::TestWithParam<Kind> {};

class MonoLayer : public LayerFixture {
public:
    MonoLayer() : LayerFixture(1) {}
    // googletest leaves TestBody pure virtual; the empty override lets the fixture be created as
    // an ordinary object outside TEST_F.
    void TestBody() override {}
};
class StereoLayer : public LayerFixture {
public:
    StereoLayer() : LayerFixture(2) {}
    void TestBody() override {}
};

// Sets a layer up for a parameterised test and tears it down after.
template <class Layer> struct Scoped {
    Layer layer;
    Scoped() { layer.SetUp(); }
    // A destructor runs on each way out of the block, so the layer is torn down before the next
    // pass sets up another one.
    ~Scoped() { layer.TearDown(); }
};

TEST_P(FmodFfmpegKinds, RendersAsFfmpegDecodesIt) {
    const Kind &kind = GetParam();
    const std::string bytes = kind.write();
    ASSERT_FALSE(bytes.empty()) << kind.name;
    const Decoded reference = FfmpegDecode(bytes, kind.name);
    // This also guards the division below: past this line the channel count is the 1 or 2 from the
    // table, so it can't be zero.
    ASSERT_EQ(reference.channels, kind.channels) << kind.name;
    ASSERT_EQ(reference.rate, 48000) << kind.name;
    const int64_t frames = static_cast<int64_t>(reference.samples.size()) / reference.channels;
    // Without a lower bound an almost empty reference would let the comparison pass while proving
    // next to nothing.
    ASSERT_GT(frames, 48000 / 2) << kind.name;

    // A failed ASSERT inside the lambda returns from the lambda only, so a failure while loading
    // doesn't keep the streamed pass from running.
    const auto check = [&](LayerFixture &layer, bool stream) {
        // The counter is static and outlives each pass; zeroing it here makes the check at the end
        // count this pass's reads alone.
        MemoryFiles::BytesRead() = 0;
        FMOD::Sound *sound = layer.Create(kind.name, bytes, stream);
        ASSERT_NE(sound, nullptr);
        if (!stream) {
            unsigned int length = 0;
            ASSERT_EQ(sound->getLength(&length, FMOD_TIMEUNIT_PCM), FMOD_OK);
            EXPECT_EQ(length, static_cast<unsigned int>(frames)) << kind.name;
        }
        const std::vector<float> out = RenderWhole(layer, layer.mSystem, sound, frames);
        // One step of a 16-bit sample is about 3.05e-5 of full scale, some thirty times the
        // tolerance of 1e-6, so a decode that is off by a single step fails.
        ExpectSamples(out, reference.samples, 0, 0, 1.0f, 1e-6f, stream ? "streamed" : "loaded");
        // At least, not exactly: a decoder may seek back and read some bytes twice.
        EXPECT_GE(MemoryFiles::BytesRead().load(), static_cast<int64_t>(bytes.size()))
            << "every byte through the callbacks";
    };
    for (bool stream : {false, true}) {
        // The layer gets as many output channels as the sound has, so the mix can be compared with
        // the reference value for value.
        if (kind.channels == 1) {
            Scoped<MonoLayer> scoped;
            check(scoped.layer, stream);
        } else {
            Scoped<StereoLayer> scoped;
            check(scoped.layer, stream);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FmodFfmpegKinds,
                         ::testing::Values(Kind{"chirp.wav", &Wav, 1}, Kind{"chirp.aif", &Aiff, 1},
                                           Kind{"chirp.mp3", &Mp3, 1}, Kind{"chirp.wma", &Wma, 1},
                                           Kind{"tune.mod", &Mod, 2}, Kind{"stereo.wav", &StereoWav, 2}),
                         [](const ::testing::TestParamInfo<Kind> &info) {
                             // googletest accepts only letters, digits and underscores in a
                             // parameter's name, so "chirp.wav" becomes "chirp_wav".
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (c == '.')
                                     c = '_';
                             return name;
                         });

class FmodVorbis : public LayerFixture {};

TEST_F(FmodVorbis, RendersAsOvReadLoadedAndStreamed) {
    const std::string ogg = sound_tool::WriteOgg(sound_tool::Chirp(150.0, 4000.0, 2.0, 48000, 1, 0.6), 0.4f);
    const Decoded reference = VorbisDecode(ogg);
    ASSERT_EQ(reference.channels, 1);
    const int64_t frames = static_cast<int64_t>(reference.samples.size());
    // Two seconds at 48000 Hz: the Ogg stream records its true end, so the decoder gives back the
    // exact count, with no padding from the last block.
    ASSERT_EQ(frames, 96000);
    for (bool stream : {false, true}) {
        MemoryFiles::BytesRead() = 0;
        FMOD::Sound *sound = Create("chirp.ogg", ogg, stream);
        ASSERT_NE(sound, nullptr);
        unsigned int length = 0;
        ASSERT_EQ(sound->getLength(&length, FMOD_TIMEUNIT_MS), FMOD_OK);
        // 96000 frames at 48 per millisecond. The length has to be known for a stream as well as
        // for a loaded sound.
        EXPECT_EQ(length, 2000u);
        ExpectSamples(RenderWhole(*this, mSystem, sound, frames), reference.samples, 0, 0, 1.0f, 1e-6f,
                      stream ? "streamed" : "loaded");
        EXPECT_GE(MemoryFiles::BytesRead().load(), static_cast<int64_t>(ogg.size()));
        ASSERT_EQ(sound->release(), FMOD_OK);
    }
}

TEST_F(FmodVorbis, ReadsFromTheFileOffset) {
    const std::string ogg = sound_tool::WriteOgg(sound_tool::Tone(660.0, 1.0, 48000, 1, 0.5), 0.3f);
    // Forty bytes of filler stand before the Ogg data, so a decoder that started at byte 0, or
    // sought without adding the offset, would not find the stream where it expects it.
    const std::string wrapped = std::string(40, 'x') + ogg;
    const Decoded reference = VorbisDecode(wrapped, 40);
    ASSERT_EQ(reference.samples.size(), 48000u);
    FMOD_CREATESOUNDEXINFO info;
    info.cbsize = 124;
    info.fileoffset = 40;
    // The name's ending doesn't tell the format, so the type is given here.
    info.suggestedsoundtype = FMOD_SOUND_TYPE_OGGVORBIS;
    for (bool stream : {false, true}) {
        FMOD::Sound *sound = Create("behind.aud", wrapped, stream, &info);
        ASSERT_NE(sound, nullptr);
        ExpectSamples(RenderWhole(*this, mSystem, sound, 48000), reference.samples, 0, 0, 1.0f, 1e-6f,
                      stream ? "streamed from 40" : "loaded from 40");
        ASSERT_EQ(sound->release(), FMOD_OK);
    }
}

TEST_F(FmodVorbis, AStreamSetToFifteenHundredMillisecondsResumesAtSample72000) {
    const sound_tool::Pcm chirp = sound_tool::Chirp(100.0, 1000.0, 3.0, 48000, 1, 0.6);
    const std::string ogg = sound_tool::WriteOgg(chirp, 0.5f);
    const Decoded reference = VorbisDecode(ogg);
    // WAV keeps the samples unchanged, so the chirp itself is expected there; the lossy Ogg is
    // held against its own reference decoding.
    for (const auto &[name, bytes, expected] :
         {std::tuple<const char *, std::string, std::vector<int16_t>>{"chirp.wav", sound_tool::WriteWav(chirp), chirp.samples},
          std::tuple<const char *, std::string, std::vector<int16_t>>{"chirp.ogg", ogg, reference.samples}}) {
        FMOD::Sound *stream = Create(name, bytes, true);
        ASSERT_NE(stream, nullptr);
        FMOD::Channel *channel = Play(stream);
        // A tenth of a second is played first, so the seek reaches a stream already under way.
        Render(4800);
        ASSERT_EQ(channel->setPosition(1500, FMOD_TIMEUNIT_MS), FMOD_OK) << name;
        unsigned int position = 0;
        ASSERT_EQ(channel->getPosition(&position, FMOD_TIMEUNIT_PCM), FMOD_OK);
        // 1500 ms times 48 frames is 72000. The position must show the new place at once, before
        // anything more is rendered.
        EXPECT_EQ(position, 72000u) << name;
        ExpectSamples(Render(48000), expected, kRamp, 72000, 1.0f, 1e-6f, name);
        ASSERT_EQ(channel->getPosition(&position, FMOD_TIMEUNIT_PCM), FMOD_OK);
        // 72000 plus the 48000 frames just rendered, still inside the chirp's 144000.
        EXPECT_EQ(position, 120000u) << name;
        ASSERT_EQ(stream->release(), FMOD_OK);
    }
}

TEST_F(FmodVorbis, ALoopingStreamStartsOverAtItsEnd) {
    const sound_tool::Pcm tone = sound_tool::Tone(440.0, 0.6, 48000, 1, 0.5);
    FMOD::Sound *stream = Create("loop.wav", sound_tool::WriteWav(tone), true, nullptr, FMOD_LOOP_NORMAL);
    // A count of -1 loops without end.
    ASSERT_EQ(stream->setLoopCount(-1), FMOD_OK);
    FMOD::Channel *channel = Play(stream);
    std::vector<int16_t> thrice = tone.samples;
    for (int i = 0; i < 2; ++i)
        thrice.insert(thrice.end(), tone.samples.begin(), tone.samples.end());
    std::vector<float> out;
    // One pass is 0.6 * 48000 = 28800 frames, and six pieces of 12000 make 72000, two and a half
    // passes. The output therefore crosses the seam twice, at 28800 and 57600, and a gap or a
    // repeated frame at either would shift all that follows.
    for (int i = 0; i < 6; ++i) {
        const std::vector<float> piece = Render(12000);
        out.insert(out.end(), piece.begin(), piece.end());
        mSystem->update();
    }
    ExpectSamples(out, thrice, 0, 0, 1.0f, 1e-6f, "three passes of a stream");
    bool playing = false;
    ASSERT_EQ(channel->isPlaying(&playing), FMOD_OK);
    EXPECT_TRUE(playing);
}

// Two channels, since the fluidsynth reference is interleaved stereo.
class FmodMidi : public LayerFixture {
public:
    FmodMidi() : LayerFixture(2) {}
};

TEST_F(FmodMidi, OurTuneRendersAsFluidsynthRendersItWithTheSameBank) {
    const std::string tune = sound_tool::Tune();
    // Eight notes, a quarter each at 120 a minute; the last note ends 90 of 96 ticks into its beat.
    const int64_t frames = static_cast<int64_t>((7 * 96 + 90) / 96.0 * 0.5 * 48000 + 0.5);
    // (7 * 96 + 90) / 96 is 7.9375 beats, at half a second each 3.96875 seconds, which makes
    // 190500 frames.
    const std::vector<int16_t> reference = FluidsynthRender(tune, frames);
    // Two silent renders would match perfectly, so the reference must first be shown to make
    // sound.
    int64_t loud = 0;
    for (int16_t s : reference)
        loud += s != 0 ? 1 : 0;
    ASSERT_GT(loud, frames / 2) << "the reference plays";
    for (bool stream : {false, true}) {
        FMOD::Sound *sound = Create("tune.mid", tune, stream);
        ASSERT_NE(sound, nullptr);
        unsigned int length = 0;
        ASSERT_EQ(sound->getLength(&length, FMOD_TIMEUNIT_PCM), FMOD_OK);
        EXPECT_EQ(length, static_cast<unsigned int>(frames));
        ExpectSamples(RenderWhole(*this, mSystem, sound, frames), reference, 0, 0, 1.0f, 1e-6f,
                      stream ? "streamed" : "loaded");
        ASSERT_EQ(sound->release(), FMOD_OK);
    }
}

// A seek renders what a synthesiser that starts at that point renders, whatever was played before
// it: nothing left over from before, the same dither. The tune is played a while first, by a count
// of frames that is no whole number of the synthesiser's blocks.
TEST_F(FmodMidi, AStreamSoughtWhilePlayingRendersAsAFreshStartThere) {
    const std::string tune = sound_tool::Tune();
    // 1250 ms in is tick 240 (96 ticks a beat, two beats a second), halfway through the third note;
    // the fourth and fifth start within the second rendered.
    const std::vector<int16_t> reference = FluidsynthRender(tune, 48000, 240);
    int64_t loud = 0;
    // Counting starts where the comparison below starts, so the guard speaks for the samples that
    // are really compared. The values are interleaved, hence 2 * 2048 for 2048 frames.
    for (size_t i = 2 * kRamp; i < reference.size(); ++i)
        loud += reference[i] != 0 ? 1 : 0;
    ASSERT_GT(loud, 48000) << "the reference plays";
    // In fluidsynth's blocks of 64 frames, 10007 ends 23 frames into a block and 24000 is exactly
    // 375 blocks, so the seek is tried both inside a block and on its edge.
    for (unsigned int before : {10007u, 24000u}) {
        FMOD::Sound *sound = Create("tune.mid", tune, true);
        ASSERT_NE(sound, nullptr);
        FMOD::Channel *channel = Play(sound);
        Render(before);
        mSystem->update();
        ASSERT_EQ(channel->setPosition(1250, FMOD_TIMEUNIT_MS), FMOD_OK);
        ExpectSamples(Render(48000), reference, 2 * kRamp, 0, 1.0f, 1e-6f, before == 24000u ? "after 24000" : "after 10007");
        ASSERT_EQ(sound->release(), FMOD_OK);
    }
}

// A seek back to the start renders the start again as a fresh synthesiser renders it, whether
// what was rendered since the start is still kept (the first two seconds) or not, and again after
// a second seek back; the tune then plays on past what was kept.
TEST_F(FmodMidi, AStreamSoughtBackToTheStartRendersItAsAFreshStart) {
    const std::string tune = sound_tool::Tune();
    const std::vector<int16_t> reference = FluidsynthRender(tune, 3 * 48000);
    for (unsigned int before : {10007u, 24000u, 72000u}) {
        FMOD::Sound *sound = Create("tune.mid", tune, true);
        ASSERT_NE(sound, nullptr);
        FMOD::Channel *channel = Play(sound);
        // The second pass plays from the place the first seek went to and then seeks again, so the
        // output compared below follows two seeks.
        for (int pass = 0; pass < 2; ++pass) {
            Render(before);
            mSystem->update();
            ASSERT_EQ(channel->setPosition(0, FMOD_TIMEUNIT_PCM), FMOD_OK);
        }
        std::vector<float> out;
        // Six pieces of 24000 frames make the three seconds of the reference.
        for (int i = 0; i < 6; ++i) {
            const std::vector<float> piece = Render(24000);
            out.insert(out.end(), piece.begin(), piece.end());
            mSystem->update();
        }
        ExpectSamples(out, reference, 2 * kRamp, 0, 1.0f, 1e-6f,
                      before == 10007u ? "after 10007" : before == 24000u ? "after 24000" : "after 72000");
        ASSERT_EQ(sound->release(), FMOD_OK);
    }
}

TEST_F(FmodMidi, ABankThatDoesNotLoadFallsBackToTheGeneralMidiSoundFont) {
    const std::string tune = sound_tool::Tune();
    MemoryFiles::Files()["PellowBank2.dls"] = "RIFF\x10\0\0\0DLS junkjunk";
    FMOD_CREATESOUNDEXINFO info;
    info.cbsize = 124;
    info.dlsname = "PellowBank2.dls";
    FMOD::Sound *sound = Create("tune.mid", tune, false, &info);
    // A bank that fails to load must not fail the sound's creation.
    ASSERT_NE(sound, nullptr);
    const std::vector<int16_t> reference = FluidsynthRender(tune, 48000);
    FMOD::Channel *channel = Play(sound);
    (void)channel;
    ExpectSamples(Render(48000), reference, 0, 0, 1.0f, 1e-6f, "with the General MIDI bank");
}

class FmodRaw : public LayerFixture {};

TEST_F(FmodRaw, SixteenBitDataThroughUserCallbacks) {
    const sound_tool::Pcm tone = sound_tool::Tone(880.0, 0.5, 48000, 1, 0.5);
    // Static because the callbacks are static functions of a local class, which can use the
    // function's static variables but not its ordinary locals.
    static std::string raw;
    raw.assign(reinterpret_cast<const char *>(tone.samples.data()), tone.samples.size() * 2);
    struct User {
        // The handle is a read position on the heap, starting at 0. Each open gets its own, and
        // Close deletes it.
        static FMOD_RESULT Open(const char *, unsigned int *size, void **handle, void *) {
            *size = static_cast<unsigned int>(raw.size());
            *handle = new uint32_t(0);
            return FMOD_OK;
        }
        static FMOD_RESULT Close(void *handle, void *) {
            delete static_cast<uint32_t *>(handle);
            return FMOD_OK;
        }
        static FMOD_RESULT Read(void *handle, void *buffer, unsigned int n, unsigned int *got, void *) {
            uint32_t &at = *static_cast<uint32_t *>(handle);
            // Cuts the read at the end of the data: with 48000 bytes and the position at 47000, a
            // request for 4096 takes 1000. The position must not lie past the end, or the unsigned
            // subtraction would wrap.
            const unsigned int take = std::min<unsigned int>(n, static_cast<unsigned int>(raw.size() - at));
            std::memcpy(buffer, raw.data() + at, take);
            at += take;
            *got = take;
            // A short read still delivers its bytes and their count along with the end-of-file
            // result; one that ends exactly at the last byte returns FMOD_OK.
            return take < n ? FMOD_ERR_FILE_EOF : FMOD_OK;
        }
        static FMOD_RESULT Seek(void *handle, unsigned int position, void *) {
            *static_cast<uint32_t *>(handle) = position;
            return FMOD_OK;
        }
    };
    FMOD_CREATESOUNDEXINFO info;
    info.cbsize = 124;
    // Raw data has no header, so the channel count, rate and sample format have to come from here.
    info.numchannels = 1;
    info.defaultfrequency = 48000;
    info.format = FMOD_SOUND_FORMAT_PCM16;
    info.useropen = &User::Open;
    info.userclose = &User::Close;
    info.userread = &User::Read;
    info.userseek = &User::Seek;
    FMOD::Sound *sound = nullptr;
    ASSERT_EQ(mSystem->createStream("voice.vox", FMOD_SOFTWARE | FMOD_OPENRAW | FMOD_LOWMEM, &info, &sound), FMOD_OK);
    unsigned int length = 0;
    ASSERT_EQ(sound->getLength(&length, FMOD_TIMEUNIT_MS), FMOD_OK);
    // 48000 bytes are 24000 samples of two bytes, half a second at 48000 Hz.
    EXPECT_EQ(length, 500u);
    Play(sound);
    ExpectSamples(Render(36000), tone.samples, 0, 0, 1.0f, 1e-6f, "raw data");
    // Another format than 16-bit PCM is refused.
    info.format = FMOD_SOUND_FORMAT_NONE;
    FMOD::Sound *refused = nullptr;
    EXPECT_EQ(mSystem->createSound("voice.vox", FMOD_OPENRAW, &info, &refused), FMOD_ERR_FORMAT);
}

} // namespace
} // namespace audio_test
