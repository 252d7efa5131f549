// The scene renderer's frame step.
#include "Render/Scene/SceneRenderer.h"

#include "Render/Device/RenderDevice.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/RenderBatch.h"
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
        RenderContext context;
        scene->Render(camera, nullptr, context);
        ++sScenesDrawn;
    }
    if (inScene)
        RenderDevice::EndScene();
}
