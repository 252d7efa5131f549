// The device: argument checks, state, loss and reset; drawing is handed to the backend.
#include "Platform/D3D9/D3D9Device.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Platform/D3D9/D3D9.h"
#include "Platform/D3D9/D3D9Backend.h"
#include "Platform/D3D9/D3D9CallList.h"
#include "Platform/Debug/DebugOutput.h"
#include "Platform/D3D9/D3D9Formats.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Platform/D3D9/D3D9ShaderTranslator.h"
#include "Platform/Time/FrameSteps.h"

// The macro reads mpRecorder, so it works only inside device methods. Public methods compute their
// result first and trace it once at the end, which is why most of them keep a single exit and
// leave early returns to a Do... helper.
#define TRACE(result, name, ...) D3D9_TRACE(mpRecorder, result, name, __VA_ARGS__)
// Every call the application makes is the frame's device step while the frame step timer runs.
#define DEVICE_STEP() FrameSteps::Scope deviceStep(FrameSteps::kDevice)
// Keeps the call in the attached call list.
#define KEEP(op, ...)                                              \
    do {                                                           \
        if (mpCallList) {                                          \
            mpCallList->Add(D3D9CallList::Op::op, __VA_ARGS__);    \
        }                                                          \
    } while (0)

namespace {

// Serves two purposes: SetFVF accepts exactly this value, while CreateVertexBuffer uses it as a
// mask and accepts any subset of its bits, including 0.
constexpr DWORD kFixedFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Writes only the diagonal, so it relies on D3DMATRIX starting out with zeros everywhere else.
D3DMATRIX Identity() {
    D3DMATRIX m;
    for (int i = 0; i < 4; ++i) {
        m.m[i][i] = 1.0f;
    }
    return m;
}

// Byte size of one vertex element. The result 0 doubles as the mark of an unsupported type:
// CreateVertexDeclaration refuses such an element, so CheckDrawState can add the size to its
// bounds sum without testing it again. A new element type has to be added here before declarations
// can use it.
UINT ElementSize(UINT type) {
    switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_D3DCOLOR: return 4;
    default: return 0;
    }
}

// Vertices used by `primitives` primitives of `type`; 0 for an unknown type or no primitives.
uint64_t VertexCount(D3DPRIMITIVETYPE type, UINT primitives) {
    // Widened before the arithmetic, so that the largest primitive count times 3 still fits. The
    // callers compare the 64-bit result with the 32-bit limit before they narrow it. Example: 4
    // primitives need 12 vertices as a triangle list but 6 as a strip or a fan.
    uint64_t n = primitives;
    if (n == 0) {
        return 0;
    }
    switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n * 2;
    case D3DPT_LINESTRIP: return n + 1;
    case D3DPT_TRIANGLELIST: return n * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n + 2;
    default: return 0;
    }
}

// These three range checks lean on the enumerations being contiguous. The Direct3D values start at
// 1, so a state value of 0 is refused by all three.
bool IsBlend(DWORD v) { return v >= D3DBLEND_ZERO && v <= D3DBLEND_INVBLENDFACTOR; }
bool IsCmp(DWORD v) { return v >= D3DCMP_NEVER && v <= D3DCMP_ALWAYS; }
bool IsBlendOp(DWORD v) { return v >= D3DBLENDOP_ADD && v <= D3DBLENDOP_MAX; }

// The accepted numbers have gaps: 12 and 25 are refused, for example. The check also bounds the
// array index in SetTextureStageState, since nothing above 32 passes.
bool IsTextureStageState(DWORD type) {
    return (type >= 1 && type <= 11) || (type >= 22 && type <= 24) || (type >= 26 && type <= 28) || type == 32;
}

// Sets only the far edges and relies on RECT starting with left and top at zero. Used by
// DoStretchRect when the caller gives no rectangle.
RECT WholeSurface(const D3DSURFACE_DESC &desc) {
    RECT r;
    r.right = static_cast<LONG>(desc.Width);
    r.bottom = static_cast<LONG>(desc.Height);
    return r;
}

// The signed tests have to come first. Once left and top are known to be non-negative and smaller
// than right and bottom, the casts to UINT cannot turn a negative edge into a huge number. Empty
// and mirrored rectangles are refused as well. On a 64 by 64 surface {0,0,64,64} passes and
// {0,0,65,64} does not.
bool RectInside(const RECT &r, const D3DSURFACE_DESC &desc) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom &&
           static_cast<UINT>(r.right) <= desc.Width && static_cast<UINT>(r.bottom) <= desc.Height;
}

}  // namespace

// --- Construction, lifetime -----------------------------------------------------------------

IDirect3DDevice9::IDirect3DDevice9(IDirect3D9 *parent, std::unique_ptr<D3D9Backend> backend,
                                   const D3D9CapsProfile &profile, HWND window, DWORD behaviorFlags)
    : mpParent(parent), mpBackend(std::move(backend)), mProfile(profile), mWindow(window),
      mBehaviorFlags(behaviorFlags) {
    // The device keeps its parent object alive for its whole life. The matching Release is the
    // last statement of the destructor.
    mpParent->AddRef();
    mbSoftwareVertexProcessing = (behaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
}

// Second stage of construction, separate because it can fail. The backend must be running before
// the surfaces are made, since the depth surface asks it for storage, and ResetState comes last
// because it binds those surfaces. The parameters are stored as given: unlike DoReset, this method
// does not run ValidatePresentParameters. After a failure the device is only partly built and
// should just be destroyed.
HRESULT IDirect3DDevice9::Initialize(const D3DPRESENT_PARAMETERS &parameters) {
    mPresent = parameters;
    HRESULT hr = mpBackend->Initialize(*this, mPresent);
    if (FAILED(hr)) {
        return hr;
    }
    mpSwapChain = new IDirect3DSwapChain9(this);
    hr = CreateImplicitSurfaces();
    if (FAILED(hr)) {
        return hr;
    }
    ResetState();
    return D3D_OK;
}

// The order matters. Bindings are dropped first so that no state slot still refers to an object
// being deleted, then the device's own objects go, and only then is the backend shut down, because
// OnResourceDestroyed hands destroyed resources to it. The parent is released at the very end.
IDirect3DDevice9::~IDirect3DDevice9() {
    mbDestroying = true;
    UnbindAll();
    ReleaseImplicitSurfaces();
    for (D3D9Resource *owned : {static_cast<D3D9Resource *>(mpUserPrimitiveBuffer),
                                static_cast<D3D9Resource *>(mpFvfDeclaration),
                                static_cast<D3D9Resource *>(mpSwapChain)}) {
        // Deleting null is fine here: the user buffer and the vertex format declaration are made
        // on first use and may never have existed.
        delete owned;
    }
    // Whatever the application still holds keeps this device alive, so the list is empty here
    // unless an object was over-released; such objects are cut loose rather than left dangling.
    while (mpFirstResource) {
        D3D9Resource *r = mpFirstResource;
        // Unlinking moves mpFirstResource to the next entry, which is what makes this loop end.
        UnlinkResource(r);
        r->mbListed = false;
    }
    if (mpBackend) {
        mpBackend->Shutdown();
    }
    mpParent->Release();
}

uint32_t IDirect3DDevice9::AddRef() { return D3D9Unknown::AddRef(); }

uint32_t IDirect3DDevice9::Release() { return D3D9Unknown::Release(); }

// Pushes the resource to the front of the intrusive list that DoReset walks. Serials are counted
// separately for each resource kind and are not handed back by UnlinkResource, so a texture and a
// buffer can share a number but two textures of one device do not, short of the counter wrapping.
void IDirect3DDevice9::LinkResource(D3D9Resource *resource) {
    uint32_t &serial = mNextSerial[static_cast<int>(resource->mKind)];
    resource->mSerial = ++serial;
    resource->mpPrevResource = nullptr;
    resource->mpNextResource = mpFirstResource;
    if (mpFirstResource) {
        mpFirstResource->mpPrevResource = resource;
    }
    mpFirstResource = resource;
}

void IDirect3DDevice9::UnlinkResource(D3D9Resource *resource) {
    if (resource->mpPrevResource) {
        resource->mpPrevResource->mpNextResource = resource->mpNextResource;
    } else if (mpFirstResource == resource) {
        mpFirstResource = resource->mpNextResource;
    }
    if (resource->mpNextResource) {
        resource->mpNextResource->mpPrevResource = resource->mpPrevResource;
    }
    resource->mpPrevResource = resource->mpNextResource = nullptr;
}

void IDirect3DDevice9::OnResourceDestroyed(D3D9Resource *resource) {
    // The backend frees its side of the resource here, so it must still exist while resources are
    // being destroyed. The destructor's order depends on this.
    if (mpBackend) {
        mpBackend->DestroyResource(*resource);
    }
}

// Makes the back buffer and the automatic depth surface from mPresent, for both Initialize and
// DoReset. On a reset an existing surface object is kept and only its description is rewritten, so
// the pointers the device holds stay valid. Callers must have dropped the bindings first, since
// the depth surface may be deleted here.
HRESULT IDirect3DDevice9::CreateImplicitSurfaces() {
    D3DSURFACE_DESC desc;
    desc.Format = mPresent.BackBufferFormat;
    desc.Type = D3DRTYPE_SURFACE;
    desc.Usage = D3DUSAGE_RENDERTARGET;
    desc.Pool = D3DPOOL_DEFAULT;
    desc.MultiSampleType = mPresent.MultiSampleType;
    desc.MultiSampleQuality = mPresent.MultiSampleQuality;
    desc.Width = mPresent.BackBufferWidth;
    desc.Height = mPresent.BackBufferHeight;
    if (!mpBackBuffer) {
        mpBackBuffer = new IDirect3DSurface9(this, desc, nullptr, 0, false);
        // Device-owned objects are skipped by the search for blocking resources in DoReset. With
        // the count set to 0, any public reference found later was taken by the application, for
        // example through GetBackBuffer.
        mpBackBuffer->mbDeviceOwned = true;
        mpBackBuffer->mRefs = 0;
    } else {
        mpBackBuffer->mDesc = desc;
    }
    // The back buffer's storage belongs to the backend's swap chain (handle name 0 marks it).
    if (mPresent.EnableAutoDepthStencil) {
        desc.Format = mPresent.AutoDepthStencilFormat;
        desc.Usage = D3DUSAGE_DEPTHSTENCIL;
        if (!mpAutoDepth) {
            mpAutoDepth = new IDirect3DSurface9(this, desc, nullptr, 0, false);
            mpAutoDepth->mbDeviceOwned = true;
            mpAutoDepth->mRefs = 0;
        } else {
            mpAutoDepth->mDesc = desc;
        }
        // Asked for on every call, not just the first, because a reset can change the size of the
        // depth surface that the backend has to store.
        HRESULT hr = mpBackend->CreateSurface(*mpAutoDepth);
        if (FAILED(hr)) {
            return hr;
        }
    } else if (mpAutoDepth) {
        // The new parameters ask for no automatic depth surface, so the old one goes. This is
        // allowed because DoReset has already refused if the application held a reference, and has
        // unbound the surface from the state.
        delete mpAutoDepth;
        mpAutoDepth = nullptr;
    }
    return D3D_OK;
}

void IDirect3DDevice9::ReleaseImplicitSurfaces() {
    for (IDirect3DSurface9 **surface : {&mpBackBuffer, &mpAutoDepth}) {
        delete *surface;
        *surface = nullptr;
    }
}

// Changes one state slot and the internal binding counts that go with it. The new object is bound
// before the old one is let go, and the slot already holds its new value when Unbind runs, so
// state never points at an object that is being freed. Setting the same object again changes no
// count. Dirty flags are left to the caller.
template <typename T> void IDirect3DDevice9::SetBinding(T *&slot, T *object) {
    if (slot == object) {
        return;
    }
    if (object) {
        object->Bind();
    }
    T *old = slot;
    slot = object;
    if (old) {
        old->Unbind();  // may free the old object
    }
}

// Empties the binding slots of the state: textures, streams, indices, declaration, shaders,
// targets and depth surface. An object the application has already released may be freed by this.
// It raises no dirty flags, so a caller that goes on using the device has to mark the state
// itself, as ResetState does.
void IDirect3DDevice9::UnbindAll() {
    for (auto &texture : mState.textures) {
        SetBinding(texture, static_cast<IDirect3DTexture9 *>(nullptr));
    }
    for (auto &stream : mState.streams) {
        SetBinding(stream.buffer, static_cast<IDirect3DVertexBuffer9 *>(nullptr));
        stream.offset = stream.stride = 0;
    }
    SetBinding(mState.indices, static_cast<IDirect3DIndexBuffer9 *>(nullptr));
    SetBinding(mState.declaration, static_cast<IDirect3DVertexDeclaration9 *>(nullptr));
    SetBinding(mState.vertexShader, static_cast<IDirect3DVertexShader9 *>(nullptr));
    SetBinding(mState.pixelShader, static_cast<IDirect3DPixelShader9 *>(nullptr));
    for (auto &target : mState.renderTargets) {
        SetBinding(target, static_cast<IDirect3DSurface9 *>(nullptr));
    }
    SetBinding(mState.depthStencil, static_cast<IDirect3DSurface9 *>(nullptr));
}

// Puts the state back to its defaults for the current mPresent, after creation and after a
// successful reset. It needs the implicit surfaces to exist already, because it binds the back
// buffer as target 0. States not named below start at 0.
void IDirect3DDevice9::ResetState() {
    UnbindAll();
    D3D9DeviceState &s = mState;
    std::memset(s.renderStates, 0, sizeof(s.renderStates));
    DWORD *rs = s.renderStates;
    // The depth test starts on only if there is an automatic depth surface to test against.
    rs[D3DRS_ZENABLE] = mPresent.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_COLORWRITEENABLE] = 0xF;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
    for (auto &sampler : s.samplerStates) {
        std::memset(sampler, 0, sizeof(sampler));
        sampler[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        sampler[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        sampler[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        sampler[D3DSAMP_MAXANISOTROPY] = 1;
    }
    for (UINT stage = 0; stage < kD3D9MaxTextureStages; ++stage) {
        DWORD *t = s.textureStageStates[stage];
        std::memset(t, 0, sizeof(DWORD) * kD3D9TextureStageStateCount);
        // The entries are indexed by the state number itself. Only stage 0 starts active; the
        // later stages have their colour and alpha operations set to 1.
        t[1] = stage == 0 ? 4 : 1;  // colour op: modulate on stage 0, disabled after it
        t[2] = 2;                   // texture
        t[3] = 1;                   // current
        t[4] = stage == 0 ? 2 : 1;  // alpha op: select argument 1 on stage 0
        t[5] = 2;
        t[6] = 1;
        t[11] = stage;              // texture coordinate index
    }
    s.fvf = 0;
    std::memset(s.vertexConstants, 0, sizeof(s.vertexConstants));
    std::memset(s.pixelConstants, 0, sizeof(s.pixelConstants));
    s.world = s.view = s.projection = Identity();
    SetBinding(s.renderTargets[0], mpBackBuffer);
    // mpAutoDepth is null when no automatic depth surface was asked for, which simply leaves the
    // slot empty. DoClear then refuses to clear depth or stencil.
    SetBinding(s.depthStencil, mpAutoDepth);
    s.viewport = D3DVIEWPORT9();
    s.viewport.Width = mPresent.BackBufferWidth;
    s.viewport.Height = mPresent.BackBufferHeight;
    // Everything counts as changed, because the backend may still hold settings from before the
    // reset. The two masks do the same for each of the 16 sampler and texture slots they cover.
    s.dirty = kD3D9DirtyAll;
    s.dirtySamplerMask = s.dirtyTextureMask = 0xFFFF;
    mbInScene = false;
}

// --- Loss, reset, present -------------------------------------------------------------------

void IDirect3DDevice9::InjectDeviceLoss(UINT lostPolls) {
    mLoss = Loss::Lost;
    mLostPolls = std::max<UINT>(lostPolls, 1);
    mbInScene = false;
}

// Polling is what moves the loss forward: each call on a lost device uses up one of mLostPolls,
// and the call that finds none left switches to NotReset. The second test is deliberately not an
// else branch, so that same call already reports D3DERR_DEVICENOTRESET. Only DoReset leads back to
// None.
HRESULT IDirect3DDevice9::TestCooperativeLevel() {
    DEVICE_STEP();
    HRESULT hr = D3D_OK;
    if (mLoss == Loss::Lost) {
        if (mLostPolls > 0) {
            --mLostPolls;
            hr = D3DERR_DEVICELOST;
        } else {
            mLoss = Loss::NotReset;
        }
    }
    if (mLoss == Loss::NotReset) {
        hr = D3DERR_DEVICENOTRESET;
    }
    TRACE(hr, "TestCooperativeLevel");
    return hr;
}

// Checks the parameters against the profile and fills in the values the caller may leave open,
// which is why it takes a non-const reference. A refused call may already have changed the
// structure, so DoReset passes a copy.
HRESULT IDirect3DDevice9::ValidatePresentParameters(D3DPRESENT_PARAMETERS &p) const {
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || p.BackBufferWidth > mProfile.maxTextureSize ||
        p.BackBufferHeight > mProfile.maxTextureSize) {
        return D3DERR_INVALIDCALL;
    }
    // A windowed device may leave the format open and gets that of the desktop. The value filled
    // in is still checked below, so a profile whose display mode has another format makes this
    // fail.
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) {
        if (!p.Windowed) {
            return D3DERR_INVALIDCALL;
        }
        p.BackBufferFormat = mProfile.displayMode.Format;
    }
    if (p.BackBufferFormat != D3DFMT_A8R8G8B8 && p.BackBufferFormat != D3DFMT_X8R8G8B8) {
        return D3DERR_INVALIDCALL;
    }
    if (p.BackBufferCount > 1 || p.SwapEffect != D3DSWAPEFFECT_DISCARD) {
        return D3DERR_INVALIDCALL;
    }
    // Zero back buffers is a request for the default of one. More than one has been refused above,
    // so the count is 1 from here on.
    if (p.BackBufferCount == 0) {
        p.BackBufferCount = 1;
    }
    // Must stay ahead of the quality check, which uses the type as an index into the 17 entries of
    // multisampleQualityLevels.
    if (p.MultiSampleType > D3DMULTISAMPLE_16_SAMPLES) {
        return D3DERR_INVALIDCALL;
    }
    // The table holds the number of levels, so valid qualities run from 0 to one less. With 2
    // levels, qualities 0 and 1 pass and 2 fails; with 0 levels even quality 0 fails, which is how
    // an unsupported type is refused.
    if (p.MultiSampleType != D3DMULTISAMPLE_NONE &&
        p.MultiSampleQuality >= mProfile.multisampleQualityLevels[p.MultiSampleType]) {
        return D3DERR_INVALIDCALL;
    }
    if (p.EnableAutoDepthStencil && p.AutoDepthStencilFormat != D3DFMT_D24S8) {
        return D3DERR_INVALIDCALL;
    }
    // Full screen needs a size that the adapter lists. Only width and height are compared; the
    // refresh rate plays no part.
    if (!p.Windowed) {
        bool listed = false;
        for (const D3DDISPLAYMODE &mode : mProfile.displayModes) {
            listed = listed || (mode.Width == p.BackBufferWidth && mode.Height == p.BackBufferHeight);
        }
        if (!listed) {
            return D3DERR_INVALIDCALL;
        }
    }
    return D3D_OK;
}

HRESULT IDirect3DDevice9::Reset(D3DPRESENT_PARAMETERS *parameters) {
    DEVICE_STEP();
    HRESULT hr = DoReset(parameters);
    TRACE(hr, "Reset");
    return hr;
}

// Rebuilds the device with new parameters. Everything that can be refused is checked before
// anything is torn down: up to UnbindAll a failure leaves bindings and mPresent as they were.
// After that point the old state is gone, and a failure leaves the device in NotReset until a
// later reset succeeds.
HRESULT IDirect3DDevice9::DoReset(D3DPRESENT_PARAMETERS *parameters) {
    if (!parameters) {
        return D3DERR_INVALIDCALL;
    }
    // A device that is still lost cannot be reset. Once the polls are used up the reset is let
    // through, even if TestCooperativeLevel has not yet moved the state to NotReset.
    if (mLoss == Loss::Lost && mLostPolls > 0) {
        return D3DERR_DEVICELOST;
    }
    D3DPRESENT_PARAMETERS p = *parameters;
    // Works on the copy and keeps its result for later, so that invalid parameters and blocking
    // resources end in the same state change.
    HRESULT hr = ValidatePresentParameters(p);
    // Every default-pool object the application holds must be gone, as must its extra
    // references to the implicit surfaces; a failed reset leaves the device waiting for one
    // that succeeds.
    bool blocked = (mpBackBuffer && mpBackBuffer->PublicRefs() > 0) || (mpAutoDepth && mpAutoDepth->PublicRefs() > 0);
    for (D3D9Resource *r = mpFirstResource; r && !blocked; r = r->mpNextResource) {
        // Managed and system memory resources may live through a reset. Device-owned objects are
        // skipped, and so are those without public references: they are held only by a binding,
        // which UnbindAll drops below.
        blocked = !r->mbDeviceOwned && r->Pool() == D3DPOOL_DEFAULT && r->PublicRefs() > 0;
    }
    if (FAILED(hr) || blocked) {
        mLoss = Loss::NotReset;
        return D3DERR_INVALIDCALL;
    }
    // Bindings go before the backend resets, so that no slot refers to a default-pool object or to
    // the old targets while the storage behind them is replaced.
    UnbindAll();
    mPresent = p;
    *parameters = p;
    hr = mpBackend->Reset(mPresent);
    if (SUCCEEDED(hr)) {
        hr = CreateImplicitSurfaces();
    }
    if (FAILED(hr)) {
        mLoss = Loss::NotReset;
        return hr;
    }
    // Runs before the loss is cleared and binds the surfaces just rebuilt. The application has to
    // set its states again after a successful reset.
    ResetState();
    mLoss = Loss::None;
    mLostPolls = 0;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::Present(const RECT *sourceRect, const RECT *destRect, HWND destWindow,
                                  const void *dirtyRegion) {
    // The order of the checks decides the answer: bad arguments are reported even on a lost
    // device, and loss is reported ahead of an open scene. Unlike the draw calls, which quietly
    // succeed while the device is lost, Present returns the error, so this is where a frame loop
    // learns of the loss.
    DEVICE_STEP();
    KEEP(Present, {}, destWindow);
    HRESULT hr;
    if (sourceRect || destRect || dirtyRegion) {
        hr = D3DERR_INVALIDCALL;  // the discard swap effect takes no rectangles
    } else if (mLoss != Loss::None) {
        hr = D3DERR_DEVICELOST;
    } else if (mbInScene) {
        hr = D3DERR_INVALIDCALL;
    } else {
        hr = mpBackend->Present();
    }
    (void)destWindow;
    TRACE(hr, "Present", D3D9TraceArg("null"), D3D9TraceArg("null"), destWindow ? "hwnd" : "null",
          D3D9TraceArg("null"));
    return hr;
}

// There is nothing to evict in this layer, so the call only succeeds and leaves its trace.
HRESULT IDirect3DDevice9::EvictManagedResources() {
    DEVICE_STEP();
    TRACE(D3D_OK, "EvictManagedResources");
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetSoftwareVertexProcessing(BOOL software) {
    DEVICE_STEP();
    HRESULT hr = D3D_OK;
    // Only a device created with mixed processing can switch. On the others the call succeeds if
    // it asks for the mode already in use and fails otherwise. The comparison with FALSE turns any
    // non-zero BOOL into true first.
    if (mBehaviorFlags & D3DCREATE_MIXED_VERTEXPROCESSING) {
        mbSoftwareVertexProcessing = software != FALSE;
    } else if ((software != FALSE) != mbSoftwareVertexProcessing) {
        hr = D3DERR_INVALIDCALL;
    }
    TRACE(hr, "SetSoftwareVertexProcessing", static_cast<int32_t>(software));
    return hr;
}

HRESULT IDirect3DDevice9::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE *mode) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    if (swapChain == 0 && mode) {
        *mode = mProfile.displayMode;
        hr = D3D_OK;
    }
    TRACE(hr, "GetDisplayMode", swapChain);
    return hr;
}

HRESULT IDirect3DDevice9::GetSwapChain(UINT swapChain, IDirect3DSwapChain9 **result) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    if (result) {
        *result = nullptr;
        if (swapChain == 0) {
            // The caller receives its own reference and has to release it. There is one swap
            // chain, number 0, and any other number leaves the result null.
            mpSwapChain->AddRef();
            *result = mpSwapChain;
            hr = D3D_OK;
        }
    }
    TRACE(hr, "GetSwapChain", swapChain, result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

HRESULT IDirect3DDevice9::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                        IDirect3DSurface9 **result) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    if (result) {
        *result = nullptr;
        if (swapChain == 0 && index == 0 && type == D3DBACKBUFFER_TYPE_MONO) {
            // The reference taken here is public and makes DoReset fail until the application
            // releases it.
            mpBackBuffer->AddRef();
            *result = mpBackBuffer;
            hr = D3D_OK;
        }
    }
    TRACE(hr, "GetBackBuffer", swapChain, index, type, result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

HRESULT IDirect3DDevice9::GetFrontBufferData(UINT swapChain, IDirect3DSurface9 *destination) {
    DEVICE_STEP();
    HRESULT hr = swapChain == 0 ? DoGetFrontBufferData(destination) : D3DERR_INVALIDCALL;
    TRACE(hr, "GetFrontBufferData", swapChain, destination);
    return hr;
}

// Argument checks come before the loss check, so a bad destination gets D3DERR_INVALIDCALL even on
// a lost device. The destination must match the display mode's size and not that of the back
// buffer, because a windowed device reads back the whole screen. The pixels go straight into the
// surface's CPU copy, hence the demand for CPU data and no open lock.
HRESULT IDirect3DDevice9::DoGetFrontBufferData(IDirect3DSurface9 *destination) {
    if (!destination || destination->Device() != this) {
        return D3DERR_INVALIDCALL;
    }
    const D3DSURFACE_DESC &d = destination->Desc();
    if (d.Pool != D3DPOOL_SYSTEMMEM || d.Format != D3DFMT_A8R8G8B8 || d.Width != mProfile.displayMode.Width ||
        d.Height != mProfile.displayMode.Height || !destination->HasCpuData() || destination->IsLocked()) {
        return D3DERR_INVALIDCALL;
    }
    if (mLoss != Loss::None) {
        return D3DERR_DEVICELOST;
    }
    return mpBackend->ReadFrontBuffer(mProfile.displayMode, destination->CpuData().data(), destination->Pitch());
}

// --- Resource creation ----------------------------------------------------------------------

HRESULT IDirect3DDevice9::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                        D3DPOOL pool, IDirect3DTexture9 **result, HANDLE *sharedHandle) {
    DEVICE_STEP();
    HRESULT hr = sharedHandle ? D3DERR_INVALIDCALL : DoCreateTexture(width, height, levels, usage, format, pool, result);
    TRACE(hr, "CreateTexture", width, height, levels, D3D9Hex(usage), D3D9FormatName(format), D3D9PoolName(pool),
          result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

// Checks run from general limits to format rules, and nothing is allocated until all of them have
// passed. The result pointer is nulled first, so a refused call leaves no stale pointer behind.
HRESULT IDirect3DDevice9::DoCreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool, IDirect3DTexture9 **result) {
    if (!result) {
        return D3DERR_INVALIDCALL;
    }
    *result = nullptr;
    const D3D9FormatInfo *info = D3D9GetFormatInfo(format);
    bool renderTarget = (usage & D3DUSAGE_RENDERTARGET) != 0;
    bool dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
    // Only two usage bits are known, and a texture may have one of them but not both. The pool
    // comparison relies on the order of the pool values and refuses those after system memory. The
    // format test also matters for the code below, which reads info without a null check.
    if (width == 0 || height == 0 || width > mProfile.maxTextureSize || height > mProfile.maxTextureSize ||
        !D3D9IsColorFormat(format) || (usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC)) ||
        (renderTarget && dynamic) || pool > D3DPOOL_SYSTEMMEM) {
        return D3DERR_INVALIDCALL;
    }
    // Render targets and dynamic textures exist only in the default pool, so they are also the
    // textures that must be released before a reset.
    if ((renderTarget || dynamic) && pool != D3DPOOL_DEFAULT) {
        return D3DERR_INVALIDCALL;
    }
    // A render target is checked against its own list and not against the texture list as well.
    // This is where a weaker adapter profile takes effect.
    if (renderTarget ? !mProfile.SupportsRenderTargetFormat(format) : !mProfile.SupportsTextureFormat(format)) {
        return D3DERR_INVALIDCALL;
    }
    // Compressed formats store blocks of 4 by 4 texels, so the top level has to be made of whole
    // blocks: 64 by 32 passes, 66 by 32 does not.
    if (info->blockCompressed && (width % 4 != 0 || height % 4 != 0)) {
        return D3DERR_INVALIDCALL;
    }
    UINT full = D3D9FullMipCount(width, height);
    // Zero levels asks for the complete chain down to the smallest level. A number above that
    // length is refused and not cut down.
    if (levels == 0) {
        levels = full;
    }
    if (levels > full) {
        return D3DERR_INVALIDCALL;
    }
    IDirect3DTexture9 *texture = nullptr;
    try {
        texture = new IDirect3DTexture9(this, width, height, levels, usage, format, pool);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    // A system memory texture never gets a backend object. SetTexture refuses to bind one and
    // OnTextureLevelWritten skips its uploads for the same reason, so the three tests have to
    // change together.
    if (pool != D3DPOOL_SYSTEMMEM) {
        HRESULT hr = mpBackend->CreateTexture(*texture);
        if (FAILED(hr)) {
            // The object was never handed out, so its initial reference is cancelled before it is
            // deleted directly.
            texture->mRefs = 0;
            delete texture;
            return hr;
        }
    }
    // Taken only once nothing can fail any more, so the error path above has no hold on the device
    // to undo. Objects the device makes for itself never take one; otherwise it would keep itself
    // alive.
    texture->HoldDevice();
    *result = texture;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                             IDirect3DVertexBuffer9 **result, HANDLE *sharedHandle) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    if (result) {
        *result = nullptr;
        bool dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
        // The length is capped at 1 GiB. Dynamic buffers may be in the default or system memory
        // pool but not in the managed one. The vertex format is only checked and traced: it is not
        // passed to the buffer, so it has no say in later draws.
        if (!sharedHandle && length > 0 && length <= (1u << 30) &&
            !(usage & ~(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING)) &&
            pool <= D3DPOOL_SYSTEMMEM && !(dynamic && pool == D3DPOOL_MANAGED) && (fvf & ~kFixedFvf) == 0) {
            IDirect3DVertexBuffer9 *buffer = nullptr;
            try {
                buffer = new IDirect3DVertexBuffer9(this, length, usage, pool);
                // Unlike textures, buffers of every pool get a backend object. An allocation
                // failure can come from either statement: from the first it leaves buffer null,
                // from the second it leaves an object that the code below has to delete.
                hr = mpBackend->CreateBuffer(*buffer);
            } catch (const std::bad_alloc &) {
                hr = E_OUTOFMEMORY;
            }
            if (SUCCEEDED(hr)) {
                buffer->HoldDevice();
                *result = buffer;
            } else if (buffer) {
                buffer->mRefs = 0;
                delete buffer;
            }
        }
    }
    TRACE(hr, "CreateVertexBuffer", length, D3D9Hex(usage), D3D9Hex(fvf), D3D9PoolName(pool),
          result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

HRESULT IDirect3DDevice9::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DIndexBuffer9 **result, HANDLE *sharedHandle) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    if (result) {
        *result = nullptr;
        bool dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
        // Any format other than INDEX32 gives 2 here, which does no harm because the condition
        // below lets only the two index formats through. The size makes sure that the buffer holds
        // at least one index.
        UINT indexSize = format == D3DFMT_INDEX32 ? 4 : 2;
        if (!sharedHandle && (format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32) && length >= indexSize &&
            length <= (1u << 30) && !(usage & ~(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC | D3DUSAGE_SOFTWAREPROCESSING)) &&
            pool <= D3DPOOL_SYSTEMMEM && !(dynamic && pool == D3DPOOL_MANAGED)) {
            IDirect3DIndexBuffer9 *buffer = nullptr;
            try {
                buffer = new IDirect3DIndexBuffer9(this, length, usage, format, pool);
                hr = mpBackend->CreateBuffer(*buffer);
            } catch (const std::bad_alloc &) {
                hr = E_OUTOFMEMORY;
            }
            if (SUCCEEDED(hr)) {
                buffer->HoldDevice();
                *result = buffer;
            } else if (buffer) {
                buffer->mRefs = 0;
                delete buffer;
            }
        }
    }
    TRACE(hr, "CreateIndexBuffer", length, D3D9Hex(usage), D3D9FormatName(format), D3D9PoolName(pool),
          result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

// Shared by the depth and the plain surface calls, which have already checked the arguments and
// nulled the result. Only a depth surface asks the backend for storage here. The result is written
// on success alone.
HRESULT IDirect3DDevice9::DoCreateSurface(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                                          IDirect3DSurface9 **result) {
    D3DSURFACE_DESC desc;
    desc.Format = format;
    desc.Type = D3DRTYPE_SURFACE;
    desc.Usage = usage;
    desc.Pool = pool;
    desc.Width = width;
    desc.Height = height;
    bool depth = (usage & D3DUSAGE_DEPTHSTENCIL) != 0;
    IDirect3DSurface9 *surface = nullptr;
    HRESULT hr = D3D_OK;
    try {
        surface = new IDirect3DSurface9(this, desc, nullptr, 0, !depth);
        if (depth) {
            hr = mpBackend->CreateSurface(*surface);
        }
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        // The surface is null if its own allocation failed, and exists if the backend call was
        // what failed.
        if (surface) {
            surface->mRefs = 0;
            delete surface;
        }
        return hr;
    }
    surface->HoldDevice();
    *result = surface;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                    D3DMULTISAMPLE_TYPE multiSample, DWORD multiSampleQuality,
                                                    BOOL discard, IDirect3DSurface9 **result, HANDLE *sharedHandle) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    (void)discard;
    if (result) {
        *result = nullptr;
        // The type is compared with the table's last index before it is used to read the table,
        // and the short-circuit keeps an out-of-range type from being looked up.
        bool multisampleOk = multiSample == D3DMULTISAMPLE_NONE ||
                             (multiSample <= D3DMULTISAMPLE_16_SAMPLES &&
                              multiSampleQuality < mProfile.multisampleQualityLevels[multiSample]);
        if (!sharedHandle && format == D3DFMT_D24S8 && width > 0 && height > 0 &&
            width <= mProfile.maxTextureSize && height <= mProfile.maxTextureSize && multisampleOk) {
            hr = DoCreateSurface(width, height, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, result);
            // Filled in after creation, because DoCreateSurface knows nothing of multisampling.
            // The backend has made its storage by then, and the values serve as a record on the
            // surface's description.
            if (SUCCEEDED(hr)) {
                (*result)->mDesc.MultiSampleType = multiSample;
                (*result)->mDesc.MultiSampleQuality = multiSampleQuality;
            }
        }
    }
    TRACE(hr, "CreateDepthStencilSurface", width, height, D3D9FormatName(format), multiSample, multiSampleQuality,
          static_cast<int32_t>(discard), result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

HRESULT IDirect3DDevice9::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                      IDirect3DSurface9 **result, HANDLE *sharedHandle) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    if (result) {
        *result = nullptr;
        if (!sharedHandle && D3D9IsColorFormat(format) && width > 0 && height > 0 &&
            width <= mProfile.maxTextureSize && height <= mProfile.maxTextureSize &&
            (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_DEFAULT)) {
            hr = DoCreateSurface(width, height, format, 0, pool, result);
        }
    }
    TRACE(hr, "CreateOffscreenPlainSurface", width, height, D3D9FormatName(format), D3D9PoolName(pool),
          result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

// Copies the elements up to the end mark, a stream number of 0xFF, and checks them on the way. A
// bad element only clears ok and does not stop the loop, so the trace shows the complete list.
// Lists without an end mark and lists without elements are refused. No backend call is made.
HRESULT IDirect3DDevice9::CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                                  IDirect3DVertexDeclaration9 **result) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    std::string text;
    if (elements && result) {
        *result = nullptr;
        std::vector<D3DVERTEXELEMENT9> list;
        bool ok = true;
        constexpr size_t kMaxElements = 64;  // the end element included
        size_t i = 0;
        // The limit is tested before the element is read, so no more than 64 entries of caller
        // memory are touched. Leaving the loop with i equal to 64 means that no end mark was
        // found, so at most 63 real elements are possible.
        for (; i < kMaxElements && elements[i].Stream != 0xFF; ++i) {
            const D3DVERTEXELEMENT9 &e = elements[i];
            // The stream check protects CheckDrawState, which uses the number as an index into the
            // bound streams without testing it.
            ok = ok && e.Stream < kD3D9MaxStreams && ElementSize(e.Type) != 0 && e.Method == D3DDECLMETHOD_DEFAULT &&
                 e.Usage <= 13 && e.UsageIndex < 16 && e.Offset % 4 == 0;
            for (const D3DVERTEXELEMENT9 &other : list) {
                // A usage and its index may appear only once across all streams, so that a shader
                // input has a single source. TEXCOORD 0 and TEXCOORD 1 can stand side by side, two
                // of TEXCOORD 0 cannot.
                ok = ok && !(other.Usage == e.Usage && other.UsageIndex == e.UsageIndex);
            }
            list.push_back(e);
            // The text exists only for the trace, so its cost is avoided when nothing is
            // recording.
            if (mpRecorder) {
                text += std::string("{") + std::to_string(e.Stream) + "," + std::to_string(e.Offset) + "," +
                        std::to_string(e.Type) + "," + std::to_string(e.Method) + "," + std::to_string(e.Usage) +
                        "," + std::to_string(e.UsageIndex) + "}";
            }
        }
        if (ok && i < kMaxElements && !list.empty()) {
            auto *declaration = new IDirect3DVertexDeclaration9(this, std::move(list));
            declaration->HoldDevice();
            *result = declaration;
            hr = D3D_OK;
        }
    }
    TRACE(hr, "CreateVertexDeclaration", text, result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

// Common path of both shader kinds. The code is translated before the version check, because the
// version comes out of the translation. The byte limit is turned into whole tokens. The result is
// written on success only, so the callers start from a null pointer.
HRESULT IDirect3DDevice9::CreateShader(const DWORD *function, size_t byteLimit, bool pixel, D3D9Resource **result) {
    auto translation = std::make_unique<D3D9ShaderTranslation>();
    std::string error;
    HRESULT hr = D3D9TranslateShader(function, byteLimit / sizeof(DWORD), pixel, *translation, error);
    if (FAILED(hr)) {
        PlatformDebugOutput::Printf("%s failed: %s\n", pixel ? "CreatePixelShader" : "CreateVertexShader",
                                    error.c_str());
        return hr;
    }
    DWORD version = translation->version;
    DWORD limit = pixel ? mProfile.pixelShaderVersion : mProfile.vertexShaderVersion;
    // The low 16 bits hold major and minor version, the high bits the shader kind, so only the low
    // part can be compared as a number: 3.0 is 0x0300 and 2.0 is 0x0200, so a 3.0 shader is
    // refused on a 2.0 profile. A limit of 0 means that the adapter has no such shaders at all.
    if ((version & 0xFFFF) > (limit & 0xFFFF) || limit == 0) {
        return D3DERR_INVALIDCALL;  // beyond what the adapter reports
    }
    D3D9Shader *shader;
    if (pixel) {
        shader = new IDirect3DPixelShader9(this, D3D9ResourceKind::PixelShader, std::move(translation));
    } else {
        shader = new IDirect3DVertexShader9(this, D3D9ResourceKind::VertexShader, std::move(translation));
    }
    hr = mpBackend->CreateShader(*shader);
    if (FAILED(hr)) {
        shader->mRefs = 0;
        delete shader;
        return hr;
    }
    shader->HoldDevice();
    *result = shader;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::CreateVertexShader(const DWORD *function, IDirect3DVertexShader9 **result) {
    DEVICE_STEP();
    // Without a length from the caller, the limit is the largest shader the translator takes. The
    // other overload does the tracing, so the call appears once in the record.
    return CreateVertexShader(function, static_cast<UINT>(kD3D9MaxShaderTokens * sizeof(DWORD)), result);
}

HRESULT IDirect3DDevice9::CreateVertexShader(const DWORD *function, UINT byteLength, IDirect3DVertexShader9 **result) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    if (result) {
        *result = nullptr;
        D3D9Resource *shader = nullptr;
        // The shader stays null if creation fails, so the cast and the assignment after it also
        // give null to the caller.
        hr = CreateShader(function, byteLength, false, &shader);
        *result = static_cast<IDirect3DVertexShader9 *>(shader);
    }
    TRACE(hr, "CreateVertexShader", result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

HRESULT IDirect3DDevice9::CreatePixelShader(const DWORD *function, IDirect3DPixelShader9 **result) {
    DEVICE_STEP();
    // Works as in the vertex shader pair: the maximum length stands in for the missing one, and
    // the overload with a length does the tracing.
    return CreatePixelShader(function, static_cast<UINT>(kD3D9MaxShaderTokens * sizeof(DWORD)), result);
}

HRESULT IDirect3DDevice9::CreatePixelShader(const DWORD *function, UINT byteLength, IDirect3DPixelShader9 **result) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    if (result) {
        *result = nullptr;
        D3D9Resource *shader = nullptr;
        hr = CreateShader(function, byteLength, true, &shader);
        *result = static_cast<IDirect3DPixelShader9 *>(shader);
    }
    TRACE(hr, "CreatePixelShader", result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

HRESULT IDirect3DDevice9::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **result) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_NOTAVAILABLE;
    // The profile decides whether queries exist, so that the application's path without them can
    // be tested. A null result is allowed and only asks whether the type is supported: it gets
    // D3D_OK and no object is made.
    if (type == D3DQUERYTYPE_OCCLUSION && mProfile.occlusionQueries) {
        hr = D3D_OK;
        if (result) {
            auto *query = new IDirect3DQuery9(this, type);
            hr = mpBackend->CreateQuery(*query);
            if (SUCCEEDED(hr)) {
                query->HoldDevice();
                *result = query;
            } else {
                query->mRefs = 0;
                delete query;
                *result = nullptr;
            }
        }
    } else if (result) {
        *result = nullptr;
    }
    TRACE(hr, "CreateQuery", type, result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

// --- Targets --------------------------------------------------------------------------------

HRESULT IDirect3DDevice9::SetRenderTarget(DWORD index, IDirect3DSurface9 *surface) {
    DEVICE_STEP();
    KEEP(SetRenderTarget, {index}, surface);
    HRESULT hr = D3DERR_INVALIDCALL;
    // Target 0 can be replaced but never emptied, which the viewport code below relies on when it
    // reads the surface without a null check. The other targets may be set to null.
    if (index < kD3D9MaxRenderTargets && !(index == 0 && !surface) &&
        (!surface || (surface->Device() == this && surface->IsRenderTarget()))) {
        if (mState.renderTargets[index] != surface) {
            SetBinding(mState.renderTargets[index], surface);
            mState.dirty |= kD3D9DirtyTargets;
        }
        // This happens even if the same surface is set again, so an application that wants a
        // smaller viewport must set it after the target. It also keeps the old viewport from
        // reaching beyond a smaller new target.
        if (index == 0) {
            // Direct3D 9 resets the viewport to the whole new target.
            D3DVIEWPORT9 whole;
            whole.Width = surface->Desc().Width;
            whole.Height = surface->Desc().Height;
            mState.viewport = whole;
            mState.dirty |= kD3D9DirtyViewport;
        }
        hr = D3D_OK;
    }
    TRACE(hr, "SetRenderTarget", index, surface);
    return hr;
}

HRESULT IDirect3DDevice9::GetRenderTarget(DWORD index, IDirect3DSurface9 **result) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    if (result) {
        *result = nullptr;
        if (index < kD3D9MaxRenderTargets) {
            // Two different failures: a number out of range is an invalid call, while a valid but
            // empty slot is answered with not found. On success the caller owns a new reference.
            hr = D3DERR_NOTFOUND;
            if (IDirect3DSurface9 *surface = mState.renderTargets[index]) {
                surface->AddRef();
                *result = surface;
                hr = D3D_OK;
            }
        }
    }
    TRACE(hr, "GetRenderTarget", index, result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

HRESULT IDirect3DDevice9::SetDepthStencilSurface(IDirect3DSurface9 *surface) {
    DEVICE_STEP();
    KEEP(SetDepthStencilSurface, {}, surface);
    HRESULT hr = D3DERR_INVALIDCALL;
    // Null is valid here and switches depth off, after which DoClear refuses the depth and stencil
    // flags. Unlike a new target 0, a new depth surface leaves the viewport alone.
    if (!surface || (surface->Device() == this && surface->IsDepthStencil())) {
        if (mState.depthStencil != surface) {
            SetBinding(mState.depthStencil, surface);
            mState.dirty |= kD3D9DirtyTargets;
        }
        hr = D3D_OK;
    }
    TRACE(hr, "SetDepthStencilSurface", surface);
    return hr;
}

HRESULT IDirect3DDevice9::GetDepthStencilSurface(IDirect3DSurface9 **result) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    if (result) {
        *result = nullptr;
        // An empty slot is a normal state and not a bad argument, hence the separate code.
        hr = D3DERR_NOTFOUND;
        if (mState.depthStencil) {
            mState.depthStencil->AddRef();
            *result = mState.depthStencil;
            hr = D3D_OK;
        }
    }
    TRACE(hr, "GetDepthStencilSurface", result ? static_cast<const D3D9Resource *>(*result) : nullptr);
    return hr;
}

HRESULT IDirect3DDevice9::StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
                                      const RECT *destRect, D3DTEXTUREFILTERTYPE filter) {
    DEVICE_STEP();
    if (mpCallList) {
        // The rectangles that were given are packed from the front, and the two flags in the
        // arguments tell a reader which they are. With only a destination rectangle, the flags are
        // 0 and 1 and rects[0] holds the destination. The call is kept before it is checked, so
        // refused calls appear in the list too.
        RECT rects[2];
        uint32_t given = 0;
        if (sourceRect)
            rects[given++] = *sourceRect;
        if (destRect)
            rects[given++] = *destRect;
        mpCallList->Add(D3D9CallList::Op::StretchRect,
                        {sourceRect ? 1u : 0u, destRect ? 1u : 0u, static_cast<uint32_t>(filter)}, source, dest,
                        given ? rects : nullptr, static_cast<uint32_t>(given * sizeof(RECT)));
    }
    HRESULT hr = DoStretchRect(source, sourceRect, dest, destRect, filter);
    TRACE(hr, "StretchRect", source, sourceRect, dest, destRect, filter);
    return hr;
}

HRESULT IDirect3DDevice9::DoStretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
                                        const RECT *destRect, D3DTEXTUREFILTERTYPE filter) {
    // Copies only from an unlocked default-pool surface to a different render target of the same
    // device. The filter comparison lets none, point and linear through.
    if (!source || !dest || source->Device() != this || dest->Device() != this || filter > D3DTEXF_LINEAR ||
        !dest->IsRenderTarget() || source->Desc().Pool != D3DPOOL_DEFAULT || source->IsDepthStencil() ||
        source == dest || source->IsLocked()) {
        return D3DERR_INVALIDCALL;
    }
    RECT s = sourceRect ? *sourceRect : WholeSurface(source->Desc());
    RECT d = destRect ? *destRect : WholeSurface(dest->Desc());
    if (!RectInside(s, source->Desc()) || !RectInside(d, dest->Desc())) {
        return D3DERR_INVALIDCALL;
    }
    // Comes after the checks, so a wrong call is still reported on a lost device while a correct
    // one succeeds without doing anything.
    if (mLoss != Loss::None) {
        return D3D_OK;
    }
    return mpBackend->StretchRect(*source, s, *dest, d, filter);
}

// --- Frame ----------------------------------------------------------------------------------

HRESULT IDirect3DDevice9::BeginScene() {
    DEVICE_STEP();
    KEEP(BeginScene, {});
    HRESULT hr = D3DERR_INVALIDCALL;
    // Scenes do not nest. A second BeginScene fails and leaves the first one open, and the flag it
    // guards is what CheckDrawState and Present look at.
    if (!mbInScene) {
        mbInScene = true;
        hr = D3D_OK;
    }
    TRACE(hr, "BeginScene");
    return hr;
}

HRESULT IDirect3DDevice9::EndScene() {
    DEVICE_STEP();
    KEEP(EndScene, {});
    HRESULT hr = D3DERR_INVALIDCALL;
    // Fails without an open scene, which also happens if the device was lost or reset in the
    // middle of a frame, because both clear the flag.
    if (mbInScene) {
        mbInScene = false;
        hr = D3D_OK;
    }
    TRACE(hr, "EndScene");
    return hr;
}

HRESULT IDirect3DDevice9::Clear(DWORD count, const RECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    DEVICE_STEP();
    KEEP(Clear, {count, flags, color, stencil, rects ? 1u : 0u}, nullptr, nullptr, rects, rects ? static_cast<uint32_t>(count * sizeof(RECT)) : 0u, z);
    HRESULT hr = DoClear(count, rects, flags, color, z, stencil);
    TRACE(hr, "Clear", count, count && rects ? rects : nullptr, D3D9Hex(flags), D3D9Hex(color), z, stencil);
    return hr;
}

HRESULT IDirect3DDevice9::DoClear(DWORD count, const RECT *rects, DWORD flags, D3DCOLOR color, float z,
                                  DWORD stencil) {
    // A count needs rectangles and rectangles need a count; having just one of them is an error.
    // The depth test is written as a negated range so that a NaN, for which both comparisons are
    // false, is refused as well.
    if ((count == 0) != (rects == nullptr) || flags == 0 ||
        (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) || !(z >= 0.0f && z <= 1.0f)) {
        return D3DERR_INVALIDCALL;
    }
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !mState.depthStencil) {
        return D3DERR_INVALIDCALL;
    }
    if (mLoss != Loss::None) {
        return D3D_OK;
    }
    // Everything is clipped to the viewport (and the viewport to the target).
    const D3DVIEWPORT9 &vp = mState.viewport;
    RECT view;
    view.left = static_cast<LONG>(vp.X);
    view.top = static_cast<LONG>(vp.Y);
    view.right = static_cast<LONG>(vp.X + vp.Width);
    view.bottom = static_cast<LONG>(vp.Y + vp.Height);
    // A member vector, so its memory is reused and a clear in each frame does not allocate.
    std::vector<RECT> &clipped = mClearRects;
    clipped.clear();
    if (count == 0) {
        clipped.push_back(view);
    } else {
        for (DWORD i = 0; i < count; ++i) {
            RECT r;
            // Intersection with the viewport. With a viewport of 640 by 480 at the origin,
            // {600,400,700,500} becomes {600,400,640,480}. A rectangle wholly outside ends up with
            // left not below right, or top not below bottom, and is dropped.
            r.left = std::max(rects[i].left, view.left);
            r.top = std::max(rects[i].top, view.top);
            r.right = std::min(rects[i].right, view.right);
            r.bottom = std::min(rects[i].bottom, view.bottom);
            if (r.left < r.right && r.top < r.bottom) {
                clipped.push_back(r);
            }
        }
    }
    // The backend must not be called with an empty list: the application asked for certain areas
    // and none is visible, so there is nothing to clear.
    if (clipped.empty()) {
        return D3D_OK;
    }
    return mpBackend->Clear(clipped, flags, color, z, stencil);
}

HRESULT IDirect3DDevice9::SetViewport(const D3DVIEWPORT9 *viewport) {
    DEVICE_STEP();
    KEEP(SetViewport, {}, nullptr, nullptr, viewport, static_cast<uint32_t>(sizeof(D3DVIEWPORT9)));
    HRESULT hr = D3DERR_INVALIDCALL;
    const IDirect3DSurface9 *target = mState.renderTargets[0];
    // The sums are 64 bits wide so that a huge X plus a width cannot wrap round and seem to fit.
    // Both depths must lie between 0 and 1, but MinZ may be larger than MaxZ. The stored viewport
    // therefore always lies inside target 0, which DoClear relies on.
    if (viewport && target && viewport->Width > 0 && viewport->Height > 0 &&
        static_cast<uint64_t>(viewport->X) + viewport->Width <= target->Desc().Width &&
        static_cast<uint64_t>(viewport->Y) + viewport->Height <= target->Desc().Height &&
        viewport->MinZ >= 0.0f && viewport->MinZ <= 1.0f && viewport->MaxZ >= 0.0f && viewport->MaxZ <= 1.0f) {
        mState.viewport = *viewport;
        mState.dirty |= kD3D9DirtyViewport;
        hr = D3D_OK;
    }
    TRACE(hr, "SetViewport",
          viewport ? std::string("{") + std::to_string(viewport->X) + "," + std::to_string(viewport->Y) + "," +
                         std::to_string(viewport->Width) + "," + std::to_string(viewport->Height) + "," +
                         D3D9TraceArg(viewport->MinZ).text + "," + D3D9TraceArg(viewport->MaxZ).text + "}"
                   : std::string("null"));
    return hr;
}

HRESULT IDirect3DDevice9::GetViewport(D3DVIEWPORT9 *viewport) {
    DEVICE_STEP();
    HRESULT hr = D3DERR_INVALIDCALL;
    if (viewport) {
        *viewport = mState.viewport;
        hr = D3D_OK;
    }
    TRACE(hr, "GetViewport");
    return hr;
}

HRESULT IDirect3DDevice9::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) {
    DEVICE_STEP();
    KEEP(SetTransform, {static_cast<uint32_t>(state)}, nullptr, nullptr, matrix, static_cast<uint32_t>(sizeof(D3DMATRIX)));
    HRESULT hr = D3DERR_INVALIDCALL;
    // Three transforms are supported; anything else gives a null slot and so an invalid call.
    D3DMATRIX *slot = state == D3DTS_WORLD ? &mState.world
                      : state == D3DTS_VIEW ? &mState.view
                      : state == D3DTS_PROJECTION ? &mState.projection
                                                  : nullptr;
    if (slot && matrix) {
        // A bytewise comparison avoids a needless upload when the same matrix is set again. It
        // treats 0.0 and -0.0 as different, which costs one extra update and nothing more.
        if (std::memcmp(slot, matrix, sizeof(D3DMATRIX)) != 0) {
            *slot = *matrix;
            mState.dirty |= kD3D9DirtyTransforms;
        }
        hr = D3D_OK;
    }
    TRACE(hr, "SetTransform", D3D9TransformName(state), matrix ? D3D9FloatList(&matrix->m[0][0], 16) : "null");
    return hr;
}

// --- State ----------------------------------------------------------------------------------

HRESULT IDirect3DDevice9::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    DEVICE_STEP();
    KEEP(SetRenderState, {static_cast<uint32_t>(state), value});
    HRESULT hr = DoSetRenderState(state, value);
    TRACE(hr, "SetRenderState", D3D9RenderStateName(state),
          state == D3DRS_BLENDFACTOR || state == D3DRS_COLORWRITEENABLE ? D3D9Hex(value) : std::to_string(value));
    return hr;
}

// The switch is the list of supported states, and it also bounds the array index below: a state
// not named here never reaches renderStates. On and off states accept any value and store it
// unchanged, so code that reads them should test for non-zero.
HRESULT IDirect3DDevice9::DoSetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    bool ok;
    switch (state) {
    case D3DRS_ZENABLE: ok = value <= D3DZB_TRUE; break;
    case D3DRS_ZWRITEENABLE:
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_LASTPIXEL:
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_LIGHTING:
    case D3DRS_MULTISAMPLEANTIALIAS:
    case D3DRS_SRGBWRITEENABLE:
    case D3DRS_SEPARATEALPHABLENDENABLE:
    case D3DRS_BLENDFACTOR: ok = true; break;
    case D3DRS_ALPHAREF: ok = value <= 0xFF; break;
    case D3DRS_COLORWRITEENABLE: ok = value <= 0xF; break;
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
    case D3DRS_SRCBLENDALPHA:
    case D3DRS_DESTBLENDALPHA: ok = IsBlend(value); break;
    case D3DRS_CULLMODE: ok = value >= D3DCULL_NONE && value <= D3DCULL_CCW; break;
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC: ok = IsCmp(value); break;
    case D3DRS_BLENDOP:
    case D3DRS_BLENDOPALPHA: ok = IsBlendOp(value); break;
    default: ok = false; break;
    }
    if (!ok) {
        return D3DERR_INVALIDCALL;
    }
    // Only a real change raises the dirty flag, so setting a state again to the value it has costs
    // the backend nothing.
    if (mState.renderStates[state] != value) {
        mState.renderStates[state] = value;
        mState.dirty |= kD3D9DirtyRenderStates;
    }
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    DEVICE_STEP();
    KEEP(SetSamplerState, {sampler, static_cast<uint32_t>(type), value});
    HRESULT hr = DoSetSamplerState(sampler, type, value);
    TRACE(hr, "SetSamplerState", sampler, D3D9SamplerStateName(type),
          type == D3DSAMP_BORDERCOLOR ? D3D9Hex(value) : std::to_string(value));
    return hr;
}

// Like DoSetRenderState, the switch both filters the types and keeps the second array index in
// range. Wrap, clamp and border are the supported address modes. No filter at all is valid for mip
// levels but not for magnification or minification.
HRESULT IDirect3DDevice9::DoSetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    if (sampler >= kD3D9MaxSamplers) {
        return D3DERR_INVALIDCALL;
    }
    bool ok;
    switch (type) {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV: ok = value == D3DTADDRESS_WRAP || value == D3DTADDRESS_CLAMP || value == D3DTADDRESS_BORDER; break;
    case D3DSAMP_BORDERCOLOR:
    case D3DSAMP_SRGBTEXTURE: ok = true; break;
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER: ok = value >= D3DTEXF_POINT && value <= D3DTEXF_ANISOTROPIC; break;
    case D3DSAMP_MIPFILTER: ok = value <= D3DTEXF_LINEAR; break;
    case D3DSAMP_MAXANISOTROPY: ok = value >= 1; break;
    default: ok = false; break;
    }
    if (!ok) {
        return D3DERR_INVALIDCALL;
    }
    if (mState.samplerStates[sampler][type] != value) {
        mState.samplerStates[sampler][type] = value;
        mState.dirty |= kD3D9DirtySamplers;
        // The mask names the samplers that changed, so the work can be limited to them. A change
        // to sampler 3 sets bit 3, the value 8.
        mState.dirtySamplerMask |= 1u << sampler;
    }
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    DEVICE_STEP();
    KEEP(SetTextureStageState, {stage, static_cast<uint32_t>(type), value});
    HRESULT hr = D3DERR_INVALIDCALL;
    // Both array indexes are checked here. The value itself is stored as it comes, without a range
    // check.
    if (stage < kD3D9MaxTextureStages && IsTextureStageState(type)) {
        mState.textureStageStates[stage][type] = value;
        hr = D3D_OK;
    }
    TRACE(hr, "SetTextureStageState", stage, type, value);
    return hr;
}

HRESULT IDirect3DDevice9::SetTexture(DWORD stage, IDirect3DTexture9 *texture) {
    DEVICE_STEP();
    KEEP(SetTexture, {stage}, texture);
    HRESULT hr = D3DERR_INVALIDCALL;
    // System memory textures are refused because DoCreateTexture gives them no backend object to
    // sample from. Null empties the stage.
    if (stage < kD3D9MaxSamplers && (!texture || (texture->Device() == this && texture->Pool() != D3DPOOL_SYSTEMMEM))) {
        if (mState.textures[stage] != texture) {
            SetBinding(mState.textures[stage], texture);
            mState.dirty |= kD3D9DirtyTextures;
            mState.dirtyTextureMask |= 1u << stage;
        }
        hr = D3D_OK;
    }
    TRACE(hr, "SetTexture", stage, texture);
    return hr;
}

// --- Geometry and shaders -------------------------------------------------------------------

HRESULT IDirect3DDevice9::SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration) {
    DEVICE_STEP();
    KEEP(SetVertexDeclaration, {}, declaration);
    HRESULT hr = D3DERR_INVALIDCALL;
    if (!declaration || declaration->Device() == this) {
        if (mState.declaration != declaration) {
            SetBinding(mState.declaration, declaration);
            mState.dirty |= kD3D9DirtyDeclaration;
        }
        // A declaration set directly takes the place of the flexible vertex format, so the
        // remembered format is cleared even if the declaration is the same object.
        mState.fvf = 0;
        hr = D3D_OK;
    }
    TRACE(hr, "SetVertexDeclaration", declaration);
    return hr;
}

HRESULT IDirect3DDevice9::SetFVF(DWORD fvf) {
    DEVICE_STEP();
    KEEP(SetFVF, {fvf});
    // The one flexible vertex format of the fixed draw path (position, colour, one texture
    // coordinate; 24 bytes); it stands for the matching declaration.
    HRESULT hr = D3DERR_INVALIDCALL;
    // Any other format, 0 included, is refused and leaves the current declaration in place.
    if (fvf == kFixedFvf) {
        // The declaration is made on first use and kept until the device is destroyed. The offsets
        // follow from the sizes: 12 bytes of position, 4 of colour at 12, and 8 of texture
        // coordinate at 16, ending at 24.
        if (!mpFvfDeclaration) {
            mpFvfDeclaration = new IDirect3DVertexDeclaration9(
                this, {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                       {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                       {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}});
            // Marked like the implicit surfaces: owned by the device and without public
            // references, so it neither blocks a reset nor keeps the device alive.
            mpFvfDeclaration->mbDeviceOwned = true;
            mpFvfDeclaration->mRefs = 0;
        }
        if (mState.declaration != mpFvfDeclaration) {
            SetBinding(mState.declaration, mpFvfDeclaration);
            mState.dirty |= kD3D9DirtyDeclaration;
        }
        mState.fvf = fvf;
        hr = D3D_OK;
    }
    TRACE(hr, "SetFVF", D3D9Hex(fvf));
    return hr;
}

HRESULT IDirect3DDevice9::SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset, UINT stride) {
    DEVICE_STEP();
    KEEP(SetStreamSource, {stream, offset, stride}, buffer);
    HRESULT hr = D3DERR_INVALIDCALL;
    // An offset equal to the buffer's length is accepted here, since the vertices needed are known
    // only at the draw; CheckDrawState then refuses to read past the end.
    if (stream < kD3D9MaxStreams &&
        (!buffer || (buffer->Device() == this && offset <= buffer->Length() && stride > 0 && offset % 4 == 0))) {
        D3D9StreamBinding &binding = mState.streams[stream];
        // Unbinding ignores the caller's offset and stride. Storing zeros for an empty stream
        // means that two ways of unbinding compare as equal below.
        if (!buffer) {
            offset = stride = 0;
        }
        if (binding.buffer != buffer || binding.offset != offset || binding.stride != stride) {
            SetBinding(binding.buffer, buffer);
            binding.offset = offset;
            binding.stride = stride;
            mState.dirty |= kD3D9DirtyStreams;
        }
        hr = D3D_OK;
    }
    TRACE(hr, "SetStreamSource", stream, buffer, offset, stride);
    return hr;
}

HRESULT IDirect3DDevice9::SetIndices(IDirect3DIndexBuffer9 *buffer) {
    DEVICE_STEP();
    KEEP(SetIndices, {}, buffer);
    HRESULT hr = D3DERR_INVALIDCALL;
    // The index format is not part of the state: it travels with the buffer, and CheckIndices
    // reads it through IndexSize.
    if (!buffer || buffer->Device() == this) {
        if (mState.indices != buffer) {
            SetBinding(mState.indices, buffer);
            mState.dirty |= kD3D9DirtyIndices;
        }
        hr = D3D_OK;
    }
    TRACE(hr, "SetIndices", buffer);
    return hr;
}

HRESULT IDirect3DDevice9::SetVertexShader(IDirect3DVertexShader9 *shader) {
    DEVICE_STEP();
    KEEP(SetVertexShader, {}, shader);
    HRESULT hr = D3DERR_INVALIDCALL;
    // Null goes back to drawing without a vertex shader. Whether the two shaders fit together is
    // checked only at the draw, so they can be set in either order.
    if (!shader || shader->Device() == this) {
        if (mState.vertexShader != shader) {
            SetBinding(mState.vertexShader, shader);
            mState.dirty |= kD3D9DirtyShaders;
        }
        hr = D3D_OK;
    }
    TRACE(hr, "SetVertexShader", shader);
    return hr;
}

HRESULT IDirect3DDevice9::SetPixelShader(IDirect3DPixelShader9 *shader) {
    DEVICE_STEP();
    KEEP(SetPixelShader, {}, shader);
    HRESULT hr = D3DERR_INVALIDCALL;
    if (!shader || shader->Device() == this) {
        if (mState.pixelShader != shader) {
            // Shares its dirty flag with the vertex shader, so a change to either marks the pair.
            SetBinding(mState.pixelShader, shader);
            mState.dirty |= kD3D9DirtyShaders;
        }
        hr = D3D_OK;
    }
    TRACE(hr, "SetPixelShader", shader);
    return hr;
}

HRESULT IDirect3DDevice9::SetVertexShaderConstantF(UINT start, const float *data, UINT count) {
    DEVICE_STEP();
    // The count is capped before the multiplication, so that a nonsensical one cannot overflow the
    // recorded byte size.
    KEEP(SetVertexShaderConstantF, {start, count}, nullptr, nullptr, data, static_cast<uint32_t>(std::min<UINT>(count, kD3D9VertexShaderConstants) * 4 * sizeof(float)));
    HRESULT hr = D3DERR_INVALIDCALL;
    // Written as a subtraction because start + count could wrap. Start equal to the limit is valid
    // only with a count of 0, which then compares and copies nothing.
    if (data && start <= kD3D9VertexShaderConstants && count <= kD3D9VertexShaderConstants - start) {
        // Each constant is four floats, so a count of 2 compares 32 bytes. Unchanged constants
        // raise no flag, which spares the upload when the same values are set for draw after draw.
        if (std::memcmp(mState.vertexConstants[start], data, count * 4 * sizeof(float)) != 0) {
            std::memcpy(mState.vertexConstants[start], data, count * 4 * sizeof(float));
            mState.dirty |= kD3D9DirtyVertexConstants;
        }
        hr = D3D_OK;
    }
    TRACE(hr, "SetVertexShaderConstantF", start,
          data && hr == D3D_OK ? D3D9FloatList(data, count * 4) : std::string("null"), count);
    return hr;
}

HRESULT IDirect3DDevice9::SetPixelShaderConstantF(UINT start, const float *data, UINT count) {
    DEVICE_STEP();
    KEEP(SetPixelShaderConstantF, {start, count}, nullptr, nullptr, data, static_cast<uint32_t>(std::min<UINT>(count, kD3D9PixelShaderConstants) * 4 * sizeof(float)));
    HRESULT hr = D3DERR_INVALIDCALL;
    // Same overflow-proof range check as for the vertex constants, but with the pixel shader's own
    // limit.
    if (data && start <= kD3D9PixelShaderConstants && count <= kD3D9PixelShaderConstants - start) {
        if (std::memcmp(mState.pixelConstants[start], data, count * 4 * sizeof(float)) != 0) {
            std::memcpy(mState.pixelConstants[start], data, count * 4 * sizeof(float));
            mState.dirty |= kD3D9DirtyPixelConstants;
        }
        hr = D3D_OK;
    }
    TRACE(hr, "SetPixelShaderConstantF", start,
          data && hr == D3D_OK ? D3D9FloatList(data, count * 4) : std::string("null"), count);
    return hr;
}

// --- Drawing --------------------------------------------------------------------------------

HRESULT IDirect3DDevice9::CheckDrawState(UINT minVertex, UINT vertexCount) const {
    const IDirect3DVertexDeclaration9 *declaration = mState.declaration;
    if (!mbInScene || !declaration || vertexCount == 0) {
        return D3DERR_INVALIDCALL;
    }
    const IDirect3DVertexShader9 *vs = mState.vertexShader;
    const IDirect3DPixelShader9 *ps = mState.pixelShader;
    // Compares two yes or no answers. A version 3 pixel shader needs a version 3 vertex shader,
    // and a missing vertex shader counts as not being version 3. Without a pixel shader any vertex
    // shader is accepted.
    if (ps && (D3DSHADER_VERSION_MAJOR(ps->Translation().version) >= 3) !=
                  (vs && D3DSHADER_VERSION_MAJOR(vs->Translation().version) >= 3)) {
        return D3DERR_INVALIDCALL;  // shader model 3 pairs only with shader model 3
    }
    // The index of the last vertex read, in 64 bits because the sum of the two arguments can
    // exceed 32.
    uint64_t last = static_cast<uint64_t>(minVertex) + vertexCount - 1;
    for (const D3DVERTEXELEMENT9 &e : declaration->Elements()) {
        const D3D9StreamBinding &binding = mState.streams[e.Stream];
        if (!binding.buffer) {
            return D3DERR_INVALIDCALL;
        }
        // End of this element in the last vertex. With the fixed format, stride 24 and 3 vertices
        // from 0, the texture coordinate ends at 2 * 24 + 16 + 8 = 72, so a 72-byte buffer is just
        // large enough. The last vertex needs only its elements to fit, not its full stride.
        uint64_t end = binding.offset + last * binding.stride + e.Offset + ElementSize(e.Type);
        if (end > binding.buffer->Length() || binding.buffer->IsLocked()) {
            return D3DERR_INVALIDCALL;
        }
    }
    return D3D_OK;
}

// Checks an indexed draw by reading every index it uses from the buffer's CPU copy, so the cost
// grows with the index count. It ends with CheckDrawState on the vertex range, so callers need no
// second check.
HRESULT IDirect3DDevice9::CheckIndices(int32_t baseVertexIndex, UINT minVertexIndex, UINT numVertices,
                                       UINT startIndex, UINT indexCount) const {
    const IDirect3DIndexBuffer9 *ib = mState.indices;
    if (!ib || ib->IsLocked()) {
        return D3DERR_INVALIDCALL;
    }
    // Rounds down, so odd bytes at the end do not count: 13 bytes of 16-bit indices hold 6.
    uint64_t available = ib->Length() / ib->IndexSize();
    if (static_cast<uint64_t>(startIndex) + indexCount > available || numVertices == 0) {
        return D3DERR_INVALIDCALL;
    }
    // The base may be negative as long as the first vertex is not: a base of -4 with a minimum
    // index of 4 starts at vertex 0.
    int64_t firstVertex = static_cast<int64_t>(baseVertexIndex) + minVertexIndex;
    if (firstVertex < 0 || firstVertex > 0xFFFFFFFFll) {
        return D3DERR_INVALIDCALL;
    }
    uint64_t end = static_cast<uint64_t>(minVertexIndex) + numVertices;
    const uint8_t *data = ib->Data();
    for (UINT i = 0; i < indexCount; ++i) {
        uint32_t index;
        if (ib->IndexSize() == 2) {
            uint16_t v;
            // Copied and not read through a cast pointer, which avoids assumptions about alignment
            // and aliasing.
            std::memcpy(&v, data + (static_cast<size_t>(startIndex) + i) * 2, 2);
            index = v;
        } else {
            std::memcpy(&index, data + (static_cast<size_t>(startIndex) + i) * 4, 4);
        }
        // The range applies to the raw index, before the base is added. With a minimum of 10 and 4
        // vertices, 10 to 13 are valid. Because every index is inside, checking the declared
        // vertex range below covers all the vertices the draw can read.
        if (index < minVertexIndex || index >= end) {
            return D3DERR_INVALIDCALL;  // an index outside the range the call declared
        }
    }
    return CheckDrawState(static_cast<UINT>(firstVertex), numVertices);
}

HRESULT IDirect3DDevice9::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
    DEVICE_STEP();
    KEEP(DrawPrimitive, {static_cast<uint32_t>(type), startVertex, primitiveCount});
    HRESULT hr = DoDraw(type, startVertex, primitiveCount);
    TRACE(hr, "DrawPrimitive", D3D9PrimitiveName(type), startVertex, primitiveCount);
    return hr;
}

HRESULT IDirect3DDevice9::DoDraw(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
    // Zero stands for no primitives as well as for an unknown type, and both are refused. The
    // other limits make the narrowing casts below lossless.
    uint64_t count = VertexCount(type, primitiveCount);
    if (count == 0 || count > 0xFFFFFFFFu || static_cast<uint64_t>(startVertex) + count > 0xFFFFFFFFu) {
        return D3DERR_INVALIDCALL;
    }
    // Comes before CheckDrawState, so on a lost device a draw with incomplete state succeeds too.
    if (mLoss != Loss::None) {
        return D3D_OK;  // drawing on a lost device does nothing
    }
    HRESULT hr = CheckDrawState(startVertex, static_cast<UINT>(count));
    if (FAILED(hr)) {
        return hr;
    }
    D3D9DrawCall call;
    call.type = type;
    call.vertexCount = static_cast<UINT>(count);
    call.startVertex = startVertex;
    call.declaration = mState.declaration;
    return mpBackend->Draw(call);
}

HRESULT IDirect3DDevice9::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertexIndex, UINT minVertexIndex,
                                               UINT numVertices, UINT startIndex, UINT primitiveCount) {
    DEVICE_STEP();
    KEEP(DrawIndexedPrimitive, {static_cast<uint32_t>(type), static_cast<uint32_t>(baseVertexIndex), minVertexIndex, numVertices, startIndex, primitiveCount});
    HRESULT hr = DoDrawIndexed(type, baseVertexIndex, minVertexIndex, numVertices, startIndex, primitiveCount);
    TRACE(hr, "DrawIndexedPrimitive", D3D9PrimitiveName(type), baseVertexIndex, minVertexIndex, numVertices,
          startIndex, primitiveCount);
    return hr;
}

HRESULT IDirect3DDevice9::DoDrawIndexed(D3DPRIMITIVETYPE type, int32_t baseVertexIndex, UINT minVertexIndex,
                                        UINT numVertices, UINT startIndex, UINT primitiveCount) {
    uint64_t count = VertexCount(type, primitiveCount);
    if (count == 0 || count > 0xFFFFFFFFu) {
        return D3DERR_INVALIDCALL;
    }
    if (mLoss != Loss::None) {
        return D3D_OK;
    }
    // CheckDrawState makes this test again, but doing it here avoids scanning the whole index
    // range for a draw that is bound to fail.
    if (!mbInScene) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT hr = CheckIndices(baseVertexIndex, minVertexIndex, numVertices, startIndex, static_cast<UINT>(count));
    if (FAILED(hr)) {
        return hr;
    }
    D3D9DrawCall call;
    call.type = type;
    call.indexed = true;
    // For an indexed draw this is the number of indices to read, while numVertices is the size of
    // the vertex range they point into.
    call.vertexCount = static_cast<UINT>(count);
    call.baseVertexIndex = baseVertexIndex;
    call.minVertexIndex = minVertexIndex;
    call.numVertices = numVertices;
    call.startIndex = startIndex;
    call.declaration = mState.declaration;
    return mpBackend->Draw(call);
}

HRESULT IDirect3DDevice9::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void *vertexData,
                                          UINT stride) {
    DEVICE_STEP();
    if (mpCallList) {
        const uint64_t vertices = VertexCount(type, primitiveCount);
        // A size that does not fit the 32-bit field is kept as 0, so the list holds the call
        // without its vertices.
        const uint64_t bytes = vertices * stride;
        mpCallList->Add(D3D9CallList::Op::DrawPrimitiveUP, {static_cast<uint32_t>(type), primitiveCount, stride},
                        nullptr, nullptr, vertexData, bytes <= 0xFFFFFFFFu ? static_cast<uint32_t>(bytes) : 0u);
    }
    HRESULT hr = DoDrawUP(type, primitiveCount, vertexData, stride);
    TRACE(hr, "DrawPrimitiveUP", D3D9PrimitiveName(type), primitiveCount, vertexData ? "data" : "null", stride);
    return hr;
}

// Draws from application memory by copying the vertices into a buffer of the device and binding
// that as stream 0 for one draw. The declaration must therefore use stream 0 alone.
HRESULT IDirect3DDevice9::DoDrawUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void *vertexData, UINT stride) {
    uint64_t count = VertexCount(type, primitiveCount);
    // One draw may carry at most 256 MiB. This also guarantees that the byte count fits the 32-bit
    // cast below.
    if (!vertexData || stride == 0 || count == 0 || count * stride > (1u << 28)) {
        return D3DERR_INVALIDCALL;
    }
    if (mLoss != Loss::None) {
        return D3D_OK;
    }
    if (!mState.declaration) {
        return D3DERR_INVALIDCALL;
    }
    for (const D3DVERTEXELEMENT9 &e : mState.declaration->Elements()) {
        if (e.Stream != 0) {
            return D3DERR_INVALIDCALL;  // the user's vertices are stream 0 alone
        }
    }
    UINT bytes = static_cast<UINT>(count * stride);
    // The buffer only grows. The first small draw allocates 64 KiB, so four vertices of 24 bytes
    // use 96 bytes of it, and it is replaced only when a draw needs more. Deleting the old one is
    // possible because stream 0 is cleared at the end of each such draw.
    if (!mpUserPrimitiveBuffer || mpUserPrimitiveBuffer->Length() < bytes) {
        if (mpUserPrimitiveBuffer) {
            delete mpUserPrimitiveBuffer;
        }
        UINT size = std::max<UINT>(bytes, 64 * 1024);
        // System memory and device-owned, so the buffer survives a reset and does not block one.
        mpUserPrimitiveBuffer = new IDirect3DVertexBuffer9(this, size, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                           D3DPOOL_SYSTEMMEM);
        mpUserPrimitiveBuffer->mbDeviceOwned = true;
        mpUserPrimitiveBuffer->mRefs = 0;
        HRESULT hr = mpBackend->CreateBuffer(*mpUserPrimitiveBuffer);
        if (FAILED(hr)) {
            delete mpUserPrimitiveBuffer;
            mpUserPrimitiveBuffer = nullptr;
            return hr;
        }
    }
    std::memcpy(mpUserPrimitiveBuffer->mData.data(), vertexData, bytes);
    // Only the bytes used are sent. The last argument marks the old content as discarded, since
    // nothing of the previous draw is needed.
    mpBackend->UploadBuffer(*mpUserPrimitiveBuffer, 0, bytes, true);
    // Bound before CheckDrawState, which looks at stream 0. The application's own buffer on that
    // stream is replaced and not restored, even if the check then refuses the draw.
    SetBinding(mState.streams[0].buffer, mpUserPrimitiveBuffer);
    mState.streams[0].offset = 0;
    mState.streams[0].stride = stride;
    mState.dirty |= kD3D9DirtyStreams;
    HRESULT hr = CheckDrawState(0, static_cast<UINT>(count));
    if (SUCCEEDED(hr)) {
        D3D9DrawCall call;
        call.type = type;
        call.vertexCount = static_cast<UINT>(count);
        call.declaration = mState.declaration;
        hr = mpBackend->Draw(call);
    }
    // Direct3D 9 leaves stream 0 unset after a draw from user memory.
    SetBinding(mState.streams[0].buffer, static_cast<IDirect3DVertexBuffer9 *>(nullptr));
    mState.streams[0].offset = mState.streams[0].stride = 0;
    // Raised again because the binding has changed a second time; the backend may have taken in
    // the first change during the draw.
    mState.dirty |= kD3D9DirtyStreams;
    return hr;
}

// --- Layer-internal access ------------------------------------------------------------------

D3D9BackendStats IDirect3DDevice9::GetBackendStats() const { return mpBackend->Stats(); }

// Called after the CPU copy of a level has changed, to bring the backend's texture up to date.
// System memory textures have no backend texture and are skipped.
void IDirect3DDevice9::OnTextureLevelWritten(IDirect3DTexture9 *texture, UINT level) {
    if (texture->Pool() != D3DPOOL_SYSTEMMEM) {
        mpBackend->UploadTextureLevel(*texture, level);
    }
}

void IDirect3DDevice9::OnSurfaceWritten(IDirect3DSurface9 *surface) { (void)surface; }

// The range from begin to end limits the upload to what was written, and discarded tells the
// backend that the rest of the old content is not needed.
void IDirect3DDevice9::OnBufferWritten(D3D9Buffer *buffer, UINT begin, UINT end, bool discarded) {
    mpBackend->UploadBuffer(*buffer, begin, end, discarded);
}

// Reads from the CPU copy where there is one and asks the backend only otherwise, as for the back
// buffer, whose pixels exist nowhere else. The caller's vector is replaced.
HRESULT IDirect3DDevice9::ReadSurfaceBytes(IDirect3DSurface9 *surface, std::vector<uint8_t> &bytes) {
    if (!surface || surface->Device() != this || surface->IsDepthStencil() || surface->IsLocked()) {
        return D3DERR_INVALIDCALL;
    }
    if (surface->HasCpuData()) {
        bytes = surface->CpuData();
        return D3D_OK;
    }
    return mpBackend->ReadSurface(*surface, bytes);
}

HRESULT IDirect3DDevice9::WriteSurfaceBytes(IDirect3DSurface9 *surface, const uint8_t *bytes, size_t size) {
    // The size must match the level exactly, because it is the only length known for the raw
    // pointer: both the copy below and the backend's write rely on it.
    if (!surface || !bytes || surface->Device() != this || surface->IsDepthStencil() || surface->IsLocked() ||
        size != D3D9LevelSize(surface->Desc().Format, surface->Desc().Width, surface->Desc().Height)) {
        return D3DERR_INVALIDCALL;
    }
    if (surface->HasCpuData()) {
        std::memcpy(surface->CpuData().data(), bytes, size);
        // A surface that is a level of a texture has its pixels in two places, so the changed CPU
        // copy has to be uploaded as well.
        if (surface->Container()) {
            OnTextureLevelWritten(surface->Container(), surface->Level());
        }
        return D3D_OK;
    }
    return mpBackend->WriteSurface(*surface, bytes);
}

#undef TRACE
