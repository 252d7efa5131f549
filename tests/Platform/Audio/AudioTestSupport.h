// What the sound layer's tests share: sound files in memory served through the system's file
// callbacks (every byte counted), a system on the loopback device rendered by hand (mono or
// stereo, 48 kHz, float, no limiter), and the reference decodes the layer is compared with:
// FFmpeg, libvorbisfile's ov_read and fluidsynth called directly.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fluidsynth.h>
#include <vorbis/vorbisfile.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "Platform/Audio/Fmod.h"
#include "tests/Platform/Audio/OggMemoryReader.h"

namespace audio_test {

// --- Files in memory ------------------------------------------------------------------------

struct MemoryFiles {
    // One open handle. It points at the string inside the map rather than copying it, so an entry
    // must not be erased or shortened while a handle to it is open. The position stays at or below
    // the size, which ReadFile's unsigned subtraction relies on.
    struct Open {
        const std::string *bytes;
        uint32_t position;
    };
    static std::map<std::string, std::string> &Files() {
        static std::map<std::string, std::string> files;
        return files;
    }
    // SetUp clears the files but not this count, so it runs on from test to test. A test that
    // measures reading takes the difference between two values.
    static std::atomic<int64_t> &BytesRead() {
        static std::atomic<int64_t> count{0};
        return count;
    }
    static std::atomic<int> &OpenFiles() {
        static std::atomic<int> count{0};
        return count;
    }
    // An unknown name returns before the size, handle and open count are touched. On success the
    // handle is a heap object that CloseFile deletes, and the two keep the open count balanced.
    static FMOD_RESULT OpenFile(const char *name, unsigned int *size, void **handle, void *) {
        auto found = Files().find(name != nullptr ? name : "");
        if (found == Files().end())
            return FMOD_ERR_FILE_NOTFOUND;
        *size = static_cast<unsigned int>(found->second.size());
        *handle = new Open{&found->second, 0};
        ++OpenFiles();
        return FMOD_OK;
    }
    static FMOD_RESULT CloseFile(void *handle, void *) {
        delete static_cast<Open *>(handle);
        --OpenFiles();
        return FMOD_OK;
    }
    // A short read still delivers what is left and reports its count along with the end-of-file
    // result. In a 10-byte file at position 8, a request for 4 copies 2, sets got to 2 and answers
    // FMOD_ERR_FILE_EOF. A read that ends exactly at the end answers FMOD_OK, and the next one
    // gets 0 bytes and the end-of-file result.
    static FMOD_RESULT ReadFile(void *handle, void *buffer, unsigned int n, unsigned int *got, void *) {
        Open &file = *static_cast<Open *>(handle);
        const size_t left = file.bytes->size() - file.position;
        const size_t take = n < left ? n : left;
        std::memcpy(buffer, file.bytes->data() + file.position, take);
        file.position += static_cast<uint32_t>(take);
        *got = static_cast<unsigned int>(take);
        BytesRead() += static_cast<int64_t>(take);
        return take < n ? FMOD_ERR_FILE_EOF : FMOD_OK;
    }
    static FMOD_RESULT SeekFile(void *handle, unsigned int position, void *) {
        Open &file = *static_cast<Open *>(handle);
        // A position equal to the size is allowed, and a read from there finds nothing left.
        // Anything beyond is refused before the position changes, otherwise the bytes left in
        // ReadFile would wrap round to a huge number.
        if (position > file.bytes->size())
            return FMOD_ERR_FILE_BAD;
        file.position = position;
        return FMOD_OK;
    }
};

// --- A system on the loopback device -----------------------------------------------------------

class LayerFixture : public ::testing::Test {
public:
    explicit LayerFixture(int channels = 1) : mChannels(channels) {}

    void SetUp() override {
        MemoryFiles::Files().clear();
        FmodOutputConfiguration configuration;
        configuration.kind = FmodOutputConfiguration::Kind::eLoopback;
        configuration.rate = 48000;
        configuration.channels = mChannels;
        configuration.manualRender = true;
        FmodSetOutputConfiguration(configuration);
        ASSERT_EQ(FMOD_System_Create(&mSystem), FMOD_OK);
        ASSERT_EQ(mSystem->setFileSystem(&MemoryFiles::OpenFile, &MemoryFiles::CloseFile, &MemoryFiles::ReadFile,
                                         &MemoryFiles::SeekFile, nullptr, nullptr, -1),
                  FMOD_OK);
        ASSERT_EQ(mSystem->init(24, 0, nullptr), FMOD_OK);
    }

    // The order matters: the system is released first, so that whatever it still held by then has
    // been given back before open files and memory are counted. The null check covers a SetUp that
    // stopped before a system existed. The output configuration is not tied to a system, so the
    // default is put back for whatever runs next.
    void TearDown() override {
        if (mSystem != nullptr) {
            EXPECT_EQ(mSystem->release(), FMOD_OK);
        }
        mSystem = nullptr;
        FmodSetOutputConfiguration(FmodOutputConfiguration());
        EXPECT_EQ(MemoryFiles::OpenFiles().load(), 0) << "every file the layer opened is closed";
        // Starts at -1 so that a call which leaves it unwritten fails the check instead of passing
        // as zero.
        int current = -1;
        FMOD_Memory_GetStats(&current, nullptr, false);
        EXPECT_EQ(current, 0) << "everything the layer held is given back";
    }

    // Renders the next frames, going on from where the previous call ended. The result holds
    // frames times mChannels floats, so 3 stereo frames give 6. The fill value -7 lies far outside
    // the usual range of -1 to 1, so a sample the layer failed to write shows up in a comparison.
    std::vector<float> Render(unsigned int frames) {
        std::vector<float> out(static_cast<size_t>(frames) * mChannels, -7.0f);
        EXPECT_EQ(mSystem->renderLoopback(out.data(), frames), FMOD_OK);
        return out;
    }

    // Stores the bytes under the name first, replacing earlier ones of that name, then opens them
    // through the file callbacks. A failure is recorded without stopping the test, so callers
    // check the pointer before using it. The caller releases the sound.
    FMOD::Sound *Create(const std::string &name, const std::string &bytes, bool stream,
                        FMOD_CREATESOUNDEXINFO *exinfo = nullptr, FMOD_MODE mode = FMOD_SOFTWARE) {
        MemoryFiles::Files()[name] = bytes;
        FMOD::Sound *sound = nullptr;
        const FMOD_RESULT result = stream ? mSystem->createStream(name.c_str(), mode, exinfo, &sound)
                                          : mSystem->createSound(name.c_str(), mode, exinfo, &sound);
        EXPECT_EQ(result, FMOD_OK) << name;
        return sound;
    }

    FMOD::Channel *Play(FMOD::Sound *sound, bool paused = false) {
        FMOD::Channel *channel = nullptr;
        EXPECT_EQ(mSystem->playSound(FMOD_CHANNEL_FREE, sound, paused, &channel), FMOD_OK);
        return channel;
    }

    int mChannels;
    FMOD::System *mSystem = nullptr;
};

// Every rendered sample from `from` on equals the expected 16-bit sample (at `offset` on) over
// 32768 times the gain.
inline void ExpectSamples(const std::vector<float> &rendered, const std::vector<int16_t> &expected, size_t from,
                          size_t offset, float gain, float tolerance, const char *what) {
    // In a helper like this, ASSERT_LE returns from the helper only; the calling test carries on.
    ASSERT_LE(from, rendered.size()) << what;
    size_t failures = 0;
    for (size_t i = from; i < rendered.size(); ++i) {
        // The offset is added to the index in the rendered buffer, not to the distance from
        // `from`: with from 100 and offset 4800, rendered[100] is compared with expected[4900].
        // Both count single samples, so a stereo offset is twice the frame number.
        const size_t at = offset + i;
        // Past the end of the expected samples the output has to be silent. Within them, 16384 at
        // gain 0.5 is expected as 0.25.
        const float want = at < expected.size() ? expected[at] / 32768.0f * gain : 0.0f;
        // Only the first five mismatches are printed, but all are counted for the final check.
        if (std::abs(rendered[i] - want) > tolerance && ++failures <= 5)
            ADD_FAILURE() << what << ": sample " << i << " is " << rendered[i] << ", expected " << want;
    }
    EXPECT_EQ(failures, 0u) << what;
}

// --- Reference decodes -----------------------------------------------------------------------------

struct Decoded {
    int channels = 0;
    int rate = 0;
    std::vector<int16_t> samples;
};

// FFmpeg directly: the best audio stream decoded whole, each frame converted to 16-bit
// interleaved mono (one channel) or stereo.
inline Decoded FfmpegDecode(const std::string &bytes, const char *name) {
    struct Reader {
        const std::string *bytes;
        int64_t position;
        static int Read(void *opaque, uint8_t *buffer, int size) {
            Reader &r = *static_cast<Reader *>(opaque);
            // Seek does not limit the position, so the remainder can be negative. That case and an
            // exact end both give n of zero or less and answer AVERROR_EOF.
            const int64_t left = static_cast<int64_t>(r.bytes->size()) - r.position;
            const int n = static_cast<int>(size < left ? size : left);
            if (n <= 0)
                return AVERROR_EOF;
            std::memcpy(buffer, r.bytes->data() + r.position, static_cast<size_t>(n));
            r.position += n;
            return n;
        }
        static int64_t Seek(void *opaque, int64_t offset, int whence) {
            Reader &r = *static_cast<Reader *>(opaque);
            // With AVSEEK_SIZE, FFmpeg asks for the total size and expects the position to stay
            // put. AVSEEK_FORCE is only a hint and is masked off below so that whence compares
            // equal to the plain SEEK values.
            if ((whence & AVSEEK_SIZE) != 0)
                return static_cast<int64_t>(r.bytes->size());
            whence &= ~AVSEEK_FORCE;
            r.position = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r.position : static_cast<int64_t>(r.bytes->size())) + offset;
            return r.position;
        }
    } reader{&bytes, 0};
    Decoded out;
    AVIOContext *io = avio_alloc_context(static_cast<unsigned char *>(av_malloc(4096)), 4096, 0, &reader,
                                         &Reader::Read, nullptr, &Reader::Seek);
    AVFormatContext *format = avformat_alloc_context();
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&format, name, nullptr, nullptr) == 0 && avformat_find_stream_info(format, nullptr) >= 0) {
        const AVCodec *codec = nullptr;
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        AVCodecContext *context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
        context->thread_count = 1;
        avcodec_open2(context, codec, nullptr);
        out.channels = context->ch_layout.nb_channels == 1 ? 1 : 2;
        out.rate = context->sample_rate;
        SwrContext *converter = nullptr;
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, out.channels);
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        const auto take = [&]() {
            while (avcodec_receive_frame(context, frame) == 0) {
                // The converter is built from the first decoded frame, which carries the actual
                // sample format and layout, and is kept for the frames after it.
                if (converter == nullptr) {
                    swr_alloc_set_opts2(&converter, &outLayout, AV_SAMPLE_FMT_S16, out.rate, &frame->ch_layout,
                                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
                    swr_init(converter);
                }
                // swr_get_out_samples gives an upper bound, so the piece may be larger than
                // needed; only the n frames really converted are appended.
                std::vector<int16_t> piece(static_cast<size_t>(swr_get_out_samples(converter, frame->nb_samples)) *
                                           out.channels);
                uint8_t *planes[1] = {reinterpret_cast<uint8_t *>(piece.data())};
                const int n = swr_convert(converter, planes, static_cast<int>(piece.size() / out.channels),
                                          const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
                out.samples.insert(out.samples.end(), piece.begin(), piece.begin() + (n > 0 ? n : 0) * out.channels);
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream)
                avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            take();
        }
        // A null packet tells the decoder that the input is over, and the second take collects the
        // frames it was still holding back.
        avcodec_send_packet(context, nullptr);
        take();
        swr_free(&converter);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        avformat_close_input(&format);
    } else {
        avformat_free_context(format);
    }
    // The buffer is freed through the context because FFmpeg may have replaced the one allocated
    // above, and avio_context_free does not free it. With custom I/O, closing the input leaves
    // both to the caller.
    av_freep(&io->buffer);
    avio_context_free(&io);
    return out;
}

// libvorbisfile's ov_read over the whole file (from byte `offset`).
inline Decoded VorbisDecode(const std::string &bytes, size_t offset = 0) {
    const std::string data = bytes.substr(offset);
    OggMemoryReader reader{&data, 0};
    Decoded out;
    OggVorbis_File file;
    if (ov_open_callbacks(&reader, &file, nullptr, 0, OggMemoryReader::Callbacks()) != 0)
        return out;
    out.channels = ov_info(&file, -1)->channels;
    out.rate = static_cast<int>(ov_info(&file, -1)->rate);
    char buffer[4096];
    int link = 0;
    long got = 0;
    // Asks for little-endian, 2-byte, signed samples. The result counts bytes, so 4096 bytes
    // become 2048 samples. Zero at the end or a negative error code stops the loop.
    while ((got = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &link)) > 0) {
        const size_t start = out.samples.size();
        out.samples.resize(start + static_cast<size_t>(got) / 2);
        std::memcpy(out.samples.data() + start, buffer, static_cast<size_t>(got));
    }
    ov_clear(&file);
    return out;
}

// fluidsynth directly: the file played by a player on a synthesiser with the General MIDI
// SoundFont, `frames` frames of 48 kHz stereo; from `seekTick` on when it is not negative.
inline std::vector<int16_t> FluidsynthRender(const std::string &midi, int64_t frames, int seekTick = -1) {
    fluid_settings_t *settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", 48000);
    // The player's clock follows the samples rendered instead of real time, so the result does not
    // depend on how fast the loop runs.
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_synth_t *synth = new_fluid_synth(settings);
    fluid_synth_sfload(synth, "/usr/share/sounds/sf2/TimGM6mb.sf2", 1);
    fluid_player_t *player = new_fluid_player(synth);
    fluid_player_add_mem(player, midi.data(), midi.size());
    // (fluidsynth takes a seek before the player plays; once it plays, only after a block.)
    if (seekTick >= 0) {
        EXPECT_EQ(fluid_player_seek(player, seekTick), FLUID_OK);
    }
    fluid_player_play(player);
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    for (int64_t at = 0; at < frames; at += 1000) {
        const int n = static_cast<int>(std::min<int64_t>(1000, frames - at));
        // Left and right go into the same buffer, starting at 0 and 1 with a step of 2, which
        // interleaves them. For 2500 frames the blocks are 1000, 1000 and 500.
        fluid_synth_write_s16(synth, n, out.data() + at * 2, 0, 2, out.data() + at * 2, 1, 2);
    }
    fluid_player_stop(player);
    // Deleted in reverse order of creation, since the player uses the synthesiser and the
    // synthesiser uses the settings.
    delete_fluid_player(player);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

} // namespace audio_test
