// EGL (surfaceless) and SDL2 contexts.
#include "Platform/D3D9/GL/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL2/SDL.h>

#include <cstdio>

#include "Platform/Window/PlatformWindow.h"

namespace {

// Makes OpenGL 3.3 compatibility contexts, off-screen through EGL or on an SDL window, and
// switches between them. Both factories return null when a step fails and otherwise wrap the raw
// handle in an object whose destructor deletes it. MakeCurrent goes through DoMakeCurrent, which
// each class answers with its own library's call. tCurrent holds the context last switched to
// through MakeCurrent on this thread; it is per thread because GL contexts are current per thread.
thread_local GLContext *tCurrent = nullptr;

// One EGL display for the process. It is never terminated: terminating it unloads the driver,
// and contexts of later devices would need it again.
EGLDisplay SharedDisplay() {
    // The lambda runs once, on the first call, so a failed start is remembered too: later calls
    // return EGL_NO_DISPLAY without trying again.
    static EGLDisplay display = [] {
        EGLDisplay d = EGL_NO_DISPLAY;
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay) {
            d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        }
        if (d == EGL_NO_DISPLAY) {
            d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        }
        EGLint major = 0, minor = 0;
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
            std::fprintf(stderr, "GLContext: no EGL display (error 0x%04X)\n", eglGetError());
            return EGL_NO_DISPLAY;
        }
        return d;
    }();
    return display;
}

class EglContext final : public GLContext {
public:
    explicit EglContext(EGLContext context) : mContext(context) {}
    ~EglContext() override {
        // MakeCurrent compares addresses, so a stale tCurrent would make a later context allocated
        // at this address count as current and skip the real switch.
        if (tCurrent == this) {
            eglMakeCurrent(SharedDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            tCurrent = nullptr;
        }
        eglDestroyContext(SharedDisplay(), mContext);
    }

protected:
    bool DoMakeCurrent() override {
        return eglMakeCurrent(SharedDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, mContext) == EGL_TRUE;
    }

private:
    EGLContext mContext;
};

class SdlContext final : public GLContext {
public:
    SdlContext(SDL_Window *window, SDL_GLContext context) : mWindow(window), mContext(context) {}
    ~SdlContext() override {
        if (tCurrent == this) {
            SDL_GL_MakeCurrent(mWindow, nullptr);
            tCurrent = nullptr;
        }
        SDL_GL_DeleteContext(mContext);
    }
    void Swap() override { SDL_GL_SwapWindow(mWindow); }
    bool HasWindow() const override { return true; }
    void GetWindowOrigin(int &x, int &y) const override { SDL_GetWindowPosition(mWindow, &x, &y); }

protected:
    bool DoMakeCurrent() override { return SDL_GL_MakeCurrent(mWindow, mContext) == 0; }

private:
    // Borrowed: the destructor deletes only the GL context, so the window has to outlive this
    // object.
    SDL_Window *mWindow;
    SDL_GLContext mContext;
};

}  // namespace

// tCurrent changes only after DoMakeCurrent succeeds, so a failed switch is tried again on the
// next call.
void GLContext::MakeCurrent() {
    if (tCurrent != this && DoMakeCurrent()) {
        tCurrent = this;
    }
}

std::unique_ptr<GLContext> GLContext::CreateHeadless() {
    EGLDisplay display = SharedDisplay();
    // EGL's bound API is per thread and starts as OpenGL ES, so desktop OpenGL has to be chosen
    // before eglCreateContext.
    if (display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) {
        return nullptr;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 3,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    // No config is named: the context is bound without a surface, so there is no surface format to
    // match.
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        std::fprintf(stderr, "GLContext: no off-screen OpenGL context (error 0x%04X)\n", eglGetError());
        return nullptr;
    }
    return std::make_unique<EglContext>(context);
}

std::unique_ptr<GLContext> GLContext::CreateForWindow(SDL_Window *window) {
    if (!window) {
        return nullptr;
    }
    // Windows are made without OpenGL; the first context on one makes it OpenGL-capable.
    if (!PlatformVideo::EnableOpenGL(window)) {
        std::fprintf(stderr, "GLContext: the window cannot take OpenGL (%s)\n", SDL_GetError());
        return nullptr;
    }
    // SDL reads these attributes when it creates the context, so they have to be set before
    // SDL_GL_CreateContext.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        std::fprintf(stderr, "GLContext: %s\n", SDL_GetError());
        return nullptr;
    }
    return std::make_unique<SdlContext>(window, context);
}
