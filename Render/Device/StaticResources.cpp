// The device's static resources: white, black, lookup and environment textures, the constant-one
// stream, the spot-falloff cache, the toon ramps and the screen-quad buffers.
#include "Render/Device/StaticResources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Core/Containers/Map.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderDeviceHooks.h"

namespace {

// Builds, owns and frees the textures and vertex buffers that drawing code shares.
// InitStaticResources fills the file-scope pointers, the getters lend them out, and the release
// functions delete them and set them back to null, so a getter answers null before the first call
// and after a release. Init may run again: textures are then replaced, so a pointer lent earlier
// dangles and must be fetched anew, while the buffers stay. Spot-falloff textures are instead made
// on first request and kept by key in a cache that only the release empties.
K7Texture *gWhite = nullptr;
K7Texture *gBlack = nullptr;
K7Texture *gLookup = nullptr;
K7Texture *gDiffuseEnvMap = nullptr;
K7Texture *gBumpLightmapEnvMap = nullptr;
K7VertexBuffer *gConstantOne = nullptr;

// Falloff textures by hundredths of the cone parameter; they live in the managed pool and
// survive resets.
Map<int32_t, K7Texture> &FalloffCache() {
    // Allocated and never deleted, so no destructor runs at program exit, when the device may
    // already be gone. The textures inside go through Clear in ReleaseDeviceStaticResources.
    static auto *sCache = new Map<int32_t, K7Texture>();
    return *sCache;
}

constexpr int32_t kConstantOneVertices = 65535;
constexpr int32_t kVertexAlphaStream = 5;

K7Texture *MakeSolid(const char *name, const Color &color) {
    auto *texture = new K7Texture();
    texture->CreateSolidColor(color);
    texture->mName = String(name);
    return texture;
}

// Replaces a held texture by a new one.
void Replace(K7Texture *&held, K7Texture *made) {
    // The new object was already built as the argument, so old and new exist together for a
    // moment. Passing null just releases, and deleting a null `held` does nothing.
    delete held;
    held = made;
}


constexpr int32_t kFirstBands = 2;
constexpr int32_t kLastBands = 7;
constexpr int32_t kDefaultBands = 4;
constexpr int32_t kToonSize = 64;

// Indexed directly by the band count, so entries 0 and 1 stay null.
K7Texture *gToon[kLastBands + 1] = {};
K7VertexBuffer *gQuadPositions = nullptr;
K7VertexBuffer *gQuadTexCoords = nullptr;

// A static buffer of four vertices filled from `vertices`, feeding one slot.
K7VertexBuffer *MakeQuadBuffer(const float *vertices, int32_t vertSize, int32_t type, int32_t slot, int32_t components) {
    // `vertSize` is in bytes and `components` in floats, and the two must agree: 12 with 3, 8 with
    // 2. If the lock fails, the buffer is still returned with its layout set but its vertices
    // unwritten.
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

void InitStaticResources() {
    CreateScreenQuadBuffers();
    Replace(gWhite, MakeSolid("Static White Texture", Color(1.0f, 1.0f, 1.0f, 1.0f)));
    Replace(gBlack, MakeSolid("Static Black Texture", Color(0.0f, 0.0f, 0.0f, 0.0f)));
    auto *lookup = new K7Texture();
    lookup->SetupBumpmapLookup(256, 256);
    Replace(gLookup, lookup);
    Replace(gDiffuseEnvMap, RenderDevice::CreateSphereEnvMap(128, 127));
    gDiffuseEnvMap->mName = String("Static Diffuse Env Map");
    Replace(gBumpLightmapEnvMap, RenderDevice::CreateSphereEnvMap(128, 40));
    gBumpLightmapEnvMap->mName = String("Static Diffuse Bump Lightmap Env Map");
    // Unlike the textures above, made only when absent; a repeated call keeps the same buffer and
    // its contents.
    if (gConstantOne == nullptr) {
        gConstantOne = new K7VertexBuffer();
        gConstantOne->Init(kConstantOneVertices, 4, K7VertexBuffer::eVertexAlpha, K7VertexBuffer::eStatic);
        if (gConstantOne->Lock(false)) {
            auto *values = static_cast<float *>(gConstantOne->mpLockedData);
            std::fill(values, values + kConstantOneVertices, 1.0f);
            gConstantOne->Unlock();
        }
        gConstantOne->SetVertexElement(kVertexAlphaStream, 0, 1, K7VertexBuffer::eFloat);
    }
    CreateToonTextures();
}

void ReleaseDeviceStaticResources() {
    FalloffCache().Clear();
    Replace(gWhite, nullptr);
    Replace(gBlack, nullptr);
    Replace(gLookup, nullptr);
    Replace(gDiffuseEnvMap, nullptr);
    Replace(gBumpLightmapEnvMap, nullptr);
    delete gConstantOne;
    // The null matters beyond the getter: InitStaticResources builds the stream again only when it
    // finds none.
    gConstantOne = nullptr;
}

void RenderDevice::ReleaseStaticResources() {
    // The cursors' textures are device resources too: their locks go with the device.
    RenderDeviceHooks::Run(&RenderDeviceHooks::mpReleaseCursorTextures);
    ReleaseScreenQuadBuffers();
    ReleaseDeviceStaticResources();
    ReleaseToonTextures();
    RenderDeviceHooks::Run(&RenderDeviceHooks::mpReleaseSceneStaticResources);
}

K7Texture *GetStaticWhiteTexture() { return gWhite; }
K7Texture *GetStaticBlackTexture() { return gBlack; }
K7Texture *GetStaticLookupTexture() { return gLookup; }
K7Texture *GetStaticDiffuseEnvMap() { return gDiffuseEnvMap; }
K7Texture *GetStaticBumpLightmapEnvMap() { return gBumpLightmapEnvMap; }
K7VertexBuffer *GetConstantOneStream() { return gConstantOne; }
int GetSpotFalloffTextureCount() { return FalloffCache().GetSize(); }

void CreateToonTextures() {
    // The old ramps go first, so a second call leaks nothing.
    ReleaseToonTextures();
    for (int32_t bands = kFirstBands; bands <= kLastBands; ++bands) {
        auto *ramp = new K7Texture();
        ramp->mName = String(("ToonTexture_" + std::to_string(bands)).c_str());
        ramp->CreateGradient(kToonSize, kToonSize, Color(0.7f, 0.7f, 0.7f, 1.0f), Color(1.0f, 1.0f, 1.0f, 1.0f), bands);
        // Clamped both ways, so a coordinate at or past the edge stays in the end band instead of
        // wrapping round to the opposite one.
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
    // A count without a ramp falls back to four bands: 1 and 8 both give ToonTexture_4.
    if (bands < kFirstBands || bands > kLastBands)
        bands = kDefaultBands;
    return gToon[bands];
}

void CreateScreenQuadBuffers() {
    if (gQuadPositions == nullptr) {
        // The corners run round the perimeter, which suits a triangle fan but not a strip. The
        // texture coordinates below pair with them by index, so both orders must change together.
        const float positions[4][3] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
        gQuadPositions = MakeQuadBuffer(&positions[0][0], 12, K7VertexBuffer::ePositions, 0, 3);
    }
    if (gQuadTexCoords == nullptr) {
        // V runs against y: the corner at y = 0 reads v = 1, and the corner at y = 1 reads v = 0.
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

// Paints a grey disc, brightest in the middle and at 127 - contrast from its rim outwards. The
// caller owns the result, which is never null, though its texels stay unwritten when the lock
// fails.
K7Texture *RenderDevice::CreateSphereEnvMap(int32_t size, int32_t contrast) {
    auto *texture = new K7Texture();
    texture->Create(size, size, false, false);
    int32_t pitch = 0;
    auto *bits = static_cast<uint8_t *>(texture->Lock(0, &pitch));
    if (bits == nullptr)
        return texture;
    // The format the device gave for "no alpha": three bytes a texel, or four.
    const int32_t bytesPerTexel = texture->mD3DFormat == static_cast<int32_t>(D3DFMT_R8G8B8) ? 3 : 4;
    const float low = static_cast<float>(127 - contrast), high = static_cast<float>(127 + contrast);
    const float last = static_cast<float>(size - 1);
    for (int32_t i = 0; i < size; ++i) {
        // Rows are stepped by the pitch the lock reported, which may exceed the width in bytes.
        uint8_t *row = bits + static_cast<size_t>(i) * static_cast<size_t>(pitch);
        for (int32_t j = 0; j < size; ++j) {
            const float x = static_cast<float>(i) / last * 2.0f - 1.0f, y = static_cast<float>(j) / last * 2.0f - 1.0f;
            const float d = x * x + y * y;
            int32_t value = 127 - contrast;
            if (d < 1.0f) {
                const float s = std::sqrt(1.0f - d);
                const float t = std::min(255.0f, std::max(0.0f, s * s * 255.0f));
                // s * s is 1 - d, so brightness drops with the squared distance from the centre.
                // Contrast 40 spans 87 to 167: at d = 0.5 the value is 0.5 * 80 + 87 = 127.
                value = static_cast<int32_t>(t / 255.0f * (high - low) + low);
            }
            // A contrast above 127 pushes the range past a byte, so the value is clamped before
            // the cast could wrap it.
            const auto byte = static_cast<uint8_t>(std::clamp(value, 0, 255));
            uint8_t *texel = row + static_cast<size_t>(j) * bytesPerTexel;
            texel[0] = texel[1] = texel[2] = byte;
        }
    }
    texture->Unlock(0);
    return texture;
}

// Returns the cached falloff for this cone, painting it on a miss. The cache owns the texture, so
// callers must not delete it.
K7Texture *RenderDevice::GetSpotFalloffTexture(float cone) {
    // The cone in single precision, its hundredths in double: 0.01 keys 0, 0.29 keys 28.
    const float c = std::min(1.0f, std::max(0.01f, cone));
    // Cones sharing a key share one texture, shaped by whichever came first: 0.503 and 0.507 both
    // key 50.
    const auto key = static_cast<int32_t>(static_cast<double>(c) * 100.0);
    Map<int32_t, K7Texture> &cache = FalloffCache();
    if (K7Texture *found = cache.GetValue(key))
        return found;
    K7Texture &texture = cache[key];
    texture.Create(64, 64, true, true);
    // A narrower cone gets a larger exponent and a tighter spot. At r = 0.5 the cosine is about
    // 0.707: cone 1 gives e = 2 and a byte of 127, cone 0.5 gives e = 5 and 45.
    const float e = 1.0f / (c * c) + 1.0f;
    int32_t pitch = 0;
    auto *bits = static_cast<uint8_t *>(texture.Lock(0, &pitch));
    if (bits == nullptr)
        return &texture;
    for (int32_t i = 0; i < 64; ++i) {
        auto *row = reinterpret_cast<uint32_t *>(bits + static_cast<size_t>(i) * static_cast<size_t>(pitch));
        for (int32_t j = 0; j < 64; ++j) {
            const float r = std::sqrt(static_cast<float>((j - 32) * (j - 32) + (i - 32) * (i - 32))) / 31.0f;
            float v = 0.0f;
            // The limit is 30.5 texels from the centre at (32, 32), so the outermost rows and
            // columns are all black and an edge texel carries no light outwards.
            if (r < 0.984375f) {
                v = std::max(0.0f, std::cos(r * 0.5f * 3.14159265f));
                v = std::pow(v, e);
            }
            const auto byte = static_cast<uint32_t>(std::clamp(static_cast<int32_t>(v * 255.0f), 0, 255));
            row[j] = 0xFF000000u | byte << 16 | byte << 8 | byte;
        }
    }
    texture.Unlock(0);
    // Comes after the fill and the unlock, because the smaller levels are derived from the
    // finished top level.
    texture.GenerateMipMaps();
    return &texture;
}
