// An OpenGL compatibility-profile context for the GL backend: off-screen through EGL (Mesa's
// surfaceless platform, so llvmpipe renders with no display at all) or on an SDL2 window.
// The backend draws into its own framebuffers either way; a window only receives the finished
// back buffer at present. Invariant: GL calls of a backend run with its context current, made so
// by MakeCurrent, which costs nothing when the context already is.
#pragma once

#include <memory>

struct SDL_Window;

class GLContext {
public:
    virtual ~GLContext() = default;

    // An off-screen context; null (with a line on stderr) when EGL offers none.
    static std::unique_ptr<GLContext> CreateHeadless();
    // A context on an SDL2 window (made OpenGL-capable first when it is not); null when SDL
    // refuses.
    static std::unique_ptr<GLContext> CreateForWindow(SDL_Window *window);

    void MakeCurrent();
    // Shows the default framebuffer (windows only).
    virtual void Swap() {}
    virtual bool HasWindow() const { return false; }
    // The window's client area on the desktop; off-screen contexts sit where they were placed.
    virtual void GetWindowOrigin(int &x, int &y) const {
        x = mOriginX;
        y = mOriginY;
    }
    void SetOrigin(int x, int y) {
        mOriginX = x;
        mOriginY = y;
    }

protected:
    virtual bool DoMakeCurrent() = 0;
    int mOriginX = 0;
    int mOriginY = 0;
};
