// Inverse-kinematics components: attaching to a chore agent's skeleton, their goals, the steps
// around the solve and their type descriptions.
#include "Animation/Procedural/InverseKinematics.h"

#include <algorithm>
#include <new>
#include <vector>

#include "Animation/Chores/ChoreAgentInst.h"
#include "Animation/Chores/ChoreResource.h"
#include "Animation/Procedural/IKSkeleton.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Skeletons/Skeleton.h"
#include "Animation/Skeletons/SkeletonInstance.h"
#include "Animation/Mixers/AnimationMixerBase.h"
#include "Core/Console.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/ComputedValue.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Reflection/SerializedVersionInfo.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Scene/Agent.h"
#include "Scene/Node.h"

namespace {

constexpr float kIKShortBone = 0.000001f;

const Symbol &KeyIKTargetNode() {
    static const Symbol s("Target Node");
    return s;
}
const Symbol &KeyChainLength() {
    static const Symbol s("Chain Length");
    return s;
}
const Symbol &KeyMatchRotation() {
    static const Symbol s("Match Rotation");
    return s;
}
const Symbol &KeyAttachAgent() {
    static const Symbol s("Attach Agent");
    return s;
}
const Symbol &KeyAttachNode() {
    static const Symbol s("Attach Node");
    return s;
}
const Symbol &DefaultName() {
    static const Symbol s("default");
    return s;
}

} // namespace

// ---- The values ------------------------------------------------------------------------------------

MetaClassDescription *IKAnimatedValue::GetValueClassDescription() { return ::GetMetaClassDescription<Transform>(); }

void IKAnimatedValue::ComputeValue(void *pComputedValue, float, float) {
    if (mWeight == 0.0f && mpOwner != nullptr)
        if (SkeletonInstance *instance = mpOwner->GetSkeletonInstance())
            instance->mbIKDirty = true;
    auto *out = static_cast<ComputedValue<Transform> *>(pComputedValue);
    if (out == nullptr)
        return;
    out->mValue = mTransform;
    out->mContribution = mWeight;
    out->mRotationContribution = mWeight;
    out->mBlendFactor = 1.0f - mWeight;
}

// ---- The base ----------------------------------------------------------------------------------------

InverseKinematicsBase::~InverseKinematicsBase() {
    if (mpSkeletonInstance != nullptr)
        mpSkeletonInstance->RemoveIKComponents(mpController.get());
    // Still attached after that (another controller's list): leave the instance's list anyway.
    if (mpSkeletonInstance != nullptr)
        mpSkeletonInstance->DropIKComponent(this);
    ReleaseValuesAndChain();
    if (mpResourceProperties != nullptr)
        mpResourceProperties->RemoveAllCallbacks(this);
    mpResourceProperties = nullptr;
    mpController = nullptr;
}

MetaClassDescription *InverseKinematicsBase::GetObjectMetaClassDescription() const {
    return ::GetMetaClassDescription<InverseKinematicsBase>();
}

void InverseKinematicsBase::UnbindValues() {
    PlaybackController *controller = mpController.get();
    if (controller == nullptr)
        return;
    // The mixers that still hold a record of one of the values under that controller (collected
    // first: removing records changes the controller's list).
    std::vector<AnimationMixerBase *> mixers;
    for (PlaybackControllerListener *l = controller->mMixerListeners.GetHead(); l != nullptr;
         l = LinkedList<PlaybackControllerListener, 1>::Next(l)) {
        auto *record = dynamic_cast<AnimationMixerValueInfo *>(l);
        if (record == nullptr || record->mpMixer == nullptr || record->mpValue == nullptr)
            continue;
        bool ours = false;
        for (const Ptr<AnimationValueInterfaceBase> &v : mAnimation.mValues)
            ours = ours || v.get() == record->mpValue;
        if (ours && std::find(mixers.begin(), mixers.end(), record->mpMixer) == mixers.end())
            mixers.push_back(record->mpMixer);
    }
    for (AnimationMixerBase *mixer : mixers)
        mixer->RemoveValues(controller);
}

void InverseKinematicsBase::ReleaseValuesAndChain() {
    mAnimation.ReleaseValues();
    delete mpChain;
    mpChain = nullptr;
}

void InverseKinematicsBase::AddValueFor(const Symbol &name) {
    auto *value = new IKAnimatedValue(this);
    value->mName = name;
    mAnimation.mValues.Add(Ptr<AnimationValueInterfaceBase>(value));
}

SklNodeData *InverseKinematicsBase::ParentBone(SklNodeData *bone) const {
    if (bone == nullptr || !bone->mNode || bone->mNode->mpParent == nullptr || mpSkeletonInstance == nullptr)
        return nullptr;
    SklNodeData *parent = mpSkeletonInstance->FindNode(bone->mNode->mpParent->mName);
    // A parent whose name leads back to this bone (two joints of one name) ends the walk.
    return parent != bone ? parent : nullptr;
}

int InverseKinematicsBase::MetaOperation_AddToChoreAgentInst(void *pObj, MetaClassDescription *,
                                                             MetaMemberDescription *, void *pUserData) {
    auto *self = static_cast<InverseKinematicsBase *>(pObj);
    auto *inst = static_cast<ChoreAgentInst *>(pUserData);
    if (self == nullptr || inst == nullptr)
        return eMetaOpSucceed;
    // One list link: a component already acting on a skeleton cannot act on another at once.
    if (self->IsAttached()) {
        ConsoleOut(2) << "Inverse kinematics component is already attached to an agent's skeleton; it is not "
                         "attached again\n";
        return eMetaOpSucceed;
    }
    // Only an agent with a skeleton can take an IK component.
    Agent *agent = inst->GetAgent();
    SkeletonInstance *skeleton = agent != nullptr ? SkeletonInstance::Find(agent) : nullptr;
    if (skeleton == nullptr) {
        self->ReleaseValuesAndChain();
        return eMetaOpSucceed;
    }
    // Bind to the skeleton, the resource's controller and the resource's properties.
    self->Bind(skeleton, inst->mpCurrentResourceController.get(),
               inst->mpCurrentResource != nullptr ? &inst->mpCurrentResource->mResourceProperties : nullptr, inst);
    // The animation's own values go to the chore agent as well.
    PerformMetaOperation(&self->mAnimation, ::GetMetaClassDescription<Animation>(), nullptr, eMetaOpAddToChoreInstance,
                         inst);
    // The skeleton solves this component each frame.
    skeleton->AddIKComponent(self);
    return eMetaOpSucceed;
}

void InverseKinematicsBase::Bind(SkeletonInstance *skeleton, PlaybackController *controller, PropertySet *props,
                                 ChoreAgentInst *inst) {
    // Let go of what the previous setup made.
    ReleaseValuesAndChain();
    // Take the skeleton and controller.
    mpSkeletonInstance = skeleton;
    mpController = controller;
    if (mpResourceProperties != nullptr && mpResourceProperties != props)
        mpResourceProperties->RemoveAllCallbacks(this);
    mpResourceProperties = props;
    // No callbacks left from a previous setup.
    if (props != nullptr)
        props->RemoveAllCallbacks(this);
    Setup(inst);
}

void InverseKinematicsBase::PreSolve() {
    UpdateGoal();
    PlaybackController *controller = mpController.get();
    if (controller == nullptr)
        return;
    // The clock ran backwards (a loop or a jump back): the chain starts over.
    if (mLastControllerTime > controller->GetCurrentTime() && mpChain != nullptr)
        mpChain->RequestReset();
    mLastControllerTime = controller->GetCurrentTime();
}

void InverseKinematicsBase::PostSolve() {
    if (mpSkeletonInstance == nullptr)
        return;
    IKSkeleton *ik = mpSkeletonInstance->GetIKSkeleton();
    for (const Ptr<AnimationValueInterfaceBase> &held : mAnimation.mValues) {
        auto *value = static_cast<IKAnimatedValue *>(held.get());
        if (value == nullptr || !ik->GetBoneTransform(value->mName, value->mTransform))
            continue;
        value->mWeight = 1.0f;
        const SklNodeData *bone = mpSkeletonInstance->FindNode(value->mName);
        if (bone != nullptr && bone->mBoneLength > kIKShortBone)
            value->mTransform.mTrans =
                bone->mHomogenizeRotation.Conjugate() * (value->mTransform.mTrans * (1.0f / bone->mBoneLength));
    }
}

void InverseKinematicsBase::ResetWeights() {
    for (const Ptr<AnimationValueInterfaceBase> &held : mAnimation.mValues)
        if (auto *value = static_cast<IKAnimatedValue *>(held.get()))
            value->mWeight = 0.0f;
}

void InverseKinematicsBase::MarkChainNodes() {
    if (mpSkeletonInstance == nullptr)
        return;
    for (const Ptr<AnimationValueInterfaceBase> &held : mAnimation.mValues)
        if (held)
            if (SklNodeData *bone = mpSkeletonInstance->FindNode(held->mName))
                bone->mNodeFlags |= SklNodeData::eInIKChain;
}

void InverseKinematicsBase::Detach() {
    ClearChain();
    UnbindValues();
    if (mpResourceProperties != nullptr)
        mpResourceProperties->RemoveAllCallbacks(this);
    mpResourceProperties = nullptr;
    mpSkeletonInstance = nullptr;
    mpController = nullptr;
    // The values stay, but they stand for no solve any more.
    ResetWeights();
}

// ---- InverseKinematics -----------------------------------------------------------------------------------

InverseKinematics::InverseKinematics(const InverseKinematics &other)
    : InverseKinematicsBase(other), mhTargetAnimation(other.mhTargetAnimation), mTargetBone(other.mTargetBone),
      mChainLength(other.mChainLength), mbMatchRotation(other.mbMatchRotation) {}

InverseKinematics::~InverseKinematics() {
    // The records point into the instance; they go before the base lets go of it.
    mChainBones.clear();
    mhTargetAnimation.Clear();
}

MetaClassDescription *InverseKinematics::GetObjectMetaClassDescription() const {
    return ::GetMetaClassDescription<InverseKinematics>();
}

void InverseKinematics::ClearChain() { mChainBones.clear(); }

void InverseKinematics::Setup(ChoreAgentInst *) {
    if (PropertySet *props = mpResourceProperties) {
        props->AddCallback<InverseKinematics, Symbol>(KeyIKTargetNode(), this, &InverseKinematics::SetTargetBone);
        props->AddCallback<InverseKinematics, int>(KeyChainLength(), this, &InverseKinematics::SetChainLength);
        props->AddCallback<InverseKinematics, bool>(KeyMatchRotation(), this, &InverseKinematics::SetMatchRotation);
        props->CallCallbacksOf(this, 1);
    }
    Rebuild();
}

void InverseKinematics::Rebuild() {
    // Start from no chain.
    mChainBones.clear();
    // A chain needs a skeleton and a target animation.
    Animation *target = mhTargetAnimation.GetObject();
    if (mpSkeletonInstance == nullptr || target == nullptr)
        return;
    // Walk up from the target bone.
    SklNodeData *bone = mpSkeletonInstance->FindNode(mTargetBone);
    const Skeleton *skeleton = mpSkeletonInstance->GetSkeletonHandle().GetObject();
    IKSkeleton *ik = mpSkeletonInstance->GetIKSkeleton();
    // A walk longer than the joints means the names loop: it stops there.
    const int32_t limit = mpSkeletonInstance->GetNodeCount();
    for (int32_t i = 0; bone != nullptr && i < limit; ++i) {
        ChainBone record;
        record.mpBone = bone;
        const Symbol name = bone->mNode ? bone->mNode->mName : Symbol();
        const int32_t j = skeleton != nullptr ? skeleton->FindEntryIndex(name) : -1;
        if (j >= 0) {
            record.mRestLocal.mRot = skeleton->mEntries[j].mLocalQuat;
            record.mRestLocal.mTrans = skeleton->mEntries[j].mLocalPos;
        }
        record.mpValue = target->FindValue(name, ::GetMetaClassDescription<Transform>(), 3);
        mChainBones.push_back(record);
        if (i < mChainLength)
            AddValueFor(name);
        bone = ParentBone(bone);
    }
    // Made even when the end bone was not found.
    mpChain = ik->CreateChain(mTargetBone, mChainLength, mbMatchRotation);
}

void InverseKinematics::UpdateGoal() {
    if (mpChain == nullptr)
        return;
    const float time = mpController ? mpController->GetCurrentTime() : 0.0f;
    Transform m;
    for (auto it = mChainBones.rbegin(); it != mChainBones.rend(); ++it) {
        // The bone's rest pose.
        Transform l = it->mRestLocal;
        // Replaced by the animated pose where there is one.
        if (it->mpValue != nullptr) {
            ComputedValue<Transform> out;
            out.mValue.mRot = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
            it->mpValue->ComputeValue(&out, time, 1.0f);
            l.mRot = out.mValue.mRot * out.mAdditiveValue.mRot;
            l.mTrans = out.mValue.mTrans + out.mValue.mRot * out.mAdditiveValue.mTrans;
            if (it->mpBone != nullptr && it->mpBone->mBoneLength > kIKShortBone)
                l.mTrans = it->mpBone->mHomogenizeRotation * (l.mTrans * it->mpBone->mBoneLength);
        }
        // Carry the parent's transform down to this bone.
        m.mTrans = m.mTrans + m.mRot * l.mTrans;
        m.mRot = m.mRot * l.mRot;
    }
    mpChain->SetGoal(m);
}

float InverseKinematics::GetLength() const {
    if (const Animation *target = mhTargetAnimation.GetObject())
        return target->mLength;
    return 1.0f;
}

// ---- InverseKinematicsAttach ----------------------------------------------------------------------------

InverseKinematicsAttach::InverseKinematicsAttach(const InverseKinematicsAttach &other)
    : InverseKinematicsBase(other), mTargetBone(other.mTargetBone), mAttachAgent(other.mAttachAgent),
      mAttachNode(other.mAttachNode), mChainLength(other.mChainLength) {}

MetaClassDescription *InverseKinematicsAttach::GetObjectMetaClassDescription() const {
    return ::GetMetaClassDescription<InverseKinematicsAttach>();
}

void InverseKinematicsAttach::Setup(ChoreAgentInst *) {
    if (PropertySet *props = mpResourceProperties) {
        using A = InverseKinematicsAttach;
        props->AddCallback<A, Symbol>(KeyIKTargetNode(), this, &A::SetTargetBone);
        props->AddCallback<A, int>(KeyChainLength(), this, &A::SetChainLength);
        props->AddCallback<A, Symbol>(KeyAttachAgent(), this, &A::SetAttachAgent);
        props->AddCallback<A, Symbol>(KeyAttachNode(), this, &A::SetAttachNode);
        props->CallCallbacksOf(this, 1);
    }
    Rebuild();
}

void InverseKinematicsAttach::Rebuild() {
    // No skeleton, no chain.
    if (mpSkeletonInstance == nullptr)
        return;
    // The target bone and the skeleton's solver.
    SklNodeData *bone = mpSkeletonInstance->FindNode(mTargetBone);
    IKSkeleton *ik = mpSkeletonInstance->GetIKSkeleton();
    const int32_t limit = mpSkeletonInstance->GetNodeCount();
    for (int32_t i = 0; bone != nullptr && i < limit && i < mChainLength; ++i) {
        AddValueFor(bone->mNode ? bone->mNode->mName : Symbol());
        bone = ParentBone(bone);
    }
    // A chain of the given length ending at the target bone.
    mpChain = ik->CreateChain(mTargetBone, mChainLength, false);
}

Node *InverseKinematicsAttach::GetAttachNode() const {
    Agent *agent = nullptr;
    if (mAttachAgent == DefaultName() && mpSkeletonInstance != nullptr)
        agent = mpSkeletonInstance->GetAgent();
    else
        agent = Agent::FindAgent(mAttachAgent);
    if (agent == nullptr)
        return nullptr;
    if (mAttachNode == DefaultName())
        return agent->mpNode.get();
    return agent->FindNodeByName(mAttachNode);
}

void InverseKinematicsAttach::UpdateGoal() {
    // Without a node the chain keeps its previous goal.
    Node *node = GetAttachNode();
    if (node == nullptr || mpChain == nullptr || mpSkeletonInstance == nullptr)
        return;
    Node *root = mpSkeletonInstance->GetRootNode();
    if (root == nullptr)
        return;
    // The goal in the chain root's space.
    const Transform r = root->GetGlobalTransform();
    const Transform n = node->GetGlobalTransform();
    const Quaternion toRoot = r.mRot.Conjugate();
    Transform goal;
    goal.mTrans = toRoot * (n.mTrans - r.mTrans);
    goal.mRot = toRoot * n.mRot;
    // Hand the goal to the chain.
    mpChain->SetGoal(goal);
}

// ---- Descriptions ------------------------------------------------------------------------------------------

namespace {

// The base makes no objects of its own: it has no New (so making one through the description
// answers null), Construct and CopyConstruct do nothing; Delete and Destroy go through the virtual
// destructor; the concrete object answers its own description.
const MetaObjectFunctions kBaseFunctions = {
    nullptr,
    [](void *p) { delete static_cast<InverseKinematicsBase *>(p); },
    [](void *) {},
    [](void *, const void *) {},
    [](void *p) { static_cast<InverseKinematicsBase *>(p)->~InverseKinematicsBase(); },
    &MetaObjectFunctionsOf<InverseKinematicsBase>::CastToConcrete,
};

template <class T> constexpr MetaObjectFunctions ComponentFunctions() {
    MetaObjectFunctions f = MetaObjectFunctionsOf<T>::Make();
    f.CastToConcreteObject = &MetaObjectFunctionsOf<InverseKinematicsBase>::CastToConcrete;
    return f;
}
constexpr MetaObjectFunctions kInverseKinematicsFunctions = ComponentFunctions<InverseKinematics>();
constexpr MetaObjectFunctions kAttachFunctions = ComponentFunctions<InverseKinematicsAttach>();

// The default member walk; its failure is the answer (a failed read is not a loaded component).
int InverseKinematicsSerialize(void *pObj, MetaClassDescription *pDesc, MetaMemberDescription *pContext,
                               void *pUserData) {
    return MetaOperation_SerializeDefault(pObj, pDesc, pContext, pUserData) == eMetaOpFail ? eMetaOpFail
                                                                                           : eMetaOpSucceed;
}

int InverseKinematicsLength(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<float *>(pUserData) = static_cast<InverseKinematics *>(pObj)->GetLength();
    return eMetaOpSucceed;
}

int AttachLength(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    if (pObj == nullptr || pUserData == nullptr)
        return eMetaOpFail;
    *static_cast<float *>(pUserData) = 1.0f;
    return eMetaOpSucceed;
}

} // namespace

void InverseKinematicsBase::InitMetaClassDescription(MetaClassDescription *pDesc) {
    MetaBuilder<InverseKinematicsBase>(pDesc).ClassFlags(eMetaClassNotSerialized).ObjectFunctions(&kBaseFunctions);
}

void InverseKinematics::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase, sTarget;
    const InverseKinematics probe;
    MetaBuilder<InverseKinematics>(pDesc)
        .ObjectFunctions(&kInverseKinematicsFunctions)
        .Operation<eMetaOpSerialize>(&InverseKinematicsSerialize)
        .Operation<eMetaOpGetLength>(&InverseKinematicsLength)
        .Operation<eMetaOpAddToChoreInstance>(&InverseKinematicsBase::MetaOperation_AddToChoreAgentInst)
        .BaseClass<InverseKinematicsBase>(sBase, "Baseclass_InverseKinematicsBase", 0)
        .Member<HandleLock<Animation>>(sTarget, "mhTargetAnimation",
                                       ContainerMeta::OffsetOf(probe, &InverseKinematics::mhTargetAnimation));
}

void InverseKinematicsAttach::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sBase;
    MetaBuilder<InverseKinematicsAttach>(pDesc)
        .ObjectFunctions(&kAttachFunctions)
        .Operation<eMetaOpGetLength>(&AttachLength)
        .Operation<eMetaOpAddToChoreInstance>(&InverseKinematicsBase::MetaOperation_AddToChoreAgentInst)
        .BaseClass<InverseKinematicsBase>(sBase, "Baseclass_InverseKinematicsBase", 0);
}
