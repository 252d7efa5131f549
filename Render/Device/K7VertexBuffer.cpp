// The vertex buffer's device buffer.
#include "Render/Device/K7VertexBuffer.h"

#include "Platform/D3D9/D3D9Resources.h"

void K7VertexBuffer::Release() {
    if (mpVertexBuffer != nullptr)
        mpVertexBuffer->Release();
    mpVertexBuffer = nullptr;
}
