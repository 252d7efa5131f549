// What a scene hands the renderer: its render objects in render-layer order, its viewports, its
// lights and light groups, and its part of drawing one camera's view (the screen-effect
// parameters it publishes and the order in which its objects draw).

#include "Render/Device/RenderDevice.h"
#include "Render/Device/RenderGlobalParams.h"
#include "Render/Scene/LightGroup.h"
#include "Render/Scene/LightInstance.h"
#include "Render/Scene/RenderObjectInterface.h"
#include "Render/Scene/RenderObject_Viewport.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"

namespace {

// Keeps the scene's render objects, viewports and lights in lists and takes them through a frame.
// PrepareScenesToRender starts the frame for the open scenes, Render writes the shared screen
// effects, has the objects render with the scene's instance manager, sorts the wanted passes and
// then prepares the viewports, and EndFrame empties the managers again. Drawing passes over
// objects and viewports whose agent is null or hidden, while clearing and updating do not look at
// visibility. RenderSingleObject is a shorter path for one object, which it draws without asking
// whether its agent is hidden.
bool IsDrawn(Agent *agent) { return agent != nullptr && !agent->mbHidden; }

} // namespace

// ---- Render objects -------------------------------------------------------------------------------

void Scene::AddRenderObject(RenderObjectInterface *object) {
    if (object == nullptr)
        return;
    // In front of the first object of a greater layer: equal layers keep their arrival order.
    RenderObjectInterface *before = mRenderObjects.GetHead();
    // The walk relies on the list being sorted already, since it stops at the first greater layer.
    // With layers 0, 5, 5, 10 and a new 5, it passes 0, 5 and 5 and stops at 10, so the new object
    // goes in just before 10. If no layer is greater, the position handed to Insert is null.
    while (before != nullptr && before->mRenderLayer <= object->mRenderLayer)
        before = LinkedList<RenderObjectInterface, 0>::Next(before);
    mRenderObjects.Insert(before, object);
}

void Scene::RemoveRenderObject(RenderObjectInterface *object) { mRenderObjects.Remove(object); }

// Objects of a null or hidden agent are passed over, so showing an agent later does not make up
// for an invalidation it missed while hidden.
void Scene::InvalidateRenderObjects() {
    for (RenderObjectInterface *object = mRenderObjects.GetHead(); object != nullptr;
         object = LinkedList<RenderObjectInterface, 0>::Next(object))
        if (IsDrawn(object->GetAgent()))
            object->Invalidate();
}

// ---- Viewports ------------------------------------------------------------------------------------

void Scene::AddViewport(RenderObject_Viewport *viewport) {
    if (viewport != nullptr)
        mViewports.AddTail(viewport);
}

void Scene::RemoveViewport(RenderObject_Viewport *viewport) { mViewports.Remove(viewport); }

int32_t Scene::CountVisibleViewports() {
    int32_t count = 0;
    for (RenderObject_Viewport *viewport = mViewports.GetHead(); viewport != nullptr;
         viewport = LinkedList<RenderObject_Viewport, 0>::Next(viewport))
        if (IsDrawn(viewport->GetAgent()))
            ++count;
    return count;
}

void Scene::UpdateViewports() {
    // The scene's manager is emptied before the viewports update, so nothing collected earlier is
    // left in it when Render runs. Hidden viewports are updated as well; visibility counts only in
    // CountVisibleViewports and Render.
    mRenderInstManager.ClearAll();
    for (RenderObject_Viewport *viewport = mViewports.GetHead(); viewport != nullptr;
         viewport = LinkedList<RenderObject_Viewport, 0>::Next(viewport))
        viewport->Update();
}

void Scene::PrepareScenesToRender() {
    for (Scene *scene = GetOpenScenes().GetHead(); scene != nullptr; scene = OpenSceneList::Next(scene)) {
        if (!scene->mbHidden)
            scene->PrepareToRender();
        // Outside the test on purpose of order: a hidden scene skips its preparation but still has
        // its instance manager cleared and its viewports updated.
        scene->UpdateViewports();
    }
}

void Scene::PrepareRenderObjects() {
    for (RenderObjectInterface *object = mRenderObjects.GetHead(); object != nullptr;
         object = LinkedList<RenderObjectInterface, 0>::Next(object))
        if (IsDrawn(object->GetAgent()))
            object->PrepareToDraw();
    // Set even when the list is empty or every agent is hidden: it says that the pass ran, not
    // that an object was prepared.
    mbPrepared = true;
}

// ---- Lights ---------------------------------------------------------------------------------------

void Scene::AddLightInstance(LightInstance *light) {
    if (light != nullptr)
        mLightInstances.AddTail(light);
}

// Takes the light out of three places: the scene's list, the shadow maps and the groups it names.
// The light must still be alive, because its group names are read last.
void Scene::RemoveLightInstance(LightInstance *light) {
    if (light == nullptr)
        return;
    mLightInstances.Remove(light);
    mShadowMaps.RemoveLight(light);
    // Only groups the scene has: making a missing group to remove nothing from it would leave an
    // empty group behind.
    for (const String &name : light->mGroups)
        if (LightGroup *group = GetLightGroup(Symbol(name), false))
            group->RemoveLight(light);
}

// ---- Drawing one view -----------------------------------------------------------------------------

void Scene::Render(Camera *camera, K7CullingModeInterface *cullingMode, uint32_t passMask) {
    // A hidden scene is not drawn.
    if (mbHidden)
        return;
    // The scene's screen effects.
    RenderGlobalParams::ScreenEffects &effects = RenderGlobalParams::GetScreenEffects();
    // These four values are written on each call for a visible scene, whether or not its
    // after-effects are enabled. They go through a reference to shared parameters, so they outlast
    // this call.
    effects.m2DShadowBIntensity = m2DShadowBIntensity;
    effects.m2DShadowCIntensity = m2DShadowCIntensity;
    effects.mbHDRLightmapsEnabled = mbHDRLightmapsEnabled;
    effects.mHDRLightmapsIntensity = mHDRLightmapsIntensity;
    // A camera's own colour filter and levels, when on, stand for the scene's.
    if (mbAfterEffectEnabled) {
        // Colour filter and levels are chosen separately. A camera with mFXColorActive on and
        // mFXLevelsActive off gives its own filter together with the scene's levels. A null camera
        // takes the scene's values for both.
        if (camera != nullptr && camera->mFXColorActive) {
            effects.mColorFilterOpacity = camera->mFXColorOpacity;
            effects.mColorFilter = camera->mFXColor;
        } else {
            effects.mColorFilterOpacity = mFXColorOpacity;
            effects.mColorFilter = mFXColor;
        }
        if (camera != nullptr && camera->mFXLevelsActive) {
            effects.mLevelsBlack = camera->mFXLevelsBlack;
            effects.mLevelsWhite = camera->mFXLevelsWhite;
            effects.mLevelsIntensity = camera->mFXLevelsIntensity;
            effects.mLevelsSaturationR = camera->mFXLevelsSaturationR;
            effects.mLevelsSaturationG = camera->mFXLevelsSaturationG;
            effects.mLevelsSaturationB = camera->mFXLevelsSaturationB;
            effects.mLevelsSaturationRGB = camera->mFXLevelsSaturationRGB;
        } else {
            effects.mLevelsBlack = mFXLevelsBlack;
            effects.mLevelsWhite = mFXLevelsWhite;
            effects.mLevelsIntensity = mFXLevelsIntensity;
            effects.mLevelsSaturationR = mFXLevelsSaturationR;
            effects.mLevelsSaturationG = mFXLevelsSaturationG;
            effects.mLevelsSaturationB = mFXLevelsSaturationB;
            effects.mLevelsSaturationRGB = mFXLevelsSaturationRGB;
        }
        // This flag comes from the scene alone; no camera setting replaces it.
        effects.mbCartoonEnabled = mbCartoonEnabled;
    }
    // The objects in list order, then the wanted passes sorted.
    if (camera != nullptr) {
        // One record serves all objects of the view, so they share the same manager, pass mask,
        // camera and culling mode. Without a camera the objects and the sort are skipped, yet the
        // viewports below are still prepared.
        const RenderObjectContext record{&mRenderInstManager, passMask, camera, cullingMode, false};
        for (RenderObjectInterface *object = mRenderObjects.GetHead(); object != nullptr;
             object = LinkedList<RenderObjectInterface, 0>::Next(object))
            if (IsDrawn(object->GetAgent()))
                object->Render(record);
        // Sorting waits until the last object has rendered, so that the sort covers what all of
        // them added.
        mRenderInstManager.SortPasses(passMask);
    }
    // Each viewport draws the scene.
    for (RenderObject_Viewport *viewport = mViewports.GetHead(); viewport != nullptr;
         viewport = LinkedList<RenderObject_Viewport, 0>::Next(viewport))
        if (IsDrawn(viewport->GetAgent()))
            viewport->Prepare(passMask);
}

void Scene::RenderSingleObject(RenderObjectInterface *object, Camera *camera, K7CullingModeInterface *cullingMode,
                               uint32_t passMask) {
    if (mbHidden)
        return;
    RenderGlobalParams::ScreenEffects &effects = RenderGlobalParams::GetScreenEffects();
    // Only the two shadow intensities are written here. Lightmap, filter, levels and cartoon
    // values stay as the last writer left them.
    effects.m2DShadowBIntensity = m2DShadowBIntensity;
    effects.m2DShadowCIntensity = m2DShadowCIntensity;
    if (camera == nullptr || object == nullptr)
        return;
    const RenderObjectContext record{&mRenderInstManager, passMask, camera, cullingMode, false};
    object->Render(record);
    mRenderInstManager.SortPasses(passMask);
}

bool Scene::UpdateShadows() { return mShadowMaps.Update(); }

void Scene::ReleaseShadowMaps() { mShadowMaps.ReleaseAll(); }

void Scene::EndFrame() {
    // The scene and each viewport have a manager of their own, and both kinds are emptied here,
    // for hidden viewports too.
    mRenderInstManager.ClearAll();
    for (RenderObject_Viewport *viewport = mViewports.GetHead(); viewport != nullptr;
         viewport = LinkedList<RenderObject_Viewport, 0>::Next(viewport))
        viewport->GetManager().ClearAll();
}

void Scene::EndFrameAll() {
    // Hidden scenes are included, matching PrepareScenesToRender, which updates their viewports as
    // well.
    for (Scene *scene = GetOpenScenes().GetHead(); scene != nullptr; scene = OpenSceneList::Next(scene))
        scene->EndFrame();
}
