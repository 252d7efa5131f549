// Window calls on SDL2. Positions are the original platform's: the outer rectangle includes the
// frame the window manager draws (SDL reports it as border sizes), the client area is what SDL
// calls the window.
#include "Platform/Window/PlatformWindow.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <vector>

#include "Platform/Window/WindowInternal.h"

namespace {

std::vector<PlatformWindow *> &Windows() {
    static std::vector<PlatformWindow *> *sWindows = new std::vector<PlatformWindow *>();
    return *sWindows;
}

SDL_Window *Sdl(WindowHandle handle) { return static_cast<SDL_Window *>(handle); }

void Borders(SDL_Window *window, int &top, int &left, int &bottom, int &right) {
    top = left = bottom = right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
}

int gCursorCount = 0;
bool gShapeHidden = false;

void ApplyCursorVisibility() {
    if (PlatformWindowInternal::IsVideoUsable())
        SDL_ShowCursor(gCursorCount >= 0 && !gShapeHidden ? SDL_ENABLE : SDL_DISABLE);
}

} // namespace

namespace PlatformWindowInternal {

void Register(PlatformWindow *window) { Windows().push_back(window); }

void Unregister(PlatformWindow *window) {
    std::vector<PlatformWindow *> &windows = Windows();
    windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
}

PlatformWindow *FindBySdlId(uint32_t id) {
    for (PlatformWindow *window : Windows())
        if (window->GetSdlWindowId() == id)
            return window;
    return nullptr;
}

int WindowCount() { return static_cast<int>(Windows().size()); }

PlatformWindow *WindowAt(int index) { return Windows()[static_cast<size_t>(index)]; }

} // namespace PlatformWindowInternal

PlatformWindow::~PlatformWindow() {
    if (mpWindow != nullptr)
        Destroy();
}

PlatformWindow *PlatformWindow::FromHandle(WindowHandle handle) {
    if (handle == nullptr)
        return nullptr;
    for (PlatformWindow *window : Windows())
        if (window->mpWindow == handle)
            return window;
    return nullptr;
}

bool PlatformWindow::Create(const CreateParams &params, Procedure procedure, void *context, std::string *problem) {
    auto failed = [&](const std::string &reason) {
        if (problem != nullptr)
            *problem = reason;
        return false;
    };
    if (mpWindow != nullptr)
        return failed("this window exists already");
    std::string videoProblem;
    if (!PlatformVideo::Initialize(&videoProblem))
        return failed("the video system could not be started: " + videoProblem);
    if (!PlatformWindowInternal::IsVideoUsable())
        return failed("the display's connection was lost");
    uint32_t flags = SDL_WINDOW_HIDDEN;
    if (params.mbOpenGL)
        flags |= SDL_WINDOW_OPENGL;
    if (params.mbTopmost)
        flags |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (params.mbResizable)
        flags |= SDL_WINDOW_RESIZABLE;
    int width = std::max(params.mClientWidth, 1);
    int height = std::max(params.mClientHeight, 1);
    SDL_Window *window = SDL_CreateWindow(params.mTitle.c_str(), params.mX, params.mY, width, height, flags);
    if (window == nullptr && params.mbOpenGL) {
        // A display without OpenGL still gets a window; the graphics layer reports its own failure.
        window = SDL_CreateWindow(params.mTitle.c_str(), params.mX, params.mY, width, height, flags & ~SDL_WINDOW_OPENGL);
    }
    if (window == nullptr)
        return failed(SDL_GetError());
    mpWindow = window;
    mSdlId = SDL_GetWindowID(window);
    mpProcedure = procedure;
    mpContext = context;
    PlatformWindowInternal::Register(this);
    PlatformWindowInternal::WatchDisplay(window);
    Send(WM_CREATE, 0, 0);
    return true;
}

bool PlatformWindow::Destroy() {
    if (mpWindow == nullptr)
        return false;
    Send(WM_DESTROY, 0, 0);
    // The procedure may have destroyed the window itself.
    if (mpWindow == nullptr)
        return true;
    SDL_Window *window = Sdl(mpWindow);
    PlatformWindowInternal::Unregister(this);
    mpWindow = nullptr;
    mSdlId = 0;
    // A window of a lost display is forgotten, not destroyed: its connection is dead.
    if (!mbDisplayLost && PlatformWindowInternal::IsVideoUsable())
        SDL_DestroyWindow(window);
    return true;
}

int64_t PlatformWindow::Send(uint32_t message, uint64_t wParam, int64_t lParam) {
    WindowMessage sent;
    sent.mWindow = mpWindow;
    sent.mMessage = message;
    sent.mWParam = wParam;
    sent.mLParam = lParam;
    int64_t result = 0;
    if (mpProcedure != nullptr && mpProcedure(mpContext, sent, result))
        return result;
    return PlatformMessages::DefaultProcedure(*this, sent);
}

namespace {
// Whether window calls may reach SDL.
bool Usable(const PlatformWindow &window) {
    return window.Exists() && !window.mbDisplayLost && PlatformWindowInternal::IsVideoUsable();
}
} // namespace

void PlatformWindow::SetTitle(const std::string &title) {
    if (Usable(*this))
        SDL_SetWindowTitle(Sdl(mpWindow), title.c_str());
}

std::string PlatformWindow::GetTitle() const {
    if (!Usable(*this))
        return std::string();
    const char *title = SDL_GetWindowTitle(Sdl(mpWindow));
    return title != nullptr ? std::string(title) : std::string();
}

void PlatformWindow::Show(bool show) {
    if (!Usable(*this))
        return;
    if (show)
        SDL_ShowWindow(Sdl(mpWindow));
    else
        SDL_HideWindow(Sdl(mpWindow));
}

bool PlatformWindow::IsVisible() const {
    return Usable(*this) && (SDL_GetWindowFlags(Sdl(mpWindow)) & SDL_WINDOW_SHOWN) != 0;
}

bool PlatformWindow::GetWindowRect(WindowRect &rect) const {
    if (!Usable(*this))
        return false;
    SDL_Window *window = Sdl(mpWindow);
    int x = 0, y = 0, w = 0, h = 0, top, left, bottom, right;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &w, &h);
    Borders(window, top, left, bottom, right);
    rect.left = x - left;
    rect.top = y - top;
    rect.right = x + w + right;
    rect.bottom = y + h + bottom;
    return true;
}

bool PlatformWindow::GetClientRect(WindowRect &rect) const {
    if (!Usable(*this))
        return false;
    rect = WindowRect();
    // A minimised window has no client area, as on the original platform.
    if ((SDL_GetWindowFlags(Sdl(mpWindow)) & SDL_WINDOW_MINIMIZED) != 0)
        return true;
    SDL_GetWindowSize(Sdl(mpWindow), &rect.right, &rect.bottom);
    return true;
}

bool PlatformWindow::SetWindowPos(int x, int y, bool topmost) {
    if (!Usable(*this))
        return false;
    SDL_Window *window = Sdl(mpWindow);
    int top, left, bottom, right;
    Borders(window, top, left, bottom, right);
    SDL_SetWindowAlwaysOnTop(window, topmost ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowPosition(window, x + left, y + top);
    return true;
}

bool PlatformWindow::ResizeClient(int width, int height) {
    if (!Usable(*this))
        return false;
    SDL_Window *window = Sdl(mpWindow);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    if (width != -1)
        w = width;
    if (height != -1)
        h = height;
    // SDL cannot make a window without pixels; the smallest is one by one.
    SDL_SetWindowSize(window, std::max(w, 1), std::max(h, 1));
    return true;
}

bool PlatformWindow::ClientToScreen(int &x, int &y) const {
    if (!Usable(*this))
        return false;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(Sdl(mpWindow), &wx, &wy);
    x += wx;
    y += wy;
    return true;
}

bool PlatformWindow::ScreenToClient(int &x, int &y) const {
    if (!Usable(*this))
        return false;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(Sdl(mpWindow), &wx, &wy);
    x -= wx;
    y -= wy;
    return true;
}

bool PlatformWindow::SetFullscreen(bool fullscreen, int width, int height) {
    if (!Usable(*this))
        return false;
    SDL_Window *window = Sdl(mpWindow);
    mbSuppressSizeMove = true;
    if (!fullscreen)
        return SDL_SetWindowFullscreen(window, 0) == 0;
    SDL_DisplayMode wanted;
    SDL_zero(wanted);
    wanted.w = width;
    wanted.h = height;
    SDL_DisplayMode closest;
    int display = SDL_GetWindowDisplayIndex(window);
    if (width > 0 && height > 0 && display >= 0 && SDL_GetClosestDisplayMode(display, &wanted, &closest) != nullptr) {
        SDL_SetWindowDisplayMode(window, &closest);
        if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) == 0)
            return true;
    }
    // No matching mode (or a driver without modes): the desktop's size.
    return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
}

bool PlatformWindow::IsFullscreen() const {
    return Usable(*this) && (SDL_GetWindowFlags(Sdl(mpWindow)) & SDL_WINDOW_FULLSCREEN) != 0;
}

bool PlatformWindow::SetBordered(bool bordered) {
    if (!Usable(*this))
        return false;
    SDL_SetWindowBordered(Sdl(mpWindow), bordered ? SDL_TRUE : SDL_FALSE);
    return true;
}

bool PlatformWindow::SetAlwaysOnTop(bool topmost) {
    if (!Usable(*this))
        return false;
    SDL_SetWindowAlwaysOnTop(Sdl(mpWindow), topmost ? SDL_TRUE : SDL_FALSE);
    return true;
}

bool PlatformWindow::IsActive() const {
    return Usable(*this) && (SDL_GetWindowFlags(Sdl(mpWindow)) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void PlatformWindow::SetFocus() {
    if (!Usable(*this))
        return;
    SDL_RaiseWindow(Sdl(mpWindow));
    SDL_SetWindowInputFocus(Sdl(mpWindow));
}

void PlatformWindow::SetCapture(bool capture) {
    if (Usable(*this))
        SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

bool PlatformWindow::ConfineCursor(const WindowRect *screenRect) {
    if (!Usable(*this))
        return false;
    SDL_Window *window = Sdl(mpWindow);
    if (screenRect == nullptr)
        return SDL_SetWindowMouseRect(window, nullptr) == 0;
    int wx = 0, wy = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window, &wx, &wy);
    SDL_GetWindowSize(window, &w, &h);
    int left = std::clamp(screenRect->left - wx, 0, w);
    int top = std::clamp(screenRect->top - wy, 0, h);
    int right = std::clamp(screenRect->right - wx, 0, w);
    int bottom = std::clamp(screenRect->bottom - wy, 0, h);
    SDL_Rect rect{left, top, std::max(right - left, 1), std::max(bottom - top, 1)};
    return SDL_SetWindowMouseRect(window, &rect) == 0;
}

bool PlatformWindow::SetIcon(const uint32_t *bgraPixels, int width, int height) {
    if (!Usable(*this) || bgraPixels == nullptr || width <= 0 || height <= 0)
        return false;
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t *>(bgraPixels), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr)
        return false;
    SDL_SetWindowIcon(Sdl(mpWindow), surface);
    SDL_FreeSurface(surface);
    return true;
}

namespace {

// Where the engine last moved the pointer, until the events that follow the move are read.
struct PointerWarp {
    bool mbPending = false;
    int mX = 0, mY = 0;
};
PointerWarp gWarp;

} // namespace

void PlatformWindowInternal::OnEventsPumped() { gWarp.mbPending = false; }

namespace PlatformCursor {

// Over a window of the process, SDL keeps the pointer's place from the window's own motion
// events, which every move sends: a device's relative motion, and also an absolute move that
// warps the pointer (XTest's or xdotool's, a virtual machine's or a remote desktop's pointer, a
// tablet). SDL's desktop position is a cache that such a warp leaves stale on X11 until a device
// sends raw input (a click, a relative move), so the drawn cursor would stay behind while clicks
// land at the new place. So the window's place is the answer there, and the desktop position only
// where no window of the process has the pointer. The engine's own move counts from the moment
// it is made: the window hears of it only with the next events.
bool GetPosition(int &x, int &y) {
    if (!PlatformWindowInternal::IsVideoUsable())
        return false;
    if (gWarp.mbPending) {
        x = gWarp.mX;
        y = gWarp.mY;
        return true;
    }
    if (SDL_Window *focus = SDL_GetMouseFocus()) {
        int wx = 0, wy = 0;
        SDL_GetMouseState(&x, &y);
        SDL_GetWindowPosition(focus, &wx, &wy);
        x += wx;
        y += wy;
        return true;
    }
    SDL_GetGlobalMouseState(&x, &y);
    return true;
}

bool SetPosition(int x, int y) {
    if (!PlatformWindowInternal::IsVideoUsable())
        return false;
    if (SDL_WarpMouseGlobal(x, y) != 0)
        return false;
    gWarp.mbPending = true;
    gWarp.mX = x;
    gWarp.mY = y;
    return true;
}

int ShowCursor(bool show) {
    gCursorCount += show ? 1 : -1;
    ApplyCursorVisibility();
    return gCursorCount;
}

void SetShapeHidden(bool hidden) {
    if (gShapeHidden == hidden)
        return;
    gShapeHidden = hidden;
    ApplyCursorVisibility();
}

} // namespace PlatformCursor
