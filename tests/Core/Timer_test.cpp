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
    struct Case {
        uint32_t ms;
        float scale;
        float raw, frame;
    } cases[] = {
        {6000, 1.0f, 6.0f, 0.0f}, {300, 1.0f, 0.3f, 0.2f}, {100, 0.5f, 0.1f, 0.05f}, {5000, 1.0f, 5.0f, 0.2f},
        {200, 1.0f, 0.2f, 0.2f},  {16, 1.0f, 0.016f, 0.016f}, {100, 0.0f, 0.1f, 0.0f}, {100, -1.0f, 0.1f, 0.0f},
        {0, 1.0f, 0.0f, 0.0f},
    };
    for (const Case &c : cases) {
        mTimer.SetTimeScale(c.scale);
        Frame(c.ms);
        EXPECT_FLOAT_EQ(mTimer.GetRawFrameTime(), c.raw) << c.ms;
        EXPECT_FLOAT_EQ(mTimer.GetFrameTime(), c.frame) << c.ms << " ms at scale " << c.scale;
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
    mTimer.SetTimeScale(1.0f);
    gSuspended = true;
    Frame(50);
    EXPECT_EQ(mTimer.GetFrameTime(), 0.0f);
    EXPECT_FLOAT_EQ(mTimer.GetRawFrameTime(), 0.05f);
    EXPECT_TRUE(mTimer.IsNoTimeYet());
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

TEST(Timer, TheEngineTimerMeasuresRealTime) {
    Timer &timer = Timer::Get();
    EXPECT_GT(timer.GetSecondsPerTick(), 0.0) << "calibrated from the real clocks";
    FrameTimer &frames = FrameTimer::Get();
    int32_t before = frames.GetFrameNumber();
    frames.Update();
    EXPECT_EQ(frames.GetFrameNumber(), before + 1);
}

} // namespace
