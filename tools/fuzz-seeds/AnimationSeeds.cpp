// Seeds of the animated_values target: every constant and keyframed type written by the engine's writer
// through its Serialize slot, as a body behind a generated plain header, as a whole scrambled
// file and two to a stream; and packed vector and rotation words assembled from their bit
// layouts (the engine writes the vector only in its escape form).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/AnimatedValueTypes.h"
#include "tools/fuzz-seeds/FuzzSeeds.h"

namespace fuzz_seeds {

namespace {

const char *const kTarget = "animated_values";
constexpr uint8_t kPlainForm = 1; // "ERTM"

std::string Input(uint8_t flags, uint8_t form, size_t first, size_t second, const std::string &body) {
    std::string input;
    input.push_back(static_cast<char>(flags));
    input.push_back(static_cast<char>(form));
    input.push_back(static_cast<char>(first));
    input.push_back(static_cast<char>(second));
    return input + body;
}

std::string Word(uint32_t w) {
    std::string s;
    metastream_test::AppendU32(s, w);
    return s;
}

} // namespace

void AnimationSeeds() {
    using namespace AnimatedValuesFuzz;
    const std::vector<Entry> &types = Types();
    for (size_t t = 0; t < types.size(); ++t) {
        const Entry &entry = types[t];
        for (int i = 0; i < 2; ++i) {
            const std::string name = std::string(entry.mName) + "_" + std::to_string(i);
            const auto write = [&](MetaStream &out) { return entry.mWrite(out, i); };
            const std::string plain = WriteStream(name + ".bin", false, write);
            Put(kTarget, name, Input(0, kPlainForm, t, 0, PlainBody(plain)));
            if (i == 1)
                Put(kTarget, name + "_scrambled", Input(eWholeFile, 0, t, 0, WriteStream(name + ".bin", true, write)));
        }
        // This type followed by the next one in the same stream.
        const Entry &next = types[(t + 1) % types.size()];
        const std::string both = WriteStream("both.bin", false, [&](MetaStream &out) {
            const int first = entry.mWrite(out, 1);
            return next.mWrite(out, 1) == eMetaOpSucceed ? first : eMetaOpFail;
        });
        Put(kTarget, std::string(entry.mName) + "_then_next",
            Input(eSecondObject, kPlainForm, t, (t + 1) % types.size(), PlainBody(both)));
    }
    // Packed words: each vector range, code extremes, a refused range-3 word; rotation words with
    // signs, the half-turn code and the last direction row.
    const uint32_t vectors[] = {0x00000000u, 0x3FFFFFFFu, 0x7FF003FFu, 0xBFFFFC00u, 0x8017FDFFu, 0xC0000000u};
    for (uint32_t w : vectors)
        Put(kTarget, "packed_vector_" + std::to_string(w), Input(0, kPlainForm, 0, 0, Word(w)));
    const uint32_t rotations[] = {0x00000000u, 0x00003FF8u, 0x3F801FFDu, 0xFFFFFFFFu, 0x00FF2A13u};
    for (uint32_t w : rotations)
        Put(kTarget, "packed_rotation_" + std::to_string(w), Input(0, kPlainForm, 1, 0, Word(w)));
}

} // namespace fuzz_seeds
