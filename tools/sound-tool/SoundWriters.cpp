// The sound tool's signals and writers (see SoundWriters.h).
#include "tools/sound-tool/SoundWriters.h"

#include <cmath>
#include <cstring>

#include <vorbis/vorbisenc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace sound_tool {

namespace {

// Builds test sounds in memory and turns them into the bytes of whole sound files. The signal
// makers fill an interleaved Pcm, and the sample writers take one and return a std::string, so
// makers and writers know nothing of each other. WAV and AIFF are put together with the small
// byte-order helpers, which append to a string; MP3 and WMA share one FFmpeg path that writes into
// a seekable memory buffer; Ogg goes through libvorbis and libogg. The MIDI and module writers
// start from notes instead of samples. An encoder that cannot be set up yields an empty string.
constexpr double kPi = 3.14159265358979323846;

// Full scale is 32767 on both sides, so 1.0 gives 32767 and -1.0 gives -32767. The clamp comes
// before the cast because converting an out-of-range double to int16_t is undefined.
int16_t Quantise(double value) {
    const double scaled = std::round(value * 32767.0);
    return static_cast<int16_t>(scaled > 32767.0 ? 32767.0 : scaled < -32768.0 ? -32768.0 : scaled);
}

// Shifts instead of copying memory, so the order does not depend on the host: 0x1234 gives 34 12.
// Bits above the low 16 are dropped.
void Le16(std::string &out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void Le32(std::string &out, uint32_t v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}
void Be16(std::string &out, uint32_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}
// The upper half goes first, so the two big-endian halves make one big-endian word.
void Be32(std::string &out, uint32_t v) {
    Be16(out, v >> 16);
    Be16(out, v & 0xFFFF);
}

// The 80-bit extended float of AIFF's sample rate (a whole number here).
void Extended80(std::string &out, uint32_t value) {
    // 16383 is the exponent bias and 63 the exponent of a value whose top bit is bit 63. Each
    // shift below doubles the mantissa and takes one off the exponent, so the value stays the
    // same: 48000 (0xBB80) shifts 48 times and gives exponent 16398, the bytes 40 0E BB 80 and six
    // zeros.
    int exponent = 16383 + 63;
    uint64_t mantissa = value;
    // Zero has no top bit to find, so the loop below would not end. Ten zero bytes are this
    // format's zero.
    if (value == 0) {
        out.append(10, '\0');
        return;
    }
    while ((mantissa & (uint64_t(1) << 63)) == 0) {
        mantissa <<= 1;
        --exponent;
    }
    Be16(out, static_cast<uint32_t>(exponent));
    Be32(out, static_cast<uint32_t>(mantissa >> 32));
    Be32(out, static_cast<uint32_t>(mantissa & 0xFFFFFFFF));
}

// MIDI's variable-length number: seven bits a byte, highest group first, the top bit set on all
// bytes but the last. The groups are collected from the low end and written in reverse, so 200
// goes out as 81 48 and 96 as the single byte 60.
void Number(std::string &out, uint32_t value) {
    // Five groups of seven bits cover all 32 bits of the value.
    char bytes[5];
    int n = 0;
    bytes[n++] = static_cast<char>(value & 0x7F);
    while ((value >>= 7) != 0)
        bytes[n++] = static_cast<char>((value & 0x7F) | 0x80);
    while (n > 0)
        out += bytes[--n];
}

// --- FFmpeg output into memory --------------------------------------------------------------

struct MemoryOut {
    std::string bytes;
    // Where the next write lands: inside the bytes after a seek back, or even past their end.
    int64_t position = 0;
};

// FFmpeg's write callback. It overwrites at the position and grows the string just when the write
// passes the end, so a muxer can go back to patch a header and keep what follows: with 100 bytes
// held, 10 bytes written at 4 leave the size at 100.
int WriteOut(void *opaque, uint8_t *buffer, int size) {
    MemoryOut &out = *static_cast<MemoryOut *>(opaque);
    const size_t end = static_cast<size_t>(out.position) + static_cast<size_t>(size);
    if (out.bytes.size() < end)
        out.bytes.resize(end);
    std::memcpy(&out.bytes[static_cast<size_t>(out.position)], buffer, static_cast<size_t>(size));
    out.position = static_cast<int64_t>(end);
    return size;
}

int64_t SeekOut(void *opaque, int64_t offset, int whence) {
    MemoryOut &out = *static_cast<MemoryOut *>(opaque);
    // A size query must leave the position alone, so it is answered before the offset is looked
    // at.
    if ((whence & AVSEEK_SIZE) != 0)
        return static_cast<int64_t>(out.bytes.size());
    // AVSEEK_FORCE may be combined with the seek origin; left in, it would make the comparisons
    // below miss.
    whence &= ~AVSEEK_FORCE;
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += out.position;
    else if (whence == SEEK_END)
        target += static_cast<int64_t>(out.bytes.size());
    // A refused seek keeps the old position. A target past the end is accepted, and the next write
    // fills the gap with zero bytes.
    if (target < 0)
        return AVERROR(EINVAL);
    out.position = target;
    return target;
}

// Works in stages under one flag: open the muxer and encoder, feed the samples a frame at a time,
// then flush and write the trailer. A stage that clears the flag skips the later ones but still
// reaches the common clean-up, and partial output is then dropped.
std::string Encode(const Pcm &pcm, AVCodecID id, const char *muxer, int bitRate) {
    // The log level is global to the process, so this also quiets FFmpeg for its other users.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec *codec = avcodec_find_encoder(id);
    if (codec == nullptr)
        return std::string();
    MemoryOut out;
    AVFormatContext *format = nullptr;
    AVCodecContext *context = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwrContext *converter = nullptr;
    AVIOContext *io = nullptr;
    bool ok = avformat_alloc_output_context2(&format, nullptr, muxer, nullptr) >= 0;
    if (ok) {
        // The buffer has to come from av_malloc, because FFmpeg may free it and put another in its
        // place.
        unsigned char *buffer = static_cast<unsigned char *>(av_malloc(4096));
        io = avio_alloc_context(buffer, 4096, 1, &out, nullptr, &WriteOut, &SeekOut);
        format->pb = io;
        // The bit-exact flags, here and on the encoder, keep volatile data such as library version
        // strings out of the file, so equal input gives equal bytes.
        format->flags |= AVFMT_FLAG_BITEXACT;
        context = avcodec_alloc_context3(codec);
        context->sample_rate = pcm.rate;
        av_channel_layout_default(&context->ch_layout, pcm.channels);
        // The encoder's first listed format may be planar or floating point; the converter below
        // bridges to it from the 16-bit samples.
        context->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        context->bit_rate = bitRate;
        context->time_base = AVRational{1, pcm.rate};
        context->flags |= AV_CODEC_FLAG_BITEXACT;
        // Some containers hold the codec's set-up data in their own header. The encoder prepares
        // that data while it is opened, so the flag must be set before avcodec_open2.
        if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(context, codec, nullptr) >= 0;
    }
    AVStream *stream = ok ? avformat_new_stream(format, nullptr) : nullptr;
    if (stream != nullptr) {
        stream->time_base = AVRational{1, pcm.rate};
        // The parameters are copied after opening, when the encoder has filled them in. Writing
        // the header may change the stream's time base, which is why drain rescales the
        // timestamps.
        ok = avcodec_parameters_from_context(stream->codecpar, context) >= 0 && avformat_write_header(format, nullptr) >= 0;
    } else {
        ok = false;
    }
    if (ok) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, pcm.channels);
        // Rate and channel layout are the same on both sides, so just the sample format changes,
        // and frameSize samples in give frameSize samples out.
        ok = swr_alloc_set_opts2(&converter, &context->ch_layout, context->sample_fmt, pcm.rate, &layout,
                                 AV_SAMPLE_FMT_S16, pcm.rate, 0, nullptr) >= 0 &&
             swr_init(converter) >= 0;
        frame = av_frame_alloc();
        packet = av_packet_alloc();
    }
    // An encoder with a fixed frame size states it once opened; 0 means that it takes other sizes,
    // and 1024 is used.
    const int frameSize = context != nullptr && context->frame_size > 0 ? context->frame_size : 1024;
    // Moves finished packets to the muxer until the encoder wants more input or reports its end.
    // Running it after each send makes room for the next frame.
    const auto drain = [&]() {
        while (avcodec_receive_packet(context, packet) == 0) {
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(format, packet);
        }
    };
    const int64_t frames = pcm.Frames();
    // For 2500 frames and a frame size of 1152 this makes three rounds, the last with 196 real
    // frames and 956 of silence.
    for (int64_t at = 0; ok && at < frames; at += frameSize) {
        const int64_t n = frames - at < frameSize ? frames - at : frameSize;
        // av_frame_unref below wipes these fields, so they are set again each round before
        // av_frame_get_buffer, which sizes the buffer from them.
        frame->nb_samples = frameSize;
        frame->format = context->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        frame->sample_rate = pcm.rate;
        ok = av_frame_get_buffer(frame, 0) >= 0;
        if (!ok)
            break;
        // The last piece is padded with silence to a whole frame.
        std::vector<int16_t> piece(static_cast<size_t>(frameSize) * pcm.channels, 0);
        std::memcpy(piece.data(), pcm.samples.data() + at * pcm.channels, static_cast<size_t>(n) * pcm.channels * 2);
        // Interleaved input is one plane, hence one pointer, while extended_data has one per
        // channel if the encoder's format is planar.
        const uint8_t *in[1] = {reinterpret_cast<const uint8_t *>(piece.data())};
        swr_convert(converter, frame->extended_data, frameSize, in, frameSize);
        // The time base is one sample frame, so the timestamp is the frame's index in the input.
        frame->pts = at;
        ok = avcodec_send_frame(context, frame) >= 0;
        av_frame_unref(frame);
        drain();
    }
    if (ok) {
        // A null frame makes the encoder give up the packets it still holds. They must reach the
        // muxer before the trailer closes the file.
        avcodec_send_frame(context, nullptr);
        drain();
        av_write_trailer(format);
    }
    // The FFmpeg free functions used here accept null objects, so a failed set-up can come
    // straight to this point.
    av_packet_free(&packet);
    av_frame_free(&frame);
    swr_free(&converter);
    avcodec_free_context(&context);
    if (io != nullptr) {
        // Freed through the I/O context, since that holds the buffer now in use. The context is
        // released here as well because avformat_free_context leaves a caller's own one alone.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    avformat_free_context(format);
    return ok ? out.bytes : std::string();
}

} // namespace

Pcm Tone(double hz, double seconds, int rate, int channels, double amplitude) {
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = channels;
    // Rounded to a whole number of frames: 0.5 s at 48000 gives 24000.
    const int64_t frames = static_cast<int64_t>(std::llround(seconds * rate));
    pcm.samples.reserve(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i) {
        // The angle is worked out from the index each time, so rounding errors do not add up over
        // a long tone.
        const int16_t s = Quantise(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; ++c)
            pcm.samples.push_back(s);
    }
    return pcm;
}

Pcm Chirp(double hz0, double hz1, double seconds, int rate, int channels, double amplitude) {
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = channels;
    const int64_t frames = static_cast<int64_t>(std::llround(seconds * rate));
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The phase is the integral of the rising frequency.
        const double phase = 2.0 * kPi * (hz0 * t + (hz1 - hz0) * t * t / (2.0 * seconds));
        const int16_t s = Quantise(amplitude * std::sin(phase));
        for (int c = 0; c < channels; ++c)
            pcm.samples.push_back(s);
    }
    return pcm;
}

Pcm Clicks(double period, double seconds, int rate, int channels, double amplitude) {
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = channels;
    const int64_t frames = static_cast<int64_t>(std::llround(seconds * rate));
    const int64_t every = static_cast<int64_t>(std::llround(period * rate));
    pcm.samples.assign(static_cast<size_t>(frames * channels), 0);
    // A period of 0.5 s at 48000 steps by 24000, so one second has clicks at frames 0 and 24000. A
    // period that rounds to 0 frames would not advance; stepping by the whole length leaves one
    // click at the start.
    for (int64_t i = 0; i < frames; i += every > 0 ? every : frames)
        for (int c = 0; c < channels; ++c)
            pcm.samples[static_cast<size_t>(i * channels + c)] = Quantise(amplitude);
    return pcm;
}

Pcm StereoTones(double hzLeft, double hzRight, double seconds, int rate, double amplitude) {
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = 2;
    const int64_t frames = static_cast<int64_t>(std::llround(seconds * rate));
    for (int64_t i = 0; i < frames; ++i) {
        // Left is pushed before right, the interleaved order that the writers read.
        pcm.samples.push_back(Quantise(amplitude * std::sin(2.0 * kPi * hzLeft * static_cast<double>(i) / rate)));
        pcm.samples.push_back(Quantise(amplitude * std::sin(2.0 * kPi * hzRight * static_cast<double>(i) / rate)));
    }
    return pcm;
}

std::string WriteWav(const Pcm &pcm) {
    // Two bytes a sample, so the data is of even length and needs no pad byte. The total has to
    // fit the format's 32-bit sizes.
    const uint32_t dataBytes = static_cast<uint32_t>(pcm.samples.size() * 2);
    std::string out = "RIFF";
    // The size leaves out the first 8 bytes: 4 for WAVE, 8 + 16 for the format chunk and 8 for the
    // data chunk's head make 36.
    Le32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    Le32(out, 16);
    Le16(out, 1); // PCM
    Le16(out, static_cast<uint32_t>(pcm.channels));
    Le32(out, static_cast<uint32_t>(pcm.rate));
    // Bytes per second, then bytes per frame: 192000 and 4 for stereo at 48000.
    Le32(out, static_cast<uint32_t>(pcm.rate * pcm.channels * 2));
    Le16(out, static_cast<uint32_t>(pcm.channels * 2));
    Le16(out, 16);
    out += "data";
    Le32(out, dataBytes);
    for (int16_t s : pcm.samples)
        Le16(out, static_cast<uint16_t>(s));
    return out;
}

std::string WriteAiff(const Pcm &pcm) {
    const uint32_t dataBytes = static_cast<uint32_t>(pcm.samples.size() * 2);
    std::string comm;
    Be16(comm, static_cast<uint32_t>(pcm.channels));
    Be32(comm, static_cast<uint32_t>(pcm.Frames()));
    Be16(comm, 16);
    Extended80(comm, static_cast<uint32_t>(pcm.rate));
    std::string out = "FORM";
    // Form type 4, COMM head 8 and body 18, SSND head 8, its two fields 8, then the samples: 46 +
    // dataBytes.
    Be32(out, static_cast<uint32_t>(4 + 8 + comm.size() + 8 + 8 + dataBytes));
    out += "AIFFCOMM";
    Be32(out, static_cast<uint32_t>(comm.size()));
    out += comm;
    out += "SSND";
    // The chunk's size counts the offset and block size fields too.
    Be32(out, 8 + dataBytes);
    Be32(out, 0); // offset
    Be32(out, 0); // block size
    for (int16_t s : pcm.samples)
        Be16(out, static_cast<uint16_t>(s));
    return out;
}

std::string WriteOgg(const Pcm &pcm, float quality, int serial, int packetsPerPage) {
    std::string out;
    vorbis_info info;
    vorbis_info_init(&info);
    // libvorbis refuses combinations of channels, rate and quality that it has no mode for; the
    // result is then empty.
    if (vorbis_encode_init_vbr(&info, pcm.channels, pcm.rate, quality) != 0) {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    // Copies the page at once, because it points into the stream's storage, which later libogg
    // calls reuse.
    const auto append = [&out](const ogg_page &p) {
        out.append(reinterpret_cast<const char *>(p.header), static_cast<size_t>(p.header_len));
        out.append(reinterpret_cast<const char *>(p.body), static_cast<size_t>(p.body_len));
    };
    // Flushing ends the header pages here, so that sound starts on a fresh page as Ogg Vorbis
    // requires.
    while (ogg_stream_flush(&stream, &page) != 0)
        append(page);
    const int64_t frames = pcm.Frames();
    int64_t at = 0;
    int packetsOnPage = 0;
    bool done = false;
    while (!done) {
        const int64_t n = frames - at < 1024 ? frames - at : 1024;
        if (n > 0) {
            float **buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            // Splits the interleaved samples into one float array per channel; dividing by 32768
            // maps them to -1.0 up to just under 1.0.
            for (int64_t i = 0; i < n; ++i)
                for (int c = 0; c < pcm.channels; ++c)
                    buffer[c][i] = pcm.samples[static_cast<size_t>((at + i) * pcm.channels + c)] / 32768.0f;
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            at += n;
        } else {
            // Zero samples tell the encoder that the input is over, so that it releases its last
            // blocks and marks the final packet as the end of the stream.
            vorbis_analysis_wrote(&dsp, 0);
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                ogg_stream_packetin(&stream, &packet);
                // With packetsPerPage at 3, packets 3, 6, 9 and so on force a page out. At 0 the
                // count stays untouched and libogg decides.
                const bool flush = packetsPerPage > 0 && ++packetsOnPage == packetsPerPage;
                if (flush)
                    packetsOnPage = 0;
                while ((flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) != 0) {
                    append(page);
                    if (ogg_page_eos(&page) != 0)
                        done = true;
                }
            }
        }
        // n was taken before the position moved, so it is 0 just in the round that signalled the
        // end.
        if (n == 0)
            done = true;
    }
    while (ogg_stream_flush(&stream, &page) != 0)
        append(page);
    // Cleared in reverse order of dependence: the block belongs to the dsp state, which in turn
    // refers to info.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

std::string WithLastGranule(const std::string &ogg, int64_t granule, int64_t serial) {
    // Page by page from the start, so that "OggS" inside a packet is never taken for a page.
    const auto *bytes = reinterpret_cast<const unsigned char *>(ogg.data());
    size_t last = std::string::npos, headerLength = 0, bodyLength = 0;
    // The position moves over whole pages that were checked to fit, so the subtraction cannot
    // wrap. A cut-off page or foreign bytes end the walk.
    for (size_t at = 0; ogg.size() - at >= 27 && std::memcmp(bytes + at, "OggS", 4) == 0;) {
        // Byte 26 counts the segment table's entries, and their sum is the body's length: entries
        // 255 and 45 mean 300 bytes of body and a page of 27 + 2 + 300 = 329.
        const size_t segments = bytes[at + 26];
        if (ogg.size() - at < 27 + segments)
            break;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += bytes[at + 27 + i];
        if (ogg.size() - at < 27 + segments + body)
            break;
        const uint32_t pageSerial = static_cast<uint32_t>(bytes[at + 14]) | static_cast<uint32_t>(bytes[at + 15]) << 8 |
                                    static_cast<uint32_t>(bytes[at + 16]) << 16 | static_cast<uint32_t>(bytes[at + 17]) << 24;
        if (serial < 0 || pageSerial == static_cast<uint32_t>(serial)) {
            last = at;
            headerLength = 27 + segments;
            bodyLength = body;
        }
        at += 27 + segments + body;
    }
    if (last == std::string::npos)
        return std::string();
    std::string out = ogg;
    auto *header = reinterpret_cast<unsigned char *>(&out[last]);
    // The granule position sits in bytes 6 to 13, low byte first.
    for (int i = 0; i < 8; ++i)
        header[6 + i] = static_cast<unsigned char>(static_cast<uint64_t>(granule) >> (8 * i));
    ogg_page page;
    page.header = header;
    page.header_len = static_cast<long>(headerLength);
    page.body = header + headerLength;
    page.body_len = static_cast<long>(bodyLength);
    // The checksum covers header and body, so it has to be set after the granule is changed. Both
    // pointers lead into the result, which is thus edited in place.
    ogg_page_checksum_set(&page);
    return out;
}

std::string WriteMp3(const Pcm &pcm, int bitRate) { return Encode(pcm, AV_CODEC_ID_MP3, "mp3", bitRate); }

std::string WriteWma(const Pcm &pcm, int bitRate) { return Encode(pcm, AV_CODEC_ID_WMAV2, "asf", bitRate); }

std::string WriteMidi(const std::vector<MidiNote> &notes, int ticksPerQuarter, int microsecondsPerQuarter,
                      int program) {
    struct Event {
        int tick;
        int order; // note-offs before note-ons at one tick
        uint8_t bytes[3];
    };
    std::vector<Event> events;
    for (const MidiNote &n : notes) {
        // 0x90 is note-on and 0x80 note-off, both on channel 0. An off sorts ahead of an on at the
        // same tick, so lengthTicks must be above 0.
        events.push_back(Event{n.startTick, 1, {0x90, static_cast<uint8_t>(n.key), static_cast<uint8_t>(n.velocity)}});
        events.push_back(Event{n.startTick + n.lengthTicks, 0, {0x80, static_cast<uint8_t>(n.key), 0}});
    }
    // An insertion sort by tick, then by order. If key 60 is played at 0 and again at 96, both 96
    // ticks long, the first note's off comes before the second one's on and cannot silence it.
    // Equal events keep their order.
    for (size_t i = 1; i < events.size(); ++i)
        for (size_t j = i; j > 0 && (events[j - 1].tick > events[j].tick ||
                                     (events[j - 1].tick == events[j].tick && events[j - 1].order > events[j].order));
             --j)
            std::swap(events[j - 1], events[j]);
    std::string track;
    // The tempo, then the program.
    track += '\0';
    // A tempo event with three bytes of data: 500000 is written 07 A1 20. The zero byte before it
    // is its delta time, added as a char because a string literal would end there.
    track += "\xFF\x51\x03";
    track += static_cast<char>((microsecondsPerQuarter >> 16) & 0xFF);
    track += static_cast<char>((microsecondsPerQuarter >> 8) & 0xFF);
    track += static_cast<char>(microsecondsPerQuarter & 0xFF);
    track += '\0';
    track += '\xC0';
    track += static_cast<char>(program & 0x7F);
    int tick = 0;
    for (const Event &e : events) {
        // Times are stored as distances from the event before, which needs the sorted order.
        Number(track, static_cast<uint32_t>(e.tick - tick));
        tick = e.tick;
        track.append(reinterpret_cast<const char *>(e.bytes), 3);
    }
    track += '\0';
    track += "\xFF\x2F";
    track += '\0';
    std::string out = "MThd";
    Be32(out, 6);
    Be16(out, 0);
    Be16(out, 1);
    Be16(out, static_cast<uint32_t>(ticksPerQuarter));
    out += "MTrk";
    // The length can be written just now, when the track is complete with its end marker.
    Be32(out, static_cast<uint32_t>(track.size()));
    return out + track;
}

std::string Tune() {
    const int keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
    std::vector<MidiNote> notes;
    // Notes start 96 ticks apart but last 90, which leaves a short gap between them.
    for (int i = 0; i < 8; ++i)
        notes.push_back(MidiNote{i * 96, 90, keys[i], 100});
    return WriteMidi(notes, 96, 500000, 0);
}

std::string WriteModule(const std::vector<int> &periods, int rows) {
    std::string out(20, '\0');
    std::memcpy(&out[0], "sound-tool", 10);
    // Sample 1: a square wave of 32 bytes, looped; samples 2 to 31 empty.
    const int sampleBytes = 32;
    // The format has room for exactly 31 sample headers of 30 bytes, used or not; leaving out the
    // empty ones would shift all that follows.
    for (int s = 0; s < 31; ++s) {
        std::string header(22, '\0');
        if (s == 0) {
            std::memcpy(&header[0], "square", 6);
            Be16(header, sampleBytes / 2); // length in words
            header += '\0';                // finetune
            header += static_cast<char>(64);
            Be16(header, 0);               // repeat start
            Be16(header, sampleBytes / 2); // repeat length
        } else {
            Be16(header, 0);
            header += '\0';
            header += '\0';
            Be16(header, 0);
            Be16(header, 1);
        }
        out += header;
    }
    out += static_cast<char>(1);   // song length
    out += static_cast<char>(127); // restart
    out.append(128, '\0');         // every position plays pattern 0
    out += "M.K.";
    for (int row = 0; row < 64; ++row) {
        for (int channel = 0; channel < 4; ++channel) {
            int period = 0;
            int effect = 0, parameter = 0;
            // Rows past the limit or the list get period 0, which means no new note.
            if (channel == 0 && row < rows && row < static_cast<int>(periods.size()))
                period = periods[static_cast<size_t>(row)];
            if (channel == 1 && row == 0) {
                effect = 0xF; // speed: three ticks a row
                parameter = 3;
            }
            // A full pattern of 64 rows ends by itself and needs no break. All 64 rows are written
            // in either case, as the format expects.
            if (channel == 1 && row == rows - 1 && rows < 64) {
                effect = 0xD; // the pattern ends here
                parameter = 0;
            }
            const int sample = period != 0 ? 1 : 0;
            // The sample number is split over two bytes around the 12-bit period: period 428
            // (0x1AC) with sample 1 gives 01 AC 10 00.
            out += static_cast<char>((sample & 0xF0) | ((period >> 8) & 0x0F));
            out += static_cast<char>(period & 0xFF);
            out += static_cast<char>(((sample & 0x0F) << 4) | effect);
            out += static_cast<char>(parameter);
        }
    }
    // Signed 8-bit samples, one high half and one low half, so a pass through the loop is one
    // wave.
    for (int i = 0; i < sampleBytes; ++i)
        out += static_cast<char>(i < sampleBytes / 2 ? 64 : -64);
    return out;
}

std::string Module() {
    // C, E, G and the C above, a note every second row.
    const int arpeggio[] = {428, 340, 285, 214};
    std::vector<int> periods;
    // Even rows take 428, 340, 285, 214 in turn, four times over; on odd rows the looped sample
    // rings on.
    for (int row = 0; row < 32; ++row)
        periods.push_back(row % 2 == 0 ? arpeggio[(row / 2) % 4] : 0);
    return WriteModule(periods, 32);
}

} // namespace sound_tool
