// The scene subsystem's entries in the hook tables of the layers below.
#include "Scene/SceneSubsystem.h"

#include "GameApp/EngineSubsystems.h"
#include "GameApp/Input/InputHooks.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/NavCam.h"
#include "Scene/Scene.h"
#include "Script/ScriptHooks.h"

namespace {

class SceneGameLogicHooks : public GameLogicAgentHooks {
public:
    Handle<PropertySet> GetAgentProperties(Agent *agent) override {
        return agent != nullptr ? Handle<PropertySet>(agent->mhProps) : Handle<PropertySet>();
    }
    Handle<PropertySet> FindAgentProperties(const Symbol &agentName) override {
        return GetAgentProperties(Agent::FindAgent(agentName));
    }
};

} // namespace

void InstallSceneSubsystem() {
    EngineSubsystemHooks &engine = EngineSubsystems::Get();
    engine.mpSceneUpdatePendingScenes = &Scene::UpdatePendingScenes;
    engine.mpAgentUpdatePendingSetups = &Agent::SetupPendingAgents;
    engine.mpSceneShutdownAll = &Scene::ShutdownAll;
    engine.mpPrepareScenesToRender = &Scene::PrepareScenesToRender;
    engine.mpCameraDefaultsRelease = &Camera::DeleteFixedCameras;
    engine.mpNavCamUpdateAll = &NavCam::UpdateAll;

    ScriptHooks &script = GetScriptHooks();
    script.mpGetAgentDescription = [] { return GetMetaClassDescription<Agent>(); };
    script.mpGetAgentName = [](Agent *agent, String &name) { name = agent != nullptr ? agent->mName : String(); };
    script.mpGetAgentScene = [](Agent *agent) { return agent != nullptr ? agent->mpScene.get() : nullptr; };
    script.mpGetAgentProperties = [](Agent *agent) {
        return agent != nullptr ? HandleBase(agent->mhProps) : HandleBase();
    };

    InputHooks &input = GetInputHooks();
    input.mpAgentToWeakID = [](Agent *agent) -> WeakPointerID * { return agent; };
    input.mpWeakIDToAgent = [](WeakPointerID *object) { return static_cast<Agent *>(object); };

    static SceneGameLogicHooks *sGameLogic = new SceneGameLogicHooks();
    GameLogicAgentHooks::Install(sGameLogic);
    SetAgentModuleAttach(AgentModule::eScene, &Scene::SetupSceneInstData);
    SetAgentModuleAttach(AgentModule::eCamera, &Camera::Attach);
    SetAgentModuleAttach(AgentModule::eNavCam, &NavCam::Attach);

    InstallSceneSaveGameHooks();

    GameWindowServices services = GameWindowHooks::Get();
    services.mUpdateAllAspectRatios = &Camera::UpdateAllAspectRatios;
    GameWindowHooks::Install(services);
}
