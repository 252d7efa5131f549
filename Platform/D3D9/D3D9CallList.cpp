// The device's call list (see the header).
#include "Platform/D3D9/D3D9CallList.h"

#include <cstring>

#include "Platform/D3D9/D3D9Device.h"
#include "Platform/D3D9/D3D9Resources.h"

// Stores device calls as plain records, compares two such lists and issues a list again on a
// device. Add puts the arguments and object pointers in a Call and appends the bytes the call read
// to one shared buffer, where the Call finds them by offset and size. Call equality covers the
// record but not the offset or the bytes; list equality adds the bytes. The float is compared by
// its bits, so a NaN equals an identical NaN while 0.0 and -0.0 differ. Replay turns the records
// back into typed device calls, in order.
bool D3D9CallList::Call::operator==(const Call &other) const {
    return op == other.op && std::memcmp(args, other.args, sizeof(args)) == 0 &&
           std::memcmp(&value, &other.value, sizeof(value)) == 0 && objects[0] == other.objects[0] &&
           objects[1] == other.objects[1] && dataSize == other.dataSize;
}

// Arguments not given stay zero, so comparing the whole array is well defined. Values past the
// sixth are dropped. What each position means is settled by the matching case in Replay, so the
// two must change together.
void D3D9CallList::Add(Op op, std::initializer_list<uint32_t> args, const void *object0, const void *object1,
                       const void *data, uint32_t size, float value) {
    Call call;
    call.op = op;
    size_t i = 0;
    for (uint32_t arg : args)
        if (i < 6)
            call.args[i++] = arg;
    call.objects[0] = object0;
    call.objects[1] = object1;
    call.value = value;
    // Without data the size is forced to 0, and Replay uses a zero size to recognise a call that
    // was made with a null pointer.
    if (data == nullptr)
        size = 0;
    // Each call's bytes start on a 16-byte boundary: replay hands them on as floats, rectangles,
    // viewports and matrices.
    mData.resize((mData.size() + 15) & ~size_t(15));
    // An offset is kept instead of a pointer because the buffer may move as it grows. If 20 bytes
    // were in use, the rounding gives (20 + 15) & ~15 = 32, so this call starts at 32; a call
    // without data is padded the same way.
    call.dataOffset = static_cast<uint32_t>(mData.size());
    call.dataSize = size;
    if (size > 0) {
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        mData.insert(mData.end(), bytes, bytes + size);
    }
    mCalls.push_back(call);
}

// Order matters: the lists are compared position by position, and objects by address, so equal
// lists name the very same objects.
bool D3D9CallList::operator==(const D3D9CallList &other) const {
    if (mCalls.size() != other.mCalls.size())
        return false;
    for (size_t i = 0; i < mCalls.size(); ++i) {
        const Call &a = mCalls[i], &b = other.mCalls[i];
        // The record comparison comes first and establishes that both sizes agree, so a's size is
        // valid for both buffers. Each side resolves its offset against its own list.
        if (!(a == b) || (a.dataSize > 0 && std::memcmp(Data(a), other.Data(b), a.dataSize) != 0))
            return false;
    }
    return true;
}

const char *D3D9CallList::OpName(Op op) {
    // Indexed by the numeric value of Op, so the names must stay in the order of the enumeration.
    // A value beyond the table gives "?".
    static const char *const kNames[] = {
        "SetRenderTarget",      "SetDepthStencilSurface",   "StretchRect",
        "BeginScene",           "EndScene",                 "Clear",
        "SetViewport",          "SetTransform",             "SetRenderState",
        "SetSamplerState",      "SetTextureStageState",     "SetTexture",
        "SetVertexDeclaration", "SetFVF",                   "SetStreamSource",
        "SetIndices",           "SetVertexShader",          "SetPixelShader",
        "SetVertexShaderConstantF", "SetPixelShaderConstantF", "DrawPrimitive",
        "DrawIndexedPrimitive", "DrawPrimitiveUP",          "Present",
        "BufferWrite",
    };
    const size_t index = static_cast<size_t>(op);
    return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "?";
}

namespace {

// Restores the type and mutability that a record's const void pointer lost. T has to be the class
// whose pointer was recorded, because a cast from void makes no base-class adjustment.
template <class T> T *Object(const void *object) { return static_cast<T *>(const_cast<void *>(object)); }

// Gives the rectangle at index at, or null when the bytes are too short to hold it: index 1 needs
// at least two RECTs of data.
const RECT *Rect(const uint8_t *data, uint32_t size, uint32_t at) {
    return size >= (at + 1) * sizeof(RECT) ? reinterpret_cast<const RECT *>(data) + at : nullptr;
}

} // namespace

// A failing call is counted and the replay goes on, so later calls still run. The list must not be
// appended to while this loop walks it, as growth would invalidate the iteration.
int D3D9CallList::Replay(IDirect3DDevice9 *device) const {
    int failed = 0;
    for (const Call &c : mCalls) {
        const uint8_t *data = Data(c);
        const uint32_t *a = c.args;
        HRESULT hr = D3D_OK;
        switch (c.op) {
        case Op::SetRenderTarget:
            hr = device->SetRenderTarget(a[0], Object<IDirect3DSurface9>(c.objects[0]));
            break;
        case Op::SetDepthStencilSurface:
            hr = device->SetDepthStencilSurface(Object<IDirect3DSurface9>(c.objects[0]));
            break;
        // The rectangles are packed without a gap, so the destination's index depends on the
        // source: with both given it is 1, with only the destination given it is 0.
        case Op::StretchRect:
            // args: whether each rectangle was given; the bytes hold those given, source first.
            hr = device->StretchRect(Object<IDirect3DSurface9>(c.objects[0]), a[0] ? Rect(data, c.dataSize, 0) : nullptr,
                                     Object<IDirect3DSurface9>(c.objects[1]),
                                     a[1] ? Rect(data, c.dataSize, a[0] ? 1 : 0) : nullptr,
                                     static_cast<D3DTEXTUREFILTERTYPE>(a[2]));
            break;
        case Op::BeginScene:
            hr = device->BeginScene();
            break;
        case Op::EndScene:
            hr = device->EndScene();
            break;
        case Op::Clear:
            // The arguments are not stored in call order: a[0] is the rectangle count, a[1] the
            // flags, a[2] the colour, a[3] the stencil value and a[4] whether rectangles were
            // given. The depth is a float and travels in value.
            hr = device->Clear(a[0], a[4] ? reinterpret_cast<const RECT *>(data) : nullptr, a[1], a[2], c.value, a[3]);
            break;
        case Op::SetViewport:
            // No stored bytes means the call had a null viewport, so null is passed on and the
            // device answers as it would for that.
            hr = device->SetViewport(c.dataSize ? reinterpret_cast<const D3DVIEWPORT9 *>(data) : nullptr);
            break;
        case Op::SetTransform:
            hr = device->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(a[0]),
                                      c.dataSize ? reinterpret_cast<const D3DMATRIX *>(data) : nullptr);
            break;
        case Op::SetRenderState:
            hr = device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(a[0]), a[1]);
            break;
        case Op::SetSamplerState:
            hr = device->SetSamplerState(a[0], static_cast<D3DSAMPLERSTATETYPE>(a[1]), a[2]);
            break;
        case Op::SetTextureStageState:
            hr = device->SetTextureStageState(a[0], static_cast<D3DTEXTURESTAGESTATETYPE>(a[1]), a[2]);
            break;
        case Op::SetTexture:
            hr = device->SetTexture(a[0], Object<IDirect3DTexture9>(c.objects[0]));
            break;
        case Op::SetVertexDeclaration:
            hr = device->SetVertexDeclaration(Object<IDirect3DVertexDeclaration9>(c.objects[0]));
            break;
        case Op::SetFVF:
            hr = device->SetFVF(a[0]);
            break;
        case Op::SetStreamSource:
            hr = device->SetStreamSource(a[0], Object<IDirect3DVertexBuffer9>(c.objects[0]), a[1], a[2]);
            break;
        case Op::SetIndices:
            hr = device->SetIndices(Object<IDirect3DIndexBuffer9>(c.objects[0]));
            break;
        case Op::SetVertexShader:
            hr = device->SetVertexShader(Object<IDirect3DVertexShader9>(c.objects[0]));
            break;
        case Op::SetPixelShader:
            hr = device->SetPixelShader(Object<IDirect3DPixelShader9>(c.objects[0]));
            break;
        case Op::SetVertexShaderConstantF:
            // a[0] is the first register and a[1] the number of registers, each holding four
            // floats. The count is passed on even when the data pointer is null.
            hr = device->SetVertexShaderConstantF(a[0], c.dataSize ? reinterpret_cast<const float *>(data) : nullptr,
                                                  a[1]);
            break;
        case Op::SetPixelShaderConstantF:
            hr = device->SetPixelShaderConstantF(a[0], c.dataSize ? reinterpret_cast<const float *>(data) : nullptr,
                                                 a[1]);
            break;
        case Op::DrawPrimitive:
            hr = device->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(a[0]), a[1], a[2]);
            break;
        case Op::DrawIndexedPrimitive:
            // The base vertex index is signed but kept in an unsigned slot; the cast brings it
            // back, so a stored 0xFFFFFFFC becomes -4.
            hr = device->DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(a[0]), static_cast<int32_t>(a[1]), a[2],
                                              a[3], a[4], a[5]);
            break;
        case Op::DrawPrimitiveUP:
            // The vertices come from the list's own bytes, so the memory the caller originally
            // drew from need not exist any more. a[2] is the vertex stride.
            hr = device->DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(a[0]), a[1], c.dataSize ? data : nullptr, a[2]);
            break;
        case Op::Present:
            // Only the window is replayed, from the first object slot; the rectangles and the
            // dirty region are passed as null.
            hr = device->Present(nullptr, nullptr, static_cast<HWND>(const_cast<void *>(c.objects[0])), nullptr);
            break;
        // An upload is replayed as a lock, a copy and an unlock, so it passes through the buffer's
        // normal path. a[3] selects the class to cast to, since the object pointer alone does not
        // tell an index buffer from a vertex buffer.
        case Op::BufferWrite: {
            // args: offset, size, discarded, index buffer.
            void *bytes = nullptr;
            // Only the discard choice survives in the record; an upload made without it is locked
            // with no flags.
            const DWORD flags = a[2] ? D3DLOCK_DISCARD : 0;
            if (a[3]) {
                auto *buffer = Object<IDirect3DIndexBuffer9>(c.objects[0]);
                hr = buffer->Lock(a[0], a[1], &bytes, flags);
                // The copy waits for a successful lock, as bytes is still null otherwise. The lock
                // covers a[1] bytes while the copy runs for dataSize, so whoever records the call
                // must keep the two equal.
                if (hr == D3D_OK) {
                    std::memcpy(bytes, data, c.dataSize);
                    hr = buffer->Unlock();
                }
            } else {
                auto *buffer = Object<IDirect3DVertexBuffer9>(c.objects[0]);
                hr = buffer->Lock(a[0], a[1], &bytes, flags);
                if (hr == D3D_OK) {
                    std::memcpy(bytes, data, c.dataSize);
                    hr = buffer->Unlock();
                }
            }
            break;
        }
        }
        // Stricter than a FAILED test: a success code other than D3D_OK, such as S_FALSE, counts
        // as a failure too.
        if (hr != D3D_OK)
            ++failed;
    }
    return failed;
}
