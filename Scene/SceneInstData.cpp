// The scene module.
#include "Scene/SceneInstData.h"

#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"

// A null agent gives a null scene and an empty body. The scene pointer is kept because the
// destructor passes it to name whose callbacks to remove.
SceneInstData::SceneInstData(Agent *agent) : mpAgent(agent), mpScene(agent != nullptr ? agent->mpScene.get() : nullptr) {
    // The scene takes the current values of its keys at once.
    if (PropertySet *props = agent != nullptr ? agent->GetProperties() : nullptr)
        props->CallCallbacksOf(mpScene, 1);
}

SceneInstData::~SceneInstData() {
    if (PropertySet *props = mpAgent ? mpAgent->GetProperties() : nullptr)
        props->RemoveAllCallbacks(mpScene);
    // Let go of the agent last, since the property set above is reached through it.
    mpAgent = nullptr;
}

namespace {

// No New: the module is made by SetupSceneInstData only.
const MetaObjectFunctions kSceneInstDataFunctions = {
    nullptr,
    [](void *p) { delete static_cast<SceneInstData *>(p); },
    [](void *) {},
    [](void *, const void *) {},
    [](void *p) { static_cast<SceneInstData *>(p)->~SceneInstData(); },
    nullptr,
};

} // namespace

void SceneInstData::InitMetaClassDescription(MetaClassDescription *pDesc) { pDesc->mpVTable = &kSceneInstDataFunctions; }

void Scene::SetupSceneInstData(Agent *agent, const Handle<PropertySet> &moduleSet) {
    // The node is required because the module is stored on it.
    if (agent == nullptr || agent->mbReferenced || !agent->mpNode || agent->mpScene == nullptr)
        return;
    PropertySet *props = agent->GetProperties();
    if (props == nullptr || moduleSet.IsNull() || !props->IsMyParent(moduleSet, true))
        return;
    // A repeated call for the same agent ends here, so its node gets one module.
    if (agent->mpNode->GetObjData<SceneInstData>(Symbol(), false) != nullptr)
        return;
    // The constructor finishes before AddObjData is called, so callbacks it runs cannot yet find
    // the module on the node.
    agent->mpNode->AddObjData(new SceneInstData(agent), Symbol());
}
