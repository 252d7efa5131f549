// The game controller: one controller, chosen at start-up (the first that is a gamepad, or a
// joystick with "Logitech" in its name) and polled once per frame by the input dispatch. Changes
// become input events: the sticks and the combined trigger axis as "Left stick move", "Right
// stick move" and "Trigger move"; the buttons, the two triggers as buttons and the hat as Xbox
// controller codes, posted through the controller table (PlatformInputMapper.h). With joystick
// input switched off the left stick drives a pad cursor instead (8 pixels per frame at full
// deflection, inside its limits), which stands in for cursor 0 of the game window. Button A
// pressed twice within 0.35 s also posts a double click.
//
// The controller is read through Platform/Input/GameControllers.h (SDL2 on Linux), in the
// original platform's state shape and poll/acquire protocol. A controller that stops answering
// (unplugged) is re-acquired a bounded number of times per frame; a frame whose poll failed posts
// nothing and takes the controller's state over silently, so a controller plugged back in resumes
// without replaying what changed meanwhile.
//
// Invariants: at most one controller, chosen once per start-up; every event of this module has
// controller index -1 and no filter mapper; the pad cursor always lies inside its limits after a
// poll; the stick values last posted are what the next poll compares with.
#pragma once

#include <cstdint>
#include <memory>

#include "Core/Math/Vector2.h"
#include "Platform/Input/GameControllers.h"

class Agent;

// What the controller reads of the engine around it (replaced by tests).
class GameControllerHost {
public:
    virtual ~GameControllerHost() = default;
    // The frame timer's total time in seconds.
    virtual float GetTotalTime();
    // The normalised position of cursor object 0.
    virtual Vector2 GetCursorPosition();
    // The agent under cursor 0 (enabled agents only), or null.
    virtual Agent *GetAgentUnderCursor();
};

class GameController {
public:
    // 9000/32767 in single precision.
    static constexpr float kDefaultDeadZone = 9000.0f / 32767.0f;
    static constexpr float kDoubleClickSeconds = 0.35f;
    static constexpr float kPadCursorPixelsPerFrame = 8.0f;
    // How often a frame asks a lost controller to come back before it gives up for that frame.
    static constexpr int kMaxAcquireTries = 3;
    // The two trigger pseudo buttons sit after the 64 buttons of the original state.
    static constexpr int kLeftTriggerButton = 64;
    static constexpr int kRightTriggerButton = 65;

    // Start-up: enumerates the attached controllers of `system` (SDL2's when null) and takes the
    // first that EnumGamepadCallback accepts. Answers whether one was taken.
    static bool InitGameControllers(std::unique_ptr<GameControllerSystem> system = nullptr);
    // Drops the controller and the system and restores every initial value.
    static void Shutdown();
    // Continue (1) or stop (0) the enumeration; stopping takes the controller.
    static int EnumGamepadCallback(const GameControllerInstance &instance);
    // Once per frame (nothing without a controller).
    static void PollGamepad();

    // The Linux rule for an Xbox 360 controller: the original's product names ("XBOX 360 For
    // Windows", "XUSB Gamepad"), the names Linux gives those pads ("X-Box 360", "Xbox 360"),
    // compared without regard to case, or a controller the system knows as an Xbox.
    static bool IsXboxController(const GameControllerInstance &instance);
    static bool IsGamepadXbox() { return State().mbFound && State().mbIsXbox; }
    static bool IsFound() { return State().mbFound; }
    static bool HasDevice() { return State().mpGamepad != nullptr; }

    static void SetJoystickEnabled(bool enabled) { State().mbJoystickEnabled = enabled; }
    static bool IsJoystickEnabled() { return State().mbJoystickEnabled; }
    static Vector2 GetPadCursorPos() { return State().mPadCursor; }
    static void SetPadCursorPos(float x, float y) { State().mPadCursor = Vector2(x, y); }
    static void SetPadCursorLimits(float minX, float minY, float maxX, float maxY);
    static Vector2 GetPadCursorMin() { return State().mPadCursorMin; }
    static Vector2 GetPadCursorMax() { return State().mPadCursorMax; }
    // Each value clamped to [0, 1].
    static void SetJoystickDeadZones(float left, float right);
    static float ApplyDeadZone(float value, float deadZone);

    // Tests replace the host (null: the engine's own).
    static void SetHost(GameControllerHost *host);

private:
    struct ModuleState {
        std::unique_ptr<GameControllerSystem> mpSystem;
        std::unique_ptr<GameControllerDevice> mpGamepad;
        bool mbFound = false;
        bool mbIsXbox = false;
        bool mbIsLogitech = false;
        GameControllerState mPrevState = EmptyState();
        Vector2 mLastLeft = Vector2(0.0f, 0.0f);
        Vector2 mLastRight = Vector2(0.0f, 0.0f);
        float mLastTrigger = 0.0f;
        bool mbJoystickEnabled = true;
        Vector2 mPadCursor = Vector2(640.0f, 480.0f);
        Vector2 mPadCursorMin = Vector2(0.0f, 0.0f);
        Vector2 mPadCursorMax = Vector2(1280.0f, 960.0f);
        Vector2 mLastPadCursor = Vector2(640.0f, 480.0f);
        float mLeftDeadZone = kDefaultDeadZone;
        float mRightDeadZone = kDefaultDeadZone;
        float mLastAPressTime = -1.0f;
    };
    static ModuleState &State();
    // The previous state starts all zero (its hat reads as "up").
    static GameControllerState EmptyState();
    static GameControllerHost &Host();
    static void ReadIntoPrevious(); // the failed-poll path: the state is taken over silently
    static void PostButtons(const GameControllerState &current);
    static void PostHat(uint32_t hat);
};
