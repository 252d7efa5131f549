// The reference decode of a stored voice line ("vox"): its table taken apart here from the stored
// form (class table, then the members, then the packets) and every packet decoded with libspeex
// directly, the enciphered ones (every 64th, longer than one cipher block) deciphered here first.
// Shared by the tests that compare what the engine reads or plays with the line itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <speex/speex.h>

#include "Core/Blowfish.h"

namespace vox_reference {

struct Decoded {
    bool magic = false;       // the file starts with "ERTM"
    char encrypted = 0;       // the stored flag, '1' for an enciphered line
    float length = 0.0f;      // seconds
    int32_t rate = 0;         // samples per second
    int32_t mode = 0;         // the Speex mode
    int32_t count = 0;        // packets
    bool wholeTable = false;  // the packets fill the file after the table exactly
    std::vector<int16_t> samples; // 320 a packet (wide band)
};

template <class T> T At(const std::string &bytes, size_t &at) {
    T value{};
    if (at + sizeof value <= bytes.size())
        std::memcpy(&value, bytes.data() + at, sizeof value);
    at += sizeof value;
    return value;
}

// The table and the samples of the stored line `file`; no samples when its table is not whole.
inline Decoded Decode(const std::string &file) {
    Decoded out;
    if (file.size() < 8)
        return out;
    out.magic = file.compare(0, 4, "ERTM") == 0;
    size_t at = 4;
    const uint32_t classes = At<uint32_t>(file, at);
    at += 12 * static_cast<size_t>(classes);
    if (at >= file.size())
        return out;
    out.encrypted = file[at++];
    out.length = At<float>(file, at);
    const int32_t allPackets = At<int32_t>(file, at);
    At<int32_t>(file, at); // the frame size the encoder reported
    out.rate = At<int32_t>(file, at);
    out.mode = At<int32_t>(file, at);
    At<int32_t>(file, at); // the positions' block
    out.count = At<int32_t>(file, at);
    if (out.count < 0 || static_cast<size_t>(out.count) > file.size() / 4)
        return out;
    std::vector<int32_t> positions;
    for (int32_t i = 0; i < out.count; ++i)
        positions.push_back(At<int32_t>(file, at));
    out.wholeTable = at <= file.size() && file.size() - at == static_cast<size_t>(allPackets);
    if (!out.wholeTable || out.mode < 0 || out.mode > 2)
        return out;

    Blowfish cipher;
    cipher.Init();
    void *state = speex_decoder_init(speex_lib_get_mode(out.mode));
    int enhance = 1;
    speex_decoder_ctl(state, SPEEX_SET_ENH, &enhance);
    SpeexBits bits;
    speex_bits_init(&bits);
    spx_int16_t frame[320];
    for (int32_t i = 0; i < out.count; ++i) {
        const int32_t end = i + 1 < out.count ? positions[static_cast<size_t>(i + 1)] : allPackets;
        std::string packet = file.substr(at + static_cast<size_t>(positions[static_cast<size_t>(i)]),
                                         static_cast<size_t>(end - positions[static_cast<size_t>(i)]));
        if (i % 64 == 0 && packet.size() > 8)
            cipher.DecryptBuffer(packet.data(), packet.size() - packet.size() % 8);
        speex_bits_read_from(&bits, packet.data(), static_cast<int>(packet.size()));
        speex_decode_int(state, &bits, frame);
        out.samples.insert(out.samples.end(), frame, frame + 320);
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(state);
    return out;
}

} // namespace vox_reference
