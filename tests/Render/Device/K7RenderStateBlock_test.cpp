// The packed render-state and sampler-state blocks: the layout worked out from the widths, the
// default words, field access (a wide value never spills into the next field), masks and
// merges, the blend-mode table row by row, the layout hash, and the stored form of the block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Core/Reflection/MetaOperations.h"
#include "Render/Device/K7RenderStateBlock.h"
#include "tests/Core/Reflection/RecordTestSupport.h"
#include "Types/TypeRegistration.h"

namespace {

class RenderStateBlockTest : public ::testing::Test {
protected:
    void SetUp() override { K7RenderStateBlock::InitializeLayout(); }
};

// The layout as the format defines it: word, shift and in-word mask of each field.
struct LayoutRow {
    int word;
    int shift;
    uint32_t mask;
};
constexpr LayoutRow kLayout[20] = {
    {0, 0, 0x00000001}, {0, 1, 0x0000003E}, {0, 6, 0x00000040},  {0, 7, 0x00000080},  {0, 8, 0x00000F00},
    {0, 12, 0x00003000}, {0, 14, 0x00004000}, {0, 15, 0x00008000}, {0, 16, 0x000F0000}, {0, 20, 0x0FF00000},
    {0, 28, 0x10000000}, {0, 29, 0xE0000000}, {1, 0, 0x0000000F},  {1, 4, 0x000000F0},  {1, 8, 0x00000F00},
    {1, 12, 0x00001000}, {1, 13, 0x0000E000}, {1, 16, 0x000F0000}, {1, 20, 0x00F00000}, {2, 0, 0xFFFFFFFF},
};
constexpr uint32_t kDefaults[20] = {1, 0, 1, 0, 4, 2, 0, 0, 1, 0, 0, 1, 2, 1, 15, 0, 0, 0, 0, 0};

TEST_F(RenderStateBlockTest, TheLayoutFollowsFromTheWidths) {
    for (int field = 0; field < 20; ++field) {
        const K7RenderStateBlock::FieldLayout &f = K7RenderStateBlock::GetLayout(field);
        EXPECT_EQ(f.mWord, kLayout[field].word) << field;
        EXPECT_EQ(f.mShift, kLayout[field].shift) << field;
        EXPECT_EQ(f.mMask, kLayout[field].mask) << field;
    }
    // Field 11 ends at bit 31 of word 0 and field 12 starts word 1.
    EXPECT_EQ(K7RenderStateBlock::GetLayout(11).mShift + static_cast<int>(K7RenderStateBlock::GetWidth(11)), 32);
}

TEST_F(RenderStateBlockTest, ANewBlockIsTheDefaultBlock) {
    K7RenderStateBlock block;
    EXPECT_EQ(block.GetWord(0), 0x20012441u);
    EXPECT_EQ(block.GetWord(1), 0x00000F12u);
    EXPECT_EQ(block.GetWord(2), 0x00000000u);
    for (int field = 0; field < 20; ++field)
        EXPECT_EQ(block.GetField(field), kDefaults[field]) << field;
    EXPECT_EQ(block, K7RenderStateBlock::GetDefault());
    EXPECT_EQ(K7RenderStateBlock::GetZero(), K7RenderStateBlock(0, 0, 0));
}

TEST_F(RenderStateBlockTest, SettingAFieldTouchesOnlyItsBits) {
    for (int field = 0; field < 20; ++field) {
        const uint32_t width = K7RenderStateBlock::GetWidth(field);
        const uint32_t max = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
        for (uint32_t value : {0u, 1u, max}) {
            K7RenderStateBlock block;
            block.SetField(field, value);
            EXPECT_EQ(block.GetField(field), value & max) << field;
            for (int other = 0; other < 20; ++other) {
                if (other != field) {
                    EXPECT_EQ(block.GetField(other), kDefaults[other]) << field << " changed " << other;
                }
            }
        }
    }
    // The blend factor takes all of word 2.
    K7RenderStateBlock block;
    block.SetField(K7RenderStateBlock::eBlendFactor, 0xFFFFFFFFu);
    EXPECT_EQ(block.GetWord(0), 0x20012441u);
    EXPECT_EQ(block.GetWord(1), 0x00000F12u);
    EXPECT_EQ(block.GetWord(2), 0xFFFFFFFFu);
}

TEST_F(RenderStateBlockTest, AWideValueIsCutToItsFieldInsteadOfSpillingIntoTheNext) {
    // A script hands in 300 for the 8-bit alpha reference: bits beyond the field would land in
    // the blending switch and the blend operation.
    K7RenderStateBlock block;
    block.SetField(K7RenderStateBlock::eAlphaRef, 300);
    EXPECT_EQ(block.GetField(K7RenderStateBlock::eAlphaRef), 300u & 0xFFu);
    EXPECT_EQ(block.GetField(K7RenderStateBlock::eAlphaBlendEnable), 0u);
    EXPECT_EQ(block.GetField(K7RenderStateBlock::eBlendOp), 1u);
    // The 2-bit cull mode given 7 keeps the cull flip clear.
    block.SetField(K7RenderStateBlock::eCullMode, 7);
    EXPECT_EQ(block.GetField(K7RenderStateBlock::eCullMode), 3u);
    EXPECT_EQ(block.GetField(K7RenderStateBlock::eCullFlip), 0u);
    // Fields outside the layout read 0 and write nothing.
    K7RenderStateBlock untouched;
    untouched.SetField(20, 1);
    untouched.SetField(-1, 1);
    untouched.SetFieldMask(20);
    EXPECT_EQ(untouched, K7RenderStateBlock::GetDefault());
    EXPECT_EQ(untouched.GetField(20), 0u);
}

TEST_F(RenderStateBlockTest, MasksAndMerges) {
    K7RenderStateBlock base;
    K7RenderStateBlock override(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(K7RenderStateBlock::Merge(base, override, K7RenderStateBlock::GetZero()), base);
    K7RenderStateBlock mask(0, 0, 0);
    mask.SetFieldMask(K7RenderStateBlock::eAlphaRef);
    EXPECT_EQ(mask.GetWord(0), 0x0FF00000u);
    K7RenderStateBlock source;
    source.SetField(K7RenderStateBlock::eAlphaRef, 200);
    source.SetField(K7RenderStateBlock::eZFunc, 8);
    K7RenderStateBlock merged = K7RenderStateBlock::Merge(base, source, mask);
    EXPECT_EQ(merged.GetField(K7RenderStateBlock::eAlphaRef), 200u);
    EXPECT_EQ(merged.GetField(K7RenderStateBlock::eZFunc), 4u) << "outside the mask the base stays";
    EXPECT_EQ(merged.GetWord(1), base.GetWord(1));
}

// The blend-mode table: fields 7 to 13 per mode, -1 where the mode leaves the field alone.
struct BlendRow {
    int mode;
    int fields[7];
};
constexpr BlendRow kBlendModes[10] = {
    {0, {0, -1, -1, 0, -1, -1, -1}}, {1, {0, -1, -1, 1, 1, 5, 6}}, {2, {1, 5, 127, 1, 1, 5, 6}},
    {3, {1, 5, 127, 0, -1, -1, -1}}, {4, {1, 2, 128, 0, -1, -1, -1}}, {5, {0, -1, -1, 1, 1, 2, 2}},
    {6, {0, -1, -1, 1, 1, 9, 1}},    {7, {0, -1, -1, 1, 1, 1, 4}},    {8, {0, -1, -1, 1, 1, 5, 2}},
    {9, {0, -1, -1, 1, 3, 5, 2}},
};

// A start block whose fields 7-13 all differ from every value of the table, so a "-" shows.
K7RenderStateBlock Marked() {
    K7RenderStateBlock block;
    const uint32_t marks[7] = {1, 7, 33, 1, 5, 11, 13};
    for (int i = 0; i < 7; ++i)
        block.SetField(7 + i, marks[i]);
    return block;
}

TEST_F(RenderStateBlockTest, BlendModesSetTheirRowAndLeaveTheDashes) {
    for (const BlendRow &row : kBlendModes) {
        K7RenderStateBlock block = Marked();
        const K7RenderStateBlock before = block;
        block.SetBlendMode(row.mode, false);
        for (int i = 0; i < 7; ++i) {
            const uint32_t expected = row.fields[i] >= 0 ? static_cast<uint32_t>(row.fields[i]) : before.GetField(7 + i);
            EXPECT_EQ(block.GetField(7 + i), expected) << "mode " << row.mode << " field " << 7 + i;
        }
        // Nothing outside fields 7-13 moves.
        for (int field : {0, 1, 2, 3, 4, 5, 6, 14, 15, 16, 17, 18, 19})
            EXPECT_EQ(block.GetField(field), before.GetField(field)) << "mode " << row.mode;
    }
}

TEST_F(RenderStateBlockTest, ForcedAlphaTakesTheBlendedTwinsAndModesAboveNineChangeNothing) {
    const struct {
        int mode;
        int twin;
    } cases[] = {{0, 1}, {3, 2}, {5, 8}, {1, 1}, {4, 4}, {9, 9}};
    for (const auto &c : cases) {
        K7RenderStateBlock forced = Marked(), plain = Marked();
        forced.SetBlendMode(c.mode, true);
        plain.SetBlendMode(c.twin, false);
        EXPECT_EQ(forced, plain) << c.mode;
    }
    for (bool force : {false, true}) {
        for (int mode : {10, 11, -1, 1000}) {
            K7RenderStateBlock block = Marked();
            block.SetBlendMode(mode, force);
            EXPECT_EQ(block, Marked()) << mode;
        }
    }
}

TEST_F(RenderStateBlockTest, TheLayoutHashFoldsTheTwentyWidthsWordByWord) {
    // FNV-1 over 32-bit words: the single word 0 folded into the basis gives 0x050C5D1F.
    uint32_t expected = 0x811C9DC5u;
    for (uint32_t width : {1u, 5u, 1u, 1u, 4u, 2u, 1u, 1u, 4u, 8u, 1u, 3u, 4u, 4u, 4u, 1u, 3u, 4u, 4u, 32u})
        expected = (expected * 16777619u) ^ width;
    EXPECT_EQ(K7RenderStateBlock::HashLayout(0x811C9DC5u), expected);
    EXPECT_EQ(expected, 0x08752615u) << "the fold worked out by hand";
    EXPECT_EQ((0x811C9DC5u * 16777619u) ^ 0u, 0x050C5D1Fu);
    EXPECT_EQ(K7RenderStateBlock::GetVarianceFlags(), 0u);
}

TEST_F(RenderStateBlockTest, SamplerBlocks) {
    K7SamplerStateBlock::InitializeLayout();
    K7SamplerStateBlock block;
    EXPECT_EQ(static_cast<uint32_t>(block.mData), 0x00000111u);
    const uint32_t defaults[5] = {1, 1, 1, 0, 0};
    const struct {
        int shift;
        uint32_t mask;
    } layout[5] = {{0, 0x000F}, {4, 0x00F0}, {8, 0x0100}, {9, 0x1E00}, {13, 0x2000}};
    for (int field = 0; field < 5; ++field) {
        EXPECT_EQ(block.GetField(field), defaults[field]) << field;
        EXPECT_EQ(K7SamplerStateBlock::GetLayout(field).mShift, layout[field].shift);
        EXPECT_EQ(K7SamplerStateBlock::GetLayout(field).mMask, layout[field].mask);
    }
    // A value wider than the 1-bit filtered field does not reach the border colour.
    block.SetField(K7SamplerStateBlock::eFiltered, 3);
    EXPECT_EQ(block.GetField(K7SamplerStateBlock::eFiltered), 1u);
    EXPECT_EQ(block.GetField(K7SamplerStateBlock::eBorder), 0u);
    K7SamplerStateBlock mask(0);
    mask.SetFieldMask(K7SamplerStateBlock::eSRGB);
    K7SamplerStateBlock merged = K7SamplerStateBlock::Merge(K7SamplerStateBlock(0x111), K7SamplerStateBlock(0xFFFF), mask);
    EXPECT_EQ(static_cast<uint32_t>(merged.mData), 0x2111u);
    // The layout keeps bits of the previous default outside the fields and sets the fields.
    K7SamplerStateBlock::SetDefault(0xFFFFFFFFu);
    K7SamplerStateBlock::InitializeLayout();
    EXPECT_EQ(K7SamplerStateBlock::GetDefault(), (0xFFFFFFFFu & 0xFFFFC111u) | 0x111u);
    K7SamplerStateBlock::SetDefault(K7SamplerStateBlock::kInitialDefault);
}

TEST_F(RenderStateBlockTest, TheStoredBlockIsItsThreeWordsInOrder) {
    InitializeAllMetaClassDescriptions();
    MetaClassDescription *desc = GetMetaClassDescription<K7RenderStateBlock>();
    EXPECT_EQ(desc->GetTypeName(), String("K7RenderStateBlock"));
    ASSERT_EQ(record_test::MemberNames(desc), (std::vector<std::string>{"mData"}));
    EXPECT_EQ(desc->mpFirstMember->GetMemberType()->GetTypeName(), String("SArray<unsignedlong,3>"));
    auto *made = static_cast<K7RenderStateBlock *>(desc->New());
    EXPECT_EQ(*made, K7RenderStateBlock::GetDefault()) << "a new block from the description is the default";
    desc->Delete(made);

    metastream_test::MemoryFileSystem fs;
    K7RenderStateBlock in(0x01234567u, 0x89ABCDEFu, 0xDEADBEEFu);
    K7RenderStateBlock out(0, 0, 0);
    ASSERT_TRUE(record_test::RoundTrip(fs, in, out));
    EXPECT_EQ(out, in);
    // The last twelve bytes of the stream are the words, little-endian, in order.
    const std::string bytes = fs.mDirectory.Get("trip.bin");
    ASSERT_GE(bytes.size(), 12u);
    const unsigned char expected[12] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0xEF, 0xBE, 0xAD, 0xDE};
    EXPECT_EQ(std::memcmp(bytes.data() + bytes.size() - 12, expected, 12), 0);
}

} // namespace
