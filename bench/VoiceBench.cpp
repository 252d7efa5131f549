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

#include "Core/Console.h"
#include "Platform/Audio/Fmod.h"
#include "Sound/SoundData.h"
#include "Sound/VoiceData.h"
#include "bench/BenchAnchor.h"
#include "bench/LoopbackSound.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "tools/sound-tool/SoundWriters.h"
#include "tools/sound-tool/VoiceWriters.h"

namespace {

using VoiceWorld = bench_sound::LoopbackSoundWorld;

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
    VoiceWorld world(1);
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
    VoiceWorld world(1);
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
    bench_sound::RenderMinuteOfStream(state, stream);
    data.UnloadImpl();
    SetAnchor(state, "BM_AudOggOvRead");
}
BENCHMARK(BM_AudStreamThroughLayer)->Unit(benchmark::kMillisecond);

void BM_AudOggOvRead(benchmark::State &state) { bench_sound::DecodeWithOvRead(state, MinuteOfAmbience()); }
BENCHMARK(BM_AudOggOvRead)->Unit(benchmark::kMillisecond);

} // namespace
