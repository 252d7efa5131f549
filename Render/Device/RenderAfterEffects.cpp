// The after-effect chain: the after effects of the table, the queues a frame fills, the pass
// records built from them, the flags and the after-effect camera.
#include <deque>
#include <memory>
#include <vector>

#include "Core/Console.h"
#include "Render/Device/K7AfterEffect.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/AfterEffectNode.h"
#include "Render/Scene/K7ShadowLight.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

namespace {

enum : int32_t {
    kShadowMap0Blur = 22,
    kDepthOfField = 33,
    kGlow = 32,
    kDimSelection = 34,
    k2DShadowFinal = 31,
    kColor = 41,
    kLevels = 42,
    kOutline = 48,
    kFinalOutline = 49,
};

// The configured after effects, made in this order: effect type, inputs, outputs (-1 ends a
// list).
struct TableEntry {
    int32_t mType;
    int32_t mInputs[3];
    int32_t mOutputs[1];
};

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

struct RecordArray {
    std::unique_ptr<AfterEffectNode> mRecords[RenderDevice::kMaxPassRecords];
    int32_t mCount = 0;

    AfterEffectNode *Get(int32_t index) const {
        return index >= 0 && index < mCount ? mRecords[index].get() : nullptr;
    }
    // Destroyed records are no longer counted either.
    void Destroy() {
        for (std::unique_ptr<AfterEffectNode> &record : mRecords)
            record.reset();
        mCount = 0;
    }
};

struct AfterEffectState {
    LinkedList<K7AfterEffect, 0> mList;
    std::deque<K7AfterEffect *> mSceneQueue;
    std::deque<K7AfterEffect *> mLightQueue;
    RecordArray mSceneRecords;
    RecordArray mLightRecords;
    int32_t mRunningType = -1;
    uint32_t mFlags = 0;
    float mSelectDimAmount = 0.0f;
    bool mbEnabled = true;
    bool mbExcessReported = false;
    Camera *mpCamera = nullptr;
};

AfterEffectState &State() {
    static AfterEffectState *sState = new AfterEffectState();
    return *sState;
}

bool Exists(const Handle<K7EffectBinary> &handle) {
    HandleObjectInfo *record = handle.GetHandleObjectInfo();
    return record != nullptr && (record->mpObject != nullptr || (!record->IsFailed() && record->Exists()));
}

// Builds one queue's records in queue order, emptying the queue.
bool BuildRecords(std::deque<K7AfterEffect *> &queue, RecordArray &records) {
    AfterEffectState &state = State();
    records.Destroy();
    records.mCount = 0;
    bool built = true;
    while (!queue.empty()) {
        K7AfterEffect *afterEffect = queue.front();
        queue.pop_front();
        afterEffect->mbQueued = false;
        if (!built)
            continue;
        // The arrays hold ten records; later after effects of the frame are not run.
        if (records.mCount == RenderDevice::kMaxPassRecords) {
            if (!state.mbExcessReported) {
                state.mbExcessReported = true;
                ConsoleOut(0, "Render") << "More than " << RenderDevice::kMaxPassRecords
                                        << " after effects queued in a frame; the rest are ignored\n";
            }
            continue;
        }
        auto record = std::make_unique<AfterEffectNode>(afterEffect);
        if (!record->Build()) {
            built = false;
            continue;
        }
        records.mRecords[records.mCount++] = std::move(record);
    }
    return built;
}

} // namespace

bool RenderDevice::InitAfterEffects() {
    AfterEffectState &state = State();
    DestroyAfterEffects();
    state.mSceneRecords.mCount = 0;
    state.mLightRecords.mCount = 0;
    state.mFlags = GetState().mShaderLevel >= 3 ? (kAfterEffectDepthOfField | kAfterEffectGlow) : 0u;
    for (const TableEntry &entry : kTable) {
        K7AfterEffect *afterEffect = CreateAfterEffect(entry.mType);
        if (afterEffect == nullptr)
            return false;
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
    if (K7AfterEffect *old = FindAfterEffect(effectType)) {
        // Queues and records may point at it.
        DestroyPassRecords();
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
    for (K7AfterEffect *e = State().mList.GetHead(); e != nullptr; e = LinkedList<K7AfterEffect, 0>::Next(e))
        if (e->GetType() == effectType)
            return e;
    return nullptr;
}

K7AfterEffect *RenderDevice::FindAfterEffectWritingSlot(int32_t slot) {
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
    afterEffect->mbQueued = true;
    (lightQueue ? State().mLightQueue : State().mSceneQueue).push_back(afterEffect);
    return true;
}

int32_t RenderDevice::GetQueuedAfterEffectCount(bool lightQueue) {
    return static_cast<int32_t>((lightQueue ? State().mLightQueue : State().mSceneQueue).size());
}

int32_t RenderDevice::GetQueuedAfterEffectType(bool lightQueue, int32_t index) {
    const std::deque<K7AfterEffect *> &queue = lightQueue ? State().mLightQueue : State().mSceneQueue;
    return index >= 0 && index < static_cast<int32_t>(queue.size()) ? queue[static_cast<size_t>(index)]->GetType()
                                                                     : -1;
}

void RenderDevice::SelectSceneAfterEffects(Scene *scene) {
    if (scene == nullptr)
        return;
    Camera *camera = scene->GetActiveCamera();
    // The technique class: the three finest techniques allow after effects, the low one (6) only
    // the colour tint, any other none.
    const int32_t technique = K7EffectManager::GetCurrentTechnique();
    const bool allowed = technique >= 0 && technique <= 2;
    const bool low = technique == 6;
    const bool on = allowed && AreAfterEffectsEnabled();

    SetAfterEffectFlag(kAfterEffectDimSelection, GetSelectDimAmount() > 0.0f && on);
    SetAfterEffectFlag(kAfterEffect2DShadow, scene->mb2DShadowEnabled && on);
    if (on) {
        if (TestAfterEffectFlag(kAfterEffectGlow) && !TestAfterEffectFlag(kAfterEffectDimSelection))
            QueueAfterEffect(kGlow, false);
        if (TestAfterEffectFlag(kAfterEffectDepthOfField) && camera != nullptr && camera->mbDOFEnabled)
            QueueAfterEffect(kDepthOfField, false);
        if (TestAfterEffectFlag(kAfterEffectDimSelection))
            QueueAfterEffect(kDimSelection, false);
        if (TestAfterEffectFlag(kAfterEffect2DShadow))
            QueueAfterEffect(k2DShadowFinal, false);
    }
    const bool color = (camera != nullptr && camera->mFXColorActive) || scene->mFXColorActive;
    SetAfterEffectFlag(kAfterEffectColor, color);
    if (color)
        QueueAfterEffect(kColor, false);
    const bool levels = !low && ((camera != nullptr && camera->mFXLevelsActive) || scene->mFXLevelsActive);
    SetAfterEffectFlag(kAfterEffectLevels, levels);
    if (levels)
        QueueAfterEffect(kLevels, false);
    if (!low && RenderGlobalParams::GetAfterEffectSettings().mbOutlinesRequested &&
        K7EffectManager::GetDetailLevel() != 3) {
        QueueAfterEffect(kOutline, false);
        QueueAfterEffect(kFinalOutline, false);
    }
}

void RenderDevice::QueueShadowBlurs(Scene *scene) {
    if (scene == nullptr || scene->mbHidden)
        return;
    std::vector<K7RenderTarget *> maps;
    scene->mShadowMaps.CollectShadowMaps(maps);
    const int32_t count = static_cast<int32_t>(maps.size()) < 8 ? static_cast<int32_t>(maps.size()) : 8;
    for (int32_t k = 0; k < count; ++k)
        QueueAfterEffect(kShadowMap0Blur + k, true);
}

bool RenderDevice::BuildPassRecords() {
    AfterEffectState &state = State();
    const bool scene = BuildRecords(state.mSceneQueue, state.mSceneRecords);
    const bool light = BuildRecords(state.mLightQueue, state.mLightRecords);
    return scene && light;
}

int32_t RenderDevice::GetPassRecordCount(bool lightRecords) {
    return (lightRecords ? State().mLightRecords : State().mSceneRecords).mCount;
}

AfterEffectNode *RenderDevice::GetPassRecord(bool lightRecords, int32_t index) {
    return (lightRecords ? State().mLightRecords : State().mSceneRecords).Get(index);
}

bool RenderDevice::RunSceneAfterEffect(int32_t index, int32_t pass, bool &writesScene) {
    writesScene = false;
    AfterEffectNode *record = State().mSceneRecords.Get(index);
    if (record == nullptr)
        return false;
    State().mRunningType = record->GetAfterEffect()->GetType();
    writesScene = record->GetAfterEffect()->mbWritesScene;
    record->Run(pass);
    return true;
}

bool RenderDevice::ExecuteSceneAfterEffect(int32_t index, bool last, bool &writesScene) {
    writesScene = false;
    AfterEffectNode *root = State().mSceneRecords.Get(index);
    if (root == nullptr)
        return false;
    State().mRunningType = root->GetAfterEffect()->GetType();
    writesScene = root->WritesBackBuffer();
    return root->Execute(last);
}

bool RenderDevice::RunLightAfterEffect(int32_t index) {
    AfterEffectNode *record = State().mLightRecords.Get(index);
    if (record == nullptr)
        return false;
    State().mRunningType = record->GetAfterEffect()->GetType();
    record->Run(-1);
    return true;
}

bool RenderDevice::RunLightAfterEffectOfType(int32_t effectType, int32_t pass) {
    const RecordArray &records = State().mLightRecords;
    for (int32_t i = 0; i < records.mCount; ++i)
        if (AfterEffectNode *record = records.Get(i);
            record != nullptr && record->GetAfterEffect()->GetType() == effectType) {
            State().mRunningType = effectType;
            record->Run(pass);
            return true;
        }
    return false;
}

int32_t RenderDevice::GetLightAfterEffectType(int32_t index) {
    AfterEffectNode *record = State().mLightRecords.Get(index);
    return record != nullptr ? record->GetAfterEffect()->GetType() : K7EffectManager::kEffectTypeCount;
}

int32_t RenderDevice::GetRunningAfterEffectType() { return State().mRunningType; }
void RenderDevice::SetRunningAfterEffectType(int32_t effectType) { State().mRunningType = effectType; }

void RenderDevice::SetAfterEffectFlag(uint32_t mask, bool on) {
    if (on)
        State().mFlags |= mask;
    else
        State().mFlags &= ~mask;
}

bool RenderDevice::TestAfterEffectFlag(uint32_t mask) { return (State().mFlags & mask) != 0; }

void RenderDevice::SetAfterEffectsEnabled(bool on) { State().mbEnabled = on; }
bool RenderDevice::AreAfterEffectsEnabled() { return State().mbEnabled; }

void RenderDevice::SetSelectDimAmount(float amount) { State().mSelectDimAmount = amount; }
float RenderDevice::GetSelectDimAmount() { return State().mSelectDimAmount; }

Camera *RenderDevice::GetAfterEffectCamera() {
    AfterEffectState &state = State();
    if (state.mpCamera == nullptr) {
        state.mpCamera = new Camera();
        state.mpCamera->SetOrthographic(true);
    }
    return state.mpCamera;
}

void RenderDevice::DestroyAfterEffectCamera() {
    delete State().mpCamera;
    State().mpCamera = nullptr;
}

void RenderDevice::DestroyPassRecords() {
    AfterEffectState &state = State();
    for (K7AfterEffect *afterEffect : state.mSceneQueue)
        afterEffect->mbQueued = false;
    for (K7AfterEffect *afterEffect : state.mLightQueue)
        afterEffect->mbQueued = false;
    state.mSceneQueue.clear();
    state.mLightQueue.clear();
    state.mSceneRecords.Destroy();
    state.mLightRecords.Destroy();
}

void RenderDevice::DestroyAfterEffects() {
    AfterEffectState &state = State();
    // Records and queues point at the after effects: they go first.
    DestroyPassRecords();
    state.mSceneRecords.mCount = 0;
    state.mLightRecords.mCount = 0;
    while (K7AfterEffect *afterEffect = state.mList.RemoveHead())
        delete afterEffect;
}
