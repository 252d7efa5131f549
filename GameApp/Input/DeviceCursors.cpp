// Device cursors of separate mice: the table, the capture rules and the events.
#include "GameApp/Input/DeviceCursors.h"

#include <algorithm>
#include <vector>

#include "Core/Console.h"
#include "GameApp/Input/InputCodes.h"
#include "GameApp/Input/InputHooks.h"
#include "GameApp/Input/InputMapper.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Platform/Window/PlatformWindow.h"

namespace {

// Turns the raw input of several mice into separate cursors and input events. ReadRawInput drains
// the source and hands each input to HandleRawInput, which finds the mouse's record, moves it,
// starts or ends the capture and posts buttons; PostDeviceCursorMoves reports the positions that
// changed since its last call. The source, the table, the capture flag and the host override sit
// in one shared object, so RegisterRawInputDevices has to run before there is anything to read.
// Window, pointer and cursor-object access goes through the host, which SetHost can replace.
struct Module {
    std::unique_ptr<RawMouseSource> mpSource;
    std::vector<DeviceCursors::Record> mTable;
    bool mbCaptured = false;
    DeviceCursorHost *mpHost = nullptr;
    std::vector<RawMouseInput> mReadBuffer; // reused every frame
};

Module &TheModule() {
    static Module *spModule = new Module(); // the table lives until the process ends
    return *spModule;
}

// The default host is one static object, so its count of created cursors carries on when an
// override is set and later removed.
DeviceCursorHost &Host() {
    static DeviceCursorHost sDefault;
    Module &module = TheModule();
    return module.mpHost != nullptr ? *module.mpHost : sDefault;
}

// Left and top inclusive, right and bottom exclusive.
bool PointInRect(const WindowRect &rect, int x, int y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

// Both edges inclusive.
bool InsideInclusive(const WindowRect &rect, float x, float y) {
    // In a rect from 0 to 800, x = 800 is inside here but not in PointInRect: a captured cursor
    // resting on the right edge keeps the capture, while a system pointer at 800 cannot start one.
    return rect.left <= x && x <= rect.right && rect.top <= y && y <= rect.bottom;
}

// Integer division drops a half: edges 0 and 801 give 400.
int CentreX(const WindowRect &rect) { return (rect.left + rect.right) / 2; }
int CentreY(const WindowRect &rect) { return (rect.top + rect.bottom) / 2; }

// The button flags in the order they are tested, with their codes and event kinds.
struct ButtonEvent {
    uint16_t mFlags;
    int32_t mCode;
    int32_t mKind;
};
// One input can carry several flags and posts one event for each row it matches, in this order.
// The two extra buttons share a row, so both going down in one input give a single event.
constexpr ButtonEvent kButtonEvents[] = {
    {kRawMouseLeftDown, eInputMouseLeftButton, eInputBegin},
    {kRawMouseLeftUp, eInputMouseLeftButton, eInputEnd},
    {kRawMouseMiddleDown, eInputMouseMiddleButton, eInputBegin},
    {kRawMouseMiddleUp, eInputMouseMiddleButton, eInputEnd},
    {kRawMouseRightDown, eInputMouseRightButton, eInputBegin},
    {kRawMouseRightUp, eInputMouseRightButton, eInputEnd},
    {kRawMouseButton4Down | kRawMouseButton5Down, eInputMouseXButton, eInputBegin},
    {kRawMouseButton4Up | kRawMouseButton5Up, eInputMouseXButton, eInputEnd},
};

} // namespace

// ---- Host ---------------------------------------------------------------------------------------

bool DeviceCursorHost::HasWindow() { return GameWindow::Get() != nullptr; }

WindowRect DeviceCursorHost::GetClientRect() {
    GameWindow *window = GameWindow::Get();
    return window != nullptr ? window->GetClientRect() : WindowRect();
}

void DeviceCursorHost::GetPointerClientPos(int &x, int &y) {
    x = 0;
    y = 0;
    GameWindow *window = GameWindow::Get();
    PlatformWindow *platform = window != nullptr ? PlatformWindow::FromHandle(window->GetHWND()) : nullptr;
    int sx = 0, sy = 0;
    // Both calls must succeed before x and y are written, so a failure leaves 0, 0 and not a
    // position in screen coordinates.
    if (platform != nullptr && PlatformCursor::GetPosition(sx, sy) && platform->ScreenToClient(sx, sy)) {
        x = sx;
        y = sy;
    }
}

bool DeviceCursorHost::IsWindowActive() {
    GameWindow *window = GameWindow::Get();
    return window != nullptr && window->IsActive();
}

// The game's window is the only one the process has: no other can hold the mouse.
bool DeviceCursorHost::IsMouseCapturedElsewhere() { return false; }

void DeviceCursorHost::MovePointerToClient(int x, int y) {
    GameWindow *window = GameWindow::Get();
    PlatformWindow *platform = window != nullptr ? PlatformWindow::FromHandle(window->GetHWND()) : nullptr;
    // ClientToScreen converts x and y in place; SetPosition below needs them in screen
    // coordinates.
    if (platform == nullptr || !platform->ClientToScreen(x, y))
        return;
    PlatformCursor::SetPosition(x, y);
}

void DeviceCursorHost::SetShowSystemCursor(bool show) {
    if (GameWindow *window = GameWindow::Get())
        window->SetShowSystemCursor(show);
}

void DeviceCursorHost::SetSystemCursorVisible(bool visible) {
    if (GetInputHooks().mpSetSystemCursorVisible != nullptr)
        GetInputHooks().mpSetSystemCursorVisible(visible);
}

Vector2 DeviceCursorHost::PixelToNormalised(int x, int y) {
    return GameWindow::PixelToNormalised(static_cast<float>(x), static_cast<float>(y));
}

Agent *DeviceCursorHost::PickAgent(int x, int y) { return GameWindow::PickAgent(x, y, true); }

int DeviceCursorHost::GetFirstCursorIndex() {
    const InputHooks &hooks = GetInputHooks();
    return hooks.mpGetFirstCursorIndex != nullptr ? hooks.mpGetFirstCursorIndex() : 0;
}

// The fallback counts up before it returns, giving 1, 2, 3 and so on, which follow the 0 that
// GetFirstCursorIndex falls back to.
int DeviceCursorHost::CreateCursor() {
    const InputHooks &hooks = GetInputHooks();
    if (hooks.mpCreateCursor != nullptr)
        return hooks.mpCreateCursor();
    // Without cursor objects, each new one is numbered after those before it.
    return ++mCreatedCursors;
}

// Without the service the answer is false, so ReadRawInput discards its input and no moves are
// posted.
bool DeviceCursorHost::IsMultipleCursors() {
    const GameWindowServices &services = GameWindowHooks::Get();
    return services.mIsMultipleCursors != nullptr && services.mIsMultipleCursors();
}

// ---- Module -------------------------------------------------------------------------------------

DeviceCursors::Record *DeviceCursors::SlotRecord(int slot) {
    // The pointer leads into the vector's storage, so it must not be kept across a FindOrCreate
    // that may add a record.
    std::vector<Record> &table = TheModule().mTable;
    return slot >= 0 && static_cast<size_t>(slot) < table.size() ? &table[slot] : nullptr;
}

void DeviceCursors::SetHost(DeviceCursorHost *host) { TheModule().mpHost = host; }

bool DeviceCursors::RegisterRawInputDevices(std::unique_ptr<RawMouseSource> source) {
    Module &module = TheModule();
    // Only the capture is reset; the table stays, so known mice keep their slots when the source
    // is replaced.
    module.mbCaptured = false;
    if (source == nullptr) {
        std::string note;
        source = CreateRawMouseSource("/dev/input", note);
        ConsoleOut(2) << note.c_str();
    }
    module.mpSource = std::move(source);
    return module.mpSource != nullptr;
}

void DeviceCursors::Shutdown() {
    Module &module = TheModule();
    module.mpSource.reset();
    // Without records, the next mouse to send input gets the engine's first cursor again. The host
    // override is not touched.
    module.mTable = std::vector<Record>();
    module.mbCaptured = false;
}

const char *DeviceCursors::GetSourceKind() {
    Module &module = TheModule();
    return module.mpSource != nullptr ? module.mpSource->GetKind() : "";
}

bool DeviceCursors::IsCaptured() { return TheModule().mbCaptured; }

int DeviceCursors::GetDeviceCursorCount() { return static_cast<int>(TheModule().mTable.size()); }

int DeviceCursors::GetDeviceCursorIndex(int slot) {
    const Record *record = SlotRecord(slot);
    return record != nullptr ? record->mCursorIndex : -1;
}

Vector2 DeviceCursors::GetDeviceCursorPos(int slot) {
    const Record *record = SlotRecord(slot);
    return record != nullptr ? Vector2(record->mPosX, record->mPosY) : Vector2(0.0f, 0.0f);
}

void DeviceCursors::SetDeviceCursorPos(int slot, int x, int y) {
    Record *record = SlotRecord(slot);
    if (record == nullptr)
        return;
    // The last posted position is left alone, so the next PostDeviceCursorMoves reports a position
    // set here if it differs.
    record->mPosX = static_cast<float>(x);
    record->mPosY = static_cast<float>(y);
    DeviceCursorHost &host = Host();
    if (host.HasWindow())
        Clamp(*record, host.GetClientRect());
}

void DeviceCursors::Clamp(Record &record, const WindowRect &rect) {
    // The lower bound is applied first, then the upper one: between 0 and 800, -5 becomes 0 and
    // 810 becomes 800.
    record.mPosX = std::min(std::max(record.mPosX, static_cast<float>(rect.left)), static_cast<float>(rect.right));
    record.mPosY = std::min(std::max(record.mPosY, static_cast<float>(rect.top)), static_cast<float>(rect.bottom));
}

DeviceCursors::Record &DeviceCursors::FindOrCreate(uint64_t device, const WindowRect &rect) {
    Module &module = TheModule();
    for (Record &record : module.mTable)
        if (record.mDevice == device)
            return record;
    DeviceCursorHost &host = Host();
    Record created;
    created.mDevice = device;
    // Current and last position start out equal, so a new record alone causes no move event.
    created.mPosX = created.mLastPosX = static_cast<float>(CentreX(rect));
    created.mPosY = created.mLastPosY = static_cast<float>(CentreY(rect));
    // The first mouse takes over the engine's first cursor and later ones ask for a new cursor.
    // The table must be tested before push_back, or it would not be empty for the first mouse.
    created.mCursorIndex = module.mTable.empty() ? host.GetFirstCursorIndex() : host.CreateCursor();
    module.mTable.push_back(created);
    return module.mTable.back();
}

void DeviceCursors::HandleRawInput(const RawMouseInput &input) {
    Module &module = TheModule();
    DeviceCursorHost &host = Host();
    if (!host.HasWindow())
        return;
    const WindowRect rect = host.GetClientRect();
    int ptX = 0, ptY = 0;
    host.GetPointerClientPos(ptX, ptY);
    // These conditions only guard the start of a capture. Once captured, the system pointer's
    // place and the window's focus are not looked at, and only the cursor leaving the rect ends
    // the capture in this method.
    if (!module.mbCaptured &&
        (!PointInRect(rect, ptX, ptY) || !host.IsWindowActive() || host.IsMouseCapturedElsewhere()))
        return;
    // Checked before FindOrCreate, so an input of another type neither adds a record nor changes
    // the capture.
    if (input.mType != 0)
        return;

    Record &record = FindOrCreate(input.mDevice, rect);
    if (!module.mbCaptured) {
        host.SetShowSystemCursor(false);
        host.SetSystemCursorVisible(false);
        // The input that starts the capture only places the cursor at the system pointer; its own
        // motion is not added.
        record.mPosX = static_cast<float>(ptX);
        record.mPosY = static_cast<float>(ptY);
        module.mbCaptured = true;
    } else {
        // The motion is always relative, whatever the mouse's flags say.
        record.mPosX += static_cast<float>(input.mLastX);
        record.mPosY += static_cast<float>(input.mLastY);
    }

    // The test needs the position before Clamp, or a cursor could never leave. With a right edge
    // of 800, a cursor at 795 moved by 5 reaches 800 and stays captured; moved by 10 it reaches
    // 805 and the capture ends.
    if (InsideInclusive(rect, record.mPosX, record.mPosY)) {
        const int centreX = CentreX(rect), centreY = CentreY(rect);
        host.MovePointerToClient(centreX, centreY);
        // The pointer was moved by this code and not by the mouse, so the source is told where it
        // now stands.
        if (module.mpSource != nullptr)
            module.mpSource->OnPointerWarped(centreX, centreY);
        PostButtons(input, record);
        Clamp(record, rect);
        return;
    }
    // The device cursor left the window: the system pointer takes over where it left.
    const int leftX = static_cast<int>(record.mPosX), leftY = static_cast<int>(record.mPosY);
    // The unclamped point is used: a cursor at 805 beside a right edge of 800 puts the pointer at
    // 805, where PointInRect fails, so the next input does not capture again while the pointer
    // stays there.
    host.MovePointerToClient(leftX, leftY);
    if (module.mpSource != nullptr)
        module.mpSource->OnPointerWarped(leftX, leftY);
    module.mbCaptured = false;
    host.SetShowSystemCursor(true);
    host.SetSystemCursorVisible(true);
    // Clamped last, after the overshoot was passed to the pointer. The buttons and wheel of this
    // input are not posted.
    Clamp(record, rect);
}

void DeviceCursors::PostButtons(const RawMouseInput &input, const Record &record) {
    DeviceCursorHost &host = Host();
    const int x = static_cast<int>(record.mPosX), y = static_cast<int>(record.mPosY);
    const Vector2 position = host.PixelToNormalised(x, y);
    for (const ButtonEvent &button : kButtonEvents)
        if ((input.mButtonFlags & button.mFlags) != 0)
            InputMapper::PostEvent(button.mCode, button.mKind, position.x, position.y, host.PickAgent(x, y),
                                   record.mCursorIndex, nullptr);
    if ((input.mButtonFlags & kRawMouseWheel) != 0) {
        // Values from 0x7FFF up count as down: 120 is a step up, while 0xFF88, the 16-bit form of
        // -120, is a step down. A step has no press and release, so it is posted as one end event.
        const int32_t code = input.mButtonData < 0x7FFF ? eInputMouseWheelUp : eInputMouseWheelDown;
        InputMapper::PostEvent(code, eInputEnd, position.x, position.y, host.PickAgent(x, y), record.mCursorIndex,
                               nullptr);
    }
}

void DeviceCursors::ReadRawInput() {
    Module &module = TheModule();
    if (module.mpSource == nullptr)
        return;
    std::vector<RawMouseInput> &inputs = module.mReadBuffer;
    inputs.clear();
    // The source is read even while multiple cursors are off; otherwise old motion could pile up
    // and reach the cursors in one go when they are switched on.
    module.mpSource->Read(inputs);
    if (!Host().IsMultipleCursors())
        return; // idle: what arrived is dropped
    for (const RawMouseInput &input : inputs)
        HandleRawInput(input);
}

void DeviceCursors::PostDeviceCursorMoves() {
    DeviceCursorHost &host = Host();
    // Returning here leaves the last positions as they are, so a position set meanwhile is still
    // posted by the first call that gets past this test.
    if (!host.IsMultipleCursors() || !host.HasWindow())
        return;
    for (Record &record : TheModule().mTable) {
        // Several inputs between two calls give one move to the final position, and a cursor that
        // came back to where it was gives none.
        if (record.mPosX == record.mLastPosX && record.mPosY == record.mLastPosY)
            continue;
        const Vector2 position = host.PixelToNormalised(static_cast<int>(record.mPosX), static_cast<int>(record.mPosY));
        InputMapper::PostEvent(eInputMouseMove, eInputBegin, position.x, position.y, nullptr, record.mCursorIndex,
                               nullptr);
        record.mLastPosX = record.mPosX;
        record.mLastPosY = record.mPosY;
    }
}
