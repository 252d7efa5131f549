// Game controllers on SDL2, checked with virtual joysticks: the enumeration, the state in the
// original platform's shape (axes 0..65535, the combined trigger axis, the button order, the hat
// in hundredths of a degree), a plain joystick's layout, and the poll/acquire protocol across an
// unplug and a plug back.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <memory>
#include <vector>

#include "Platform/Input/GameControllers.h"
#include "tests/Platform/Input/VirtualJoystick.h"

namespace {

// Drives the SDL controller system with a virtual joystick and checks what it reports through
// enumeration, acquisition and state reads. The fixture starts SDL's controller subsystem before
// it creates the system; a test then plugs the pad, opens and acquires it, changes inputs through
// mPad and looks at the result with Read. One system, one device and one pad are shared by the
// steps of a test, and an input stays as set until the test changes it. Teardown runs in the
// opposite order, from the device down to SDL.
class SdlControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL looks at this hint while it initialises, so it has to be set first; with it SDL
        // leaves the process's SIGINT and SIGTERM handling alone.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        mSystem = CreateSdlGameControllerSystem();
        ASSERT_NE(mSystem, nullptr);
    }
    void TearDown() override {
        // The device goes before the system that opened it, and both go before the pad is
        // unplugged and SDL shut down. Resetting a device that was never opened does nothing.
        mDevice.reset();
        mSystem.reset();
        Unplug();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    void Plug(bool gamepad, const char *name = "Virtual Pad", uint16_t vendor = 0, uint16_t product = 0) {
        mPad.Plug(gamepad, name, vendor, product);
    }
    void Unplug() { mPad.Unplug(); }
    void PlugBack() { mPad.PlugBack(); }
    // Opens the first controller and acquires it.
    void Open() {
        std::vector<GameControllerInstance> found = mSystem->Enumerate();
        ASSERT_EQ(found.size(), 1u);
        mDevice = mSystem->Open(found[0]);
        ASSERT_NE(mDevice, nullptr);
        ASSERT_EQ(mDevice->Acquire(), kGameControllerOk);
    }
    // Polls before it fetches, so inputs set just before the call are in the result. The checks
    // are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    GameControllerState Read() {
        GameControllerState state;
        EXPECT_EQ(mDevice->Poll(), kGameControllerOk);
        EXPECT_EQ(mDevice->GetState(state), kGameControllerOk);
        return state;
    }
    void Button(int button, bool down) { mPad.Button(button, down); }
    void Axis(int axis, int value) { mPad.Axis(axis, value); }

    std::unique_ptr<GameControllerSystem> mSystem;
    std::unique_ptr<GameControllerDevice> mDevice;
    VirtualJoystick mPad;
};

TEST_F(SdlControllerTest, TheEnumerationDescribesEachController) {
    EXPECT_TRUE(mSystem->Enumerate().empty());
    Plug(true, "Some Pad", 0x045e, 0x028e);
    std::vector<GameControllerInstance> found = mSystem->Enumerate();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].mProductName, "Some Pad");
    EXPECT_EQ(found[0].mDeviceType, kGameControllerTypeGamepad);
    EXPECT_TRUE(found[0].mbXboxFamily);
    EXPECT_FALSE(found[0].mIdentity.empty());
    // The first pad must be gone before the second is plugged, since the next enumeration has to
    // hold exactly one entry. The second pad passes no vendor or product id and must not be taken
    // for the Xbox family.
    Unplug();
    Plug(false, "Stick");
    found = mSystem->Enumerate();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].mDeviceType, kGameControllerTypeJoystick);
    EXPECT_FALSE(found[0].mbXboxFamily);
}

TEST_F(SdlControllerTest, AGamepadReadsAsTheExtendedJoystickState) {
    Plug(true);
    Open();
    GameControllerState rest = Read();
    // Stick values shift from SDL's signed range by 32768, so a centred 0 reads 32768, while the
    // combined trigger axis rests one lower, at 32767.
    EXPECT_EQ(rest.lX, 32768);
    EXPECT_EQ(rest.lRy, 32768);
    EXPECT_EQ(rest.lZ, 32767); // both triggers released: the middle
    EXPECT_EQ(rest.rgdwPOV[0], 0xFFFFFFFFu);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(rest.rgbButtons[i], 0) << i;

    // The extremes check both ends of the shift: -32768 becomes 0 and 32767 becomes 65535, without
    // wrapping.
    Axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    Axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    Axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    Axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    GameControllerState moved = Read();
    EXPECT_EQ(moved.lX, 0);
    EXPECT_EQ(moved.lY, 65535);
    EXPECT_EQ(moved.lRx, 65535);
    EXPECT_EQ(moved.lRy, 0);
    EXPECT_EQ(moved.lZ, 65535); // the left trigger pulls it up
    Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    EXPECT_EQ(Read().lZ, 32767); // both: balanced
    // The raw trigger axis uses the whole signed range, so released is -32768 and not 0. The right
    // trigger is still held from the step above.
    Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    EXPECT_EQ(Read().lZ, 0);     // the right one pulls it down
}

TEST_F(SdlControllerTest, GamepadButtonsAreInTheOriginalOrderAndTheDPadIsTheHat) {
    Plug(true);
    Open();
    // The index in this list is the expected slot in rgbButtons: A is 0, Start is 7 and the right
    // stick is 9.
    const int order[] = {SDL_CONTROLLER_BUTTON_A,          SDL_CONTROLLER_BUTTON_B,
                         SDL_CONTROLLER_BUTTON_X,          SDL_CONTROLLER_BUTTON_Y,
                         SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                         SDL_CONTROLLER_BUTTON_BACK,       SDL_CONTROLLER_BUTTON_START,
                         SDL_CONTROLLER_BUTTON_LEFTSTICK,  SDL_CONTROLLER_BUTTON_RIGHTSTICK};
    for (int position = 0; position < 10; ++position) {
        Button(order[position], true);
        GameControllerState state = Read();
        // With one button held, every slot but its own must be clear. Twelve slots are looked at,
        // two past the list, to catch a button that lands beyond it.
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(state.rgbButtons[i], i == position ? 0x80 : 0x00) << position << " " << i;
        // Without the release, this button would still be down in the next round and fail its
        // check for a single pressed slot.
        Button(order[position], false);
    }
    Button(SDL_CONTROLLER_BUTTON_GUIDE, true); // not one of the original's buttons
    GameControllerState guide = Read();
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(guide.rgbButtons[i], 0) << i;

    // Angles run clockwise from up in hundredths of a degree, so up with right is 45 degrees, or
    // 4500, and left is 27000. All bits set means centred.
    const struct {
        bool mUp, mDown, mLeft, mRight;
        uint32_t mAngle;
    } hats[] = {
        {true, false, false, false, 0},         {true, false, false, true, 4500}, {false, false, false, true, 9000},
        {false, true, false, true, 13500},      {false, true, false, false, 18000},
        {false, true, true, false, 22500},      {false, false, true, false, 27000},
        {true, false, true, false, 31500},      {false, false, false, false, 0xFFFFFFFFu},
        {true, true, false, false, 0xFFFFFFFFu}, // contradictory: centred
    };
    for (const auto &hat : hats) {
        // All four directions are written for each row, so nothing carries over: the second row
        // holds up and right, and the third must let go of up.
        Button(SDL_CONTROLLER_BUTTON_DPAD_UP, hat.mUp);
        Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, hat.mDown);
        Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, hat.mLeft);
        Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, hat.mRight);
        EXPECT_EQ(Read().rgdwPOV[0], hat.mAngle);
    }
}

TEST_F(SdlControllerTest, APlainJoystickPassesItsAxesButtonsAndHat) {
    Plug(false);
    Open();
    Axis(0, 32767);
    Axis(1, -32768);
    Axis(2, 0);
    // The axis with index 3 is expected in lRz, not in lRx, which would be next in the structure's
    // naming.
    Axis(3, 32767);
    // Button indices pass straight through here, without the reordering a gamepad gets, so index
    // 11 is slot 11.
    Button(11, true);
    mPad.Hat(SDL_HAT_LEFTDOWN);
    GameControllerState state = Read();
    EXPECT_EQ(state.lX, 65535);
    EXPECT_EQ(state.lY, 0);
    EXPECT_EQ(state.lZ, 32768);
    EXPECT_EQ(state.lRz, 65535); // four axes: the fourth is the right stick's vertical
    EXPECT_EQ(state.rgbButtons[11], 0x80);
    EXPECT_EQ(state.rgdwPOV[0], 22500u);
}

TEST_F(SdlControllerTest, TheProtocolAcrossAnUnplugAndAPlugBack) {
    Plug(true);
    // Open() is not used because it acquires at once, and the state before acquisition is part of
    // this check.
    std::vector<GameControllerInstance> found = mSystem->Enumerate();
    ASSERT_EQ(found.size(), 1u);
    mDevice = mSystem->Open(found[0]);
    ASSERT_NE(mDevice, nullptr);
    GameControllerState state;
    EXPECT_EQ(mDevice->Poll(), kGameControllerNotAcquired);
    EXPECT_EQ(mDevice->GetState(state), kGameControllerNotAcquired);
    EXPECT_EQ(mDevice->Acquire(), kGameControllerOk);
    EXPECT_EQ(mDevice->Poll(), kGameControllerOk);

    Unplug();
    EXPECT_EQ(mDevice->Poll(), kGameControllerInputLost);
    // Acquiring cannot succeed while the pad is absent, and it reports lost input rather than the
    // not-acquired code seen before the first Acquire.
    EXPECT_EQ(mDevice->Acquire(), kGameControllerInputLost);
    EXPECT_EQ(mDevice->GetState(state), kGameControllerInputLost);

    PlugBack();
    // Pressed after the reconnection, so finding it in slot 1 below shows that the same device
    // object, never reopened, reads the new connection.
    Button(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(mDevice->Poll(), kGameControllerInputLost); // the old connection stays lost...
    EXPECT_EQ(mDevice->Acquire(), kGameControllerOk);     // ...until it is found again
    state = Read();
    EXPECT_EQ(state.rgbButtons[1], 0x80);
}

} // namespace
