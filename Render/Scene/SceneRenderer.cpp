// The scene renderer's frame step.
#include "Render/Scene/SceneRenderer.h"

#include "Render/Device/RenderDevice.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/K7RenderBucket.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

namespace {
constinit int32_t sScenesDrawn = 0;
} // namespace

int32_t SceneRenderer::GetScenesDrawn() { return sScenesDrawn; }

void SceneRenderer::RenderScenes(bool, bool) {
    sScenesDrawn = 0;
    if (RenderDevice::GetDevice() == nullptr || !RenderDevice::GetState().mbReady)
        return;
    bool inScene = false;
    for (Scene *scene = Scene::GetOpenScenes().GetHead(); scene != nullptr; scene = Scene::OpenSceneList::Next(scene)) {
        if (scene->IsHidden())
            continue;
        Camera *camera = scene->GetActiveCamera();
        if (camera == nullptr)
            continue;
        for (LightGroup *group = scene->mLightGroups.GetHead(); group != nullptr;
             group = LinkedList<LightGroup, 0>::Next(group))
            group->PeriodicCall();
        if (!inScene) {
            if (!RenderDevice::BeginScene())
                return;
            inScene = true;
        }
        // The scene's objects fill its main pass, which one trip to the back buffer then draws
        // (the engine has cleared it already).
        const uint32_t passes = 1u << RenderObject_Mesh::kMainPass;
        scene->Render(camera, nullptr, passes);
        K7RenderBucket bucket(nullptr, false, nullptr);
        bucket.mbClearColor = false;
        bucket.mbClearDepth = false;
        bucket.AddManagerPass(scene).AddPass(RenderObject_Mesh::kMainPass);
        bucket.Render(true);
        ++sScenesDrawn;
    }
    if (inScene)
        RenderDevice::EndScene();
}
