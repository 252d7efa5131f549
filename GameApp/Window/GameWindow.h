// The game's one window. GameWindow is the abstract window every engine part reaches through a
// process-wide singleton (null before creation and from WM_CLOSE on: having no window is a
// normal state and every user checks); GameWindow_PC adds the desktop operations; GameWindow_SDL
// is the real window, an SDL2 window whose messages (translated to the original platform's by
// the window layer) pass through ProcessWindowMessage and, for input, through the current
// message mode (GameWindowModes.h).
//
// Creation: the window is made hidden at 30, 30 with a client area of 800 x 450 and the title
// "Game Window", which WM_CREATE replaces by the game window name; then the client area takes
// the preference "Window Size" (kept at 800 x 450 when the key is missing or unusable) and the
// icon comes from "GameApp.ico". Positions of input events are normalised to the client area.
// Full screen: the window keeps the windowed flag and the full-screen size itself until the
// render device installs its own (GameWindowServices); Alt+Enter toggles.
//
// Invariants: the singleton is this window from construction until ReleaseModes (WM_CLOSE or
// WM_DESTROY) or destruction; after ReleaseModes no message reaches a mode; the client rectangle
// has left = top = 0; the window handle is the SDL window the graphics layer renders into.
#pragma once

#include <cstdint>

#include "Core/Math/Vector2.h"
#include "Core/String.h"
#include "Platform/Window/IconFile.h"
#include "Platform/Window/PlatformWindow.h"
#include "Platform/Window/WindowMessages.h"

class Agent;
class PropertySet;
class CGameWinMessageMap;
class GameWindow_GameMode;

// The window's look in one mode: a frame with caption and minimise box, full screen (a pop-up
// over the display), above other windows, and an entry of its own in the taskbar.
struct GameWindowStyle {
    enum Field : int { eBorder, eFullscreen, eTopmost, eTaskbar, eFieldCount };
    bool mFields[eFieldCount] = {true, false, false, true};
};

class GameWindow {
public:
    // Stores `self` as the singleton, creates the mode holder and enters play mode.
    explicit GameWindow(GameWindow *self);
    virtual ~GameWindow();
    GameWindow(const GameWindow &) = delete;
    GameWindow &operator=(const GameWindow &) = delete;

    // The one window, or null.
    static GameWindow *Get();

    // --- Operations (the desktop window overrides them) ---------------------------------
    virtual void ConfineCursorToRect(int left, int top, int right, int bottom);
    virtual void ConfineCursor(bool on);
    virtual WindowHandle GetHWND() { return nullptr; }
    virtual bool IsActive() { return true; }
    virtual WindowRect GetClientRect() { return mClientRect; }
    // x, y in pixels; posts a pointer move at that place.
    virtual void SetCursorPos(int index, int x, int y);
    virtual int GetCursorCount() = 0;
    // Client pixels; leaves x and y as they are when the cursor has no position.
    virtual void GetCursorPos(int index, int &x, int &y) = 0;
    virtual int GetCursorIndexOfDevice(int) { return 0; }

    // Called for WM_DESTROY and WM_CLOSE: the modes go, and so does the singleton.
    void ReleaseModes();
    void SetShowSystemCursor(bool show) { mShowSystemCursor = show; }
    bool GetShowSystemCursor() const { return mShowSystemCursor; }
    GameWindow_GameMode *GetModes() const { return mModes; }
    CGameWinMessageMap *GetCurrentMode() const { return mCurrentMode; }

    // Per-frame mode calls (nothing without a current mode).
    void DrawModeOverlay();
    void ModeRenderHook();
    void ModePresentedHook();
    void ModeSpareHookA();
    void ModeSpareHookB();

    // The first device slot whose cursor index is `cursorIndex`, else -1.
    int FindCursorSlot(int cursorIndex);

    // The windowed flag and full-screen switch (the render device's own when it installed them).
    static bool IsWindowed();
    static void ToggleWindowed(bool store);
    static Vector2 GetFullscreenSize();
    // The client size the user gave the window (through the render device when it has one).
    static void ApplyWindowSize(int width, int height);
    // The windowed look (frame, no pop-up, taskbar entry, not topmost) or the full-screen one
    // (the reverse); only the fields that differ from the look written last are written.
    void ApplyWindowedStyle();
    void ApplyFullscreenStyle();
    const GameWindowStyle &GetStyle() const { return mStyle; }
    // Requests of a device reset made while no render device listens.
    static int GetPendingResetCount();

    // --- Coordinates (no window: 0, 0, or the output left untouched) -------------------------
    static Vector2 PixelToNormalised(float x, float y);
    static void NormalisedToPixel(float nx, float ny, int &x, int &y);
    static Vector2 GetCursorPosNormalised(int index);
    static void ClientRectToScreen(WindowRect &rect);

    // --- Picking (no window or no scene: no agent, false) -------------------------------------
    static Agent *PickAgent(int x, int y, bool enabledOnly);
    static Agent *GetAgentUnderCursor(int cursorIndex, bool enabledOnly);
    static bool IsAgentAtPoint(Agent *agent, int x, int y);
    static bool IsAgentUnderCursor(Agent *agent, int cursorIndex);

    // Restores the stored "Game Window Position" (after the device is made, and for FullScreen).
    static void RestorePosition();

protected:
    // Writes one field of the look to the window system (nothing for a window without one).
    virtual void WriteStyleField(GameWindowStyle::Field, bool) {}

    CGameWinMessageMap *mCurrentMode = nullptr;
    GameWindow_GameMode *mModes = nullptr;
    WindowRect mClientRect;
    bool mShowSystemCursor = true;

private:
    void ApplyStyle(const GameWindowStyle &wanted);

    GameWindowStyle mStyle;
};

class GameWindow_PC : public GameWindow {
public:
    explicit GameWindow_PC(GameWindow *self) : GameWindow(self) {}

    void SetCursorPos(int index, int x, int y) override;
    int GetCursorCount() override;
    void GetCursorPos(int index, int &x, int &y) override;
    int GetCursorIndexOfDevice(int slot) override;

    virtual bool GetWindowRect(WindowRect &rect);
    virtual void Show(bool show);
    // Destroys the window; once it is gone (after WM_CLOSE) the object deletes itself.
    virtual void Destroy() = 0;
    virtual void GetWindowPos(int &x, int &y) = 0;
    virtual void ResizeClient(int width, int height) = 0;
    virtual void SetFocus() = 0;
    virtual void SetWindowPos(int x, int y) = 0;
    virtual void UpdateTitle() = 0;
    virtual void SetCapture() {}
    virtual void ReservedHook(int) {}
    // The window system's calls that pair with SetCapture and with pointer moves.
    virtual void ReleaseCapture() {}
    virtual void TrackMouseLeave() {}

    // The window's large icon (null when it has none).
    virtual const PlatformIconFile::Image *GetIcon() { return nullptr; }
    // "Quorvel Games", or the preference "Game Window Name" when it is set.
    static String GetGameWindowName();
    // Stores the window's top-left corner as "Game Window Position".
    void SaveWindowPosition();
};

class GameWindow_SDL : public GameWindow_PC {
public:
    // The creation rectangle before the preferences apply.
    static constexpr int kCreateX = 30;
    static constexpr int kCreateY = 30;
    static constexpr int kDefaultClientWidth = 800;
    static constexpr int kDefaultClientHeight = 450;
    // A stored size beyond this is damage, not a wish.
    static constexpr int kMaxClientSide = 16384;

    // Creates the window (see the header comment). Exists() tells whether that succeeded.
    GameWindow_SDL();
    ~GameWindow_SDL() override;

    bool Exists() const { return mWindow.Exists(); }
    PlatformWindow &GetPlatformWindow() { return mWindow; }

    void ConfineCursorToRect(int left, int top, int right, int bottom) override;
    void ConfineCursor(bool on) override;
    WindowHandle GetHWND() override { return mWindow.GetHandle(); }
    bool IsActive() override;
    WindowRect GetClientRect() override;
    void Destroy() override;
    void GetWindowPos(int &x, int &y) override;
    void ResizeClient(int width, int height) override;
    void SetFocus() override { mWindow.SetFocus(); }
    void SetWindowPos(int x, int y) override { mWindow.SetWindowPos(x, y, false); }
    void UpdateTitle() override;
    void SetCapture() override { mWindow.SetCapture(true); }
    void ReleaseCapture() override { mWindow.SetCapture(false); }
    void TrackMouseLeave() override { mWindow.TrackMouseLeave(); }
    const PlatformIconFile::Image *GetIcon() override { return mIcon.mPixels.empty() ? nullptr : &mIcon; }

    // The window's message map: the messages of the window itself, then the current mode's.
    bool ProcessWindowMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam, int64_t &lResult,
                              uint32_t mapId);

private:
    void WriteStyleField(GameWindowStyle::Field field, bool on) override;
    static bool Procedure(void *context, const WindowMessage &message, int64_t &result);
    void OnExitSizeMove();
    void ApplyIcon();

    PlatformWindow mWindow;
    PlatformIconFile::Image mIcon;
};

// The window and full-screen switches the frame and the scripts use.
void SetWindowed(bool windowed);
void SetFullscreenSize(const Vector2 &size);

// The window keys' defaults: "Game Window Position" 20, 800, 124, 450, "Windowed" the safe-start
// flag, "Fullscreen anti-aliasing quality" 0 on a safe start, else -1.
void SetDefaultWindowPrefs(PropertySet &set);
// Writes every window key's default as "Properties\\Preferences\\prefs_gamewindow.prop" of the
// game data folder (a tool for making game data; the engine never calls it).
bool CreateDefaultPrefs();

// The frame's post-update switch: while on, the frame calls "EnginePostUpdate".
void SetDoPostUpdateScriptCall(bool on);
bool GetDoPostUpdateScriptCall();
