// Small 16-bit PCM WAV files for tests that need a sound file of a known length (a voice line, a
// footstep, a chore's sound) over a memory folder, written here byte by byte so that the tests
// need no sound tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wav_test {

// A 16-bit PCM WAV of interleaved `samples` at `rate` frames a second over `channels` channels.
inline std::string Pcm16Wav(const std::vector<int16_t> &samples, uint32_t rate = 48000, uint16_t channels = 1) {
    std::string out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](uint16_t v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char(v >> 8));
    };
    const uint32_t bytes = uint32_t(samples.size() * 2);
    out += "RIFF";
    u32(36 + bytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1); // PCM
    u16(channels);
    u32(rate);
    u32(rate * channels * 2); // bytes a second
    u16(uint16_t(channels * 2)); // bytes a frame
    u16(16);
    out += "data";
    u32(bytes);
    for (int16_t s : samples)
        u16(uint16_t(s));
    return out;
}

// A 16-bit PCM WAV of `frames` frames of silence (mono, 48 kHz unless told otherwise).
inline std::string SilentWav(uint32_t frames, uint32_t rate = 48000, uint16_t channels = 1) {
    return Pcm16Wav(std::vector<int16_t>(size_t(frames) * channels, 0), rate, channels);
}

} // namespace wav_test
