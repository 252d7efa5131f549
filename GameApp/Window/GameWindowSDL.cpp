// The real game window: creation, the desktop operations on the SDL window, and the window's
// message map (the messages of the window itself; everything else goes to the current mode).
#include <string>

#include "Core/Console.h"
#include "GameApp/GameEngine.h"
#include "GameApp/Window/GameWindow.h"
#include "GameApp/Window/GameWindowModes.h"
#include "GameApp/Window/GameWindowServices.h"
#include "GameApp/Window/MessagePump.h"
#include "GameApp/Window/WindowPrefs.h"
#include "Platform/File/PlatformPath.h"
#include "Platform/Window/IconFile.h"
#include "Resource/FileSystem/FileSysBase.h"

namespace {

// The size a stored "Window Size" asks for, when it is one a window can have.
bool UsableClientSize(const Vector2 &size, int &width, int &height) {
    // Not-a-number, zero, negative and absurd sizes are damage in the preferences.
    if (!(size.x >= 1.0f && size.y >= 1.0f))
        return false;
    if (size.x > static_cast<float>(GameWindow_SDL::kMaxClientSide) ||
        size.y > static_cast<float>(GameWindow_SDL::kMaxClientSide))
        return false;
    width = static_cast<int>(size.x);
    height = static_cast<int>(size.y);
    return true;
}

} // namespace

GameWindow_SDL::GameWindow_SDL() : GameWindow_PC(this) {
    PlatformWindow::CreateParams params;
    params.mTitle = "Game Window";
    params.mX = kCreateX;
    params.mY = kCreateY;
    params.mClientWidth = kDefaultClientWidth;
    params.mClientHeight = kDefaultClientHeight;
    params.mbTopmost = true;
    // Made without OpenGL: the graphics layer makes the window OpenGL-capable when the render
    // device asks for a context on it, so a start that draws nothing loads no OpenGL driver.
    params.mbOpenGL = false;
    std::string problem;
    bool created = mWindow.Create(params, &GameWindow_SDL::Procedure, this, &problem);
    std::string note = PlatformVideo::GetFallbackNote();
    if (!note.empty())
        ConsoleOut(0) << note.c_str();
    if (!created) {
        while (!problem.empty() && (problem.back() == '.' || problem.back() == ' '))
            problem.pop_back();
        if (problem.empty())
            problem = "no reason given";
        ConsoleOut(0) << "The game window could not be created: " << problem.c_str() << ".\n";
        return;
    }
    mWindow.GetClientRect(mClientRect);
    if (WindowPrefs::IsLoaded()) {
        // A missing or unusable "Window Size" keeps the window at its default size.
        Vector2 size;
        int width = 0, height = 0;
        if (WindowPrefs::GetVector2("Window Size", size)) {
            if (UsableClientSize(size, width, height))
                ResizeClient(width, height);
            else
                ConsoleOut(0) << "The preference \"Window Size\" holds no usable size; the window keeps "
                              << kDefaultClientWidth << " x " << kDefaultClientHeight << ".\n";
        }
    }
    ApplyIcon();
}

GameWindow_SDL::~GameWindow_SDL() {
    // The window goes while this object is still whole, so its WM_DESTROY is handled here.
    mWindow.Destroy();
}

void GameWindow_SDL::ApplyIcon() {
    String path("GameApp.ico");
    FileSysBase *fileSystem = FileSysBase::GetInstance();
    const bool iconFile = fileSystem != nullptr && fileSystem->ResolvePath(path);
    if (!iconFile)
        path = GameEngine::GetExecutablePath();
    if (path.empty())
        return;
    std::string native = PlatformPath::ToNative(path.c_str());
    PlatformIconFile::Image image;
    std::string error;
    if (!PlatformIconFile::Load(native.c_str(), 64, image, &error)) {
        // The executable holds no icon here, so only a damaged icon file is worth a word.
        if (iconFile)
            ConsoleOut(0) << "The icon file \"" << path << "\" could not be read (" << error.c_str()
                          << "); the window has no icon.\n";
        return;
    }
    if (mWindow.SetIcon(image.mPixels.data(), image.mWidth, image.mHeight))
        mIcon = std::move(image);
}

bool GameWindow_SDL::Procedure(void *context, const WindowMessage &message, int64_t &result) {
    return static_cast<GameWindow_SDL *>(context)->ProcessWindowMessage(message.mWindow, message.mMessage,
                                                                         message.mWParam, message.mLParam, result, 0);
}

bool GameWindow_SDL::IsActive() { return mWindow.IsActive(); }

WindowRect GameWindow_SDL::GetClientRect() {
    if (IsWindowed())
        return mClientRect;
    Vector2 size = GetFullscreenSize();
    WindowRect rect;
    rect.right = static_cast<int32_t>(size.x);
    rect.bottom = static_cast<int32_t>(size.y);
    return rect;
}

void GameWindow_SDL::ConfineCursorToRect(int left, int top, int right, int bottom) {
    WindowRect rect;
    rect.left = left;
    rect.top = top;
    rect.right = right;
    rect.bottom = bottom;
    mWindow.ConfineCursor(&rect);
}

void GameWindow_SDL::ConfineCursor(bool on) {
    if (!on) {
        mWindow.ConfineCursor(nullptr);
        return;
    }
    WindowRect rect;
    if (!mWindow.GetWindowRect(rect))
        return;
    const GameWindowServices &services = GameWindowHooks::Get();
    WindowRect viewport;
    if (services.mIsDeviceActive != nullptr && services.mIsDeviceActive() && services.mGetViewportRect != nullptr &&
        services.mGetViewportRect(viewport)) {
        WindowRect clip;
        clip.left = rect.left + viewport.left;
        clip.top = rect.top + viewport.top;
        clip.right = rect.left + viewport.right;
        clip.bottom = rect.top + viewport.bottom;
        rect = clip;
    }
    mWindow.ConfineCursor(&rect);
}

void GameWindow_SDL::Destroy() {
    if (mWindow.Exists()) {
        mWindow.Destroy();
        return;
    }
    delete this;
}

void GameWindow_SDL::GetWindowPos(int &x, int &y) {
    WindowRect rect;
    if (mWindow.GetWindowRect(rect)) {
        x = rect.left;
        y = rect.top;
    }
}

void GameWindow_SDL::ResizeClient(int width, int height) {
    if (mWindow.ResizeClient(width, height))
        mWindow.GetClientRect(mClientRect);
}

void GameWindow_SDL::WriteStyleField(GameWindowStyle::Field field, bool on) {
    switch (field) {
    case GameWindowStyle::eBorder:
        mWindow.SetBordered(on);
        break;
    case GameWindowStyle::eFullscreen: {
        const Vector2 size = GetFullscreenSize();
        mWindow.SetFullscreen(on, static_cast<int>(size.x), static_cast<int>(size.y));
        break;
    }
    case GameWindowStyle::eTopmost:
        mWindow.SetAlwaysOnTop(on);
        break;
    default:
        // SDL fixes a window's taskbar entry when it makes the window; the full-screen window
        // covers the taskbar anyway.
        break;
    }
}

void GameWindow_SDL::UpdateTitle() { mWindow.SetTitle(std::string(GetGameWindowName().c_str())); }

void GameWindow_SDL::OnExitSizeMove() {
    if (!WindowPrefs::IsLoaded())
        return;
    SaveWindowPosition();
    mWindow.GetClientRect(mClientRect);
    Vector2 stored;
    WindowPrefs::GetVector2("Window Size", stored);
    float width = static_cast<float>(mClientRect.right - mClientRect.left);
    float height = static_cast<float>(mClientRect.bottom - mClientRect.top);
    if (width == stored.x && height == stored.y)
        return;
    ApplyWindowSize(mClientRect.right - mClientRect.left, mClientRect.bottom - mClientRect.top);
}

bool GameWindow_SDL::ProcessWindowMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam,
                                          int64_t &lResult, uint32_t mapId) {
    if (mapId != 0)
        return false;
    switch (message) {
    case WM_CREATE:
        UpdateTitle();
        lResult = 1;
        return true;
    case WM_DESTROY:
        ReleaseModes();
        lResult = 1;
        return true;
    case WM_MOVE:
        lResult = 1;
        return true;
    case WM_SIZE: {
        // The new client area first: the cameras read it to rebuild their side planes.
        mWindow.GetClientRect(mClientRect);
        const GameWindowServices &services = GameWindowHooks::Get();
        if (services.mUpdateAllAspectRatios != nullptr)
            services.mUpdateAllAspectRatios();
        lResult = 1;
        return true;
    }
    case WM_CLOSE:
        if (PlatformVideo::IsDisplayLost())
            ConsoleOut(0) << "The display connection was lost; the game window closes.\n";
        ReleaseModes();
        MessagePump::SetQuitReceived(true);
        lResult = 0;
        // Not handled: the default handling destroys the window.
        return false;
    case WM_ACTIVATEAPP:
        MessagePump::SetApplicationActive(wParam != 0);
        GameEngine::SetPaused(wParam == 0);
        lResult = 1;
        return true;
    case WM_SETCURSOR:
        // Full screen shows no pointer shape of the system; the window gets the arrow back.
        PlatformCursor::SetShapeHidden(!IsWindowed());
        lResult = 1;
        return true;
    case WM_KEYDOWN:
        lResult = 0;
        break;
    case WM_SYSKEYDOWN:
        if (wParam == static_cast<uint64_t>(VK_RETURN))
            ToggleWindowed(true);
        else if (wParam == static_cast<uint64_t>(VK_F4))
            MessagePump::PostQuitMessage(1);
        // No system key reaches the default handling (F10 and Alt+key do nothing).
        lResult = 1;
        return true;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMSUSPEND)
            GameEngine::SetPaused(true);
        else if (wParam == PBT_APMRESUMESUSPEND)
            GameEngine::SetPaused(false);
        lResult = 1;
        return true;
    case WM_EXITSIZEMOVE:
        OnExitSizeMove();
        lResult = 0;
        return true;
    default:
        break;
    }
    if (mCurrentMode != nullptr && mCurrentMode->ProcessWindowMessage(window, message, wParam, lParam, lResult, mapId))
        return true;
    if (message == WM_DEVICECHANGE) {
        lResult = 1;
        return true;
    }
    return false;
}
