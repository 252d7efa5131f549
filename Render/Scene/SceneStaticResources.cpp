// The toon ramps and the screen-quad buffers, and the release of every static resource.
#include "Render/Scene/SceneStaticResources.h"

#include "Render/Scene/BeckmannLookup.h"

#include <string>

#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/StaticResources.h"
#include "Render/Scene/DynamicLightMapTarget.h"
#include "Scene/Cursor.h"

namespace {

constexpr int32_t kFirstBands = 2;
constexpr int32_t kLastBands = 7;
constexpr int32_t kDefaultBands = 4;
constexpr int32_t kToonSize = 64;

K7Texture *gToon[kLastBands + 1] = {};
K7VertexBuffer *gQuadPositions = nullptr;
K7VertexBuffer *gQuadTexCoords = nullptr;

// A static buffer of four vertices filled from `vertices`, feeding one slot.
K7VertexBuffer *MakeQuadBuffer(const float *vertices, int32_t vertSize, int32_t type, int32_t slot, int32_t components) {
    auto *buffer = new K7VertexBuffer();
    buffer->Init(4, vertSize, type, K7VertexBuffer::eStatic);
    if (buffer->Lock(false)) {
        for (int32_t i = 0; i < 4; ++i)
            buffer->WriteVertex(i, vertices + i * components);
        buffer->Unlock();
    }
    buffer->SetVertexElement(slot, 0, components, K7VertexBuffer::eFloat);
    return buffer;
}

} // namespace

void CreateToonTextures() {
    ReleaseToonTextures();
    for (int32_t bands = kFirstBands; bands <= kLastBands; ++bands) {
        auto *ramp = new K7Texture();
        ramp->mName = String(("ToonTexture_" + std::to_string(bands)).c_str());
        ramp->CreateGradient(kToonSize, kToonSize, Color(0.7f, 0.7f, 0.7f, 1.0f), Color(1.0f, 1.0f, 1.0f, 1.0f), bands);
        ramp->mSamplerState.SetField(K7SamplerStateBlock::eAddressU, 0);
        ramp->mSamplerState.SetField(K7SamplerStateBlock::eAddressV, 0);
        gToon[bands] = ramp;
    }
}

void ReleaseToonTextures() {
    for (K7Texture *&ramp : gToon) {
        delete ramp;
        ramp = nullptr;
    }
}

K7Texture *GetToonTexture(int32_t bands) {
    if (bands < kFirstBands || bands > kLastBands)
        bands = kDefaultBands;
    return gToon[bands];
}

void CreateScreenQuadBuffers() {
    if (gQuadPositions == nullptr) {
        const float positions[4][3] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
        gQuadPositions = MakeQuadBuffer(&positions[0][0], 12, K7VertexBuffer::ePositions, 0, 3);
    }
    if (gQuadTexCoords == nullptr) {
        const float coordinates[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
        gQuadTexCoords = MakeQuadBuffer(&coordinates[0][0], 8, K7VertexBuffer::eTexCoords, 1, 2);
    }
}

K7VertexBuffer *GetScreenQuadPositions() { return gQuadPositions; }
K7VertexBuffer *GetScreenQuadTexCoords() { return gQuadTexCoords; }

void ReleaseScreenQuadBuffers() {
    delete gQuadPositions;
    gQuadPositions = nullptr;
    delete gQuadTexCoords;
    gQuadTexCoords = nullptr;
}

void RenderDevice::ReleaseStaticResources() {
    // The cursors' textures are device resources too: their locks go with the device.
    Cursor::ReleaseAllHandles();
    ReleaseScreenQuadBuffers();
    ReleaseDeviceStaticResources();
    ReleaseToonTextures();
    // The renderer's lookup table is a cache resource it keeps locked while the device lives.
    ReleaseBeckmannLookupTexture();
    // Not one of the static resources, but a device object of scene rendering's that must not
    // outlive the device.
    DynamicLightMapTarget::Release();
}
