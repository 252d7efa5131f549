// K7IndexBuffer: the triangle indices of a mesh in a device index buffer of 16-bit (format 101)
// or 32-bit (102) indices. A render resource; it lives in system memory and survives a reset.
//
// So far the holder the device binds (RenderDevice::SetIndices); whoever fills it makes the
// device buffer.
// Invariant: the buffer owns one reference on its device buffer, released with it.
#pragma once

#include <cstdint>

#include "Core/Reflection/Flags.h"
#include "Render/Device/K7RenderResource.h"

class IDirect3DIndexBuffer9;

class K7IndexBuffer : public K7RenderResource {
public:
    K7IndexBuffer() = default;
    K7IndexBuffer(const K7IndexBuffer &) = delete;
    K7IndexBuffer &operator=(const K7IndexBuffer &) = delete;
    ~K7IndexBuffer() override { Release(); }

    // Releases the device buffer; the count, format and index size become 0.
    void Release();

    IDirect3DIndexBuffer9 *mpIndexBuffer = nullptr;
    bool mbLocked = false;
    int32_t mFormat = 101;
    int32_t mNumIndicies = 0;
    int32_t mIndexSize = 0;
    void *mpLockedData = nullptr;
    Flags mFlags;
    int32_t mUsage = 0;
};
