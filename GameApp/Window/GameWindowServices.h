// What the game window asks of the engine subsystems around it, installed by them when they
// start: the render device (windowed flag, full-screen size, viewport, resets), the cameras, the
// agent picking and cursor objects of the scene, the device cursors of separate mice, the
// controller's pad cursor. Each entry may be missing; the window then uses its own answer:
// it keeps the windowed flag and the full-screen size itself and applies them to its window, it
// picks no agent, and it reads the pointer from the window system.
// Invariant: the window never calls an entry that is not installed.
#pragma once

#include "Core/Math/Vector2.h"
#include "Platform/Window/WindowMessages.h"

class Agent;

struct GameWindowServices {
    // --- Render device ---
    // Whether a device exists and draws (its viewport then confines the cursor).
    bool (*mIsDeviceActive)() = nullptr;
    bool (*mIsWindowed)() = nullptr;
    // Flips windowed and full screen; `store` writes "Windowed" to the preferences.
    void (*mToggleWindowed)(bool store) = nullptr;
    Vector2 (*mGetFullscreenSize)() = nullptr;
    void (*mSetFullscreenSize)(const Vector2 &size) = nullptr;
    // The client area was resized by the user to this size.
    void (*mApplyWindowSize)(int width, int height) = nullptr;
    void (*mRequestReset)() = nullptr;
    bool (*mGetViewportRect)(WindowRect &rect) = nullptr;
    // --- Scene ---
    void (*mUpdateAllAspectRatios)() = nullptr;
    // The agent of the selectable at a pixel of the client area, or null.
    Agent *(*mPickAgent)(int x, int y, bool enabledOnly) = nullptr;
    // Whether the agent's selectable holds the pixel; false when the agent has none.
    bool (*mIsAgentAtPoint)(Agent *agent, int x, int y) = nullptr;
    // The pixel position of cursor object `index`; false when there is no such cursor.
    bool (*mGetCursorObjectPos)(int index, int &x, int &y) = nullptr;
    void (*mDrawCursors)() = nullptr;
    // --- Separate mice (device cursors) ---
    bool (*mIsMultipleCursors)() = nullptr;
    int (*mGetDeviceCursorCount)() = nullptr;
    // The cursor index of a device slot; -1 for a slot outside the table.
    int (*mGetDeviceCursorIndex)(int slot) = nullptr;
    bool (*mGetDeviceCursorPos)(int slot, float &x, float &y) = nullptr;
    void (*mSetDeviceCursorPos)(int slot, int x, int y) = nullptr;
    void (*mHandleRawInput)(int64_t lParam) = nullptr;
    // --- Game controller ---
    // The pad cursor stands in for cursor 0 while joystick input is off: true and its position
    // then, false otherwise.
    bool (*mGetPadCursorIfActive)(float &x, float &y) = nullptr;
    void (*mSetPadCursor)(float x, float y) = nullptr;
};

namespace GameWindowHooks {

void Install(const GameWindowServices &services);
const GameWindowServices &Get();

} // namespace GameWindowHooks
