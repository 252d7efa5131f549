// The abstract game window and the desktop window's shared operations: the singleton, the
// modes, the windowed and full-screen state kept until the render device takes it over,
// coordinates, picking and the cursors.
#include "GameApp/Window/GameWindow.h"

#include "GameApp/Window/GameWindowModes.h"
#include "GameApp/Window/GameWindowServices.h"
#include "GameApp/Window/InputEvents.h"
#include "GameApp/Window/WindowPrefs.h"
#include "Platform/CRT/WinCRT.h"

namespace {

// Not an owning pointer: it is only set and cleared here, and the window is not deleted through
// it.
GameWindow *gpWindow = nullptr;
// A table of optional functions. Each entry is tested before its call, and a null one selects the
// fallback written beside it, so the window works with none, some or all of them installed.
GameWindowServices gServices;
bool gDoPostUpdateScriptCall = false;

// The display state while no render device keeps it.
struct DisplayState {
    bool mbWindowed = true;
    // While false, GetFullscreenSize prefers the stored preference to the size below.
    // SetFullscreenSize turns it on when it keeps the size here.
    bool mbFullscreenSizeKnown = false;
    Vector2 mFullscreenSize = Vector2(800.0f, 450.0f);
    Vector2 mWindowSize = Vector2(800.0f, 450.0f);
    int mPendingResets = 0;
};

DisplayState &Display() {
    static DisplayState sState;
    return sState;
}

// Either passes the request on at once or counts it. Nothing here lowers the count, so requests
// made before a service is installed stay visible through GetPendingResetCount.
void RequestReset() {
    if (gServices.mRequestReset != nullptr)
        gServices.mRequestReset();
    else
        ++Display().mPendingResets;
}

// Left squared to save the root. Callers compare with 1e-6, a distance of 0.001, so float noise
// counts as the same size while a difference of one pixel gives 1 and counts as a change.
float SquaredDistance(const Vector2 &a, const Vector2 &b) {
    float dx = a.x - b.x;
    float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// The SDL window, when the singleton is the desktop window.

} // namespace

namespace GameWindowHooks {
// Replaces the whole table by a copy. An entry left null in the new table switches its operation
// back to the fallback, even if an earlier table had filled it.
void Install(const GameWindowServices &services) { gServices = services; }
const GameWindowServices &Get() { return gServices; }
} // namespace GameWindowHooks

// --- GameWindow ---------------------------------------------------------------------------------

GameWindow::GameWindow(GameWindow *self) {
    // Stored before the mode is entered, so code run by OnEnter already finds the window through
    // Get. The derived part is not constructed yet at that point: a virtual call would reach this
    // base class, where GetCursorCount and GetCursorPos are pure.
    gpWindow = self;
    mShowSystemCursor = true;
    mModes = new GameWindow_GameMode();
    // Both pointers lead to the same object here, but only mModes owns it. mCurrentMode must not
    // be deleted.
    mCurrentMode = mModes;
    mModes->OnEnter();
}

GameWindow::~GameWindow() {
    delete mModes;
    mModes = nullptr;
    mCurrentMode = nullptr;
    // The test keeps a newer window registered if it has taken over the singleton before this one
    // goes.
    if (gpWindow == this)
        gpWindow = nullptr;
}

GameWindow *GameWindow::Get() { return gpWindow; }

void GameWindow::ConfineCursorToRect(int, int, int, int) {}
void GameWindow::ConfineCursor(bool) {}

void GameWindow::SetCursorPos(int index, int x, int y) {
    // Moves no pointer itself; it only posts the event. The pixels are divided by the client size,
    // so 400, 225 in a client area of 800 x 450 is posted as 0.5, 0.5.
    Vector2 position = PixelToNormalised(static_cast<float>(x), static_cast<float>(y));
    InputEvents::Post(784, 0, position.x, position.y, nullptr, index, nullptr);
}

void GameWindow::ReleaseModes() {
    // Cleared before the holder is deleted, so a per-frame hook called from then on finds no mode
    // instead of a dying one. The destructor may still run afterwards, since deleting the null
    // mModes does nothing.
    mCurrentMode = nullptr;
    delete mModes;
    mModes = nullptr;
    if (gpWindow == this)
        gpWindow = nullptr;
}

void GameWindow::DrawModeOverlay() {
    if (mCurrentMode != nullptr)
        mCurrentMode->DrawOverlay();
}

void GameWindow::ModeRenderHook() {
    if (mCurrentMode != nullptr)
        mCurrentMode->OnRenderScene();
}

void GameWindow::ModePresentedHook() {
    if (mCurrentMode != nullptr)
        mCurrentMode->OnFramePresented();
}

void GameWindow::ModeSpareHookA() {
    if (mCurrentMode != nullptr)
        mCurrentMode->SpareHookA();
}

void GameWindow::ModeSpareHookB() {
    if (mCurrentMode != nullptr)
        mCurrentMode->SpareHookB();
}

// Translates a cursor index into the slot that carries it. On the desktop window without multiple
// cursors there is one slot with index 0, so index 0 gives 0 and any other index gives -1.
int GameWindow::FindCursorSlot(int cursorIndex) {
    int count = GetCursorCount();
    for (int slot = 0; slot < count; ++slot)
        if (GetCursorIndexOfDevice(slot) == cursorIndex)
            return slot;
    return -1;
}

bool GameWindow::IsWindowed() {
    if (gServices.mIsWindowed != nullptr)
        return gServices.mIsWindowed();
    return Display().mbWindowed;
}

void GameWindow::ApplyStyle(const GameWindowStyle &wanted) {
    for (int field = 0; field < GameWindowStyle::eFieldCount; ++field) {
        if (mStyle.mFields[field] == wanted.mFields[field])
            continue;
        // Recorded before it is written, so if the write leads back into ApplyStyle this field
        // already counts as done. Applying the same look twice writes nothing the second time,
        // while going from windowed to full screen changes all four fields.
        mStyle.mFields[field] = wanted.mFields[field];
        WriteStyleField(static_cast<GameWindowStyle::Field>(field), wanted.mFields[field]);
    }
}

// The default values of GameWindowStyle are the windowed look.
void GameWindow::ApplyWindowedStyle() { ApplyStyle(GameWindowStyle()); }

void GameWindow::ApplyFullscreenStyle() {
    GameWindowStyle style;
    style.mFields[GameWindowStyle::eBorder] = false;
    style.mFields[GameWindowStyle::eFullscreen] = true;
    style.mFields[GameWindowStyle::eTopmost] = true;
    style.mFields[GameWindowStyle::eTaskbar] = false;
    ApplyStyle(style);
}

void GameWindow::ToggleWindowed(bool store) {
    // An installed service takes over the whole switch, including what `store` means; the flag,
    // style and reset below belong to the fallback only.
    if (gServices.mToggleWindowed != nullptr) {
        gServices.mToggleWindowed(store);
        return;
    }
    DisplayState &display = Display();
    // Flipped before the style is written, so IsWindowed already gives the new state to whatever
    // the style change sets off. The flag also changes when there is no window to restyle.
    display.mbWindowed = !display.mbWindowed;
    if (store)
        WindowPrefs::SetBool("Windowed", display.mbWindowed);
    if (gpWindow != nullptr) {
        if (display.mbWindowed)
            gpWindow->ApplyWindowedStyle();
        else
            gpWindow->ApplyFullscreenStyle();
    }
    RequestReset();
}

Vector2 GameWindow::GetFullscreenSize() {
    if (gServices.mGetFullscreenSize != nullptr)
        return gServices.mGetFullscreenSize();
    DisplayState &display = Display();
    if (!display.mbFullscreenSizeKnown) {
        // Until a size is set, the preference holds the wish ("Fullscreen Size").
        Vector2 stored;
        // A stored size with a side below one pixel is ignored, and so is NaN, because it fails
        // both comparisons. The answer is then the built-in 800 x 450.
        if (WindowPrefs::GetVector2("Fullscreen Size", stored) && stored.x >= 1.0f && stored.y >= 1.0f)
            return stored;
    }
    return display.mFullscreenSize;
}

void GameWindow::ApplyWindowSize(int width, int height) {
    if (gServices.mApplyWindowSize != nullptr) {
        gServices.mApplyWindowSize(width, height);
        return;
    }
    DisplayState &display = Display();
    Vector2 size(static_cast<float>(width), static_cast<float>(height));
    // An unchanged size ends here, without writing the preference or asking for a reset. The kept
    // size starts at 800 x 450, so reporting just that size first does nothing.
    if (SquaredDistance(size, display.mWindowSize) < 1e-6f)
        return;
    display.mWindowSize = size;
    WindowPrefs::SetVector2("Window Size", size);
    RequestReset();
}

int GameWindow::GetPendingResetCount() { return Display().mPendingResets; }

Vector2 GameWindow::PixelToNormalised(float x, float y) {
    if (gpWindow == nullptr)
        return Vector2(0.0f, 0.0f);
    WindowRect rect = gpWindow->GetClientRect();
    // A window without a client area (minimised) has no positions inside it.
    float width = static_cast<float>(rect.right - rect.left);
    float height = static_cast<float>(rect.bottom - rect.top);
    // The result is not clamped: x = 900 in a client area 800 wide gives 1.125. Callers must
    // expect values outside 0 to 1 for places outside the window.
    return Vector2(width != 0.0f ? x / width : 0.0f, height != 0.0f ? y / height : 0.0f);
}

void GameWindow::NormalisedToPixel(float nx, float ny, int &x, int &y) {
    // Without a window x and y keep their old values, so the caller has to initialise them.
    if (gpWindow == nullptr)
        return;
    WindowRect rect = gpWindow->GetClientRect();
    // A script's position may be any number (NaN, or far off the window): such a place gives the
    // int range's nearest end, or 0, instead of an undefined conversion.
    x = WinCRT::TruncToInt32(static_cast<float>(rect.right - rect.left) * nx);
    // Fractions are cut off, not rounded: 0.999 of a height of 450 is 449.55 and gives 449.
    y = WinCRT::TruncToInt32(static_cast<float>(rect.bottom - rect.top) * ny);
}

Vector2 GameWindow::GetCursorPosNormalised(int index) {
    if (gpWindow == nullptr)
        return Vector2(0.0f, 0.0f);
    // Starts at 0, 0 because GetCursorPos may leave its outputs alone; a cursor without a position
    // is therefore reported at the top-left corner.
    int x = 0, y = 0;
    gpWindow->GetCursorPos(index, x, y);
    return PixelToNormalised(static_cast<float>(x), static_cast<float>(y));
}

void GameWindow::ClientRectToScreen(WindowRect &rect) {
    PlatformWindow *window = gpWindow != nullptr ? PlatformWindow::FromHandle(gpWindow->GetHWND()) : nullptr;
    if (window == nullptr)
        return;
    // The two corners are converted separately and in place. When there is no platform window the
    // rectangle stays in client coordinates.
    window->ClientToScreen(rect.left, rect.top);
    window->ClientToScreen(rect.right, rect.bottom);
}

Agent *GameWindow::PickAgent(int x, int y, bool enabledOnly) {
    // An inactive window picks nothing, so agents do not react to a pointer over a window the
    // player has left. GetAgentUnderCursor comes through here too.
    if (gpWindow == nullptr || !gpWindow->IsActive() || gServices.mPickAgent == nullptr)
        return nullptr;
    return gServices.mPickAgent(x, y, enabledOnly);
}

Agent *GameWindow::GetAgentUnderCursor(int cursorIndex, bool enabledOnly) {
    int x = 0, y = 0;
    if (gServices.mGetCursorObjectPos == nullptr || !gServices.mGetCursorObjectPos(cursorIndex, x, y))
        return nullptr;
    return PickAgent(x, y, enabledOnly);
}

bool GameWindow::IsAgentAtPoint(Agent *agent, int x, int y) {
    return agent != nullptr && gServices.mIsAgentAtPoint != nullptr && gServices.mIsAgentAtPoint(agent, x, y);
}

bool GameWindow::IsAgentUnderCursor(Agent *agent, int cursorIndex) {
    int x = 0, y = 0;
    if (gServices.mGetCursorObjectPos == nullptr || !gServices.mGetCursorObjectPos(cursorIndex, x, y))
        return false;
    return IsAgentAtPoint(agent, x, y);
}

void GameWindow::RestorePosition() {
    int left = 0, top = 0;
    if (!WindowPrefs::IsLoaded() || !WindowPrefs::GetWindowPosition(left, top))
        return;
    // The cast gives null both for a missing window and for one that is not a desktop window, so
    // this one test covers both cases.
    if (auto *window = dynamic_cast<GameWindow_PC *>(gpWindow))
        window->SetWindowPos(left, top);
}

// --- GameWindow_PC ------------------------------------------------------------------------------

int GameWindow_PC::GetCursorCount() {
    // With multiple cursors the devices decide the count, and 0 is possible when no counting
    // service is installed. FindCursorSlot then finds no slot at all.
    if (gServices.mIsMultipleCursors != nullptr && gServices.mIsMultipleCursors())
        return gServices.mGetDeviceCursorCount != nullptr ? gServices.mGetDeviceCursorCount() : 0;
    return 1;
}

int GameWindow_PC::GetCursorIndexOfDevice(int slot) {
    if (gServices.mIsMultipleCursors != nullptr && gServices.mIsMultipleCursors())
        return gServices.mGetDeviceCursorIndex != nullptr ? gServices.mGetDeviceCursorIndex(slot) : -1;
    return 0;
}

void GameWindow_PC::GetCursorPos(int index, int &x, int &y) {
    float fx = 0.0f, fy = 0.0f;
    // The sources are asked in a fixed order: an active pad cursor comes first and stands for
    // index 0 only, then the device cursors, then the system cursor.
    if (index == 0 && gServices.mGetPadCursorIfActive != nullptr && gServices.mGetPadCursorIfActive(fx, fy)) {
        x = static_cast<int>(fx);
        y = static_cast<int>(fy);
        return;
    }
    if (gServices.mIsMultipleCursors != nullptr && gServices.mIsMultipleCursors()) {
        if (gServices.mGetDeviceCursorPos != nullptr && gServices.mGetDeviceCursorPos(index, fx, fy)) {
            x = static_cast<int>(fx);
            y = static_cast<int>(fy);
        } else {
            // With multiple cursors a failed query gives 0, 0, whereas the system cursor branch
            // below leaves x and y untouched on failure.
            x = 0;
            y = 0;
        }
        return;
    }
    if (index == 0) {
        int sx = 0, sy = 0;
        PlatformWindow *window = PlatformWindow::FromHandle(GetHWND());
        // Works on local copies, which reach the caller only after the position was read and
        // converted to client pixels. A half-finished result in screen coordinates is not handed
        // out.
        if (PlatformCursor::GetPosition(sx, sy) && window != nullptr && window->ScreenToClient(sx, sy)) {
            x = sx;
            y = sy;
        }
    }
}

void GameWindow_PC::SetCursorPos(int index, int x, int y) {
    // `index` names a cursor, while the services below want the slot, so an index that no slot
    // carries ends the call before anything moves.
    int slot = FindCursorSlot(index);
    if (slot == -1)
        return;
    WindowRect viewport;
    if (gServices.mIsDeviceActive != nullptr && gServices.mIsDeviceActive() && gServices.mGetViewportRect != nullptr &&
        gServices.mGetViewportRect(viewport)) {
        // The shift comes first because the pad, device and system cursors below all use the
        // shifted position. With a viewport at left 100, x = 50 becomes 150.
        x += viewport.left;
        y += viewport.top;
    }
    // Does not end the call: the pad cursor is set along with the device or system cursor, so that
    // both are at the same place.
    if (slot == 0 && gServices.mSetPadCursor != nullptr)
        gServices.mSetPadCursor(static_cast<float>(x), static_cast<float>(y));
    if (gServices.mIsMultipleCursors != nullptr && gServices.mIsMultipleCursors()) {
        if (gServices.mSetDeviceCursorPos != nullptr)
            gServices.mSetDeviceCursorPos(slot, x, y);
        return;
    }
    if (slot != 0)
        return;
    // Only the system cursor is set in screen coordinates, so this conversion must stay behind the
    // pad and device calls, which take the position unconverted.
    if (PlatformWindow *window = PlatformWindow::FromHandle(GetHWND()))
        window->ClientToScreen(x, y);
    PlatformCursor::SetPosition(x, y);
}

bool GameWindow_PC::GetWindowRect(WindowRect &rect) {
    PlatformWindow *window = PlatformWindow::FromHandle(GetHWND());
    return window != nullptr && window->GetWindowRect(rect);
}

void GameWindow_PC::Show(bool show) {
    if (PlatformWindow *window = PlatformWindow::FromHandle(GetHWND()))
        window->Show(show);
}

String GameWindow_PC::GetGameWindowName() {
    String name("Quorvel Games");
    String stored;
    // GetString runs only once the preferences are loaded. If either test fails the built-in name
    // stays.
    if (WindowPrefs::IsLoaded() && WindowPrefs::GetString("Game Window Name", stored))
        name = stored;
    return name;
}

void GameWindow_PC::SaveWindowPosition() {
    if (!WindowPrefs::IsLoaded())
        return;
    int x = 0, y = 0;
    GetWindowPos(x, y);
    // Fetched for its size only. A window at 20, 20 with a client area of 800 x 450 is stored as
    // 20, 20, 800, 450.
    WindowRect client = GetClientRect();
    // Only left and top are read back; right and bottom keep the client size for a reader.
    WindowPrefs::SetWindowPosition(x, y, client.right - client.left, client.bottom - client.top);
}

// --- Switches ------------------------------------------------------------------------------------

void SetWindowed(bool windowed) {
    // The only operation beneath is a toggle, so the comparison is what makes this safe to repeat:
    // asking for the present state changes nothing and requests no reset.
    if (windowed != GameWindow::IsWindowed())
        GameWindow::ToggleWindowed(true);
}

void SetFullscreenSize(const Vector2 &size) {
    // Compared with the size in effect, which may come from the preference. Asking for just that
    // size returns before it is marked as known, and the preference goes on answering.
    Vector2 current = GameWindow::GetFullscreenSize();
    if (SquaredDistance(current, size) < 1e-6f)
        return;
    if (gServices.mSetFullscreenSize != nullptr) {
        gServices.mSetFullscreenSize(size);
    } else {
        Display().mFullscreenSize = size;
        // From here on GetFullscreenSize answers with the size kept here and no longer reads the
        // preference.
        Display().mbFullscreenSizeKnown = true;
    }
    if (WindowPrefs::IsLoaded())
        WindowPrefs::SetVector2("Fullscreen Size", size);
    // Reached on both paths, with or without a service for the size, and only after the new size
    // is in place, so a reset that runs at once already sees it.
    RequestReset();
}

void SetDoPostUpdateScriptCall(bool on) { gDoPostUpdateScriptCall = on; }
bool GetDoPostUpdateScriptCall() { return gDoPostUpdateScriptCall; }
