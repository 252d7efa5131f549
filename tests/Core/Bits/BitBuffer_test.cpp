// Bit buffers: bit order, reads across word boundaries, field reads, copying between buffers,
// attach/own rules and the end-of-buffer bound.
#include "Core/Bits/BitBuffer.h"

#include <gtest/gtest.h>


namespace {

// Checks BitBuffer against small byte patterns worked out by hand. Storage comes either from
// Allocate, sized in bits, or from Attach, sized in bytes and left with the caller. WriteBits,
// ReadBits and the float calls share one cursor, so a test must call SetPosition before it reads
// back what it wrote, while ReadFields and the free functions take an explicit position. An access
// that does not fit sets an overrun flag, which the tests clear before they check the next access.
TEST(BitBuffer, ThreeBitsOfFiveAtCursorSixSpanTwoBytes) {
    BitBuffer buffer;
    buffer.Allocate(32);
    buffer.SetPosition(6);
    // 5 is 0b101, stored lowest bit first: bit 6 gets 1, bit 7 gets 0, and bit 8, the lowest bit
    // of the second byte, gets 1.
    buffer.WriteBits(5, 3);
    EXPECT_EQ(buffer.GetData()[0], 0x40);
    EXPECT_EQ(buffer.GetData()[1], 0x01);
    EXPECT_EQ(buffer.GetPosition(), 9u);
    buffer.SetPosition(6);
    EXPECT_EQ(buffer.ReadBits(3), 5u);
}

TEST(BitBuffer, WritesKeepTheOtherBitsOfTouchedBytes) {
    uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The arguments are value 0, position 4, count 8: the high half of byte 0 and the low half of
    // byte 1 are cleared. Starting from all ones makes a lost neighbouring bit visible.
    WriteBitsAt(bytes, 0, 4, 8);
    EXPECT_EQ(bytes[0], 0x0F);
    EXPECT_EQ(bytes[1], 0xF0);
    EXPECT_EQ(bytes[2], 0xFF);
}

TEST(BitBuffer, ReadBitsAtCombinesTwoWords) {
    // Top 2 bits of word 0 are 0b10, low 2 bits of word 1 are 0b01: value 0b0110.
    const uint32_t words[2] = {0x80000000u, 0x00000001u};
    EXPECT_EQ(ReadBitsAt(30, 4, words), 0x6u);
    EXPECT_EQ(ReadBitsAt(0, 32, words), 0x80000000u);
    EXPECT_EQ(ReadBitsAt(31, 2, words), 0x3u);
}

TEST(BitBuffer, ReadFieldsOfMixedWidthsAndAWholeWord) {
    uint32_t words[3] = {0xDEADBEEFu, 0x12345678u, 0};
    BitBuffer buffer;
    buffer.Attach(words, sizeof(words));
    const uint8_t widths[3] = {32, 4, 12};
    uint32_t out[3] = {};
    // The result is the position after the last field, 0 + 32 + 4 + 12 = 48, while the buffer's
    // own cursor stays put.
    EXPECT_EQ(buffer.ReadFields(0, out, widths, 3), 48u);
    EXPECT_EQ(out[0], 0xDEADBEEFu);
    EXPECT_EQ(out[1], 0x8u);
    EXPECT_EQ(out[2], 0x567u);
    EXPECT_EQ(buffer.GetPosition(), 0u);
    EXPECT_FALSE(buffer.HasOverrun());
}

TEST(BitBuffer, FloatsRoundTripAtOddPositions) {
    BitBuffer buffer;
    buffer.Allocate(80);
    buffer.SetPosition(3);
    buffer.WriteFloat(-1.25f);
    buffer.WriteFloat(3.5e7f);
    buffer.SetPosition(3);
    EXPECT_EQ(buffer.ReadFloat(), -1.25f);
    EXPECT_EQ(buffer.ReadFloat(), 3.5e7f);
}

TEST(BitBuffer, WriteBufferCopiesWordsThenTheRest) {
    BitBuffer source;
    source.Allocate(45);
    for (uint32_t i = 0; i < 45; ++i)
        source.WriteBits((i * 7 + 1) % 3 == 0 ? 1 : 0, 1);
    // WriteBuffer must copy the whole source, not just what follows its cursor: copying from 17
    // would move 28 bits and leave the target at 33, not 50.
    source.SetPosition(17);
    BitBuffer target;
    target.Allocate(64);
    target.SetPosition(5);
    target.WriteBuffer(source);
    EXPECT_EQ(target.GetPosition(), 50u);
    EXPECT_EQ(source.GetPosition(), 45u);
    for (uint32_t i = 0; i < 45; ++i) {
        target.SetPosition(5 + i);
        EXPECT_EQ(target.ReadBits(1), (i * 7 + 1) % 3 == 0 ? 1u : 0u) << i;
    }
}

TEST(BitBuffer, FreeLeavesAnAttachedBufferAlone) {
    uint8_t bytes[4] = {1, 2, 3, 4};
    BitBuffer buffer;
    buffer.Attach(bytes, 4);
    buffer.SetPosition(9);
    buffer.Free();
    EXPECT_EQ(buffer.GetData(), bytes);
    EXPECT_EQ(buffer.GetSize(), 32);
    EXPECT_EQ(buffer.GetPosition(), 9u);
    EXPECT_FALSE(buffer.OwnsData());
}

TEST(BitBuffer, AttachAfterOwningResetsTheCursor) {
    BitBuffer buffer;
    buffer.Allocate(16);
    buffer.SetPosition(7);
    uint8_t bytes[2] = {};
    // Attach replaces the owned storage, so a cursor of 7 that belonged to the old bits must not
    // carry over.
    buffer.Attach(bytes, 2);
    EXPECT_EQ(buffer.GetPosition(), 0u);
    EXPECT_EQ(buffer.GetSize(), 16);
}

TEST(BitBuffer, AccessesPastTheEndMoveNothing) {
    uint8_t bytes[3] = {0xAA, 0xBB, 0xCC};
    BitBuffer buffer;
    buffer.Attach(bytes, 2); // the third byte is outside the buffer
    buffer.SetPosition(10);
    EXPECT_EQ(buffer.ReadBits(7), 0u);
    EXPECT_TRUE(buffer.HasOverrun());
    EXPECT_EQ(buffer.GetPosition(), 10u);
    buffer.ClearOverrun();
    // Position 10 plus 7 bits is 17, one more than the 16 available, so not even the six bits that
    // fit are stored; otherwise the read of 0x2E below would give 0x3F.
    buffer.WriteBits(0x7F, 7);
    EXPECT_TRUE(buffer.HasOverrun());
    EXPECT_EQ(bytes[2], 0xCC);
    // The last 6 bits are still readable, including through the padded word path.
    buffer.ClearOverrun();
    EXPECT_EQ(buffer.ReadBits(6), 0x2Eu); // 0xBB >> 2
    EXPECT_FALSE(buffer.HasOverrun());
}

TEST(BitBuffer, AFieldAtBit30OfWidth5TakesTwoBitsFromOneWordAndThreeFromTheNext) {
    // Bits 30 and 31 of word 0 are 1 and 0 (the field's low bits 0b01); bits 0 to 2 of word 1
    // are 1, 1, 0 (its high bits 0b011): the field is 0b01101.
    const uint32_t words[2] = {0x40000000u, 0x00000003u};
    BitBuffer buffer;
    buffer.Attach(const_cast<uint32_t *>(words), sizeof(words));
    const uint8_t width = 5;
    uint32_t field = 0;
    EXPECT_EQ(buffer.ReadFields(30, &field, &width, 1), 35u);
    EXPECT_EQ(field, 0x0Du);
    buffer.SetPosition(30);
    EXPECT_EQ(buffer.ReadBits(5), 0x0Du);
    EXPECT_EQ(buffer.GetPosition(), 35u);
}

TEST(BitBuffer, AFieldOfWidthZeroIsZeroTakesNoBitsAndIsNoOverrun) {
    uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    BitBuffer buffer;
    buffer.Attach(bytes, 4);
    // Between other fields, and at the very end of the buffer.
    const uint8_t widths[4] = {3, 0, 5, 0};
    // The nines prove that a zero-width field is written as 0, not skipped. The widths add up to
    // 8, so the last field starts at bit 32, the very end.
    uint32_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(buffer.ReadFields(24, out, widths, 4), 32u);
    EXPECT_EQ(out[0], 7u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], 31u);
    EXPECT_EQ(out[3], 0u);
    EXPECT_FALSE(buffer.HasOverrun());
    buffer.SetPosition(32);
    EXPECT_EQ(buffer.ReadBits(0), 0u);
    EXPECT_EQ(buffer.GetPosition(), 32u);
    EXPECT_FALSE(buffer.HasOverrun());
    buffer.WriteBits(1, 0);
    EXPECT_EQ(buffer.GetPosition(), 32u);
    EXPECT_FALSE(buffer.HasOverrun());
    // An empty buffer too.
    BitBuffer empty;
    EXPECT_EQ(empty.ReadBits(0), 0u);
    EXPECT_FALSE(empty.HasOverrun());
}

TEST(BitBuffer, ASharedViewReadsTheSameBytesAndFreesNothing) {
    uint8_t bytes[2] = {0x34, 0x12};
    BitBuffer source;
    source.Attach(bytes, 2);
    source.SetPosition(4);
    {
        BitBuffer view;
        // The view starts at the source's cursor but moves its own, so the source still reads from
        // bit 4 afterwards. The bytes form 0x1234, whose bits 4 to 11 are 0x23.
        view.ShareView(source);
        EXPECT_FALSE(view.OwnsData());
        EXPECT_EQ(view.GetPosition(), 4u);
        EXPECT_EQ(view.ReadBits(8), 0x23u);
    }
    EXPECT_EQ(source.ReadBits(8), 0x23u);
}

} // namespace
