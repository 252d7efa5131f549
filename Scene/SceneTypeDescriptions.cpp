// The scene subsystem's registration.
#include "Scene/SceneTypeDescriptions.h"

#include "Core/Containers/DCArray.h"
#include "Resource/ObjCache/Handle.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/NavCam.h"
#include "Scene/Rollover.h"
#include "Scene/Scene.h"
#include "Scene/Selectable.h"
#include "Scene/Trigger.h"

void InitializeSceneMetaClassDescriptions(MetaRegistrationPhase phase) {
    switch (phase) {
    case MetaRegistrationPhase::eOperations:
        break;
    case MetaRegistrationPhase::eTypes:
        MetaRegisterTypes<Scene::AgentInfo, DCArray<HandleLock<Scene>>, DCArray<Handle<Scene>>, Scene::AddSceneInfo,
                          DCArray<Scene::AddSceneInfo>, DCArray<Ptr<Agent>>, Agent>();
        MetaRegisterTypes<NavCam::EnumMode>();
        // The navigation camera with its target pointer and its two value classes.
        MetaRegisterTypes<WeakPtr<Agent>, SingleValue<Transform>, SingleContributionValue<float>, NavCam>();
        // The camera (built on first use in the original order; registered here so that every
        // stored type is known from the start).
        MetaRegisterTypes<Camera>();
        // The modules of selection, triggers and rollover.
        MetaRegisterTypes<Selectable, Trigger, Rollover>();
        break;
    case MetaRegistrationPhase::eResources:
        MetaRegisterTypes<Scene, Handle<Scene>>();
        break;
    }
}
