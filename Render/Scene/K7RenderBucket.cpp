// Render buckets: the trip to a target, its clears, redirection through the back buffer and the
// drawing of its passes.
#include "Render/Scene/K7RenderBucket.h"

#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/LinearHeap.h"
#include "Render/Scene/K7RenderInstManager.h"
#include "Scene/Scene.h"

// Queues manager and quad passes, then runs them against one render target in a single Render
// call. Begin chooses the surface and leaves that choice in mbRedirected, which End reads to
// decide whether the back buffer must be copied out. DrawPasses gives each pass a viewport and
// hands the drawing to the pass's manager or to the installed quad drawer. Managers must have
// sorted their passes beforehand, because K7RenderInstManager skips a pass that has no sorted
// array.
K7RenderBucket::QuadDrawer K7RenderBucket::sQuadDrawer = nullptr;

namespace {

RenderRect ToRect(const RenderViewport &viewport) {
    RenderRect rect;
    rect.mWidth = viewport.mWidth;
    rect.mHeight = viewport.mHeight;
    rect.mLeft = viewport.mX;
    rect.mTop = viewport.mY;
    return rect;
}

} // namespace

K7RenderBucket::K7RenderBucket(K7RenderTarget *target, bool noDepth, const RenderViewport *viewportRect)
    : mbNoDepth(noDepth), mpViewportRect(viewportRect) {
    SetTarget(target);
}

// Setting mbNoDepth here also rules out redirection, since Begin redirects only buckets that have
// it off.
K7RenderBucket::K7RenderBucket(K7RenderTarget *target, K7ZBuffer *depthBuffer, const RenderViewport *viewportRect)
    : mpDepthBuffer(depthBuffer), mbNoDepth(true), mpViewportRect(viewportRect) {
    SetTarget(target);
}

void K7RenderBucket::SetTarget(K7RenderTarget *target) {
    K7RenderTarget *backBuffer = RenderDevice::GetBackBufferTarget();
    mpTarget = target != nullptr ? target : backBuffer;
    // Passing the back buffer explicitly counts the same as passing null. With no back buffer at
    // all the flag stays false and Begin fails on the null target.
    mbOnBackBuffer = mpTarget != nullptr && mpTarget == backBuffer;
}

void K7RenderBucket::UseBackBuffer() {
    mpTarget = RenderDevice::GetBackBufferTarget();
    mbOnBackBuffer = true;
}

// ---- Passes ---------------------------------------------------------------------------------------

K7RenderBucket &K7RenderBucket::AddManagerPass(K7RenderInstManager *manager) {
    // When the frame heap gives no record the pass is dropped, and the bucket is still returned so
    // that chained calls go on.
    if (ManagerPass *pass = RenderFrameHeap::Get().New<ManagerPass>()) {
        pass->mpManager = manager;
        mManagerPasses.AddTail(pass);
    }
    return *this;
}

K7RenderBucket &K7RenderBucket::AddManagerPass(Scene *scene) {
    return AddManagerPass(scene != nullptr ? &scene->mRenderInstManager : nullptr);
}

K7RenderBucket &K7RenderBucket::AddPass(int32_t n) {
    // Bits accumulate: AddPass(3) then AddPass(0) gives mask 9. The manager walks its passes by
    // rising number, so pass 0 still draws before pass 3.
    if (ManagerPass *last = mManagerPasses.GetTail())
        if (n >= 0 && n < K7RenderInstManager::kPassCount)
            last->mPassMask |= 1u << n;
    return *this;
}

K7RenderBucket &K7RenderBucket::AddQuadPass(const Handle<K7EffectBinary> &effect, int32_t effectPass,
                                            K7RenderInst *templ) {
    if (QuadPass *pass = RenderFrameHeap::Get().New<QuadPass>()) {
        pass->mhEffect = effect;
        pass->mEffectPass = effectPass;
        // Only the pointer is kept, so the template must live until the passes are drawn.
        pass->mpTemplate = templ;
        mQuadPasses.AddTail(pass);
    }
    return *this;
}

void K7RenderBucket::SetViewportRect(const RenderViewport *rect) {
    // Both lists are touched, so with both kinds queued one call changes two passes. The rectangle
    // is held by pointer and read at draw time.
    if (ManagerPass *last = mManagerPasses.GetTail())
        last->mpViewportRect = rect;
    if (QuadPass *last = mQuadPasses.GetTail())
        last->mpViewportRect = rect;
}

void K7RenderBucket::ClearPasses() {
    mManagerPasses.RemoveAll();
    mQuadPasses.RemoveAll();
}

// ---- The trip -------------------------------------------------------------------------------------

bool K7RenderBucket::Render(bool finish) {
    // Nothing to draw.
    if (mManagerPasses.GetCount() == 0 && mQuadPasses.GetCount() == 0) {
        // This returns before Begin, so a bucket without passes does not clear its target either.
        ClearPasses();
        return false;
    }
    // Begin fails without a target.
    if (!Begin()) {
        ClearPasses();
        return false;
    }
    // Draw the passes; a failed draw leaves no passes behind.
    if (!DrawPasses()) {
        ClearPasses();
        return false;
    }
    // The passes are drawn: clear them and finish if asked.
    ClearPasses();
    // Without finishing, mbRedirected keeps its value, so a later call to End can still make the
    // copy.
    if (finish && !End())
        return false;
    return true;
}

bool K7RenderBucket::Begin() {
    // No target, nothing to begin.
    if (mpTarget == nullptr)
        return false;
    // Clears cover the whole target (or the rectangle).
    RenderViewport saved;
    RenderDevice::GetViewport(saved);
    RenderViewport whole;
    whole.mWidth = mpTarget->GetWidth();
    whole.mHeight = mpTarget->GetHeight();
    RenderDevice::SetViewport(whole);
    // The clear colour: the bucket's own or the background's.
    const Color &color = mClearColor;
    const bool useBackground = mbDefaultClearColor;
    // Clears look only at the bucket's rectangle; one given to a single pass does not narrow them.
    auto clearColor = [&] {
        if (mpViewportRect != nullptr)
            RenderDevice::ClearColorRect(ToRect(*mpViewportRect), useBackground, color);
        else
            RenderDevice::ClearColor(useBackground, color);
    };
    auto clearDepth = [&] {
        if (mpViewportRect != nullptr)
            RenderDevice::ClearDepthRect(ToRect(*mpViewportRect));
        else
            RenderDevice::ClearDepth();
    };
    if (!mbNoDepth && RenderDevice::GetState().mbRenderThroughBackBuffer && !mbOnBackBuffer) {
        // Drawn in the back buffer, copied into the target at End.
        RenderDevice::SetRenderTarget(RenderDevice::GetBackBufferTarget(), false, false, 0, 0, 0, 0, 0);
        if (mbClearColor)
            clearColor();
        if (mbClearDepth)
            clearDepth();
        mbRedirected = true;
    } else {
        // Draw into the target, clearing what was asked.
        RenderDevice::SetRenderTarget(mpTarget, mbNoDepth, false, 0, 0, 0, 0, 0);
        if (mbClearColor)
            clearColor();
        // The bucket's own depth buffer is cleared as it is set, whatever mbClearDepth says. On
        // the back buffer it is not set, and mbNoDepth then skips the ordinary depth clear too.
        if (mpDepthBuffer != nullptr && !mbOnBackBuffer)
            RenderDevice::SetDepthBuffer(mpDepthBuffer, true);
        else if (!mbNoDepth && mbClearDepth)
            clearDepth();
        mbRedirected = false;
    }
    // Put the viewport back.
    RenderDevice::SetViewport(saved);
    return true;
}

bool K7RenderBucket::End() {
    // The second test matters if UseBackBuffer was called after Begin: the target is then the back
    // buffer itself and needs no copy.
    if (mbRedirected && !mbOnBackBuffer)
        RenderDevice::CopyBackBufferToTarget(mpTarget);
    return true;
}

RenderViewport K7RenderBucket::PassViewport(const RenderViewport *own) const {
    if (own != nullptr)
        return *own;
    if (mpViewportRect != nullptr)
        return *mpViewportRect;
    // The target fitted to the aspect ratio: letterboxed while the forced ratio is on.
    RenderViewport fitted;
    const int32_t width = mpTarget != nullptr ? mpTarget->GetWidth() : 0;
    const int32_t height = mpTarget != nullptr ? mpTarget->GetHeight() : 0;
    RenderDevice::FitViewport(width, height, fitted);
    return fitted;
}

// Manager passes all draw before the quad passes, even when a quad pass was added first.
bool K7RenderBucket::DrawPasses() {
    for (ManagerPass *pass = mManagerPasses.GetHead(); pass != nullptr; pass = LinkedList<ManagerPass, 0>::Next(pass)) {
        const RenderViewport viewport = PassViewport(pass->mpViewportRect);
        PushViewport(&viewport);
        // A null manager, as a null scene gives, draws nothing and is not a failure.
        if (pass->mpManager != nullptr)
            pass->mpManager->DrawPasses(pass->mPassMask);
        PopViewport();
    }
    for (QuadPass *pass = mQuadPasses.GetHead(); pass != nullptr; pass = LinkedList<QuadPass, 0>::Next(pass)) {
        const RenderViewport viewport = PassViewport(pass->mpViewportRect);
        PushViewport(&viewport);
        // Until a drawer is installed quad passes are skipped, and Render still reports success.
        if (sQuadDrawer != nullptr)
            sQuadDrawer(pass->mhEffect, pass->mEffectPass, pass->mpTemplate);
        PopViewport();
    }
    return true;
}

void K7RenderBucket::PushViewport(const RenderViewport *viewport) {
    if (viewport == nullptr) {
        mbViewportSaved = false;
        return;
    }
    // There is one saved slot, so pushes do not nest: a second push before the pop would overwrite
    // the first saved viewport.
    RenderDevice::GetViewport(mSavedViewport);
    mbViewportSaved = true;
    RenderDevice::SetViewport(*viewport);
}

void K7RenderBucket::PopViewport() {
    if (!mbViewportSaved)
        return;
    // Dropping the flag first makes a second pop do nothing.
    mbViewportSaved = false;
    RenderDevice::SetViewport(mSavedViewport);
}
