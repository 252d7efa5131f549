// The Direct3D 9 device: the calls the render device makes, with Direct3D 9's arguments and
// result codes, over a backend that draws (OpenGL) or only records (the call recorder).
//
// What the device itself guarantees, whatever the backend:
// - Every argument is checked before anything changes: an index out of range, a null stream or
//   index buffer, an index beyond the bound vertices, an unknown format or state, a double lock
//   or an unlock without lock answers D3DERR_INVALIDCALL and changes nothing.
// - State is kept here (render, sampler and stage states, bindings, constants, viewport,
//   targets, transforms). A set that does not change a value marks nothing dirty, so the
//   backend issues no call for it.
// - Device loss is Direct3D 9's: once lost, Present answers D3DERR_DEVICELOST, the cooperative
//   level D3DERR_DEVICELOST and then D3DERR_DEVICENOTRESET, drawing does nothing, and Reset
//   succeeds only when no default-pool object (nor an extra reference to the back buffer or the
//   automatic depth surface) is held by the application. Reset returns every state to its
//   default; managed and system-memory objects, shaders and declarations survive.
// - Setting render target 0 resets the viewport to the whole target; Clear is clipped to the
//   viewport.
#pragma once

#include <memory>
#include <vector>

#include "Platform/D3D9/D3D9Caps.h"
#include "Platform/D3D9/D3D9Resources.h"

class IDirect3D9;
class D3D9Backend;
class D3D9CallRecorder;
class D3D9CallList;
struct D3D9ShaderTranslation;

constexpr UINT kD3D9MaxSamplers = 16;
constexpr UINT kD3D9MaxStreams = 16;
constexpr UINT kD3D9MaxTextureStages = 8;
constexpr UINT kD3D9TextureStageStateCount = 33;
constexpr UINT kD3D9MaxRenderTargets = 4;
constexpr UINT kD3D9VertexShaderConstants = 256;
constexpr UINT kD3D9PixelShaderConstants = 224;

struct D3D9StreamBinding {
    IDirect3DVertexBuffer9 *buffer = nullptr;
    UINT offset = 0;
    UINT stride = 0;
};

// Dirty bits: which parts of the state changed since the backend last applied them.
enum D3D9DirtyBits : uint32_t {
    kD3D9DirtyRenderStates = 1u << 0,
    kD3D9DirtySamplers = 1u << 1,
    kD3D9DirtyTextures = 1u << 2,
    kD3D9DirtyStreams = 1u << 3,
    kD3D9DirtyIndices = 1u << 4,
    kD3D9DirtyShaders = 1u << 5,
    kD3D9DirtyVertexConstants = 1u << 6,
    kD3D9DirtyPixelConstants = 1u << 7,
    kD3D9DirtyViewport = 1u << 8,
    kD3D9DirtyTargets = 1u << 9,
    kD3D9DirtyTransforms = 1u << 10,
    kD3D9DirtyDeclaration = 1u << 11,
    kD3D9DirtyAll = 0xFFFFFFFFu,
};

struct D3D9DeviceState {
    DWORD renderStates[D3DRS_COUNT] = {};
    DWORD samplerStates[kD3D9MaxSamplers][D3DSAMP_COUNT] = {};
    DWORD textureStageStates[kD3D9MaxTextureStages][kD3D9TextureStageStateCount] = {};
    IDirect3DTexture9 *textures[kD3D9MaxSamplers] = {};
    D3D9StreamBinding streams[kD3D9MaxStreams];
    IDirect3DIndexBuffer9 *indices = nullptr;
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    DWORD fvf = 0;
    IDirect3DVertexShader9 *vertexShader = nullptr;
    IDirect3DPixelShader9 *pixelShader = nullptr;
    float vertexConstants[kD3D9VertexShaderConstants][4] = {};
    float pixelConstants[kD3D9PixelShaderConstants][4] = {};
    D3DVIEWPORT9 viewport;
    IDirect3DSurface9 *renderTargets[kD3D9MaxRenderTargets] = {};
    IDirect3DSurface9 *depthStencil = nullptr;
    D3DMATRIX world;
    D3DMATRIX view;
    D3DMATRIX projection;

    uint32_t dirty = kD3D9DirtyAll;
    uint32_t dirtySamplerMask = 0xFFFF;  // samplers whose states changed
    uint32_t dirtyTextureMask = 0xFFFF;  // stages whose texture changed
};

// Figures the backend keeps for benchmarks and tests.
struct D3D9BackendStats {
    uint64_t draws = 0;
    uint64_t stateCalls = 0;     // GL state-setting calls issued
    uint64_t uploadCalls = 0;    // constant and buffer uploads
    uint64_t bindCalls = 0;      // texture, sampler, buffer and program binds
};

class IDirect3DDevice9 : public D3D9Unknown {
public:
    uint32_t AddRef() override;
    uint32_t Release() override;

    // Lifetime, loss and presentation.
    HRESULT TestCooperativeLevel();
    HRESULT Reset(D3DPRESENT_PARAMETERS *parameters);
    HRESULT Present(const RECT *sourceRect, const RECT *destRect, HWND destWindow, const void *dirtyRegion);
    HRESULT EvictManagedResources();
    HRESULT SetSoftwareVertexProcessing(BOOL software);
    HRESULT GetDisplayMode(UINT swapChain, D3DDISPLAYMODE *mode);
    HRESULT GetSwapChain(UINT swapChain, IDirect3DSwapChain9 **result);
    HRESULT GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9 **result);
    HRESULT GetFrontBufferData(UINT swapChain, IDirect3DSurface9 *destination);

    // Resources.
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9 **result, HANDLE *sharedHandle);
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9 **result,
                               HANDLE *sharedHandle);
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9 **result, HANDLE *sharedHandle);
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                      DWORD multiSampleQuality, BOOL discard, IDirect3DSurface9 **result,
                                      HANDLE *sharedHandle);
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9 **result, HANDLE *sharedHandle);
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements, IDirect3DVertexDeclaration9 **result);
    // Direct3D 9 reads the token stream up to its end token. The sized forms bound every read by
    // `byteLength`; callers holding bytecode from a file use them.
    HRESULT CreateVertexShader(const DWORD *function, IDirect3DVertexShader9 **result);
    HRESULT CreateVertexShader(const DWORD *function, UINT byteLength, IDirect3DVertexShader9 **result);
    HRESULT CreatePixelShader(const DWORD *function, IDirect3DPixelShader9 **result);
    HRESULT CreatePixelShader(const DWORD *function, UINT byteLength, IDirect3DPixelShader9 **result);
    HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9 **result);

    // Targets.
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9 *surface);
    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9 **result);
    HRESULT SetDepthStencilSurface(IDirect3DSurface9 *surface);
    HRESULT GetDepthStencilSurface(IDirect3DSurface9 **result);
    HRESULT StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
                        const RECT *destRect, D3DTEXTUREFILTERTYPE filter);

    // Frame.
    HRESULT BeginScene();
    HRESULT EndScene();
    HRESULT Clear(DWORD count, const RECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
    HRESULT SetViewport(const D3DVIEWPORT9 *viewport);
    HRESULT GetViewport(D3DVIEWPORT9 *viewport);
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix);

    // State.
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    HRESULT SetTexture(DWORD stage, IDirect3DTexture9 *texture);

    // Geometry and shaders.
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration);
    HRESULT SetFVF(DWORD fvf);
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset, UINT stride);
    HRESULT SetIndices(IDirect3DIndexBuffer9 *buffer);
    HRESULT SetVertexShader(IDirect3DVertexShader9 *shader);
    HRESULT SetPixelShader(IDirect3DPixelShader9 *shader);
    HRESULT SetVertexShaderConstantF(UINT start, const float *data, UINT count);
    HRESULT SetPixelShaderConstantF(UINT start, const float *data, UINT count);
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount);
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertexIndex, UINT minVertexIndex,
                                 UINT numVertices, UINT startIndex, UINT primitiveCount);
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void *vertexData, UINT stride);

    // --- Not in Direct3D 9: hooks for tests, tools and the rest of the layer -----------------
    // The device is lost from now on; TestCooperativeLevel answers D3DERR_DEVICELOST for the
    // next `lostPolls` calls (at least one) and D3DERR_DEVICENOTRESET after them.
    void InjectDeviceLoss(UINT lostPolls = 1);
    // Attaches (or with null detaches) a recorder that receives every call and its result.
    void SetRecorder(D3D9CallRecorder *recorder) { mpRecorder = recorder; }
    // Attaches (or with null detaches) a call list that keeps the drawing calls and buffer
    // uploads for replay (Platform/D3D9/D3D9CallList.h).
    void SetCallList(D3D9CallList *list) { mpCallList = list; }
    D3D9CallList *CallList() const { return mpCallList; }
    D3D9BackendStats GetBackendStats() const;
    const D3D9DeviceState &State() const { return mState; }
    D3D9DeviceState &MutableState() { return mState; }
    const D3D9CapsProfile &Profile() const { return mProfile; }
    const D3DPRESENT_PARAMETERS &PresentParameters() const { return mPresent; }
    D3D9Backend &Backend() { return *mpBackend; }
    bool IsOperational() const { return mLoss == Loss::None; }
    // Surface bytes in the surface's own format, whether the CPU or the backend holds them
    // (D3DX reads and writes render targets and the back buffer through these).
    HRESULT ReadSurfaceBytes(IDirect3DSurface9 *surface, std::vector<uint8_t> &bytes);
    HRESULT WriteSurfaceBytes(IDirect3DSurface9 *surface, const uint8_t *bytes, size_t size);

    // Object bookkeeping used by the resources.
    void LinkResource(D3D9Resource *resource);
    void UnlinkResource(D3D9Resource *resource);
    void OnTextureLevelWritten(IDirect3DTexture9 *texture, UINT level);
    void OnSurfaceWritten(IDirect3DSurface9 *surface);
    void OnBufferWritten(D3D9Buffer *buffer, UINT begin, UINT end, bool discarded);
    void OnResourceDestroyed(D3D9Resource *resource);
    D3D9CallRecorder *Recorder() const { return mpRecorder; }

private:
    friend class IDirect3D9;
    IDirect3DDevice9(IDirect3D9 *parent, std::unique_ptr<D3D9Backend> backend, const D3D9CapsProfile &profile,
                     HWND window, DWORD behaviorFlags);
    ~IDirect3DDevice9() override;
    HRESULT Initialize(const D3DPRESENT_PARAMETERS &parameters);

    enum class Loss : uint8_t { None, Lost, NotReset };

    HRESULT ValidatePresentParameters(D3DPRESENT_PARAMETERS &parameters) const;
    HRESULT CreateImplicitSurfaces();
    void ReleaseImplicitSurfaces();
    void ResetState();
    void UnbindAll();
    template <typename T> void SetBinding(T *&slot, T *object);
    HRESULT CreateShader(const DWORD *function, size_t byteLimit, bool pixel, D3D9Resource **result);
    HRESULT CheckDrawState(UINT minVertex, UINT vertexCount) const;
    HRESULT CheckIndices(int32_t baseVertexIndex, UINT minVertexIndex, UINT numVertices, UINT startIndex,
                         UINT indexCount) const;
    HRESULT DoDrawIndexed(D3DPRIMITIVETYPE type, int32_t baseVertexIndex, UINT minVertexIndex, UINT numVertices,
                          UINT startIndex, UINT primitiveCount);
    HRESULT DoDraw(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount);
    HRESULT DoDrawUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void *vertexData, UINT stride);
    HRESULT DoClear(DWORD count, const RECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
    HRESULT DoStretchRect(IDirect3DSurface9 *source, const RECT *sourceRect, IDirect3DSurface9 *dest,
                          const RECT *destRect, D3DTEXTUREFILTERTYPE filter);
    HRESULT DoGetFrontBufferData(IDirect3DSurface9 *destination);
    HRESULT DoReset(D3DPRESENT_PARAMETERS *parameters);
    HRESULT DoCreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DTexture9 **result);
    HRESULT DoCreateSurface(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool,
                            IDirect3DSurface9 **result);
    HRESULT DoSetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    HRESULT DoSetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);

    IDirect3D9 *mpParent;
    std::unique_ptr<D3D9Backend> mpBackend;
    D3D9CapsProfile mProfile;
    HWND mWindow;
    DWORD mBehaviorFlags;
    D3DPRESENT_PARAMETERS mPresent;
    D3D9DeviceState mState;
    D3D9CallRecorder *mpRecorder = nullptr;
    D3D9CallList *mpCallList = nullptr;

    Loss mLoss = Loss::None;
    UINT mLostPolls = 0;
    bool mbInScene = false;
    bool mbSoftwareVertexProcessing = false;
    bool mbDestroying = false;

    IDirect3DSurface9 *mpBackBuffer = nullptr;
    IDirect3DSurface9 *mpAutoDepth = nullptr;
    IDirect3DSwapChain9 *mpSwapChain = nullptr;
    IDirect3DVertexBuffer9 *mpUserPrimitiveBuffer = nullptr;  // vertices of DrawPrimitiveUP
    IDirect3DVertexDeclaration9 *mpFvfDeclaration = nullptr;  // the declaration SetFVF implies

    D3D9Resource *mpFirstResource = nullptr;
    uint32_t mNextSerial[9] = {};
    // The rectangles of the clear being made, clipped to the viewport: kept between clears so
    // that a frame's clears take no memory once the first has grown it.
    std::vector<RECT> mClearRects;

    friend class D3D9Resource;
};
