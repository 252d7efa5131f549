// The device state the layer keeps to save device calls: the render-state block applied by
// difference, the bound textures, sampler words and streams (one cache, shared with the
// effects), the last matrices, the target and depth stacks, and the vertex declarations by
// stream mask.
#include <cstring>
#include <vector>

#include "Core/Console.h"
#include "Render/Device/K7EffectStats.h"
#include "Render/Device/K7IndexBuffer.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/K7Texture.h"
#include "Render/Device/K7VertexBuffer.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderDeviceHooks.h"
#include "Render/Device/StaticResources.h"

namespace {

// Declarations are keyed by the ten stream bits; bits above 9 select nothing.
constexpr uint32_t kDeclarationBits = 10;

// The target and depth stacks (not on any hot path).
struct SurfaceStacks {
    // Each saved surface carries the reference the device's getter added; it stays alive on the
    // stack until the matching pop releases it. A null entry marks a push that found no surface.
    std::vector<IDirect3DSurface9 *> mTargets;
    std::vector<IDirect3DSurface9 *> mDepths;
};

SurfaceStacks &Stacks() {
    // The stacks are allocated once and never destroyed, so they stay usable while other static
    // objects are being torn down at exit.
    static SurfaceStacks *sStacks = new SurfaceStacks();
    return *sStacks;
}

// The surface saved last (a reference the caller releases), taken off its stack; null when the
// stack is empty or a null surface was saved.
IDirect3DSurface9 *TakeSaved(std::vector<IDirect3DSurface9 *> &stack) {
    if (stack.empty())
        return nullptr;
    // The reference passes from the stack to the caller without a change in its count.
    IDirect3DSurface9 *surface = stack.back();
    stack.pop_back();
    return surface;
}

// One element per stream: stream k holds one element at offset 0.
struct StreamElement {
    uint8_t mType;
    uint8_t mUsage;
    uint8_t mUsageIndex;
};
// The position in this table is both the stream number and the key bit, so entries can't be
// reordered without changing the meaning of every stream mask.
constexpr StreamElement kStreamElements[kDeclarationBits] = {
    {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},     {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
    {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},       {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BLENDWEIGHT, 0},
    {D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0}, {D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_TEXCOORD, 1},
    {D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_POSITION, 0},     {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0},
    {D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 1},       {D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 2},
};

// The elements are copied in memory order with no transpose, so both matrix types must lay out
// their values alike.
D3DMATRIX ToDevice(const Matrix4 &matrix) {
    D3DMATRIX out;
    std::memcpy(out.m, matrix.m, sizeof(out.m));
    return out;
}

// The states a block drives, in the order they are applied; the cull mode (from fields 5 and 6)
// comes between the colour mask and the alpha test.
constexpr int kCullEntry = -1;
constexpr struct {
    int mField;
    D3DRENDERSTATETYPE mState;
} kApplyOrder[] = {
    {K7RenderStateBlock::eZEnable, D3DRS_ZENABLE},
    {K7RenderStateBlock::eZFunc, D3DRS_ZFUNC},
    {K7RenderStateBlock::eZWriteEnable, D3DRS_ZWRITEENABLE},
    {K7RenderStateBlock::eAlphaBlendEnable, D3DRS_ALPHABLENDENABLE},
    {K7RenderStateBlock::eBlendOp, D3DRS_BLENDOP},
    {K7RenderStateBlock::eSrcBlend, D3DRS_SRCBLEND},
    {K7RenderStateBlock::eDestBlend, D3DRS_DESTBLEND},
    {K7RenderStateBlock::eColorWriteEnable, D3DRS_COLORWRITEENABLE},
    {kCullEntry, D3DRS_CULLMODE},
    {K7RenderStateBlock::eAlphaTestEnable, D3DRS_ALPHATESTENABLE},
    {K7RenderStateBlock::eAlphaFunc, D3DRS_ALPHAFUNC},
    {K7RenderStateBlock::eAlphaRef, D3DRS_ALPHAREF},
    {K7RenderStateBlock::eBlendFactor, D3DRS_BLENDFACTOR},
    {K7RenderStateBlock::eSeparateAlphaBlend, D3DRS_SEPARATEALPHABLENDENABLE},
    {K7RenderStateBlock::eBlendOpAlpha, D3DRS_BLENDOPALPHA},
    {K7RenderStateBlock::eSrcBlendAlpha, D3DRS_SRCBLENDALPHA},
    {K7RenderStateBlock::eDestBlendAlpha, D3DRS_DESTBLENDALPHA},
};
constexpr int kApplyCount = static_cast<int>(sizeof(kApplyOrder) / sizeof(kApplyOrder[0]));

// The order above with each entry's bits, made from the layout at every device creation. The
// cull entry's masks are those of fields 5 and 6 together (they share a word).
struct ApplyEntry {
    // Index into the block's three words; a mask applies only to the word named here.
    int32_t mWord;
    uint32_t mMask;
    int32_t mShift; // -1 for the cull entry, whose value also depends on the flip
    D3DRENDERSTATETYPE mState;
};
ApplyEntry gApply[kApplyCount] = {};
// The entry each bit of a block belongs to (-1 for the bits of fields 0 and 1, which drive no
// state): a block one field apart from the last finds its one state without the walk.
int8_t gEntryOfBit[K7RenderStateBlock::kWordCount * 32] = {};

void BuildApplyTable() {
    // Every bit starts without an entry, so bits that no state claims keep -1 and a change in them
    // falls to the full walk, where nothing matches.
    for (int8_t &entry : gEntryOfBit)
        entry = -1;
    for (int i = 0; i < kApplyCount; ++i) {
        if (kApplyOrder[i].mField == kCullEntry) {
            const K7RenderStateBlock::FieldLayout &cull = K7RenderStateBlock::GetLayout(K7RenderStateBlock::eCullMode);
            const K7RenderStateBlock::FieldLayout &flip = K7RenderStateBlock::GetLayout(K7RenderStateBlock::eCullFlip);
            // The flip's bits are merged so that a change of either field sets the cull mode
            // again. The merge holds only within one word, since an entry has a single word index.
            gApply[i] = {cull.mWord, cull.mWord == flip.mWord ? (cull.mMask | flip.mMask) : cull.mMask, -1,
                         kApplyOrder[i].mState};
        } else {
            const K7RenderStateBlock::FieldLayout &f = K7RenderStateBlock::GetLayout(kApplyOrder[i].mField);
            gApply[i] = {f.mWord, f.mMask, f.mShift, kApplyOrder[i].mState};
        }
        // Each mask bit is indexed as word times 32 plus bit: bit 5 of word 1 is slot 37. That
        // lets the lowest changed bit name its state with one lookup.
        for (int bit = 0; bit < 32; ++bit)
            if ((gApply[i].mMask & (1u << bit)) != 0)
                gEntryOfBit[gApply[i].mWord * 32 + bit] = static_cast<int8_t>(i);
    }
}

// All three words must match the marker; a block with just one or two such words is treated as
// real state.
bool IsInvalid(const K7RenderStateBlock &block) {
    return block.GetWord(0) == RenderDevice::kInvalidBlockWord && block.GetWord(1) == RenderDevice::kInvalidBlockWord &&
           block.GetWord(2) == RenderDevice::kInvalidBlockWord;
}

// The value a device state takes from a block (the cull mode with the flip applied).
uint32_t StateValue(const K7RenderStateBlock &block, int entry) {
    const ApplyEntry &e = gApply[entry];
    // A plain field is masked out and shifted down to the number Direct3D takes: mask 0x70, shift
    // 4 and word 0x35 give 3.
    if (e.mShift >= 0)
        return (block.GetWord(e.mWord) & e.mMask) >> e.mShift;
    const uint32_t cull = block.GetField(K7RenderStateBlock::eCullMode);
    if (block.GetField(K7RenderStateBlock::eCullFlip) == 0)
        return cull;
    // The flip swaps the two winding orders and leaves any other mode, such as no culling, as it
    // is.
    return cull == D3DCULL_CW ? D3DCULL_CCW : cull == D3DCULL_CCW ? D3DCULL_CW : cull;
}

} // namespace

constinit RenderDeviceStateCache RenderDevice::sCache;

// --- Render state ----------------------------------------------------------------------------

void RenderDevice::ApplyRenderStateChanges(const K7RenderStateBlock &block) {
    // This is a reference, so the assignment at the end updates the cache itself. Until then it
    // still holds the previous block, which the comparison needs.
    K7RenderStateBlock &current = sCache.mCurrentBlock;
    if (IDirect3DDevice9 *device = sState.mpDevice) {
        // After an invalidation the device's real states are unknown, so every entry is sent,
        // whatever the comparison says.
        const bool forced = IsInvalid(current);
        // XOR leaves a 1 wherever the new block differs from the current one; three zero words
        // mean that nothing needs sending.
        const uint32_t changed[3] = {block.GetWord(0) ^ current.GetWord(0), block.GetWord(1) ^ current.GetWord(1),
                                     block.GetWord(2) ^ current.GetWord(2)};
        // Hot path: every changed bit lies in one state's bits.
        const int word = changed[0] != 0 ? 0 : changed[1] != 0 ? 1 : 2;
        // Gathers the changes in the words after the first changed one. Earlier words are zero by
        // the choice of word, so a zero here means that just one word changed.
        const uint32_t later = word == 0 ? (changed[1] | changed[2]) : word == 1 ? changed[2] : 0;
        // Counting trailing zeros finds the lowest changed bit: 0x30 gives bit 4. The count is
        // undefined for zero, hence the test before it; a block without changes gets -1 and takes
        // the walk, which then sends nothing.
        const int entry = changed[word] != 0 ? gEntryOfBit[word * 32 + __builtin_ctz(changed[word])] : -1;
        // The last test makes sure that no changed bit lies outside the entry's mask. Without it a
        // second field changed in the same word would be lost, since the whole block is recorded
        // as applied below.
        if (!forced && entry >= 0 && later == 0 && (changed[word] & ~gApply[entry].mMask) == 0) {
            const ApplyEntry &e = gApply[entry];
            device->SetRenderState(e.mState, StateValue(block, entry));
            // A plain field's change is remembered (the cull entry depends on two fields).
            if (e.mShift >= 0) {
                // The XOR pattern is kept together with the word, mask, shift and state that turn
                // a block into this one device call. They describe a single change and must be
                // replaced as a set.
                for (int i = 0; i < 3; ++i)
                    sCache.mRepeatChange[i] = changed[i];
                sCache.mRepeatWord = e.mWord;
                sCache.mRepeatMask = e.mMask;
                sCache.mRepeatShift = e.mShift;
                sCache.mRepeatState = e.mState;
            }
        } else {
            // Goes through the entries in table order and sends those whose bits changed, or all
            // of them when forced. Two fields changed at once cost two device calls.
            for (int i = 0; i < kApplyCount; ++i)
                if (forced || (changed[gApply[i].mWord] & gApply[i].mMask) != 0)
                    device->SetRenderState(gApply[i].mState, StateValue(block, i));
        }
    }
    // The block is recorded even without a device, so a new device must be preceded by
    // InvalidateRenderStateBlock; otherwise states it never received would count as set.
    current = block;
}

void RenderDevice::SetRenderStateField(int32_t field, uint32_t value) {
    // Works on a copy: the cached block must keep its old value until the apply has compared the
    // two.
    K7RenderStateBlock block = sCache.mCurrentBlock;
    // From the invalid block a one-field change would carry 95 set bits into the device.
    if (IsInvalid(block))
        block = K7RenderStateBlock::GetDefault();
    block.SetField(field, value);
    ApplyRenderStateBlock(block);
}

void RenderDevice::InvalidateRenderStateBlock() {
    // The table must be built before the first block is applied: until then its masks are zero and
    // no changed bit matches an entry.
    BuildApplyTable();
    // No change is remembered across an invalid block (its changed bits mean nothing).
    for (uint32_t &word : sCache.mRepeatChange)
        word = 0;
    // The marker makes the next ApplyRenderStateChanges send every state, which brings a device
    // with unknown states back in line with the cache.
    sCache.mCurrentBlock = K7RenderStateBlock(kInvalidBlockWord, kInvalidBlockWord, kInvalidBlockWord);
    // A reset device draws with its default vertex input again.
    sCache.mbFixedVertexFormat = false;
}

void RenderDevice::SetMultisampleAntialias(bool on) {
    // Goes straight to the device: this state is not part of the block, so neither the comparison
    // nor an invalidation sets it again.
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetRenderState(D3DRS_MULTISAMPLEANTIALIAS, on ? TRUE : FALSE);
}

void RenderDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    // Bypasses the cached sampler words, so a value set here is not seen by GetCachedSamplerState.
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetSamplerState(sampler, type, value);
}

void RenderDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetTextureStageState(stage, type, value);
}

// --- Textures --------------------------------------------------------------------------------

IDirect3DTexture9 *RenderDevice::GetMissingTexture() {
    K7Texture *black = GetStaticBlackTexture();
    return black != nullptr ? black->GetD3DTexture() : nullptr;
}

void RenderDevice::ClearTexture(int32_t stage) {
    if (stage < 0 || stage >= kTextureStages)
        return;
    // Bound by reference so that clearing it below changes the cache slot. A slot that is already
    // null skips the device call, which relies on the cache matching what the device has bound.
    IDirect3DTexture9 *&bound = sCache.mTextures[stage];
    if (bound == nullptr)
        return;
    bound = nullptr;
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetTexture(static_cast<DWORD>(stage), nullptr);
}

void RenderDevice::ClearAllTextureStages() {
    // The held pass ends once, before the loop, as ClearTexture itself does not end it.
    K7Effect::EndHeldPass();
    for (int32_t stage = 0; stage < kTextureStages; ++stage)
        ClearTexture(stage);
}

void RenderDevice::ReleaseShadowDepthBuffer() { RenderDeviceHooks::Run(&RenderDeviceHooks::mpReleaseShadowDepthBuffer); }

IDirect3DTexture9 *RenderDevice::GetBoundTexture(int32_t stage) {
    return (stage >= 0 && stage < kTextureStages) ? sCache.mTextures[stage] : nullptr;
}

void RenderDevice::ClearDeviceStateCaches() {
    // Textures are unbound through the device first, while the cache still tells which stages are
    // in use; wiping the slots first would make ClearTexture skip them all.
    K7Effect::EndHeldPass();
    ClearAllTextureStages();
    for (IDirect3DTexture9 *&texture : sCache.mTextures)
        texture = nullptr;
    // Streams and indices are only forgotten: no unbind is sent and nothing is released, so the
    // cache must not be taken as the owner of these buffers.
    for (K7VertexBuffer *&stream : sCache.mStreams)
        stream = nullptr;
    for (int32_t &offset : sCache.mStreamOffsets)
        offset = 0;
    sCache.mIndices = nullptr;
    // Forgetting the format makes the next coloured draw send it again.
    sCache.mbFixedVertexFormat = false;
}

bool RenderDevice::GetCachedSamplerState(int32_t stage, K7SamplerStateBlock &block) {
    // The mask has one bit per stage, so stage 3 is known when bit 3 (0x8) is set. The range test
    // comes first because it guards both the shift and the array; on false the block is left
    // unchanged.
    if (stage < 0 || stage >= kTextureStages || (sCache.mKnownSamplerMask & (1u << stage)) == 0)
        return false;
    block = K7SamplerStateBlock(sCache.mSamplerWords[stage]);
    return true;
}

void RenderDevice::SetCachedSamplerState(int32_t stage, const K7SamplerStateBlock &block) {
    if (stage < 0 || stage >= kTextureStages)
        return;
    // Only the cache is written; the caller must have given the device the same states, or later
    // comparisons start from a wrong word.
    sCache.mSamplerWords[stage] = block.mData;
    sCache.mKnownSamplerMask |= 1u << stage;
}

// The words stay in place, but without their known bits they are no longer handed out until each
// stage is set again.
void RenderDevice::MarkSamplerStatesUnknown() { sCache.mKnownSamplerMask = 0; }

// --- Transforms ------------------------------------------------------------------------------

void RenderDevice::SetWorldMatrix(const Matrix4 &matrix) {
    // The matrix is kept even without a device, so the getter returns the last one set either way.
    // The three transform setters share this order.
    sCache.mWorld = matrix;
    if (IDirect3DDevice9 *device = GetDevice()) {
        D3DMATRIX m = ToDevice(matrix);
        device->SetTransform(D3DTS_WORLD, &m);
    }
}

void RenderDevice::SetViewMatrix(const Matrix4 &matrix) {
    sCache.mView = matrix;
    if (IDirect3DDevice9 *device = GetDevice()) {
        D3DMATRIX m = ToDevice(matrix);
        device->SetTransform(D3DTS_VIEW, &m);
    }
}

void RenderDevice::SetProjectionMatrix(const Matrix4 &matrix) {
    sCache.mProjection = matrix;
    if (IDirect3DDevice9 *device = GetDevice()) {
        D3DMATRIX m = ToDevice(matrix);
        device->SetTransform(D3DTS_PROJECTION, &m);
    }
}

// This fourth matrix never reaches the device; it is only kept for GetStoredMatrix.
void RenderDevice::StoreMatrix(const Matrix4 &matrix) { sCache.mStored = matrix; }
// The matrix getters return references into the cache, so a caller that wants to restore a matrix
// later must copy it: a held reference changes with the next set.
const Matrix4 &RenderDevice::GetWorldMatrix() { return sCache.mWorld; }
const Matrix4 &RenderDevice::GetViewMatrix() { return sCache.mView; }
const Matrix4 &RenderDevice::GetProjectionMatrix() { return sCache.mProjection; }
const Matrix4 &RenderDevice::GetStoredMatrix() { return sCache.mStored; }

// --- Targets ---------------------------------------------------------------------------------

void RenderDevice::SetRenderTarget(K7RenderTarget *target, bool detachDepth, bool clear, float red, float green,
                                   float blue, float alpha, int32_t index) {
    K7Effect::EndHeldPass();
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr || target == nullptr || index < 0)
        return;
    // AcquireSurface hands over a reference that is released at the end; the device keeps its own
    // while the surface is bound.
    IDirect3DSurface9 *surface = target->AcquireSurface();
    if (surface == nullptr)
        return;
    device->SetRenderTarget(static_cast<DWORD>(index), surface);
    // sRGB writing needs both the global gamma setting and the target's own sRGB field. The render
    // state is device wide, so it is sent on each call, also to switch off what the previous
    // target left on.
    const bool srgb = GetState().mbGammaCorrect && target->mTexture.mSamplerState.GetField(K7SamplerStateBlock::eSRGB) != 0;
    device->SetRenderState(D3DRS_SRGBWRITEENABLE, srgb ? TRUE : FALSE);
    // Depth is detached before the clear; the clear touches colour only, so it needs no depth
    // surface.
    if (detachDepth)
        device->SetDepthStencilSurface(nullptr);
    if (clear)
        device->Clear(0, nullptr, D3DCLEAR_TARGET, PackColor(Color(red, green, blue, alpha)), 1.0f, 0);
    surface->Release();
}

bool RenderDevice::SetDepthBuffer(K7ZBuffer *buffer, bool clear) {
    K7Effect::EndHeldPass();
    IDirect3DDevice9 *device = GetDevice();
    if (buffer == nullptr || device == nullptr)
        return false;
    // The device takes its own reference to the surface, and none is acquired or released here.
    device->SetDepthStencilSurface(buffer->mpSurface);
    // A clear to 1.0 puts every pixel at the far end; like other clears it reaches only the
    // current viewport.
    if (clear)
        device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    return true;
}

void RenderDevice::PushRenderTarget() {
    K7Effect::EndHeldPass();
    IDirect3DSurface9 *surface = nullptr;
    if (IDirect3DDevice9 *device = GetDevice())
        device->GetRenderTarget(0, &surface);
    // An entry is pushed even when there is no device or the call gave no surface, so that each
    // push still has its pop; the null is skipped when it is taken off.
    Stacks().mTargets.push_back(surface);
}

void RenderDevice::PopRenderTarget() {
    K7Effect::EndHeldPass();
    IDirect3DSurface9 *surface = TakeSaved(Stacks().mTargets);
    // An empty stack and a saved null look the same here, and both leave the current target bound.
    if (surface == nullptr)
        return;
    if (IDirect3DDevice9 *device = GetDevice()) {
        device->SetRenderTarget(0, surface);
        const RenderDeviceState &state = GetState();
        // The saved entry is a bare surface without a target's sampler fields, so the back buffer
        // is recognised by its pointer. That depends on mpBackBuffer being refreshed after each
        // device creation.
        const bool srgb = surface == state.mpBackBuffer && state.mbGammaCorrect;
        device->SetRenderState(D3DRS_SRGBWRITEENABLE, srgb ? TRUE : FALSE);
    }
    // Gives back the reference taken by the push, also when there was no device to bind the
    // surface to. A leftover reference would keep a default pool surface alive and make a device
    // reset fail.
    surface->Release();
}

void RenderDevice::PushDepthBuffer() {
    K7Effect::EndHeldPass();
    IDirect3DSurface9 *surface = nullptr;
    if (IDirect3DDevice9 *device = GetDevice())
        device->GetDepthStencilSurface(&surface);
    // With no depth surface bound the device leaves the pointer null, and that null is saved to
    // keep pushes and pops paired.
    Stacks().mDepths.push_back(surface);
}

void RenderDevice::PopDepthBuffer() {
    K7Effect::EndHeldPass();
    IDirect3DSurface9 *surface = TakeSaved(Stacks().mDepths);
    // A saved null is not restored as "no depth": whatever depth surface is bound at this point
    // stays bound.
    if (surface == nullptr)
        return;
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetDepthStencilSurface(surface);
    surface->Release();
}

// The depths count null entries too, so comparing them before and after a piece of work shows
// whether its pushes and pops matched.
int32_t RenderDevice::GetRenderTargetStackDepth() { return static_cast<int32_t>(Stacks().mTargets.size()); }
int32_t RenderDevice::GetDepthBufferStackDepth() { return static_cast<int32_t>(Stacks().mDepths.size()); }

IDirect3DSurface9 *RenderDevice::GetBackBufferSurface() {
    IDirect3DSurface9 *surface = nullptr;
    // GetBackBuffer adds a reference, so the caller must release the surface; the result is null
    // without a device or on failure.
    if (IDirect3DDevice9 *device = GetDevice())
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface);
    return surface;
}

bool RenderDevice::RefreshBackBuffer() {
    RenderDeviceState &state = GetState();
    // The old reference goes first, since the getter below overwrites the pointer and the
    // reference would leak.
    if (state.mpBackBuffer != nullptr) {
        state.mpBackBuffer->Release();
        state.mpBackBuffer = nullptr;
    }
    // This reads render target 0, not the swap chain, so it must run while the back buffer is
    // bound there, as after a device creation; otherwise another target would be remembered as the
    // back buffer.
    if (state.mpDevice != nullptr)
        state.mpDevice->GetRenderTarget(0, &state.mpBackBuffer);
    return state.mpBackBuffer != nullptr;
}

void RenderDevice::CopyBackBufferToTarget(K7RenderTarget *target) {
    K7Effect::EndHeldPass();
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr || target == nullptr)
        return;
    // Both surfaces come with a reference, and both are released at the end whichever step failed.
    IDirect3DSurface9 *back = GetBackBufferSurface();
    IDirect3DSurface9 *surface = target->AcquireSurface();
    D3DSURFACE_DESC desc;
    if (back != nullptr && surface != nullptr && SUCCEEDED(back->GetDesc(&desc))) {
        const UINT width = target->mTexture.mWidth, height = target->mTexture.mHeight;
        // Equal sizes copy the whole surface one to one, so no filter is needed.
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

K7VertexBuffer *RenderDevice::GetStreamSource(int32_t stream) {
    // An index out of range gives null, the same answer as a stream with nothing recorded.
    return (stream >= 0 && stream < kStreams) ? sCache.mStreams[stream] : nullptr;
}

void RenderDevice::DrawColoredVerticesFully(D3DPRIMITIVETYPE type, const void *vertices, int32_t primitives) {
    K7Effect::EndHeldPass();
    IDirect3DDevice9 *device = GetDevice();
    if (device == nullptr || vertices == nullptr || primitives <= 0)
        return;
    // Counted after the argument checks, so rejected calls do not show up in the draw statistics.
    K7EffectStats::CountDraw();
    // Runs of coloured draws share their format: it is set once, when the device has another.
    if (!sCache.mbFixedVertexFormat) {
        device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        sCache.mbFixedVertexFormat = true;
    }
    // The stride of 24 bytes follows from the format: position 12, colour 4 and one pair of
    // texture coordinates 8. The vertices are read from the caller's memory during the call;
    // primitives counts primitives, not vertices, so 2 triangles in a list need 6.
    device->DrawPrimitiveUP(type, static_cast<UINT>(primitives), vertices, 24);
}

void RenderDevice::MakeVertexDeclaration(uint32_t key) {
    // One slot more than the streams, for the end marker when all ten bits are set. The caller
    // must have a device, and the key also indexes the cache arrays, so it must lie below
    // kDeclarationMasks.
    D3DVERTEXELEMENT9 elements[kDeclarationBits + 1];
    UINT count = 0;
    for (uint32_t bit = 0; bit < kDeclarationBits; ++bit) {
        if ((key & (1u << bit)) == 0)
            continue;
        const StreamElement &e = kStreamElements[bit];
        // Elements are packed without gaps while the stream number stays the bit: key 0x5 writes
        // position on stream 0, then normal on stream 2, and the end marker follows at index 2.
        elements[count++] = {static_cast<uint16_t>(bit), 0, e.mType, D3DDECLMETHOD_DEFAULT, e.mUsage, e.mUsageIndex};
    }
    elements[count] = D3DDECL_END();
    IDirect3DVertexDeclaration9 *declaration = nullptr;
    if (FAILED(sState.mpDevice->CreateVertexDeclaration(elements, &declaration))) {
        declaration = nullptr;
        ConsoleOut(0, "Render") << "The device refused the vertex declaration of stream mask 0x" << std::hex << key
                                << std::dec << ".\n";
    }
    // A refused mask is remembered too: it is not tried again.
    sCache.mDeclarations[key] = declaration;
    // The separate flag tells a refused mask from one never tried, as both have a null
    // declaration.
    sCache.mDeclarationMade[key] = true;
    // Counts masks tried, refused ones included, not live declarations.
    ++sCache.mDeclarationCount;
}

void RenderDevice::ReleaseVertexDeclarations() {
    // The device lets go of the bound declaration first, so that the releases below can free it.
    if (IDirect3DDevice9 *device = GetDevice())
        device->SetVertexDeclaration(nullptr);
    // Unbinding the declaration also drops the vertex format set for coloured draws, so the next
    // such draw must send it again.
    sCache.mbFixedVertexFormat = false;
    for (uint32_t key = 0; key < RenderDeviceStateCache::kDeclarationMasks; ++key) {
        if (sCache.mDeclarations[key] != nullptr)
            sCache.mDeclarations[key]->Release();
        sCache.mDeclarations[key] = nullptr;
        // Clearing the flag as well lets each mask, even one refused earlier, be tried afresh on
        // the next device.
        sCache.mDeclarationMade[key] = false;
    }
    sCache.mDeclarationCount = 0;
}

int32_t RenderDevice::GetVertexDeclarationCount() { return sCache.mDeclarationCount; }
