// Key-time streams: reading, validation and the interval search.
#include "Animation/Values/KeyTimeStream.h"

#include "Animation/Values/PackedStreams.h"

using namespace PackedStreams;

namespace {
// One step of 1/30 s, rounded to single precision.
constexpr float kFrameStep = float(1.0 / 30.0);
} // namespace

// Turns a packed run of time steps into key times and finds the interval around a given time.
// Serialize unpacks the stream header and decodes key 0, Validate walks all keys once and rewinds,
// and FindInterval moves a window of two key times forward, restarting when time goes back. Each
// time is the sum of the steps before it, so keys are decoded strictly in order.
bool KeyTimeStream::Serialize(AnimationLoadContext &context) {
    const bool read = ReadEnvelope(context, mBits);
    uint32_t header = 0;
    const uint8_t width = kHeaderBits;
    mBits.ReadFields(0, &header, &width, 1);
    mWidthBits = uint8_t(header & 7u);
    mLengthBits = uint8_t(((header >> 3) & 7u) + 1u);
    mScaleBits = uint8_t((header >> 6) & 15u);
    mTableIndex = uint8_t((header >> 10) & 7u);
    Reset();
    Advance(1);
    mPreviousTime = mCurrentTime;
    return read;
}

bool KeyTimeStream::Validate(uint32_t count) {
    if (count == 0)
        return true;
    mBits.ClearOverrun();
    bool valid = uint32_t(mBits.GetSize() > 0 ? mBits.GetSize() : 0) >= kHeaderBits;
    Reset();
    for (uint32_t i = 0; valid && i < count; ++i)
        valid = Advance(count) && !mBits.HasOverrun();
    Reset();
    Advance(1);
    mPreviousTime = mCurrentTime;
    return valid && !mBits.HasOverrun();
}

void KeyTimeStream::Reset() {
    mStep = kFrameStep;
    // Starting one step before zero puts key 0 at time 0 when its step is still the default 1/30
    // s.
    mCurrentTime = -kFrameStep;
    mPreviousTime = -kFrameStep;
    mIndex = -1;
    // Advance counts down before testing, so 1 makes key 0 read the first block header.
    mRemaining = 1;
    mBits.SetPosition(kHeaderBits);
}

bool KeyTimeStream::ReadBlockHeader() {
    mbSecondOrder = mBits.ReadBits(1) != 0;
    const uint32_t width = mBits.ReadBits(mWidthBits);
    mWidth = uint8_t(width);
    mRemaining = uint8_t(mBits.ReadBits(mLengthBits));
    // A block of width 0 stores no scale, so reading one here would shift every later field.
    if (width == 0)
        return true;
    if (width > kMaxDequantizedWidth)
        return false;
    if (mTableIndex == kRawTimeScaleIndex) {
        mScale = ReadRawFloat(mBits);
        return IsFinite(mScale);
    }
    mScale = DequantizeScale(mBits.ReadBits(mScaleBits), mScaleBits, kTimeRanges[mTableIndex]);
    return true;
}

bool KeyTimeStream::Advance(uint32_t count) {
    ++mIndex;
    if (uint32_t(mIndex) >= count)
        return true;
    bool valid = true;
    // The remaining counter is 8 bits wide and counts down before it is tested, so a block
    // length of 0 holds 256 values.
    if (--mRemaining == 0)
        valid = ReadBlockHeader();
    // A width above 31 bits reads nothing; the stream is refused before it is ever evaluated.
    const uint32_t width = mWidth <= kMaxDequantizedWidth ? mWidth : 0;
    const float v = DequantizeTimeDelta(mBits.ReadBits(width), width, mScale, mbSecondOrder);
    // In second-order blocks the value changes the previous step; otherwise it is the step itself.
    mStep = mbSecondOrder ? mStep + v : v;
    mCurrentTime = mCurrentTime + mStep;
    return valid;
}

int32_t KeyTimeStream::FindInterval(float x, uint32_t count, float &t0, float &t1) {
    if (mPreviousTime > x) {
        if (mIndex > 0) {
            Reset();
            Advance(count);
            mPreviousTime = mCurrentTime;
        }
        if (!(x > mPreviousTime)) {
            t0 = mPreviousTime;
            t1 = mCurrentTime;
            return 0;
        }
    }
    // With times 0, 0.5 and 1, x = 0.7 stops at 0.5 to 1 and answers 1, while x = 0.5 still
    // belongs to interval 0. Past the last key mIndex reaches count, both ends become 1 and the
    // answer is 2.
    while (mIndex < int32_t(count) && (x < mPreviousTime || x > mCurrentTime)) {
        mPreviousTime = mCurrentTime;
        Advance(count);
    }
    t0 = mPreviousTime;
    t1 = mCurrentTime;
    return mIndex - 1 > 0 ? mIndex - 1 : 0;
}
