// The scene subsystem's entries in the hook tables of the layers below.
#include "Scene/SceneSubsystem.h"

#include "GameApp/EngineSubsystems.h"
#include "GameApp/Input/InputHooks.h"
#include "GameApp/Window/GameWindowServices.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Camera.h"
#include "Scene/NavCam.h"
#include "Scene/Cursor.h"
#include "Scene/Rollover.h"
#include "Scene/Scene.h"
#include "Scene/Selectable.h"
#include "Scene/Trigger.h"
#include "Script/ScriptHooks.h"

namespace {

// Connects the scene classes to the layers below by filling those layers' hook tables with static
// functions and small lambdas. InstallSceneSubsystem writes the engine, script and input tables in
// place, installs the game-logic object, registers the module attach steps and finally hands over
// an edited copy of the window services. Calls then come back through these entries, so the lower
// layers need not name the scene classes' functions. Entries that read from an agent answer a null
// one with an empty value.
class SceneGameLogicHooks : public GameLogicAgentHooks {
public:
    Handle<PropertySet> GetAgentProperties(Agent *agent) override {
        return agent != nullptr ? Handle<PropertySet>(agent->mhProps) : Handle<PropertySet>();
    }
    // A null result from FindAgent needs no test here: GetAgentProperties turns it into an empty
    // handle.
    Handle<PropertySet> FindAgentProperties(const Symbol &agentName) override {
        return GetAgentProperties(Agent::FindAgent(agentName));
    }
};

} // namespace

void InstallSceneSubsystem() {
    // This is a reference to the table itself, so each assignment takes effect at once and no
    // install call follows.
    EngineSubsystemHooks &engine = EngineSubsystems::Get();
    engine.mpSceneUpdatePendingScenes = &Scene::UpdatePendingScenes;
    engine.mpAgentUpdatePendingSetups = &Agent::SetupPendingAgents;
    engine.mpSceneShutdownAll = &Scene::ShutdownAll;
    engine.mpPrepareScenesToRender = &Scene::PrepareScenesToRender;
    engine.mpFinishScenesRender = &Scene::EndFrameAll;
    engine.mpCameraDefaultsRelease = &Camera::DeleteFixedCameras;
    engine.mpNavCamUpdateAll = &NavCam::UpdateAll;
    engine.mpTriggerUpdateAll = &Trigger::UpdateAll;
    engine.mpCursorEnsureDefault = &Cursor::Initialize;
    engine.mpCursorReloadAll = &Cursor::ReleaseAllHandles;
    engine.mpCursorDeleteAll = &Cursor::DeleteAll;

    ScriptHooks &script = GetScriptHooks();
    script.mpGetAgentDescription = [] { return GetMetaClassDescription<Agent>(); };
    // For a null agent the name is overwritten with an empty one, so the caller does not go on
    // with a string left from an earlier call.
    script.mpGetAgentName = [](Agent *agent, String &name) { name = agent != nullptr ? agent->mName : String(); };
    script.mpGetAgentScene = [](Agent *agent) { return agent != nullptr ? agent->mpScene.get() : nullptr; };
    script.mpGetAgentProperties = [](Agent *agent) {
        return agent != nullptr ? HandleBase(agent->mhProps) : HandleBase();
    };
    script.mpClearCursorScriptCallbacks = &Cursor::ClearAllRolloverCallbacks;

    InputHooks &input = GetInputHooks();
    input.mpAgentToWeakID = [](Agent *agent) -> WeakPointerID * { return agent; };
    // The reverse of the entry above. The cast is unchecked, so the object must really be an
    // Agent, as it is when it came from mpAgentToWeakID.
    input.mpWeakIDToAgent = [](WeakPointerID *object) { return static_cast<Agent *>(object); };
    input.mpUpdateCursorPositions = &Cursor::UpdateFromDevices;
    input.mpGetFirstCursorIndex = [] {
        const Cursor *first = Cursor::GetFirst();
        // Without a cursor the answer is 0, so a caller cannot tell from this value alone that
        // none exists.
        return first != nullptr ? first->GetIndex() : 0;
    };
    input.mpCreateCursor = [] { return Cursor::Create()->GetIndex(); };

    // The initialiser runs on the first call only, so a repeated installation passes the same
    // object again. It is not deleted here, which keeps the installed pointer valid.
    static SceneGameLogicHooks *sGameLogic = new SceneGameLogicHooks();
    GameLogicAgentHooks::Install(sGameLogic);
    SetAgentModuleAttach(AgentModule::eScene, &Scene::SetupSceneInstData);
    SetAgentModuleAttach(AgentModule::eCamera, &Camera::Attach);
    SetAgentModuleAttach(AgentModule::eNavCam, &NavCam::Attach);
    SetAgentModuleAttach(AgentModule::eSelectable, &Selectable::Attach);
    SetAgentModuleAttach(AgentModule::eRollover, &Rollover::Attach);
    SetAgentModuleAttach(AgentModule::eTrigger, &Trigger::Attach);

    InstallSceneSaveGameHooks();

    // Unlike the tables above, this is a copy. Starting from the current services keeps the
    // entries not assigned here, and nothing assigned below counts until Install hands the copy
    // back.
    GameWindowServices services = GameWindowHooks::Get();
    services.mUpdateAllAspectRatios = &Camera::UpdateAllAspectRatios;
    services.mPickAgent = &Selectable::PickAgentAt;
    services.mIsAgentAtPoint = &Selectable::IsAgentAtPoint;
    services.mGetCursorObjectPos = [](int index, int &x, int &y) {
        const Cursor *cursor = GetCursor(index);
        // On an unknown index x and y are left untouched, so callers must look at the result
        // before using them.
        if (cursor == nullptr)
            return false;
        cursor->GetPos(x, y);
        return true;
    };
    services.mIsMultipleCursors = &Cursor::IsMultipleEnabled;
    GameWindowHooks::Install(services);
}
