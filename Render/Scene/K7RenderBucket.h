// K7RenderBucket: one trip to one render target. A bucket is made on the stack, given passes and
// rendered at once: Begin sets the target and clears it as configured, DrawPasses draws the
// passes in the order added, End finishes the trip. Two kinds of pass: a ManagerPass draws the
// masked render passes of a K7RenderInstManager, a QuadPass draws one effect over a screen quad
// (the after effects). Each pass draws in its own viewport rectangle, else the bucket's, else
// the target fitted to the aspect ratio.
//
// Redirection: when the device renders through the back buffer, a bucket with depth whose target
// is not the back buffer draws into the back buffer instead, and End copies the back buffer into
// the target; a bucket rendered without finishing leaves its target as it was. A bucket made on
// no target draws on the back buffer itself and never redirects.
//
// Pass records live in the frame heap and are only unlinked by the bucket. The bucket carries no
// per-agent box map: nothing would fill or read it.
// Invariants: the target is never null after construction unless the device has no back buffer;
// after Render the pass lists are empty. Main thread only.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Math/Color.h"
#include "Render/Device/K7EffectBinary.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/ObjCache/Handle.h"

class K7RenderInstManager;
class K7RenderTarget;
class K7ZBuffer;
class Scene;
struct K7RenderInst;

class K7RenderBucket {
public:
    struct ManagerPass : ListNode<ManagerPass, 0> {
        K7RenderInstManager *mpManager = nullptr;
        const RenderViewport *mpViewportRect = nullptr; // null: the bucket's
        uint32_t mPassMask = 0;                         // bit n: render pass n
    };
    struct QuadPass : ListNode<QuadPass, 0> {
        Handle<K7EffectBinary> mhEffect;
        K7RenderInst *mpTemplate = nullptr;             // copied as the quad's starting record
        const RenderViewport *mpViewportRect = nullptr; // null: the bucket's
        int32_t mEffectPass = -1;                       // -1: every pass
    };
    // What draws a quad pass: the screen-quad helpers install it.
    using QuadDrawer = void (*)(const Handle<K7EffectBinary> &effect, int32_t effectPass, const K7RenderInst *templ);

    // A null target is the back buffer. `noDepth`: the target is set without depth-stencil surface.
    K7RenderBucket(K7RenderTarget *target, bool noDepth, const RenderViewport *viewportRect);
    // With its own depth buffer, which Begin sets and clears; the target goes without the
    // device's depth-stencil surface.
    K7RenderBucket(K7RenderTarget *target, K7ZBuffer *depthBuffer, const RenderViewport *viewportRect);
    K7RenderBucket(const K7RenderBucket &) = delete;
    K7RenderBucket &operator=(const K7RenderBucket &) = delete;
    virtual ~K7RenderBucket() { ClearPasses(); }

    // Begin, the passes, then End when finishing; false when there was nothing to draw or a step
    // failed (the lists are emptied either way).
    virtual bool Render(bool finish);
    virtual bool Begin();
    virtual bool End();
    virtual bool DrawPasses();
    virtual void UseBackBuffer();
    // Saves the device viewport and sets the given one (null: only forgets a saved one).
    virtual void PushViewport(const RenderViewport *viewport);
    virtual void PopViewport();

    // A manager pass with no render pass yet; the scene form takes the scene's own manager.
    K7RenderBucket &AddManagerPass(K7RenderInstManager *manager);
    K7RenderBucket &AddManagerPass(Scene *scene);
    // Adds render pass n to the last manager pass (nothing without one, or for n outside 0..23).
    K7RenderBucket &AddPass(int32_t n);
    K7RenderBucket &AddQuadPass(const Handle<K7EffectBinary> &effect, int32_t effectPass, K7RenderInst *templ);
    // The rectangle of the last manager pass and of the last quad pass.
    void SetViewportRect(const RenderViewport *rect);
    void SetClearColor(const Color &color) {
        mClearColor = color;
        mbDefaultClearColor = false;
    }
    void ClearPasses();

    static void SetQuadDrawer(QuadDrawer drawer) { sQuadDrawer = drawer; }

    K7RenderTarget *GetTarget() const { return mpTarget; }
    bool IsRedirected() const { return mbRedirected; }
    bool IsOnBackBuffer() const { return mbOnBackBuffer; }
    int32_t GetManagerPassCount() const { return mManagerPasses.GetCount(); }
    int32_t GetQuadPassCount() const { return mQuadPasses.GetCount(); }
    const ManagerPass *GetLastManagerPass() const { return mManagerPasses.GetTail(); }

    bool mbClearColor = true;
    bool mbClearDepth = false;

private:
    void SetTarget(K7RenderTarget *target);
    // The viewport a pass draws in: its own rectangle, the bucket's, else the fitted target.
    RenderViewport PassViewport(const RenderViewport *own) const;

    K7RenderTarget *mpTarget = nullptr;
    K7ZBuffer *mpDepthBuffer = nullptr;
    LinkedList<ManagerPass, 0> mManagerPasses;
    LinkedList<QuadPass, 0> mQuadPasses;
    bool mbNoDepth = false;
    bool mbDefaultClearColor = true;
    Color mClearColor = Color(0.0f, 0.0f, 0.0f, 0.0f);
    bool mbRedirected = false;
    bool mbOnBackBuffer = false;
    const RenderViewport *mpViewportRect = nullptr;
    bool mbViewportSaved = false;
    RenderViewport mSavedViewport;

    static QuadDrawer sQuadDrawer;
};
