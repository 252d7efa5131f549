// The game controller's start-up, per-frame poll and pad cursor.
#include "GameApp/Input/GameController.h"

#include <algorithm>

#include "Core/Console.h"
#include "Core/Timer.h"
#include "GameApp/Input/InputCodes.h"
#include "GameApp/Input/InputCursors.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Input/PlatformInputMapper.h"
#include "GameApp/Window/GameWindow.h"

namespace {

// Opens one game controller and turns its state into input events. InitGameControllers passes the
// listed devices to EnumGamepadCallback until one opens; PollGamepad then reads that device,
// scales its axes, applies the dead zones and posts changes of the trigger, the sticks or pad
// cursor, the buttons and the hat. Events come from comparing the new values with those remembered
// in the shared ModuleState, so whatever is posted must also be stored there. Time, cursor
// position and the agent under the cursor come from a replaceable host.
GameControllerHost *gpHost = nullptr;

// An axis of 0..255 as -1..1.
float AxisValue(int32_t value) { return (static_cast<float>(value) / 255.0f - 0.5f) * 2.0f; }

// The original state's axes are 0..65535; the poll reads their top 8 bits.
void ShiftAxes(GameControllerState &state) {
    // AxisValue expects 0..255, so each state read must pass through here exactly once. A centred
    // 32768 becomes 128, which AxisValue turns into about 0.004 and not 0; a dead zone larger than
    // that removes the rest.
    for (int32_t *axis : {&state.lX, &state.lY, &state.lZ, &state.lRx, &state.lRy, &state.lRz})
        *axis >>= 8;
}

// Only the top bit tells whether a button is down; the lower bits are ignored.
bool IsPressed(uint8_t state) { return (state & 0x80) != 0; }

// Buttons in the order the poll posts them, with their controller codes.
struct ButtonCode {
    int mButton;
    int32_t mCode;
};
// The first column indexes rgbButtons. The two trigger entries are filled in by PollGamepad from
// the trigger axis, except with mbIsLogitech set, when they keep what the device reported.
constexpr ButtonCode kButtonCodes[] = {
    {0, eXboxA},     {1, eXboxB},    {2, eXboxX},         {3, eXboxY},
    {4, eXboxL},     {5, eXboxR},    {6, eXboxBack},      {7, eXboxStart},
    {8, eXboxLeftStick}, {9, eXboxRightStick}, {GameController::kLeftTriggerButton, eXboxLeftTrigger},
    {GameController::kRightTriggerButton, eXboxRightTrigger},
};

struct HatDirections {
    bool mUp, mDown, mRight, mLeft;
};

// The hat is an angle in hundredths of a degree, clockwise from up, and a diagonal sets two
// directions: 4500 is up and right, 9000 is right alone. A value other than the eight listed sets
// none.
HatDirections DirectionsOf(uint32_t hat) {
    HatDirections d;
    d.mUp = hat == 0 || hat == 4500 || hat == 31500;
    d.mRight = hat == 4500 || hat == 9000 || hat == 13500;
    d.mDown = hat == 13500 || hat == 18000 || hat == 22500;
    d.mLeft = hat == 22500 || hat == 27000 || hat == 31500;
    return d;
}

} // namespace

// ---- Host ----------------------------------------------------------------------------------------

float GameControllerHost::GetTotalTime() { return FrameTimer::Get().GetTotalTime(); }

Vector2 GameControllerHost::GetCursorPosition() { return InputCursors::GetCursorObjectPosition(0); }

Agent *GameControllerHost::GetAgentUnderCursor() { return GameWindow::GetAgentUnderCursor(0, true); }

GameControllerHost &GameController::Host() {
    static GameControllerHost sDefault;
    return gpHost != nullptr ? *gpHost : sDefault;
}

void GameController::SetHost(GameControllerHost *host) { gpHost = host; }

// ---- State -------------------------------------------------------------------------------------

GameControllerState GameController::EmptyState() {
    GameControllerState state;
    for (uint32_t &pov : state.rgdwPOV)
        pov = 0;
    return state;
}

GameController::ModuleState &GameController::State() {
    static ModuleState *spState = new ModuleState(); // kept to process exit with the controller
    return *spState;
}

void GameController::Shutdown() {
    ModuleState &state = State();
    state.mpGamepad.reset(); // before the system that opened it
    // The fresh state also drops the system and puts dead zones, cursor limits and remembered
    // values back to their defaults. The host override is kept outside it and stays.
    state = ModuleState();
}

void GameController::SetPadCursorLimits(float minX, float minY, float maxX, float maxY) {
    State().mPadCursorMin = Vector2(minX, minY);
    State().mPadCursorMax = Vector2(maxX, maxY);
}

void GameController::SetJoystickDeadZones(float left, float right) {
    // The comparison with 0 is false for NaN and so turns it into 0, whereas std::clamp alone
    // would let NaN through. Other values are limited: 1.5 becomes 1.
    State().mLeftDeadZone = std::clamp(left > 0.0f ? left : 0.0f, 0.0f, 1.0f);
    State().mRightDeadZone = std::clamp(right > 0.0f ? right : 0.0f, 0.0f, 1.0f);
}

// What remains beyond the zone is stretched so that the result starts at 0 on the zone's edge and
// still reaches 1: with a zone of 0.2, 0.6 gives 0.4 / 0.8 = 0.5. With a zone of 1, no value from
// -1 to 1 passes either test, so the division by zero is never reached.
float GameController::ApplyDeadZone(float value, float deadZone) {
    if (value > deadZone)
        return (value - deadZone) / (1.0f - deadZone);
    if (value < -deadZone)
        return (value + deadZone) / (1.0f - deadZone);
    return 0.0f;
}

// ---- Start-up ------------------------------------------------------------------------------------

bool GameController::IsXboxController(const GameControllerInstance &instance) {
    const String name(instance.mProductName.c_str());
    // One of these name parts is enough, in upper or lower case; without a match the instance's
    // own flag decides.
    for (const char *known : {"XBOX 360 For Windows", "XUSB Gamepad", "X-Box 360", "Xbox 360"})
        if (name.ContainsNoCase(String(known)))
            return true;
    return instance.mbXboxFamily;
}

bool GameController::InitGameControllers(std::unique_ptr<GameControllerSystem> system) {
    ModuleState &state = State();
    // Stored before the enumeration because EnumGamepadCallback opens devices through the state's
    // system.
    state.mpSystem = system != nullptr ? std::move(system) : CreateSdlGameControllerSystem();
    if (state.mpSystem == nullptr)
        return false;
    // A 0 from the callback means a device was opened and ends the walk; a 1 goes on to the next,
    // so the first suitable device that opens is the one used.
    for (const GameControllerInstance &instance : state.mpSystem->Enumerate())
        if (EnumGamepadCallback(instance) == 0)
            break;
    return state.mpGamepad != nullptr;
}

int GameController::EnumGamepadCallback(const GameControllerInstance &instance) {
    ModuleState &state = State();
    const bool xbox = IsXboxController(instance);
    // The type is in the low byte; the bits above it are masked off so that they cannot spoil the
    // comparison.
    const bool gamepad = (instance.mDeviceType & 0xFF) == kGameControllerTypeGamepad;
    // Looked at only for a device that is not typed as a gamepad. The flag makes PollGamepad read
    // the right stick from lZ and lRz and leave the trigger value at 0.
    const bool logitech = !gamepad && String(instance.mProductName.c_str()).ContainsNoCase(String("Logitech"));
    if (!gamepad && !logitech)
        return 1;
    if (state.mpSystem == nullptr)
        return 1;
    std::unique_ptr<GameControllerDevice> device = state.mpSystem->Open(instance);
    if (device == nullptr)
        return 1; // listed but not openable (gone meanwhile): look further
    // Set only after the device has opened, so one that fails to open leaves no flags behind for
    // the next candidate.
    state.mbIsXbox = xbox;
    state.mbIsLogitech = logitech;
    state.mbFound = true;
    ConsoleOut(2) << "DirectInput - Found gamepad controller\n";
    state.mpGamepad = std::move(device);
    return 0;
}

// ---- Per frame ---------------------------------------------------------------------------------

void GameController::ReadIntoPrevious() {
    ModuleState &state = State();
    GameControllerState read;
    // PollGamepad has already checked that there is a gamepad. A successful read replaces the
    // previous state without posting, so the next good poll reports only what changes after this.
    if (state.mpGamepad->GetState(read) != kGameControllerOk)
        return; // still gone: the previous state stays as it was
    ShiftAxes(read);
    state.mPrevState = read;
}

void GameController::PollGamepad() {
    ModuleState &state = State();
    if (state.mpGamepad == nullptr)
        return;
    GameControllerDevice &device = *state.mpGamepad;

    const uint32_t polled = device.Poll();
    if (polled != kGameControllerOk) {
        switch (polled) {
        case kGameControllerInputLost: ConsoleOut(2) << "DIERR_INPUTLOST\n"; break;
        case kGameControllerNotAcquired: ConsoleOut(2) << "DIERR_NOTACQUIRED\n"; break;
        case kGameControllerNotInitialized: ConsoleOut(2) << "DIERR_NOTINITIALIZED\n"; break;
        default: break;
        }
        // An unplugged controller answers "input lost" for as long as it is away: a few tries,
        // then this frame goes on without it.
        for (int tries = 1; device.Acquire() == kGameControllerInputLost && tries < kMaxAcquireTries; ++tries) {
        }
        ReadIntoPrevious();
        return;
    }

    GameControllerState current;
    // On a failed read the remembered values stay, so a change is posted by the next poll that
    // succeeds.
    if (device.GetState(current) != kGameControllerOk)
        return;
    ShiftAxes(current);

    Vector2 left(AxisValue(current.lX), AxisValue(current.lY));
    Vector2 right;
    float trigger = 0.0f;
    if (state.mbIsLogitech) {
        right = Vector2(AxisValue(current.lZ), AxisValue(current.lRz));
    } else {
        right = Vector2(AxisValue(current.lRx), AxisValue(current.lRy));
        // One axis serves both triggers, with the sign turned round: lZ = 255 gives -1, the left
        // trigger, and lZ = 0 gives 1, the right one.
        trigger = -AxisValue(current.lZ);
        // Written as button bytes so that PostButtons treats the triggers like other buttons. The
        // left one counts as pressed from lZ = 192 (about -0.506), not yet at 191 (about -0.498).
        current.rgbButtons[kLeftTriggerButton] = trigger < -0.5f ? 0x80 : 0x00;
        current.rgbButtons[kRightTriggerButton] = trigger > 0.5f ? 0x80 : 0x00;
    }
    left = Vector2(ApplyDeadZone(left.x, state.mLeftDeadZone), ApplyDeadZone(left.y, state.mLeftDeadZone));
    right = Vector2(ApplyDeadZone(right.x, state.mRightDeadZone), ApplyDeadZone(right.y, state.mRightDeadZone));

    // No dead zone applies here, so each step of the axis posts an event. Equal axis values give
    // equal floats, which makes the exact comparison sound.
    if (trigger != state.mLastTrigger) {
        InputMapper::PostEvent(eInputTriggerMove, eInputBegin, trigger, 0.0f, nullptr, -1, nullptr);
        state.mLastTrigger = trigger;
    }

    // The left stick either posts stick moves or drives the pad cursor, never both. With the
    // joystick disabled the right stick posts nothing.
    if (state.mbJoystickEnabled) {
        if (left.x != state.mLastLeft.x || left.y != state.mLastLeft.y) {
            // A stick pushed up reports a positive y.
            InputMapper::PostEvent(eInputLeftStickMove, eInputBegin, left.x, -left.y, nullptr, -1, nullptr);
            // Stored without the flipped y, since the comparison above uses the unflipped value
            // too.
            state.mLastLeft = left;
        }
        if (right.x != state.mLastRight.x || right.y != state.mLastRight.y) {
            InputMapper::PostEvent(eInputRightStickMove, eInputBegin, right.x, -right.y, nullptr, -1, nullptr);
            state.mLastRight = right;
        }
    } else {
        Vector2 &cursor = state.mPadCursor;
        // The step is per poll and takes no account of elapsed time: a stick value of 0.5 adds
        // half of kPadCursorPixelsPerFrame each time.
        cursor.x += left.x * kPadCursorPixelsPerFrame;
        cursor.y += left.y * kPadCursorPixelsPerFrame; // y grows downward, as the stick's axis
        // Limited before the comparison below, so a stick held against a limit stops posting moves
        // once the cursor is there.
        cursor.x = std::min(std::max(cursor.x, state.mPadCursorMin.x), state.mPadCursorMax.x);
        cursor.y = std::min(std::max(cursor.y, state.mPadCursorMin.y), state.mPadCursorMax.y);
        if (cursor.x != state.mLastPadCursor.x || cursor.y != state.mLastPadCursor.y) {
            state.mLastPadCursor = cursor;
            // In pad-cursor pixels, unlike the window's normalised moves.
            InputMapper::PostEvent(eInputMouseMove, eInputBegin, cursor.x, cursor.y, nullptr, -1, nullptr);
        }
    }

    // Must follow the trigger bytes written above. The state is not copied into mPrevState here;
    // PostButtons and PostHat each store the part they have handled.
    PostButtons(current);
    PostHat(current.rgdwPOV[0]);
}

void GameController::PostButtons(const GameControllerState &current) {
    ModuleState &state = State();
    for (const ButtonCode &button : kButtonCodes) {
        const uint8_t now = current.rgbButtons[button.mButton];
        uint8_t &previous = state.mPrevState.rgbButtons[button.mButton];
        if (now == previous)
            continue;
        GameControllerHost &host = Host();
        const Vector2 position = host.GetCursorPosition();
        const bool pressed = IsPressed(now);
        const int32_t kind = pressed ? eInputBegin : eInputEnd;
        if (button.mCode == eXboxA && pressed) {
            const float time = host.GetTotalTime();
            // A second press within the limit goes out as a double click in place of the eXboxA
            // press; its release is still posted later as an ordinary end.
            if (time - state.mLastAPressTime <= kDoubleClickSeconds) {
                InputMapper::PostEvent(eInputMouseDoubleLeftButton, eInputEnd, position.x, position.y,
                                       host.GetAgentUnderCursor(), -1, nullptr);
                // Moves the last press back in time so that a third press does not pair with the
                // second: at a total time of 10 s the difference is 11 s.
                state.mLastAPressTime = -1.0f;
                // The continue skips the assignment at the end of the loop. Without this one, the
                // held button would count as a new press in the next poll.
                previous = now;
                continue;
            }
            state.mLastAPressTime = time;
        }
        PostPlatformInputEvent(button.mCode, kind, position.x, position.y, host.GetAgentUnderCursor(), -1, nullptr);
        previous = now;
    }
}

void GameController::PostHat(uint32_t hat) {
    ModuleState &state = State();
    const uint32_t old = state.mPrevState.rgdwPOV[0];
    if (hat == old)
        return;
    // Each direction acts as a button of its own: from 0 to 4500 only eXboxRight begins, since up
    // stays held, and from 4500 to 9000 only eXboxUp ends.
    const HatDirections now = DirectionsOf(hat);
    const HatDirections before = DirectionsOf(old);
    const struct {
        bool mNow, mBefore;
        int32_t mCode;
    } directions[] = {{now.mUp, before.mUp, eXboxUp},
                      {now.mDown, before.mDown, eXboxDown},
                      {now.mRight, before.mRight, eXboxRight},
                      {now.mLeft, before.mLeft, eXboxLeft}};
    GameControllerHost &host = Host();
    // Events follow the table's order, not ends before begins: going from 27000 to 0 posts the
    // begin of eXboxUp before the end of eXboxLeft.
    for (const auto &direction : directions) {
        if (direction.mNow == direction.mBefore)
            continue;
        const Vector2 position = host.GetCursorPosition();
        PostPlatformInputEvent(direction.mCode, direction.mNow ? eInputBegin : eInputEnd, position.x, position.y,
                               host.GetAgentUnderCursor(), -1, nullptr);
    }
    state.mPrevState.rgdwPOV[0] = hat;
}
