// The objects a Direct3D 9 device hands out: textures and their level surfaces, stand-alone
// surfaces, vertex and index buffers, vertex declarations, shaders, queries and the swap chain.
//
// Reference counting follows Direct3D 9: AddRef and Release answer the new count; a level
// surface counts on its texture; the device's own bindings (a bound texture, the current render
// target) keep an object alive without showing in its count, so releasing a bound object to 0
// frees it only when it is unbound. Every object keeps its device alive.
//
// Storage: what the CPU may lock (managed and system-memory resources, dynamic resources, every
// buffer) keeps its bytes here; the backend mirrors them into its own objects when a write lock
// ends. Render targets and depth surfaces live only in the backend.
//
// Invariant: a locked object is never handed to the backend for drawing with stale bytes: the
// upload runs at unlock, before any later draw can read the object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/D3D9/D3D9Types.h"

class IDirect3DDevice9;
class IDirect3DTexture9;

// The backend's names for the object (GL object names for the OpenGL backend, unused by the
// recorder).
struct D3D9BackendHandle {
    uint32_t name = 0;
    uint32_t aux = 0;
};

class D3D9Unknown {
public:
    D3D9Unknown(const D3D9Unknown &) = delete;
    D3D9Unknown &operator=(const D3D9Unknown &) = delete;

    virtual uint32_t AddRef();
    virtual uint32_t Release();

    // Device-internal references (bindings); not visible in AddRef/Release counts.
    virtual void Bind();
    virtual void Unbind();
    uint32_t PublicRefs() const { return mRefs; }

protected:
    D3D9Unknown() = default;
    virtual ~D3D9Unknown() = default;
    // Deletes the object when neither the application nor the device holds it (objects owned
    // by the device itself are deleted by the device).
    void DeleteIfUnused();
    // The application's count reached 0 (the object may still be bound).
    virtual void OnLastPublicReference() { DeleteIfUnused(); }

    uint32_t mRefs = 1;
    uint32_t mBinds = 0;
    bool mbDeviceOwned = false;

    friend class IDirect3DDevice9;
};

enum class D3D9ResourceKind : uint8_t { Texture, Surface, VertexBuffer, IndexBuffer, Declaration, VertexShader, PixelShader, Query, SwapChain };

// Base of every device object: its device, pool, usage, a serial number (names objects in call
// traces) and the links of the device's object list.
class D3D9Resource : public D3D9Unknown {
public:
    IDirect3DDevice9 *Device() const { return mpDevice; }
    D3D9ResourceKind Kind() const { return mKind; }
    D3DPOOL Pool() const { return mPool; }
    DWORD Usage() const { return mUsage; }
    uint32_t Serial() const { return mSerial; }
    // "tex#3", "vb#1", ...
    std::string TraceName() const;

    D3D9BackendHandle mBackend;

protected:
    D3D9Resource(IDirect3DDevice9 *device, D3D9ResourceKind kind, D3DPOOL pool, DWORD usage, bool listed);
    ~D3D9Resource() override;
    // An object the application holds keeps its device alive; the hold ends with the
    // application's last reference, even while the device still binds the object.
    void OnLastPublicReference() override;
    void HoldDevice();

    bool mbHoldsDevice = false;

    IDirect3DDevice9 *mpDevice;
    D3D9ResourceKind mKind;
    D3DPOOL mPool;
    DWORD mUsage;
    uint32_t mSerial = 0;
    bool mbListed;
    D3D9Resource *mpPrevResource = nullptr;
    D3D9Resource *mpNextResource = nullptr;

    friend class IDirect3DDevice9;
};

class IDirect3DSurface9 : public D3D9Resource {
public:
    uint32_t AddRef() override;
    uint32_t Release() override;
    void Bind() override;
    void Unbind() override;

    HRESULT GetDesc(D3DSURFACE_DESC *desc);
    HRESULT LockRect(D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags);
    HRESULT UnlockRect();

    // Layer-internal access.
    const D3DSURFACE_DESC &Desc() const { return mDesc; }
    IDirect3DTexture9 *Container() const { return mpContainer; }
    UINT Level() const { return mLevel; }
    bool HasCpuData() const { return !mData.empty(); }
    std::vector<uint8_t> &CpuData() { return mData; }
    size_t Pitch() const;
    bool IsLocked() const { return mbLocked; }
    bool IsRenderTarget() const { return (mDesc.Usage & D3DUSAGE_RENDERTARGET) != 0; }
    bool IsDepthStencil() const { return (mDesc.Usage & D3DUSAGE_DEPTHSTENCIL) != 0; }

private:
    IDirect3DSurface9(IDirect3DDevice9 *device, const D3DSURFACE_DESC &desc, IDirect3DTexture9 *container,
                      UINT level, bool cpuData);
    ~IDirect3DSurface9() override = default;

    D3DSURFACE_DESC mDesc;
    IDirect3DTexture9 *mpContainer;
    UINT mLevel;
    std::vector<uint8_t> mData;
    bool mbLocked = false;
    bool mbLockReadOnly = false;

    friend class IDirect3DDevice9;
    friend class IDirect3DTexture9;
};

class IDirect3DTexture9 : public D3D9Resource {
public:
    DWORD GetLevelCount() const { return static_cast<DWORD>(mLevels.size()); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC *desc);
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9 **surface);
    HRESULT LockRect(UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags);
    HRESULT UnlockRect(UINT level);

    // Layer-internal access.
    D3DFORMAT Format() const { return mFormat; }
    UINT Width() const { return mWidth; }
    UINT Height() const { return mHeight; }
    IDirect3DSurface9 *LevelSurface(UINT level) const { return level < mLevels.size() ? mLevels[level] : nullptr; }

private:
    IDirect3DTexture9(IDirect3DDevice9 *device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                      D3DPOOL pool);
    ~IDirect3DTexture9() override;

    UINT mWidth;
    UINT mHeight;
    D3DFORMAT mFormat;
    std::vector<IDirect3DSurface9 *> mLevels;

    friend class IDirect3DDevice9;
};

// Common part of vertex and index buffers: bytes, nested locks and the range written since the
// last upload.
class D3D9Buffer : public D3D9Resource {
public:
    UINT Length() const { return static_cast<UINT>(mData.size()); }
    const uint8_t *Data() const { return mData.data(); }
    bool IsLocked() const { return mLockCount > 0; }

protected:
    D3D9Buffer(IDirect3DDevice9 *device, D3D9ResourceKind kind, UINT length, DWORD usage, D3DPOOL pool);
    HRESULT LockBytes(UINT offset, UINT size, void **data, DWORD flags);
    HRESULT UnlockBytes();

    std::vector<uint8_t> mData;
    uint32_t mLockCount = 0;
    bool mbDirty = false;
    bool mbDiscarded = false;
    UINT mDirtyBegin = 0;
    UINT mDirtyEnd = 0;
};

class IDirect3DVertexBuffer9 : public D3D9Buffer {
public:
    HRESULT Lock(UINT offset, UINT size, void **data, DWORD flags) { return LockBytes(offset, size, data, flags); }
    HRESULT Unlock() { return UnlockBytes(); }

private:
    IDirect3DVertexBuffer9(IDirect3DDevice9 *device, UINT length, DWORD usage, D3DPOOL pool)
        : D3D9Buffer(device, D3D9ResourceKind::VertexBuffer, length, usage, pool) {}
    friend class IDirect3DDevice9;
};

class IDirect3DIndexBuffer9 : public D3D9Buffer {
public:
    HRESULT Lock(UINT offset, UINT size, void **data, DWORD flags) { return LockBytes(offset, size, data, flags); }
    HRESULT Unlock() { return UnlockBytes(); }
    D3DFORMAT Format() const { return mFormat; }
    UINT IndexSize() const { return mFormat == D3DFMT_INDEX32 ? 4 : 2; }

private:
    IDirect3DIndexBuffer9(IDirect3DDevice9 *device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : D3D9Buffer(device, D3D9ResourceKind::IndexBuffer, length, usage, pool), mFormat(format) {}
    D3DFORMAT mFormat;
    friend class IDirect3DDevice9;
};

class IDirect3DVertexDeclaration9 : public D3D9Resource {
public:
    // The elements without the end marker.
    const std::vector<D3DVERTEXELEMENT9> &Elements() const { return mElements; }

private:
    IDirect3DVertexDeclaration9(IDirect3DDevice9 *device, std::vector<D3DVERTEXELEMENT9> elements);
    std::vector<D3DVERTEXELEMENT9> mElements;
    friend class IDirect3DDevice9;
};

struct D3D9ShaderTranslation;

// Vertex and pixel shaders share one representation: the validated bytecode and its GLSL.
class D3D9Shader : public D3D9Resource {
public:
    const D3D9ShaderTranslation &Translation() const { return *mpTranslation; }
    bool IsPixelShader() const { return mKind == D3D9ResourceKind::PixelShader; }

protected:
    D3D9Shader(IDirect3DDevice9 *device, D3D9ResourceKind kind, std::unique_ptr<D3D9ShaderTranslation> translation);
    ~D3D9Shader() override;
    std::unique_ptr<D3D9ShaderTranslation> mpTranslation;
    friend class IDirect3DDevice9;
};

class IDirect3DVertexShader9 : public D3D9Shader {
    using D3D9Shader::D3D9Shader;
    friend class IDirect3DDevice9;
};

class IDirect3DPixelShader9 : public D3D9Shader {
    using D3D9Shader::D3D9Shader;
    friend class IDirect3DDevice9;
};

// Occlusion query: building between Issue(BEGIN) and Issue(END), then issued until its result
// has been read.
class IDirect3DQuery9 : public D3D9Resource {
public:
    HRESULT Issue(DWORD flags);
    HRESULT GetData(void *data, DWORD size, DWORD flags);
    D3DQUERYTYPE GetType() const { return mType; }

    enum class State : uint8_t { Signaled, Building, Issued };
    State QueryState() const { return mState; }

private:
    IDirect3DQuery9(IDirect3DDevice9 *device, D3DQUERYTYPE type);
    ~IDirect3DQuery9() override;
    D3DQUERYTYPE mType;
    State mState = State::Signaled;
    DWORD mResult = 0;
    friend class IDirect3DDevice9;
};

// The device's one swap chain; owned by the device, counted like any other object.
class IDirect3DSwapChain9 : public D3D9Resource {
public:
    HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS *parameters);

private:
    explicit IDirect3DSwapChain9(IDirect3DDevice9 *device);
    friend class IDirect3DDevice9;
};
