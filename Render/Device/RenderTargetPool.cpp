// The render-target and depth-buffer pools, the back-buffer target, and occlusion queries.
#include "Core/Console.h"
#include "GameApp/GameEngine.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderDevice.h"
#include "Resource/ObjCache/ObjCacheMgr.h"

namespace {

// Lends render targets and depth buffers from two lists that outlive each loan: a request reuses a
// free match or makes a new member, and giving one back only clears its in-use flag. Surfaces are
// therefore freed in bulk by ReleaseAllTargets, not at each return. The back-buffer target shares
// the list of lent targets, but it is made on first demand and found through its own pointer,
// which must be cleared when the list is destroyed. Occlusion queries stand apart from the pools:
// each object makes its device query at Begin and keeps it for later rounds.
struct Pools {
    LinkedList<K7RenderTarget, 0> mTargets;
    LinkedList<K7ZBuffer, 0> mZBuffers;
    K7RenderTarget *mpBackBufferTarget = nullptr;
};

// Allocated once and never deleted, so no static destructor releases Direct3D surfaces at process
// exit; ReleaseAllTargets empties the lists instead.
Pools &GetPools() {
    static Pools *sPools = new Pools();
    return *sPools;
}

// Acquire, the same for both pools: the first free member that matches, else a new one (which
// joins the tail and is dropped again when it cannot be made).
template <class T, class Match, class Make> T *Acquire(LinkedList<T, 0> &list, Match match, Make make) {
    for (T *member = list.GetHead(); member != nullptr; member = LinkedList<T, 0>::Next(member)) {
        if (!member->mbInUse && match(*member)) {
            member->mbInUse = true;
            // The stamp is the frame of lending; giving back leaves it alone, so LeastRecentlyUsed
            // orders members by when they were last acquired.
            member->mLastUsedFrame = GameEngine::GetFrameIndex();
            return member;
        }
    }
    T *made = new T();
    list.AddTail(made);
    if (!make(*made)) {
        list.Remove(made);
        delete made;
        return nullptr;
    }
    made->mbInUse = true;
    made->mLastUsedFrame = GameEngine::GetFrameIndex();
    return made;
}

// Gives a member back: false (nothing changed) when it was not lent.
template <class T> bool GiveBack(T *member) {
    if (member == nullptr || !member->mbInUse)
        return false;
    // The member stays in its list with its surface, ready for the next matching Acquire.
    member->mbInUse = false;
    return true;
}

template <class T> bool NoneLent(LinkedList<T, 0> &list) {
    for (T *member = list.GetHead(); member != nullptr; member = LinkedList<T, 0>::Next(member))
        if (member->mbInUse)
            return false;
    return true;
}

// Lent members are considered too, so a caller must check mbInUse itself. Ties go to the member
// nearest the head: stamps 7, 3, 3 give the second one. An empty list gives null.
template <class T> T *LeastRecentlyUsed(LinkedList<T, 0> &list) {
    T *best = nullptr;
    for (T *member = list.GetHead(); member != nullptr; member = LinkedList<T, 0>::Next(member))
        if (best == nullptr || member->mLastUsedFrame < best->mLastUsedFrame)
            best = member;
    return best;
}

// Deletes lent members as well, so pointers still held by borrowers dangle afterwards.
template <class T> void DestroyAll(LinkedList<T, 0> &list) {
    while (T *member = list.RemoveHead())
        delete member;
}

} // namespace

// --- K7RenderTarget ---------------------------------------------------------------------------

K7RenderTarget::K7RenderTarget() = default;

K7RenderTarget::~K7RenderTarget() { SetOwnSurface(nullptr); }

void K7RenderTarget::SetOwnSurface(IDirect3DSurface9 *surface) { mTexture.SetRenderSurface(surface); }

// The caller owns one reference on the result and must release it: GetSurfaceLevel adds one by
// itself, so the own surface gets a matching AddRef. Null when there is neither an own surface nor
// a texture.
IDirect3DSurface9 *K7RenderTarget::AcquireSurface() {
    if (IDirect3DSurface9 *own = GetOwnSurface()) {
        own->AddRef();
        return own;
    }
    IDirect3DSurface9 *level = nullptr;
    if (IDirect3DTexture9 *texture = mTexture.GetD3DTexture())
        texture->GetSurfaceLevel(0, &level);
    return level;
}

// Every kind starts from the default block with both address fields at 0. Kinds 2 and 3 share the
// border addressing, but only kind 2 turns filtering off; kind 4 and unknown kinds keep the base
// block.
K7SamplerStateBlock K7RenderTarget::GetKindSamplerState(int32_t kind) {
    K7SamplerStateBlock block(K7SamplerStateBlock::GetDefault());
    block.SetField(K7SamplerStateBlock::eAddressU, 0);
    block.SetField(K7SamplerStateBlock::eAddressV, 0);
    switch (kind) {
    case 1:
        block.SetField(K7SamplerStateBlock::eSRGB, 1);
        break;
    case 2:
        block.SetField(K7SamplerStateBlock::eAddressU, 2);
        block.SetField(K7SamplerStateBlock::eAddressV, 2);
        block.SetField(K7SamplerStateBlock::eBorder, 1);
        block.SetField(K7SamplerStateBlock::eFiltered, 0);
        break;
    case 3:
        block.SetField(K7SamplerStateBlock::eAddressU, 2);
        block.SetField(K7SamplerStateBlock::eAddressV, 2);
        block.SetField(K7SamplerStateBlock::eBorder, 1);
        break;
    default:
        break;
    }
    return block;
}

int32_t K7RenderTarget::GetTextureKind(int32_t kind) {
    switch (kind) {
    case 2:
        return K7Texture::eRenderTargetR32F;
    case 3:
    case 4:
        return K7Texture::eRenderTargetA16B16G16R16F;
    default:
        return K7Texture::eRenderTargetA8R8G8B8;
    }
}

bool K7RenderTarget::Create(int32_t width, int32_t height, int32_t kind) {
    // Video memory is made room for before the large allocation.
    if (ObjCacheMgr *cache = ObjCacheMgr::GetInstance())
        cache->ManageMemory();
    mTexture.mSamplerState = GetKindSamplerState(kind);
    if (!mTexture.CreateRenderTarget(width, height, GetTextureKind(kind)))
        return false;
    // The texture's creation clamps the addressing; the kind's own fields are put back.
    mTexture.mSamplerState = GetKindSamplerState(kind);
    // Set only on success, since the pool matches on it.
    mKind = kind;
    return true;
}

// --- K7ZBuffer --------------------------------------------------------------------------------

K7ZBuffer::~K7ZBuffer() {
    if (mpSurface != nullptr)
        mpSurface->Release();
}

// Size and multisampling are stored first because they are the key the pool matches on; after a
// failure Acquire deletes the member, so a key without a surface is not left in the list.
bool K7ZBuffer::Create(int32_t width, int32_t height, bool multisampled) {
    mWidth = width;
    mHeight = height;
    mbMultisampled = multisampled;
    if (mpSurface != nullptr) {
        mpSurface->Release();
        mpSurface = nullptr;
    }
    IDirect3DDevice9 *device = RenderDevice::GetDevice();
    if (device == nullptr || width <= 0 || height <= 0)
        return false;
    D3DPRESENT_PARAMETERS parameters;
    IDirect3DSwapChain9 *chain = nullptr;
    if (SUCCEEDED(device->GetSwapChain(0, &chain)) && chain != nullptr) {
        chain->GetPresentParameters(&parameters);
        // GetSwapChain added a reference, which would otherwise keep the swap chain alive.
        chain->Release();
    }
    const D3DMULTISAMPLE_TYPE type = multisampled ? parameters.MultiSampleType : D3DMULTISAMPLE_NONE;
    const DWORD quality = multisampled ? parameters.MultiSampleQuality : 0;
    return SUCCEEDED(device->CreateDepthStencilSurface(static_cast<UINT>(width), static_cast<UINT>(height),
                                                       D3DFMT_D24S8, type, quality, FALSE, &mpSurface, nullptr));
}

// --- K7OcclusionQuery_D3D ---------------------------------------------------------------------

K7OcclusionQuery_D3D::~K7OcclusionQuery_D3D() { ReleaseQuery(); }

void K7OcclusionQuery_D3D::ReleaseQuery() {
    if (mpQuery != nullptr)
        mpQuery->Release();
    mpQuery = nullptr;
}

// The device query is made on first use, so the object can exist before there is a device. If
// creation fails, mpQuery stays null, End does nothing and GetPixelCount returns
// kNoQueryPixelCount; the next Begin tries again.
void K7OcclusionQuery_D3D::Begin() {
    if (mpQuery == nullptr) {
        IDirect3DDevice9 *device = RenderDevice::GetDevice();
        if (device == nullptr || FAILED(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &mpQuery))) {
            mpQuery = nullptr;
            return;
        }
    }
    mpQuery->Issue(D3DISSUE_BEGIN);
}

void K7OcclusionQuery_D3D::End() {
    if (mpQuery != nullptr)
        mpQuery->Issue(D3DISSUE_END);
}

// Blocks until the GPU has answered: S_FALSE means not finished yet, and the flush flag pushes the
// queued commands out so that the wait can end. An error code also leaves the loop and counts as 0
// pixels.
int32_t K7OcclusionQuery_D3D::GetPixelCount() {
    if (mpQuery == nullptr)
        return kNoQueryPixelCount;
    DWORD count = 0;
    HRESULT hr;
    do {
        hr = mpQuery->GetData(&count, sizeof(count), D3DGETDATA_FLUSH);
    } while (hr == S_FALSE);
    return hr == S_OK ? static_cast<int32_t>(count) : 0;
}

// Polls without waiting or flushing. With no query it reports ready, because GetPixelCount then
// returns at once.
bool K7OcclusionQuery_D3D::IsResultReady() {
    return mpQuery == nullptr || mpQuery->GetData(nullptr, 0, 0) == S_OK;
}

// --- The pools --------------------------------------------------------------------------------

K7RenderTarget *RenderDevice::GetBackBufferTarget() {
    Pools &pools = GetPools();
    if (pools.mpBackBufferTarget != nullptr)
        return pools.mpBackBufferTarget;
    auto *target = new K7RenderTarget();
    pools.mTargets.AddTail(target);
    K7SamplerStateBlock block = K7RenderTarget::GetKindSamplerState(0);
    block.SetField(K7SamplerStateBlock::eSRGB, 1);
    target->mTexture.mSamplerState = block;
    target->mKind = 0;
    if (IDirect3DSurface9 *back = GetState().mpBackBuffer) {
        target->SetOwnSurface(back);
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(back->GetDesc(&desc))) {
            // An own surface brings no texture creation to fill in these fields, so size and
            // format are copied from its description.
            target->mTexture.mWidth = desc.Width;
            target->mTexture.mHeight = desc.Height;
            target->mTexture.mD3DFormat = static_cast<int32_t>(desc.Format);
        }
    }
    pools.mpBackBufferTarget = target;
    return target;
}

K7RenderTarget *RenderDevice::AcquireRenderTarget(int32_t width, int32_t height, int32_t kind) {
    return Acquire(
        GetPools().mTargets,
        [&](const K7RenderTarget &t) { return t.mKind != 0 && t.mKind == kind && t.GetWidth() == width && t.GetHeight() == height; },
        [&](K7RenderTarget &t) { return t.Create(width, height, kind); });
}

bool RenderDevice::ReleaseRenderTarget(K7RenderTarget *target) { return GiveBack(target); }

K7ZBuffer *RenderDevice::AcquireZBuffer(int32_t width, int32_t height, bool multisampled) {
    return Acquire(
        GetPools().mZBuffers,
        [&](const K7ZBuffer &b) { return b.mWidth == width && b.mHeight == height && b.mbMultisampled == multisampled; },
        [&](K7ZBuffer &b) { return b.Create(width, height, multisampled); });
}

bool RenderDevice::ReleaseZBuffer(K7ZBuffer *buffer) { return GiveBack(buffer); }

// GetBackBufferTarget does not mark its target as lent, so handing that one out does not make this
// false.
bool RenderDevice::AreAllTargetsReleased() { return NoneLent(GetPools().mTargets) && NoneLent(GetPools().mZBuffers); }

K7RenderTarget *RenderDevice::GetLeastRecentlyUsedTarget() { return LeastRecentlyUsed(GetPools().mTargets); }
K7ZBuffer *RenderDevice::GetLeastRecentlyUsedZBuffer() { return LeastRecentlyUsed(GetPools().mZBuffers); }

void RenderDevice::ReleaseAllTargets() {
    Pools &pools = GetPools();
    DestroyAll(pools.mTargets);
    DestroyAll(pools.mZBuffers);
    // The target was deleted with the list; clearing the pointer makes the next
    // GetBackBufferTarget build a new one.
    pools.mpBackBufferTarget = nullptr;
}

// Counts free and lent members alike, and the back-buffer target once it has been made.
int32_t RenderDevice::GetRenderTargetCount() { return GetPools().mTargets.GetCount(); }
int32_t RenderDevice::GetZBufferCount() { return GetPools().mZBuffers.GetCount(); }

// The caller owns the returned object.
K7OcclusionQuery *RenderDevice::CreateOcclusionQuery() { return new K7OcclusionQuery_D3D(); }
