// Everything the engine draws flat on the screen goes through one unit quad (the two shared
// screen-quad buffers, drawn as one triangle fan of two triangles from vertex 0): textured quads
// at a pixel position (cursors, the dim-selection highlight), a texture over the whole screen
// (the splash images, the frame-buffer-scale image) and one effect over the whole screen (the
// after-effect passes). Each draw builds a one-off draw record on the stack with its parameter
// blocks and hands it straight to the effect, without a render pass, with culling and the depth
// test and writes off. The textured and full-screen draws keep their blocks, screen camera and
// effect from one draw to the next (Render/Scene/KeptScreenBlocks.h): a draw refills only what
// differs from the last one.
//
// Screen spaces are bottom-up: y 0 is the bottom of the screen, so the quad's texture stands
// upright. An effect, texture or variant that cannot be had makes a draw do nothing, silently.
//
// The splash: on the first frame every file matching "krv_splash*.*" is shown, in ascending name
// order, for 2.5 seconds of the engine timer's time-stamp counter each (a texture that cannot be
// loaded is skipped); the hardware exits are polled after every frame. The loop keeps the main
// thread and pumps no window messages. The last image shown stays held: while a scene the game
// asked for has yet to open, a frame that draws no scene draws it again in place of the bare
// clear colour, so the window goes from the splash straight to the first scene while that scene
// loads (which may take seconds). The first frame that draws a scene, or draws none with none
// asked for, lets it go.
// Main thread only.
#pragma once

#include <cstdint>

#include "Resource/ObjCache/Handle.h"

class K7EffectBinary;
class K7Texture;
class Timer;
struct Color;
struct K7RenderInst;
struct Vector2;
struct Vector3;

// What the textured and full-screen draws of this process filled or looked up again (tests count
// them).
struct ScreenQuadCounters {
    int64_t mBlockRefills = 0;    // kept parameter blocks refilled and rehashed
    int64_t mScreenRefreshes = 0; // the fixed screen camera looked up again
    int64_t mEffectLookups = 0;   // the "Text" effect asked of the effect manager
};
ScreenQuadCounters &GetScreenQuadCounters();

// The quad with its lower-left corner at `position` and the size `scale` (pixels, bottom-up), in
// an orthographic space of the screen size, textured and tinted by the colour, with a blend mode
// of RenderDevice::BlendMode.
void DrawTexturedQuad(K7Texture *texture, const Vector2 &screenSize, const Vector3 &position, const Vector3 &scale,
                      const Color &color, int32_t blendMode);
// The texture over the whole viewport; fitted, it keeps 16:9 proportions (cropped at the sides of
// a narrower viewport, with bars at the sides of a wider one); flipped, upside down.
void DrawFullScreenTexture(K7Texture *texture, const Color &color, bool fitTo16By9, bool flipVertically);
// The effect over the whole screen: every pass when `pass` is -1, else only that one. A template
// record lends its parameter blocks; the quad's own matrices replace block 0.
void DrawEffectQuad(const Handle<K7EffectBinary> &effect, int32_t pass, const K7RenderInst *templateDraw);
// The selection highlight "DimSelection.d3dtx" over a rectangle of viewport pixels, top-down.
void DrawDimSelection(float x, float y, float width, float height);
// The start-up splash images on the engine's timer, or on the given one.
void ShowSplashScreens();
void ShowSplashScreens(Timer &timer);
// The held splash image over the whole screen, as the splash shows it, inside its own scene;
// false, drawing nothing, when none is held or it cannot be had.
bool DrawHeldSplashScreen();
// Lets the held splash image go (the first frame that draws a scene does).
void ReleaseHeldSplashScreen();
bool IsSplashScreenHeld();
// While the splash is held, draws the open scenes once into the back buffer without presenting
// it, and keeps the splash held: a renderer that compiles each shader at its first draw (a
// software one takes seconds) does it here, while the player still sees the splash, and the
// scene's first shown frame comes at once. Called when a scene has opened, before its entry
// runs. Does nothing without a held splash, without a device or once a quit was asked for.
void DrawOpenedScenesBehindTheSplash();
// Whether that drawing is under way (the splash is then not let go).
bool IsDrawingBehindTheSplash();
