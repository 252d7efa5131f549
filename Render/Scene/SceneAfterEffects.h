// The scene side of the after-effect chain: what a scene asks of the device's after effects each
// frame (by technique class, switch, scene and camera), the shadow-map blurs of the light queue,
// the pass records built from the device's two queues (AfterEffectNode.h, at most
// RenderDevice::kMaxPassRecords per queue) and the orthographic camera of the screen passes.
// Records point at the device's after effects, so the device drops them before it destroys or
// replaces one (RenderDeviceHooks). Main thread only.
#pragma once

#include <cstdint>

class AfterEffectNode;
class Camera;
class Scene;

class SceneAfterEffects {
public:
    // Queues what the scene needs this frame (with its active camera).
    static void SelectSceneAfterEffects(Scene *scene);
    // Queues the shadow-map blurs of a visible scene's first eight shadow maps.
    static void QueueShadowBlurs(Scene *scene);
    // Turns both queues into pass records (emptying them); false when a record cannot be
    // prepared. Past kMaxPassRecords a queue's after effects are ignored, with one console line.
    static bool BuildPassRecords();
    static int32_t GetPassRecordCount(bool lightRecords);
    static AfterEffectNode *GetPassRecord(bool lightRecords, int32_t index);
    // Runs scene record `index` (every pass when `pass` is -1); false (and writesScene false)
    // when there is none.
    static bool RunSceneAfterEffect(int32_t index, int32_t pass, bool &writesScene);
    // Executes scene tree `index` (AfterEffectNode::Execute) with its type as the running one;
    // `last`: the tree's last pass draws into the back buffer. False for a missing tree or one
    // that could not draw.
    static bool ExecuteSceneAfterEffect(int32_t index, bool last, bool &writesScene);
    static bool RunLightAfterEffect(int32_t index);
    static bool RunLightAfterEffectOfType(int32_t effectType, int32_t pass);
    // The type of light record `index`, or 56 (one past the last type) when there is none.
    static int32_t GetLightAfterEffectType(int32_t index);
    // The orthographic camera of the screen passes, made on first request.
    static Camera *GetAfterEffectCamera();
    static void DestroyAfterEffectCamera();
    // Empties both queues and destroys both arrays' records.
    static void DestroyPassRecords();

    SceneAfterEffects() = delete;
};
