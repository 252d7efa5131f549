// The index buffer's device buffer.
#include "Render/Device/K7IndexBuffer.h"

#include "Platform/D3D9/D3D9Resources.h"

void K7IndexBuffer::Release() {
    if (mpIndexBuffer != nullptr)
        mpIndexBuffer->Release();
    mpIndexBuffer = nullptr;
    mNumIndicies = 0;
    mFormat = 0;
    mIndexSize = 0;
}
