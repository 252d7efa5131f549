// K7EffectParameterInterface: the base of the eight parameter blocks a draw hands its effect
// (matrices, skinning, material, textures, lights, shadows, screen-space after effects, debug),
// and the one hash function of the effect system, 32-bit FNV-1 over words.
//
// A block carries its state hash (a change detector: an effect skips a block whose hash equals
// that of the block of the same kind it applied last in the pass) and the variance bits it asks
// of the effect variant; applying writes its values into the effect through the parameter
// setters. Blocks live mostly in the frame's linear heap, which drops them without running
// destructors, so a block holds only raw values and references.
//
// FNV-1 here is multiply-then-XOR: h = (h x 16777619) ^ w, from the offset basis 0x811C9DC5, on
// 32-bit words (floats as their bit patterns, bytes and bools widened). The hash of a block is
// never stored; the one persistent hash made with these steps is the effect state CRC, which
// folds names and table contents only.
//
// Invariants: a new block has hash 0 and variance 0 until ComputeStateHash runs; the kinds are
// numbered 0 to 7 in the order above, which is also the order of the block masks of the
// parameter table (K7EffectParameters.h).
#pragma once

#include <cstdint>
#include <cstring>

class K7Effect;
class K7EffectParameterMask;

// The FNV-1 steps on a running value held by the caller.
struct K7StateHash {
    static constexpr uint32_t kOffsetBasis = 0x811C9DC5u;
    static constexpr uint32_t kPrime = 16777619u;

    static constexpr uint32_t FoldWord(uint32_t h, uint32_t word) { return (h * kPrime) ^ word; }
    // A character of a name: sign-extended (names are ASCII, so this is the byte's value).
    static constexpr uint32_t FoldChar(uint32_t h, char c) {
        return FoldWord(h, static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))));
    }
    // A bool or another unsigned byte: zero-extended.
    static constexpr uint32_t FoldByte(uint32_t h, uint8_t b) { return FoldWord(h, b); }
    // Every character in order, no terminator and no length.
    static constexpr uint32_t FoldString(uint32_t h, const char *text) {
        for (; *text != '\0'; ++text)
            h = FoldChar(h, *text);
        return h;
    }
    static uint32_t FoldFloat(uint32_t h, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return FoldWord(h, bits);
    }
    // n words in memory order (a Vector3 is 3, a colour or Vector4 4, a parameter mask 5, a
    // matrix 16).
    static uint32_t FoldWords(uint32_t h, const void *words, int n) {
        const auto *bytes = static_cast<const unsigned char *>(words);
        for (int i = 0; i < n; ++i) {
            uint32_t word;
            std::memcpy(&word, bytes + 4 * i, 4);
            h = FoldWord(h, word);
        }
        return h;
    }
    // Whether two values hold the same words, as a hash would read them (-0 and 0 differ, a NaN
    // equals its own bits): what a block was filled from compares this way. Word by word, in line.
    template <class T> static bool SameWords(const T &a, const T &b) {
        static_assert(sizeof(T) % 4 == 0);
        const auto *x = reinterpret_cast<const unsigned char *>(&a);
        const auto *y = reinterpret_cast<const unsigned char *>(&b);
        uint32_t differ = 0;
        for (size_t i = 0; i < sizeof(T); i += 4) {
            uint32_t u, v;
            std::memcpy(&u, x + i, 4);
            std::memcpy(&v, y + i, 4);
            differ |= u ^ v;
        }
        return differ == 0;
    }
    // A reference, as its address: two words on a 64-bit process, the low one first.
    static uint32_t FoldPointer(uint32_t h, const void *pointer) {
        const auto address = reinterpret_cast<uintptr_t>(pointer);
        h = FoldWord(h, static_cast<uint32_t>(address));
        if constexpr (sizeof(uintptr_t) > 4)
            h = FoldWord(h, static_cast<uint32_t>(static_cast<uint64_t>(address) >> 32));
        return h;
    }
};

// A block's state hash with a serial that moves whenever the hash takes a new value: the serial
// comes from one counter shared by every block, so two blocks (or one block at two moments) with
// the same serial hold the same hash, and a copy carries the pair along. What was gathered from
// a block's hash still holds while the block's serial is the one it was gathered at. A new
// block's serial is 0, with hash 0. Written like the plain hash it stands for. Main thread only.
class K7StateHashValue {
public:
    K7StateHashValue() = default;
    K7StateHashValue &operator=(uint32_t hash) {
        if (hash != mHash) {
            mHash = hash;
            mSerial = ++sLastSerial;
        }
        return *this;
    }
    operator uint32_t() const { return mHash; }
    uint64_t GetSerial() const { return mSerial; }

private:
    uint32_t mHash = 0;
    uint64_t mSerial = 0;
    static inline uint64_t sLastSerial = 0;
};

class K7EffectParameterInterface {
public:
    // The kinds, which are also the indices of their masks in the parameter table.
    enum Kind : int {
        eMatrices = 0,
        eSkinning = 1,
        eMaterial = 2,
        eTextures = 3,
        eLights = 4,
        eShadows = 5,
        eAEScreenSpace = 6,
        eDebug = 7,
        eKindCount = 8,
    };

    K7EffectParameterInterface() = default;
    K7EffectParameterInterface(const K7EffectParameterInterface &) = default;
    K7EffectParameterInterface &operator=(const K7EffectParameterInterface &) = default;
    virtual ~K7EffectParameterInterface() = default;

    // Recomputes mStateHash from the block's words (and, in some kinds, mVarianceFlags); answers it.
    virtual uint32_t ComputeStateHash() = 0;
    // Writes the block's values into the effect. `usedMask` holds the parameters the effect's
    // shaders use; `previous` is the block of the same kind the effect applied last in the pass,
    // or null.
    virtual void ApplyParameters(K7Effect *effect, const K7EffectParameterMask &usedMask,
                                 const K7EffectParameterInterface *previous) = 0;

    uint32_t GetStateHash() const { return mStateHash; }
    // Moves whenever the state hash takes a new value (see K7StateHashValue).
    uint64_t GetStateHashSerial() const { return mStateHash.GetSerial(); }
    uint32_t GetVarianceFlags() const { return mVarianceFlags; }

    K7StateHashValue mStateHash;
    uint32_t mVarianceFlags = 0;
};
