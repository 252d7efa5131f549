// Device cursors: one cursor per physical mouse while scripts switch multiple cursors on. Each
// mouse (Platform/Input/RawMice.h: Linux input devices where readable, else the system mouse)
// gets a record in the device-cursor table the first time it sends input; the record's cursor
// moves by the mouse's relative motion inside the game window's client area and is bound to an
// engine cursor object, whose index goes with the input events of that mouse.
//
// Capture: the first mouse input over the active window (with no other window holding the mouse)
// hides the system pointer, starts that mouse's cursor at the pointer and captures; while
// captured every mouse's motion counts and the system pointer is kept in the middle of the
// window. A device cursor pushed beyond the client area (either edge value itself still counts
// as inside) releases the capture and shows the system pointer where it left. Button and wheel
// events are posted only while the moving cursor is inside.
//
// The input is read once per frame at the start of the input dispatch (the original platform
// delivered it as window messages before the frame; the order of events is the same). With
// multiple cursors off, input that arrives is dropped and the table and capture stay as they are.
//
// Invariants: records are never removed and keep their slot; a record's position lies inside the
// client rectangle (edges included) after every input it received; main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Core/Math/Vector2.h"
#include "Platform/Input/RawMice.h"
#include "Platform/Window/WindowMessages.h"

class Agent;

// What the device cursors ask of the window, the scene and the application (replaced by tests).
class DeviceCursorHost {
public:
    virtual ~DeviceCursorHost() = default;
    virtual bool HasWindow();
    virtual WindowRect GetClientRect();
    // The system pointer in client coordinates.
    virtual void GetPointerClientPos(int &x, int &y);
    virtual bool IsWindowActive();
    // Whether a window other than the game window holds the mouse capture.
    virtual bool IsMouseCapturedElsewhere();
    // Moves the system pointer to a client position.
    virtual void MovePointerToClient(int x, int y);
    // The game window's wish to show the system pointer, and the pointer's visibility itself.
    virtual void SetShowSystemCursor(bool show);
    virtual void SetSystemCursorVisible(bool visible);
    virtual Vector2 PixelToNormalised(int x, int y);
    // The agent at a client pixel (enabled agents only), or null.
    virtual Agent *PickAgent(int x, int y);
    // The engine's first cursor object's index, and a new cursor object's index.
    virtual int GetFirstCursorIndex();
    virtual int CreateCursor();
    // The cursor module's multiple-cursors switch.
    virtual bool IsMultipleCursors();

private:
    int mCreatedCursors = 0;
};

class DeviceCursors {
public:
    struct Record {
        uint64_t mDevice = 0;
        float mPosX = 0.0f;
        float mPosY = 0.0f;
        float mLastPosX = 0.0f;
        float mLastPosY = 0.0f;
        int32_t mCursorIndex = 0;
    };

    // Start-up: chooses the mice's source (`source` when given, else the input devices of
    // /dev/input where readable, else the system mouse) and clears the capture. Answers whether
    // a source exists.
    static bool RegisterRawInputDevices(std::unique_ptr<RawMouseSource> source = nullptr);
    // Drops the source, the table and the capture (end of the process; tests).
    static void Shutdown();

    // One input of one mouse.
    static void HandleRawInput(const RawMouseInput &input);
    // Reads what the source has and handles each input (drops it with multiple cursors off).
    static void ReadRawInput();
    // Per frame: a pointer move for every device cursor that moved since the last one.
    static void PostDeviceCursorMoves();

    static int GetDeviceCursorCount();
    // The record's cursor index; -1 for a slot outside the table.
    static int GetDeviceCursorIndex(int slot);
    // The record's position; 0, 0 for a slot outside the table.
    static Vector2 GetDeviceCursorPos(int slot);
    // Moves a record's cursor (kept inside the client area when there is a window).
    static void SetDeviceCursorPos(int slot, int x, int y);
    static bool IsCaptured();
    static const char *GetSourceKind();

    // Tests replace the host (null: the engine's own).
    static void SetHost(DeviceCursorHost *host);

private:
    static Record *SlotRecord(int slot);
    static Record &FindOrCreate(uint64_t device, const WindowRect &rect);
    static void PostButtons(const RawMouseInput &input, const Record &record);
    static void Clamp(Record &record, const WindowRect &rect);
};
