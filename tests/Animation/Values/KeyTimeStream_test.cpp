// Key-time streams assembled field by field: second-order blocks of width 0, the 256 values of a
// block length of 0, the interval search before, inside and after the keys and its rewind, the
// interpolation weight, and damaged streams (empty, cut, too wide, a scale that is no number).
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Animation/Values/KeyTimeStream.h"
#include "tests/Animation/Values/TrackTestSupport.h"

using namespace track_test;

namespace {

const float kStep = float(1.0 / 30.0);

// The 13-bit header: bits of the width field, of the length field (given as is, stored minus
// 1), of the scale code, and the range table index.
void Header(BitWriter &w, uint32_t widthBits, uint32_t lengthBits, uint32_t scaleBits, uint32_t table) {
    w.Put(widthBits, 3).Put(lengthBits - 1, 3).Put(scaleBits, 4).Put(table, 3);
}

// Keys at exactly 0, 1, 2 and 3 s: a second-order block of width 0 puts key 0 at -1/30 + 1/30;
// then a first-order block of width 2 with the table's 1.0 s (a scale code of 0 bits) adds
// 1.0 x 3/3 per key.
std::string KeysAtWholeSeconds() {
    BitWriter w;
    Header(w, 2, 1, 0, 5);
    w.Put(1, 1).Put(0, 2).Put(1, 1);          // second order, width 0, one value
    w.Put(0, 1).Put(2, 2).Put(0, 1);          // first order, width 2, 256 values, scale 1.0
    w.Put(3, 2).Put(3, 2).Put(3, 2);
    return w.Bytes();
}

// One memory folder for every stream a test reads.
class KeyTimeStreams : public ::testing::Test {
protected:
    metastream_test::MemoryFileSystem mFs;
};

struct Stream {
    Stream(const std::string &bytes, metastream_test::MemoryDirectory *folder)
        : mReader(Envelope(bytes), uint32_t((bytes.size() + 3) & ~size_t(3)), {}, folder) {
        AnimationLoadContext context = mReader.Context();
        mRead = mTimes.Serialize(context);
    }
    Reader mReader;
    KeyTimeStream mTimes;
    bool mRead = false;
};

TEST_F(KeyTimeStreams, ASecondOrderBlockOfWidthZeroGivesKeysEveryThirtiethOfASecond) {
    BitWriter w;
    Header(w, 0, 1, 0, 0);
    w.Put(1, 1).Put(0, 1); // second order, (width 0 has no bits), length 0: 256 values of 0 bits
    Stream s(w.Bytes(), &mFs.mDirectory);
    ASSERT_TRUE(s.mRead);
    ASSERT_TRUE(s.mTimes.Validate(3));
    // After reading, the stream stands on key 0 with both times its time.
    EXPECT_EQ(s.mTimes.GetIndex(), 0);
    EXPECT_EQ(s.mTimes.GetCurrentTime(), 0.0f);
    EXPECT_EQ(s.mTimes.GetPreviousTime(), 0.0f);
    s.mTimes.Advance(3);
    EXPECT_EQ(s.mTimes.GetCurrentTime(), kStep);
    s.mTimes.Advance(3);
    EXPECT_EQ(s.mTimes.GetCurrentTime(), float(2.0 / 30.0));
    // Past the count the time stays.
    s.mTimes.Advance(3);
    EXPECT_EQ(s.mTimes.GetCurrentTime(), float(2.0 / 30.0));
    EXPECT_EQ(s.mTimes.GetIndex(), 3);
}

TEST_F(KeyTimeStreams, ABlockLengthOfZeroHolds256Values) {
    BitWriter w;
    Header(w, 0, 1, 0, 0);
    w.Put(1, 1).Put(0, 1); // second order, width 0, 256 values: the step stays 1/30
    w.Put(0, 1).Put(1, 1); // then first order, width 0: the step becomes 0
    Stream s(w.Bytes(), &mFs.mDirectory);
    ASSERT_TRUE(s.mTimes.Validate(300));
    std::vector<float> times;
    s.mTimes.Reset();
    for (int k = 0; k < 300; ++k) {
        s.mTimes.Advance(300);
        times.push_back(s.mTimes.GetCurrentTime());
    }
    EXPECT_GT(times[255], times[254]);
    // Key 256 is the first value of the second block: no step any more.
    EXPECT_EQ(times[256], times[255]);
    EXPECT_EQ(times[299], times[255]);
}

TEST_F(KeyTimeStreams, TheIntervalSearchAnswersBeforeInsideAndAfterTheKeysAndRewinds) {
    Stream s(KeysAtWholeSeconds(), &mFs.mDirectory);
    ASSERT_TRUE(s.mTimes.Validate(4));
    struct Probe {
        float x;
        int32_t b;
        float t0, t1;
    };
    // In this order: before the first key, after the last, then back to 1.0 (a rewind), a time
    // equal to a key (the end of the interval before it), inside, and the first key's time.
    const Probe probes[] = {
        {-1.0f, 0, 0.0f, 0.0f}, {5.0f, 3, 3.0f, 3.0f}, {1.0f, 0, 0.0f, 1.0f},
        {2.0f, 1, 1.0f, 2.0f},  {2.5f, 2, 2.0f, 3.0f}, {0.0f, 0, 0.0f, 0.0f},
    };
    for (const Probe &p : probes) {
        float t0 = -9.0f, t1 = -9.0f;
        EXPECT_EQ(s.mTimes.FindInterval(p.x, 4, t0, t1), p.b) << "at " << p.x;
        EXPECT_EQ(t0, p.t0) << "at " << p.x;
        EXPECT_EQ(t1, p.t1) << "at " << p.x;
    }
    // After 5.0 the stream stood past its last key; 1.0 rewound it to key 1.
    float t0, t1;
    s.mTimes.FindInterval(5.0f, 4, t0, t1);
    EXPECT_EQ(s.mTimes.GetIndex(), 4);
    s.mTimes.FindInterval(1.0f, 4, t0, t1);
    EXPECT_EQ(s.mTimes.GetIndex(), 1);
}

TEST(KeyTimeStream, TheWeightIsTheShareOfTheIntervalOrLimitedToOne) {
    EXPECT_EQ(KeyTimeStream::Weight(1.5f, 1.0f, 2.0f), 0.5f);
    EXPECT_EQ(KeyTimeStream::Weight(0.5f, 1.0f, 2.0f), 0.0f);
    EXPECT_EQ(KeyTimeStream::Weight(3.25f, 3.0f, 3.0f), 0.25f);
    EXPECT_EQ(KeyTimeStream::Weight(5.0f, 3.0f, 3.0f), 1.0f);
    EXPECT_EQ(KeyTimeStream::Weight(std::numeric_limits<float>::quiet_NaN(), 3.0f, 3.0f), 0.0f);
}

TEST_F(KeyTimeStreams, AnEmptyOrCutStreamHoldsNoKeys) {
    Stream empty("", &mFs.mDirectory);
    EXPECT_TRUE(empty.mRead);
    EXPECT_TRUE(empty.mTimes.Validate(0));
    EXPECT_FALSE(empty.mTimes.Validate(1));
    const std::string whole = KeysAtWholeSeconds();
    for (size_t n = 0; n < whole.size(); ++n) {
        Stream cut(whole.substr(0, n), &mFs.mDirectory);
        EXPECT_FALSE(cut.mTimes.Validate(4)) << n << " bytes";
    }
    Stream full(whole, &mFs.mDirectory);
    EXPECT_TRUE(full.mTimes.Validate(4));
    // A search on a refused stream still ends (it reads zeros).
    float t0, t1;
    Stream cut(whole.substr(0, 1), &mFs.mDirectory);
    cut.mTimes.FindInterval(10.0f, 4, t0, t1);
}

TEST_F(KeyTimeStreams, WidthsAbove31BitsAndScalesThatAreNoNumbersAreRefused) {
    for (uint32_t width : {31u, 32u, 127u}) {
        BitWriter w;
        Header(w, 7, 1, 0, 5);
        w.Put(0, 1).Put(width, 7).Put(1, 1).Put(0, 32);
        Stream s(w.Bytes(), &mFs.mDirectory);
        EXPECT_EQ(s.mTimes.Validate(1), width <= 31) << width;
    }
    for (float scale : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.25f}) {
        BitWriter w;
        Header(w, 2, 1, 0, 7); // raw float scales
        w.Put(0, 1).Put(1, 2).Put(1, 1).Float(scale).Put(1, 1);
        Stream s(w.Bytes(), &mFs.mDirectory);
        EXPECT_EQ(s.mTimes.Validate(1), scale == 0.25f) << scale;
    }
}

} // namespace
