// SDL's video system for the window layer: started once, with the off-screen driver when no
// display can be opened, and watched for the loss of the display connection. Xlib ends the
// process when its connection breaks unless its exit handler returns; ours records the loss so
// that the game can close down in order instead.
#include "Platform/Window/PlatformWindow.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "Platform/Window/WindowInternal.h"

namespace {

std::atomic<bool> gVideoUp{false};
std::atomic<bool> gDisplayLost{false};
std::atomic<bool> gLossTaken{false};
std::atomic<uint32_t> gWakeEventType{0};
std::string *gpFallbackNote = nullptr;
std::mutex gInitLock;

int OnXIOError(Display *) {
    gDisplayLost = true;
    return 0;
}

void OnXIOErrorExit(Display *, void *) {
    // Returning keeps the process alive; the connection stays marked dead and every further
    // request on it does nothing.
    gDisplayLost = true;
}

} // namespace

namespace PlatformVideo {

bool Initialize(std::string *problem) {
    if (gVideoUp)
        return true;
    std::lock_guard<std::mutex> guard(gInitLock);
    if (gVideoUp)
        return true;
    auto failed = [&](const std::string &reason) {
        if (problem != nullptr)
            *problem = reason;
        return false;
    };
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A click that activates the window is also a click in the game, as on the original platform.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    const char *forced = std::getenv("SDL_VIDEODRIVER");
    const char *hinted = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const bool forcedDriver = (forced != nullptr && forced[0] != '\0') || (hinted != nullptr && hinted[0] != '\0');
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::string reason = SDL_GetError();
        if (forcedDriver)
            return failed(reason); // the user chose the driver; do not override the choice
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return failed(reason + "; the off-screen driver: " + SDL_GetError());
        gpFallbackNote = new std::string("No display could be opened (" + reason +
                                         "); the game window is made by the off-screen video driver.\n");
    } else if (!forcedDriver) {
        // SDL may fall through to a driver without a display by itself.
        const char *chosen = SDL_GetCurrentVideoDriver();
        if (chosen != nullptr && (std::strcmp(chosen, "offscreen") == 0 || std::strcmp(chosen, "dummy") == 0))
            gpFallbackNote = new std::string(std::string("No display could be opened; the game window is made by the ") +
                                             (chosen[0] == 'o' ? "off-screen" : "dummy") + " video driver.\n");
    }
    // OpenGL is not loaded here: on a software renderer loading the driver costs a large part
    // of a second, and nothing draws before the graphics layer asks for a context (EnableOpenGL).
    // Typed text is not used; without it SDL starts no input method.
    SDL_StopTextInput();
    gWakeEventType = SDL_RegisterEvents(1);
    gVideoUp = true;
    return true;
}

bool IsInitialized() { return gVideoUp; }

bool EnableOpenGL(WindowHandle window) {
    auto *sdlWindow = static_cast<SDL_Window *>(window);
    // The window may come from SDL directly: SDL's video, not this layer's, must be up.
    if (sdlWindow == nullptr || SDL_WasInit(SDL_INIT_VIDEO) == 0 || gDisplayLost)
        return false;
    // The OpenGL library stays loaded for the life of the process once a window needed it:
    // destroying SDL's last OpenGL window would otherwise unload the driver, discarding its own
    // allocations, and the next device would pay for loading it again.
    static bool sLibraryPinned = false;
    if (!sLibraryPinned) {
        if (SDL_GL_LoadLibrary(nullptr) != 0)
            return false;
        sLibraryPinned = true;
    }
    if ((SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_OPENGL) != 0)
        return true;
    // SDL rebuilds a window's native surface for OpenGL only on the way to its own OpenGL
    // renderer; one made and dropped at once leaves the window OpenGL-capable with its handle,
    // id, title, position, size and visibility kept. Without shaders the renderer compiles
    // nothing.
    int driver = -1;
    for (int i = 0; i < SDL_GetNumRenderDrivers() && driver < 0; ++i) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name != nullptr && std::strcmp(info.name, "opengl") == 0)
            driver = i;
    }
    if (driver < 0) {
        SDL_SetError("SDL has no OpenGL renderer to prepare the window with");
        return false;
    }
    const char *shaders = SDL_GetHint(SDL_HINT_RENDER_OPENGL_SHADERS);
    std::string previous = shaders != nullptr ? shaders : "";
    SDL_SetHint(SDL_HINT_RENDER_OPENGL_SHADERS, "0");
    SDL_Renderer *renderer = SDL_CreateRenderer(sdlWindow, driver, 0);
    SDL_SetHint(SDL_HINT_RENDER_OPENGL_SHADERS, shaders != nullptr ? previous.c_str() : nullptr);
    if (renderer != nullptr)
        SDL_DestroyRenderer(renderer);
    return (SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_OPENGL) != 0;
}

std::string GetDriverName() {
    if (!gVideoUp)
        return std::string();
    const char *name = SDL_GetCurrentVideoDriver();
    return name != nullptr ? std::string(name) : std::string();
}

bool IsDisplayLost() { return gDisplayLost; }

bool HasDisplay() { return PlatformWindowInternal::HasEventSource() && !gDisplayLost; }

std::string GetFallbackNote() { return gpFallbackNote != nullptr ? *gpFallbackNote : std::string(); }

} // namespace PlatformVideo

namespace PlatformWindowInternal {

void WatchDisplay(SDL_Window *window) {
    static bool sWatching = false;
    if (sWatching || window == nullptr)
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
        return;
    XSetIOErrorHandler(&OnXIOError);
    XSetIOErrorExitHandler(info.info.x11.display, &OnXIOErrorExit, nullptr);
    sWatching = true;
}

bool TakeDisplayLoss() { return gDisplayLost && !gLossTaken.exchange(true); }

bool IsVideoUsable() { return gVideoUp && !gDisplayLost; }

bool HasEventSource() {
    if (!gVideoUp)
        return false;
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

uint32_t WakeEventType() { return gWakeEventType; }

void WakeVideoWait() {
    if (!IsVideoUsable() || gWakeEventType == 0 || gWakeEventType == static_cast<uint32_t>(-1))
        return;
    SDL_Event event;
    SDL_zero(event);
    event.type = gWakeEventType;
    SDL_PushEvent(&event);
}

} // namespace PlatformWindowInternal
