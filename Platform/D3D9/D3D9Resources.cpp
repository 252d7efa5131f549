// Reference counting, locking and bookkeeping of the device objects.
#include "Platform/D3D9/D3D9Resources.h"

#include <algorithm>

#include "Platform/D3D9/D3D9Backend.h"
#include "Platform/D3D9/D3D9CallList.h"
#include "Platform/D3D9/D3D9Device.h"
#include "Platform/D3D9/D3D9Formats.h"
#include "Platform/D3D9/D3D9Recorder.h"
#include "Platform/D3D9/D3D9ShaderTranslator.h"
#include "Platform/Time/FrameSteps.h"

// --- Counting -------------------------------------------------------------------------------

uint32_t D3D9Unknown::AddRef() { return ++mRefs; }

// Answers the count left after this call. A last reference ends in OnLastPublicReference, which a
// derived class may override.
uint32_t D3D9Unknown::Release() {
    if (mRefs == 0) {
        return 0;  // an over-release is ignored rather than freeing twice
    }
    // The new count is kept in a local because the object may be gone by the return, when mRefs
    // could no longer be read.
    uint32_t left = --mRefs;
    if (left == 0) {
        OnLastPublicReference();  // may delete this
    }
    return left;
}

void D3D9Unknown::Bind() { ++mBinds; }

// Frees an object the application let go of while it was bound. With mRefs 0 and mBinds 1, Release
// has left the object alive; this call takes mBinds to 0 and deletes it. An unbind without a bind
// changes nothing.
void D3D9Unknown::Unbind() {
    if (mBinds > 0 && --mBinds == 0 && mRefs == 0) {
        DeleteIfUnused();
    }
}

// Both counts must be 0, so Release and Unbind can call this in either order and the later one
// deletes. The caller must not touch a member afterwards.
void D3D9Unknown::DeleteIfUnused() {
    if (mRefs == 0 && mBinds == 0 && !mbDeviceOwned) {
        delete this;
    }
}

// --- Resource base --------------------------------------------------------------------------

D3D9Resource::D3D9Resource(IDirect3DDevice9 *device, D3D9ResourceKind kind, D3DPOOL pool, DWORD usage, bool listed)
    : mpDevice(device), mKind(kind), mPool(pool), mUsage(usage), mbListed(listed) {
    // The link is made while only the base part exists: the derived constructor has not run yet,
    // so LinkResource can rely on nothing but the fields of this class.
    if (mbListed) {
        mpDevice->LinkResource(this);
    }
}

D3D9Resource::~D3D9Resource() {
    // By now the derived destructor has finished, so the device can use only the base part of the
    // object it is told about.
    if (mbListed) {
        mpDevice->OnResourceDestroyed(this);
        mpDevice->UnlinkResource(this);
    }
    // Dropped last, because this release may destroy the device that the calls above still need.
    // After OnLastPublicReference the flag is already false and nothing is released twice.
    if (mbHoldsDevice) {
        mpDevice->Release();
    }
}

// Takes at most one device reference per object, however often it is called; the flag pairs that
// reference with one Release.
void D3D9Resource::HoldDevice() {
    if (!mbHoldsDevice) {
        mbHoldsDevice = true;
        mpDevice->AddRef();
    }
}

// Gives up the object first and the device second: the object's destructor still calls into the
// device to unlink itself, so the device must outlive it.
void D3D9Resource::OnLastPublicReference() {
    IDirect3DDevice9 *heldDevice = mbHoldsDevice ? mpDevice : nullptr;
    // Cleared before the delete, so that the destructor does not release the device as well. The
    // local pointer carries the reference past the point where members can be read.
    mbHoldsDevice = false;
    DeleteIfUnused();  // may delete this
    if (heldDevice) {
        heldDevice->Release();  // may destroy the device, which unbinds (and so deletes) this
    }
}

std::string D3D9Resource::TraceName() const {
    // Indexed by the value of D3D9ResourceKind, so the names must stay in the order of its
    // enumerators. IndexBuffer is 3, so an index buffer with serial 2 becomes "ib#2".
    static const char *const kNames[] = {"tex", "surf", "vb", "ib", "decl", "vs", "ps", "query", "swapchain"};
    return std::string(kNames[static_cast<int>(mKind)]) + "#" + std::to_string(mSerial);
}

// --- Surfaces -------------------------------------------------------------------------------

IDirect3DSurface9::IDirect3DSurface9(IDirect3DDevice9 *device, const D3DSURFACE_DESC &desc,
                                     IDirect3DTexture9 *container, UINT level, bool cpuData)
    : D3D9Resource(device, D3D9ResourceKind::Surface, desc.Pool, desc.Usage, container == nullptr),
      mDesc(desc), mpContainer(container), mLevel(level) {
    // An empty mData is also the mark of a surface that cannot be locked: HasCpuData tests just
    // that.
    if (cpuData) {
        mData.assign(D3D9LevelSize(desc.Format, desc.Width, desc.Height), 0);
    }
}

// A level surface forwards all its counting to its texture, so its own mRefs and mBinds never
// reach the deletion test; the texture's destructor deletes it. A stand-alone surface counts for
// itself.
uint32_t IDirect3DSurface9::AddRef() { return mpContainer ? mpContainer->AddRef() : D3D9Unknown::AddRef(); }

uint32_t IDirect3DSurface9::Release() { return mpContainer ? mpContainer->Release() : D3D9Unknown::Release(); }

// Binding one level, as a render target for instance, therefore keeps the whole texture alive.
void IDirect3DSurface9::Bind() {
    if (mpContainer) {
        mpContainer->Bind();
    } else {
        D3D9Unknown::Bind();
    }
}

void IDirect3DSurface9::Unbind() {
    if (mpContainer) {
        mpContainer->Unbind();
    } else {
        D3D9Unknown::Unbind();
    }
}

// For block-compressed formats LockRect multiplies this by rows of blocks, not rows of pixels.
size_t IDirect3DSurface9::Pitch() const { return D3D9RowPitch(mDesc.Format, mDesc.Width); }

HRESULT IDirect3DSurface9::GetDesc(D3DSURFACE_DESC *desc) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (desc) {
        *desc = mDesc;
        hr = D3D_OK;
    }
    D3D9_TRACE(mpDevice->Recorder(), hr, "IDirect3DSurface9::GetDesc", this);
    return hr;
}

// Hands out a pointer into mData, at the rectangle's first pixel or block, or at the start when
// rect is null. A refused call leaves both the lock state and the caller's structure untouched.
HRESULT IDirect3DSurface9::LockRect(D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) {
    FrameSteps::Scope deviceStep(FrameSteps::kDevice);
    HRESULT hr = D3DERR_INVALIDCALL;
    // Only surfaces the CPU holds can be locked; a locked surface cannot be locked again; a
    // discard lock belongs to dynamic resources.
    bool dynamic = (mDesc.Usage & D3DUSAGE_DYNAMIC) != 0;
    if (locked && HasCpuData() && !mbLocked && (!(flags & D3DLOCK_DISCARD) || dynamic)) {
        const D3D9FormatInfo *info = D3D9GetFormatInfo(mDesc.Format);
        size_t pitch = Pitch();
        size_t offset = 0;
        bool rectOk = true;
        if (rect) {
            UINT align = info->blockCompressed ? 4 : 1;
            // The rectangle must be non-empty and inside the surface. Only left and top must fall
            // on a block border; right and bottom are held to the surface size alone, so a 2x2
            // level of a compressed texture can still be locked whole.
            rectOk = rect->left >= 0 && rect->top >= 0 && rect->left < rect->right && rect->top < rect->bottom &&
                     static_cast<UINT>(rect->right) <= mDesc.Width && static_cast<UINT>(rect->bottom) <= mDesc.Height &&
                     rect->left % align == 0 && rect->top % align == 0;
            // Counts in units of a pixel or a 4x4 block. With blocks of 8 bytes and a pitch of
            // 128, left 8 and top 4 give 1 * 128 + 2 * 8 = 144. The value is used only if the
            // rectangle passed.
            offset = static_cast<size_t>(rect->top / align) * pitch +
                     static_cast<size_t>(rect->left / align) * info->bytesPerUnit;
        }
        if (rectOk) {
            locked->Pitch = static_cast<int32_t>(pitch);
            locked->pBits = mData.data() + offset;
            mbLocked = true;
            // Remembered because UnlockRect gets no flags and must know whether anything could
            // have been written.
            mbLockReadOnly = (flags & D3DLOCK_READONLY) != 0;
            hr = D3D_OK;
        }
    }
    D3D9_TRACE(mpDevice->Recorder(), hr, "IDirect3DSurface9::LockRect", this, rect, D3D9Hex(flags));
    return hr;
}

HRESULT IDirect3DSurface9::UnlockRect() {
    FrameSteps::Scope deviceStep(FrameSteps::kDevice);
    HRESULT hr = D3DERR_INVALIDCALL;
    if (mbLocked) {
        // Cleared before the device is told, so the surface already counts as unlocked during the
        // upload.
        mbLocked = false;
        if (!mbLockReadOnly) {
            // No rectangle is passed on: unlike buffers, surfaces keep no written range, only
            // which surface or level was written.
            if (mpContainer) {
                mpDevice->OnTextureLevelWritten(mpContainer, mLevel);
            } else {
                mpDevice->OnSurfaceWritten(this);
            }
        }
        hr = D3D_OK;
    }
    D3D9_TRACE(mpDevice->Recorder(), hr, "IDirect3DSurface9::UnlockRect", this);
    return hr;
}

// --- Textures -------------------------------------------------------------------------------

IDirect3DTexture9::IDirect3DTexture9(IDirect3DDevice9 *device, UINT width, UINT height, UINT levels, DWORD usage,
                                     D3DFORMAT format, D3DPOOL pool)
    : D3D9Resource(device, D3D9ResourceKind::Texture, pool, usage, true), mWidth(width), mHeight(height),
      mFormat(format) {
    // The CPU keeps the bytes of everything it may lock: managed and system-memory textures and
    // dynamic textures; render targets live in the backend only.
    bool cpuData = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
    // The texture owns these surfaces. Having a container, they stay out of the device's object
    // list. Exactly `levels` of them are made; a count of 0 is not expanded to a full chain here.
    for (UINT level = 0; level < levels; ++level) {
        D3DSURFACE_DESC desc;
        desc.Format = format;
        desc.Type = D3DRTYPE_SURFACE;
        desc.Usage = usage;
        desc.Pool = pool;
        desc.Width = D3D9MipDimension(width, level);
        desc.Height = D3D9MipDimension(height, level);
        mLevels.push_back(new IDirect3DSurface9(device, desc, this, level, cpuData));
    }
}

// Deletes the levels without looking at their counts: a caller holding a level holds the texture,
// so the destructor is not reached through Release while one is held.
IDirect3DTexture9::~IDirect3DTexture9() {
    for (IDirect3DSurface9 *surface : mLevels) {
        delete surface;
    }
}

HRESULT IDirect3DTexture9::GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (desc && level < mLevels.size()) {
        *desc = mLevels[level]->mDesc;
        hr = D3D_OK;
    }
    D3D9_TRACE(mpDevice->Recorder(), hr, "IDirect3DTexture9::GetLevelDesc", this, level);
    return hr;
}

// The result is set to null before the level is checked, so a failed call leaves no stale pointer,
// and the trace below can read it in either case.
HRESULT IDirect3DTexture9::GetSurfaceLevel(UINT level, IDirect3DSurface9 **surface) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (surface) {
        *surface = nullptr;
        if (level < mLevels.size()) {
            *surface = mLevels[level];
            // Counts on the texture, which is where the surface's Release will go: a texture at 1
            // rises to 2, and releasing the surface answers 1.
            AddRef();
            hr = D3D_OK;
        }
    }
    D3D9_TRACE(mpDevice->Recorder(), hr, "IDirect3DTexture9::GetSurfaceLevel", this, level,
               surface ? static_cast<const D3D9Resource *>(*surface) : nullptr);
    return hr;
}

HRESULT IDirect3DTexture9::LockRect(UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) {
    // Only a level out of range is traced here. A valid one is traced by the surface under its own
    // name, so each call gives one line.
    if (level >= mLevels.size()) {
        D3D9_TRACE(mpDevice->Recorder(), D3DERR_INVALIDCALL, "IDirect3DTexture9::LockRect", this, level);
        return D3DERR_INVALIDCALL;
    }
    return mLevels[level]->LockRect(locked, rect, flags);
}

HRESULT IDirect3DTexture9::UnlockRect(UINT level) {
    if (level >= mLevels.size()) {
        D3D9_TRACE(mpDevice->Recorder(), D3DERR_INVALIDCALL, "IDirect3DTexture9::UnlockRect", this, level);
        return D3DERR_INVALIDCALL;
    }
    return mLevels[level]->UnlockRect();
}

// --- Buffers --------------------------------------------------------------------------------

D3D9Buffer::D3D9Buffer(IDirect3DDevice9 *device, D3D9ResourceKind kind, UINT length, DWORD usage, D3DPOOL pool)
    : D3D9Resource(device, kind, pool, usage, true), mData(length, 0) {}

// Locks may nest: mLockCount counts them and the written ranges merge into one, which UnlockBytes
// uploads at the last unlock. A refused lock sets the caller's pointer to null.
HRESULT D3D9Buffer::LockBytes(UINT offset, UINT size, void **data, DWORD flags) {
    FrameSteps::Scope deviceStep(FrameSteps::kDevice);
    HRESULT hr = D3DERR_INVALIDCALL;
    UINT length = Length();
    bool dynamic = (mUsage & D3DUSAGE_DYNAMIC) != 0;
    // Size 0 means the rest of the buffer: offset 100 in 256 bytes becomes 156. The trace below
    // shows this computed size.
    if (size == 0 && offset <= length) {
        size = length - offset;
    }
    // Compared by subtraction because offset + size could wrap around in 32 bits; testing offset
    // first keeps the subtraction from wrapping.
    if (data && offset <= length && size <= length - offset && (!(flags & D3DLOCK_DISCARD) || dynamic)) {
        // Only an outermost lock may discard, since an outer lock's holder may still be using the
        // contents.
        if ((flags & D3DLOCK_DISCARD) && mLockCount == 0) {
            // A discard gives up the old contents (what the memory holds is undefined, as a
            // driver's renamed buffer would be); the same memory is handed out again, so a
            // buffer refilled every frame costs no allocation.
            mbDiscarded = true;
            // The whole buffer is marked as written, so the upload replaces all of it even if this
            // lock covers a part; the merge below cannot shrink the range.
            mbDirty = true;
            mDirtyBegin = 0;
            mDirtyEnd = length;
        }
        // Keeps one range around all writes: locks of bytes 0 to 16 and 64 to 96 give 0 to 96, and
        // the gap is uploaded too. Read-only locks add nothing.
        if (!(flags & D3DLOCK_READONLY)) {
            if (!mbDirty) {
                mDirtyBegin = offset;
                mDirtyEnd = offset + size;
            } else {
                mDirtyBegin = std::min(mDirtyBegin, offset);
                mDirtyEnd = std::max(mDirtyEnd, offset + size);
            }
            mbDirty = true;
        }
        *data = mData.data() + offset;
        ++mLockCount;
        hr = D3D_OK;
    } else if (data) {
        *data = nullptr;
    }
    D3D9_TRACE(mpDevice->Recorder(), hr,
               mKind == D3D9ResourceKind::VertexBuffer ? "IDirect3DVertexBuffer9::Lock" : "IDirect3DIndexBuffer9::Lock",
               this, offset, size, D3D9Hex(flags));
    return hr;
}

HRESULT D3D9Buffer::UnlockBytes() {
    FrameSteps::Scope deviceStep(FrameSteps::kDevice);
    HRESULT hr = D3DERR_INVALIDCALL;
    if (mLockCount > 0) {
        hr = D3D_OK;
        // Inner unlocks upload nothing, and neither does a last unlock when every lock was
        // read-only.
        if (--mLockCount == 0 && mbDirty) {
            if (D3D9CallList *list = mpDevice->CallList()) {
                list->Add(D3D9CallList::Op::BufferWrite,
                          {mDirtyBegin, mDirtyEnd - mDirtyBegin, mbDiscarded ? 1u : 0u,
                           mKind == D3D9ResourceKind::IndexBuffer ? 1u : 0u},
                          this, nullptr, mData.data() + mDirtyBegin, mDirtyEnd - mDirtyBegin);
            }
            mpDevice->OnBufferWritten(this, mDirtyBegin, mDirtyEnd, mbDiscarded);
            // Reset only after the call list and the device have taken the range and the discard
            // flag; the next write lock then starts a new range.
            mbDirty = false;
            mbDiscarded = false;
        }
    }
    D3D9_TRACE(mpDevice->Recorder(), hr,
               mKind == D3D9ResourceKind::VertexBuffer ? "IDirect3DVertexBuffer9::Unlock" : "IDirect3DIndexBuffer9::Unlock",
               this);
    return hr;
}

// --- Declarations and shaders ---------------------------------------------------------------

IDirect3DVertexDeclaration9::IDirect3DVertexDeclaration9(IDirect3DDevice9 *device,
                                                         std::vector<D3DVERTEXELEMENT9> elements)
    : D3D9Resource(device, D3D9ResourceKind::Declaration, D3DPOOL_MANAGED, 0, true), mElements(std::move(elements)) {}

// Takes ownership of the translation, which must not be null: Translation() dereferences it
// unchecked.
D3D9Shader::D3D9Shader(IDirect3DDevice9 *device, D3D9ResourceKind kind, std::unique_ptr<D3D9ShaderTranslation> translation)
    : D3D9Resource(device, kind, D3DPOOL_MANAGED, 0, true), mpTranslation(std::move(translation)) {}

// Defined here, where D3D9ShaderTranslation is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
D3D9Shader::~D3D9Shader() = default;

// --- Queries --------------------------------------------------------------------------------

IDirect3DQuery9::IDirect3DQuery9(IDirect3DDevice9 *device, D3DQUERYTYPE type)
    : D3D9Resource(device, D3D9ResourceKind::Query, D3DPOOL_DEFAULT, 0, true), mType(type) {}

IDirect3DQuery9::~IDirect3DQuery9() = default;

// Moves the query to Building on begin and to Issued on end. The flags must equal one of the two
// values, so both together are refused.
HRESULT IDirect3DQuery9::Issue(DWORD flags) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (flags == D3DISSUE_BEGIN) {
        if (mState == State::Building) {
            mpDevice->Backend().EndQuery(*this);  // a second begin restarts the count
        }
        // While the device is not operational the backend is left alone, but the state still
        // advances and the call succeeds.
        if (mpDevice->IsOperational()) {
            mpDevice->Backend().BeginQuery(*this);
        }
        mState = State::Building;
        hr = D3D_OK;
    } else if (flags == D3DISSUE_END) {
        // An end without a begin succeeds and changes nothing, so an earlier result stays
        // readable.
        if (mState == State::Building) {
            if (mpDevice->IsOperational()) {
                mpDevice->Backend().EndQuery(*this);
            }
            mState = State::Issued;
            mResult = 0;
        }
        hr = D3D_OK;
    }
    D3D9_TRACE(mpDevice->Recorder(), hr, "IDirect3DQuery9::Issue", this, D3D9Hex(flags));
    return hr;
}

HRESULT IDirect3DQuery9::GetData(void *data, DWORD size, DWORD flags) {
    HRESULT hr;
    // Pointer and size must both be given or both be absent; null with 0 just polls. A buffer
    // smaller than a DWORD or a flag other than the flush is refused. A lost device is reported
    // ahead of a query still being built.
    if ((data == nullptr) != (size == 0) || (data && size < sizeof(DWORD)) || (flags & ~D3DGETDATA_FLUSH)) {
        hr = D3DERR_INVALIDCALL;
    } else if (!mpDevice->IsOperational()) {
        hr = D3DERR_DEVICELOST;
    } else if (mState == State::Building) {
        hr = D3DERR_INVALIDCALL;
    } else {
        hr = S_OK;
        // The backend is asked only until it delivers. After that, mResult answers repeated reads,
        // and a query never issued reads as 0.
        if (mState == State::Issued) {
            DWORD count = 0;
            hr = mpDevice->Backend().QueryResult(*this, (flags & D3DGETDATA_FLUSH) != 0, count);
            // Any other answer leaves the query Issued, so the next call asks again, and the
            // caller's buffer is not written.
            if (hr == S_OK) {
                mResult = count;
                mState = State::Signaled;
            }
        }
        if (hr == S_OK && data) {
            *static_cast<DWORD *>(data) = mResult;
        }
    }
    D3D9_TRACE(mpDevice->Recorder(), hr, "IDirect3DQuery9::GetData", this, size, D3D9Hex(flags));
    return hr;
}

// --- Swap chain -----------------------------------------------------------------------------

IDirect3DSwapChain9::IDirect3DSwapChain9(IDirect3DDevice9 *device)
    : D3D9Resource(device, D3D9ResourceKind::SwapChain, D3DPOOL_MANAGED, 0, false) {
    // Device ownership keeps DeleteIfUnused from freeing the swap chain when its counts are 0. It
    // starts at 0 because no application reference exists yet, so the first AddRef answers 1.
    mbDeviceOwned = true;
    mRefs = 0;
}

HRESULT IDirect3DSwapChain9::GetPresentParameters(D3DPRESENT_PARAMETERS *parameters) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (parameters) {
        *parameters = mpDevice->PresentParameters();
        hr = D3D_OK;
    }
    D3D9_TRACE(mpDevice->Recorder(), hr, "IDirect3DSwapChain9::GetPresentParameters", this);
    return hr;
}
