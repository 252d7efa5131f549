// The number coding of compressed tracks: the range tables, the stream envelope and the load
// context's bound on the key block (the dequantisation rules are tested with Core's packed fields).
#include <gtest/gtest.h>

#include <string>

#include "Animation/Values/AnimationLoadContext.h"
#include "Animation/Values/PackedStreams.h"
#include "tests/Animation/Values/TrackTestSupport.h"

using namespace PackedStreams;
using namespace track_test;

namespace {

TEST(PackedStreams, RangeTablesHoldTheFormatsValues) {
    EXPECT_EQ(kVector3Ranges[0], 0.5f);
    EXPECT_EQ(kVector3Ranges[5], 1.0f);
    EXPECT_EQ(kVector3Ranges[14], 10.0f);
    EXPECT_EQ(kQuaternionRanges[0], 0.01f);
    EXPECT_EQ(kQuaternionRanges[9], 2.5f);
    EXPECT_EQ(kTransformRanges[9], 3.0f);
    EXPECT_EQ(kTransformRanges[11], 5.5f);
    EXPECT_EQ(kTimeRanges[1], float(1.0 / 6.0));
    EXPECT_EQ(kTimeRanges[4], float(2.0 / 3.0));
    EXPECT_EQ(kTimeRanges[6], 2.0f);
}

// The envelope: a length byte, 255 escaping to a 16-bit length.
TEST(PackedStreams, AnEnvelopeOf254IsItsLengthAnd255ReadsASixteenBitLength) {
    const std::string bytes254(254, '\x5A');
    const std::string bytes300(300, '\x3C');
    const std::string stored = Envelope(bytes254) + Envelope(bytes300) + Envelope("\x11\x22", true);
    ASSERT_EQ(uint8_t(stored[0]), 254);
    ASSERT_EQ(uint8_t(stored[255]), 255);
    Reader reader(stored, 256 + 300 + 4);
    AnimationLoadContext context = reader.Context();
    BitBuffer a, b, c;
    ASSERT_TRUE(ReadEnvelope(context, a));
    EXPECT_EQ(a.GetSize(), 254 * 8);
    EXPECT_EQ(a.GetData(), reader.Block());
    EXPECT_EQ(a.GetData()[253], 0x5A);
    ASSERT_TRUE(ReadEnvelope(context, b));
    EXPECT_EQ(b.GetSize(), 300 * 8);
    EXPECT_EQ(b.GetData(), reader.Block() + 256); // pieces start on multiples of 4
    ASSERT_TRUE(ReadEnvelope(context, c));
    EXPECT_EQ(c.GetSize(), 16);
    EXPECT_EQ(context.mKeyBlockUsed, 256u + 300u + 4u);
    EXPECT_FALSE(a.OwnsData());
}

TEST(PackedStreams, AnEnvelopeLongerThanItsStreamOrItsBlockIsRefused) {
    {
        std::string stored = Envelope(std::string(40, 'x'));
        stored.resize(20); // cut
        Reader reader(stored, 64);
        AnimationLoadContext context = reader.Context();
        BitBuffer bits;
        EXPECT_FALSE(ReadEnvelope(context, bits));
        EXPECT_EQ(bits.GetSize(), 0);
    }
    {
        Reader reader(Envelope(std::string(40, 'x')), 36); // the block is too small
        AnimationLoadContext context = reader.Context();
        BitBuffer bits;
        EXPECT_FALSE(ReadEnvelope(context, bits));
        EXPECT_TRUE(context.mbOverrun);
        EXPECT_EQ(context.mKeyBlockUsed, 0u);
    }
}

TEST(PackedStreams, TheLoadContextHandsOutPiecesOfFourAndRefusesWhatPassesTheBlock) {
    uint8_t block[16];
    AnimationLoadContext context(nullptr, block, sizeof(block));
    EXPECT_EQ(context.Take(5), block);
    EXPECT_EQ(context.Take(0), block + 8);
    EXPECT_EQ(context.Take(4), block + 8);
    EXPECT_EQ(context.GetBytesLeft(), 4u);
    EXPECT_EQ(context.Take(5), nullptr);
    EXPECT_TRUE(context.mbOverrun);
    EXPECT_EQ(context.mKeyBlockUsed, 12u);
    EXPECT_EQ(context.Take(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(context.Take(4), block + 12);
    // Without a block nothing can be handed out.
    AnimationLoadContext none(nullptr);
    EXPECT_EQ(none.Take(4), nullptr);
    EXPECT_TRUE(none.mbOverrun);
}

} // namespace
