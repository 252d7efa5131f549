// Game controllers as the engine reads them: an enumeration of the attached controllers and one
// opened controller whose state is the extended joystick state of the original platform (six
// axes of 0 to 65535, the first hat in hundredths of a degree, button bytes with the high bit
// set while pressed), with that platform's poll/acquire protocol and result codes. The Linux
// implementation (GameControllersSDL.cpp) reads SDL2's game-controller and joystick interface:
// - a controller with a game-controller mapping is a gamepad: left stick lX, lY; right stick
//   lRx, lRy; the two triggers combined into lZ (released: the middle, 32767; the left trigger
//   pulls it up to 65535, the right one down to 0); buttons A, B, X, Y, left and right shoulder,
//   Back, Start, left and right stick press as buttons 0 to 9; the D-pad as the hat;
// - any other joystick passes its axes in order as lX, lY, lZ, then lRz when it has exactly
//   four axes (the usual two-stick layout), else lRx, lRy, lRz; its buttons in order; its
//   first hat as the hat.
// Axes are rescaled from SDL's -32768..32767 to 0..65535.
//
// Protocol: an opened controller starts unacquired, so its first Poll answers kNotAcquired;
// Acquire makes it readable while it is attached. A controller that was unplugged answers
// kInputLost to Poll, Acquire and GetState until it is plugged back: Acquire then finds it again
// by its identity (SDL's GUID) and reopens it.
//
// Invariants: main thread only; every call on a controller whose device is gone answers
// kInputLost (never touches a closed SDL object); GetState fills the whole state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The extended joystick state (the fields the engine reads; the rest of the original record,
// velocities and forces, is never read).
struct GameControllerState {
    int32_t lX = 0;
    int32_t lY = 0;
    int32_t lZ = 0;
    int32_t lRx = 0;
    int32_t lRy = 0;
    int32_t lRz = 0;
    int32_t rglSlider[2] = {};
    uint32_t rgdwPOV[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    uint8_t rgbButtons[128] = {};
};

// Result codes, as the original platform numbers them.
enum GameControllerResult : uint32_t {
    kGameControllerOk = 0,
    kGameControllerInputLost = 0x8007001Eu,
    kGameControllerNotAcquired = 0x8007000Cu,
    kGameControllerNotInitialized = 0x80070015u,
};

// Device types, as the original platform numbers them (the low byte of its type word).
enum GameControllerType : uint32_t {
    kGameControllerTypeJoystick = 0x14,
    kGameControllerTypeGamepad = 0x15,
};

// One attached controller, as the enumeration describes it.
struct GameControllerInstance {
    std::string mProductName;
    uint32_t mDeviceType = kGameControllerTypeJoystick;
    // The system knows it as an Xbox 360 or Xbox One controller (by its vendor and product).
    bool mbXboxFamily = false;
    // Opaque identity (SDL's device index and GUID), for Open.
    int32_t mDeviceIndex = -1;
    std::string mIdentity;
};

class GameControllerDevice {
public:
    virtual ~GameControllerDevice() = default;
    // Fetches new input; kNotAcquired until acquired, kInputLost once unplugged.
    virtual uint32_t Poll() = 0;
    virtual uint32_t Acquire() = 0;
    virtual uint32_t GetState(GameControllerState &state) = 0;
};

class GameControllerSystem {
public:
    virtual ~GameControllerSystem() = default;
    // The attached controllers, in the system's order.
    virtual std::vector<GameControllerInstance> Enumerate() = 0;
    // Opens one (null when it cannot be opened).
    virtual std::unique_ptr<GameControllerDevice> Open(const GameControllerInstance &instance) = 0;
};

// SDL2's controllers (starts SDL's game-controller subsystem; null when it cannot start).
std::unique_ptr<GameControllerSystem> CreateSdlGameControllerSystem();
