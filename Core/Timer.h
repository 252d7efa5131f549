// The engine's clocks. FrameTimer measures the wall-clock time between frames with the
// millisecond clock, clamps and scales it, and publishes the frame number, frame time, the
// average over the last 64 frames and the total game time. Timer converts time-stamp-counter
// ticks into seconds, calibrated against the high-resolution counter.
// Invariants: frame time is never negative and never above 0.2 s times the time scale; the
// millisecond difference is taken as an unsigned 32-bit number, so a clock wrap between two
// frames still gives the true difference; frame number and total time only grow. Whether time
// passed for a frame (HasTimePassed) does not depend on the time scale: a scale of 0 stands the
// game's clock still while the frames still pass.
#pragma once

#include <cstdint>

class FrameTimer {
public:
    using MillisecondClock = uint32_t (*)();
    using SuspendedQuery = bool (*)();
    static constexpr int kHistorySize = 64;
    // A measured frame above this many seconds counts as 0 (the game was stopped)...
    static constexpr float kDiscardAbove = 5.0f;
    // ...and one above this many seconds counts as this many.
    static constexpr float kClampAbove = 0.2f;

    // The engine's frame timer.
    static FrameTimer &Get();

    // A timer reading `clock` (the multimedia clock when null) and asking `suspended` whether
    // the game is suspended (the platform object's answer when null).
    explicit FrameTimer(MillisecondClock clock = nullptr, SuspendedQuery suspended = nullptr);

    // The start-up reading that the first frame measures from.
    void Start();
    // Once per frame.
    void Update();

    int32_t GetFrameNumber() const { return mFrameNumber; }
    float GetFrameTime() const { return mFrameTime; }
    float GetRawFrameTime() const { return mRawFrameTime; }
    float GetAverageFrameTime() const { return mAverageFrameTime; }
    float GetTotalTime() const { return mTotalTime; }
    bool IsNoTimeYet() const { return mbNoTimeYet; }
    // Whether real time passed for this frame: a measured time above 0 within the discard limit,
    // and the game not suspended. The time scale does not enter it (the frame time is 0 with a
    // scale of 0 although the frame passed).
    bool HasTimePassed() const { return mbTimePassed; }
    float GetTimeScale() const { return mTimeScale; }
    // Sets the scale and restarts the average from the next positive frame.
    void SetTimeScale(float scale);
    float GetHistory(int index) const { return (index >= 0 && index < kHistorySize) ? mHistory[index] : 0.0f; }
    // Null puts back the defaults the constructor takes: the multimedia clock, the platform
    // object's answer.
    void SetClock(MillisecondClock clock);
    void SetSuspendedQuery(SuspendedQuery suspended);

private:
    MillisecondClock mClock;
    SuspendedQuery mSuspended;
    int32_t mFrameNumber = 0;
    float mFrameTime = 0.0f;
    float mRawFrameTime = 0.0f;
    float mAverageFrameTime = 0.0f;
    float mTotalTime = 0.0f;
    uint32_t mLastTime = 0;
    float mTimeScale = 1.0f;
    bool mbResetAverage = true;
    bool mbNoTimeYet = true;
    bool mbTimePassed = false;
    float mHistory[kHistorySize] = {};
};

class Timer {
public:
    struct Clocks {
        uint64_t (*mTimeStampCounter)();
        int64_t (*mCounter)();
        int64_t (*mCounterFrequency)();
    };
    // GetSecondsPerTick recalibrates on every call whose count is a multiple of this.
    static constexpr uint32_t kCalibrationInterval = 64;
    // A calibration over less counter time than this keeps the rate it had (when it had one):
    // over a few hundred ticks the jitter between the two clock readings is a large part of
    // the interval, so such a rate could be off by tens of per cent.
    static constexpr double kMinimumCalibrationSeconds = 0.0005;

    // The engine's high-resolution timer (started during static initialisation).
    static Timer &Get();

    // A timer on the given clocks (the platform's when null), started at once.
    explicit Timer(const Clocks *clocks = nullptr);

    // Reads the start tick count and start time; the counter frequency is queried once.
    void Start();
    // Seconds per tick from the ticks and counter time elapsed since Start (the previous rate
    // stays when no tick passed, or when less than kMinimumCalibrationSeconds passed and a
    // rate exists).
    void Calibrate();
    // Restarts the calibration (the game resumes from a pause, after which the clocks' pace may
    // differ): Start, then Calibrate, so the rate is measured from now on.
    void Recalibrate();
    // Calibrates first on the 1st, 65th, 129th ... call; answers seconds per tick.
    double GetSecondsPerTick();
    // The time-stamp counter now.
    uint64_t ReadTicks() const { return mClocks.mTimeStampCounter(); }
    // Seconds between two tick readings.
    double TicksToSeconds(uint64_t from, uint64_t to) { return static_cast<double>(to - from) * GetSecondsPerTick(); }
    uint32_t GetCallCount() const { return mCallCount; }
    uint32_t GetCalibrationCount() const { return mCalibrations; }

private:
    Clocks mClocks;
    uint64_t mStartTicks = 0;
    double mStartTime = 0.0;
    double mSecondsPerTick = 0.0;
    double mInverseFrequency = 0.0;
    uint32_t mCallCount = 0;
    uint32_t mCalibrations = 0;
};
