// Game controllers on SDL2 (see GameControllers.h for the state mapping and the protocol).
#include "Platform/Input/GameControllers.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace {

// SDL's game-controller subsystem, up while the system or any device opened through it lives.
class SdlSession {
public:
    SdlSession() {
        // Keeps SDL from installing its own SIGINT and SIGTERM handlers, which would turn those
        // signals into quit events. It has to be set before the subsystem starts.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The game reads its controller whichever window has the focus, as the original did.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // SDL answers 0 on success. The game-controller flag brings up the joystick subsystem too,
        // which the plain SDL_Joystick calls below depend on.
        mbUp = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    }
    ~SdlSession() {
        // SDL counts initialisations per subsystem, so a quit without a successful init would take
        // away a reference that belongs to another user.
        if (mbUp)
            SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    // A copy would quit the subsystem a second time for a single init; sharing goes through
    // shared_ptr instead.
    SdlSession(const SdlSession &) = delete;
    SdlSession &operator=(const SdlSession &) = delete;
    bool IsUp() const { return mbUp; }

private:
    bool mbUp = false;
};

// This text is the identity that Enumerate hands out and Reopen searches for. SDL writes 32 hex
// digits and a terminator, so 64 bytes hold it whole.
std::string GuidText(SDL_JoystickGUID guid) {
    char text[64] = {};
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
    return text;
}

// SDL's -32768..32767 as 0..65535.
int32_t Rescale(Sint16 value) { return int32_t(value) + 32768; }

// The hat as hundredths of a degree clockwise from up; centred (or contradictory) is 0xFFFFFFFF.
uint32_t HatAngle(bool up, bool down, bool left, bool right) {
    // Opposite directions cancel before the angle is chosen: up, down and right together leave
    // only right, which gives 9000.
    if (up && down)
        up = down = false;
    if (left && right)
        left = right = false;
    // Up alone is 0, a real direction, which is why the centre needs a value of its own. Up with
    // left gives 31500, that is 315 degrees.
    if (up)
        return right ? 4500u : left ? 31500u : 0u;
    if (down)
        return right ? 13500u : left ? 22500u : 18000u;
    if (right)
        return 9000u;
    if (left)
        return 27000u;
    return 0xFFFFFFFFu;
}

uint8_t Pressed(bool down) { return down ? 0x80 : 0x00; }

// One controller, held through one of two SDL handles as mbGamepad decides; the other pointer
// stays null. Acquisition is a flag kept here, not an SDL state: Acquire sets it, and Poll,
// Acquire and GetState clear it when they find the device gone, so after a loss the caller must
// Acquire again before GetState delivers.
class SdlGameControllerDevice : public GameControllerDevice {
public:
    SdlGameControllerDevice(std::shared_ptr<SdlSession> session, const GameControllerInstance &instance)
        : mSession(std::move(session)), mIdentity(instance.mIdentity),
          mbGamepad(instance.mDeviceType == kGameControllerTypeGamepad) {
        // A failed open leaves both handles null, which the system's Open detects through IsOpen.
        OpenIndex(instance.mDeviceIndex);
    }
    // The handle is closed in the body, before the members go, so SDL is still up even if mSession
    // holds the last reference.
    ~SdlGameControllerDevice() override { Close(); }

    // Tells only whether a handle exists; an unplugged device still counts as open until Close.
    bool IsOpen() const { return mpController != nullptr || mpJoystick != nullptr; }

    uint32_t Poll() override {
        // Refreshes SDL's axis, button and attachment data. GetState does not do this itself, so
        // it reports what the last update brought.
        SDL_JoystickUpdate();
        if (!IsAttached()) {
            mbAcquired = false;
            return kGameControllerInputLost;
        }
        return mbAcquired ? kGameControllerOk : kGameControllerNotAcquired;
    }

    uint32_t Acquire() override {
        if (!IsAttached()) {
            // Cleared first, so that a failed Reopen leaves the device not acquired.
            mbAcquired = false;
            // Plugged back: the system lists it again under a new index with the same identity.
            if (!Reopen())
                return kGameControllerInputLost;
        }
        mbAcquired = true;
        return kGameControllerOk;
    }

    uint32_t GetState(GameControllerState &state) override {
        if (!IsAttached()) {
            mbAcquired = false;
            return kGameControllerInputLost;
        }
        if (!mbAcquired)
            return kGameControllerNotAcquired;
        // Starts from a fresh record, so controls this device lacks hold defaults and not values
        // from an earlier call. The error returns above leave the caller's record untouched.
        state = GameControllerState();
        if (mpController != nullptr)
            ReadGamepad(state);
        else
            ReadJoystick(state);
        return kGameControllerOk;
    }

private:
    bool IsAttached() const {
        if (mpController != nullptr)
            return SDL_GameControllerGetAttached(mpController) == SDL_TRUE;
        return mpJoystick != nullptr && SDL_JoystickGetAttached(mpJoystick) == SDL_TRUE;
    }

    void OpenIndex(int index) {
        // The index comes from an earlier listing and may lie past the end by now; the object then
        // simply stays without a handle.
        if (index < 0 || index >= SDL_NumJoysticks())
            return;
        if (mbGamepad) {
            // Only devices with an SDL controller mapping open this way. There is no fallback to
            // the joystick handle, because GetState picks the read method by which pointer is set.
            if (SDL_IsGameController(index))
                mpController = SDL_GameControllerOpen(index);
        } else {
            mpJoystick = SDL_JoystickOpen(index);
        }
    }

    void Close() {
        if (mpController != nullptr)
            SDL_GameControllerClose(mpController);
        if (mpJoystick != nullptr)
            SDL_JoystickClose(mpJoystick);
        // Nulling both pointers lets Close run again, as it does when the destructor follows a
        // Reopen.
        mpController = nullptr;
        mpJoystick = nullptr;
    }

    bool Reopen() {
        // Lets SDL notice newly plugged devices before they are counted.
        SDL_JoystickUpdate();
        const int count = SDL_NumJoysticks();
        for (int index = 0; index < count; ++index) {
            if (GuidText(SDL_JoystickGetDeviceGUID(index)) != mIdentity)
                continue;
            if (mbGamepad && !SDL_IsGameController(index))
                continue;
            // The old handle is given up only once a candidate matches. If that candidate does not
            // open, both handles are null and the search goes on; the first one that opens and is
            // attached wins.
            Close();
            OpenIndex(index);
            if (IsAttached())
                return true;
        }
        return false;
    }

    void ReadGamepad(GameControllerState &state) const {
        SDL_GameController *pad = mpController;
        state.lX = Rescale(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX));
        state.lY = Rescale(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY));
        state.lRx = Rescale(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX));
        state.lRy = Rescale(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY));
        // One axis for both triggers: the left one pulls it toward 65535, the right toward 0.
        const int32_t left = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
        const int32_t right = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
        // Triggers run from 0 to 32767, so the sum lies between 0 (right fully pulled) and 65534
        // (left fully pulled), with 32767 for both at rest or both pulled alike.
        const int64_t combined = int64_t(left < 0 ? 0 : left) - int64_t(right < 0 ? 0 : right) + 32767;
        // Stretches 0..65534 to 0..65535: 65534 becomes 65535 and 32767 stays 32767. The product
        // can reach about 4.29 billion, too much for a signed 32-bit value, hence the 64-bit sum.
        state.lZ = int32_t(combined * 65535 / 65534);
        state.lRz = 32767;
        // The position in this table is the button's index in the state: A is 0, right stick 9.
        // Reordering it renumbers the buttons for the reader of the state.
        static constexpr SDL_GameControllerButton kButtons[] = {
            SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_X,
            SDL_CONTROLLER_BUTTON_Y,         SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
            SDL_CONTROLLER_BUTTON_BACK,      SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_LEFTSTICK,
            SDL_CONTROLLER_BUTTON_RIGHTSTICK};
        for (size_t i = 0; i < sizeof kButtons / sizeof kButtons[0]; ++i)
            state.rgbButtons[i] = Pressed(SDL_GameControllerGetButton(pad, kButtons[i]) != 0);
        state.rgdwPOV[0] = HatAngle(SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP) != 0,
                                    SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN) != 0,
                                    SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) != 0,
                                    SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) != 0);
    }

    void ReadJoystick(GameControllerState &state) const {
        SDL_Joystick *stick = mpJoystick;
        const int axes = SDL_JoystickNumAxes(stick);
        // An axis the device lacks reads 32768, the same as a centred one, since Rescale(0) is
        // 32768.
        auto axis = [&](int index) { return index < axes ? Rescale(SDL_JoystickGetAxis(stick, index)) : 32768; };
        state.lX = axis(0);
        state.lY = axis(1);
        state.lZ = axis(2);
        // With exactly four axes the last one goes to lRz, and lRx and lRy stay centred. Otherwise
        // axes 3, 4 and 5 fill lRx, lRy and lRz in order, so a six-axis stick uses all three.
        if (axes == 4) {
            state.lRx = 32768;
            state.lRy = 32768;
            state.lRz = axis(3);
        } else {
            state.lRx = axis(3);
            state.lRy = axis(4);
            state.lRz = axis(5);
        }
        const int buttons = SDL_JoystickNumButtons(stick);
        // Buttons from index 128 on are ignored.
        for (int i = 0; i < buttons && i < 128; ++i)
            state.rgbButtons[i] = Pressed(SDL_JoystickGetButton(stick, i) != 0);
        // Only the first hat is read; without one the field keeps its default. SDL's hat is a bit
        // mask, so a diagonal sets two bits.
        if (SDL_JoystickNumHats(stick) > 0) {
            const Uint8 hat = SDL_JoystickGetHat(stick, 0);
            state.rgdwPOV[0] = HatAngle((hat & SDL_HAT_UP) != 0, (hat & SDL_HAT_DOWN) != 0, (hat & SDL_HAT_LEFT) != 0,
                                        (hat & SDL_HAT_RIGHT) != 0);
        }
    }

    // Declared first and so destroyed last. It keeps SDL up for this device even after the system
    // that opened it is gone.
    std::shared_ptr<SdlSession> mSession;
    std::string mIdentity;
    bool mbGamepad;
    bool mbAcquired = false;
    SDL_GameController *mpController = nullptr;
    SDL_Joystick *mpJoystick = nullptr;
};

class SdlGameControllerSystem : public GameControllerSystem {
public:
    explicit SdlGameControllerSystem(std::shared_ptr<SdlSession> session) : mSession(std::move(session)) {}

    std::vector<GameControllerInstance> Enumerate() override {
        std::vector<GameControllerInstance> found;
        SDL_JoystickUpdate();
        const int count = SDL_NumJoysticks();
        for (int index = 0; index < count; ++index) {
            GameControllerInstance instance;
            // SDL may have no name for a device, and a std::string must not be built from null.
            const char *name = SDL_JoystickNameForIndex(index);
            instance.mProductName = name != nullptr ? name : "";
            // This choice also decides which SDL handle the device gets when it is opened.
            const bool gamepad = SDL_IsGameController(index) == SDL_TRUE;
            instance.mDeviceType = gamepad ? kGameControllerTypeGamepad : kGameControllerTypeJoystick;
            const SDL_GameControllerType type = SDL_GameControllerTypeForIndex(index);
            instance.mbXboxFamily = type == SDL_CONTROLLER_TYPE_XBOX360 || type == SDL_CONTROLLER_TYPE_XBOXONE;
            // The index holds only until devices come or go; the identity below is what finds the
            // device again.
            instance.mDeviceIndex = index;
            instance.mIdentity = GuidText(SDL_JoystickGetDeviceGUID(index));
            found.push_back(std::move(instance));
        }
        return found;
    }

    std::unique_ptr<GameControllerDevice> Open(const GameControllerInstance &instance) override {
        auto device = std::make_unique<SdlGameControllerDevice>(mSession, instance);
        if (!device->IsOpen())
            return nullptr;
        return device;
    }

private:
    std::shared_ptr<SdlSession> mSession;
};

} // namespace

std::unique_ptr<GameControllerSystem> CreateSdlGameControllerSystem() {
    auto session = std::make_shared<SdlSession>();
    // A session that did not start is dropped here without quitting the subsystem.
    if (!session->IsUp())
        return nullptr;
    return std::make_unique<SdlGameControllerSystem>(std::move(session));
}
