// Device cursors of separate mice, fed with injected mouse input: the capture rules, the edges of
// the client area, two mice with their own cursors, button and wheel events, the per-frame moves,
// the accessors the window uses, and reading from a source.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "GameApp/Input/DeviceCursors.h"
#include "GameApp/Input/InputMapper.h"
#include "tests/GameApp/Input/InputTestSupport.h"

using namespace input_test;

namespace {

// Checks how raw mouse input becomes captured cursors and queued events. This host stands in for
// the window: it answers from plain fields that a test sets beforehand, and it logs what the
// cursor code asks of it. A test feeds inputs through HandleRawInput, or lets ReadRawInput fetch
// them from the fake source, then compares positions, the host's logs and the events drained from
// the InputMapper queue. The cursor records and the queue are shared static state, so the fixture
// resets both around each test.
class CursorTestHost : public DeviceCursorHost {
public:
    bool HasWindow() override { return mbWindow; }
    // With this rectangle the middle is (400, 300), the point where the tests expect the system
    // pointer to be put and new cursor records to start.
    WindowRect GetClientRect() override { return WindowRect{0, 0, 800, 600}; }
    void GetPointerClientPos(int &x, int &y) override {
        x = mPointerX;
        y = mPointerY;
    }
    bool IsWindowActive() override { return mbActive; }
    bool IsMouseCapturedElsewhere() override { return mbCapturedElsewhere; }
    void MovePointerToClient(int x, int y) override {
        // The move is logged and also becomes the reported pointer position, so after a capture
        // the host answers (400, 300) instead of the starting (100, 200).
        mPointerMoves.emplace_back(x, y);
        mPointerX = x;
        mPointerY = y;
    }
    void SetShowSystemCursor(bool show) override { mbShowSystemCursor = show; }
    // Logged as a list rather than kept as one flag, so a repeated or missing call shows up in the
    // comparison.
    void SetSystemCursorVisible(bool visible) override { mVisibility.push_back(visible); }
    // The expected values in the tests use these same float divisions, which is why they can be
    // compared exactly, without a tolerance.
    Vector2 PixelToNormalised(int x, int y) override { return Vector2(float(x) / 800.0f, float(y) / 600.0f); }
    // Splits the window at x = 400 so that a test can tell from an event whether the agent was
    // looked up at the cursor's own position.
    Agent *PickAgent(int x, int) override { return x < 400 ? mpLeftAgent : nullptr; }
    int GetFirstCursorIndex() override { return 0; }
    // The first call gives 1. Together with GetFirstCursorIndex this yields indices 0, 1, 2 for
    // successive mice.
    int CreateCursor() override { return ++mCursors; }
    bool IsMultipleCursors() override { return mbMultiple; }

    bool mbWindow = true;
    bool mbActive = true;
    bool mbCapturedElsewhere = false;
    bool mbMultiple = true;
    int mPointerX = 100;
    int mPointerY = 200;
    bool mbShowSystemCursor = true;
    std::vector<bool> mVisibility;
    std::vector<std::pair<int, int>> mPointerMoves;
    Agent *mpLeftAgent = nullptr;
    int mCursors = 0;
};

class TestSource : public RawMouseSource {
public:
    const char *GetKind() const override { return "test"; }
    // Appends to what the caller already holds and then empties the pending list, so an input is
    // handed out a single time.
    void Read(std::vector<RawMouseInput> &out) override {
        out.insert(out.end(), mPending.begin(), mPending.end());
        mPending.clear();
    }
    void OnPointerWarped(int x, int y) override { mWarps.emplace_back(x, y); }
    std::vector<RawMouseInput> mPending;
    std::vector<std::pair<int, int>> mWarps;
};

// mType stays at its default, which the cursor code accepts as a mouse. The device number alone
// decides which cursor record an input belongs to.
RawMouseInput Motion(uint64_t device, int dx, int dy, uint16_t flags = 0, uint16_t data = 0) {
    RawMouseInput input;
    input.mDevice = device;
    input.mLastX = dx;
    input.mLastY = dy;
    input.mButtonFlags = flags;
    input.mButtonData = data;
    return input;
}

// A comparable copy of one queued event. The agent is reduced to whether there is one, and the
// defaulted equality compares the floats exactly.
struct Posted {
    int mCode, mKind, mController;
    float mX, mY;
    bool mbAgent;
    bool operator==(const Posted &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Posted &p) {
    return out << "{" << p.mCode << "," << p.mKind << "," << p.mController << "," << p.mX << "," << p.mY << ","
               << p.mbAgent << "}";
}

class DeviceCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears records that an earlier test may have left, before the new host and source are
        // installed.
        DeviceCursors::Shutdown();
        DeviceCursors::SetHost(&mHost);
        auto source = std::make_unique<TestSource>();
        // The raw pointer has to be taken before the move empties the unique_ptr. It stays usable
        // until Shutdown and gives the tests access to the source's pending inputs and warps.
        mpSource = source.get();
        ASSERT_TRUE(DeviceCursors::RegisterRawInputDevices(std::move(source)));
        InputMapper::SetInputEnabled(true);
        InputMapper::DiscardQueuedEvents();
        InstallAgentHooks();
        mHost.mpLeftAgent = mAgent.AsAgent();
    }
    void TearDown() override {
        // The host is a member of this fixture and dies with it, so the cursors are shut down
        // while it is still installed, and its pointer is removed afterwards.
        DeviceCursors::Shutdown();
        DeviceCursors::SetHost(nullptr);
        InputMapper::DiscardQueuedEvents();
        UninstallAgentHooks();
    }

    // Copies the queue and then empties it, so two calls in a row compare separate stretches of
    // input. The copy must come first because the queued event pointers are not used after the
    // discard.
    std::vector<Posted> Taken() {
        std::vector<Posted> out;
        for (int i = 0; i < InputMapper::GetQueuedEventCount(); ++i) {
            const InputMapper::RawEvent *e = InputMapper::GetQueuedEvent(i);
            out.push_back({e->mKey, e->mType, e->mController, e->mX, e->mY, e->mpObject.get() != nullptr});
        }
        InputMapper::DiscardQueuedEvents();
        return out;
    }
    Vector2 Pos(int slot) { return DeviceCursors::GetDeviceCursorPos(slot); }

    CursorTestHost mHost;
    TestSource *mpSource = nullptr;
    FakeAgent mAgent{"Left Half"};
};

TEST_F(DeviceCursorTest, TheFirstMotionCapturesAtThePointerAndLaterMotionIsRelative) {
    DeviceCursors::HandleRawInput(Motion(7, 30, 40));
    EXPECT_TRUE(DeviceCursors::IsCaptured());
    EXPECT_FALSE(mHost.mbShowSystemCursor);
    EXPECT_EQ(mHost.mVisibility, std::vector<bool>{false});
    EXPECT_EQ(Pos(0), Vector2(100.0f, 200.0f)); // the first input's motion is not added
    EXPECT_EQ(mHost.mPointerMoves, (std::vector<std::pair<int, int>>{{400, 300}}));
    // Relative to the capture point (100, 200): 100 + 30 = 130 and 200 - 40 = 160. The pointer's
    // new place in the middle plays no part.
    DeviceCursors::HandleRawInput(Motion(7, 30, -40));
    EXPECT_EQ(Pos(0), Vector2(130.0f, 160.0f));
    // Captured: motion counts wherever the pointer is and whether or not the window is active.
    mHost.mbActive = false;
    mHost.mPointerX = -50;
    DeviceCursors::HandleRawInput(Motion(7, 5, 5));
    EXPECT_EQ(Pos(0), Vector2(135.0f, 165.0f));
    EXPECT_EQ(DeviceCursors::GetDeviceCursorCount(), 1);
}

TEST_F(DeviceCursorTest, WithoutCaptureInputIsIgnoredUnlessThePointerIsOverTheActiveWindow) {
    // Each row breaks one condition and keeps the others good, so a condition that went unchecked
    // would let its row capture. With a width of 800, x = 799 is the last column inside.
    const struct {
        int mX, mY;
        bool mActive, mElsewhere, mWindow;
    } ignored[] = {
        {800, 100, true, false, true},  // right edge: outside (exclusive)
        {100, 600, true, false, true},  // bottom edge: outside
        {-1, 100, true, false, true},
        {100, 100, false, false, true}, // inactive window
        {100, 100, true, true, true},   // another window holds the mouse
        {100, 100, true, false, false}, // no window
    };
    for (const auto &row : ignored) {
        mHost.mPointerX = row.mX;
        mHost.mPointerY = row.mY;
        mHost.mbActive = row.mActive;
        mHost.mbCapturedElsewhere = row.mElsewhere;
        mHost.mbWindow = row.mWindow;
        // The press flag is there for the check after the loop: had any row been let through, it
        // could have left an event in the queue.
        DeviceCursors::HandleRawInput(Motion(1, 1, 1, kRawMouseLeftDown));
        EXPECT_FALSE(DeviceCursors::IsCaptured());
        EXPECT_EQ(DeviceCursors::GetDeviceCursorCount(), 0);
    }
    EXPECT_TRUE(Taken().empty());
    // Input of another kind of device is ignored too.
    mHost = CursorTestHost();
    // Assigning a fresh host resets its fields in place, so the address given to SetHost stays
    // right, but the agent pointer is lost and must be set again.
    mHost.mpLeftAgent = mAgent.AsAgent();
    RawMouseInput keyboard = Motion(1, 1, 1);
    keyboard.mType = 1;
    DeviceCursors::HandleRawInput(keyboard);
    EXPECT_FALSE(DeviceCursors::IsCaptured());
    // The top-left corner itself is inside.
    mHost.mPointerX = 0;
    mHost.mPointerY = 0;
    DeviceCursors::HandleRawInput(Motion(1, 0, 0));
    EXPECT_TRUE(DeviceCursors::IsCaptured());
}

// The right and bottom edges count differently in the two states. Without capture x = 800 is
// outside, but a captured cursor may rest on exactly (800, 600) and is released only by going past
// it.
TEST_F(DeviceCursorTest, TheEdgeValueStaysCapturedAndBeyondReleasesWhereItLeft) {
    DeviceCursors::HandleRawInput(Motion(1, 0, 0)); // captured at 100, 200
    DeviceCursors::HandleRawInput(Motion(1, 700, 400)); // exactly 800, 600
    EXPECT_TRUE(DeviceCursors::IsCaptured());
    EXPECT_EQ(Pos(0), Vector2(800.0f, 600.0f));
    // From (800, 600) the motion leads to (803, 590). The system pointer goes to that unclamped
    // point, so it continues outside the window, while the record keeps x at 800.
    DeviceCursors::HandleRawInput(Motion(1, 3, -10, kRawMouseLeftDown)); // 803: out
    EXPECT_FALSE(DeviceCursors::IsCaptured());
    EXPECT_TRUE(mHost.mbShowSystemCursor);
    EXPECT_EQ(mHost.mVisibility, (std::vector<bool>{false, true}));
    EXPECT_EQ(mHost.mPointerMoves.back(), std::make_pair(803, 590)); // where it left
    EXPECT_EQ(mpSource->mWarps.back(), std::make_pair(803, 590));
    EXPECT_EQ(Pos(0), Vector2(800.0f, 590.0f)); // kept at the edge
    EXPECT_TRUE(Taken().empty());                // no press while leaving
}

// The first mouse takes over the pointer's position. The second arrives during capture, so its
// record begins at (400, 300) and its own motion counts at once, giving (410, 310).
TEST_F(DeviceCursorTest, TwoMiceHaveTheirOwnCursorsAndIndices) {
    DeviceCursors::HandleRawInput(Motion(11, 0, 0));
    DeviceCursors::HandleRawInput(Motion(22, 10, 10)); // a new record starts in the middle
    ASSERT_EQ(DeviceCursors::GetDeviceCursorCount(), 2);
    EXPECT_EQ(DeviceCursors::GetDeviceCursorIndex(0), 0);
    EXPECT_EQ(DeviceCursors::GetDeviceCursorIndex(1), 1);
    EXPECT_EQ(Pos(0), Vector2(100.0f, 200.0f));
    EXPECT_EQ(Pos(1), Vector2(410.0f, 310.0f));
    DeviceCursors::HandleRawInput(Motion(22, 0, 0, kRawMouseRightDown));
    DeviceCursors::HandleRawInput(Motion(11, 0, 0, kRawMouseRightDown));
    // Events come in input order, each with its own cursor's index and position. Only x = 100 lies
    // left of 400, so only the first mouse's press carries an agent.
    EXPECT_EQ(Taken(), (std::vector<Posted>{{769, 0, 1, 410.0f / 800.0f, 310.0f / 600.0f, false},
                                            {769, 0, 0, 100.0f / 800.0f, 200.0f / 600.0f, true}}));
    // An index outside the records is answered with -1, and a position with (0, 0), so callers can
    // ask without checking the count first.
    EXPECT_EQ(DeviceCursors::GetDeviceCursorIndex(2), -1);
    EXPECT_EQ(DeviceCursors::GetDeviceCursorIndex(-1), -1);
    EXPECT_EQ(Pos(5), Vector2(0.0f, 0.0f));
}

TEST_F(DeviceCursorTest, ButtonFlagsPostInTheirOrderAndTheWheelPostsOnlyAnEnd) {
    DeviceCursors::HandleRawInput(Motion(1, 0, 0));
    // One input may carry several flags at once. They are posted left, middle, right, then the
    // extra buttons, and buttons 4 and 5 share code 771.
    const uint16_t all = kRawMouseLeftDown | kRawMouseLeftUp | kRawMouseMiddleDown | kRawMouseMiddleUp |
                         kRawMouseRightDown | kRawMouseRightUp | kRawMouseButton5Down | kRawMouseButton4Up;
    DeviceCursors::HandleRawInput(Motion(1, 0, 0, all));
    Pairs pairs;
    for (const Posted &p : Taken())
        pairs.emplace_back(p.mCode, p.mKind);
    EXPECT_EQ(pairs, (Pairs{{768, 0}, {768, 1}, {770, 0}, {770, 1}, {769, 0}, {769, 1}, {771, 0}, {771, 1}}));
    DeviceCursors::HandleRawInput(Motion(1, 0, 0, kRawMouseWheel, 120));
    // The wheel amount travels in an unsigned field, so -120 is stored as 65416. It posts 802, as
    // does 0x7FFF, while 120 posts 801, each with kind 1 and no kind 0 before it.
    DeviceCursors::HandleRawInput(Motion(1, 0, 0, kRawMouseWheel, uint16_t(-120)));
    DeviceCursors::HandleRawInput(Motion(1, 0, 0, kRawMouseWheel, 0x7FFF));
    pairs.clear();
    for (const Posted &p : Taken())
        pairs.emplace_back(p.mCode, p.mKind);
    EXPECT_EQ(pairs, (Pairs{{801, 1}, {802, 1}, {802, 1}}));
}

TEST_F(DeviceCursorTest, MovedCursorsPostOneMoveEachPerFrame) {
    DeviceCursors::HandleRawInput(Motion(1, 0, 0));
    DeviceCursors::HandleRawInput(Motion(2, 0, 0));
    DeviceCursors::HandleRawInput(Motion(2, 40, 30));
    // Inputs only change positions, and this call turns the changes into events. The first mouse
    // is at x = 100, over the left half, yet its move carries no agent.
    DeviceCursors::PostDeviceCursorMoves();
    // The first record moved from the middle (where it was made) to the pointer; the second
    // from the middle by its motion.
    EXPECT_EQ(Taken(), (std::vector<Posted>{{784, 0, 0, 100.0f / 800.0f, 200.0f / 600.0f, false},
                                            {784, 0, 1, 440.0f / 800.0f, 330.0f / 600.0f, false}}));
    DeviceCursors::PostDeviceCursorMoves();
    EXPECT_TRUE(Taken().empty());
    // This move stays owed through the two idle calls below, one with multiple cursors off and one
    // without a window. It is posted once both are back, so an idle call must not mark the cursor
    // as reported.
    DeviceCursors::HandleRawInput(Motion(1, 1, 0));
    mHost.mbMultiple = false; // switched off: idle
    DeviceCursors::PostDeviceCursorMoves();
    EXPECT_TRUE(Taken().empty());
    mHost.mbMultiple = true;
    mHost.mbWindow = false;
    DeviceCursors::PostDeviceCursorMoves();
    EXPECT_TRUE(Taken().empty());
    mHost.mbWindow = true;
    DeviceCursors::PostDeviceCursorMoves();
    EXPECT_EQ(Taken().size(), 1u);
}

TEST_F(DeviceCursorTest, TheWindowMovesADeviceCursorInsideTheClientArea) {
    DeviceCursors::HandleRawInput(Motion(1, 0, 0));
    // Clamped per axis into the client area: 900 becomes 800 and -20 becomes 0.
    DeviceCursors::SetDeviceCursorPos(0, 900, -20);
    EXPECT_EQ(Pos(0), Vector2(800.0f, 0.0f));
    DeviceCursors::SetDeviceCursorPos(3, 10, 10); // no such slot
    mHost.mbWindow = false;
    DeviceCursors::SetDeviceCursorPos(0, 900, -20); // no window: not clamped
    EXPECT_EQ(Pos(0), Vector2(900.0f, -20.0f));
}

TEST_F(DeviceCursorTest, TheSourceIsReadOnlyWhileMultipleCursorsAreOn) {
    mHost.mbMultiple = false;
    // While multiple cursors are off the source is still emptied, so stale motion and presses
    // cannot burst in when they are switched on.
    mpSource->mPending = {Motion(1, 5, 5, kRawMouseLeftDown)};
    DeviceCursors::ReadRawInput();
    EXPECT_EQ(DeviceCursors::GetDeviceCursorCount(), 0); // dropped
    EXPECT_TRUE(mpSource->mPending.empty());
    mHost.mbMultiple = true;
    mpSource->mPending = {Motion(1, 5, 5), Motion(1, 5, 5, kRawMouseLeftDown)};
    DeviceCursors::ReadRawInput();
    // The first input captures at (100, 200) without adding its motion. The second adds (5, 5) and
    // posts the one press.
    EXPECT_EQ(Pos(0), Vector2(105.0f, 205.0f));
    EXPECT_EQ(Taken().size(), 1u);
    // Each input inside the window puts the system pointer back in the middle, and the source
    // hears of it.
    EXPECT_EQ(mpSource->mWarps, (std::vector<std::pair<int, int>>{{400, 300}, {400, 300}}));
    EXPECT_STREQ(DeviceCursors::GetSourceKind(), "test");
}

} // namespace
