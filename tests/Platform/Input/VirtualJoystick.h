// A controller for tests: an SDL2 virtual joystick, either a gamepad (SDL gives it its default
// controller mapping) or a plain joystick with four axes, twelve buttons and a hat. It needs no
// display; the test keeps SDL's game-controller subsystem up while it is plugged in.
#pragma once

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdint>

class VirtualJoystick {
public:
    // SDL maps a virtual trigger's full range onto 0..32767: released is the bottom.
    static constexpr int kReleased = -32768;

    VirtualJoystick() = default;
    VirtualJoystick(const VirtualJoystick &) = delete;
    VirtualJoystick &operator=(const VirtualJoystick &) = delete;
    ~VirtualJoystick() { Unplug(); }

    void Plug(bool gamepad, const char *name, uint16_t vendor = 0, uint16_t product = 0) {
        SDL_zero(mDesc);
        mDesc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        mDesc.type = gamepad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_FLIGHT_STICK;
        mDesc.naxes = gamepad ? SDL_CONTROLLER_AXIS_MAX : 4;
        mDesc.nbuttons = gamepad ? SDL_CONTROLLER_BUTTON_MAX : 12;
        mDesc.nhats = gamepad ? 0 : 1;
        mDesc.name = name;
        mDesc.vendor_id = vendor;
        mDesc.product_id = product;
        mbGamepad = gamepad;
        PlugBack();
    }
    // Attaches the same controller again (a new device index, the same identity).
    void PlugBack() {
        mIndex = SDL_JoystickAttachVirtualEx(&mDesc);
        ASSERT_GE(mIndex, 0) << SDL_GetError();
        mpStick = SDL_JoystickOpen(mIndex);
        ASSERT_NE(mpStick, nullptr) << SDL_GetError();
        if (mbGamepad) {
            Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, kReleased);
            Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, kReleased);
        }
    }
    void Unplug() {
        if (mpStick == nullptr)
            return;
        SDL_JoystickClose(mpStick);
        SDL_JoystickDetachVirtual(mIndex);
        SDL_JoystickUpdate();
        mpStick = nullptr;
    }

    void Button(int button, bool down) { SDL_JoystickSetVirtualButton(mpStick, button, down ? 1 : 0); }
    void Axis(int axis, int value) { SDL_JoystickSetVirtualAxis(mpStick, axis, Sint16(value)); }
    void Hat(Uint8 value) { SDL_JoystickSetVirtualHat(mpStick, 0, value); }
    int GetIndex() const { return mIndex; }

private:
    SDL_VirtualJoystickDesc mDesc{};
    bool mbGamepad = true;
    int mIndex = -1;
    SDL_Joystick *mpStick = nullptr;
};
