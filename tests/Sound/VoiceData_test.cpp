// Voice lines ("vox"): the stored form against bytes assembled from the format's table, the
// enciphered packets against the data cipher, the decoding through the layer's callbacks against
// libspeex decoding the same packets directly, the opening rules, the bad input the loader
// refuses, and the header read back from the scrambled form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <speex/speex.h>

#include "Core/Blowfish.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/MetaOperations.h"
#include "Resource/ObjCache/Handle.h"
#include "Sound/AudioData.h"
#include "Sound/SoundData.h"
#include "Sound/VoiceData.h"
#include "tests/Sound/SoundTestSupport.h"
#include "tools/sound-tool/VoiceWriters.h"

namespace {

using namespace sound_test;
using sound_tool::SpeexPackets;

// libspeex decoding the packets in a plain loop: enhancement on, the decoder's frame size, a
// reset before each packet for which `resetBefore` answers true.
std::vector<int16_t> DecodeDirect(const SpeexPackets &line, const std::function<bool(size_t)> &resetBefore,
                                  const std::vector<std::string> *stored = nullptr) {
    // The mode number picks one of libspeex's own modes (0 narrowband, 1 wideband, 2
    // ultra-wideband), and the decoder made from it fixes the frame size asked for below.
    void *state = speex_decoder_init(speex_lib_get_mode(line.mode));
    int enhance = 1;
    speex_decoder_ctl(state, SPEEX_SET_ENH, &enhance);
    int frame = 0;
    speex_decoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frame);
    int rate = line.rate;
    speex_decoder_ctl(state, SPEEX_SET_SAMPLING_RATE, &rate);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> out;
    // A caller may pass `stored` to decode other packet bytes, while the mode and rate still come
    // from `line`.
    const std::vector<std::string> &packets = stored != nullptr ? *stored : line.packets;
    std::vector<spx_int16_t> samples(static_cast<size_t>(frame));
    for (size_t i = 0; i < packets.size(); ++i) {
        // A reset drops the history carried over from the packets before, so packet i decodes as
        // if a new stretch of sound began there. Without one, its samples depend on the packets
        // before it.
        if (resetBefore(i))
            speex_decoder_ctl(state, SPEEX_RESET_STATE, nullptr);
        std::string bytes = packets[i];
        speex_bits_read_from(&bits, bytes.data(), static_cast<int>(bytes.size()));
        // One frame is appended for each packet whatever the decoder returns, so packet i sits at
        // samples i * frame to (i + 1) * frame of the result.
        speex_decode_int(state, &bits, samples.data());
        out.insert(out.end(), samples.begin(), samples.end());
    }
    // The bit buffer and the decoder state are separate allocations in libspeex, so both have to
    // be given back.
    speex_bits_destroy(&bits);
    speex_decoder_destroy(state);
    return out;
}

// libspeex driven through explicit steps: decode `packet` (after a reset when asked), keeping its
// samples when `keep`.
struct DecodeStep {
    // An index into the line's packets. The same packet may appear in several steps.
    size_t packet;
    bool reset;
    // A step that is not kept still advances the decoder, so it changes what the following steps
    // produce.
    bool keep;
};
// Unlike DecodeDirect, the order here is the caller's: packets may be repeated, and decoded only
// for their effect on the state. The result holds one frame for each kept step, in step order.
std::vector<int16_t> DecodeSteps(const SpeexPackets &line, const std::vector<DecodeStep> &steps) {
    void *state = speex_decoder_init(speex_lib_get_mode(line.mode));
    int enhance = 1;
    speex_decoder_ctl(state, SPEEX_SET_ENH, &enhance);
    int frame = 0;
    speex_decoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frame);
    int rate = line.rate;
    speex_decoder_ctl(state, SPEEX_SET_SAMPLING_RATE, &rate);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> out;
    std::vector<spx_int16_t> samples(static_cast<size_t>(frame));
    for (const DecodeStep &step : steps) {
        if (step.reset)
            speex_decoder_ctl(state, SPEEX_RESET_STATE, nullptr);
        std::string bytes = line.packets[step.packet];
        speex_bits_read_from(&bits, bytes.data(), static_cast<int>(bytes.size()));
        speex_decode_int(state, &bits, samples.data());
        if (step.keep)
            out.insert(out.end(), samples.begin(), samples.end());
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(state);
    return out;
}

// Answers false for every packet, giving one continuous decode from a new decoder.
const auto kNoReset = [](size_t) { return false; };

// A line of synthetic speech encoded with Speex. The numbers beside the sound labels scale with
// the length: 0.2, 0.8 and 1.4 for 2 seconds become 0.04, 0.16 and 0.28 for 0.4 seconds. In mode 1
// at 16000 Hz a frame is 320 samples, so 0.4 seconds is 6400 samples, or 20 packets.
SpeexPackets SpokenLine(double seconds, int mode = 1, int rate = 16000) {
    const sound_tool::Pcm pcm = sound_tool::Speech({{"AA", 0.2 * seconds / 2.0}, {"MM", 0.8 * seconds / 2.0},
                                                    {"EE", 1.4 * seconds / 2.0}},
                                                   seconds, rate, 0.7);
    return sound_tool::EncodeSpeex(pcm, mode, 8);
}

// The cast keeps the bit pattern, so a negative value is written in two's complement: -1 becomes
// FF FF FF FF.
void AppendI32(std::string &out, int32_t v) { metastream_test::AppendU32(out, static_cast<uint32_t>(v)); }
void AppendF32(std::string &out, float v) {
    uint32_t bits;
    // Copying the bits avoids reading a float through an integer pointer, which the language does
    // not allow.
    std::memcpy(&bits, &v, 4);
    metastream_test::AppendU32(out, bits);
}

// Reads in the machine's own byte order. The copy makes any alignment of `at` fine, but nothing is
// checked: the caller must make sure that `at` + 4 lies within `bytes`.
int32_t VoiceDataReadI32(const std::string &bytes, size_t at) {
    int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Counts the lines whose whole text equals `text`; a line that merely contains it does not count.
template <class Lines> size_t VoiceDataCountLines(const Lines &lines, const std::string &text) {
    size_t n = 0;
    for (const auto &line : lines)
        n += line.text == text ? 1 : 0;
    return n;
}

// The fixture adds the two things the decoding tests share: a decoder that releases itself, and a
// loop that reads a line in pieces the way a player would.
class VoiceDataTest : public SoundFixture {
protected:
    // A decoder over a loaded line, as the voice implementation makes one.
    struct Decoder {
        SpeexBits bits{};
        void *state = nullptr;
        // Starts at -1, which is no packet's index. It is handed to each read together with the
        // bits and the state, so the three have to stay together for one line.
        int32_t last = -1;
        // Runs as well when a failed ASSERT leaves the test early, so no path needs its own
        // release. `state` may still be null then, if PrepareDecoder was not reached.
        ~Decoder() { VoiceData::ReleaseDecoder(&bits, state); }
    };

    // The samples of the line read in `step`-byte reads from byte 0 to `bytes`.
    std::vector<int16_t> ReadAll(VoiceData &voice, Decoder &decoder, uint32_t step, uint32_t bytes) {
        // Both `step` and `bytes` must be even, because byte offsets are halved into sample
        // numbers. An odd step would make the sample range and the place written in `out`
        // disagree.
        std::vector<int16_t> out(bytes / 2);
        for (uint32_t at = 0; at < bytes; at += step) {
            // The last read is shortened to what is left: 4440 bytes in steps of 300 are 14 full
            // reads and one of 240.
            const uint32_t n = std::min(step, bytes - at);
            voice.DecodeSamples(&decoder.bits, decoder.state, decoder.last, at / 2, (at + n) / 2,
                                reinterpret_cast<uint8_t *>(out.data()) + at, n);
        }
        return out;
    }
};

// --- Stored form -----------------------------------------------------------------------------------

TEST_F(VoiceDataTest, AWrittenLineIsTheMembersInChainOrderThenThePacketsRaw) {
    const SpeexPackets line = SpokenLine(0.4);
    ASSERT_EQ(line.frameSize, 320);
    ASSERT_EQ(line.packets.size(), 20u);
    ASSERT_TRUE(sound_tool::WriteVox(line, String("line.vox"), false));
    const std::string file = mFiles.mDirectory.Get("line.vox");

    std::string packets;
    std::vector<int32_t> positions;
    for (const std::string &p : line.packets) {
        // A position is the packet's offset from the first packet byte, not from the start of the
        // file, so it is taken before the packet is appended.
        positions.push_back(static_cast<int32_t>(packets.size()));
        packets += p;
    }
    // mbEncrypted (one character), mLength, mAllPacketsSize, mPacketSamples, mSampleRate, mMode,
    // then mPacketPositions in its block (size word, count, entries), then the packets.
    std::string body;
    // The flag is stored as the character '0', not as a zero byte.
    body += '0';
    AppendF32(body, 0.4f);
    AppendI32(body, static_cast<int32_t>(packets.size()));
    AppendI32(body, 320);
    AppendI32(body, 16000);
    AppendI32(body, 1);
    // The size word counts itself, the count and the entries: for 20 packets, 4 + 4 + 80 = 88.
    AppendI32(body, static_cast<int32_t>(4 + 4 + 4 * positions.size()));
    AppendI32(body, static_cast<int32_t>(positions.size()));
    for (int32_t p : positions)
        AppendI32(body, p);
    body += packets;

    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file.substr(0, 4), "ERTM") << "our writer makes the plain form";
    // After the 4 bytes of the magic comes the number of classes, then 12 bytes for each class.
    // The members start at 8 + 12 * classes, and comparing from there to the end also catches
    // stray bytes after the packets.
    const uint32_t classes = static_cast<uint32_t>(VoiceDataReadI32(file, 4));
    EXPECT_TRUE(file.substr(8 + 12 * size_t(classes)) == body);

    std::unique_ptr<VoiceData> back(VoiceData::Load(String("line.vox")));
    ASSERT_NE(back, nullptr);
    // The packets are the last thing in the file, so their start is the file size less their total
    // size.
    EXPECT_EQ(back->GetDataOffset(), static_cast<int32_t>(file.size() - packets.size()));
    EXPECT_FALSE(back->mbEncrypted);
    EXPECT_EQ(back->GetPacketCount(), 20);
    EXPECT_FLOAT_EQ(back->mLength, 0.4f);
}

// Enciphers a line through the loader and compares the result with the cipher applied by hand to
// the two packets that qualify, 64 and 128. Packet 0 has a qualifying index but is too short.
TEST_F(VoiceDataTest, EncipheringChangesOnlyTheWholeBlocksOfEverySixtyFourthPacketLongerThanEightBytes) {
    // Packets of our own bytes: 0 is 8 bytes (stored as it is), 64 is 21, 128 is 16, the rest 12.
    VoiceData voice;
    voice.mLength = 3.0f;
    voice.mPacketSamples = 320;
    voice.mSampleRate = 16000;
    voice.mMode = 1;
    std::vector<uint8_t> bytes;
    // 130 packets reach just past index 128, so the rule is seen at the three multiples of 64: 0,
    // 64 and 128.
    for (int i = 0; i < 130; ++i) {
        voice.mPacketPositions.Add(static_cast<int>(bytes.size()));
        const int length = i == 0 ? 8 : i == 64 ? 21 : i == 128 ? 16 : 12;
        for (int k = 0; k < length; ++k)
            bytes.push_back(static_cast<uint8_t>(i * 7 + k * 13 + 1));
    }
    voice.mAllPacketsSize = static_cast<int32_t>(bytes.size());
    const std::vector<uint8_t> plain = bytes;
    // The positions and mAllPacketsSize are filled in by hand above and have to describe exactly
    // these bytes; a file whose positions disagree is refused on loading.
    voice.SetPacketBytes(bytes);
    ASSERT_TRUE(voice.Save(String("plain.vox")));
    const std::string plainFile = mFiles.mDirectory.Get("plain.vox");

    std::unique_ptr<VoiceData> loaded(VoiceData::Load(String("plain.vox")));
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(loaded->EncipherPackets());
    EXPECT_EQ(VoiceDataCountLines(mConsole->Get(), "Encrypting \"plain.vox\""), 1u);
    ASSERT_TRUE(loaded->Save(String("secret.vox")));
    const std::string secretFile = mFiles.mDirectory.Get("secret.vox");
    // Enciphering happens in place, so the file keeps its size and the positions stay true for
    // both forms.
    ASSERT_EQ(secretFile.size(), plainFile.size());
    const size_t data = plainFile.size() - plain.size();
    // The header differs in mbEncrypted alone.
    size_t headerDifferences = 0;
    for (size_t i = 0; i < data; ++i)
        headerDifferences += plainFile[i] != secretFile[i] ? 1 : 0;
    // The flag is a single character, so one differing byte is the whole change allowed before the
    // packets.
    EXPECT_EQ(headerDifferences, 1u);

    Blowfish cipher;
    cipher.Init();
    std::string expected(plainFile.substr(data));
    for (int index : {64, 128}) {
        const int32_t at = *voice.mPacketPositions.ElementAt(index);
        const int32_t length = index == 64 ? 21 : 16;
        // The cipher works on blocks of 8 bytes, so the remainder is left out: 21 - 21 % 8 = 16,
        // leaving 5 plain bytes, while 16 is taken whole.
        const size_t whole = static_cast<size_t>(length - length % 8);
        cipher.EncryptBuffer(expected.data() + at, whole);
    }
    const std::string packets = secretFile.substr(data);
    EXPECT_TRUE(packets == expected);
    size_t changed = 0;
    for (size_t i = 0; i < packets.size(); ++i)
        changed += packets[i] != static_cast<char>(plain[i]) ? 1 : 0;
    // An enciphered byte can happen to equal the plain one, so the number of changed bytes has an
    // upper limit of 32 rather than an exact value. The exact check is the comparison with
    // `expected`.
    EXPECT_GT(changed, 0u);
    EXPECT_LE(changed, 16u + 16u) << "packet 0 (8 bytes) and 63 stay plain; 64 keeps its last 5 bytes";
    EXPECT_EQ(packets.substr(0, 8), plainFile.substr(data, 8));
    // Packet 63 starts at 8 + 62 * 12 = 752 and ends where packet 64 begins. A cipher applied one
    // packet too early would show here.
    const int32_t at63 = *voice.mPacketPositions.ElementAt(63);
    EXPECT_EQ(packets.substr(static_cast<size_t>(at63), 12), plainFile.substr(data + static_cast<size_t>(at63), 12));
}

TEST_F(VoiceDataTest, AResaveKeepsEveryByteAfterTheHeader) {
    const SpeexPackets line = SpokenLine(0.4);
    ASSERT_TRUE(sound_tool::WriteVox(line, String("line.vox"), false));
    const std::string before = mFiles.mDirectory.Get("line.vox");
    std::unique_ptr<VoiceData> voice(VoiceData::Load(String("line.vox")));
    ASSERT_NE(voice, nullptr);
    // Kept from before the rewrite, since the operation may set the offset anew.
    const int32_t oldOffset = voice->GetDataOffset();
    // A float takes four bytes whatever its value, so the header keeps its size and the packets
    // keep their offset.
    voice->mLength = 0.5f; // the header changes, the packets do not
    EXPECT_EQ(PerformMetaOperation(voice.get(), GetMetaClassDescription<VoiceData>(), nullptr, eMetaOpRewriteHeader,
                                   nullptr),
              eMetaOpSucceed);
    const std::string after = mFiles.mDirectory.Get("line.vox");
    EXPECT_EQ(voice->GetDataOffset(), oldOffset);
    // Each file is cut at its own offset, so this compares the packets even if the header were to
    // change size.
    EXPECT_TRUE(after.substr(static_cast<size_t>(voice->GetDataOffset())) == before.substr(static_cast<size_t>(oldOffset)));
    std::unique_ptr<VoiceData> back(VoiceData::Load(String("line.vox")));
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(back->mLength, 0.5f);
}

// --- Decoding --------------------------------------------------------------------------------------

TEST_F(VoiceDataTest, ReadsOf512BytesGiveLibspeexsSamplesAndDecodeEachPacketOnce) {
    // 2 seconds at 16000 Hz are 32000 samples, or 100 frames of 320.
    const SpeexPackets line = SpokenLine(2.0);
    ASSERT_EQ(line.packets.size(), 100u);
    ASSERT_TRUE(sound_tool::WriteVox(line, String("plain.vox"), false));
    ASSERT_TRUE(sound_tool::WriteVox(line, String("secret.vox"), true));
    const std::vector<int16_t> want = DecodeDirect(line, kNoReset);
    ASSERT_EQ(want.size(), 32000u);

    for (const char *name : {"plain.vox", "secret.vox"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<VoiceData> voice(VoiceData::Load(String(name)));
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->mbEncrypted, std::string(name) == "secret.vox");
        Decoder decoder;
        ASSERT_TRUE(voice->PrepareDecoder(&decoder.bits, &decoder.state));
        EXPECT_EQ(voice->mPacketSamples, 320);
        // The decode counter is shared by all lines, so only the difference across the reads means
        // anything.
        const uint64_t before = VoiceData::GetDecodeCount();
        // 1000 bytes past the end: zeros.
        const std::vector<int16_t> got = ReadAll(*voice, decoder, 512, 64000 + 1024);
        // A read of 256 samples does not line up with frames of 320: the first covers 0 to 256,
        // the second 256 to 512, touching packets 0 and 1. A count of 100 therefore needs the rest
        // of a packet to be kept between reads, and no decoding past the last packet.
        EXPECT_EQ(VoiceData::GetDecodeCount() - before, 100u) << "every packet decoded once";
        ASSERT_EQ(got.size(), 32512u);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
        for (size_t i = 32000; i < got.size(); ++i)
            ASSERT_EQ(got[i], 0) << i;
    }
    EXPECT_EQ(VoiceDataCountLines(mConsole->Get(), "Failed to decode secret.vox"), 0u);
}

TEST_F(VoiceDataTest, TheSecondsInterfaceReadsTheSameRangesAndTimesOfAnySizeSafely) {
    const SpeexPackets line = SpokenLine(0.4);
    ASSERT_TRUE(sound_tool::WriteVox(line, String("line.vox"), false));
    const std::vector<int16_t> want = DecodeDirect(line, kNoReset);
    std::unique_ptr<VoiceData> voice(VoiceData::Load(String("line.vox")));
    ASSERT_NE(voice, nullptr);
    Decoder decoder;
    ASSERT_TRUE(voice->PrepareDecoder(&decoder.bits, &decoder.state));
    std::vector<int16_t> got(want.size());
    // Half the byte offset is the sample number, and dividing by the rate gives seconds: byte 512
    // is sample 256, or 0.016 s. The comparison below holds only if these float times are turned
    // back into the exact sample numbers.
    for (uint32_t at = 0; at < got.size() * 2; at += 512) {
        const uint32_t n = std::min<uint32_t>(512, static_cast<uint32_t>(got.size() * 2) - at);
        voice->DecodeRange(&decoder.bits, decoder.state, decoder.last, at * 0.5f / 16000.0f, n * 0.5f / 16000.0f,
                           reinterpret_cast<uint8_t *>(got.data()) + at, n);
    }
    EXPECT_TRUE(got == want) << "samples differ";

    // Times are the caller's floats: whatever they are, a read is either the samples the range
    // covers (as far as the buffer holds) or silence, never an undefined conversion or sum.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first three ranges start at the first sample and are longer than the buffer, so the
    // buffer sets the limit. The others have no usable start or length: -inf + inf, for example,
    // is NaN, and 3.4e38 times the rate is beyond a float.
    const struct {
        float start, duration;
        bool fromTheStart; // else silence
    } cases[] = {
        {0.0f, inf, true}, {0.0f, 1e30f, true}, {-0.0f, 3.4e38f, true}, {nan, 0.1f, false}, {0.0f, nan, false},
        {inf, 0.1f, false}, {1e30f, 1e30f, false}, {-inf, inf, false}, {-1e30f, 0.1f, false}, {3.4e38f, 0.0f, false},
    };
    for (const auto &c : cases) {
        // A new decoder for each case, so no case depends on the decoder left by the one before.
        Decoder fresh;
        ASSERT_TRUE(voice->PrepareDecoder(&fresh.bits, &fresh.state));
        // The filler is neither silence nor the expected samples, so a read that leaves part of
        // the buffer untouched fails in both branches.
        std::vector<int16_t> piece(256, 0x5A5A);
        voice->DecodeRange(&fresh.bits, fresh.state, fresh.last, c.start, c.duration,
                           reinterpret_cast<uint8_t *>(piece.data()), 512);
        if (c.fromTheStart) {
            EXPECT_TRUE(std::equal(piece.begin(), piece.end(), want.begin())) << c.start << " + " << c.duration;
        } else {
            EXPECT_EQ(std::count(piece.begin(), piece.end(), 0), 256) << c.start << " + " << c.duration;
        }
    }
    std::vector<int16_t> last(256, 0x5A5A);
    // The range is only 10 samples long while the buffer holds 256, so the rest must be zeroed
    // too. Adding even one frame to such a start would overflow 64 bits.
    voice->DecodeSamples(&decoder.bits, decoder.state, decoder.last, INT64_MAX - 10, INT64_MAX, last.data(), 512);
    EXPECT_EQ(std::count(last.begin(), last.end(), 0), 256) << "the last samples of 64 bits";
}

TEST_F(VoiceDataTest, AReadSplittingTwoPacketsDecodesEachOnceAndTheNextReadUsesTheCache) {
    const SpeexPackets line = SpokenLine(0.4);
    ASSERT_TRUE(sound_tool::WriteVox(line, String("line.vox"), false));
    const std::vector<int16_t> want = DecodeDirect(line, kNoReset);
    std::unique_ptr<VoiceData> voice(VoiceData::Load(String("line.vox")));
    ASSERT_NE(voice, nullptr);
    Decoder decoder;
    ASSERT_TRUE(voice->PrepareDecoder(&decoder.bits, &decoder.state));
    // Samples 0..480: the whole of packet 0 and half of packet 1.
    std::vector<int16_t> first(480), second(100);
    uint64_t count = VoiceData::GetDecodeCount();
    // 480 samples are 960 bytes. The read ends at sample 480, inside packet 1 (320 to 640), which
    // leaves that packet's samples in the cache for the next read.
    voice->DecodeSamples(&decoder.bits, decoder.state, decoder.last, 0, 480, first.data(), 960);
    EXPECT_EQ(VoiceData::GetDecodeCount() - count, 2u);
    // Samples 480..580, inside packet 1: from the cache.
    count = VoiceData::GetDecodeCount();
    voice->DecodeSamples(&decoder.bits, decoder.state, decoder.last, 480, 580, second.data(), 200);
    // No decode at all: decoding packet 1 a second time would advance the state twice and spoil
    // the packets after it.
    EXPECT_EQ(VoiceData::GetDecodeCount() - count, 0u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), want.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), want.begin() + 480));
}

TEST_F(VoiceDataTest, TwoLinesReadAlternatelyResetAtEachSwitchAndEqualTheDirectDecodes) {
    const SpeexPackets a = SpokenLine(0.4);
    // A different sound of the same length, so samples taken from the wrong line's cache would not
    // match.
    const SpeexPackets b = sound_tool::EncodeSpeex(sound_tool::Chirp(300.0, 900.0, 0.4, 16000, 1, 0.5), 1, 8);
    ASSERT_TRUE(sound_tool::WriteVox(a, String("a.vox"), false));
    ASSERT_TRUE(sound_tool::WriteVox(b, String("b.vox"), false));
    std::unique_ptr<VoiceData> va(VoiceData::Load(String("a.vox"))), vb(VoiceData::Load(String("b.vox")));
    ASSERT_NE(va, nullptr);
    ASSERT_NE(vb, nullptr);
    Decoder da, db;
    ASSERT_TRUE(va->PrepareDecoder(&da.bits, &da.state));
    ASSERT_TRUE(vb->PrepareDecoder(&db.bits, &db.state));
    // One packet per read, switching lines every read. Each read finds the cache holding the
    // other line's samples, so it resets and decodes its packet, then (the read ending where the
    // next packet starts) decodes that next packet into the cache, continuing; the next read
    // finds the cache taken again and decodes that packet anew after a reset. libspeex is driven
    // through the same steps (a reset does not clear everything the decoder carries, so the
    // steps themselves matter), keeping the samples of the first decode of each read.
    const auto alternating = [](const SpeexPackets &line) {
        // For packets 0, 1, 2 the steps are: 0 after a reset, kept; 1 continuing, dropped; 1 after
        // a reset, kept; 2 continuing, dropped; and so on. The last packet has no successor, so 20
        // packets give 39 steps.
        std::vector<DecodeStep> steps;
        for (size_t p = 0; p < line.packets.size(); ++p) {
            steps.push_back({p, true, true});
            if (p + 1 < line.packets.size())
                steps.push_back({p + 1, false, false});
        }
        return DecodeSteps(line, steps);
    };
    const std::vector<int16_t> wantA = alternating(a), wantB = alternating(b);
    std::vector<int16_t> gotA(wantA.size()), gotB(wantB.size());
    // One count serves both lines because both last 0.4 seconds. If `b` had fewer packets, the
    // reads would write past the end of gotB.
    for (size_t p = 0; p < a.packets.size(); ++p) {
        const int64_t s0 = static_cast<int64_t>(p) * 320;
        va->DecodeSamples(&da.bits, da.state, da.last, s0, s0 + 320, gotA.data() + s0, 640);
        vb->DecodeSamples(&db.bits, db.state, db.last, s0, s0 + 320, gotB.data() + s0, 640);
    }
    EXPECT_TRUE(gotA == wantA);
    EXPECT_TRUE(gotB == wantB);
    // Continuous decoding differs: the resets are real.
    EXPECT_FALSE(gotA == DecodeDirect(a, kNoReset));
    // Resetting before each packet without the extra decodes gives other samples, which shows that
    // the dropped steps in `alternating` are needed.
    EXPECT_FALSE(gotA == DecodeDirect(a, [](size_t) { return true; })) << "and so are the extra decodes";
}

TEST_F(VoiceDataTest, APacketThatDoesNotDecodeIsLoggedAndTheRestPlays) {
    VoiceData voice;
    // 0.06 seconds at 16000 Hz are 960 samples, or three frames of 320.
    voice.mLength = 0.06f;
    voice.mPacketSamples = 320;
    voice.mSampleRate = 16000;
    voice.mMode = 1;
    const SpeexPackets line = SpokenLine(0.06);
    ASSERT_EQ(line.packets.size(), 3u);
    // Packet 1 is empty.
    std::vector<uint8_t> bytes(line.packets[0].begin(), line.packets[0].end());
    // A packet runs from its own position to the next one. Packets 1 and 2 get the same position,
    // so packet 1 has length zero while packet 2 keeps all its bytes.
    voice.mPacketPositions.Add(0);
    voice.mPacketPositions.Add(static_cast<int>(bytes.size()));
    voice.mPacketPositions.Add(static_cast<int>(bytes.size()));
    bytes.insert(bytes.end(), line.packets[2].begin(), line.packets[2].end());
    voice.mAllPacketsSize = static_cast<int32_t>(bytes.size());
    voice.SetPacketBytes(bytes);
    ASSERT_TRUE(voice.Save(String("gap.vox")));
    std::unique_ptr<VoiceData> loaded(VoiceData::Load(String("gap.vox")));
    ASSERT_NE(loaded, nullptr);
    Decoder decoder;
    ASSERT_TRUE(loaded->PrepareDecoder(&decoder.bits, &decoder.state));
    const std::vector<int16_t> got = ReadAll(*loaded, decoder, 512, 1920);
    // Packet 1 covers bytes 640 to 1280 of the output, so two of the 512-byte reads touch it, yet
    // the failure is logged once.
    EXPECT_EQ(VoiceDataCountLines(mConsole->Get(), "Failed to decode gap.vox"), 1u);
    // Only packet 0 can be compared with this decode: the direct decoder has the real packet 1, so
    // its state differs from there on.
    const std::vector<int16_t> want = DecodeDirect(line, kNoReset);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 320, want.begin())) << "the packet before it";
}

// --- Opening ----------------------------------------------------------------------------------------

TEST_F(VoiceDataTest, AShortLineIsLoadedOnceALongOneStreamsEndlessly) {
    // The two cases lie on either side of the length at which a line is streamed instead of
    // loaded. A loop count of 0 means played once, and -1 means endless to FMOD.
    struct Case {
        double seconds;
        bool streamed;
        int loops;
    };
    for (const Case &c : {Case{0.4, false, 0}, Case{2.0, true, -1}}) {
        SCOPED_TRACE(c.seconds);
        const SpeexPackets line = SpokenLine(c.seconds);
        ASSERT_TRUE(sound_tool::WriteVox(line, String("line.vox"), false));
        SoundData data(String("line.vox"));
        data.CreateImpl();
        auto *impl = dynamic_cast<SoundDataVoxImpl *>(data.GetImpl());
        ASSERT_NE(impl, nullptr);
        ASSERT_NE(data.GetFmodSound(), nullptr);
        EXPECT_EQ(impl->IsStreamed(), c.streamed);
        // Starts at a value neither case expects, so a call that fails to fill it in is noticed.
        int loops = 7;
        data.GetFmodSound()->getLoopCount(&loops);
        EXPECT_EQ(loops, c.loops);
        EXPECT_FLOAT_EQ(data.GetLength(), static_cast<float>(c.seconds));
        unsigned int size = 0;
        void *handle = nullptr;
        // Calls the file callback directly, as FMOD would, with the implementation as user data.
        // The handle it gives back must be that same object, since the later callbacks receive
        // nothing else to find the line by.
        ASSERT_EQ(SoundDataVoxImpl::FileOpen("line.vox", &size, &handle, impl), FMOD_OK);
        EXPECT_EQ(handle, impl);
        const float length = static_cast<float>(c.seconds);
        // The size is that of the decoded 16-bit samples, not of the file: 12800 bytes for 0.4 s
        // and 64000 for 2 s. The stored float 0.4 is slightly above 0.4, and the truncation drops
        // that excess.
        EXPECT_EQ(size, static_cast<unsigned int>(std::trunc(16000.0 * static_cast<double>(length) * 2.0)));
        unsigned int ms = 0;
        data.GetFmodSound()->getLength(&ms, FMOD_TIMEUNIT_MS);
        // Two bytes make a sample, so 12800 bytes are 6400 samples, or 400 ms.
        EXPECT_EQ(ms, static_cast<unsigned int>(size / 2 * 1000ull / 16000));
    }
}

TEST_F(VoiceDataTest, TheLayerPlaysTheDecodedSamples) {
    // Labelled 48 kHz (the loopback's rate), so the layer passes the samples as they are.
    const SpeexPackets line = SpokenLine(0.4, 1, 48000);
    ASSERT_TRUE(sound_tool::WriteVox(line, String("line.vox"), false));
    const std::vector<int16_t> want = DecodeDirect(line, kNoReset);
    // The same line is played both ways, with the flag overriding the choice that would otherwise
    // follow from its length.
    for (uint32_t flags : {uint32_t(SoundData::eFlagLoadIntoMemory), uint32_t(SoundData::eFlagStream)}) {
        SCOPED_TRACE(flags);
        SoundData data(String("line.vox"));
        data.SetFlags(flags);
        FMOD::Sound *sound = data.GetFmodSound();
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(data.GetImpl()->IsStreamed(), flags == SoundData::eFlagStream);
        // A streamed line may loop endlessly; with a count of 0 it plays once.
        sound->setLoopCount(0);
        FMOD::Channel *channel = nullptr;
        ASSERT_EQ(SoundSystem::GetSystem()->playSound(FMOD_CHANNEL_FREE, sound, false, &channel), FMOD_OK);
        // 19200 is 0.4 s at 48000 Hz, the whole line, which is 60 frames of 320.
        const std::vector<float> rendered = Render(19200);
        ExpectScaled(rendered, std::vector<int16_t>(want.begin(), want.begin() + 19200), 0, 0, 1.0f, "the line");
        // Stops the channel while `data`, which holds the sound, is still alive; it goes at the
        // end of this round of the loop.
        channel->stop();
    }
}

TEST_F(VoiceDataTest, ALayerThatRefusesTheStreamIsNamed) {
    // A line with no packets but an acceptable header: the loader refuses a rate of 0, not a low
    // one, so the failure is left to FMOD when the sound is created.
    VoiceData voice;
    voice.mLength = 0.1f;
    voice.mPacketSamples = 320;
    voice.mSampleRate = 500; // below what the layer plays
    voice.mMode = 1;
    voice.SetPacketBytes({});
    ASSERT_TRUE(voice.Save(String("slow.vox")));
    SoundData data(String("slow.vox"));
    EXPECT_EQ(data.GetFmodSound(), nullptr);
    // The whole text is compared, so this has to match the logged line character for character,
    // spacing included.
    EXPECT_EQ(VoiceDataCountLines(mConsole->Get(), "SoundDataVoxImpl::OpenFailed to create slow.vox"), 1u);
}

TEST_F(VoiceDataTest, AVoxHandleLoadsSoundDataWhileTheExtensionNamesTheVoiceType) {
    // The extension leads to VoiceData, so a handle that asks for SoundData has to load by the
    // type it asks for and not by the extension's type.
    EXPECT_EQ(MetaClassDescription::FindByExtension("vox"), GetMetaClassDescription<VoiceData>());
    EXPECT_EQ(MetaClassDescription::FindByExtension("aud"), GetMetaClassDescription<AudioData>());
    EXPECT_EQ(MetaClassDescription::FindByExtension("wav"), GetMetaClassDescription<SoundData>());
    ASSERT_TRUE(sound_tool::WriteVox(SpokenLine(0.4), String("x.vox"), false));
    {
        Handle<SoundData> sound{String("x.vox")};
        ASSERT_NE(sound.GetObject(), nullptr);
        sound.GetObject()->CreateImpl();
        EXPECT_NE(dynamic_cast<SoundDataVoxImpl *>(sound.GetObject()->GetImpl()), nullptr);
        EXPECT_NE(sound.GetObject()->GetFmodSound(), nullptr);
        // The cache keeps one type per name: the voice type is asked for under another name.
        ASSERT_TRUE(sound_tool::WriteVox(SpokenLine(0.4), String("y.vox"), false));
        Handle<VoiceData> voice{String("y.vox")};
        ASSERT_NE(voice.GetObject(), nullptr);
        EXPECT_EQ(voice.GetObject()->GetPacketCount(), 20);
        float length = 0.0f;
        // The length comes back through the untyped last argument, which has to point to a float
        // for this operation.
        EXPECT_EQ(PerformMetaOperation(voice.GetObject(), GetMetaClassDescription<VoiceData>(), nullptr,
                                       eMetaOpGetLength, &length),
                  eMetaOpSucceed);
        EXPECT_FLOAT_EQ(length, 0.4f);
    }
    // Placed after the inner block, so both handles have let go of their objects before the cache
    // is emptied.
    mCache.FlushAll();
}

// --- Bad input -------------------------------------------------------------------------------------

TEST_F(VoiceDataTest, UnsoundHeadersAreRefusedWithOneLineNamingTheFile) {
    struct Case {
        const char *what;
        // Changes one member of a soundly loaded line, so that a refusal can only come from that
        // member.
        std::function<void(VoiceData &)> spoil;
    };
    // The cases sit at or just past a limit where there is one: mode 3 follows the last Speex
    // mode, 2, and the position case is one byte past the end of the packets. Swapping positions 1
    // and 2 makes them descend because packet 1 is not empty.
    const Case cases[] = {
        {"positions descending", [](VoiceData &v) { std::swap(*v.mPacketPositions.ElementAt(1), *v.mPacketPositions.ElementAt(2)); }},
        {"a position past the packets", [](VoiceData &v) { *v.mPacketPositions.ElementAt(3) = v.mAllPacketsSize + 1; }},
        {"a negative position", [](VoiceData &v) { *v.mPacketPositions.ElementAt(0) = -4; }},
        {"packets past the file", [](VoiceData &v) { v.mAllPacketsSize += 100000; }},
        {"mode 3", [](VoiceData &v) { v.mMode = 3; }},
        {"mode -1", [](VoiceData &v) { v.mMode = -1; }},
        {"frames of 1025 samples", [](VoiceData &v) { v.mPacketSamples = 1025; }},
        {"frames of 0 samples", [](VoiceData &v) { v.mPacketSamples = 0; }},
        {"rate 0", [](VoiceData &v) { v.mSampleRate = 0; }},
        {"a NaN length", [](VoiceData &v) { v.mLength = std::numeric_limits<float>::quiet_NaN(); }},
        {"a negative length", [](VoiceData &v) { v.mLength = -1.0f; }},
        {"an endless length", [](VoiceData &v) { v.mLength = std::numeric_limits<float>::infinity(); }},
    };
    ASSERT_TRUE(sound_tool::WriteVox(SpokenLine(0.4), String("good.vox"), false));
    const std::string good = mFiles.mDirectory.Get("good.vox");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A good line whose header is then spoilt and rewritten in front of the same packets.
        Put("bad.vox", good);
        // The line must load before it is spoilt: Resave writes the changed header in front of the
        // packets already in the file.
        std::unique_ptr<VoiceData> voice(VoiceData::Load(String("bad.vox")));
        ASSERT_NE(voice, nullptr);
        c.spoil(*voice);
        ASSERT_TRUE(voice->Resave());
        // The console gathers lines over all the cases, so the new ones are counted from here.
        const size_t before = mConsole->Get().size();
        std::unique_ptr<VoiceData> loaded(VoiceData::Load(String("bad.vox")));
        EXPECT_EQ(loaded, nullptr);
        // A copy taken before SoundData opens the same file below, so anything that logs is not
        // counted.
        const auto lines = mConsole->Get();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_NE(lines.back().text.find("\"bad.vox\""), std::string::npos) << lines.back().text;
        // The same refusal seen from the layer above: no sound, and a length of zero instead of
        // whatever the header claimed.
        SoundData data(String("bad.vox"));
        EXPECT_EQ(data.GetFmodSound(), nullptr);
        EXPECT_EQ(data.GetLength(), 0.0f);
    }
}

TEST_F(VoiceDataTest, ALineCutAtEveryByteLoadsWholeOrNotAtAll) {
    const SpeexPackets line = SpokenLine(0.1);
    ASSERT_TRUE(sound_tool::WriteVox(line, String("whole.vox"), true));
    const std::string file = mFiles.mDirectory.Get("whole.vox");
    // Starts at an empty file and ends one byte short of the whole. Cuts inside the packets must
    // fail too, since mAllPacketsSize then claims more than the file holds.
    for (size_t cut = 0; cut < file.size(); ++cut) {
        Put("cut.vox", file.substr(0, cut));
        std::unique_ptr<VoiceData> voice(VoiceData::Load(String("cut.vox")));
        EXPECT_EQ(voice, nullptr) << cut;
    }
    // Without this a loader that refused everything would pass the loop above.
    std::unique_ptr<VoiceData> whole(VoiceData::Load(String("whole.vox")));
    EXPECT_NE(whole, nullptr);
}

TEST_F(VoiceDataTest, GarbagePacketsDecodeWithoutHarmAndALargePacketIsRead) {
    VoiceData voice;
    voice.mLength = 0.06f;
    voice.mPacketSamples = 320;
    voice.mSampleRate = 16000;
    // Mode 2 has frames of 640 samples while the header says 320, so PrepareDecoder must put the
    // decoder's own frame size in place of the stored one.
    voice.mMode = 2;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 3; ++i) {
        voice.mPacketPositions.Add(static_cast<int>(bytes.size()));
        // Packet 1 is far larger than any packet the encoder makes, so reading it cannot rely on a
        // small buffer of fixed size.
        const size_t length = i == 1 ? 100000 : 37;
        // The bytes depend on k alone, so the noise is the same in each run, and packets 0 and 2
        // are equal.
        for (size_t k = 0; k < length; ++k)
            bytes.push_back(static_cast<uint8_t>(k * 2654435761u >> 13));
    }
    voice.mAllPacketsSize = static_cast<int32_t>(bytes.size());
    voice.SetPacketBytes(bytes);
    ASSERT_TRUE(voice.Save(String("noise.vox")));
    std::unique_ptr<VoiceData> loaded(VoiceData::Load(String("noise.vox")));
    ASSERT_NE(loaded, nullptr);
    Decoder decoder;
    ASSERT_TRUE(loaded->PrepareDecoder(&decoder.bits, &decoder.state));
    EXPECT_EQ(loaded->mPacketSamples, 640) << "ultra-wideband frames";
    const uint64_t before = VoiceData::GetDecodeCount();
    // Three frames of 640 samples are 3840 bytes; the other 600 lie past the end.
    const std::vector<int16_t> got = ReadAll(*loaded, decoder, 300, 2 * 640 * 3 + 600);
    // The header's 0.06 s are 960 samples, which packets 0 and 1 would cover. Three decodes show
    // that the packets, not mLength, decide how far a read goes.
    EXPECT_EQ(VoiceData::GetDecodeCount() - before, 3u);
    EXPECT_EQ(got.size(), 640u * 3 + 300);
}

// --- The scrambled form -----------------------------------------------------------------------------

TEST_F(VoiceDataTest, AScrambledHeaderWithRawPacketsAfterItReadsBack) {
    const SpeexPackets line = SpokenLine(2.0);
    ASSERT_TRUE(sound_tool::WriteVox(line, String("plain.vox"), false));
    const std::string plain = mFiles.mDirectory.Get("plain.vox");
    std::unique_ptr<VoiceData> plainVoice(VoiceData::Load(String("plain.vox")));
    ASSERT_NE(plainVoice, nullptr);
    // Marks where the header ends. Only the bytes before it are scrambled; the packets are copied
    // unchanged.
    const size_t data = static_cast<size_t>(plainVoice->GetDataOffset());
    const std::string packets = plain.substr(data);

    // The header scrambled by the independent stream generator, the packets raw after it.
    std::vector<metastream_test::GeneratedClass> classes;
    std::string body;
    // Given the header alone, since the raw packets after it are not part of the stream's body.
    ASSERT_TRUE(metastream_test::SplitPlainFile(plain.substr(0, data), classes, body));
    const std::string scrambled =
        metastream_test::GenerateStream(metastream_test::AllMagicForms().back(), classes, body) + packets;
    // Guards the test itself: if the generator returned the plain form, the reads below would
    // prove nothing.
    ASSERT_NE(scrambled.substr(0, data), plain.substr(0, data));
    Put("scrambled.vox", scrambled);
    // And the resave of the engine, asked for the scrambled form.
    ASSERT_TRUE(sound_tool::WriteVox(line, String("resaved.vox"), false));
    std::unique_ptr<VoiceData> resaved(VoiceData::Load(String("resaved.vox")));
    ASSERT_NE(resaved, nullptr);
    ASSERT_TRUE(resaved->Resave(true));
    // Two separate writers must agree on each byte, which also ties the last of the magic forms to
    // the one that Resave(true) writes.
    EXPECT_TRUE(mFiles.mDirectory.Get("resaved.vox") == scrambled);

    const std::vector<int16_t> want = DecodeDirect(line, kNoReset);
    for (const char *name : {"scrambled.vox", "resaved.vox"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<VoiceData> voice(VoiceData::Load(String(name)));
        ASSERT_NE(voice, nullptr);
        // The offset counts bytes in the scrambled file as stored, so the raw packets are found
        // without unscrambling anything past the header.
        EXPECT_EQ(voice->GetDataOffset(), static_cast<int32_t>(scrambled.size() - packets.size()));
        EXPECT_EQ(voice->GetPacketCount(), 100);
        Decoder decoder;
        ASSERT_TRUE(voice->PrepareDecoder(&decoder.bits, &decoder.state));
        // Matching libspeex over all 64000 bytes shows that the packets were read as they stand
        // and not put through the header's unscrambling.
        EXPECT_TRUE(ReadAll(*voice, decoder, 512, 64000) == want);
    }
}

} // namespace
