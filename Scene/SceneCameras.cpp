// Camera layers and the active camera. A scene's layers are newest first; the default layer, made
// when the scene opens and named after it, is the oldest (the last). The active camera is the top
// camera of the newest layer that has one; it is cached, and every change of it runs the scene's
// camera-change functions with the camera agent's name.
//
// Those functions are scripts, and a script may remove layers or close the scene (which frees
// every layer). So every layer operation completes its change before it notifies, and the
// notification takes the names and the agent's name first and stops once the scene is gone.
#include "Core/Containers/DCArray.h"
#include "GameApp/GameEngine.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/Scene.h"
#include "Script/ScriptManager.h"

// ---- A layer ----------------------------------------------------------------------------------------

Camera *Scene::CameraLayer::GetTopCamera() {
    while (!mCameras.IsEmpty()) {
        if (Camera *camera = mCameras.Front().get())
            return camera;
        mCameras.PopFront();
    }
    return nullptr;
}

void Scene::CameraLayer::PushCamera(Camera *camera) {
    if (camera == nullptr || GetTopCamera() == camera)
        return;
    mCameras.PushFront(WeakPtr<Camera>(camera));
    mpScene->OnActiveCameraChanged();
}

void Scene::CameraLayer::RemoveCamera(Camera *camera) {
    if (camera == nullptr)
        return;
    Scene *scene = mpScene;
    const bool wasActive = scene->GetActiveCamera() == camera;
    for (auto it = mCameras.begin(); it != mCameras.end(); ++it) {
        if (it->get() == camera) {
            mCameras.Erase(it);
            if (wasActive)
                scene->OnActiveCameraChanged();
            return;
        }
    }
}

void Scene::CameraLayer::SetCamera(Camera *camera) {
    if (mCameras.GetCount() == 1 && camera != nullptr && mCameras.Front().get() == camera)
        return;
    while (!mCameras.IsEmpty())
        mCameras.PopFront();
    if (camera != nullptr)
        PushCamera(camera);
    else
        mpScene->OnActiveCameraChanged();
}

void Scene::CameraLayer::SetCameraByAgentName(const String &name) {
    AgentInfo *entry = mpScene->FindAgentInfo(Symbol(name));
    if (entry == nullptr) {
        SetCamera(nullptr);
        return;
    }
    Agent *agent = entry->mpAgent.get();
    if (agent == nullptr)
        return;
    SetCamera(agent->mpNode ? agent->mpNode->GetObjData<Camera>(Symbol(), false) : nullptr);
}

// ---- The scene's layers ---------------------------------------------------------------------------

Scene::CameraLayer *Scene::CreateCameraLayer(const String &name, int32_t priority) {
    auto *layer = new CameraLayer();
    layer->mpScene = this;
    layer->mName = name;
    layer->mPriority = priority;
    mCameraLayers.AddHead(layer);
    if (layer->GetTopCamera() != nullptr)
        OnActiveCameraChanged();
    return layer;
}

Scene::CameraLayer *Scene::FindCameraLayer(const String &name, int32_t priority) {
    for (CameraLayer *layer = mCameraLayers.GetHead(); layer != nullptr; layer = CameraLayerList::Next(layer))
        if (layer->mName == name && layer->mPriority == priority)
            return layer;
    return nullptr;
}

void Scene::RemoveCameraLayer(const String &name, int32_t priority) {
    CameraLayer *layer = FindCameraLayer(name, priority);
    if (layer == nullptr)
        return;
    Camera *top = layer->GetTopCamera();
    const bool wasActive = top != nullptr && GetActiveCamera() == top;
    // The layer is gone before anybody hears of it.
    mCameraLayers.Remove(layer);
    delete layer;
    if (GameEngine::GetRenderDelay() < 1)
        GameEngine::SetRenderDelay(1);
    if (wasActive)
        OnActiveCameraChanged();
}

void Scene::DeleteCameraLayers() {
    while (CameraLayer *layer = mCameraLayers.RemoveHead())
        delete layer;
    mActiveCamera = nullptr;
}

Camera *Scene::GetActiveCamera() {
    if (Camera *cached = mActiveCamera.get())
        return cached;
    for (CameraLayer *layer = mCameraLayers.GetHead(); layer != nullptr; layer = CameraLayerList::Next(layer)) {
        if (Camera *camera = layer->GetTopCamera()) {
            mActiveCamera = camera;
            return camera;
        }
    }
    return nullptr;
}

void Scene::OnActiveCameraChanged() {
    mActiveCamera = nullptr;
    if (ScriptManager::GetState() == nullptr || mCameraChangeCallbacks.IsEmpty())
        return;
    Camera *camera = GetActiveCamera();
    Agent *agent = camera != nullptr ? camera->GetAgent() : nullptr;
    if (agent == nullptr)
        return;
    // Copies: a function may add names, close the scene (which empties them) or delete the agent.
    const String agentName = agent->mName;
    const DCArray<String> names(mCameraChangeCallbacks);
    WeakPtr<Scene> self(this);
    for (const String &name : names) {
        if (!self || !mbActive || mbShuttingDown)
            return;
        if (!name.empty())
            ScriptManager::CallGlobalFunction(name, agentName);
    }
}

// ---- The default layer --------------------------------------------------------------------------

void Scene::PushCamera(Camera *camera) {
    if (CameraLayer *layer = GetDefaultCameraLayer())
        layer->PushCamera(camera);
}

void Scene::PopCamera(Camera *camera) {
    if (CameraLayer *layer = GetDefaultCameraLayer())
        layer->RemoveCamera(camera);
}

void Scene::SetCamera(Camera *camera) {
    if (CameraLayer *layer = GetDefaultCameraLayer())
        layer->SetCamera(camera);
}
