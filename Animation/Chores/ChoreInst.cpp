// ChoreInst: one playing copy of a chore (see the header).
#include "Animation/Chores/ChoreInst.h"

#include "Animation/Playback/AnimationManager.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreAgent.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/Reflection/MetaBuilder.h"
#include "GameApp/GameEngine.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Scene/Agent.h"
#include "Scene/NavCam.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"

namespace {

using CompletionCallback = Method1<ChoreInst, PlaybackController, Ptr<ChoreInst>>;

// Roles named so are left out of the chore, exactly as written.
constexpr const char kSkipRole[] = "__skip";
// Searched for anywhere in the role's name, not just at its end.
constexpr const char kSceneMark[] = ".scene";

} // namespace

// Built on first use, so instances created during static initialization also find a ready list.
LinkedList<ChoreInst, 0> &ChoreInst::GetList() {
    static LinkedList<ChoreInst, 0> sList;
    return sList;
}

ChoreInst::ChoreInst() { GetList().AddTail(this); }

// A copy shares nothing and is listed nowhere: the source keeps its agent instances and links.
ChoreInst::ChoreInst(const ChoreInst &) : ListNode<ChoreInst, 0>() {}

ChoreInst::~ChoreInst() {
    // Still set only when playback has not completed. The controller is killed and flushed before
    // the agent instances are deleted, because its callback lists refer to them and to this
    // object.
    if (PlaybackController *controller = mpController.get()) {
        controller->Kill();
        PlaybackController::UpdateAllNoTime();
    }
    while (ChoreAgentInst *inst = mAgentInsts.RemoveHead())
        delete inst;
    mAgentNames.Clear();
    GetList().Remove(this);
    mpController = nullptr;
    mhChore.Clear();
}

void ChoreInst::SetChore(const Handle<Chore> &chore) { mhChore = chore; }

void ChoreInst::SetController(Ptr<PlaybackController> controller) {
    mpController = controller;
    // The controller has to be set before Build, as AddAgent returns null for every role without
    // one.
    if (PlaybackController *c = mpController.get())
        c->mStopCallbacks.AddTail(new CompletionCallback(this, &ChoreInst::PlaybackCompleted));
}

void ChoreInst::Build(const Map<String, String> &remap) {
    // The chore is reached again for every role: a role's set-up may load or change it.
    for (int32_t i = 0;; ++i) {
        // A null chore, or an index past the current number of roles, ends the loop, so a chore
        // that shrinks during the build is not read beyond its end.
        Chore *chore = mhChore.GetObject();
        if (chore == nullptr || i >= chore->GetNumAgents())
            break;
        ChoreAgent *role = chore->GetChoreAgent(i);
        if (role == nullptr)
            continue;
        String name = role->mAgentName;
        // Remapping comes before the skip test, so a caller can drop a role by mapping it to
        // "__skip" or to an empty name.
        if (const String *mapped = remap.GetValue(name)) {
            ConsoleOut(3) << "Remapping chore agent \"" << name << "\" to world agent \"" << *mapped << "\"\n";
            name = *mapped;
        }
        if (name.empty() || name == kSkipRole)
            continue;
        Agent *agent = Agent::FindAgent(Symbol(name));
        // A role naming a scene plays on the visible scene's own agent when its own is missing
        // or comes from a referenced scene.
        if (name.find(kSceneMark) != String::npos && (agent == nullptr || agent->mbReferenced)) {
            // With no visible scene the earlier result stands: an agent from a referenced scene is
            // still used, and a missing one is reported below.
            if (Scene *visible = Scene::GetFirstVisibleScene()) {
                agent = visible->GetSceneAgent();
                if (agent != nullptr)
                    ConsoleOut(2) << "ChoreInst::Build() - " << name << " not found! Replacing with current scene: "
                                  << agent->mName << "\n";
            }
        }
        // An unresolved role costs only itself; the remaining roles are still built.
        if (agent == nullptr) {
            ConsoleOut(0) << chore->mName << ": Chore agent \"" << name << "\" could not be found in the world.\n";
            continue;
        }
        ChoreAgentInst *inst = AddAgent(role, agent);
        if (inst == nullptr)
            continue;
        if (AnimationManager *manager = AnimationManager::GetOrCreate(agent)) {
            manager->SetAgent(agent);
            manager->ApplyAnimation(mpController.get(), inst, 0xFFFFFFFFu, 0, 0);
        }
    }
}

ChoreAgentInst *ChoreInst::AddAgent(ChoreAgent *choreAgent, Agent *agent) {
    if (choreAgent == nullptr || agent == nullptr)
        return nullptr;
    // Stored even when no instance comes of it, so that other roles can resolve this one as an
    // attachment target. For a role "A" played by world agent "B", GetRemappedName("A") then
    // returns "B".
    mAgentNames[choreAgent->mAgentName] = agent->mName;
    Chore *chore = mhChore.GetObject();
    if (chore == nullptr || !mpController)
        return nullptr;
    ChoreAgentInst *inst = chore->CreateAgentInstance(agent, choreAgent, mpController);
    if (inst == nullptr)
        return nullptr;
    // The owner is set before the controller: the play-state callback registered by SetController
    // asks the owner to translate attachment names.
    inst->SetChoreInst(this);
    // From here the list owns the instance, and the destructor deletes it.
    mAgentInsts.AddTail(inst);
    if (Node *node = agent->mpNode.get())
        if (RenderObject_Mesh *mesh = node->GetObjData<RenderObject_Mesh>(Symbol(), false))
            mesh->PrepareToDraw();
    inst->SetController(mpController);
    return inst;
}

ChoreAgentInst *ChoreInst::FindAgentInst(const Agent *agent) const {
    // Instances whose agent was deleted or released also report null, so without this test a null
    // argument would match one of them.
    if (agent == nullptr)
        return nullptr;
    for (ChoreAgentInst *inst = mAgentInsts.GetHead(); inst != nullptr; inst = LinkedList<ChoreAgentInst, 0>::Next(inst))
        if (inst->GetAgent() == agent)
            return inst;
    return nullptr;
}

ChoreAgentInst *ChoreInst::FindAgentInstByName(const String &name) const {
    for (ChoreAgentInst *inst = mAgentInsts.GetHead(); inst != nullptr; inst = LinkedList<ChoreAgentInst, 0>::Next(inst))
        if (Agent *agent = inst->GetAgent(); agent != nullptr && agent->mName == name)
            return inst;
    return nullptr;
}

const String &ChoreInst::GetRemappedName(const String &choreAgentName) const {
    // The result refers either into the map or to the argument itself, so the caller must keep the
    // argument alive, and must not hold the result across a change of the map.
    const String *mapped = mAgentNames.GetValue(choreAgentName);
    return mapped != nullptr ? *mapped : choreAgentName;
}

void ChoreInst::PlaybackCompleted(PlaybackController *controller) {
    if (controller != nullptr)
        DeleteEqualCallback(controller->mStopCallbacks, CompletionCallback(this, &ChoreInst::PlaybackCompleted));
    // The controller owns this instance while the instance counts the controller; dropping the
    // count here breaks that cycle. It also tells the destructor that there is nothing left to
    // kill.
    mpController = nullptr;
    if (Chore *chore = mhChore.GetObject()) {
        GameEngine::DelayRender(chore->mRenderDelay);
        if (chore->mFlags.Test(Chore::eResetNavCams)) {
            ConsoleOut(0) << "ChoreInst::PlaybackCompleted" << ": \"" << chore->mName
                          << "\" is reseting nav cameras...\n";
            NavCam::ResetAll();
        }
    }
    // UpdateAll no longer visits the instance, but its agent instances and name map remain until
    // it is destroyed.
    GetList().Remove(this);
}

// Hot path: once a frame over every playing chore; allocates nothing.
void ChoreInst::UpdateAll() {
    LinkedList<ChoreInst, 0> &list = GetList();
    // The next link is read after the body, so nothing called from an update may delete the
    // instance being visited.
    for (ChoreInst *chore = list.GetHead(); chore != nullptr; chore = LinkedList<ChoreInst, 0>::Next(chore)) {
        PlaybackController *controller = chore->mpController.get();
        if (controller == nullptr || !controller->TestFlags(PlaybackController::eActive))
            continue;
        // Read once per chore, so that all its agent instances evaluate their curves at the same
        // moment.
        const float time = controller->GetCurrentTime();
        for (ChoreAgentInst *inst = chore->mAgentInsts.GetHead(); inst != nullptr;
             inst = LinkedList<ChoreAgentInst, 0>::Next(inst))
            inst->Update(time);
    }
}

void ChoreInst::InitMetaClassDescription(MetaClassDescription *) {}
