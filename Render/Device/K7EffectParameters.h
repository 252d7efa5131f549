// The effect parameter table: every value the engine hands an effect (a matrix, a colour, a
// light, a texture) is one of 149 fixed parameters, named everywhere by its index. Shader code
// names its constants after the table's names, effect binaries record which indices each shader
// binds and in which constant register (or sampler stage, for the textures 64 to 100), the
// parameter blocks set values by index, and sets of parameters travel as 160-bit masks
// (K7EffectParameterMask), one bit per index.
//
// The table is fixed data (names, types, counts); Initialize builds the fourteen masks the table
// defines, the first eight of which are the block masks in block-kind order (matrices,
// skinning, material, textures, lights, shadows, screen-space after effects, debug). The names
// and types, then the block masks, are folded into the effect state CRC (HashTable), so their
// order and spelling are part of the stored form of every effect binary: entry 53 repeats the
// name of entry 52, and "sDepthtTargetMap", "sBackgroundStrenght" and "sContourStrenght" are the
// names shader code must use.
//
// The masks are also in place from the start (constant data), so code that runs before the
// effect manager exists (a test, a static) reads the same masks.
// Invariants: bits 149 to 159 of a mask are never set by the table; Initialize may run again and
// builds the same masks; lookups by name answer the first index of a name.
#pragma once

#include <array>
#include <cstdint>

#include "Render/Device/K7EffectParameterInterface.h"

// A set of parameter indices: bit (i mod 32) of word (i / 32).
class K7EffectParameterMask {
public:
    static constexpr int kWordCount = 5;

    uint32_t mWords[kWordCount] = {};

    constexpr void Clear() {
        for (uint32_t &word : mWords)
            word = 0;
    }
    void Assign(const K7EffectParameterMask &other) { *this = other; }
    bool Equals(const K7EffectParameterMask &other) const {
        for (int i = 0; i < kWordCount; ++i)
            if (mWords[i] != other.mWords[i])
                return false;
        return true;
    }
    bool NotEquals(const K7EffectParameterMask &other) const { return !Equals(other); }
    // Indices outside 0..159 name no bit: Set and Reset do nothing, Test answers false.
    constexpr void Set(int index) {
        if (static_cast<unsigned>(index) < kWordCount * 32u)
            mWords[index >> 5] |= 1u << (index & 31);
    }
    void Reset(int index) {
        if (static_cast<unsigned>(index) < kWordCount * 32u)
            mWords[index >> 5] &= ~(1u << (index & 31));
    }
    bool Test(int index) const {
        return static_cast<unsigned>(index) < kWordCount * 32u && (mWords[index >> 5] & (1u << (index & 31))) != 0;
    }
    void Union(const K7EffectParameterMask &other) {
        for (int i = 0; i < kWordCount; ++i)
            mWords[i] |= other.mWords[i];
    }
    bool Intersects(const K7EffectParameterMask &other) const {
        return ((mWords[0] & other.mWords[0]) | (mWords[1] & other.mWords[1]) | (mWords[2] & other.mWords[2]) |
                (mWords[3] & other.mWords[3]) | (mWords[4] & other.mWords[4])) != 0;
    }
    // Folds the five words, in order, into a running FNV-1 value.
    uint32_t Hash(uint32_t hash) const { return K7StateHash::FoldWords(hash, mWords, kWordCount); }

    friend bool operator==(const K7EffectParameterMask &a, const K7EffectParameterMask &b) { return a.Equals(b); }
    friend bool operator!=(const K7EffectParameterMask &a, const K7EffectParameterMask &b) { return !a.Equals(b); }
};

class K7EffectParameters {
public:
    static constexpr int kParameterCount = 149;
    // Textures are bound to sampler slots (index - 64), not to constant registers.
    static constexpr int kFirstTexture = 64;
    static constexpr int kLastTexture = 100;
    static constexpr int kSamplerSlotCount = kLastTexture - kFirstTexture + 1;

    enum Type : int32_t {
        eEffectParamFloat = 1,
        eEffectParamVector = 2,
        eEffectParamMatrix = 3,
        eEffectParamTexture = 4,
    };

    // The masks the table defines, in the order they are kept (the first eight are the block
    // masks, in block-kind order, and are the ones folded into the state CRC).
    enum MaskIndex : int {
        eMaskMatrices = 0,
        eMaskSkinning = 1,
        eMaskMaterial = 2,
        eMaskTextures = 3,
        eMaskLights = 4,
        eMaskShadows = 5,
        eMaskAEScreenSpace = 6,
        eMaskDebug = 7,
        eMaskRenderTargetTextures = 8,
        eMaskEmpty = 9,
        eMaskDepthOfField = 10,
        eMaskMaterialSpecular = 11,
        eMaskEnvironmentAxes = 12,
        eMaskAll = 13,
        eMaskCount = 14,
    };
    static constexpr int kBlockMaskCount = 8;

    struct Entry {
        const char *mpName;
        int32_t mType;
        int32_t mCount;
    };

    // Builds the masks (the names, types and counts are constant data).
    static void Initialize();
    // The entry of an index (a null name, type 0 and count 0 outside 0..148).
    static const Entry &GetEntry(int index);
    static const char *GetName(int index) { return GetEntry(index).mpName; }
    static int32_t GetType(int index) { return GetEntry(index).mType; }
    // 4 for floats and textures, 16 for vectors, 64 for matrices, 0 for anything else.
    static int32_t GetTypeSize(int32_t type);
    // 4 for floats and textures, 16 for vectors and matrices, 0 otherwise.
    static int32_t GetTypeAlignment(int32_t type);
    // count x the type's size, in bytes (0 outside the table).
    static int32_t GetSize(int index);
    // The constant registers of 16 bytes the parameter takes (rounded up; 1 for a float).
    // Read from a table made with the entries (every constant write asks).
    static int32_t GetRegisterCount(int index) {
        return static_cast<unsigned>(index) < static_cast<unsigned>(kParameterCount) ? sRegisterCounts[index] : 0;
    }
    static bool IsTexture(int index) { return index >= kFirstTexture && index <= kLastTexture; }
    // "Sampler_" followed by a texture's name finds that texture; otherwise the whole name is
    // looked up among all entries; the first match answers, -1 when none matches.
    static int32_t FindParameter(const char *name);
    // Folds the table into a running FNV-1 value: each entry's name characters, type and count,
    // then the eight block masks (forty words).
    static uint32_t HashTable(uint32_t hash);
    // A mask of the table (an empty mask outside 0..13).
    static const K7EffectParameterMask &GetMask(int index);

    K7EffectParameters() = delete;

private:
    // (GetSize + 15) / 16 of every entry.
    static const std::array<uint16_t, kParameterCount> sRegisterCounts;
};
