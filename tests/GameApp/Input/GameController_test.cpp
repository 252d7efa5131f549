// The game controller, driven through SDL2 virtual joysticks (no display needed): choosing the
// controller, the first poll, sticks with dead zones, the trigger axis and its buttons, buttons
// through the controller table, the double click, the hat, the pad cursor, and a controller
// unplugged and plugged back (also with a device that never comes back: bounded re-acquiring).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <memory>
#include <string>
#include <vector>

#include "GameApp/Input/GameController.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Input/PlatformInputMapper.h"
#include "tests/Core/Reflection/ConsoleCapture.h"
#include "tests/GameApp/Input/InputTestSupport.h"
#include "tests/Platform/Input/VirtualJoystick.h"

using namespace input_test;

namespace {

class ControllerTestHost : public GameControllerHost {
public:
    float GetTotalTime() override { return mTime; }
    Vector2 GetCursorPosition() override { return Vector2(0.25f, 0.75f); }
    Agent *GetAgentUnderCursor() override { return mpAgent; }
    float mTime = 10.0f;
    Agent *mpAgent = nullptr;
};

struct QueuedEvent {
    int mCode, mKind;
    float mX, mY;
    bool operator==(const QueuedEvent &) const = default;
};
std::ostream &operator<<(std::ostream &out, const QueuedEvent &e) {
    return out << "{" << e.mCode << "," << e.mKind << "," << e.mX << "," << e.mY << "}";
}
using Events = std::vector<QueuedEvent>;

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        GameController::Shutdown();
        GameController::SetHost(&mHost);
        // The agent under the cursor is taken by weak reference: a test's agent answers for
        // itself, whatever agent entries an earlier test left installed.
        InstallAgentHooks();
        PlatformInputMapper::Init();
        InputMapper::SetInputEnabled(true);
        InputMapper::DiscardQueuedEvents();
    }
    void TearDown() override {
        GameController::Shutdown();
        GameController::SetHost(nullptr);
        PlatformInputMapper::Shutdown();
        InputMapper::DiscardQueuedEvents();
        Unplug();
        UninstallAgentHooks();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    void Plug(const char *name, bool gamepad = true, uint16_t vendor = 0, uint16_t product = 0) {
        mPad.Plug(gamepad, name, vendor, product);
    }
    void Unplug() { mPad.Unplug(); }
    void PlugBack() { mPad.PlugBack(); }
    // Starts the controller and runs the first poll, which acquires it, and for a gamepad the
    // second, whose only event is the trigger axis leaving 0: at rest the combined axis reads
    // 127 of 255.
    void Start(bool gamepad = true) {
        ASSERT_TRUE(GameController::InitGameControllers());
        GameController::PollGamepad();
        ASSERT_EQ(InputMapper::GetQueuedEventCount(), 0);
        if (!gamepad)
            return;
        const Events second = Frame();
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second[0].mCode, 1026);
        EXPECT_NEAR(second[0].mX, 0.0f, 0.004f);
    }
    void Button(SDL_GameControllerButton button, bool down) { mPad.Button(button, down); }
    void Axis(SDL_GameControllerAxis axis, int value) { mPad.Axis(axis, value); }
    static constexpr int kReleased = VirtualJoystick::kReleased;

    // One frame's events, taken from the queue.
    Events Frame() {
        GameController::PollGamepad();
        Events out;
        for (int i = 0; i < InputMapper::GetQueuedEventCount(); ++i) {
            const InputMapper::RawEvent *e = InputMapper::GetQueuedEvent(i);
            out.push_back({e->mKey, e->mType, e->mX, e->mY});
            EXPECT_EQ(e->mController, -1);
            EXPECT_EQ(e->mIMAPFilter.mSize, 0);
        }
        InputMapper::DiscardQueuedEvents();
        return out;
    }
    Pairs FramePairs() {
        Pairs out;
        for (const QueuedEvent &e : Frame())
            out.emplace_back(e.mCode, e.mKind);
        return out;
    }

    ControllerTestHost mHost;
    VirtualJoystick mPad;
    FakeAgent mPointed{"Pointed"};
};

TEST_F(ControllerTest, TheFirstGamepadIsTakenAndNamedXboxByTheLinuxRule) {
    const struct {
        const char *mName;
        uint16_t mVendor, mProduct;
        bool mXbox;
    } rows[] = {
        {"XUSB Gamepad", 0, 0, true},
        {"Microsoft X-Box 360 pad", 0, 0, true},
        {"Some Pad", 0x045e, 0x028e, true}, // known to the system as an Xbox 360 controller
        {"Some Pad", 0x1234, 0x0001, false},
    };
    for (const auto &row : rows) {
        ConsoleCapture console;
        Plug(row.mName, true, row.mVendor, row.mProduct);
        EXPECT_TRUE(GameController::InitGameControllers()) << row.mName;
        EXPECT_TRUE(GameController::IsFound());
        EXPECT_EQ(GameController::IsGamepadXbox(), row.mXbox) << row.mName;
        EXPECT_EQ(console.Count("DirectInput - Found gamepad controller"), 1);
        GameController::Shutdown();
        Unplug();
    }
    EXPECT_FALSE(GameController::IsGamepadXbox());
}

TEST_F(ControllerTest, AJoystickIsTakenOnlyWithLogitechInItsName) {
    Plug("Generic Flight Stick", false);
    ASSERT_FALSE(SDL_IsGameController(mPad.GetIndex())); // a plain joystick to the system
    EXPECT_FALSE(GameController::InitGameControllers());
    EXPECT_FALSE(GameController::IsFound());
    GameController::PollGamepad(); // no controller: nothing happens
    EXPECT_EQ(InputMapper::GetQueuedEventCount(), 0);
    GameController::Shutdown();
    Unplug();

    Plug("Logitech Dual Action", false);
    Start(false);
    EXPECT_TRUE(GameController::IsFound());
    EXPECT_FALSE(GameController::IsGamepadXbox());
    // The Logitech layout: the right stick is the third and fourth axes, there is no trigger.
    mPad.Axis(2, 32767);
    mPad.Axis(3, -32768);
    EXPECT_EQ(Frame(), (Events{{1025, 0, 1.0f, 1.0f}}));
    mPad.Button(1, true);
    EXPECT_EQ(FramePairs(), (Pairs{{513, 0}, {769, 0}}));
}

TEST_F(ControllerTest, TheFirstPollAcquiresAndTakesTheStateOverSilently) {
    Plug("XUSB Gamepad");
    ASSERT_TRUE(GameController::InitGameControllers());
    ConsoleCapture console;
    Button(SDL_CONTROLLER_BUTTON_A, true); // held before the first poll
    EXPECT_EQ(Frame(), Events{});
    EXPECT_EQ(console.Count("DIERR_NOTACQUIRED"), 1);
    // The hat read centred into the previous state: no "Xbox Up" release follows, nor A; only
    // the trigger axis at rest leaves 0.
    EXPECT_EQ(FramePairs(), (Pairs{{1026, 0}}));
    Button(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(FramePairs(), (Pairs{{512, 1}, {768, 1}}));
}

TEST_F(ControllerTest, SticksReportFullDeflectionAsOneWithUpPositiveAndTheDeadZoneAsZero) {
    Plug("XUSB Gamepad");
    Start();
    Axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    Axis(SDL_CONTROLLER_AXIS_LEFTY, -32768); // pushed up
    EXPECT_EQ(Frame(), (Events{{1024, 0, 1.0f, 1.0f}}));
    EXPECT_EQ(Frame(), Events{}); // unchanged: nothing
    Axis(SDL_CONTROLLER_AXIS_LEFTX, 8000); // inside 9000/32767
    Axis(SDL_CONTROLLER_AXIS_LEFTY, -8000);
    EXPECT_EQ(Frame(), (Events{{1024, 0, 0.0f, 0.0f}}));
    Axis(SDL_CONTROLLER_AXIS_RIGHTX, -32768);
    Axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767); // pushed down
    EXPECT_EQ(Frame(), (Events{{1025, 0, -1.0f, -1.0f}}));
    EXPECT_FLOAT_EQ(GameController::kDefaultDeadZone, 0.2746666f);
    EXPECT_EQ(GameController::ApplyDeadZone(GameController::kDefaultDeadZone, GameController::kDefaultDeadZone), 0.0f);
    EXPECT_FLOAT_EQ(GameController::ApplyDeadZone(-0.5f, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(GameController::ApplyDeadZone(0.75f, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(GameController::ApplyDeadZone(-0.75f, 0.5f), -0.5f);
}

TEST_F(ControllerTest, TheTriggersShareOneAxisAndPressTheirButtonsPastHalfway) {
    Plug("XUSB Gamepad");
    Start();
    Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    EXPECT_EQ(Frame(), (Events{{1026, 0, -1.0f, 0.0f}, {520, 0, 0.25f, 0.75f}}));
    Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, kReleased);
    Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    EXPECT_EQ(FramePairs(), (Pairs{{1026, 0}, {520, 1}, {521, 0}}));
    Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -16384); // a quarter: moved, not pressed
    const Events quarter = Frame();
    ASSERT_EQ(quarter.size(), 2u);
    EXPECT_EQ(quarter[0].mCode, 1026);
    EXPECT_NEAR(quarter[0].mX, 0.25f, 0.01f);
    EXPECT_EQ(quarter[1].mCode, 521);
    EXPECT_EQ(quarter[1].mKind, 1);
}

TEST_F(ControllerTest, ButtonsGoThroughTheControllerTableInTheirOrder) {
    Plug("XUSB Gamepad");
    Start();
    mHost.mpAgent = mPointed.AsAgent();
    Button(SDL_CONTROLLER_BUTTON_BACK, true);
    Button(SDL_CONTROLLER_BUTTON_B, true);
    Button(SDL_CONTROLLER_BUTTON_START, true);
    Button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
    EXPECT_EQ(FramePairs(), (Pairs{{513, 0}, {769, 0}, {518, 0}, {519, 0}, {523, 0}}));
    Button(SDL_CONTROLLER_BUTTON_B, false);
    Button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    EXPECT_EQ(FramePairs(), (Pairs{{513, 1}, {769, 1}, {516, 0}}));
    // Without the controller table the buttons post nothing.
    PlatformInputMapper::Shutdown();
    Button(SDL_CONTROLLER_BUTTON_X, true);
    EXPECT_EQ(FramePairs(), Pairs{});
}

TEST_F(ControllerTest, ASecondPressOfAWithinTheLimitIsADoubleClick) {
    Plug("XUSB Gamepad");
    Start();
    mHost.mTime = 1.0f;
    Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(FramePairs(), (Pairs{{512, 0}, {768, 0}}));
    Button(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(FramePairs(), (Pairs{{512, 1}, {768, 1}}));
    mHost.mTime = 1.3f;
    Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(Frame(), (Events{{772, 1, 0.25f, 0.75f}}));
    Button(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(FramePairs(), (Pairs{{512, 1}, {768, 1}}));
    // The double click used the press up: the next one is a plain press again.
    mHost.mTime = 1.4f;
    Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(FramePairs(), (Pairs{{512, 0}, {768, 0}}));
    Button(SDL_CONTROLLER_BUTTON_A, false);
    Frame();
    mHost.mTime = 1.76f; // too late
    Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(FramePairs(), (Pairs{{512, 0}, {768, 0}}));
}

TEST_F(ControllerTest, TheHatPostsEachDirectionThatChanged) {
    Plug("XUSB Gamepad");
    Start();
    Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    EXPECT_EQ(FramePairs(), (Pairs{{524, 0}}));
    Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true); // 4500: up and right
    EXPECT_EQ(FramePairs(), (Pairs{{526, 0}}));
    Button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
    Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true); // 22500: in the order up, down, right, left
    EXPECT_EQ(FramePairs(), (Pairs{{524, 1}, {525, 0}, {526, 1}, {527, 0}}));
    Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    EXPECT_EQ(FramePairs(), (Pairs{{525, 1}, {527, 1}}));
}

TEST_F(ControllerTest, WithJoystickInputOffTheLeftStickDrivesThePadCursor) {
    Plug("XUSB Gamepad");
    Start();
    EXPECT_EQ(GameController::GetPadCursorPos(), Vector2(640.0f, 480.0f));
    EXPECT_EQ(GameController::GetPadCursorMax(), Vector2(1280.0f, 960.0f));
    GameController::SetJoystickEnabled(false);
    Axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    Axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    Axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767); // the right stick says nothing now
    EXPECT_EQ(Frame(), (Events{{784, 0, 648.0f, 472.0f}}));
    EXPECT_EQ(Frame(), (Events{{784, 0, 656.0f, 464.0f}}));
    GameController::SetPadCursorLimits(0.0f, 0.0f, 660.0f, 960.0f);
    EXPECT_EQ(Frame(), (Events{{784, 0, 660.0f, 456.0f}}));
    Axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    EXPECT_EQ(Frame(), Events{}); // pinned at the limit: no move
    GameController::SetJoystickEnabled(true);
    EXPECT_EQ(FramePairs(), (Pairs{{1024, 0}, {1025, 0}}));
}

TEST_F(ControllerTest, ThePadCursorStopsAtItsDefaultLimitsOnEverySide) {
    Plug("XUSB Gamepad");
    Start();
    GameController::SetJoystickEnabled(false);
    // Full deflection up and left: 8 pixels a frame from (640, 480) to the corner (0, 0).
    Axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    Axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    Events moves;
    for (int frame = 0; frame < 100; ++frame)
        for (const QueuedEvent &e : Frame())
            moves.push_back(e);
    ASSERT_EQ(moves.size(), 80u) << "x stops after 80 frames, y after 60";
    EXPECT_EQ(moves[59], (QueuedEvent{784, 0, 160.0f, 0.0f}));
    EXPECT_EQ(moves.back(), (QueuedEvent{784, 0, 0.0f, 0.0f}));
    EXPECT_EQ(GameController::GetPadCursorPos(), Vector2(0.0f, 0.0f));
    // Down and right to the far corner (1280, 960).
    Axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    Axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    moves.clear();
    for (int frame = 0; frame < 200; ++frame)
        for (const QueuedEvent &e : Frame())
            moves.push_back(e);
    ASSERT_EQ(moves.size(), 160u) << "x stops after 160 frames, y after 120";
    EXPECT_EQ(moves[119], (QueuedEvent{784, 0, 960.0f, 960.0f}));
    EXPECT_EQ(moves.back(), (QueuedEvent{784, 0, 1280.0f, 960.0f}));
    EXPECT_EQ(GameController::GetPadCursorPos(), Vector2(1280.0f, 960.0f));
}

TEST_F(ControllerTest, AnUnpluggedControllerIsSkippedAndResumesWhenPluggedBack) {
    Plug("XUSB Gamepad");
    Start();
    Button(SDL_CONTROLLER_BUTTON_Y, true);
    EXPECT_EQ(FramePairs(), (Pairs{{515, 0}}));
    Unplug();
    {
        ConsoleCapture console;
        EXPECT_EQ(Frame(), Events{});
        EXPECT_EQ(Frame(), Events{});
        EXPECT_EQ(console.Count("DIERR_INPUTLOST"), 2);
    }
    PlugBack();
    Button(SDL_CONTROLLER_BUTTON_X, true); // pressed meanwhile: taken over silently
    EXPECT_EQ(Frame(), Events{});
    EXPECT_EQ(Frame(), Events{});
    Button(SDL_CONTROLLER_BUTTON_X, false);
    EXPECT_EQ(FramePairs(), (Pairs{{514, 1}}));
}

// A controller that never comes back: the frame asks a bounded number of times.
class LostDevice : public GameControllerDevice {
public:
    explicit LostDevice(int *acquires) : mpAcquires(acquires) {}
    uint32_t Poll() override { return kGameControllerInputLost; }
    uint32_t Acquire() override {
        ++*mpAcquires;
        return kGameControllerInputLost;
    }
    uint32_t GetState(GameControllerState &) override { return kGameControllerInputLost; }
    int *mpAcquires;
};
class LostSystem : public GameControllerSystem {
public:
    explicit LostSystem(int *acquires) : mpAcquires(acquires) {}
    std::vector<GameControllerInstance> Enumerate() override {
        GameControllerInstance pad;
        pad.mProductName = "Pad";
        pad.mDeviceType = kGameControllerTypeGamepad;
        return {pad};
    }
    std::unique_ptr<GameControllerDevice> Open(const GameControllerInstance &) override {
        return std::make_unique<LostDevice>(mpAcquires);
    }
    int *mpAcquires;
};

TEST_F(ControllerTest, ALostControllerIsAskedBackABoundedNumberOfTimesPerFrame) {
    int acquires = 0;
    ASSERT_TRUE(GameController::InitGameControllers(std::make_unique<LostSystem>(&acquires)));
    for (int frame = 1; frame <= 3; ++frame) {
        EXPECT_EQ(Frame(), Events{});
        EXPECT_EQ(acquires, frame * GameController::kMaxAcquireTries);
    }
}

} // namespace
