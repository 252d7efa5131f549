// The device state the layer keeps to save device calls: the render-state block applied by
// difference, the bound textures, sampler words and streams (one cache, shared with the
// effects), the last matrices, the target and depth stacks, and the vertex declarations by
// stream mask.
#include <array>
#include <cstring>
#include <vector>

#include "Core/Console.h"
#include "Platform/D3D9/D3D9.h"
#include "Render/Device/K7EffectStats.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/StaticResources.h"

namespace {

// Declarations are keyed by the ten stream bits; bits above 9 select nothing.
constexpr uint32_t kDeclarationBits = 10;
constexpr uint32_t kDeclarationMasks = 1u << kDeclarationBits;

struct DeviceStateCache {
    K7RenderStateBlock mCurrentBlock{RenderDevice::kInvalidBlockWord, RenderDevice::kInvalidBlockWord,
                                     RenderDevice::kInvalidBlockWord};
    std::array<uint32_t, RenderDevice::kTextureStages> mSamplerWords{};
    uint32_t mKnownSamplerMask = 0;
    std::array<IDirect3DTexture9 *, RenderDevice::kTextureStages> mTextures{};
    std::array<K7VertexBuffer *, RenderDevice::kStreams> mStreams{};
    Matrix4 mWorld = Matrix4::Identity();
    Matrix4 mView = Matrix4::Identity();
    Matrix4 mProjection = Matrix4::Identity();
    Matrix4 mStored = Matrix4::Identity();
    std::vector<IDirect3DSurface9 *> mTargetStack;
    std::vector<IDirect3DSurface9 *> mDepthStack;
    std::array<IDirect3DVertexDeclaration9 *, kDeclarationMasks> mDeclarations{};
    std::array<bool, kDeclarationMasks> mDeclarationMade{};
    int32_t mDeclarationCount = 0;
};

DeviceStateCache &Cache() {
    static DeviceStateCache *sCache = new DeviceStateCache();
    return *sCache;
}

// One element per stream: stream k holds one element at offset 0.
struct StreamElement {
    uint8_t mType;
    uint8_t mUsage;
    uint8_t mUsageIndex;
};
constexpr StreamElement kStreamElements[kDeclarationBits] = {
    {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},     {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
    {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},       {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BLENDWEIGHT, 0},
    {D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0}, {D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_TEXCOORD, 1},
    {D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_POSITION, 0},     {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0},
    {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 1},       {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 2},
};

D3DMATRIX ToDevice(const Matrix4 &matrix) {
    D3DMATRIX out;
    std::memcpy(out.m, matrix.m, sizeof(out.m));
    return out;
}

// The pairs of field and device state, in the order they are applied (the cull mode is applied
// between the colour mask and the alpha test, from fields 5 and 6).
struct StatePair {
    int mField;
    D3DRENDERSTATETYPE mState;
};
constexpr StatePair kBeforeCull[] = {
    {K7RenderStateBlock::eZEnable, D3DRS_ZENABLE},
    {K7RenderStateBlock::eZFunc, D3DRS_ZFUNC},
    {K7RenderStateBlock::eZWriteEnable, D3DRS_ZWRITEENABLE},
    {K7RenderStateBlock::eAlphaBlendEnable, D3DRS_ALPHABLENDENABLE},
    {K7RenderStateBlock::eBlendOp, D3DRS_BLENDOP},
    {K7RenderStateBlock::eSrcBlend, D3DRS_SRCBLEND},
    {K7RenderStateBlock::eDestBlend, D3DRS_DESTBLEND},
    {K7RenderStateBlock::eColorWriteEnable, D3DRS_COLORWRITEENABLE},
};
constexpr StatePair kAfterCull[] = {
    {K7RenderStateBlock::eAlphaTestEnable, D3DRS_ALPHATESTENABLE},
    {K7RenderStateBlock::eAlphaFunc, D3DRS_ALPHAFUNC},
    {K7RenderStateBlock::eAlphaRef, D3DRS_ALPHAREF},
    {K7RenderStateBlock::eBlendFactor, D3DRS_BLENDFACTOR},
    {K7RenderStateBlock::eSeparateAlphaBlend, D3DRS_SEPARATEALPHABLENDENABLE},
    {K7RenderStateBlock::eBlendOpAlpha, D3DRS_BLENDOPALPHA},
    {K7RenderStateBlock::eSrcBlendAlpha, D3DRS_SRCBLENDALPHA},
    {K7RenderStateBlock::eDestBlendAlpha, D3DRS_DESTBLENDALPHA},
};

bool IsInvalid(const K7RenderStateBlock &block) {
    return block.GetWord(0) == RenderDevice::kInvalidBlockWord && block.GetWord(1) == RenderDevice::kInvalidBlockWord &&
           block.GetWord(2) == RenderDevice::kInvalidBlockWord;
}

} // namespace

// --- Render state ----------------------------------------------------------------------------

void RenderDevice::ApplyRenderStateBlock(const K7RenderStateBlock &block) {
    DeviceStateCache &cache = Cache();
    K7RenderStateBlock &current = cache.mCurrentBlock;
    // Hot path: most draws carry the block the last one applied.
    if (block == current)
        return;
    IDirect3DDevice9 *device = GetDevice();
    const bool forced = IsInvalid(current);
    if (device != nullptr) {
        for (const StatePair &pair : kBeforeCull) {
            const uint32_t value = block.GetField(pair.mField);
            if (forced || value != current.GetField(pair.mField))
                device->SetRenderState(pair.mState, value);
        }
        const uint32_t cull = block.GetField(K7RenderStateBlock::eCullMode);
        const uint32_t flip = block.GetField(K7RenderStateBlock::eCullFlip);
        if (forced || cull != current.GetField(K7RenderStateBlock::eCullMode) ||
            flip != current.GetField(K7RenderStateBlock::eCullFlip)) {
            uint32_t sent = cull;
            if (flip != 0 && cull == D3DCULL_CW)
                sent = D3DCULL_CCW;
            else if (flip != 0 && cull == D3DCULL_CCW)
                sent = D3DCULL_CW;
            device->SetRenderState(D3DRS_CULLMODE, sent);
        }
        for (const StatePair &pair : kAfterCull) {
            const uint32_t value = block.GetField(pair.mField);
            if (forced || value != current.GetField(pair.mField))
                device->SetRenderState(pair.mState, value);
        }
    }
    current = block;
}

void RenderDevice::SetRenderStateField(int32_t field, uint32_t value) {
    K7RenderStateBlock block = Cache().mCurrentBlock;
    // From the invalid block a one-field change would carry 95 set bits into the device.
    if (IsInvalid(block))
        block = K7RenderStateBlock::GetDefault();
    block.SetField(field, value);
    ApplyRenderStateBlock(block);
}

const K7RenderStateBlock &RenderDevice::GetCurrentRenderStateBlock() { return Cache().mCurrentBlock; }

void RenderDevice::InvalidateRenderStateBlock() {
    Cache().mCurrentBlock = K7RenderStateBlock(kInvalidBlockWord, kInvalidBlockWord, kInvalidBlockWord);
}

void RenderDevice::SetMultisampleAntialias(bool on) {
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, on ? TRUE : FALSE);
}

void RenderDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetSamplerState(sampler, type, value);
}

void RenderDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetTextureStageState(stage, type, value);
}

// --- Textures --------------------------------------------------------------------------------

void RenderDevice::SetTexture(int32_t stage, K7Texture *texture) {
    SetDeviceTexture(stage, texture != nullptr ? texture->GetD3DTexture() : nullptr);
}

void RenderDevice::SetDeviceTexture(int32_t stage, IDirect3DTexture9 *texture) {
    if (stage < 0 || stage >= kTextureStages)
        return;
    if (texture == nullptr) {
        K7Texture *black = GetStaticBlackTexture();
        texture = black != nullptr ? black->GetD3DTexture() : nullptr;
    }
    Cache().mTextures[static_cast<size_t>(stage)] = texture;
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetTexture(static_cast<DWORD>(stage), texture);
}

void RenderDevice::ClearTexture(int32_t stage) {
    if (stage < 0 || stage >= kTextureStages)
        return;
    IDirect3DTexture9 *&bound = Cache().mTextures[static_cast<size_t>(stage)];
    if (bound == nullptr)
        return;
    bound = nullptr;
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetTexture(static_cast<DWORD>(stage), nullptr);
}

IDirect3DTexture9 *RenderDevice::GetBoundTexture(int32_t stage) {
    return (stage >= 0 && stage < kTextureStages) ? Cache().mTextures[static_cast<size_t>(stage)] : nullptr;
}

void RenderDevice::ClearDeviceStateCaches() {
    ClearAllTextureStages();
    DeviceStateCache &cache = Cache();
    cache.mTextures.fill(nullptr);
    cache.mStreams.fill(nullptr);
}

bool RenderDevice::GetCachedSamplerState(int32_t stage, K7SamplerStateBlock &block) {
    DeviceStateCache &cache = Cache();
    if (stage < 0 || stage >= kTextureStages || (cache.mKnownSamplerMask & (1u << stage)) == 0)
        return false;
    block = K7SamplerStateBlock(cache.mSamplerWords[static_cast<size_t>(stage)]);
    return true;
}

void RenderDevice::SetCachedSamplerState(int32_t stage, const K7SamplerStateBlock &block) {
    if (stage < 0 || stage >= kTextureStages)
        return;
    DeviceStateCache &cache = Cache();
    cache.mSamplerWords[static_cast<size_t>(stage)] = block.mData;
    cache.mKnownSamplerMask |= 1u << stage;
}

void RenderDevice::MarkSamplerStatesUnknown() { Cache().mKnownSamplerMask = 0; }

// --- Transforms ------------------------------------------------------------------------------

void RenderDevice::SetWorldMatrix(const Matrix4 &matrix) {
    Cache().mWorld = matrix;
    if (IDirect3DDevice9 *device = GetDevice()) {
        D3DMATRIX m = ToDevice(matrix);
        device->SetTransform(D3DTS_WORLD, &m);
    }
}

void RenderDevice::SetViewMatrix(const Matrix4 &matrix) {
    Cache().mView = matrix;
    if (IDirect3DDevice9 *device = GetDevice()) {
        D3DMATRIX m = ToDevice(matrix);
        device->SetTransform(D3DTS_VIEW, &m);
    }
}

void RenderDevice::SetProjectionMatrix(const Matrix4 &matrix) {
    Cache().mProjection = matrix;
    if (IDirect3DDevice9 *device = GetDevice()) {
        D3DMATRIX m = ToDevice(matrix);
        device->SetTransform(D3DTS_PROJECTION, &m);
    }
}

void RenderDevice::StoreMatrix(const Matrix4 &matrix) { Cache().mStored = matrix; }
const Matrix4 &RenderDevice::GetWorldMatrix() { return Cache().mWorld; }
const Matrix4 &RenderDevice::GetViewMatrix() { return Cache().mView; }
const Matrix4 &RenderDevice::GetProjectionMatrix() { return Cache().mProjection; }
const Matrix4 &RenderDevice::GetStoredMatrix() { return Cache().mStored; }

// --- Targets ---------------------------------------------------------------------------------

void RenderDevice::SetRenderTarget(K7RenderTarget *target, bool detachDepth, bool clear, float red, float green,
                                   float blue, float alpha, int32_t index) {
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr || target == nullptr || index < 0)
        return;
    IDirect3DSurface9 *surface = target->AcquireSurface();
    if (surface == nullptr)
        return;
    device->SetRenderTarget(static_cast<DWORD>(index), surface);
    const bool srgb = GetState().mbGammaCorrect && target->mTexture.mSamplerState.GetField(K7SamplerStateBlock::eSRGB) != 0;
    device->SetRenderState(D3DRS_SRGBWRITEENABLE, srgb ? TRUE : FALSE);
    if (detachDepth)
        device->SetDepthStencilSurface(nullptr);
    if (clear)
        device->Clear(0, nullptr, D3DCLEAR_TARGET, PackColor(Color(red, green, blue, alpha)), 1.0f, 0);
    surface->Release();
}

bool RenderDevice::SetDepthBuffer(K7ZBuffer *buffer, bool clear) {
    IDirect3DDevice9 *device = GetDevice();
    if (buffer == nullptr || device == nullptr)
        return false;
    device->SetDepthStencilSurface(buffer->mpSurface);
    if (clear)
        device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    return true;
}

void RenderDevice::PushRenderTarget() {
    IDirect3DSurface9 *surface = nullptr;
    if (IDirect3DDevice9 *device = GetDevice())
        device->GetRenderTarget(0, &surface);
    Cache().mTargetStack.push_back(surface);
}

void RenderDevice::PopRenderTarget() {
    std::vector<IDirect3DSurface9 *> &stack = Cache().mTargetStack;
    if (stack.empty())
        return;
    IDirect3DSurface9 *surface = stack.back();
    stack.pop_back();
    if (surface == nullptr)
        return;
    if (IDirect3DDevice9 *device = GetDevice()) {
        device->SetRenderTarget(0, surface);
        const RenderDeviceState &state = GetState();
        const bool srgb = surface == state.mpBackBuffer && state.mbGammaCorrect;
        device->SetRenderState(D3DRS_SRGBWRITEENABLE, srgb ? TRUE : FALSE);
    }
    surface->Release();
}

void RenderDevice::PushDepthBuffer() {
    IDirect3DSurface9 *surface = nullptr;
    if (IDirect3DDevice9 *device = GetDevice())
        device->GetDepthStencilSurface(&surface);
    Cache().mDepthStack.push_back(surface);
}

void RenderDevice::PopDepthBuffer() {
    std::vector<IDirect3DSurface9 *> &stack = Cache().mDepthStack;
    if (stack.empty())
        return;
    IDirect3DSurface9 *surface = stack.back();
    stack.pop_back();
    if (surface == nullptr)
        return;
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetDepthStencilSurface(surface);
    surface->Release();
}

int32_t RenderDevice::GetRenderTargetStackDepth() { return static_cast<int32_t>(Cache().mTargetStack.size()); }
int32_t RenderDevice::GetDepthBufferStackDepth() { return static_cast<int32_t>(Cache().mDepthStack.size()); }

IDirect3DSurface9 *RenderDevice::GetBackBufferSurface() {
    IDirect3DSurface9 *surface = nullptr;
    if (IDirect3DDevice9 *device = GetDevice())
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface);
    return surface;
}

bool RenderDevice::RefreshBackBuffer() {
    RenderDeviceState &state = GetState();
    if (state.mpBackBuffer != nullptr) {
        state.mpBackBuffer->Release();
        state.mpBackBuffer = nullptr;
    }
    if (state.mpDevice != nullptr)
        state.mpDevice->GetRenderTarget(0, &state.mpBackBuffer);
    return state.mpBackBuffer != nullptr;
}

void RenderDevice::CopyBackBufferToTarget(K7RenderTarget *target) {
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr || target == nullptr)
        return;
    IDirect3DSurface9 *back = GetBackBufferSurface();
    IDirect3DSurface9 *surface = target->AcquireSurface();
    D3DSURFACE_DESC desc;
    if (back != nullptr && surface != nullptr && SUCCEEDED(back->GetDesc(&desc))) {
        const UINT width = target->mTexture.mWidth, height = target->mTexture.mHeight;
        if (desc.Width == width && desc.Height == height) {
            device->StretchRect(back, nullptr, surface, nullptr, D3DTEXF_NONE);
        } else {
            RECT source;
            source.right = static_cast<LONG>(width);
            source.bottom = static_cast<LONG>(height);
            device->StretchRect(back, &source, surface, nullptr, D3DTEXF_NONE);
        }
    }
    if (surface != nullptr)
        surface->Release();
    if (back != nullptr)
        back->Release();
}

// --- Drawing ---------------------------------------------------------------------------------

void RenderDevice::SetIndices(K7IndexBuffer *buffer) {
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetIndices(buffer != nullptr ? buffer->mpIndexBuffer : nullptr);
}

void RenderDevice::SetStreamSource(int32_t stream, K7VertexBuffer *buffer) {
    if (stream < 0 || stream >= kStreams)
        return;
    Cache().mStreams[static_cast<size_t>(stream)] = buffer;
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr)
        return;
    if (buffer != nullptr)
        device->SetStreamSource(static_cast<UINT>(stream), buffer->mpVertexBuffer, 0,
                                static_cast<UINT>(buffer->mVertSize));
    else
        device->SetStreamSource(static_cast<UINT>(stream), nullptr, 0, 0);
}

K7VertexBuffer *RenderDevice::GetStreamSource(int32_t stream) {
    return (stream >= 0 && stream < kStreams) ? Cache().mStreams[static_cast<size_t>(stream)] : nullptr;
}

void RenderDevice::DrawIndexed(D3DPRIMITIVETYPE type, int32_t minVertexIndex, int32_t numVertices, int32_t startIndex,
                               int32_t primitiveCount) {
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr || minVertexIndex < 0 || numVertices < 0 || startIndex < 0 || primitiveCount < 0)
        return;
    K7EffectStats::CountDraw();
    device->DrawIndexedPrimitive(type, 0, static_cast<UINT>(minVertexIndex), static_cast<UINT>(numVertices),
                                 static_cast<UINT>(startIndex), static_cast<UINT>(primitiveCount));
}

void RenderDevice::Draw(D3DPRIMITIVETYPE type, int32_t startVertex, int32_t primitiveCount) {
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr || startVertex < 0 || primitiveCount < 0)
        return;
    K7EffectStats::CountDraw();
    device->DrawPrimitive(type, static_cast<UINT>(startVertex), static_cast<UINT>(primitiveCount));
}

int32_t RenderDevice::GetPrimitiveCount(D3DPRIMITIVETYPE type, int32_t vertexCount) {
    if (vertexCount < 0)
        return 0;
    switch (type) {
    case D3DPT_POINTLIST:
        return vertexCount;
    case D3DPT_LINELIST:
        return vertexCount / 2;
    case D3DPT_LINESTRIP:
        return vertexCount > 0 ? vertexCount - 1 : 0;
    case D3DPT_TRIANGLELIST:
        return vertexCount / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return vertexCount > 1 ? vertexCount - 2 : 0;
    default:
        return 0;
    }
}

void RenderDevice::DrawColoredVertices(D3DPRIMITIVETYPE type, const void *vertices, int32_t vertexCount) {
    IDirect3DDevice9 *device = GetDevice();
    const int32_t primitives = GetPrimitiveCount(type, vertexCount);
    if (device == nullptr || vertices == nullptr || primitives <= 0)
        return;
    K7EffectStats::CountDraw();
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->DrawPrimitiveUP(type, static_cast<UINT>(primitives), vertices, 24);
}

void RenderDevice::SetVertexDeclaration(uint32_t streamMask) {
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr)
        return;
    DeviceStateCache &cache = Cache();
    const uint32_t key = streamMask & (kDeclarationMasks - 1);
    if (!cache.mDeclarationMade[key]) {
        D3DVERTEXELEMENT9 elements[kDeclarationBits + 1];
        UINT count = 0;
        for (uint32_t bit = 0; bit < kDeclarationBits; ++bit) {
            if ((key & (1u << bit)) == 0)
                continue;
            const StreamElement &e = kStreamElements[bit];
            elements[count++] = {static_cast<uint16_t>(bit), 0, e.mType, D3DDECLMETHOD_DEFAULT, e.mUsage, e.mUsageIndex};
        }
        elements[count] = D3DDECL_END();
        IDirect3DVertexDeclaration9 *declaration = nullptr;
        if (FAILED(device->CreateVertexDeclaration(elements, &declaration)))
            ConsoleOut(0, "Render") << "The device refused the vertex declaration of stream mask 0x" << std::hex
                                    << streamMask << std::dec << ".\n";
        // A refused mask is remembered too: it is not tried again.
        cache.mDeclarations[key] = declaration;
        cache.mDeclarationMade[key] = true;
        ++cache.mDeclarationCount;
    }
    device->SetVertexDeclaration(cache.mDeclarations[key]);
}

void RenderDevice::ReleaseVertexDeclarations() {
    DeviceStateCache &cache = Cache();
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetVertexDeclaration(nullptr);
    for (uint32_t key = 0; key < kDeclarationMasks; ++key) {
        if (cache.mDeclarations[key] != nullptr)
            cache.mDeclarations[key]->Release();
        cache.mDeclarations[key] = nullptr;
        cache.mDeclarationMade[key] = false;
    }
    cache.mDeclarationCount = 0;
}

int32_t RenderDevice::GetVertexDeclarationCount() { return Cache().mDeclarationCount; }
