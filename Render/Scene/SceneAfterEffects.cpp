// The scene side of the after-effect chain: the queueing rules, the pass records and the
// after-effect camera.
#include "Render/Scene/SceneAfterEffects.h"

#include <memory>
#include <vector>

#include "Core/Console.h"
#include "Render/Device/K7AfterEffect.h"
#include "Render/Device/K7EffectManager.h"
#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderDeviceHooks.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/AfterEffectNode.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

namespace {

// Chooses which after effects a frame needs, turns the device's two queues into ordered pass
// records and runs those records by index or type. A frame selects effects and queues shadow blurs
// for its scenes, calls BuildPassRecords once, executes the scene records from 0 upwards, then
// calls DestroyPassRecords. One shared state holds a scene and a light record array and the
// screen-pass camera. The run calls find nothing until a build has counted records. Hooks
// registered with the device let it drop the records and the camera.
enum : int32_t {
    // First of eight consecutive types: QueueShadowBlurs adds 0 to 7, so 22 to 29 belong to the
    // shadow maps.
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

// Slots below mCount are this frame's records in run order; slots from mCount up may still own
// records of an earlier frame.
struct RecordArray {
    std::unique_ptr<AfterEffectNode> mRecords[RenderDevice::kMaxPassRecords];
    int32_t mCount = 0;

    // The bound is mCount, not the array size, so a kept record from an earlier frame is never
    // handed out.
    AfterEffectNode *Get(int32_t index) const {
        return index >= 0 && index < mCount ? mRecords[index].get() : nullptr;
    }
    // Records no longer counted stay for the next build to reuse: a frame that queues the same
    // after effects as the one before builds its trees without taking memory.
    void Forget() { mCount = 0; }
    // Frees every record, counted or kept (their after effects are about to go).
    void Destroy() {
        for (std::unique_ptr<AfterEffectNode> &record : mRecords)
            record.reset();
        mCount = 0;
    }
};

struct PassRecordState {
    RecordArray mSceneRecords;
    RecordArray mLightRecords;
    // Shared by both queues and not cleared again, so the excess is reported once per run of the
    // program, not once per frame.
    bool mbExcessReported = false;
    Camera *mpCamera = nullptr;
};

// The state is allocated once and never deleted, so static destruction at exit does not touch its
// records or camera.
PassRecordState &State() {
    static PassRecordState *sState = new PassRecordState();
    return *sState;
}

// Builds one queue's records in queue order, emptying the queue.
bool BuildRecords(bool lightQueue, RecordArray &records) {
    PassRecordState &state = State();
    records.Forget();
    bool built = true;
    // The loop runs until the queue gives null, even after a failure or a full array, so that no
    // leftover entry reaches the next frame's build.
    while (K7AfterEffect *afterEffect = RenderDevice::TakeQueuedAfterEffect(lightQueue)) {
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
        std::unique_ptr<AfterEffectNode> &record = records.mRecords[records.mCount];
        // Reuse goes by slot as well as by after effect. If last frame queued A, B and this one
        // queues A, C, slot 0 is kept and slot 1 is replaced; B, A would replace both.
        if (record == nullptr || record->GetAfterEffect() != afterEffect)
            record = std::make_unique<AfterEffectNode>(afterEffect);
        if (!record->Build()) {
            // The failed record stays in its slot uncounted, and the ones before it still run. If
            // the third of five fails, mCount ends at 2, the last two are taken and discarded, and
            // the result is false.
            built = false;
            continue;
        }
        ++records.mCount;
    }
    return built;
}

// The records point at the device's after effects: they go before any of those does.
void DropRecords() {
    State().mSceneRecords.Destroy();
    State().mLightRecords.Destroy();
}

} // namespace

void SceneAfterEffects::SelectSceneAfterEffects(Scene *scene) {
    if (scene == nullptr)
        return;
    Camera *camera = scene->GetActiveCamera();
    // The technique class: the three finest techniques allow after effects, the low one (6) only
    // the colour tint, any other none.
    const int32_t technique = K7EffectManager::GetCurrentTechnique();
    const bool allowed = technique >= 0 && technique <= 2;
    const bool low = technique == 6;
    const bool on = allowed && RenderDevice::AreAfterEffectsEnabled();

    // Set before the glow test below, which reads it: dimming the selection rules out glow. The
    // flags are written on every call, false included, because the frame driver tests them later
    // to choose its stages and passes.
    RenderDevice::SetAfterEffectFlag(RenderDevice::kAfterEffectDimSelection,
                                     RenderDevice::GetSelectDimAmount() > 0.0f && on);
    RenderDevice::SetAfterEffectFlag(RenderDevice::kAfterEffect2DShadow, scene->mb2DShadowEnabled && on);
    if (on) {
        if (RenderDevice::TestAfterEffectFlag(RenderDevice::kAfterEffectGlow) &&
            !RenderDevice::TestAfterEffectFlag(RenderDevice::kAfterEffectDimSelection))
            RenderDevice::QueueAfterEffect(kGlow, false);
        // The device flag alone is not enough; the active camera must also ask for depth of field.
        if (RenderDevice::TestAfterEffectFlag(RenderDevice::kAfterEffectDepthOfField) && camera != nullptr &&
            camera->mbDOFEnabled)
            RenderDevice::QueueAfterEffect(kDepthOfField, false);
        if (RenderDevice::TestAfterEffectFlag(RenderDevice::kAfterEffectDimSelection))
            RenderDevice::QueueAfterEffect(kDimSelection, false);
        if (RenderDevice::TestAfterEffectFlag(RenderDevice::kAfterEffect2DShadow))
            RenderDevice::QueueAfterEffect(k2DShadowFinal, false);
    }
    // Either the camera or the scene can ask for the tint, and neither the technique nor the
    // after-effect switch is consulted.
    const bool color = (camera != nullptr && camera->mFXColorActive) || scene->mFXColorActive;
    RenderDevice::SetAfterEffectFlag(RenderDevice::kAfterEffectColor, color);
    if (color)
        RenderDevice::QueueAfterEffect(kColor, false);
    const bool levels = !low && ((camera != nullptr && camera->mFXLevelsActive) || scene->mFXLevelsActive);
    RenderDevice::SetAfterEffectFlag(RenderDevice::kAfterEffectLevels, levels);
    if (levels)
        RenderDevice::QueueAfterEffect(kLevels, false);
    // The outline pair depends on the request, the technique and the detail level, not on the
    // after-effect switch. The outline is queued before its final step, and queue order is run
    // order.
    if (!low && RenderGlobalParams::GetAfterEffectSettings().mbOutlinesRequested &&
        K7EffectManager::GetDetailLevel() != 3) {
        RenderDevice::QueueAfterEffect(kOutline, false);
        RenderDevice::QueueAfterEffect(kFinalOutline, false);
    }
}

void SceneAfterEffects::QueueShadowBlurs(Scene *scene) {
    if (scene == nullptr || scene->mbHidden)
        return;
    std::vector<K7RenderTarget *> maps;
    scene->mShadowMaps.CollectShadowMaps(maps);
    // Only the number of maps matters here, as the type is derived from the index: three maps
    // queue 22, 23 and 24, while twelve stop at 29.
    const int32_t count = static_cast<int32_t>(maps.size()) < 8 ? static_cast<int32_t>(maps.size()) : 8;
    for (int32_t k = 0; k < count; ++k)
        RenderDevice::QueueAfterEffect(kShadowMap0Blur + k, true);
}

bool SceneAfterEffects::BuildPassRecords() {
    PassRecordState &state = State();
    // Registered before the first record exists, so the device can drop records as soon as there
    // are some.
    RenderDeviceHooks::Get().mpDropPassRecords = &DropRecords;
    const bool scene = BuildRecords(false, state.mSceneRecords);
    // Built even when the scene queue failed, so that the light queue is emptied too.
    const bool light = BuildRecords(true, state.mLightRecords);
    return scene && light;
}

int32_t SceneAfterEffects::GetPassRecordCount(bool lightRecords) {
    return (lightRecords ? State().mLightRecords : State().mSceneRecords).mCount;
}

AfterEffectNode *SceneAfterEffects::GetPassRecord(bool lightRecords, int32_t index) {
    return (lightRecords ? State().mLightRecords : State().mSceneRecords).Get(index);
}

bool SceneAfterEffects::RunSceneAfterEffect(int32_t index, int32_t pass, bool &writesScene) {
    writesScene = false;
    AfterEffectNode *record = State().mSceneRecords.Get(index);
    if (record == nullptr)
        return false;
    RenderDevice::SetRunningAfterEffectType(record->GetAfterEffect()->GetType());
    writesScene = record->GetAfterEffect()->mbWritesScene;
    record->Run(pass);
    return true;
}

bool SceneAfterEffects::ExecuteSceneAfterEffect(int32_t index, bool last, bool &writesScene) {
    writesScene = false;
    AfterEffectNode *root = State().mSceneRecords.Get(index);
    if (root == nullptr)
        return false;
    RenderDevice::SetRunningAfterEffectType(root->GetAfterEffect()->GetType());
    // Read before the tree executes, so the caller gets it even when Execute returns false; the
    // frame driver decides on it whether to swap the scene picture.
    writesScene = root->WritesBackBuffer();
    return root->Execute(last);
}

bool SceneAfterEffects::RunLightAfterEffect(int32_t index) {
    AfterEffectNode *record = State().mLightRecords.Get(index);
    if (record == nullptr)
        return false;
    RenderDevice::SetRunningAfterEffectType(record->GetAfterEffect()->GetType());
    record->Run(-1);
    return true;
}

bool SceneAfterEffects::RunLightAfterEffectOfType(int32_t effectType, int32_t pass) {
    const RecordArray &records = State().mLightRecords;
    // Only the first record of the type runs; a later one of the same type is passed over.
    for (int32_t i = 0; i < records.mCount; ++i)
        if (AfterEffectNode *record = records.Get(i);
            record != nullptr && record->GetAfterEffect()->GetType() == effectType) {
            RenderDevice::SetRunningAfterEffectType(effectType);
            record->Run(pass);
            return true;
        }
    return false;
}

int32_t SceneAfterEffects::GetLightAfterEffectType(int32_t index) {
    AfterEffectNode *record = State().mLightRecords.Get(index);
    return record != nullptr ? record->GetAfterEffect()->GetType() : K7EffectManager::kEffectTypeCount;
}

Camera *SceneAfterEffects::GetAfterEffectCamera() {
    PassRecordState &state = State();
    if (state.mpCamera == nullptr) {
        RenderDeviceHooks::Get().mpReleaseAfterEffectCamera = &DestroyAfterEffectCamera;
        state.mpCamera = new Camera();
        state.mpCamera->SetOrthographic(true);
    }
    return state.mpCamera;
}

void SceneAfterEffects::DestroyAfterEffectCamera() {
    delete State().mpCamera;
    // Cleared so that a repeated call deletes null, which does nothing, and the next request makes
    // a new camera.
    State().mpCamera = nullptr;
}

// Afterwards both counts are 0 and every index lookup gives null until the next BuildPassRecords.
void SceneAfterEffects::DestroyPassRecords() {
    RenderDevice::ClearAfterEffectQueues();
    // The records stop counting but stay for the next frame's build while the after effects
    // stand; the device drops them (DropRecords) before any after effect goes.
    State().mSceneRecords.Forget();
    State().mLightRecords.Forget();
}
