// The after-effect chain: the after effects of the table, the queues a frame fills and the flags.
#include <vector>

#include "Render/Device/K7AfterEffect.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderDeviceHooks.h"

namespace {

// The configured after effects, made in this order: effect type, inputs, outputs (-1 ends a
// list).
struct TableEntry {
    int32_t mType;
    int32_t mInputs[3];
    // Only one entry, so there is no room for an ending -1: InitAfterEffects adds it without a
    // test, and every row has to name a real slot here.
    int32_t mOutputs[1];
};

// Row order matters twice. It becomes the list order, and a row can read what an earlier one
// writes: 35 writes slot 1, 36 reads 1 and writes 2, 37 reads 2 and writes 3.
constexpr TableEntry kTable[] = {
    {39, {0, -1, -1}, {0}},   // "FX_Simple"
    {35, {0, 23, -1}, {1}},   // "FX_GaussianBlurX1"
    {36, {1, 23, -1}, {2}},   // "FX_GaussianBlurX2"
    {37, {2, 23, -1}, {3}},   // "FX_GaussianBlurX3"
    {38, {3, 23, -1}, {4}},   // "FX_GaussianBlurX4"
    {33, {0, 2, 1}, {0}},     // "FX_DepthOfField"
    {32, {0, 4, -1}, {0}},    // "FX_Glow"
    {34, {6, 0, -1}, {0}},    // "FX_DimSelection"
    {30, {7, 3, -1}, {8}},    // "FX_2DShadowDiffMask"
    {31, {0, 8, -1}, {0}},    // "FX_2DShadowFinal"
    {22, {0, 23, -1}, {11}},  // "FX_ShadowMap0Blur" .. "FX_ShadowMap7Blur"
    {23, {0, 23, -1}, {12}},
    {24, {0, 23, -1}, {13}},
    {25, {0, 23, -1}, {14}},
    {26, {0, 23, -1}, {15}},
    {27, {0, 23, -1}, {16}},
    {28, {0, 23, -1}, {17}},
    {29, {0, 23, -1}, {18}},
    {41, {0, -1, -1}, {0}},   // "FX_Color"
    {42, {0, -1, -1}, {0}},   // "FX_Levels"
    {48, {0, 21, -1}, {20}},  // "FX_Outline"
    {50, {20, 23, -1}, {20}}, // "FX_OutlineBlur"
    {49, {0, 20, -1}, {0}},   // "FX_FinalOutline"
};

// A frame's queue of after effects. It keeps its storage from frame to frame: taking from it moves
// its head, and it empties once the head reaches its end.
struct AfterEffectQueue {
    // Borrowed pointers, which the state's list owns. Entries below mHead have been taken already
    // and no longer count as queued.
    std::vector<K7AfterEffect *> mItems;
    size_t mHead = 0;

    // mHead never passes the size, so the unsigned subtraction cannot wrap: three items with mHead
    // at 1 leave 2.
    size_t Count() const { return mItems.size() - mHead; }
    void Clear() {
        // Writes through the queued pointers, so it has to run while the after effects are still
        // alive.
        for (size_t i = mHead; i < mItems.size(); ++i)
            mItems[i]->mbQueued = false;
        mItems.clear();
        mHead = 0;
    }
};

struct AfterEffectState {
    // Owns the after effects: they are deleted only when replaced by CreateAfterEffect or in
    // DestroyAfterEffects.
    LinkedList<K7AfterEffect, 0> mList;
    AfterEffectQueue mSceneQueue;
    AfterEffectQueue mLightQueue;
    int32_t mRunningType = -1;
    uint32_t mFlags = 0;
    float mSelectDimAmount = 0.0f;
    bool mbEnabled = true;
};

AfterEffectState &State() {
    // Made on first use and never deleted, so no destructor runs at process exit.
    static AfterEffectState *sState = new AfterEffectState();
    return *sState;
}

bool Exists(const Handle<K7EffectBinary> &handle) {
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    // A loaded object is enough. Without one, the record must not have failed and must report that
    // it exists, so a binary not yet loaded can pass.
    return record != nullptr && (record->mpObject != nullptr || (!record->IsFailed() && record->Exists()));
}

// Queues and pass records point at the after effects: they go before any of those does.
void DropQueuesAndRecords() {
    RenderDevice::ClearAfterEffectQueues();
    RenderDeviceHooks::Run(&RenderDeviceHooks::mpDropPassRecords);
}

} // namespace

bool RenderDevice::InitAfterEffects() {
    AfterEffectState &state = State();
    DestroyAfterEffects();
    // Assigns the whole word, so a device reset also drops flags switched on since, such as
    // kAfterEffectDimSelection.
    state.mFlags = GetState().mShaderLevel >= 3 ? (kAfterEffectDepthOfField | kAfterEffectGlow) : 0u;
    for (const TableEntry &entry : kTable) {
        K7AfterEffect *afterEffect = CreateAfterEffect(entry.mType);
        if (afterEffect == nullptr)
            return false;
        // A -1 is skipped, not treated as a stop: {0, 23, -1} adds 0, then 23, and {0, 2, 1} uses
        // all three places.
        for (int32_t input : entry.mInputs)
            if (input >= 0)
                afterEffect->AddInput(input);
        for (int32_t output : entry.mOutputs)
            afterEffect->AddOutput(output);
    }
    return true;
}

K7AfterEffect *RenderDevice::CreateAfterEffect(int32_t effectType) {
    AfterEffectState &state = State();
    // The old one goes before the binary is looked up, so a missing binary leaves the type with no
    // after effect at all.
    if (K7AfterEffect *old = FindAfterEffect(effectType)) {
        // Empties both queues completely, not just the entries of this type.
        DropQueuesAndRecords();
        state.mList.Remove(old);
        delete old;
    }
    Handle<K7EffectBinary> binary = K7EffectManager::GetEffectVariant(effectType, 0, 0);
    if (!Exists(binary))
        return nullptr;
    auto *afterEffect = new K7AfterEffect(binary);
    state.mList.AddTail(afterEffect);
    return afterEffect;
}

K7AfterEffect *RenderDevice::FindAfterEffect(int32_t effectType) {
    // At most one can match, because CreateAfterEffect removes the old one of a type before adding
    // another.
    for (K7AfterEffect *e = State().mList.GetHead(); e != nullptr; e = LinkedList<K7AfterEffect, 0>::Next(e))
        if (e->GetType() == effectType)
            return e;
    return nullptr;
}

K7AfterEffect *RenderDevice::FindAfterEffectWritingSlot(int32_t slot) {
    // Several rows write slot 0; the earliest in the list is the answer.
    for (K7AfterEffect *e = State().mList.GetHead(); e != nullptr; e = LinkedList<K7AfterEffect, 0>::Next(e))
        if (e->WritesSlot(slot))
            return e;
    return nullptr;
}

K7AfterEffect *RenderDevice::GetFirstAfterEffect() { return State().mList.GetHead(); }
int32_t RenderDevice::GetAfterEffectCount() { return State().mList.GetCount(); }

bool RenderDevice::QueueAfterEffect(int32_t effectType, bool lightQueue) {
    K7AfterEffect *afterEffect = FindAfterEffect(effectType);
    if (afterEffect == nullptr)
        return false;
    // There is no check for an earlier entry, so queueing a type twice gives two entries for the
    // same object.
    afterEffect->mbQueued = true;
    (lightQueue ? State().mLightQueue : State().mSceneQueue).mItems.push_back(afterEffect);
    return true;
}

int32_t RenderDevice::GetQueuedAfterEffectCount(bool lightQueue) {
    return static_cast<int32_t>((lightQueue ? State().mLightQueue : State().mSceneQueue).Count());
}

int32_t RenderDevice::GetQueuedAfterEffectType(bool lightQueue, int32_t index) {
    const AfterEffectQueue &queue = lightQueue ? State().mLightQueue : State().mSceneQueue;
    // The index counts from the head: with five items and mHead at 2, index 1 reads mItems[3] and
    // index 3 gives -1. Negatives are refused before the cast, which would turn them into huge
    // values.
    return index >= 0 && static_cast<size_t>(index) < queue.Count()
               ? queue.mItems[queue.mHead + static_cast<size_t>(index)]->GetType()
               : -1;
}

K7AfterEffect *RenderDevice::TakeQueuedAfterEffect(bool lightQueue) {
    AfterEffectQueue &queue = lightQueue ? State().mLightQueue : State().mSceneQueue;
    if (queue.Count() == 0)
        return nullptr;
    K7AfterEffect *afterEffect = queue.mItems[queue.mHead++];
    // Taking the last entry rewinds the queue, so later additions start again at index 0 and reuse
    // the storage.
    if (queue.mHead == queue.mItems.size()) {
        queue.mItems.clear();
        queue.mHead = 0;
    }
    afterEffect->mbQueued = false;
    return afterEffect;
}

void RenderDevice::ClearAfterEffectQueues() {
    State().mSceneQueue.Clear();
    State().mLightQueue.Clear();
}

int32_t RenderDevice::GetRunningAfterEffectType() { return State().mRunningType; }
void RenderDevice::SetRunningAfterEffectType(int32_t effectType) { State().mRunningType = effectType; }

void RenderDevice::SetAfterEffectFlag(uint32_t mask, bool on) {
    if (on)
        State().mFlags |= mask;
    else
        State().mFlags &= ~mask;
}

// One shared bit is enough: flags 0x2 tested with mask 0x3 give true.
bool RenderDevice::TestAfterEffectFlag(uint32_t mask) { return (State().mFlags & mask) != 0; }

void RenderDevice::SetAfterEffectsEnabled(bool on) { State().mbEnabled = on; }
bool RenderDevice::AreAfterEffectsEnabled() { return State().mbEnabled; }

void RenderDevice::SetSelectDimAmount(float amount) { State().mSelectDimAmount = amount; }
float RenderDevice::GetSelectDimAmount() { return State().mSelectDimAmount; }

void RenderDevice::DestroyAfterEffects() {
    AfterEffectState &state = State();
    // Must precede the deletes, since clearing a queue writes mbQueued in each after effect still
    // waiting. Flags, running type, dim amount and the switch keep their values.
    DropQueuesAndRecords();
    while (K7AfterEffect *afterEffect = state.mList.RemoveHead())
        delete afterEffect;
}
