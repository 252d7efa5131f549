// ChoreAgentInst: one role of a playing chore on one world agent (see the header).
#include "Animation/Chores/ChoreAgentInst.h"

#include <algorithm>

#include "Animation/Playback/AnimationManager.h"
#include "Animation/Chores/Chore.h"
#include "Animation/Chores/ChoreAgent.h"
#include "Animation/Chores/ChoreInst.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Animation/Mixers/AnimationMixerBase.h"
#include "Animation/Values/BlockingValue.h"
#include "Core/Containers/Function.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaBuilder.h"
#include "GameApp/GameEngine.h"
#include "Render/Device/D3DMesh.h"
#include "Render/Scene/RenderObject_Mesh.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"
#include "Scene/Scene.h"
#include "Scene/SceneInstData.h"
#include "Sound/MoviePlayer.h"

namespace {

using AgentInstCallback = Method1<ChoreAgentInst, PlaybackController, Ptr<ChoreAgentInst>>;

constexpr int kMoverKind = AnimationManager::kMoverKind;
constexpr int kSkeletonKind = AnimationManager::kSkeletonKind;
constexpr int kAgentControlKind = 7;
// Vertex values: kinds 0x40 to 0x60.
constexpr int kFirstVertexKind = 0x40, kLastVertexKind = 0x60;
// Role flags.
constexpr uint32_t kRoleNoMover = 0x1;
// Lets values that are neither joint nor vertex values through a resource's group filter for this
// role; AddAnimatedValue tests it beside the game-wide GameEngine switch, and either one is
// enough.
constexpr uint32_t kRoleFilterNonSkeleton = 0x2;

// The symbol is a function-local static, built on the first call rather than at program start, so
// it does not depend on the initialization order of other source files. The name getters below
// work the same way.
const Symbol &TimeName() {
    static const Symbol s("time");
    return s;
}
const Symbol &ContributionName() {
    static const Symbol s("contribution");
    return s;
}
const Symbol &AdditiveName() {
    static const Symbol s("additive");
    return s;
}
const Symbol &AbsoluteNodeName() {
    static const Symbol s("absoluteNode");
    return s;
}
const Symbol &MovieNameName() {
    static const Symbol s("Movie name");
    return s;
}
const Symbol &MoviePlayingName() {
    static const Symbol s("Movie playing");
    return s;
}

// The live instances, for serial numbers that must stay unique once the counter has wrapped.
LinkedList<ChoreAgentInst, 1> &LiveInstances() {
    // Uses link 1 of the instance, so being listed here does not disturb link 0, which belongs to
    // the owning chore instance.
    static LinkedList<ChoreAgentInst, 1> sList;
    return sList;
}
uint32_t gNextSerial = 1;
// Stays true once set. Until then every serial is new by construction and TakeSerial can skip its
// search of the live instances.
bool gSerialWrapped = false;

// Evaluates a float control curve at `time`: value plus additive part.
float EvaluateCurve(AnimationValueInterfaceBase *value, float time) {
    ComputedValue<float> out;
    out.mValue = 0.0f;
    out.mAdditiveValue = 0.0f;
    out.mContribution = 0.0f;
    out.mBlendFactor = 1.0f;
    value->ComputeValue(&out, time, 1.0f);
    // The two parts are summed without being scaled by the contribution: a value of 0.5 with an
    // additive part of 0.25 gives 0.75.
    return out.mValue + out.mAdditiveValue;
}

// Adds w x m for every include entry whose group is in the membership; true when any was.
template <class Membership, class KeyOf>
bool WeighByGroups(const Map<String, float> &include, const Membership &membership, KeyOf keyOf, float &weight) {
    // Sums onto the caller's weight, which must therefore start at 0. With include weights A 0.5
    // and B 1.0 and memberships A 1.0 and B 0.25, the result is 0.5 + 0.25 = 0.75. The return
    // value only says that a group matched; the sum can still be 0, which the caller tests
    // separately.
    bool accepted = false;
    for (auto it = include.begin(); it != include.end(); ++it) {
        auto found = membership.Find(keyOf(it->first));
        if (found == membership.end())
            continue;
        weight += it->second * found->second;
        accepted = true;
    }
    return accepted;
}

ChoreAgentInst::PlacementTakenHook gPlacementTaken = nullptr;

} // namespace

void ChoreAgentInst::SetPlacementTakenHook(PlacementTakenHook hook) { gPlacementTaken = hook; }

// ---- Construction ---------------------------------------------------------------------------

ChoreAgentInst::ChoreAgentInst() : mSerial(TakeSerial()) { LiveInstances().AddTail(this); }

// The bases are default-constructed by name, so neither values nor list links come over from the
// source. The copy draws its own serial, because two instances sharing one would share a camera
// layer key.
ChoreAgentInst::ChoreAgentInst(const ChoreAgentInst &)
    : Animation(), ListNode<ChoreAgentInst, 0>(), ListNode<ChoreAgentInst, 1>(), mSerial(TakeSerial()) {
    LiveInstances().AddTail(this);
}

// The order matters. The callbacks leave the controller while it is still held, and the camera
// layer goes before the role is cleared, because RemoveCameraLayer gets the layer's name from the
// role's chore. The instance leaves the live list last, so its serial counts as used until then.
ChoreAgentInst::~ChoreAgentInst() {
    ClearAllSyncs();
    SetController(nullptr);
    mpCurrentResourceController = nullptr;
    mpCurrentResource = nullptr;
    mpAbsoluteNodeValue = nullptr;
    mpTimeValue = nullptr;
    RemoveCameraLayer();
    mhSkeleton.Clear();
    mpAgent = nullptr;
    mpChoreAgent = nullptr;
    LiveInstances().Remove(this);
}

uint32_t ChoreAgentInst::TakeSerial() {
    for (;;) {
        // The counter is advanced first and then tested for 0: after 0xFFFFFFFF is taken it
        // overflows to 0 and is moved on to 1.
        const uint32_t serial = gNextSerial++;
        if (gNextSerial == 0) {
            gNextSerial = 1; // 0 is never handed out
            gSerialWrapped = true;
        }
        if (!gSerialWrapped)
            return serial;
        // After a wrap, long-lived instances may still hold low numbers. With serials 1 and 2 live
        // and the counter at 1, the loop rejects both and returns 3. The new instance is not on
        // the list yet, so it cannot collide with itself.
        bool used = false;
        for (ChoreAgentInst *o = LiveInstances().GetHead(); o != nullptr && !used;
             o = LinkedList<ChoreAgentInst, 1>::Next(o))
            used = o->mSerial == serial;
        if (!used)
            return serial;
    }
}

Agent *ChoreAgentInst::GetAgent() const { return mpAgent.get(); }

MetaClassDescription *ChoreAgentInst::GetObjectMetaClassDescription() const {
    return ::GetMetaClassDescription<ChoreAgentInst>();
}

// ---- Binding --------------------------------------------------------------------------------

void ChoreAgentInst::SetAgent(ChoreAgent *choreAgent, Agent *agent) {
    mpChoreAgent = choreAgent;
    mpAgent = agent;
    // Without an agent or a node the role and agent are still stored, but no camera layer is made
    // and the skeleton lock is left as it was.
    Node *node = agent != nullptr ? agent->mpNode.get() : nullptr;
    if (node == nullptr)
        return;
    Chore *chore = choreAgent != nullptr ? choreAgent->GetChore() : nullptr;
    Scene *scene = agent->mpScene.get();
    // Only a node carrying SceneInstData, that is a scene's own agent, gets a camera layer; other
    // agents go straight on to the skeleton.
    if (scene != nullptr && chore != nullptr && node->GetObjData<SceneInstData>(Symbol(), false) != nullptr) {
        RemoveCameraLayer();
        scene->CreateCameraLayer(chore->mName, GetCameraLayerPriority());
        // Remembers where the layer was made. RemoveCameraLayer does nothing without this scene,
        // so the layer would otherwise stay behind.
        mpLayerScene = scene;
    }
    if (SkeletonInstance *skeleton = node->GetObjData<SkeletonInstance>(Symbol(), false))
        mhSkeleton = skeleton->mhSkeleton;
}

void ChoreAgentInst::RemoveCameraLayer() {
    Scene *scene = mpLayerScene.get();
    // Cleared before the removal, so a second call, such as the destructor's after OnStop, finds
    // no scene and does nothing. The name and priority passed below must be the pair used at
    // creation, so the role has to be bound still.
    mpLayerScene = nullptr;
    ChoreAgent *role = mpChoreAgent.get();
    Chore *chore = role != nullptr ? role->GetChore() : nullptr;
    if (scene != nullptr && chore != nullptr)
        scene->RemoveCameraLayer(chore->mName, GetCameraLayerPriority());
}

// ---- Controller and curves ------------------------------------------------------------------

void ChoreAgentInst::SetController(Ptr<PlaybackController> controller) {
    // The callbacks are found by comparing with a temporary that has the same object and method.
    // Both are deleted before mpController lets go, since that may be the last count on the old
    // controller. Left in place, they would call into this instance after it had moved on or been
    // deleted.
    if (PlaybackController *old = mpController.get()) {
        DeleteEqualCallback(old->mPlayStateCallbacks, AgentInstCallback(this, &ChoreAgentInst::OnPlayStateChanged));
        DeleteEqualCallback(old->mStopCallbacks, AgentInstCallback(this, &ChoreAgentInst::OnStop));
        mpController = nullptr;
    }
    mpController = controller;
    if (PlaybackController *c = mpController.get()) {
        c->mStopCallbacks.AddTail(new AgentInstCallback(this, &ChoreAgentInst::OnStop));
        c->mPlayStateCallbacks.AddTail(new AgentInstCallback(this, &ChoreAgentInst::OnPlayStateChanged));
        // Applies the control curves at once, so the resource controllers do not run with stale
        // time or weights until the next UpdateAll.
        Update(c->GetCurrentTime());
    }
}

void ChoreAgentInst::AppendSync(SyncList &list, PlaybackController *controller, AnimationValueInterfaceBase *value) {
    // When the allocation fails the record is dropped quietly: the resource still plays, but this
    // curve does not steer it.
    SyncValue *record = new (std::nothrow) SyncValue();
    if (record == nullptr)
        return;
    record->mpController = controller;
    record->mpValue = value;
    list.AddTail(record);
}

void ChoreAgentInst::ClearSyncs(SyncList &list) {
    // Deleting a record releases its count on the resource controller; the curve it points to is
    // not owned and is left alone.
    while (SyncValue *record = list.RemoveHead())
        delete record;
}

void ChoreAgentInst::ClearAllSyncs() {
    ClearSyncs(mTimeSyncs);
    ClearSyncs(mContributionSyncs);
    ClearSyncs(mAdditiveSyncs);
}

// Hot path: runs for every agent instance of every playing chore each frame; allocates nothing.
void ChoreAgentInst::Update(float time) {
    // The three passes are independent, and a record lacking its curve or controller is skipped.
    // In the last pass the curve is inverted: an additive curve of 0.25 gives an additive mix of
    // 0.75.
    for (SyncValue *r = mTimeSyncs.GetHead(); r != nullptr; r = SyncList::Next(r))
        if (r->mpValue != nullptr && r->mpController)
            r->mpController->SetTimePercent(EvaluateCurve(r->mpValue, time));
    for (SyncValue *r = mContributionSyncs.GetHead(); r != nullptr; r = SyncList::Next(r))
        if (r->mpValue != nullptr && r->mpController)
            r->mpController->SetContribution(EvaluateCurve(r->mpValue, time));
    for (SyncValue *r = mAdditiveSyncs.GetHead(); r != nullptr; r = SyncList::Next(r))
        if (r->mpValue != nullptr && r->mpController)
            r->mpController->SetAdditiveMix(1.0f - EvaluateCurve(r->mpValue, time));
}

// ---- Values ---------------------------------------------------------------------------------

bool ChoreAgentInst::AddAnimatedValue(Ptr<PlaybackController> &controller, Ptr<AnimationValueInterfaceBase> value) {
    AnimationValueInterfaceBase *v = value.get();
    if (v == nullptr || !controller)
        return false;
    const int kind = v->GetKind();
    ChoreAgent *role = mpChoreAgent.get();
    const uint32_t roleFlags = role != nullptr ? role->mFlags.mFlags : 0;
    // Mover values of a role that keeps its agent in place, and the control curves.
    if ((roleFlags & kRoleNoMover) != 0 && kind == kMoverKind)
        return false;
    // These curves steer a resource controller through the sync lists, so mixing them in as well
    // would animate a target that does not exist on the agent.
    if (v->mName == TimeName() || v->mName == ContributionName() || v->mName == AdditiveName() ||
        kind == kAgentControlKind)
        return false;
    Agent *agent = mpAgent.get();
    Node *node = agent != nullptr ? agent->mpNode.get() : nullptr;
    // Movie values bind the agent's movie player to the chore's clock.
    if ((v->mName == MovieNameName() || v->mName == MoviePlayingName()) && node != nullptr) {
        // Happens ahead of the weight filter, so the player is bound even when the movie value
        // itself is refused below. The root controller is used because the one passed in runs on
        // the resource's own time.
        if (MoviePlayer *player = node->GetObjData<MoviePlayer>(Symbol(), false))
            player->SetController(controller->GetRootController());
    }
    // The weight from the resource's group weights.
    float weight = 1.0f;
    bool accepted = true;
    const Map<String, float> *include = mpCurrentResource != nullptr ? &mpCurrentResource->mResourceGroupInclude : nullptr;
    if (include != nullptr && !include->IsEmpty()) {
        // With group weights present the value starts out refused at weight 0 and has to earn its
        // way in through a matching group. With none, it passes at full weight.
        weight = 0.0f;
        accepted = false;
        RenderObject_Mesh *mesh = node != nullptr ? node->GetObjData<RenderObject_Mesh>(Symbol(), false) : nullptr;
        Skeleton *skeleton = mhSkeleton.GetObject();
        // A vertex value on an agent without a mesh falls through to the last branch, and so does
        // a joint value without a loaded skeleton. A mesh that lacks the named vertex animation
        // leaves the value refused.
        if (mesh != nullptr && kind >= kFirstVertexKind && kind <= kLastVertexKind) {
            D3DMesh *d3dMesh = mesh->mhD3DMesh.GetObject();
            const D3DMesh::VertexAnimation *animation = d3dMesh != nullptr ? d3dMesh->FindVertexAnimation(v->mName) : nullptr;
            if (animation != nullptr)
                accepted = WeighByGroups(*include, animation->mResourceGroupMembership,
                                         [](const String &group) { return Symbol(group); }, weight);
        } else if (kind == kSkeletonKind && skeleton != nullptr) {
            // Joints of the skeleton resource are looked up first. A name it does not know may
            // still be an extra node of this agent's skeleton instance, which carries a membership
            // map of its own.
            const int32_t index = skeleton->FindEntryIndex(v->mName);
            const Map<String, float> *membership = nullptr;
            if (index >= 0) {
                membership = &skeleton->mEntries[index].mResourceGroupMembership;
            } else if (SkeletonInstance *instance = node != nullptr ? node->GetObjData<SkeletonInstance>(Symbol(), false)
                                                                   : nullptr) {
                if (SkeletonInstance::ExtraNode *extra = instance->FindOrCreateNode(v->mName, false))
                    membership = &extra->mResourceGroupMembership;
            }
            if (membership != nullptr)
                accepted = WeighByGroups(*include, *membership, [](const String &group) { return group; }, weight);
        } else {
            // Groups say nothing about such a value, so it is taken whole or not at all, as the
            // two filter switches decide.
            weight = 1.0f;
            accepted = GameEngine::IsChoreFilterIncludingNonSkeleton() ||
                       (roleFlags & kRoleFilterNonSkeleton) != 0;
        }
    }
    // Memberships can add up to more than 1, so 0.8 + 0.6 is mixed as 1.0, and a negative sum
    // becomes 0 and is refused. The negated comparison below also turns away a NaN weight, which a
    // plain less-than test would let through.
    weight = std::clamp(weight, 0.0f, 1.0f);
    if (!accepted || !(weight >= kMinimumWeight))
        return false;
    // 7 (checked first): a value type that cannot make a mixer is refused.
    MetaClassDescription *valueType = v->GetValueClassDescription();
    // Tested before anything is allocated, so this refusal has nothing to undo.
    if (valueType == nullptr || valueType->GetOperation(eMetaOpCreateAnimMixer) == nullptr)
        return false;
    // A mover value under an "absoluteNode" curve is re-based onto it.
    AnimationValueInterfaceBase *added = v;
    if (kind == kMoverKind && mpAbsoluteNodeValue != nullptr) {
        BlockingValue *blocking = new (std::nothrow) BlockingValue();
        if (blocking == nullptr)
            return false;
        blocking->Attach(v, mpAbsoluteNodeValue, controller);
        // Marks the wrapper as belonging to the mixer. The mixer's own flags, copied from the
        // source value below, have this bit masked out.
        blocking->mFlags |= AnimationValueInterfaceBase::kFlagMixerOwned;
        added = blocking;
    }
    // The mixer of this target, made on first use.
    AnimationValueInterfaceBase *mixer = FindValue(v->mName, valueType, kind);
    // Name, value type and kind together identify the target. A second resource animating the same
    // joint finds the mixer made by the first and adds its value there, which is how their
    // contributions blend.
    if (mixer == nullptr) {
        MetaOpCreateAnimMixerData request;
        PerformMetaOperation(nullptr, valueType, nullptr, eMetaOpCreateAnimMixer, &request);
        if (request.mpResult == nullptr) {
            // Only the blocking wrapper made here is deleted; v itself is held by the caller's
            // pointer.
            if (added != v)
                delete added;
            return false;
        }
        request.mpResult->mFlags = v->mFlags & ~AnimationValueInterfaceBase::kFlagMixerOwned;
        request.mpResult->mName = v->mName;
        // From here on the animation holds the mixer, and later FindValue calls can find it.
        mValues.Add(Ptr<AnimationValueInterfaceBase>(request.mpResult));
        mixer = request.mpResult;
    }
    // Mix the value into the agent's animation.
    mixer->AddValue(controller.get(), Ptr<AnimationValueInterfaceBase>(added), weight, AnimationValueAddRange{});
    return true;
}

// ---- Play state and stop --------------------------------------------------------------------

void ChoreAgentInst::OnPlayStateChanged(PlaybackController *controller) {
    if (controller == nullptr)
        return;
    const bool active = controller->TestFlags(PlaybackController::eActive);
    Agent *agent = mpAgent.get();
    Node *node = agent != nullptr ? agent->mpNode.get() : nullptr;
    if (node == nullptr)
        return; // never bound, stopped, or the agent is gone
    // An active chore that moves the agent takes its placement from its own movers.
    if (active && gPlacementTaken != nullptr && FindValue(AbsoluteNodeName()) != nullptr)
        gPlacementTaken(*node);
    ChoreAgent *role = mpChoreAgent.get();
    if (role == nullptr || !role->mAttachment.mbDoAttach)
        return;
    const ChoreAgent::Attachment &attach = role->mAttachment;
    // Leaving the active state undoes the attachment, unless the role asks to stay attached when
    // the chore is over.
    if (!active) {
        if (!attach.mbLeaveAttachedWhenComplete)
            node->Detach(true);
        return;
    }
    // This target name, in any letter case, is an instruction to detach and is not looked up as an
    // agent.
    if (attach.mAttachTo.EqualsNoCase(String("nothing"))) {
        node->Detach(true);
        return;
    }
    // The role's target is a chore agent name, which the owner translates to the world agent
    // playing it. Without an owner, or for a role not registered yet, the name is used as it
    // stands.
    const String &targetName = mpChoreInst != nullptr ? mpChoreInst->GetRemappedName(attach.mAttachTo) : attach.mAttachTo;
    Agent *target = Agent::FindAgent(Symbol(targetName));
    if (target == nullptr || !target->mpNode)
        return;
    Node *parent = target->mpNode.get();
    if (!attach.mAttachToNode.empty()) {
        if (SkeletonInstance *skeleton = parent->GetObjData<SkeletonInstance>(Symbol(), false)) {
            Skeleton *data = skeleton->mhSkeleton.GetObject();
            const int32_t index = data != nullptr ? data->FindEntryIndex(Symbol(attach.mAttachToNode)) : -1;
            // A joint that is missing, out of the instance's range or without a node leaves the
            // parent at the target agent's own node, so the attachment still takes place.
            if (index >= 0 && index < skeleton->GetNodeCount() && skeleton->GetNode(index)->mNode)
                parent = skeleton->GetNode(index)->mNode.get();
        }
    }
    // When the attachment is refused, the local transform must stay untouched, because the offsets
    // below are relative to the new parent.
    if (!node->AttachToParent(parent, attach.mbAttachPreserveWorldPos))
        return;
    if (!attach.mbAttachPreserveWorldPos) {
        node->mLocal.mTrans = attach.mAttachPos;
        node->InvalidateGlobalTransform();
        node->mLocal.mRot = attach.mAttachQuat;
        node->InvalidateGlobalTransform();
    }
}

void ChoreAgentInst::OnStop(PlaybackController *) {
    // Goes first so that no further callback arrives while the rest is released. With mpAgent
    // cleared, a play-state call made directly returns early. Mixers, role and skeleton lock stay
    // until the destructor.
    SetController(nullptr);
    RemoveCameraLayer();
    mpAgent = nullptr;
    ClearAllSyncs();
}

// ---- Description ----------------------------------------------------------------------------

void ChoreAgentInst::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase;
    MetaBuilder<ChoreAgentInst>(pDesc).BaseClass<Animation>(sBase, "Baseclass_Animation", 0);
}
