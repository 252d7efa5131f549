// Chore playback set-up: how a chore builds its runtime tree when it plays. One ChoreInst on the
// chore's controller; per world agent that takes a role, one ChoreAgentInst; per enabled resource
// of the role, a child controller of the chore's controller, steered by the resource's control
// curves and kept alive by the two callbacks it hangs on the chore's controller (the chore's end
// ends it, the chore's play state starts and stops it). Each resource's object puts itself onto
// the agent instance through its type's operation 3; a chore nested as a resource joins the
// outer agent instance's agent.
//
// A chore that names itself, directly or through a cycle of nested chores, would set itself up
// without end: the chores being set up form a chain on the stack, and a chore already in it is
// refused with a console line while the rest of the outer chore plays.
#include "Animation/Chores/Chore.h"

#include "Animation/Playback/Animation.h"
#include "Animation/Chores/ChoreAgentInst.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Playback/PlaybackController.h"
#include "Core/Console.h"
#include "Core/Containers/Function.h"
#include "Core/Math/Transform.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Scene/Agent.h"

namespace {

using ResourceCallback = Method1<PlaybackController, PlaybackController, Ptr<PlaybackController>>;

// The kind of control values ("absoluteNode" among them).
constexpr int kPlaybackControlKind = 7;

// One link of the chain of chores being set up (lives on the stack of AddResourcesToAgentInst).
struct SetupLink {
    const Chore *mpChore;
    const SetupLink *mpOuter;
};
const SetupLink *gSetupChain = nullptr;

bool IsBeingSetUp(const Chore *chore) {
    for (const SetupLink *link = gSetupChain; link != nullptr; link = link->mpOuter)
        if (link->mpChore == chore)
            return true;
    return false;
}

struct SetupScope {
    SetupLink mLink;
    explicit SetupScope(const Chore *chore) : mLink{chore, gSetupChain} { gSetupChain = &mLink; }
    ~SetupScope() { gSetupChain = mLink.mpOuter; }
    SetupScope(const SetupScope &) = delete;
    SetupScope &operator=(const SetupScope &) = delete;
};

} // namespace

Map<String, String> &ChoreAgentRemap() {
    static Map<String, String> *sRemap = new Map<String, String>();
    return *sRemap;
}

void Chore::SetAgentRemap(const Map<String, String> *remap) {
    Map<String, String> &global = ChoreAgentRemap();
    global.Clear();
    if (remap == nullptr)
        return;
    for (auto it = remap->begin(); it != remap->end(); ++it)
        global[it->first] = it->second;
}

ChoreInst *Chore::CreateInstance(int32_t priority, const Map<String, String> *remap,
                                 Ptr<PlaybackController> controller) {
    PlaybackController *c = controller.get();
    if (c == nullptr)
        return nullptr;
    ChoreInst *inst = new (std::nothrow) ChoreInst();
    if (inst == nullptr)
        return nullptr;
    c->AddObjData<ChoreInst>(inst, Symbol());
    inst->SetChore(Handle<Chore>(mpOwnerInfo));
    // Every resource preloaded while the chore's record is locked: the chore's own operation 13.
    PerformMetaOperation(this, GetMetaClassDescription<Chore>(), nullptr, eMetaOpLoadDependantResources, nullptr);
    inst->SetController(controller);
    inst->Build(remap != nullptr && !remap->IsEmpty() ? *remap : ChoreAgentRemap());
    c->SetName(Symbol(mName));
    c->SetPriority(priority);
    c->SetLength(mLength);
    if (mFlags.Test(eEndPause))
        c->SetFlags(PlaybackController::eEndPause);
    else
        c->ClearFlags(PlaybackController::eEndPause);
    return inst;
}

ChoreAgentInst *Chore::CreateAgentInstance(Agent *agent, ChoreAgent *choreAgent, Ptr<PlaybackController> controller) {
    ChoreAgentInst *inst = new (std::nothrow) ChoreAgentInst();
    if (inst == nullptr)
        return nullptr;
    inst->mLength = mLength;
    inst->SetAgent(choreAgent, agent);
    AddResourcesToAgentInst(inst, choreAgent, controller);
    return inst;
}

void Chore::AddResourcesToAgentInst(ChoreAgentInst *agentInst, ChoreAgent *choreAgent,
                                    Ptr<PlaybackController> controller) {
    PlaybackController *chore = controller.get();
    if (agentInst == nullptr || choreAgent == nullptr || chore == nullptr)
        return;
    static const Symbol sTime("time"), sContribution("contribution"), sAdditive("additive"),
        sAbsoluteNode("absoluteNode");
    const SetupScope scope(this);
    for (int32_t position = 0; position < choreAgent->GetNumResources(); ++position) {
        const int32_t index = choreAgent->GetResourceIndex(position);
        ChoreResource *resource = index >= 0 && index < GetNumResources() ? GetResource(index) : nullptr;
        // Skip a disabled resource.
        if (resource == nullptr || !resource->mbEnabled)
            continue;
        // The resource's own clock under the chore's.
        Ptr<PlaybackController> c(PlaybackController::New());
        if (!c)
            continue;
        c->SetFlags(PlaybackController::eNoAdvance);
        c->SetParent(chore);
        c->SetName(Symbol(resource->mResName));
        if (resource->mFlags.Test(ChoreResource::eMusic))
            c->SetFlags(PlaybackController::eMusic);
        c->SetLength(resource->mResLength);
        c->SetPriority(resource->mPriority);
        if (resource->mbNoPose)
            c->SetFlags(PlaybackController::eNoPose);
        else
            c->ClearFlags(PlaybackController::eNoPose);
        // The control curves.
        Animation &control = resource->GetControlAnimation();
        AnimationValueInterfaceBase *time = control.FindValue(sTime);
        if (time != nullptr)
            ChoreAgentInst::AppendSync(agentInst->mTimeSyncs, c.get(), time);
        else
            c->SetSyncToParentTime();
        if (AnimationValueInterfaceBase *value = control.FindValue(sContribution))
            ChoreAgentInst::AppendSync(agentInst->mContributionSyncs, c.get(), value);
        if (AnimationValueInterfaceBase *value = control.FindValue(sAdditive))
            ChoreAgentInst::AppendSync(agentInst->mAdditiveSyncs, c.get(), value);
        if (AnimationValueInterfaceBase *absolute = control.FindValue(sAbsoluteNode, GetMetaClassDescription<Transform>(), kPlaybackControlKind))
            agentInst->SetAbsoluteNodeBinding(absolute, time);
        // The resource now playing for this agent.
        agentInst->mpCurrentResource = resource;
        agentInst->mpCurrentResourceController = c;
        // The resource's object, held for the controller's life and put onto the agent.
        const bool present = ChoreResource::IsObjectPresent(resource->mhObject);
        if (present && !resource->mbEmbedded)
            c->AddHeldHandle(resource->mhObject.GetHandleObjectInfo());
        if (present && !resource->mbIsAgentResource) {
            void *object = resource->mhObject.GetObject();
            HandleObjectInfo *record = resource->mhObject.GetHandleObjectInfo();
            MetaClassDescription *type = record != nullptr ? record->GetType() : nullptr;
            if (object != nullptr && type != nullptr) {
                if (type->mpVTable != nullptr && type->mpVTable->CastToConcreteObject != nullptr)
                    type->mpVTable->CastToConcreteObject(&object, &type);
                PerformMetaOperation(object, type, nullptr, eMetaOpAddToChoreInstance, agentInst);
            }
        }
        // The control animation's other values act on the agent too.
        PerformMetaOperation(&control, GetMetaClassDescription<Animation>(), nullptr, eMetaOpAddToChoreInstance,
                             agentInst);
        // The resource has finished for this agent.
        agentInst->SetAbsoluteNodeBinding(nullptr, nullptr);
        agentInst->mpCurrentResource = nullptr;
        agentInst->mpCurrentResourceController = nullptr;
        // The chore's end ends it; the chore's play state starts and stops it.
        chore->mStopCallbacks.AddTail(new ResourceCallback(c.get(), &PlaybackController::EndWithOwner));
        chore->mPlayStateCallbacks.AddTail(new ResourceCallback(c.get(), &PlaybackController::PlayWhileOwnerActive));
    }
}

int Chore::MetaOperation_AddToChoreAgentInst(void *pObj, MetaClassDescription *, MetaMemberDescription *,
                                             void *pUserData) {
    Chore *chore = static_cast<Chore *>(pObj);
    ChoreAgentInst *outer = static_cast<ChoreAgentInst *>(pUserData);
    if (chore == nullptr || outer == nullptr)
        return eMetaOpFail;
    Ptr<PlaybackController> controller = outer->mpCurrentResourceController;
    if (!controller)
        return eMetaOpFail;
    if (IsBeingSetUp(chore)) {
        ConsoleOut(0) << chore->mName << ": Chore \"" << chore->mName
                      << "\" is already being set up and cannot play inside itself.\n";
        return eMetaOpFail;
    }
    // The nested instance belongs to the resource's controller.
    ChoreInst *nested = new (std::nothrow) ChoreInst();
    if (nested == nullptr)
        return eMetaOpFail;
    controller->AddObjData<ChoreInst>(nested, Symbol());
    nested->SetChore(Handle<Chore>(chore->mpOwnerInfo));
    nested->SetController(controller);
    // The role of the outer agent's name, else the one named "default" (either in any case).
    ChoreAgent *outerRole = outer->GetChoreAgent();
    int32_t index = outerRole != nullptr ? chore->FindAgent(outerRole->mAgentName) : -1;
    if (index < 0)
        index = chore->FindAgent(String("default"));
    // The nested values join the outer agent instance.
    Agent *agent = outer->GetAgent();
    if (index >= 0 && agent != nullptr) {
        nested->AddAgent(chore->GetChoreAgent(index), agent);
        if (ChoreAgentInst *inner = nested->FindAgentInst(agent))
            PerformMetaOperation(static_cast<Animation *>(inner), GetMetaClassDescription<Animation>(), nullptr,
                                 eMetaOpAddToChoreInstance, outer);
    }
    return eMetaOpSucceed;
}
