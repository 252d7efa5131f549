// The scene subsystem's registration.
#include "Scene/SceneTypeDescriptions.h"

#include "Core/Containers/DCArray.h"
#include "Resource/ObjCache/Handle.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"

void InitializeSceneMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        MetaRegisterTypes<Scene::AgentInfo, DCArray<HandleLock<Scene>>, DCArray<Handle<Scene>>, Scene::AddSceneInfo,
                          DCArray<Scene::AddSceneInfo>, DCArray<Ptr<Agent>>, Agent>();
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<Scene, Handle<Scene>>();
        break;
    }
}
