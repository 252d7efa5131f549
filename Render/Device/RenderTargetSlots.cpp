// The 22 render-target slots of the screen passes: sizes from the back buffer, targets borrowed
// from the pool on demand, ping-pong pairs, and the input a pass reads.
#include <algorithm>
#include <map>

#include "Render/Device/K7EffectManager.h"
#include "Render/Device/K7RenderTarget.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderDeviceHooks.h"

namespace {

struct SlotTable {
    std::map<int32_t, RenderTargetSlot> mSlots;
    // The entries of the ids 0 to kSlotCount - 1 in mSlots, once made: a map's entries stay where
    // they are until erased, and the frame asks for them many times per object.
    RenderTargetSlot *mById[RenderDevice::kSlotCount] = {};
    bool mbBuilt = false;
    // The first-pass source flags: bit k set while the after effects feed a blur that way.
    uint32_t mFirstPassFlags = 0;
    int32_t mDrawingSlot = -1;
    Vector2 mScreenTexelSize = Vector2(0.0f, 0.0f);
};

SlotTable &Table() {
    static SlotTable *sTable = new SlotTable();
    return *sTable;
}

void ClearSlotTable(SlotTable &table) {
    table.mSlots.clear();
    std::fill(std::begin(table.mById), std::end(table.mById), nullptr);
}

bool IsShadowMapSlot(int32_t id) { return id >= 11 && id <= 18; }

int32_t SlotKind(int32_t id) { return IsShadowMapSlot(id) ? 2 : 1; }

// The side of the small square slots: 512 when a quarter of the longer back-buffer side is above
// 256, 256 when it is above 128, else 128.
int32_t SquareSide(int32_t width, int32_t height) {
    const int32_t quarter = std::max(width, height) / 4;
    return quarter > 256 ? 512 : quarter > 128 ? 256 : 128;
}

void ReturnToPool(K7RenderTarget *target) {
    if (target != nullptr)
        RenderDevice::ReleaseRenderTarget(target);
}

// The picture a slot gives a pass that reads it: the one written before the last swap, if any,
// else the current one.
K7RenderTarget *InputOf(const RenderTargetSlot &slot) {
    return slot.mpPrevious != nullptr ? slot.mpPrevious : slot.GetCurrent();
}

} // namespace

void RenderDevice::InitSlots() {
    SlotTable &table = Table();
    ClearSlotTable(table);
    const RenderDeviceState &state = GetState();
    const int32_t width = state.mBackBufferWidth, height = state.mBackBufferHeight;
    const int32_t side = SquareSide(width, height);
    for (int32_t id = 0; id < kSlotCount; ++id) {
        RenderTargetSlot &slot = table.mSlots[id];
        slot.mId = id;
        if (id == 1) {
            slot.mWidth = slot.mHeight = side;
        } else if (id >= 2 && id <= 4) {
            slot.mWidth = slot.mHeight = side >> (id - 1);
        } else if (IsShadowMapSlot(id)) {
            slot.mWidth = slot.mHeight = 1024;
        } else {
            slot.mWidth = width;
            slot.mHeight = height;
        }
    }
    table.mbBuilt = true;
}

bool RenderDevice::HasSlotTable() { return Table().mbBuilt; }

RenderTargetSlot &RenderDevice::GetSlot(int32_t id) {
    SlotTable &table = Table();
    const bool indexed = id >= 0 && id < kSlotCount;
    if (indexed && table.mById[id] != nullptr)
        return *table.mById[id];
    // An id never set up gets an empty entry (its id field says it was never set up).
    RenderTargetSlot &slot = table.mSlots[id];
    if (indexed)
        table.mById[id] = &slot;
    return slot;
}

bool RenderDevice::EnsureSlotTarget(int32_t id) {
    RenderTargetSlot &slot = GetSlot(id);
    if (slot.mpTarget != nullptr)
        return true;
    if (slot.mWidth <= 0 || slot.mHeight <= 0)
        return false;
    // The depth-of-field source is drawn at twice the size at the two finest detail levels.
    if (id == 20 && GetState().mShaderLevel >= 3 && K7EffectManager::GetDetailLevel() <= 1)
        slot.mpTarget = AcquireRenderTarget(slot.mWidth * 2, slot.mHeight * 2, SlotKind(id));
    if (slot.mpTarget == nullptr)
        slot.mpTarget = AcquireRenderTarget(slot.mWidth, slot.mHeight, SlotKind(id));
    return slot.mpTarget != nullptr;
}

K7RenderTarget *RenderDevice::GetSlotTexture(int32_t id) {
    if (id < 0 || id >= kSlotCount || !EnsureSlotTarget(id))
        return nullptr;
    return GetSlot(id).GetCurrent();
}

K7RenderTarget *RenderDevice::GetSlotInputTexture(int32_t id) {
    if (id < 0 || id >= kSlotCount)
        return nullptr;
    const uint32_t flags = Table().mFirstPassFlags;
    if (id == 0 && flags != 0) {
        if ((flags & 0x1u) != 0)
            return GetSlot(6).GetCurrent();
        if ((flags & 0x2u) != 0)
            return GetSlot(7).GetCurrent();
        // A shadow-map blur reads shadow map k of the first visible open scene that has more
        // than k (no scene, no map).
        K7RenderTarget *(*openSceneShadowMap)(int32_t) = RenderDeviceHooks::Get().mpOpenSceneShadowMap;
        return openSceneShadowMap != nullptr ? openSceneShadowMap(GetFirstPassSource() - 2) : nullptr;
    }
    return InputOf(GetSlot(id));
}

void RenderDevice::GetSlotInputTextures(const int32_t *ids, int32_t count, K7RenderTarget **out) {
    const SlotTable &table = Table();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t id = ids[i];
        const RenderTargetSlot *slot = id >= 0 && id < kSlotCount ? table.mById[id] : nullptr;
        // The first-pass source and slots not yet reached take the one-slot path.
        if (slot == nullptr || (id == 0 && table.mFirstPassFlags != 0))
            out[i] = GetSlotInputTexture(id);
        else
            out[i] = InputOf(*slot);
    }
}

void RenderDevice::SetFirstPassSource(int32_t flag) {
    Table().mFirstPassFlags = (flag >= 0 && flag <= 9) ? (1u << flag) : 0u;
}

int32_t RenderDevice::GetFirstPassSource() {
    const uint32_t flags = Table().mFirstPassFlags;
    for (int32_t flag = 0; flag <= 9; ++flag)
        if ((flags & (1u << flag)) != 0)
            return flag;
    return -1;
}

void RenderDevice::SetSlotTexelSize(int32_t id) {
    if (id < 0 || id >= kSlotCount)
        return;
    K7RenderTarget *current = GetSlot(id).GetCurrent();
    if (current == nullptr || current->GetWidth() <= 0 || current->GetHeight() <= 0)
        return;
    const float w = static_cast<float>(current->GetWidth()), h = static_cast<float>(current->GetHeight());
    if (id == 0)
        Table().mScreenTexelSize = Vector2(1.0f / w, 1.0f / h);
    else if ((id >= 1 && id <= 4) || IsShadowMapSlot(id))
        Table().mScreenTexelSize = Vector2(1.0f / w, 1.0f / w);
}

Vector2 RenderDevice::GetScreenTexelSize() { return Table().mScreenTexelSize; }

void RenderDevice::AcquireSlotSecondTarget(int32_t id, bool keepPrimaryCurrent) {
    RenderTargetSlot &slot = GetSlot(id);
    ReturnToPool(slot.mpSecondTarget);
    slot.mpSecondTarget = IsShadowMapSlot(id) ? AcquireRenderTarget(1024, 1024, 3)
                                              : AcquireRenderTarget(slot.mWidth, slot.mHeight, 1);
    if (slot.mpSecondTarget == nullptr) {
        slot.mpCurrent = slot.mpPrevious = nullptr;
        return;
    }
    if (keepPrimaryCurrent) {
        slot.mpCurrent = slot.mpTarget;
        slot.mpPrevious = nullptr;
    } else {
        slot.mpCurrent = slot.mpSecondTarget;
        slot.mpPrevious = slot.mpTarget;
    }
}

void RenderDevice::ReleaseSlotSecondTarget(int32_t id) {
    RenderTargetSlot &slot = GetSlot(id);
    ReturnToPool(slot.mpSecondTarget);
    slot.mpSecondTarget = nullptr;
    slot.mpCurrent = nullptr;
    slot.mpPrevious = nullptr;
}

void RenderDevice::SwapSlot0() {
    RenderTargetSlot &slot = GetSlot(0);
    if (slot.mpSecondTarget == nullptr)
        return;
    slot.mpPrevious = slot.mpCurrent;
    slot.mpCurrent = slot.mpCurrent == slot.mpTarget ? slot.mpSecondTarget : slot.mpTarget;
}

bool RenderDevice::SwapSlot(int32_t id) {
    if (id < 0 || id >= kSlotCount)
        return false;
    RenderTargetSlot &slot = GetSlot(id);
    if (slot.mpSecondTarget == nullptr)
        return false;
    slot.mpPrevious = slot.mpCurrent;
    slot.mpCurrent = slot.mpCurrent == slot.mpSecondTarget ? slot.mpTarget : slot.mpSecondTarget;
    return true;
}

void RenderDevice::RaiseFirstPassFlag(int32_t flag) {
    if (flag >= 0 && flag <= 9)
        Table().mFirstPassFlags |= 1u << flag;
}

void RenderDevice::LowerFirstPassFlags() { Table().mFirstPassFlags = 0; }

uint32_t RenderDevice::GetFirstPassFlags() { return Table().mFirstPassFlags; }

void RenderDevice::SetDrawingSlot(int32_t id) { Table().mDrawingSlot = id; }

int32_t RenderDevice::GetDrawingSlot() { return Table().mDrawingSlot; }

void RenderDevice::SwapSlot0If(bool swap) {
    if (swap)
        SwapSlot0();
}

void RenderDevice::BeginSlotsFrame() {
    for (int32_t id = 0; id < kSlotCount; ++id)
        GetSlot(id).mbRendered = false;
    // The scene picture's own target first: the pair is made of it and a second one, and the
    // buffer read after the first exchange must be one of the two.
    EnsureSlotTarget(0);
    AcquireSlotSecondTarget(0, false);
}

void RenderDevice::EndSlotsFrame() {
    ReleaseSlotSecondTarget(0);
    ReleaseSlotTargets();
}

void RenderDevice::ReleaseSlotTargets() {
    for (int32_t id = 0; id < kSlotCount; ++id) {
        RenderTargetSlot &slot = GetSlot(id);
        ReturnToPool(slot.GetCurrent());
        slot.mpTarget = nullptr;
    }
}

void RenderDevice::ReleaseIntermediateSlots(bool swapFirst) {
    if (swapFirst)
        SwapSlot0();
    for (int32_t id : {1, 2, 3, 4, 5, 8, 9, 10}) {
        RenderTargetSlot &slot = GetSlot(id);
        ReturnToPool(slot.GetCurrent());
        slot.mpTarget = nullptr;
        slot.mbRendered = false;
    }
}

bool RenderDevice::AcquireAllSlotTargets() {
    for (int32_t id = 0; id < kSlotCount; ++id) {
        RenderTargetSlot &slot = GetSlot(id);
        if (slot.mpTarget != nullptr)
            continue;
        slot.mpTarget = AcquireRenderTarget(slot.mWidth, slot.mHeight, 1);
        if (slot.mpTarget == nullptr)
            return false;
    }
    return true;
}

void RenderDevice::ReleaseSlots() {
    ReleaseSlotTargets();
    ReleaseAllTargets();
    ClearSlotTable(Table());
    Table().mbBuilt = false;
}
