// The device objects that passes borrow for a frame: render targets (a texture the pass draws
// into, or the back buffer itself), depth buffers, and occlusion queries. Targets and depth
// buffers live in pools kept by the device (RenderDevice::AcquireRenderTarget and its family):
// a pass asks for a width, height and kind, draws, reads the result as a texture and gives the
// target back; a free member with the same keys is handed out again, otherwise a new one is
// made. Every pooled object is destroyed before a device reset and at shutdown, so the pools
// never hold objects of an old device.
//
// Kinds of render target (the texture's format and its sampler block, which starts from the
// default block with clamped addressing):
//   1  A8R8G8B8, read with sRGB conversion (field 4 set)
//   2  R32F, border addressing, white border, point filtering
//   3  A16B16G16R16F, border addressing, white border
//   4  A16B16G16R16F
//   0 and others  A8R8G8B8; kind 0 is only the back-buffer target and never matches a search
//
// Invariants: a pooled member is on its pool's list from construction to destruction; in use
// means lent out; the back-buffer target's texture holds one reference on the device's back
// buffer, released with the target.
#pragma once

#include <cstdint>

#include "Core/Containers/LinkedList.h"
#include "Core/Containers/WeakPtr.h"
#include "Render/Device/K7RenderResource.h"
#include "Render/Device/K7Texture.h"

class IDirect3DQuery9;

class K7RenderTarget : public WeakPointerID, public ListNode<K7RenderTarget, 0> {
public:
    K7RenderTarget();
    ~K7RenderTarget() override;
    K7RenderTarget(const K7RenderTarget &) = delete;
    K7RenderTarget &operator=(const K7RenderTarget &) = delete;

    // Makes the texture of the kind (after letting the object cache free memory); false when the
    // texture cannot be made.
    bool Create(int32_t width, int32_t height, int32_t kind);
    // The sampler block a kind's texture is read with.
    static K7SamplerStateBlock GetKindSamplerState(int32_t kind);
    // The texture-creation kind (K7Texture::CreateRenderTarget) of a pool kind.
    static int32_t GetTextureKind(int32_t kind);

    int32_t GetWidth() const { return static_cast<int32_t>(mTexture.mWidth); }
    int32_t GetHeight() const { return static_cast<int32_t>(mTexture.mHeight); }
    // The surface the target draws into: its own (the back buffer), else level 0 of its texture
    // (a new reference the caller releases); null without either.
    IDirect3DSurface9 *AcquireSurface();
    // The target's own surface (the back buffer for the back-buffer target), or null.
    IDirect3DSurface9 *GetOwnSurface() const { return mTexture.GetRenderSurface(); }
    // Takes one reference on a surface as the target's own.
    void SetOwnSurface(IDirect3DSurface9 *surface);

    K7Texture mTexture;
    int32_t mKind = -1;
    bool mbInUse = false;
    int32_t mLastUsedFrame = 0;
};

class K7ZBuffer : public WeakPointerID, public K7RenderResource, public ListNode<K7ZBuffer, 0> {
public:
    K7ZBuffer() = default;
    ~K7ZBuffer() override;
    K7ZBuffer(const K7ZBuffer &) = delete;
    K7ZBuffer &operator=(const K7ZBuffer &) = delete;

    // A D24S8 depth-stencil surface of the size, multisampled as the back buffer when asked.
    bool Create(int32_t width, int32_t height, bool multisampled);
    // The pool destroys every depth buffer before a reset: nothing to do here.
    void OnDeviceLost() override {}

    IDirect3DSurface9 *mpSurface = nullptr;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    bool mbMultisampled = false;
    bool mbInUse = false;
    int32_t mLastUsedFrame = 0;
};

// An occlusion query: the number of samples that passed the depth test between Begin and End.
class K7OcclusionQuery : public K7RenderResource {
public:
    // What a query answers when the device cannot count.
    static constexpr int32_t kNoQueryPixelCount = 0x7FFFFFF;

    virtual void Begin() = 0;
    virtual void End() = 0;
    virtual int32_t GetPixelCount() = 0;
    virtual bool IsResultReady() = 0;
};

class K7OcclusionQuery_D3D : public K7OcclusionQuery {
public:
    K7OcclusionQuery_D3D() = default;
    ~K7OcclusionQuery_D3D() override;
    K7OcclusionQuery_D3D(const K7OcclusionQuery_D3D &) = delete;
    K7OcclusionQuery_D3D &operator=(const K7OcclusionQuery_D3D &) = delete;

    // The device query is made at the first Begin; without device support nothing happens and
    // the count stays kNoQueryPixelCount.
    void Begin() override;
    void End() override;
    // Waits for the result (flushing); 0 when the read fails.
    int32_t GetPixelCount() override;
    bool IsResultReady() override;
    // The query lives in the default pool: it goes, and the next Begin makes a new one.
    void OnDeviceLost() override { ReleaseQuery(); }

    bool HasQuery() const { return mpQuery != nullptr; }

private:
    void ReleaseQuery();
    IDirect3DQuery9 *mpQuery = nullptr;
};
