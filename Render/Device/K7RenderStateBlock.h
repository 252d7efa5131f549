// The packed render-state keys: every draw carries its fixed-function state as a small value
// instead of a list of device calls. K7RenderStateBlock holds twenty bit fields in three 32-bit
// words (depth test, culling, alpha test, blending, colour mask, separate alpha blending, blend
// factor); K7SamplerStateBlock holds five fields in one word (addressing, filtering, border
// colour, sRGB). Blocks are cheap to copy, compare, sort and merge under masks; the device
// applies a render-state block by diffing it with the one it applied last.
//
// Layouts: the render-state layout is built from a table of twenty widths, packing the fields
// from bit 0 of word 0 and moving to the next word when a field would cross a word's end (so
// words 0, 1 and 2 use 32, 24 and 32 bits). InitializeLayout runs once at start-up, before any
// block is made; the same layout is also in place from the start, so a block made earlier (a
// static, a test) is already right.
//
// Invariants: a field value never reaches beyond its field (SetField masks what it is given); a
// new block is a copy of its layout's default block, never zero; field indices outside the
// layout read 0 and write nothing.
#pragma once

#include <array>
#include <cstdint>

#include "Core/Containers/SArray.h"
#include "Core/Reflection/MetaClassDescription.h"
#include "Core/Reflection/TypeName.h"

struct K7RenderStateBlock {
    static constexpr const char kMetaTypeName[] = "class K7RenderStateBlock";
    static constexpr int kFieldCount = 20;
    static constexpr int kWordCount = 3;

    // Field numbers, with the device state each one drives.
    enum Field : int {
        eUnused0 = 0,
        eUnused1 = 1,
        eZEnable = 2,             // D3DRS_ZENABLE
        eZWriteEnable = 3,        // D3DRS_ZWRITEENABLE
        eZFunc = 4,               // D3DRS_ZFUNC
        eCullMode = 5,            // D3DRS_CULLMODE
        eCullFlip = 6,            // sends a cull mode of 2 as 3 and 3 as 2
        eAlphaTestEnable = 7,     // D3DRS_ALPHATESTENABLE
        eAlphaFunc = 8,           // D3DRS_ALPHAFUNC
        eAlphaRef = 9,            // D3DRS_ALPHAREF
        eAlphaBlendEnable = 10,   // D3DRS_ALPHABLENDENABLE
        eBlendOp = 11,            // D3DRS_BLENDOP
        eSrcBlend = 12,           // D3DRS_SRCBLEND
        eDestBlend = 13,          // D3DRS_DESTBLEND
        eColorWriteEnable = 14,   // D3DRS_COLORWRITEENABLE
        eSeparateAlphaBlend = 15, // D3DRS_SEPARATEALPHABLENDENABLE
        eBlendOpAlpha = 16,       // D3DRS_BLENDOPALPHA
        eSrcBlendAlpha = 17,      // D3DRS_SRCBLENDALPHA
        eDestBlendAlpha = 18,     // D3DRS_DESTBLENDALPHA
        eBlendFactor = 19,        // D3DRS_BLENDFACTOR
    };

    // The blend modes SetBlendMode knows (BlendMode's values).
    enum BlendMode : int {
        eNormal = 0,
        eAlpha = 1,
        eAlphaAlphaTest = 2,
        eAlphaTest = 3,
        eInverseAlphaTest = 4,
        eAdd = 5,
        eMultiply = 6,
        eInverseMultiply = 7,
        eAlphaAdd = 8,
        eAlphaSubtract = 9,
    };

    struct FieldLayout {
        int32_t mWord = 0;
        int32_t mShift = 0;
        uint32_t mMask = 0;
    };

    SArray<ULong32, kWordCount> mData;

    // A copy of the default block.
    K7RenderStateBlock();
    // A block of the given words (masks, the all-zero block, blocks read back from a device).
    constexpr K7RenderStateBlock(uint32_t w0, uint32_t w1, uint32_t w2) : mData{{ULong32(w0), ULong32(w1), ULong32(w2)}} {}

    // Builds the field table from the widths and the default block from the field defaults.
    static void InitializeLayout();
    static const FieldLayout &GetLayout(int field);
    static uint32_t GetWidth(int field);
    static const K7RenderStateBlock &GetDefault();
    // The constant all-zero block (what scene rendering starts its batches from).
    static const K7RenderStateBlock &GetZero();

    // The field's bits become `value`, cut to the field's width (a script may hand in more).
    void SetField(int field, uint32_t value) {
        if (static_cast<unsigned>(field) >= kFieldCount)
            return;
        const FieldLayout &f = sLayout[field];
        uint32_t &word = mData.mData[f.mWord].mValue;
        word = (word & ~f.mMask) | ((value << f.mShift) & f.mMask);
    }
    uint32_t GetField(int field) const {
        if (static_cast<unsigned>(field) >= kFieldCount)
            return 0;
        const FieldLayout &f = sLayout[field];
        return (mData.mData[f.mWord].mValue & f.mMask) >> f.mShift;
    }
    // Sets every bit of the field (override masks are built this way).
    void SetFieldMask(int field) {
        if (static_cast<unsigned>(field) >= kFieldCount)
            return;
        mData.mData[sLayout[field].mWord].mValue |= sLayout[field].mMask;
    }
    uint32_t GetWord(int i) const { return mData.mData[i].mValue; }

    // Word by word: the base's bits outside the mask, the override's inside it.
    // Inline: every draw merges its block with its pass's.
    static K7RenderStateBlock Merge(const K7RenderStateBlock &base, const K7RenderStateBlock &override,
                                    const K7RenderStateBlock &mask) {
        K7RenderStateBlock merged(0, 0, 0);
        for (int i = 0; i < kWordCount; ++i)
            merged.mData.mData[i] = (base.GetWord(i) & ~mask.GetWord(i)) | (override.GetWord(i) & mask.GetWord(i));
        return merged;
    }

    // Sets the alpha-test and blending fields for a blend mode. With forceAlpha the opaque
    // modes take their blended twins (Normal → Alpha, Alpha Test → Alpha Alpha Test, Add →
    // Alpha Add); a mode above 9 changes nothing.
    void SetBlendMode(int mode, bool forceAlpha);

    // Folds the twenty widths into a running 32-bit FNV-1 value (one word per step).
    static uint32_t HashLayout(uint32_t hash);
    // The render-state block adds no effect variance bits.
    static uint32_t GetVarianceFlags() { return 0; }

    friend bool operator==(const K7RenderStateBlock &a, const K7RenderStateBlock &b) {
        return a.GetWord(0) == b.GetWord(0) && a.GetWord(1) == b.GetWord(1) && a.GetWord(2) == b.GetWord(2);
    }
    friend bool operator!=(const K7RenderStateBlock &a, const K7RenderStateBlock &b) { return !(a == b); }

    // A value type with one member "mData" (SArray<unsigned long,3>); construction gives the
    // default block.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

    using Layout = std::array<FieldLayout, kFieldCount>;

private:
    static Layout sLayout;
    // The default block: what a new block copies (inline, each draw record makes one).
    static K7RenderStateBlock sDefaultBlock;
};

inline K7RenderStateBlock::K7RenderStateBlock() : mData(sDefaultBlock.mData) {}

// The packed sampler state of a texture: one word of five fields.
struct K7SamplerStateBlock {
    static constexpr const char kMetaTypeName[] = "class K7SamplerStateBlock";
    static constexpr int kFieldCount = 5;
    // The engine's default word: wrap, wrap, filtered, border index 0, no sRGB.
    static constexpr uint32_t kInitialDefault = 0x111;

    enum Field : int {
        eAddressU = 0, // 0 clamp, 1 wrap, 2 border
        eAddressV = 1,
        eFiltered = 2, // 1: the device's configured filters; 0: point filtering
        eBorder = 3,   // 0 transparent black, 1 opaque white
        eSRGB = 4,     // read with sRGB conversion when gamma-correct rendering is on
    };

    struct FieldLayout {
        int32_t mShift = 0;
        uint32_t mMask = 0;
    };

    ULong32 mData;

    // A new block takes the layout's default word at the moment it is made.
    K7SamplerStateBlock() : mData(GetDefault()) {}
    constexpr explicit K7SamplerStateBlock(uint32_t word) : mData(word) {}

    // The fixed field table; the default word keeps the bits outside the five fields of the
    // previous default and sets the fields to 1, 1, 1, 0, 0.
    static void InitializeLayout();
    static const FieldLayout &GetLayout(int field);
    static uint32_t GetDefault();
    static void SetDefault(uint32_t data);

    void SetField(int field, uint32_t value) {
        if (static_cast<unsigned>(field) >= kFieldCount)
            return;
        const FieldLayout &f = sLayout[field];
        mData.mValue = (mData.mValue & ~f.mMask) | ((value << f.mShift) & f.mMask);
    }
    uint32_t GetField(int field) const {
        if (static_cast<unsigned>(field) >= kFieldCount)
            return 0;
        return (mData.mValue & sLayout[field].mMask) >> sLayout[field].mShift;
    }
    void SetFieldMask(int field) {
        if (static_cast<unsigned>(field) < kFieldCount)
            mData.mValue |= sLayout[field].mMask;
    }
    static K7SamplerStateBlock Merge(const K7SamplerStateBlock &base, const K7SamplerStateBlock &override,
                                     const K7SamplerStateBlock &mask) {
        return K7SamplerStateBlock((base.mData.mValue & ~mask.mData.mValue) | (override.mData.mValue & mask.mData.mValue));
    }

    friend bool operator==(const K7SamplerStateBlock &a, const K7SamplerStateBlock &b) {
        return a.mData.mValue == b.mData.mValue;
    }
    friend bool operator!=(const K7SamplerStateBlock &a, const K7SamplerStateBlock &b) { return !(a == b); }

    // One member "mData" (unsigned long); no class flags.
    static void InitMetaClassDescription(MetaClassDescription *pDesc);

private:
    static const std::array<FieldLayout, kFieldCount> sLayout;
};
