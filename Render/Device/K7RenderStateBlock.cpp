// The packed render-state and sampler-state layouts, their default blocks, blend modes and
// descriptions.
#include "Render/Device/K7RenderStateBlock.h"

#include <cstddef>

#include "Core/Reflection/MetaBuilder.h"

namespace {

// The field widths; every layout figure follows from them.
constexpr uint32_t kWidths[K7RenderStateBlock::kFieldCount] = {1, 5, 1, 1, 4, 2, 1, 1, 4, 8,
                                                               1, 3, 4, 4, 4, 1, 3, 4, 4, 32};

// The default value of every field (D3DCMP_LESSEQUAL depth test, clockwise culling, alpha
// function never, additive blend of one and zero, all four channels written).
constexpr uint32_t kDefaults[K7RenderStateBlock::kFieldCount] = {1, 0, 1, 0, 4, 2, 0, 0, 1, 0,
                                                                 0, 1, 2, 1, 15, 0, 0, 0, 0, 0};

// Packs the fields in order from bit 0 of word 0, starting a new word where a field would cross
// the end of the current one.
constexpr K7RenderStateBlock::Layout BuildLayout() {
    K7RenderStateBlock::Layout layout{};
    int32_t word = 0;
    uint32_t position = 0;
    for (int field = 0; field < K7RenderStateBlock::kFieldCount; ++field) {
        uint32_t width = kWidths[field];
        if (position + width > 32) {
            ++word;
            position = 0;
        }
        layout[field].mWord = word;
        layout[field].mShift = static_cast<int32_t>(position);
        layout[field].mMask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u) << position;
        position += width;
    }
    return layout;
}

// The default block: the field defaults set into an all-zero block.
constexpr std::array<uint32_t, 3> BuildDefaultWords(const K7RenderStateBlock::Layout &layout) {
    std::array<uint32_t, 3> words{};
    for (int field = 0; field < K7RenderStateBlock::kFieldCount; ++field) {
        const K7RenderStateBlock::FieldLayout &f = layout[field];
        words[static_cast<size_t>(f.mWord)] =
            (words[static_cast<size_t>(f.mWord)] & ~f.mMask) | ((kDefaults[field] << f.mShift) & f.mMask);
    }
    return words;
}

constexpr K7RenderStateBlock::Layout kBuiltLayout = BuildLayout();
constexpr std::array<uint32_t, 3> kBuiltDefault = BuildDefaultWords(kBuiltLayout);
static_assert(kBuiltDefault[0] == 0x20012441u && kBuiltDefault[1] == 0x00000F12u && kBuiltDefault[2] == 0u);

constinit K7RenderStateBlock sZeroBlock(0, 0, 0);
constinit uint32_t sDefaultSamplerState = K7SamplerStateBlock::kInitialDefault;

} // namespace

constinit K7RenderStateBlock::Layout K7RenderStateBlock::sLayout = kBuiltLayout;
constinit K7RenderStateBlock K7RenderStateBlock::sDefaultBlock(kBuiltDefault[0], kBuiltDefault[1], kBuiltDefault[2]);

// --- Render-state block ------------------------------------------------------------------------

void K7RenderStateBlock::InitializeLayout() {
    sLayout = BuildLayout();
    std::array<uint32_t, 3> words = BuildDefaultWords(sLayout);
    sDefaultBlock = K7RenderStateBlock(words[0], words[1], words[2]);
}

const K7RenderStateBlock::FieldLayout &K7RenderStateBlock::GetLayout(int field) {
    static const FieldLayout kNone;
    return static_cast<unsigned>(field) < kFieldCount ? sLayout[static_cast<size_t>(field)] : kNone;
}

uint32_t K7RenderStateBlock::GetWidth(int field) {
    return static_cast<unsigned>(field) < kFieldCount ? kWidths[field] : 0;
}

const K7RenderStateBlock &K7RenderStateBlock::GetDefault() { return sDefaultBlock; }
const K7RenderStateBlock &K7RenderStateBlock::GetZero() { return sZeroBlock; }

void K7RenderStateBlock::SetBlendMode(int mode, bool forceAlpha) {
    if (forceAlpha) {
        if (mode == eNormal)
            mode = eAlpha;
        else if (mode == eAlphaTest)
            mode = eAlphaAlphaTest;
        else if (mode == eAdd)
            mode = eAlphaAdd;
    }
    // Per mode: alpha test, its function and reference, blending, its operation and factors;
    // -1 leaves the field as it is. Values are Direct3D 9's (D3DCMP_LESS 2, GREATER 5;
    // D3DBLENDOP_ADD 1, REVSUBTRACT 3; D3DBLEND_ZERO 1, ONE 2, INVSRCCOLOR 4, SRCALPHA 5,
    // INVSRCALPHA 6, DESTCOLOR 9). The tested modes keep alpha 127 with greater-than, the
    // inverse one 128 with less-than.
    static constexpr int kTable[10][7] = {
        {0, -1, -1, 0, -1, -1, -1},   // Normal
        {0, -1, -1, 1, 1, 5, 6},      // Alpha
        {1, 5, 127, 1, 1, 5, 6},      // Alpha Alpha Test
        {1, 5, 127, 0, -1, -1, -1},   // Alpha Test
        {1, 2, 128, 0, -1, -1, -1},   // Inverse Alpha Test
        {0, -1, -1, 1, 1, 2, 2},      // Add
        {0, -1, -1, 1, 1, 9, 1},      // Multiply
        {0, -1, -1, 1, 1, 1, 4},      // Inverse Multiply
        {0, -1, -1, 1, 1, 5, 2},      // Alpha Add
        {0, -1, -1, 1, 3, 5, 2},      // Alpha Subtract
    };
    if (mode < 0 || mode > eAlphaSubtract)
        return;
    for (int column = 0; column < 7; ++column) {
        int value = kTable[mode][column];
        if (value >= 0)
            SetField(eAlphaTestEnable + column, static_cast<uint32_t>(value));
    }
}

uint32_t K7RenderStateBlock::HashLayout(uint32_t hash) {
    for (uint32_t width : kWidths)
        hash = (hash * 16777619u) ^ width;
    return hash;
}

void K7RenderStateBlock::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sData;
    MetaBuilder<K7RenderStateBlock>(pDesc).Member<SArray<ULong32, kWordCount>>(sData, "mData",
                                                                               offsetof(K7RenderStateBlock, mData));
}

// --- Sampler-state block -----------------------------------------------------------------------

constinit const std::array<K7SamplerStateBlock::FieldLayout, K7SamplerStateBlock::kFieldCount>
    K7SamplerStateBlock::sLayout = {{{0, 0x000F}, {4, 0x00F0}, {8, 0x0100}, {9, 0x1E00}, {13, 0x2000}}};

void K7SamplerStateBlock::InitializeLayout() { sDefaultSamplerState = (sDefaultSamplerState & 0xFFFFC111u) | 0x111u; }

const K7SamplerStateBlock::FieldLayout &K7SamplerStateBlock::GetLayout(int field) {
    static const FieldLayout kNone;
    return static_cast<unsigned>(field) < kFieldCount ? sLayout[static_cast<size_t>(field)] : kNone;
}

uint32_t K7SamplerStateBlock::GetDefault() { return sDefaultSamplerState; }
void K7SamplerStateBlock::SetDefault(uint32_t data) { sDefaultSamplerState = data; }

void K7SamplerStateBlock::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sData;
    MetaBuilder<K7SamplerStateBlock>(pDesc).Member<ULong32>(sData, "mData", offsetof(K7SamplerStateBlock, mData));
}
