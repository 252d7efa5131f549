// Benchmarks of voice lines and engine audio, each beside the library doing the same work
// directly (its anchor):
// - 60 s of wideband voice read through VoiceData::DecodeSamples in 512-byte reads (the stream
//   callbacks' path: the file read per packet, the one-packet cache), plain and enciphered (one
//   packet in 64 deciphered), against libspeex decoding the same packets in a plain loop; every
//   packet must be decoded exactly once (counted);
// - 60 s of an "aud" stream through the layer (played on the mono loopback device) against
//   ov_read of its Ogg part alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <speex/speex.h>
#include <vorbis/vorbisfile.h>

#include "Core/Console.h"
#include "Platform/Audio/Fmod.h"
#include "Sound/SoundData.h"
#include "Sound/SoundSystem.h"
#include "Sound/VoiceData.h"
#include "bench/BenchAnchor.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tools/sound-tool/SoundWriters.h"
#include "tools/sound-tool/VoiceWriters.h"
#include "Types/TypeRegistration.h"

namespace {

struct VoiceWorld {
    metastream_test::MemoryFileSystem files;
    VoiceWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        FmodOutputConfiguration configuration;
        configuration.kind = FmodOutputConfiguration::Kind::eLoopback;
        configuration.rate = 48000;
        configuration.channels = 1;
        configuration.manualRender = true;
        FmodSetOutputConfiguration(configuration);
        SoundSystem::Initialize();
    }
    ~VoiceWorld() {
        SoundSystem::Shutdown();
        FmodSetOutputConfiguration(FmodOutputConfiguration());
    }
};

// A minute of speech-like bursts at 16 kHz, encoded wideband.
const sound_tool::SpeexPackets &MinuteOfVoice() {
    static const sound_tool::SpeexPackets packets = [] {
        std::vector<sound_tool::SpeechBurst> bursts;
        const char *const vowels[] = {"AA", "EE", "MM", "O", "U"};
        for (int i = 0; i < 120; ++i)
            bursts.push_back({vowels[i % 5], 0.25 + 0.5 * i, 0.4});
        return sound_tool::EncodeSpeex(sound_tool::Speech(bursts, 60.0, 16000, 0.7), 1, 8);
    }();
    return packets;
}

void ReadVoice(benchmark::State &state, bool encipher) {
    VoiceWorld world;
    const sound_tool::SpeexPackets &line = MinuteOfVoice();
    if (!sound_tool::WriteVox(line, String("minute.vox"), encipher)) {
        state.SkipWithError("the line could not be written");
        return;
    }
    std::unique_ptr<VoiceData> voice(VoiceData::Load(String("minute.vox")));
    SpeexBits bits{};
    void *decoder = nullptr;
    if (voice == nullptr || !voice->PrepareDecoder(&bits, &decoder)) {
        state.SkipWithError("the line could not be loaded");
        return;
    }
    const uint32_t bytes = static_cast<uint32_t>(line.packets.size()) * static_cast<uint32_t>(line.frameSize) * 2;
    std::vector<uint8_t> out(512);
    uint64_t decoded = 0;
    for (auto _ : state) {
        int32_t last = -1;
        const uint64_t before = VoiceData::GetDecodeCount();
        for (uint32_t at = 0; at < bytes; at += 512)
            voice->DecodeSamples(&bits, decoder, last, at / 2, at / 2 + 256, out.data(), 512);
        decoded = VoiceData::GetDecodeCount() - before;
        benchmark::DoNotOptimize(out.data());
    }
    if (decoded != line.packets.size())
        state.SkipWithError("a packet was decoded more than once, or not at all");
    state.counters["packets"] = static_cast<double>(decoded);
    VoiceData::ReleaseDecoder(&bits, decoder);
    SetAnchor(state, "BM_VoiceSpeexDirect");
}

void BM_VoiceDecodeRange(benchmark::State &state) { ReadVoice(state, false); }
BENCHMARK(BM_VoiceDecodeRange)->Unit(benchmark::kMillisecond);

void BM_VoiceDecodeRangeEnciphered(benchmark::State &state) { ReadVoice(state, true); }
BENCHMARK(BM_VoiceDecodeRangeEnciphered)->Unit(benchmark::kMillisecond);

void BM_VoiceSpeexDirect(benchmark::State &state) {
    const sound_tool::SpeexPackets &line = MinuteOfVoice();
    void *decoder = speex_decoder_init(speex_lib_get_mode(line.mode));
    int enhance = 1;
    speex_decoder_ctl(decoder, SPEEX_SET_ENH, &enhance);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<spx_int16_t> samples(static_cast<size_t>(line.frameSize));
    std::vector<char> packet(4096);
    for (auto _ : state) {
        speex_decoder_ctl(decoder, SPEEX_RESET_STATE, nullptr);
        for (const std::string &p : line.packets) {
            std::memcpy(packet.data(), p.data(), p.size());
            speex_bits_read_from(&bits, packet.data(), static_cast<int>(p.size()));
            speex_decode_int(decoder, &bits, samples.data());
        }
        benchmark::DoNotOptimize(samples.data());
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(decoder);
}
BENCHMARK(BM_VoiceSpeexDirect)->Unit(benchmark::kMillisecond);

const std::string &MinuteOfAmbience() {
    static const std::string ogg = sound_tool::WriteOgg(sound_tool::Ambience(60.0, 48000, 0.5), 0.4f);
    return ogg;
}

void BM_AudStreamThroughLayer(benchmark::State &state) {
    VoiceWorld world;
    if (!sound_tool::WriteAud(MinuteOfAmbience(), "minute.ogg", String("minute.aud"))) {
        state.SkipWithError("the audio could not be written");
        return;
    }
    SoundData data{String("minute.aud")};
    data.SetFlags(SoundData::eFlagStream);
    FMOD::Sound *stream = data.GetFmodSound();
    if (stream == nullptr) {
        state.SkipWithError("the audio did not open");
        return;
    }
    stream->setLoopCount(0);
    FMOD::System *system = SoundSystem::GetSystem();
    constexpr unsigned int kPiece = 12000;
    std::vector<float> out(kPiece);
    for (auto _ : state) {
        FMOD::Channel *channel = nullptr;
        system->playSound(FMOD_CHANNEL_FREE, stream, false, &channel);
        for (int piece = 0; piece < 60 * 48000 / static_cast<int>(kPiece); ++piece)
            system->renderLoopback(out.data(), kPiece);
        channel->stop();
        benchmark::DoNotOptimize(out.data());
    }
    data.UnloadImpl();
    SetAnchor(state, "BM_AudOggOvRead");
}
BENCHMARK(BM_AudStreamThroughLayer)->Unit(benchmark::kMillisecond);

void BM_AudOggOvRead(benchmark::State &state) {
    struct Reader {
        const std::string *bytes;
        size_t position;
        static size_t Read(void *p, size_t size, size_t n, void *d) {
            Reader &r = *static_cast<Reader *>(d);
            const size_t take = std::min(size * n, r.bytes->size() - r.position);
            std::memcpy(p, r.bytes->data() + r.position, take);
            r.position += take;
            return take / size;
        }
        static int Seek(void *d, ogg_int64_t offset, int whence) {
            Reader &r = *static_cast<Reader *>(d);
            const size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r.position : r.bytes->size();
            r.position = static_cast<size_t>(static_cast<int64_t>(base) + offset);
            return 0;
        }
        static long Tell(void *d) { return static_cast<long>(static_cast<Reader *>(d)->position); }
    };
    const std::string &ogg = MinuteOfAmbience();
    std::vector<char> out(24000);
    for (auto _ : state) {
        Reader reader{&ogg, 0};
        OggVorbis_File file;
        const ov_callbacks callbacks = {&Reader::Read, &Reader::Seek, nullptr, &Reader::Tell};
        ov_open_callbacks(&reader, &file, nullptr, 0, callbacks);
        int link = 0;
        while (ov_read(&file, out.data(), static_cast<int>(out.size()), 0, 2, 1, &link) > 0) {
        }
        ov_clear(&file);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_AudOggOvRead)->Unit(benchmark::kMillisecond);

} // namespace
