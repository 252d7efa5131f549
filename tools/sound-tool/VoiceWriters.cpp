// The sound tool's voice and engine-audio makers (see VoiceWriters.h).
#include "tools/sound-tool/VoiceWriters.h"

#include <cmath>
#include <cstring>

#include <speex/speex.h>
#include <vorbis/vorbisfile.h>

#include "Core/String.h"
#include "Sound/AudioData.h"
#include "Sound/VoiceData.h"

namespace sound_tool {

namespace {

// Makes speech-like and background sounds and packs voices and Ogg sound into the engine's own
// files. Speech and Ambience synthesise mono Pcm, and ReadWav fills one from the bytes of a WAV
// file. A voice then goes through EncodeSpeex, which yields packets with their frame size, and
// WriteVox, which lays them end to end in a VoiceData and saves it. WriteAud takes finished Ogg
// bytes instead and reads them through memory callbacks just to learn length, rate and channels.
constexpr double kPi = 3.14159265358979323846;

int16_t Quantise(double value) {
    const double scaled = std::round(value * 32767.0);
    return static_cast<int16_t>(scaled > 32767.0 ? 32767.0 : scaled < -32768.0 ? -32768.0 : scaled);
}

// A two-pole resonator at `hz` with bandwidth `bandwidth` Hz, unity gain near its peak.
struct Resonator {
    // y1 and y2 are the last two outputs. They carry the ringing from one Step to the next, so a
    // separate sound needs a fresh resonator.
    double a1 = 0.0, a2 = 0.0, gain = 0.0, y1 = 0.0, y2 = 0.0;
    Resonator(double hz, double bandwidth, int rate) {
        // The pole radius: a wider band gives a smaller r and a faster decay. 80 Hz at 16000 gives
        // about 0.984, and for a positive bandwidth r stays below 1, so the ringing dies away.
        const double r = std::exp(-kPi * bandwidth / rate);
        a1 = 2.0 * r * std::cos(2.0 * kPi * hz / rate);
        a2 = -r * r;
        gain = 1.0 - r;
    }
    double Step(double x) {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct Formants {
    const char *vowel;
    double f1, f2, f3;
};
// Formant centres of the vowels (Hz); the hum is a nasal murmur.
constexpr Formants kFormants[] = {
    {"AA", 730.0, 1090.0, 2440.0}, {"EE", 270.0, 2290.0, 3010.0}, {"MM", 250.0, 1000.0, 2200.0},
    {"O", 570.0, 840.0, 2410.0},   {"U", 300.0, 870.0, 2240.0},
};

// A small fixed-seed generator: the same noise on every run.
struct Noise {
    // The state must not be 0, since shifts and exclusive-ors would keep it there for good.
    uint32_t state = 0x2545F491u;
    double Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Divides by 2 to the 32nd and stretches the result to lie between -1 and 1.
        return static_cast<double>(state) / 4294967296.0 * 2.0 - 1.0;
    }
};

// Reads n bytes, at most 4, low byte first: 10 00 00 00 gives 16. There is no range check, so the
// caller makes sure that the bytes exist.
uint32_t Le(const std::string &bytes, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

struct OggMemory {
    // Borrowed: the string must outlive the reader.
    const std::string *bytes;
    size_t position = 0;
};
// Follows fread: copies what is left at most and returns whole items, so 0 marks the end. The
// subtraction relies on OggSeek keeping the position within the string.
size_t OggRead(void *target, size_t size, size_t count, void *source) {
    auto &in = *static_cast<OggMemory *>(source);
    const size_t want = size * count;
    const size_t left = in.bytes->size() - in.position;
    const size_t n = want < left ? want : left;
    std::memcpy(target, in.bytes->data() + in.position, n);
    in.position += n;
    return size == 0 ? 0 : n / size;
}
int OggSeek(void *source, ogg_int64_t offset, int whence) {
    auto &in = *static_cast<OggMemory *>(source);
    ogg_int64_t target = offset;
    if (whence == SEEK_CUR)
        target += static_cast<ogg_int64_t>(in.position);
    else if (whence == SEEK_END)
        target += static_cast<ogg_int64_t>(in.bytes->size());
    // The end itself is a valid target, because vorbisfile seeks there and asks for the position
    // to learn the size. A refused seek leaves the position as it was.
    if (target < 0 || target > static_cast<ogg_int64_t>(in.bytes->size()))
        return -1;
    in.position = static_cast<size_t>(target);
    return 0;
}
long OggTell(void *source) { return static_cast<long>(static_cast<OggMemory *>(source)->position); }

} // namespace

// Each burst is a pulse train sent through three resonators side by side, faded in and out and
// added to a common mix. The mix stays in double until the end, so overlapping bursts cannot clip
// before the level is set.
Pcm Speech(const std::vector<SpeechBurst> &bursts, double seconds, int rate, double amplitude) {
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = 1;
    const int64_t total = static_cast<int64_t>(std::llround(seconds * rate));
    std::vector<double> mix(static_cast<size_t>(total), 0.0);
    for (const SpeechBurst &burst : bursts) {
        // A vowel that matches no entry keeps the first one, AA.
        const Formants *formants = &kFormants[0];
        for (const Formants &f : kFormants)
            if (burst.vowel == f.vowel)
                formants = &f;
        Resonator r1(formants->f1, 80.0, rate), r2(formants->f2, 100.0, rate), r3(formants->f3, 140.0, rate);
        // burst.at is the middle of the burst: 1.0 s with a length of 0.4 s at 16000 starts at
        // sample 12800 and runs for 6400.
        const int64_t begin = static_cast<int64_t>(std::llround((burst.at - burst.length / 2.0) * rate));
        const int64_t length = static_cast<int64_t>(std::llround(burst.length * rate));
        double phase = 0.0;
        for (int64_t i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / rate;
            // The pitch falls from 130 to 110 Hz over the burst; one pulse per period.
            const double f0 = 130.0 - 20.0 * t / burst.length;
            // Adds up fractions of a period, so the pitch can glide smoothly. At 130 Hz and 16000
            // a pulse comes about every 123 samples.
            phase += f0 / rate;
            double pulse = 0.0;
            if (phase >= 1.0) {
                // Keeps the remainder instead of going back to 0, so the average pitch stays
                // exact.
                phase -= 1.0;
                pulse = 1.0;
            }
            const double voiced = r1.Step(pulse) * 1.0 + r2.Step(pulse) * 0.5 + r3.Step(pulse) * 0.25;
            // A raised cosine: 0 at the start, 1 in the middle and near 0 at the end, so a burst
            // does not click.
            const double envelope = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / length);
            const int64_t at = begin + i;
            // Samples outside the clip are dropped, but the resonators still run through them, so
            // a burst cut at the front enters in mid-sound.
            if (at >= 0 && at < total)
                mix[static_cast<size_t>(at)] += voiced * envelope;
        }
    }
    double peak = 0.0;
    for (double v : mix)
        peak = std::max(peak, std::fabs(v));
    pcm.samples.reserve(mix.size());
    // Scales the loudest sample to the amplitude. A silent mix has a peak of 0 and is written as
    // zeros instead of being divided by it.
    for (double v : mix)
        pcm.samples.push_back(Quantise(peak > 0.0 ? v / peak * amplitude : 0.0));
    return pcm;
}

// Low-passed noise with two short chirps on top. The chirps have fixed times, so a 3 s clip holds
// just the first, and their top of 4.5 kHz needs a rate above 9000.
Pcm Ambience(double seconds, int rate, double amplitude) {
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = 1;
    const int64_t total = static_cast<int64_t>(std::llround(seconds * rate));
    Noise noise;
    double low = 0.0;
    const double smoothing = std::exp(-2.0 * kPi * 600.0 / rate); // a one-pole low pass at 600 Hz
    // Two chirps: rising from 2.5 to 4.5 kHz over 0.25 s, at 1.5 s and 4.0 s of the loop.
    const double chirpAt[2] = {1.5, 4.0};
    const double chirpLength = 0.25;
    for (int64_t i = 0; i < total; ++i) {
        const double t = static_cast<double>(i) / rate;
        low = low * smoothing + (1.0 - smoothing) * noise.Next();
        double value = low * 0.6;
        for (double start : chirpAt) {
            const double local = t - start;
            if (local >= 0.0 && local < chirpLength) {
                const double hz0 = 2500.0, hz1 = 4500.0;
                const double phase = 2.0 * kPi * (hz0 * local + (hz1 - hz0) * local * local / (2.0 * chirpLength));
                // The half sine starts and ends the chirp at zero, which avoids clicks.
                value += 0.5 * std::sin(phase) * std::sin(kPi * local / chirpLength);
            }
        }
        // Faded over 50 ms at both ends, so the loop's seam is quiet.
        const double fade = std::min({1.0, t / 0.05, (seconds - t) / 0.05});
        pcm.samples.push_back(Quantise(value * fade * amplitude));
    }
    return pcm;
}

// Walks the chunks and skips those it does not know. It accepts 16-bit PCM with one or two
// channels, and pcm is changed just on success.
bool ReadWav(const std::string &bytes, Pcm &pcm) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    size_t at = 12;
    int channels = 0, bits = 0, rate = 0, format = 0;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = Le(bytes, at + 4, 4);
        const size_t body = at + 8;
        // Compares with the bytes left instead of adding the size to the position, so a huge size
        // cannot overflow.
        if (size > bytes.size() - body)
            return false;
        if (id == "fmt " && size >= 16) {
            format = static_cast<int>(Le(bytes, body, 2));
            channels = static_cast<int>(Le(bytes, body + 2, 2));
            rate = static_cast<int>(Le(bytes, body + 4, 4));
            bits = static_cast<int>(Le(bytes, body + 14, 2));
        } else if (id == "data") {
            // The format chunk must come before the data: until it is read these values are 0 and
            // fail here.
            if (format != 1 || bits != 16 || channels < 1 || channels > 2 || rate <= 0)
                return false;
            pcm.rate = rate;
            pcm.channels = channels;
            pcm.samples.resize(size / 2);
            std::memcpy(pcm.samples.data(), bytes.data() + body, pcm.samples.size() * 2);
            return true;
        }
        // Chunks start at even offsets, so a body of 5 bytes is followed by one pad byte.
        at = body + size + (size & 1);
    }
    return false;
}

SpeexPackets EncodeSpeex(const Pcm &pcm, int mode, int quality) {
    SpeexPackets out;
    out.mode = mode;
    out.rate = pcm.rate;
    // The true length, without the silence that fills the last packet.
    out.length = static_cast<float>(static_cast<double>(pcm.Frames()) / pcm.rate);
    // The mode is checked before the library is asked for it. With no encoder the result comes
    // back without packets.
    const SpeexMode *speexMode = mode >= 0 && mode < SPEEX_NB_MODES ? speex_lib_get_mode(mode) : nullptr;
    void *encoder = speexMode != nullptr ? speex_encoder_init(speexMode) : nullptr;
    if (encoder == nullptr)
        return out;
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
    int rate = pcm.rate;
    speex_encoder_ctl(encoder, SPEEX_SET_SAMPLING_RATE, &rate);
    // Mode and frame size belong together, so the size is asked of the encoder and not assumed.
    speex_encoder_ctl(encoder, SPEEX_GET_FRAME_SIZE, &out.frameSize);
    SpeexBits bits;
    speex_bits_init(&bits);
    const int64_t frames = pcm.Frames();
    const int64_t size = out.frameSize;
    std::vector<spx_int16_t> frame(static_cast<size_t>(size));
    std::vector<char> packet(4096);
    // With frames of 320 samples, 1000 samples give four packets, the last with 40 real samples
    // and 280 of silence.
    for (int64_t start = 0; size > 0 && start < frames; start += size) {
        for (int64_t i = 0; i < size; ++i) {
            const int64_t at = start + i;
            // The first channel of each frame; silence past the end.
            frame[static_cast<size_t>(i)] = at < frames ? pcm.samples[static_cast<size_t>(at * pcm.channels)] : 0;
        }
        // Emptied for each frame so that a packet holds one frame; the encoder itself carries its
        // state on.
        speex_bits_reset(&bits);
        speex_encode_int(encoder, frame.data(), &bits);
        const int n = speex_bits_write(&bits, packet.data(), static_cast<int>(packet.size()));
        out.packets.emplace_back(packet.data(), static_cast<size_t>(n));
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);
    return out;
}

bool WriteVox(const SpeexPackets &packets, const String &name, bool encipher) {
    if (packets.frameSize <= 0)
        return false;
    VoiceData voice;
    voice.mLength = packets.length;
    voice.mPacketSamples = packets.frameSize;
    voice.mSampleRate = packets.rate;
    voice.mMode = packets.mode;
    std::vector<uint8_t> bytes;
    for (const std::string &packet : packets.packets) {
        // Taken before the packet is added, so it is the packet's start: three packets of 20 bytes
        // get 0, 20 and 40.
        voice.mPacketPositions.Add(static_cast<int>(bytes.size()));
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    // The size has to be read before the bytes are moved away in the next step.
    voice.mAllPacketsSize = static_cast<int32_t>(bytes.size());
    voice.SetPacketBytes(std::move(bytes));
    if (!voice.Save(name))
        return false;
    if (!encipher)
        return true;
    // Enciphered as the engine does it: from the packets in the written file.
    VoiceData *written = VoiceData::Load(name);
    if (written == nullptr)
        return false;
    // The second save replaces the file from the first one. If enciphering fails, that plain file
    // stays under the name and the result is false.
    const bool ok = written->EncipherPackets() && written->Save(name);
    delete written;
    return ok;
}

bool WriteAud(const std::string &ogg, const std::string &sourceName, const String &name) {
    OggMemory memory{&ogg, 0};
    OggVorbis_File file;
    // No close callback, since the string belongs to the caller.
    const ov_callbacks callbacks{&OggRead, &OggSeek, nullptr, &OggTell};
    if (ov_open_callbacks(&memory, &file, nullptr, 0, callbacks) != 0)
        return false;
    const vorbis_info *info = ov_info(&file, -1);
    AudioData audio;
    audio.mFilename = String(sourceName.c_str());
    audio.mLength = static_cast<float>(ov_time_total(&file, -1));
    audio.mFormat.mFormatTag = 1; // what the data decodes to: 16-bit PCM
    audio.mFormat.mChannels = static_cast<uint16_t>(info->channels);
    audio.mFormat.mSamplesPerSec = static_cast<uint32_t>(info->rate);
    audio.mFormat.mBitsPerSample = 16;
    audio.mFormat.mBlockAlign = static_cast<uint16_t>(info->channels * 2);
    audio.mFormat.mAvgBytesPerSec = static_cast<uint32_t>(info->rate * info->channels * 2);
    // info points into file, so the fields must be filled before this call.
    ov_clear(&file);
    // The Ogg bytes go in as they came; nothing is decoded or encoded again.
    return audio.Save(name, ogg);
}

} // namespace sound_tool
