// The scene renderer's frame drivers: once a frame every open scene is drawn, in the open-scene
// list's order (render priority, equal priorities in order of arrival); hidden scenes are neither
// prepared nor drawn, viewports whose agent is hidden are skipped everywhere.
//
// RenderWithAfterEffects is the full driver: each visible scene that uses after effects is drawn
// in seven stages into the after-effect slots (the scene picture into slot 0, glow sources into
// 6, the 2D-shadow mask into 7, the toon buffers into 19 and 21, the shadowed depth pass into the
// temporary target), the frame's pass trees then run over the slots and put the picture on the
// back buffer, the letterbox bars are cleared, and the scenes without after effects are drawn
// straight into the back buffer last. It answers false, having drawn nothing, when no after
// effect is enabled this frame; the engine then runs the simple driver.
//
// RenderScenes is the simple driver: every visible scene straight into the back buffer, each
// over the previous ones. With "Scaled Frame Buffer Enabled" on, a run of scenes may draw into a
// smaller colour target that is stretched over the screen when the run ends (scene keys "Frame
// Buffer Scale Override" and "Frame Buffer Scale Factor", else the preference "Scaled Frame
// Buffer Factor" for the first visible scene). The reduced target never outlives the frame: a
// frame whose run never ends (all its scenes hidden) gives it back at its end, and a run whose
// target could not be had draws into the back buffer and stretches nothing.
//
// Per frame both drivers give the game window's current mode its render hook once, before any
// scene is prepared. Everything here runs on the main thread inside the frame's render step.
// Invariants: every device scene begun here is ended here; every target borrowed here (the
// temporary targets, the slots' targets, the reduced frame buffer) is back in its pool when a
// driver returns.
#pragma once

#include <cstdint>

class RenderObject_Viewport;
class Scene;

namespace SceneRenderer {

// What the full driver's pass mask is built from (bit n of the mask asks for render pass n).
struct PassMaskInputs {
    // The effect quality level, 0 best .. 6; the extra passes exist only at 0 to 2.
    int32_t mQualityLevel = 0;
    // 0 high, 1 low, 2 off.
    int32_t mShadowQuality = 0;
    // The first visible scene casts shadows this frame.
    bool mbFrameCastsShadows = false;
    // The after effects' target needs: 1 depth of field, 2 glow, 4 dim selection, 8 2D shadow.
    uint32_t mTargetNeeds = 0;
    bool mbCartoon = false;
    // 0 to 3; 3 draws no outline buffers.
    int32_t mToonMode = 0;
};
uint32_t BuildPassMask(const PassMaskInputs &inputs);
// The simple driver's mask: passes 0, 3 and 10, with 7, 8 and 11 at quality level 0.
uint32_t BuildSimplePassMask(int32_t qualityLevel);

// The two drivers (the engine's render step); RenderScenes' switches mean nothing.
bool RenderWithAfterEffects();
void RenderScenes(bool, bool);
// The preference "Scaled Frame Buffer Enabled" (off without preferences).
bool IsScaledFrameBufferEnabled();

// One of the seven stages for the scene itself (viewport null: the scene's own passes over the
// whole target) or for one of its viewports (its passes within its rectangle); `finish` is
// handed to the stage's buckets.
void RenderSceneStage(int32_t stage, Scene *scene, RenderObject_Viewport *viewport, bool frameCastsShadows,
                      bool finish);
// Passes 0, 3 and 10 of the scene or viewport: with a scale below 1 into the reduced frame
// buffer (its colour cleared when asked, never its depth), else into the back buffer.
void RenderSceneMain(Scene *scene, RenderObject_Viewport *viewport, bool clearColor, bool clearDepth, float scale,
                     bool finish);

// The run of scenes that draws into the reduced frame buffer: the first visible scene starts it
// when its override is on and its factor (clamped to [0, 1], NaN as 1) is below 1; each next
// visible scene with a still smaller factor extends it; the first that does not ends it. Answers
// the run's factor (1.0 and no scenes without a run).
float FindFrameBufferScaleScenes(Scene *&first, Scene *&last);
// A factor for the reduced frame buffer: NaN as 1, then within [0, 1].
float ClampFrameBufferScale(float factor);
// Borrows the reduced colour target (back-buffer size times the factor, truncated) for a factor
// below 1; false when it cannot be had. True at once for 1 or more.
bool BeginFrameBufferScale(float factor);
// For a factor below 1: the reduced picture stretched over the back buffer and its target given
// back. Nothing is drawn when no target is held.
void EndFrameBufferScale(float factor);
// Whether the reduced target is held now, and its size (0 x 0 without one).
bool HasFrameBufferScaleTarget();
void GetFrameBufferScaleTargetSize(int32_t &width, int32_t &height);

// The scenes drawn by the last frame's driver (tests, status).
int32_t GetScenesDrawn();

} // namespace SceneRenderer
