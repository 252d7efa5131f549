// Tests of the frame timer (on an injected millisecond clock) and the calibrated timer.
#include <gtest/gtest.h>

#include "Core/Timer.h"

namespace {

uint32_t gNow = 0;
uint32_t FakeClock() { return gNow; }
bool gSuspended = false;
bool FakeSuspended() { return gSuspended; }

class FrameTimerTest : public ::testing::Test {
protected:
    FrameTimerTest() {
        gNow = 1000;
        gSuspended = false;
        mTimer.Start();
    }
    FrameTimer mTimer{&FakeClock, &FakeSuspended};

    void Frame(uint32_t ms) {
        gNow += ms;
        mTimer.Update();
    }
};

TEST_F(FrameTimerTest, ClampsAndScalesMeasuredTimes) {
    // "passed": whether time passed for the frame, whatever the scale made of it.
    struct Case {
        uint32_t ms;
        float scale;
        float raw, frame;
        bool passed;
    } cases[] = {
        {6000, 1.0f, 6.0f, 0.0f, false}, {300, 1.0f, 0.3f, 0.2f, true},      {100, 0.5f, 0.1f, 0.05f, true},
        {5000, 1.0f, 5.0f, 0.2f, true},  {200, 1.0f, 0.2f, 0.2f, true},      {16, 1.0f, 0.016f, 0.016f, true},
        {100, 0.0f, 0.1f, 0.0f, true},   {100, -1.0f, 0.1f, 0.0f, true},     {0, 1.0f, 0.0f, 0.0f, false},
        {0, 0.0f, 0.0f, 0.0f, false},    {5001, 0.0f, 5.001f, 0.0f, false},
    };
    for (const Case &c : cases) {
        mTimer.SetTimeScale(c.scale);
        Frame(c.ms);
        EXPECT_FLOAT_EQ(mTimer.GetRawFrameTime(), c.raw) << c.ms;
        EXPECT_FLOAT_EQ(mTimer.GetFrameTime(), c.frame) << c.ms << " ms at scale " << c.scale;
        EXPECT_EQ(mTimer.HasTimePassed(), c.passed) << c.ms << " ms at scale " << c.scale;
    }
}

TEST_F(FrameTimerTest, FirstFrameLongAfterStartUpAddsNothing) {
    mTimer.Start();
    Frame(6000);
    EXPECT_EQ(mTimer.GetFrameNumber(), 1);
    EXPECT_EQ(mTimer.GetFrameTime(), 0.0f);
    EXPECT_EQ(mTimer.GetTotalTime(), 0.0f);
    EXPECT_TRUE(mTimer.IsNoTimeYet());
    Frame(300);
    EXPECT_FLOAT_EQ(mTimer.GetFrameTime(), 0.2f);
    EXPECT_FLOAT_EQ(mTimer.GetTotalTime(), 0.2f);
    EXPECT_FALSE(mTimer.IsNoTimeYet());
}

TEST_F(FrameTimerTest, ZeroScaleAndSuspensionAddNothing) {
    mTimer.SetTimeScale(0.0f);
    Frame(50);
    EXPECT_EQ(mTimer.GetTotalTime(), 0.0f);
    EXPECT_TRUE(mTimer.IsNoTimeYet());
    EXPECT_TRUE(mTimer.HasTimePassed()) << "the frame passed; the game's clock stood";
    mTimer.SetTimeScale(1.0f);
    gSuspended = true;
    Frame(50);
    EXPECT_EQ(mTimer.GetFrameTime(), 0.0f);
    EXPECT_FLOAT_EQ(mTimer.GetRawFrameTime(), 0.05f);
    EXPECT_TRUE(mTimer.IsNoTimeYet());
    EXPECT_FALSE(mTimer.HasTimePassed()) << "no time passes for a suspended game";
}

// Handing back a clock or query as null puts back the default, never a null call: with no
// platform object the default query answers "not suspended", so the frame counts again.
TEST_F(FrameTimerTest, ANullSuspendedQueryPutsBackTheDefault) {
    gSuspended = true;
    Frame(50);
    EXPECT_EQ(mTimer.GetFrameTime(), 0.0f);
    mTimer.SetSuspendedQuery(nullptr);
    Frame(50);
    EXPECT_FLOAT_EQ(mTimer.GetFrameTime(), 0.05f);
    EXPECT_EQ(mTimer.GetFrameNumber(), 2);
    mTimer.SetSuspendedQuery(&FakeSuspended);
    Frame(50);
    EXPECT_EQ(mTimer.GetFrameTime(), 0.0f);
}

TEST_F(FrameTimerTest, MillisecondWrapGivesTheTrueDifference) {
    gNow = 0xFFFFFFF0u;
    mTimer.Start();
    Frame(0x30); // wraps past zero
    EXPECT_FLOAT_EQ(mTimer.GetRawFrameTime(), 0.048f);
    EXPECT_FLOAT_EQ(mTimer.GetFrameTime(), 0.048f);
}

TEST_F(FrameTimerTest, HistoryHoldsTheLast64FramesAndResetsWithTheScale) {
    // The first positive frame clears the history instead of entering it.
    Frame(10);
    EXPECT_EQ(mTimer.GetAverageFrameTime(), 0.0f);
    for (int i = 0; i < 64; ++i)
        Frame(20);
    for (int i = 0; i < 10; ++i)
        Frame(40);
    // 64 entries: 54 of 0.02 and 10 of 0.04.
    float expected = (54 * 0.02f + 10 * 0.04f) / 64.0f;
    EXPECT_NEAR(mTimer.GetAverageFrameTime(), expected, 1e-6f);
    int forty = 0;
    for (int i = 0; i < FrameTimer::kHistorySize; ++i)
        forty += mTimer.GetHistory(i) > 0.03f;
    EXPECT_EQ(forty, 10);

    float averageBefore = mTimer.GetAverageFrameTime();
    mTimer.SetTimeScale(1.0f);
    Frame(100);
    EXPECT_EQ(mTimer.GetAverageFrameTime(), averageBefore) << "the clearing frame keeps the average";
    for (int i = 0; i < FrameTimer::kHistorySize; ++i)
        EXPECT_EQ(mTimer.GetHistory(i), 0.0f);
    Frame(100);
    EXPECT_FLOAT_EQ(mTimer.GetAverageFrameTime(), 0.1f);
    EXPECT_GT(mTimer.GetTotalTime(), 0.0f);
}

uint64_t gTicks = 0;
int64_t gCounter = 0;
uint64_t FakeTicks() { return gTicks; }
int64_t FakeCounter() { return gCounter; }
int64_t FakeFrequency() { return 1000000; }

TEST(Timer, CalibratesEvery64CallsFromTheFirst) {
    gTicks = 1000;
    gCounter = 0;
    Timer::Clocks clocks{&FakeTicks, &FakeCounter, &FakeFrequency};
    Timer timer(&clocks);
    // 3000 ticks in 1 ms of counter time.
    gTicks += 3000;
    gCounter += 1000;
    EXPECT_DOUBLE_EQ(timer.GetSecondsPerTick(), 0.001 / 3000.0);
    EXPECT_EQ(timer.GetCalibrationCount(), 1u);
    for (int call = 2; call <= 129; ++call) {
        timer.GetSecondsPerTick();
        uint32_t expected = call >= 129 ? 3u : (call >= 65 ? 2u : 1u);
        ASSERT_EQ(timer.GetCalibrationCount(), expected) << "call " << call;
    }
    EXPECT_NEAR(timer.TicksToSeconds(0, 3000000), 1.0, 1e-12);

    // Leaving a pause restarts the measurement.
    timer.Start();
    gTicks += 1000;
    gCounter += 1000;
    timer.Calibrate();
    EXPECT_DOUBLE_EQ(timer.GetSecondsPerTick(), 0.001 / 1000.0);
}

// Clocks that move on by a fixed amount at every reading, as real ones do between two reads.
uint64_t gStepTicks = 0;
int64_t gStepCounter = 0;
uint64_t gTicksPerRead = 0;
int64_t gCounterPerRead = 0;
uint64_t SteppingTicks() {
    const uint64_t now = gStepTicks;
    gStepTicks += gTicksPerRead;
    return now;
}
int64_t SteppingCounter() {
    const int64_t now = gStepCounter;
    gStepCounter += gCounterPerRead;
    return now;
}

TEST(Timer, RecalibratingMeasuresFromTheResumeAndKeepsTheRateOverTooShortAnInterval) {
    gStepTicks = 5000;
    gStepCounter = 0;
    gTicksPerRead = 0;
    gCounterPerRead = 0;
    Timer::Clocks clocks{&SteppingTicks, &SteppingCounter, &FakeFrequency};
    Timer timer(&clocks);
    gStepTicks += 3000;
    gStepCounter += 1000; // 1 ms at 1 MHz
    ASSERT_DOUBLE_EQ(timer.GetSecondsPerTick(), 0.001 / 3000.0);
    const uint32_t calibrations = timer.GetCalibrationCount();

    // The game resumes: both clocks are read again as the new start and measured at once, over
    // the 40 ticks and 1 us between the reads; that is far too short to measure a rate, and
    // the one measured before stays.
    gTicksPerRead = 40;
    gCounterPerRead = 1;
    timer.Recalibrate();
    EXPECT_EQ(timer.GetCalibrationCount(), calibrations + 1);
    gTicksPerRead = 0;
    gCounterPerRead = 0;
    EXPECT_DOUBLE_EQ(timer.GetSecondsPerTick(), 0.001 / 3000.0);

    // The clock now runs at 1000 ticks per ms; the next calibration (the 65th call) measures
    // from the resume's start: 2 ms over 2000 ticks, plus the two reads of each clock that the
    // resume made after its start (2 us and 80 ticks).
    gStepTicks += 2000;
    gStepCounter += 2000;
    while (timer.GetCallCount() % Timer::kCalibrationInterval != 0)
        timer.GetSecondsPerTick();
    const double expected = 2002e-6 / 2080.0;
    EXPECT_NEAR(timer.GetSecondsPerTick(), expected, expected * 1e-12);
}

TEST(Timer, AFirstCalibrationTakesEvenAShortInterval) {
    gStepTicks = 100;
    gStepCounter = 0;
    gTicksPerRead = 0;
    gCounterPerRead = 0;
    Timer::Clocks clocks{&SteppingTicks, &SteppingCounter, &FakeFrequency};
    Timer timer(&clocks);
    gStepTicks += 50;
    gStepCounter += 1; // 1 us: short, but there is no rate to keep yet
    EXPECT_DOUBLE_EQ(timer.GetSecondsPerTick(), 1e-6 / 50.0);
    // Without a tick in between nothing is measured.
    timer.Recalibrate();
    EXPECT_DOUBLE_EQ(timer.GetSecondsPerTick(), 1e-6 / 50.0);
}

TEST(Timer, TheEngineTimerMeasuresRealTime) {
    Timer &timer = Timer::Get();
    EXPECT_GT(timer.GetSecondsPerTick(), 0.0) << "calibrated from the real clocks";
    FrameTimer &frames = FrameTimer::Get();
    int32_t before = frames.GetFrameNumber();
    frames.Update();
    EXPECT_EQ(frames.GetFrameNumber(), before + 1);
}

} // namespace
