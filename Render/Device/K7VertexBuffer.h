// K7VertexBuffer: vertices of one fixed size in a device vertex buffer, with the table of device
// input streams the buffer feeds. A render resource: it counts the bytes it holds as video
// memory and hears the device-lost pass.
//
// So far the holder the device binds (RenderDevice::SetStreamSource): the device buffer, the
// vertex count and size, the element table; whoever fills it makes the device buffer.
// Invariant: the buffer owns one reference on its device buffer, released with it.
#pragma once

#include <cstdint>

#include "Core/Reflection/Flags.h"
#include "Render/Device/K7RenderResource.h"

class IDirect3DVertexBuffer9;

class K7VertexBuffer : public K7RenderResource {
public:
    static constexpr int kStreamCount = 12;

    struct VertexElement {
        int32_t mOffset = 0;
        int32_t mComponentCount = 0;
        int32_t mComponentType = 0; // 1 float, 3 unsigned byte, 0 unused
    };

    K7VertexBuffer() = default;
    K7VertexBuffer(const K7VertexBuffer &) = delete;
    K7VertexBuffer &operator=(const K7VertexBuffer &) = delete;
    ~K7VertexBuffer() override { Release(); }

    // Releases the device buffer (the counted size stays until the buffer is made again).
    void Release();

    IDirect3DVertexBuffer9 *mpVertexBuffer = nullptr;
    VertexElement mElements[kStreamCount];
    bool mbLocked = false;
    int32_t mNumVerts = 0;
    int32_t mVertSize = 0;
    void *mpLockedData = nullptr;
    int32_t mType = 0;
    int32_t mUsage = 0;
    Flags mFlags;
};
