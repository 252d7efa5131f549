// The agent's posed skeleton: creation, the values of its joints, the per-frame pose and the
// skinning matrices.
#include "Animation/Skeletons/SkeletonInstance.h"

#include <cstddef>
#include <cstring>

#include "Animation/Procedural/IKSkeleton.h"
#include "Animation/Procedural/InverseKinematics.h"
#include "Animation/Playback/PlaybackController.h"
#include "Animation/Mixers/AnimationMixer.h"
#include "Animation/Values/AnimationValueInterfaceBase.h"
#include "Core/Console.h"
#include "Core/SymbolText.h"
#include "Core/Containers/ContainerMeta.h"
#include "Core/Reflection/MetaBuilder.h"
#include "Core/Timer.h"
#include "Resource/PropertySet/PropertySet.h"
#include "Resource/Rules/GameLogic.h"
#include "Scene/Agent.h"
#include "Scene/Scene.h"

// ---- Pose records --------------------------------------------------------------------------------

SklNodeData::SklNodeData(const SklNodeData &other)
    : mNode(other.mNode), mRestXform(other.mRestXform), mBoneLength(other.mBoneLength),
      mBoneVector(other.mBoneVector), mHomogenizeRotation(other.mHomogenizeRotation),
      mNodeFlags(other.mNodeFlags) {}

// The mixer is owned through a raw pointer, so assignment never shares it: the old one is deleted
// and the target starts with none, and its pose goes back to the default. Copying the pointer
// would make two destructors delete the same mixer.
SklNodeData &SklNodeData::operator=(const SklNodeData &other) {
    // Without this check a self-assignment would delete the record's own mixer and reset its pose.
    if (this == &other)
        return *this;
    mNode = other.mNode;
    mPose = Transform();
    mRestXform = other.mRestXform;
    mBoneLength = other.mBoneLength;
    mBoneVector = other.mBoneVector;
    mHomogenizeRotation = other.mHomogenizeRotation;
    delete mpMixer;
    mpMixer = nullptr;
    mNodeFlags = other.mNodeFlags;
    return *this;
}

SklNodeData::~SklNodeData() { delete mpMixer; }

namespace {

// Two records are equal when they agree in what a copy keeps (node, rest data, flags): a copy
// starts with the identity pose and no mixer, so those are not compared.
int SklNodeDataEquivalence(void *pObj, MetaClassDescription *, MetaMemberDescription *, void *pUserData) {
    auto *data = static_cast<MetaOpEquivalenceData *>(pUserData);
    if (data == nullptr)
        return eMetaOpFail;
    const auto *a = static_cast<const SklNodeData *>(pObj);
    const auto *b = static_cast<const SklNodeData *>(data->mpOther);
    auto same = [](const void *x, const void *y, size_t n) { return std::memcmp(x, y, n) == 0; };
    // The rest data is compared byte for byte, so 0.0 and -0.0 count as different there, while the
    // bone length uses the ordinary float comparison. A null object on either side is not a
    // failure: the operation succeeds and answers unequal.
    data->mbEqual = a != nullptr && b != nullptr && a->mNode.get() == b->mNode.get() &&
                    same(&a->mRestXform, &b->mRestXform, sizeof(Transform)) && a->mBoneLength == b->mBoneLength &&
                    same(&a->mBoneVector, &b->mBoneVector, sizeof(Vector3)) &&
                    same(&a->mHomogenizeRotation, &b->mHomogenizeRotation, sizeof(Quaternion)) &&
                    a->mNodeFlags == b->mNodeFlags;
    return eMetaOpSucceed;
}

} // namespace

void SklNodeData::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sNode;
    MetaBuilder<SklNodeData>(pDesc)
        .Operation<eMetaOpEquivalence>(&SklNodeDataEquivalence)
        .Member<Ptr<Node>>(sNode, "mNode", int32_t(offsetof(SklNodeData, mNode)));
}

namespace {

// Both directions of the homogenized conversion test against this bound: AddBoneValue divides by
// the bone length and UpdatePose multiplies by it. They must use the same bound, or a very short
// bone would be converted one way and not back.
constexpr float kSkeletonShortBone = 0.000001f;

} // namespace

void SklNodeData::UpdatePose(bool hold, bool secondPass, const Vector3 &scale) {
    // During the hold a node without eStopMotion keeps its pose and its local transform, and its
    // mixer is not even asked.
    if (hold && (mNodeFlags & eStopMotion) == 0)
        return;
    if (mpMixer == nullptr)
        return;
    if (secondPass && (mNodeFlags & eInIKChain) == 0)
        return;

    Transform t = mPose;
    // The base decides what a partial contribution blends from. A joint at x = 0 with a mixed
    // value of 8 and a contribution of 0.25 goes to 2, then next frame from 2 to 3.5, and so
    // closes the gap. An extra node starts from the identity each time and stays at 2.
    const Transform base = (mNodeFlags & eJointNode) != 0 ? mPose : Transform();
    ComputedValue<Transform> r;
    r.mValue.mRot = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
    mpMixer->ComputeValue(&r, 0.0f, 1.0f);

    if (r.mContribution > 0.0f)
        t.mTrans = base.mTrans + (r.mValue.mTrans - base.mTrans) * r.mContribution;
    // A practically full contribution takes the mixed rotation as it is, without a slerp. Below
    // that the factor is held at 0 or more, so a negative contribution leaves the base rotation.
    if (r.mRotationContribution > 0.999999f)
        t.mRot = r.mValue.mRot;
    else
        t.mRot = base.mRot.SlerpTo(r.mValue.mRot, r.mRotationContribution > 0.0f ? r.mRotationContribution : 0.0f);
    // A bone in an IK chain is posed twice in a frame, and only the second pass may store its
    // pose. If both did, a contribution of 0.5 from 0 towards 8 would store 4 and then 6 in a
    // single frame. The store also comes before the additive part, which would otherwise pile up
    // from frame to frame.
    if (secondPass || (mNodeFlags & eInIKChain) == 0)
        mPose = t;

    // The additive part on top; an identity additive (no additive value played, the usual case)
    // would change nothing.
    const Transform &additive = r.mAdditiveValue;
    // The additive translation is turned by the mixed rotation, so it acts along the posed bone's
    // own axes. It has to come before the additive rotation is multiplied in, or it would be
    // turned by that as well.
    if (additive.mTrans.x != 0.0f || additive.mTrans.y != 0.0f || additive.mTrans.z != 0.0f)
        t.mTrans = t.mTrans + t.mRot * additive.mTrans;
    if (additive.mRot.x != 0.0f || additive.mRot.y != 0.0f || additive.mRot.z != 0.0f || additive.mRot.w != 1.0f)
        t.mRot = t.mRot * additive.mRot;

    // Animation space to skeleton space.
    if ((mNodeFlags & eNonHomogenized) != 0)
        t.mTrans = Vector3(t.mTrans.x * scale.x, t.mTrans.y * scale.y, t.mTrans.z * scale.z);
    else if (mBoneLength > kSkeletonShortBone)
        t.mTrans = mHomogenizeRotation * (t.mTrans * mBoneLength);

    Node *node = mNode.get();
    if (node == nullptr)
        return;
    node->mLocal.mRot = t.mRot;
    node->mLocal.mTrans = t.mTrans;
    // GatherSkinningInputs takes a node's stored world transform whenever it is marked valid, so
    // without this call the new local transform could be passed over and the old pose skinned.
    node->InvalidateGlobalTransform();
}

// ---- Life ------------------------------------------------------------------------------------------

SkeletonInstance::SkeletonInstance(const SkeletonInstance &other)
    : WeakPointerID(other), mpAgent(other.mpAgent), mpRootNode(other.mpRootNode), mhSkeleton(other.mhSkeleton),
      mNodes(other.mNodes), mLastUpdateFrame(other.mLastUpdateFrame), mJointParents(other.mJointParents),
      mGlobalPose(other.mGlobalPose.size()), mSkinningMatrices(other.mSkinningMatrices.size()) {}

SkeletonInstance::~SkeletonInstance() {
    mExtraNodes.DeleteAll();
    // The loop ends because UnlinkIKComponent takes the head off the list each time. It also takes
    // back the stop callbacks, which would otherwise call into a deleted instance when their
    // controllers stop. The IK skeleton is deleted after that, once no component is attached.
    while (InverseKinematicsBase *component = mIKComponents.GetHead())
        UnlinkIKComponent(component);
    delete mpIKSkeleton;
    mpIKSkeleton = nullptr;
    mNodes.Clear();
    mhSkeleton.Clear();
    mpRootNode = nullptr;
    mpAgent = nullptr;
}

void SkeletonInstance::InitMetaClassDescription(MetaClassDescription *pDesc) {
    static MetaMemberDescription sAgent, sSkeleton, sNodes;
    // A class with a virtual table: the offsets are measured on a live (empty) instance.
    const SkeletonInstance probe;
    using ContainerMeta::OffsetOf;
    MetaBuilder<SkeletonInstance>(pDesc)
        .Member<Ptr<Agent>>(sAgent, "mpAgent", OffsetOf(probe, &SkeletonInstance::mpAgent))
        .Member<HandleLock<Skeleton>>(sSkeleton, "mhSkeleton", OffsetOf(probe, &SkeletonInstance::mhSkeleton))
        .Member<DCArray<SklNodeData>>(sNodes, "mNodes", OffsetOf(probe, &SkeletonInstance::mNodes));
}

SkeletonInstance *SkeletonInstance::Create(Skeleton &skeleton, Agent *agent, Node *parent,
                                           const Handle<Skeleton> &handle) {
    auto *instance = new SkeletonInstance();
    instance->mpAgent = agent;
    instance->mhSkeleton = handle;
    // The nodes belong to the agent of the parent node, which need not be the agent passed in.
    // Update relies on this mark: an agent hung on one of these joints finds the skeleton above it
    // by asking its parent node for its agent.
    Agent *nodeAgent = parent != nullptr ? parent->GetAgent() : nullptr;
    instance->mpRootNode = Node::Create();
    Node *root = instance->mpRootNode.get();
    root->mName = Symbol(kRootNodeName);
    root->SetAgent(nodeAgent);
    if (parent != nullptr)
        root->AttachToParent(parent, false);

    const int32_t count = skeleton.mEntries.GetSize();
    instance->mNodes.GrowBy(count);
    instance->mJointParents.assign(size_t(count), -1);
    instance->mGlobalPose.resize(size_t(count));
    instance->mSkinningMatrices.resize(size_t(count));
    // Every node is made before any is attached, because an entry may name a parent that comes
    // later. With entry 0 under entry 2, the loop below needs node 2 to exist while it handles
    // node 0.
    for (int32_t i = 0; i < count; ++i) {
        SklNodeData *data = instance->mNodes.Emplace();
        data->mNode = Node::Create();
        data->mNode->SetAgent(nodeAgent);
        data->mNodeFlags = SklNodeData::eJointNode |
                           ((skeleton.mEntries[i].mFlags.mFlags & 1u) != 0 ? SklNodeData::eStopMotion : 0);
    }
    for (int32_t i = 0; i < count; ++i) {
        const Skeleton::Entry &entry = skeleton.mEntries[i];
        SklNodeData &data = instance->mNodes[i];
        Node *node = data.mNode.get();
        node->mName = entry.mJointName;
        node->mLocal.mTrans = entry.mLocalPos;
        node->mLocal.mRot = entry.mLocalQuat;
        node->InvalidateGlobalTransform();
        data.mRestXform = entry.mRestXform;
        data.mBoneLength = entry.mBoneLength;
        data.mBoneVector = entry.mBoneVector;
        data.mHomogenizeRotation = entry.mHomogenizeRotation;
        // A parent index that names no other joint (refused when reading) hangs under the root.
        const int32_t p = entry.mParentIndex;
        Node *above = p > -1 && p < count && p != i ? instance->mNodes[p].mNode.get() : root;
        // This records the parent the entry asks for, even if the attachment below is refused and
        // the node ends up under the root. GatherSkinningInputs therefore checks the node's real
        // parent before it uses the index.
        if (above != root)
            instance->mJointParents[size_t(i)] = p;
        if (!node->AttachToParent(above, false))
            node->AttachToParent(root, false);
    }
    // Both are needed, since the parent node is what holds the instance; with either missing, the
    // caller keeps it. Symbol() is the name Find asks for, so the two must stay alike.
    if (agent != nullptr && parent != nullptr)
        parent->AddObjData<SkeletonInstance>(instance, Symbol());
    return instance;
}

void SkeletonInstance::Attach(Agent *agent, const Handle<PropertySet> &moduleSet) {
    if (agent == nullptr || !agent->mpNode || !AgentInheritsModule(agent, moduleSet))
        return;
    PropertySet *props = agent->GetProperties();
    if (props == nullptr)
        return;
    Handle<Skeleton> handle;
    if (!props->GetKeyValue<Handle<Skeleton>>(Symbol("Skeleton File"), handle, 1))
        return;
    Skeleton *skeleton = handle.GetObject();
    if (skeleton == nullptr)
        return;
    // This must come before Create, which copies the bone length, the bone vector and the
    // homogenize rotation into the joints. Taken from an unprepared skeleton, the length would
    // still be the default 1.0.
    skeleton->Prepare();
    Create(*skeleton, agent, agent->mpNode.get(), handle);
}

SkeletonInstance *SkeletonInstance::Find(Agent *agent) {
    if (agent == nullptr || !agent->mpNode)
        return nullptr;
    return agent->mpNode->GetObjData<SkeletonInstance>(Symbol(), false);
}

Node *SkeletonInstance::GetSkinningRoot() const {
    if (Agent *agent = mpAgent.get())
        if (agent->mpNode)
            return agent->mpNode.get();
    return mpRootNode ? mpRootNode->mpParent : nullptr;
}

// ---- Values ----------------------------------------------------------------------------------------

bool SkeletonInstance::AddBoneValue(PlaybackController *controller, AnimationValueInterfaceBase *value) {
    if (controller == nullptr || value == nullptr ||
        value->GetValueClassDescription() != GetMetaClassDescription<Transform>())
        return false;
    SklNodeData *data = nullptr;
    Vector3 scale(1.0f, 1.0f, 1.0f);
    const Skeleton *skeleton = mhSkeleton.GetObject();
    // Create makes one node per entry in the same order, so the entry index is also the index into
    // mNodes. The range check below covers an instance that has fewer nodes than its skeleton has
    // entries.
    const int32_t index = skeleton != nullptr ? skeleton->FindEntryIndex(value->mName) : -1;
    if (index >= 0 && index < mNodes.GetSize()) {
        data = &mNodes[index];
        scale = skeleton->mEntries[index].mAnimTranslationScale;
    } else {
        // Extra nodes are searched only when no joint matched, so a joint wins over an extra node
        // of the same name. An extra node has no entry, and its scale stays 1 on each axis.
        for (ExtraNode *extra = mExtraNodes.mpHead; extra != nullptr; extra = LinkedList<ExtraNode, 0>::Next(extra))
            if (extra->mNode && extra->mNode->mName == value->mName)
                data = extra;
    }
    if (data == nullptr)
        return false;

    const bool homogenized = (value->mFlags & 0x200u) != 0;
    const int32_t kinds = SklNodeData::eNonHomogenized | SklNodeData::eHomogenized;
    if ((data->mNodeFlags & kinds) != 0) {
        // One of the two kind bits is already set here. A joint with eHomogenized set and a value
        // without flag 0x200 compares true with false, and the value is refused before the mixer
        // is touched.
        if (((data->mNodeFlags & SklNodeData::eHomogenized) != 0) != homogenized) {
            ConsoleOut(2) << "Can't mix homogenized and non-homogonized animation data! ("
                          << SymbolText::Describe(controller->mName) << ")\n";
            return false;
        }
    } else {
        // First data: the pose starts from the node's local transform in animation space.
        const Node *node = data->mNode.get();
        // The conversion below is the inverse of the last step of UpdatePose, so the first partly
        // weighted value blends from where the node stands. With a bone length of 2 and no turn, a
        // local translation of (0, 2, 0) becomes (0, 1, 0), and UpdatePose multiplies it back to
        // (0, 2, 0).
        Transform pose = node != nullptr ? node->mLocal : Transform();
        if (homogenized) {
            data->mNodeFlags |= SklNodeData::eHomogenized;
            if (data->mBoneLength > kSkeletonShortBone)
                pose.mTrans = data->mHomogenizeRotation.Conjugate() * (pose.mTrans * (1.0f / data->mBoneLength));
        } else {
            data->mNodeFlags |= SklNodeData::eNonHomogenized;
            // The division relies on the check made when a skeleton is read, which refuses
            // animation translation scales below 1e-6.
            pose.mTrans = Vector3(pose.mTrans.x / scale.x, pose.mTrans.y / scale.y, pose.mTrans.z / scale.z);
        }
        data->mPose = pose;
    }
    if (data->mpMixer == nullptr) {
        // The mixer comes from a meta operation on the Transform description, so this code needs
        // no concrete mixer type. The result belongs to the record from here on, and its
        // destructor deletes it.
        MetaOpCreateAnimMixerData request;
        PerformMetaOperation(nullptr, GetMetaClassDescription<Transform>(), nullptr, eMetaOpCreateAnimMixer,
                             &request);
        if (request.mpResult == nullptr)
            return false;
        data->mpMixer = request.mpResult;
        data->mpMixer->mName = value->mName;
    }
    data->mpMixer->AddValue(controller, Ptr<AnimationValueInterfaceBase>(value), 1.0f, AnimationValueAddRange());
    return true;
}

// Only the values go. The mixers stay for later values, and so do the kind flags: a joint that
// played homogenized data still refuses the other kind after its last value is gone.
void SkeletonInstance::RemoveValues(PlaybackController *controller) {
    for (int32_t i = 0; i < mNodes.GetSize(); ++i)
        if (mNodes[i].mpMixer != nullptr)
            mNodes[i].mpMixer->RemoveValues(controller);
    for (ExtraNode *extra = mExtraNodes.mpHead; extra != nullptr; extra = LinkedList<ExtraNode, 0>::Next(extra))
        if (extra->mpMixer != nullptr)
            extra->mpMixer->RemoveValues(controller);
}

// ---- Pose --------------------------------------------------------------------------------------------

void SkeletonInstance::Update() {
    FrameTimer &timer = FrameTimer::Get();
    const int32_t frame = timer.GetFrameNumber();
    if (mLastUpdateFrame == frame)
        return;
    // Marked first: a parent chain that came back here (it cannot in a tree) would end.
    mLastUpdateFrame = frame;
    Agent *agent = mpAgent.get();
    // The skeleton above is posed first, so that a world transform read here through one of its
    // joints already has this frame's pose. The call recurses, so a chain of attached agents is
    // posed from the top down.
    if (agent != nullptr && agent->mpNode && agent->mpNode->mpParent != nullptr)
        if (Agent *parentAgent = agent->mpNode->mpParent->GetAgent(); parentAgent != nullptr && parentAgent != agent)
            if (SkeletonInstance *parent = Find(parentAgent))
                parent->Update();
    Scene *scene = agent != nullptr ? agent->mpScene.get() : nullptr;
    // All three are needed for the hold: the timer reports that no time has come yet, there is a
    // scene, and that scene has stop motion enabled.
    const bool hold =
        timer.IsNoTimeYet() && scene != nullptr && (scene->GetFlags() & Scene::eEnableStopMotion) != 0;
    UpdateBones(hold, false);
    ++mPoseUpdates;
    if (mpIKSkeleton != nullptr) {
        using Components = LinkedList<InverseKinematicsBase, 0>;
        // The flag is read once into a local, so that the solve and the weight reset below agree
        // even if the flag changes in between. It is cleared only at the end, after both passes.
        const bool solve = mbIKDirty;
        if (solve) {
            // The components share one IK skeleton, so all of them set their goals before the
            // single solve, and none copies its result until that solve is done.
            for (InverseKinematicsBase *c = mIKComponents.GetHead(); c != nullptr; c = Components::Next(c))
                c->PreSolve();
            mpIKSkeleton->Solve(this);
            for (InverseKinematicsBase *c = mIKComponents.GetHead(); c != nullptr; c = Components::Next(c))
                c->PostSolve();
        }
        // This pass runs even when nothing was solved, because the first pass did not store the
        // pose of the chain bones. Skipping it would leave their mPose behind.
        UpdateBones(hold, true);
        // The weights go back only after the second pass, which has to mix the solved values at
        // full weight.
        if (solve)
            for (InverseKinematicsBase *c = mIKComponents.GetHead(); c != nullptr; c = Components::Next(c))
                c->ResetWeights();
        mbIKDirty = false;
    }
}

void SkeletonInstance::UpdateBones(bool hold, bool secondPass) {
    const Skeleton *skeleton = mhSkeleton.GetObject();
    // The scale lookup tolerates a skeleton that is gone or has fewer entries than there are
    // joints: such joints get the scale 1 on each axis.
    const int32_t entries = skeleton != nullptr ? skeleton->mEntries.GetSize() : 0;
    const Vector3 unit(1.0f, 1.0f, 1.0f);
    const int32_t count = mNodes.GetSize();
    for (int32_t i = 0; i < count; ++i) {
        SklNodeData &data = mNodes[i];
        if (data.mpMixer == nullptr)
            continue;
        data.UpdatePose(hold, secondPass, i < entries ? skeleton->mEntries[i].mAnimTranslationScale : unit);
    }
    for (ExtraNode *extra = mExtraNodes.mpHead; extra != nullptr; extra = LinkedList<ExtraNode, 0>::Next(extra))
        extra->UpdatePose(hold, secondPass, unit);
}

bool SkeletonInstance::GatherSkinningInputs(bool compare) {
    const int32_t count = mNodes.GetSize();
    // Slots 0 and 1 are the frame and the joint root, so joint i sits in slot i + 2; three joints
    // make five slots. A changed size always counts as a difference, since the fresh slots hold
    // nothing that was read before.
    bool changed = mSkinningInputs.size() != size_t(count) + 2;
    if (changed)
        mSkinningInputs.assign(size_t(count) + 2, SkinningInput());
    SkinningInput *const inputs = mSkinningInputs.data();
    // Without compare each slot is overwritten and no difference is reported. With it, only
    // differing slots are written. The test is on bytes, so 0.0 turning into -0.0 counts as a
    // change, which costs a recomputation but never keeps an outdated matrix.
    auto put = [&changed, compare](SkinningInput &kept, const SkinningInput &read) {
        if (!compare) {
            kept = read;
        } else if (std::memcmp(&kept, &read, sizeof(SkinningInput)) != 0) {
            kept = read;
            changed = true;
        }
    };
    SkinningInput read;
    if (Node *root = GetSkinningRoot())
        read.mValue = root->GetGlobalTransform();
    put(inputs[0], read);
    // The joint root's world transform, read only when a joint hangs on it.
    bool rootRead = false;
    Node *const jointRoot = mpRootNode.get();
    // If the parent array does not match the joints, p becomes -2 below. That fits neither
    // composed case, and every joint takes its node's world transform.
    const int32_t *parents = mJointParents.size() == size_t(count) ? mJointParents.data() : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        const SklNodeData &data = mNodes[i];
        Node *node = data.mNode.get();
        read = SkinningInput();
        read.mRest = data.mRestXform;
        if (node == nullptr) {
            read.mKind = SkinningInput::eWorld;
        } else if (node->IsGlobalValid()) {
            // The kind is part of the comparison. If other code had a still joint's world
            // transform computed between two calls, its slot changes from a local to a world one,
            // and the matrices are made again although the pose is the same.
            read.mKind = SkinningInput::eWorld;
            read.mValue = node->mGlobal;
        } else {
            // Composed from the parent's world transform in this array when the node hangs where
            // its entry says and the parent came first; otherwise the tree computes it.
            const int32_t p = parents != nullptr ? parents[i] : -2;
            // The test p < i matters because ComputeFromSkinningInputs fills the global pose in
            // index order and reads the parent's result from it. With joint 0 under joint 2 that
            // result would not be there yet, so joint 0 is read through its node instead.
            if (p > -1 && p < i && node->mpParent != nullptr && node->mpParent == mNodes[p].mNode.get()) {
                read.mKind = SkinningInput::eUnderJoint;
                read.mParent = p;
                read.mValue = node->mLocal;
            } else if (p == -1 && node->mpParent != nullptr && node->mpParent == jointRoot) {
                // The root is read at most once in a pass. If no joint hangs on it, slot 1 keeps
                // its old content, which does no harm because only eUnderRoot joints use it.
                if (!rootRead) {
                    SkinningInput rootInput;
                    rootInput.mKind = SkinningInput::eWorld;
                    rootInput.mValue = jointRoot->GetGlobalTransform();
                    put(inputs[1], rootInput);
                    rootRead = true;
                }
                read.mKind = SkinningInput::eUnderRoot;
                read.mValue = node->mLocal;
            } else {
                read.mKind = SkinningInput::eWorld;
                read.mValue = node->GetGlobalTransform();
            }
        }
        put(inputs[i + 2], read);
    }
    return changed;
}

void SkeletonInstance::ComputeFromSkinningInputs(Matrix4 *out) {
    const int32_t count = mNodes.GetSize();
    if (mGlobalPose.size() != size_t(count))
        mGlobalPose.resize(size_t(count));
    Transform *const global = mGlobalPose.data();
    const SkinningInput *const inputs = mSkinningInputs.data();
    const Transform &agentWorld = inputs[0].mValue;
    const Transform &rootWorld = inputs[1].mValue;
    // For a unit rotation the conjugate is the inverse, so this turns world directions into the
    // frame of slot 0.
    const Quaternion toAgent = agentWorld.mRot.Conjugate();
    for (int32_t i = 0; i < count; ++i) {
        const SkinningInput &in = inputs[i + 2];
        Transform &w = global[i];
        switch (in.mKind) {
        case SkinningInput::eUnderJoint: w = Node::ComposeGlobal(global[in.mParent], in.mValue); break;
        case SkinningInput::eUnderRoot: w = Node::ComposeGlobal(rootWorld, in.mValue); break;
        default: w = in.mValue; break;
        }
        const Quaternion relativeRot = toAgent * w.mRot;
        const Vector3 relativeTrans = toAgent * (w.mTrans - agentWorld.mTrans);
        // The rest transform is inverted by hand: the conjugate rotation, applied to the negated
        // translation. With no rotations, a joint resting at (0, 3, 0) and now at (0, 5, 0)
        // relative to the frame gets the offset (0, 2, 0), which carries a vertex from the joint's
        // rest position to its current one.
        const Quaternion restInverse = in.mRest.mRot.Conjugate();
        const Vector3 restInverseTrans = restInverse * (in.mRest.mTrans * -1.0f);
        out[i].SetScaleRotationTranslation(1.0f, relativeRot * restInverse,
                                           relativeTrans + relativeRot * restInverseTrans);
    }
}

void SkeletonInstance::ComputeSkinningMatrices(Matrix4 *out) {
    // This overwrites the inputs that the other overload compares against, while mSkinningMatrices
    // stays as it was. If the flag below were left set, the next compared call could find the
    // inputs alike and answer matrices of an earlier pose.
    GatherSkinningInputs(false);
    // The kept matrices were not made from what was just read.
    mbSkinningMatricesKept = false;
    ComputeFromSkinningInputs(out);
}

const Matrix4 *SkeletonInstance::ComputeSkinningMatrices() {
    const size_t count = size_t(mNodes.GetSize());
    // Every animated joint is written each frame, still or not: what the matrices are made of is
    // compared instead, and a pose read alike keeps its matrices.
    const bool changed = GatherSkinningInputs(true);
    // When the work is skipped, mGlobalPose is still right as well, since it was computed from the
    // same inputs. The returned pointer is into the instance's own array, and a later call may
    // overwrite or resize it.
    if (changed || !mbSkinningMatricesKept || mSkinningMatrices.size() != count) {
        if (mSkinningMatrices.size() != count)
            mSkinningMatrices.resize(count);
        ComputeFromSkinningInputs(mSkinningMatrices.data());
        mbSkinningMatricesKept = true;
    }
    return mSkinningMatrices.data();
}

// ---- Nodes -------------------------------------------------------------------------------------------

SklNodeData *SkeletonInstance::FindNode(const Symbol &name) {
    for (int32_t i = 0; i < mNodes.GetSize(); ++i)
        if (mNodes[i].mNode && mNodes[i].mNode->mName == name)
            return &mNodes[i];
    return nullptr;
}

SkeletonInstance::ExtraNode *SkeletonInstance::FindOrCreateNode(const Symbol &name, bool create) {
    for (ExtraNode *extra = mExtraNodes.mpHead; extra != nullptr; extra = LinkedList<ExtraNode, 0>::Next(extra))
        if (extra->mNode && extra->mNode->mName == name)
            return extra;
    if (!create)
        return nullptr;
    auto *extra = new ExtraNode();
    extra->mNode = Node::Create();
    extra->mNode->SetAgent(mpAgent.get());
    extra->mNode->mName = name;
    mExtraNodes.Insert(nullptr, extra);
    return extra;
}

void SkeletonInstance::SortExtraNodes() {
    bool moved = true;
    // The scan starts over after each move, because relinking y upsets the loops over the list.
    // Take the order C, B, A, where A contains B and B contains C: B moves to the front, giving B,
    // C, A, then A does, giving A, B, C, and the next scan finds nothing to move.
    while (moved) {
        moved = false;
        for (ExtraNode *x = mExtraNodes.mpHead; x != nullptr && !moved; x = LinkedList<ExtraNode, 0>::Next(x))
            for (ExtraNode *y = LinkedList<ExtraNode, 0>::Next(x); y != nullptr && !moved;
                 y = LinkedList<ExtraNode, 0>::Next(y))
                if (x->mNode && y->mNode && y->mNode->ContainsNode(x->mNode.get())) {
                    mExtraNodes.Remove(y);
                    mExtraNodes.Insert(mExtraNodes.mpHead, y);
                    moved = true;
                }
    }
}

void SkeletonInstance::ResetHomogenousInfo(const Handle<Skeleton> &handle) {
    Skeleton *skeleton = handle.GetObject();
    if (skeleton == nullptr)
        return;
    skeleton->Prepare();
    // Joints are matched by name and not by index, so the given skeleton may order its entries
    // differently or lack some; joints it does not name keep their data. The instance's own
    // skeleton handle is not changed.
    for (int32_t e = 0; e < skeleton->mEntries.GetSize(); ++e) {
        const Skeleton::Entry &entry = skeleton->mEntries[e];
        SklNodeData *data = FindNode(entry.mJointName);
        if (data == nullptr)
            continue;
        data->mRestXform = entry.mRestXform;
        data->mBoneLength = entry.mBoneLength;
        data->mBoneVector = entry.mBoneVector;
        data->mHomogenizeRotation = entry.mHomogenizeRotation;
        data->mNodeFlags = static_cast<int32_t>(entry.mFlags.mFlags);
    }
}

// ---- Inverse kinematics --------------------------------------------------------------------------

namespace {

using IKStopCallback = Method1<SkeletonInstance, PlaybackController, Ptr<SkeletonInstance>>;

} // namespace

// AfterIKComponentsRemoved deletes this object when no component is left, so a caller should ask
// again and not hold the pointer past the removal of components.
IKSkeleton *SkeletonInstance::GetIKSkeleton() {
    if (mpIKSkeleton == nullptr) {
        mpIKSkeleton = IKSkeleton_Solver::Create();
        mpIKSkeleton->SetSkeletonInstance(this);
    }
    return mpIKSkeleton;
}

void SkeletonInstance::AddIKComponent(InverseKinematicsBase *component) {
    // If the list does not take the component, nothing is marked and no callback is registered, so
    // each callback belongs to a component that was added.
    if (component == nullptr || !mIKComponents.AddTail(component))
        return;
    component->MarkChainNodes();
    if (PlaybackController *controller = component->GetController())
        controller->mStopCallbacks.AddTail(new IKStopCallback(this, &SkeletonInstance::RemoveIKComponents));
}

// The stop callback is found by equality with a temporary one that has the same instance and
// method. The chain marks and the IK skeleton are left alone here: callers follow up with
// AfterIKComponentsRemoved once all their removals are done, while the destructor deletes the IK
// skeleton itself.
void SkeletonInstance::UnlinkIKComponent(InverseKinematicsBase *component) {
    if (PlaybackController *controller = component->GetController())
        DeleteEqualCallback(controller->mStopCallbacks, IKStopCallback(this, &SkeletonInstance::RemoveIKComponents));
    mIKComponents.Remove(component);
    component->Detach();
}

void SkeletonInstance::AfterIKComponentsRemoved() {
    // All marks are cleared and the remaining chains marked afresh, because chains can share
    // bones. Clearing just the removed chain would also unmark a bone that another chain still
    // moves, and the second pass would then skip it.
    for (int32_t i = 0; i < mNodes.GetSize(); ++i)
        mNodes[i].mNodeFlags &= ~SklNodeData::eInIKChain;
    if (mIKComponents.IsEmpty()) {
        delete mpIKSkeleton;
        mpIKSkeleton = nullptr;
        mbIKDirty = false;
        return;
    }
    for (InverseKinematicsBase *c = mIKComponents.GetHead(); c != nullptr; c = LinkedList<InverseKinematicsBase, 0>::Next(c))
        c->MarkChainNodes();
}

void SkeletonInstance::RemoveIKComponents(PlaybackController *controller) {
    bool removed = false;
    InverseKinematicsBase *c = mIKComponents.GetHead();
    while (c != nullptr) {
        // The next component is read first, because UnlinkIKComponent takes c off the list.
        InverseKinematicsBase *next = LinkedList<InverseKinematicsBase, 0>::Next(c);
        if (c->GetController() == controller) {
            UnlinkIKComponent(c);
            removed = true;
        }
        c = next;
    }
    if (removed)
        AfterIKComponentsRemoved();
}

void SkeletonInstance::DropIKComponent(InverseKinematicsBase *component) {
    // A component that is no longer on the list, for instance because its controller stopped
    // earlier, is ignored, so it is not detached a second time.
    if (component == nullptr || !mIKComponents.Contains(component))
        return;
    UnlinkIKComponent(component);
    AfterIKComponentsRemoved();
}
