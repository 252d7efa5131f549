// The frame timer and the calibrated time-stamp-counter timer.
#include "Core/Timer.h"

#include "Core/PlatformHost.h"
#include "Platform/Time/PlatformTime.h"

// --- FrameTimer -----------------------------------------------------------------------------

FrameTimer &FrameTimer::Get() {
    static FrameTimer timer;
    return timer;
}

FrameTimer::FrameTimer(MillisecondClock clock, SuspendedQuery suspended)
    : mClock(clock != nullptr ? clock : &PlatformTime::GetMilliseconds),
      mSuspended(suspended != nullptr ? suspended : &PlatformHost::QuerySuspended) {
    // Without this reading the first Update would measure from clock value 0.
    mLastTime = mClock();
}

void FrameTimer::SetClock(MillisecondClock clock) {
    mClock = clock != nullptr ? clock : &PlatformTime::GetMilliseconds;
    // Two clocks need not share an origin, so the next difference must start from a reading of the
    // new one.
    mLastTime = mClock();
}

void FrameTimer::SetSuspendedQuery(SuspendedQuery suspended) {
    mSuspended = suspended != nullptr ? suspended : &PlatformHost::QuerySuspended;
}

void FrameTimer::Start() { mLastTime = mClock(); }

void FrameTimer::SetTimeScale(float scale) {
    mTimeScale = scale;
    // The old average stays readable until a second positive frame, since the first one only
    // clears the history.
    mbResetAverage = true;
}

void FrameTimer::Update() {
    ++mFrameNumber;
    // Unsigned 32-bit difference: right across a wrap of the millisecond clock.
    const uint32_t elapsed = mClock() - mLastTime;
    float measured = static_cast<float>(elapsed) / 1000.0f;
    mLastTime = mClock();
    // Stored before the limits and the scale, so a 6 s stall shows here as 6 although it counts as
    // 0 below.
    mRawFrameTime = measured;
    // The discard test comes first: 6 s becomes 0, while 1 s, and exactly 5 s, become 0.2 s.
    if (measured > kDiscardAbove)
        measured = 0.0f;
    else if (measured > kClampAbove)
        measured = kClampAbove;
    // Scaling follows the clamp, so a scale of 2 can give a frame of up to 0.4 s.
    float frame = measured * mTimeScale;
    const bool suspended = mSuspended();
    if (suspended)
        frame = 0.0f;
    mbTimePassed = measured > 0.0f && !suspended;
    // A negative scale never runs the game backwards.
    if (!(frame > 0.0f))
        frame = 0.0f;
    mFrameTime = frame;
    if (frame > 0.0f) {
        if (mbResetAverage) {
            for (float &entry : mHistory)
                entry = 0.0f;
            mbResetAverage = false;
        } else {
            // The slot comes from the frame number, so frames without game time leave their slot's
            // older entry in place.
            mHistory[static_cast<uint32_t>(mFrameNumber) % kHistorySize] = frame;
            float sum = 0.0f;
            int count = 0;
            for (float entry : mHistory) {
                // Zero marks an unused slot. Right after a reset, one frame of 0.016 s averages to
                // 0.016, not to 0.016 / 64.
                if (entry > 0.0f) {
                    sum += entry;
                    ++count;
                }
            }
            mAverageFrameTime = count > 0 ? sum / static_cast<float>(count) : 0.0f;
        }
        mTotalTime += frame;
        mbNoTimeYet = false;
    }
}

// --- Timer ----------------------------------------------------------------------------------

Timer &Timer::Get() {
    static Timer timer;
    return timer;
}

namespace {
// Started during static initialisation, as the engine expects.
[[maybe_unused]] Timer &sStartedAtLoad = Timer::Get();
} // namespace

Timer::Timer(const Clocks *clocks) {
    if (clocks != nullptr)
        mClocks = *clocks;
    else
        mClocks = Clocks{&PlatformTime::ReadTimeStampCounter, &PlatformTime::GetCounter, &PlatformTime::GetCounterFrequency};
    Start();
}

void Timer::Start() {
    mStartTicks = mClocks.mTimeStampCounter();
    // Zero means no frequency is known yet, so a failed query is tried again at the next Start.
    // This must precede the start time, which is scaled by it.
    if (mInverseFrequency == 0.0) {
        int64_t frequency = mClocks.mCounterFrequency();
        mInverseFrequency = frequency > 0 ? 1.0 / static_cast<double>(frequency) : 0.0;
    }
    mStartTime = static_cast<double>(mClocks.mCounter()) * mInverseFrequency;
}

void Timer::Calibrate() {
    ++mCalibrations;
    int64_t frequency = mClocks.mCounterFrequency();
    if (frequency > 0)
        mInverseFrequency = 1.0 / static_cast<double>(frequency);
    // Ticks are read before the counter, as in Start, so the delay between the two readings
    // largely cancels out of the differences.
    const uint64_t ticks = mClocks.mTimeStampCounter();
    const double now = static_cast<double>(mClocks.mCounter()) * mInverseFrequency;
    // No tick since Start gives no rate, and too short an interval no trustworthy one: the
    // previous one stays.
    if (ticks <= mStartTicks)
        return;
    const double elapsed = now - mStartTime;
    // A first rate is accepted however short the interval, because the alternative is a rate of 0.
    if (elapsed < kMinimumCalibrationSeconds && mSecondsPerTick > 0.0)
        return;
    // For example, 3,000,000 ticks over 0.001 s give about 3.33e-10 s per tick.
    mSecondsPerTick = elapsed / static_cast<double>(ticks - mStartTicks);
}

void Timer::Recalibrate() {
    Start();
    // Little time has passed since Start, so an existing rate usually survives this call and a
    // later periodic calibration measures from the new start.
    Calibrate();
}

double Timer::GetSecondsPerTick() {
    // Tested before the increment, so the very first call, at count 0, already calibrates. The
    // counter's wrap at 2^32, a multiple of 64, keeps the rhythm.
    if (mCallCount % kCalibrationInterval == 0)
        Calibrate();
    ++mCallCount;
    return mSecondsPerTick;
}
