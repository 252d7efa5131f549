// A frame's calls on the device kept as data, to be issued again: the drawing calls (targets,
// scenes, clears, viewports, transforms, states, bindings, shader constants, draws, presents)
// with their arguments and the bytes they read (constants, rectangles, user vertices), and every
// buffer upload as the bytes written. Creating, reading back and releasing objects is not kept:
// a list is replayed on the device that recorded it, while the objects it names still live.
//
// The benchmarks measure the graphics layer's own share of a frame by replaying one recorded
// frame; the tests compare a replay's list with the recorded one.
//
// Invariant: Replay issues the kept calls in the recorded order with the recorded arguments, so
// a list recorded during a replay equals the list replayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>


class IDirect3DDevice9;
class D3D9Resource;
class D3D9Buffer;

class D3D9CallList {
public:
    enum class Op : uint8_t {
        SetRenderTarget,
        SetDepthStencilSurface,
        StretchRect,
        BeginScene,
        EndScene,
        Clear,
        SetViewport,
        SetTransform,
        SetRenderState,
        SetSamplerState,
        SetTextureStageState,
        SetTexture,
        SetVertexDeclaration,
        SetFVF,
        SetStreamSource,
        SetIndices,
        SetVertexShader,
        SetPixelShader,
        SetVertexShaderConstantF,
        SetPixelShaderConstantF,
        DrawPrimitive,
        DrawIndexedPrimitive,
        DrawPrimitiveUP,
        Present,
        BufferWrite, // a buffer's bytes written between a lock and the unlock that ended it
    };

    struct Call {
        Op op;
        uint32_t args[6] = {};
        float value = 0.0f;
        const void *objects[2] = {};
        uint32_t dataOffset = 0; // into the list's bytes
        uint32_t dataSize = 0;
        bool operator==(const Call &other) const;
    };

    // Appends a call; `data` (may be null when `size` is 0) is copied.
    void Add(Op op, std::initializer_list<uint32_t> args, const void *object0 = nullptr,
             const void *object1 = nullptr, const void *data = nullptr, uint32_t size = 0, float value = 0.0f);

    const std::vector<Call> &Calls() const { return mCalls; }
    // The bytes a call read.
    const uint8_t *Data(const Call &call) const { return mData.data() + call.dataOffset; }
    size_t Size() const { return mCalls.size(); }
    void Clear() {
        mCalls.clear();
        mData.clear();
    }
    // Same calls, arguments and bytes.
    bool operator==(const D3D9CallList &other) const;
    bool operator!=(const D3D9CallList &other) const { return !(*this == other); }

    // Issues every call on `device` in order; the number of calls that did not answer D3D_OK.
    int Replay(IDirect3DDevice9 *device) const;

    static const char *OpName(Op op);

private:
    std::vector<Call> mCalls;
    std::vector<uint8_t> mData;
};
