// Separate mice: relative motion, buttons and wheel steps of each physical mouse, as records in
// the shape of the original platform's raw mouse input (device, relative x and y, button flags,
// wheel data), so the engine's device cursors work the same whatever reads the mice.
//
// Two sources: Linux input devices (every readable /dev/input/event* that reports relative x/y
// and a left button, read without blocking through libevdev; one record per device report, at
// each SYN_REPORT), and, when no such device can be read (no permission, no devices, a
// container), the one system mouse through SDL2's event stream (device 0). CreateRawMouseSource
// picks the first that works and says which.
//
// Invariants: main thread only; Read never blocks and never returns a record of another type
// than a mouse; a device that goes away (unplugged, read error) is dropped and never read again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct input_event;

// Button flags, as the original platform numbers them.
enum RawMouseButtonFlag : uint16_t {
    kRawMouseLeftDown = 0x0001,
    kRawMouseLeftUp = 0x0002,
    kRawMouseRightDown = 0x0004,
    kRawMouseRightUp = 0x0008,
    kRawMouseMiddleDown = 0x0010,
    kRawMouseMiddleUp = 0x0020,
    kRawMouseButton4Down = 0x0040,
    kRawMouseButton4Up = 0x0080,
    kRawMouseButton5Down = 0x0100,
    kRawMouseButton5Up = 0x0200,
    kRawMouseWheel = 0x0400,
};

// One wheel notch, in the wheel data's units.
constexpr int16_t kRawMouseWheelDelta = 120;

struct RawMouseInput {
    uint64_t mDevice = 0;     // which mouse (stable while the source lives)
    uint32_t mType = 0;       // 0: a mouse (the only type the sources produce)
    int32_t mLastX = 0;       // relative motion
    int32_t mLastY = 0;
    uint16_t mButtonFlags = 0;
    uint16_t mButtonData = 0; // the wheel delta as an unsigned 16-bit value (up positive)
};

class RawMouseSource {
public:
    virtual ~RawMouseSource() = default;
    // "evdev" or "sdl".
    virtual const char *GetKind() const = 0;
    // Appends the records that arrived since the last call.
    virtual void Read(std::vector<RawMouseInput> &out) = 0;
    // The engine moved the system pointer to this client position. Input devices never see
    // such moves; the system mouse reports one as motion, which must not count as the user's.
    virtual void OnPointerWarped(int /*clientX*/, int /*clientY*/) {}
};

// Collects the events of one input device into records: motion, buttons and wheel notches add
// up until the device's SYN_REPORT closes a record (one record per report that changed anything).
class EvdevMouseTranslator {
public:
    explicit EvdevMouseTranslator(uint64_t device) : mDevice(device) {}
    // Answers true (and fills `out`) when the event closed a record.
    bool Feed(const input_event &event, RawMouseInput &out);

private:
    uint64_t mDevice;
    RawMouseInput mPending;
    int32_t mWheel = 0;
    bool mbDirty = false;
};

// Every readable mouse below `folder` ("/dev/input" normally); null when none can be read.
std::unique_ptr<RawMouseSource> CreateEvdevMouseSource(const std::string &folder);
// The system mouse through SDL2's event stream (SDL's event subsystem is started for it).
std::unique_ptr<RawMouseSource> CreateSdlMouseSource();
// The input devices below `folder` where they are readable, else the system mouse; `note`
// receives a line for the console that says which.
std::unique_ptr<RawMouseSource> CreateRawMouseSource(const std::string &folder, std::string &note);
